// Security attributes that grant access to the current user only: the pipes
// between the driver and the mixer take no messages from other users' sessions.
#pragma once

#include <windows.h>

class CurrentUserSecurity {
  public:
    CurrentUserSecurity();
    ~CurrentUserSecurity();
    CurrentUserSecurity(const CurrentUserSecurity&) = delete;
    CurrentUserSecurity& operator=(const CurrentUserSecurity&) = delete;

    // Null when the user's identity could not be read: the caller then refuses
    // to create the object rather than fall back to the default, wider access.
    SECURITY_ATTRIBUTES* attributes() { return descriptor != nullptr ? &security : nullptr; }

  private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES security{};
};
