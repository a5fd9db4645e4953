/*
 * Drives the virtual bus driver's bench control device with DeviceIoControl requests on one
 * handle, opened at construction and closed at destruction. Every request goes through call, which
 * returns zero on success or the Win32 error code, and the public methods turn that code into a
 * reason string. plug unplugs first, so plugging again replaces the device. signals reads the
 * driver's ring of signal times page by page, and devicePath polls SetupAPI until the plugged
 * interface shows up.
 */
#include "benchcontrol.h"

#include <setupapi.h>

#include "bus_interface.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::string errorText(const char* what, DWORD error) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s (error %lu)", what, static_cast<unsigned long>(error));
    return text;
}

} // namespace

BenchControl::BenchControl()
    : handle_(CreateFileA(devsim::bench::kControlPath, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}

BenchControl::~BenchControl() {
    if (valid())
        CloseHandle(handle_);
}

DWORD BenchControl::call(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) const {
    DWORD returned = 0;
    // The returned byte count is discarded. Callers test the result as a condition, where nonzero
    // means failure.
    return DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr)
               ? 0
               : GetLastError();
}

bool BenchControl::plug(const char* model, std::string* why) {
    unplug();
    devsim::bench::PlugRequest request{};
    // The request is zero-initialised and at most size-1 bytes are copied, so a long model name is
    // cut short but stays terminated.
    std::strncpy(request.model, model, sizeof(request.model) - 1);
    if (const DWORD e = call(devsim::bench::kPlug, &request, sizeof(request), nullptr, 0)) {
        *why = errorText("plug failed", e);
        return false;
    }
    return true;
}

void BenchControl::unplug() {
    call(devsim::bench::kUnplug, nullptr, 0, nullptr, 0);
}

bool BenchControl::set(const char* name, const std::string& value, std::string* why) {
    devsim::bench::ValueRequest request{};
    std::strncpy(request.name, name, sizeof(request.name) - 1);
    std::strncpy(request.value, value.c_str(), sizeof(request.value) - 1);
    devsim::bench::TextReply reply{};
    if (const DWORD e = call(devsim::bench::kSetValue, &request, sizeof(request), &reply, sizeof(reply))) {
        *why = errorText("set failed", e);
        return false;
    }
    // An empty reply text means the device accepted the value. Any text is its reason for
    // refusing.
    if (reply.text[0] != '\0') {
        *why = std::string(name) + " " + value + ": " + reply.text;
        return false;
    }
    return true;
}

bool BenchControl::state(devsim::bench::StateReply* reply, std::string* why) const {
    if (const DWORD e = call(devsim::bench::kState, nullptr, 0, reply, sizeof(*reply))) {
        *why = errorText("the state dump failed", e);
        return false;
    }
    return true;
}

bool BenchControl::signals(Signals* out, std::string* why) const {
    out->entries.clear();
    out->lost = 0;
    auto reply = std::make_unique<devsim::bench::SignalsReply>();
    devsim::bench::SignalsRequest request{};
    for (;;) {
        if (const DWORD e =
                call(devsim::bench::kSignals, &request, sizeof(request), reply.get(), sizeof(*reply))) {
            *why = errorText("reading the signal times failed", e);
            return false;
        }
        // The first page fixes the stream number. A later page with another number means a new
        // stream began mid-read, which would mix two streams' times.
        if (request.from == 0)
            out->stream = reply->stream;
        else if (reply->stream != out->stream) {
            *why = "a new stream began while its signal times were read";
            return false;
        }
        // Entries older than reply->first were overwritten in the ring. For example, asking from
        // 100 and getting first 130 counts 30 as lost.
        if (reply->first > request.from)
            out->lost += reply->first - request.from;
        out->entries.insert(out->entries.end(), reply->entries, reply->entries + reply->count);
        // The next page starts after this one. If first is 130 and count is 50, from becomes 180,
        // and if signalled is 180 the read stops.
        request.from = reply->first + reply->count;
        if (reply->count == 0 || request.from >= reply->signalled)
            return true;
    }
}

std::wstring BenchControl::devicePath() {
    // Up to 50 tries, 100 ms apart, about five seconds in all, because the interface may appear
    // only some time after plug.
    for (int attempt = 0; attempt < 50; ++attempt) {
        HDEVINFO set = SetupDiGetClassDevsW(&mirelto::kBusInterfaceClass, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set != INVALID_HANDLE_VALUE) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof(data);
            std::wstring path;
            if (SetupDiEnumDeviceInterfaces(set, nullptr, &mirelto::kBusInterfaceClass, 0, &data)) {
                DWORD size = 0;
                // This call only asks for the size of the detail; its expected failure is ignored.
                SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
                std::vector<BYTE> buffer(size);
                auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
                // cbSize must be the fixed structure size, not the buffer's size.
                detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
                if (size > 0 && SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr))
                    path = detail->DevicePath;
            }
            SetupDiDestroyDeviceInfoList(set);
            if (!path.empty())
                return path;
        }
        Sleep(100);
    }
    return {};
}
