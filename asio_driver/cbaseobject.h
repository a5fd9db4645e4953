// Base of every COM object of the server: counts the live objects so that
// DllCanUnloadNow knows when the module may go.
#pragma once

#include <windows.h>

#include <atomic>

class CBaseObject {
  public:
    explicit CBaseObject(const char* name);
    ~CBaseObject();

    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    const char* objectName() const { return name; }

    static LONG liveObjects() { return activeObjects.load(); }

  private:
    const char* name;
    static std::atomic<LONG> activeObjects;
};
