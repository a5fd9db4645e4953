#include "streamclaim.h"

#include "debugprint.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr wchar_t kNamePrefix[] = L"Local\\MireltoASIO.Stream.";
// Kernel object names end at MAX_PATH; a longer path keeps its tail (where the
// serial number and class are) and a hash of the whole.
constexpr size_t kMaxPathPart = 200;
constexpr size_t kKeptTail = 180;

uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

} // namespace

std::wstring StreamClaim::mutexName(const char* devicePath) {
    // Interface paths compare without case; a backslash would name a namespace.
    std::string part;
    for (const char* c = devicePath; *c != '\0'; ++c) {
        char ch = *c;
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || strchr("#&{}-_.", ch);
        part += plain && ch != '\0' ? ch : '_';
    }
    if (part.size() > kMaxPathPart) {
        char hash[17];
        snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(part)));
        part = part.substr(part.size() - kKeptTail) + "." + hash;
    }
    std::wstring name = kNamePrefix;
    name.append(part.begin(), part.end());
    return name;
}

std::shared_ptr<StreamClaim> StreamClaim::take(const char* devicePath, Outcome* outcome) {
    *outcome = Outcome::Failed;
    std::shared_ptr<StreamClaim> claim(new (std::nothrow) StreamClaim);
    if (!claim) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    claim->mutex.reset(CreateMutexW(nullptr, FALSE, mutexName(devicePath).c_str()));
    if (!claim->mutex) {
        return nullptr;
    }
    claim->decided.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    claim->released.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!claim->decided || !claim->released || !claim->holder.create(hold, claim.get(), 0)) {
        return nullptr;
    }
    // The holder decides at once: it only tries the mutex.
    WaitForSingleObject(claim->decided.get(), INFINITE);
    *outcome = claim->outcome;
    if (claim->outcome != Outcome::Taken) {
        const DWORD error = claim->error;
        claim.reset();
        SetLastError(error);
        return nullptr;
    }
    if (claim->abandoned) {
        debugPrint("The device's last stream owner ended without letting go.\n");
    }
    return claim;
}

StreamClaim::~StreamClaim() {
    if (holder.handle() != nullptr) {
        SetEvent(released.get());
        // Never long: the holder runs no host code, it only lets go and ends.
        holder.join(INFINITE);
    }
}

DWORD WINAPI StreamClaim::hold(LPVOID parameter) {
    StreamClaim* claim = static_cast<StreamClaim*>(parameter);
    const DWORD waited = WaitForSingleObject(claim->mutex.get(), 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        // Abandoned: its holder died; the device is ours now.
        claim->abandoned = waited == WAIT_ABANDONED;
        claim->outcome = Outcome::Taken;
        SetEvent(claim->decided.get());
        WaitForSingleObject(claim->released.get(), INFINITE);
        ReleaseMutex(claim->mutex.get());
        return 0;
    }
    claim->outcome = waited == WAIT_TIMEOUT ? Outcome::Refused : Outcome::Failed;
    claim->error = waited == WAIT_TIMEOUT ? ERROR_BUSY : GetLastError();
    SetEvent(claim->decided.get());
    return 0;
}
