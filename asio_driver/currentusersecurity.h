// Security attributes that let only the current user open an object: the
// driver's pipe server must not take requests from other users' sessions.
#pragma once

#include <windows.h>
#include <sddl.h>

class CurrentUserSecurity {
  public:
    CurrentUserSecurity();
    ~CurrentUserSecurity();

    CurrentUserSecurity(const CurrentUserSecurity&) = delete;
    CurrentUserSecurity& operator=(const CurrentUserSecurity&) = delete;

    // Null when the user could not be determined: the caller then refuses to
    // create the object rather than fall back to the default, wider access.
    SECURITY_ATTRIBUTES* attributes() { return descriptor != nullptr ? &security : nullptr; }

  private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES security{};
};
