// Security attributes that grant access to the current user only, so that the
// listener's pipe takes no messages from other users' sessions.
#pragma once

#include <windows.h>

class CurrentUserSecurity {
  public:
    CurrentUserSecurity();
    ~CurrentUserSecurity();
    CurrentUserSecurity(const CurrentUserSecurity&) = delete;
    CurrentUserSecurity& operator=(const CurrentUserSecurity&) = delete;

    // Null when the user's identity could not be read.
    SECURITY_ATTRIBUTES* attributes() { return descriptor != nullptr ? &security : nullptr; }

  private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES security{};
};
