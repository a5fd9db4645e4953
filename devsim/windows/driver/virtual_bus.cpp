/*
 * Simulates a device plugged into a virtual bus. VirtualBus owns the current DeviceCore model
 * (null while unplugged), two shared sample sections mapped into the kernel and into each client
 * process, up to three event handles from the stream owner, and a clock system thread. Product
 * requests come through open, close and control, which copy the request into scratch_, hand it to
 * the core and then carry out the host step the core asks for. Bench requests come through
 * benchControl. Each arrival or departure of a model bumps generation_, which makes every older
 * Open stale. The clock thread and all requests share state under lock_; quit_ and timingChanged_
 * are set with interlocked writes so the clock's inner loop notices them between ticks.
 */
#include "virtual_bus.h"

#include "control_codes.h"
#include "device_records.h"

namespace devsim::kernel {

namespace {

using model::kErrorDeviceNotConnected;
using model::kErrorGenFailure;
using model::kErrorInsufficientBuffer;
using model::kErrorInvalidHandle;
using model::kErrorInvalidParameter;
using model::kErrorSuccess;

// Without a stream the engine runs in blocks of 10 ms; idle, the clock looks
// for gone processes and a returning device this often.
constexpr int64_t kIdlePollNs = 10'000'000;
// Besides the clock's periodic reap, every close and control also reaps finished processes.
constexpr int64_t kReapIntervalNs = 250'000'000;

LARGE_INTEGER zeroTimeout() {
    LARGE_INTEGER t;
    t.QuadPart = 0;
    return t;
}

// A process handle becomes signalled once the process exits. A zero timeout polls without
// blocking, and a running process yields STATUS_TIMEOUT.
bool processEnded(HANDLE process) {
    LARGE_INTEGER zero = zeroTimeout();
    return ZwWaitForSingleObject(process, FALSE, &zero) == STATUS_SUCCESS;
}

// The exported variable holds the event type; mingw-w64 declares it with one
// indirection too many.
POBJECT_TYPE eventType() {
    return reinterpret_cast<POBJECT_TYPE>(ExEventObjectType);
}

// Copies at most size - 1 characters and always terminates, so size must be at least 1. With size
// 4, "hello" becomes "hel".
void copyText(char* to, size_t size, const char* from) {
    size_t i = 0;
    for (; i + 1 < size && from[i] != '\0'; ++i)
        to[i] = from[i];
    to[i] = '\0';
}

} // namespace

// quit_ is set first so the clock loop leaves. The thread is waited for without a timeout before
// any shared state is torn down under the lock.
VirtualBus::~VirtualBus() {
    InterlockedExchange(&quit_, 1);
    if (clockThread_ != nullptr) {
        ZwWaitForSingleObject(clockThread_, FALSE, nullptr);
        ZwClose(clockThread_);
    }
    Hold hold(lock_);
    closeEvents();
    destroy(core_);
    core_ = nullptr;
    for (Client& c : clients_) {
        if (c.process != nullptr)
            ZwClose(c.process);
        c = {};
    }
    if (inputView_ != nullptr)
        ZwUnmapViewOfSection(NtCurrentProcess(), inputView_);
    if (outputView_ != nullptr)
        ZwUnmapViewOfSection(NtCurrentProcess(), outputView_);
    if (inputSection_ != nullptr)
        ZwClose(inputSection_);
    if (outputSection_ != nullptr)
        ZwClose(outputSection_);
    release(scratch_);
    if (interfaceLink_.Buffer != nullptr)
        RtlFreeUnicodeString(&interfaceLink_);
}

NTSTATUS VirtualBus::start() {
    // Sized for the largest control request, so any request that control accepts fits into the
    // copy.
    scratch_ = static_cast<uint8_t*>(allocate(mirelto::largestControlRequest()));
    if (scratch_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    areaBytes_ = model::SampleAreaLayout::kAreaBytes;
    // Creates a committed, pagefile-backed section of areaBytes_ and maps all of it (a view size
    // of 0 means the whole section) into the current process.
    const auto makeArea = [&](HANDLE* section, void** view) {
        LARGE_INTEGER size;
        size.QuadPart = static_cast<LONGLONG>(areaBytes_);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        NTSTATUS status = ZwCreateSection(section, SECTION_ALL_ACCESS, &attributes, &size, PAGE_READWRITE,
                                          SEC_COMMIT, nullptr);
        if (!NT_SUCCESS(status))
            return status;
        SIZE_T viewSize = 0;
        return ZwMapViewOfSection(*section, NtCurrentProcess(), view, 0, 0, nullptr, &viewSize, ViewUnmap, 0,
                                  PAGE_READWRITE);
    };
    // The output area is made only if the input area succeeded. Handles from a partial failure
    // stay in the members, and the destructor closes them.
    NTSTATUS status = makeArea(&inputSection_, &inputView_);
    if (NT_SUCCESS(status))
        status = makeArea(&outputSection_, &outputView_);
    if (!NT_SUCCESS(status))
        return status;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // The clock thread starts last, so scratch_ and both views exist before it can touch them.
    return PsCreateSystemThread(&clockThread_, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, &clockEntry,
                                this);
}

// Takes ownership of the pool buffer that IoRegisterDeviceInterface filled, freeing any previous
// link, and keeps a terminated Win32 spelling truncated to fit interfaceLinkText_.
void VirtualBus::attachNode(const UNICODE_STRING& interfaceLink) {
    Hold hold(lock_);
    if (interfaceLink_.Buffer != nullptr)
        RtlFreeUnicodeString(&interfaceLink_);
    interfaceLink_ = interfaceLink;
    // "\??\ROOT#..." in the kernel is "\\?\ROOT#..." for a Win32 caller.
    const size_t chars = interfaceLink.Length / sizeof(wchar_t);
    size_t i = 0;
    for (; i < chars && i + 1 < sizeof(interfaceLinkText_) / sizeof(wchar_t); ++i)
        interfaceLinkText_[i] = interfaceLink.Buffer[i];
    interfaceLinkText_[i] = L'\0';
    if (i > 1 && interfaceLinkText_[1] == L'?')
        interfaceLinkText_[1] = L'\\';
}

// The interface is enabled only when a model is already plugged; otherwise plug enables it later.
void VirtualBus::nodeStarted() {
    Hold hold(lock_);
    nodeStarted_ = true;
    setInterface(core_ != nullptr);
}

void VirtualBus::nodeRemoved() {
    Hold hold(lock_);
    // The model leaves without a reboot, and the interface is disabled before nodeStarted_ is
    // cleared, because setInterface does nothing once the node is not started.
    leaveBusLocked(false);
    setInterface(false);
    nodeStarted_ = false;
    if (interfaceLink_.Buffer != nullptr)
        RtlFreeUnicodeString(&interfaceLink_);
    interfaceLink_ = {};
    interfaceLinkText_[0] = L'\0';
}

// Acts only when a link exists, the node is started and the state differs. interfaceOn_ changes
// only on success, so a failed change is tried again on the next call.
void VirtualBus::setInterface(bool on) {
    if (interfaceLink_.Buffer == nullptr || !nodeStarted_ || on == interfaceOn_)
        return;
    if (NT_SUCCESS(IoSetDeviceInterfaceState(&interfaceLink_, on ? TRUE : FALSE)))
        interfaceOn_ = on;
}

// A fault injected by the bench can refuse the open with its Win32 error. The record is stamped
// with generation_ so it goes stale when this model leaves.
NTSTATUS VirtualBus::open(Open** open) {
    Hold hold(lock_);
    if (core_ == nullptr)
        return STATUS_DEVICE_NOT_CONNECTED;
    // Under Wine the caller's CreateFile has already succeeded; on Windows it fails here.
    uint32_t delayMs = 0;
    if (const uint32_t error = core_->takeOpenFault(&delayMs); error != kErrorSuccess)
        return statusOf(error);
    Open* o = create<Open>();
    if (o == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    o->generation = generation_;
    ++openHandles_;
    core_->handleOpened();
    *open = o;
    return STATUS_SUCCESS;
}

// Only a handle of the current generation is uncounted from the model; a stale one is just freed.
// destroy runs after the lock is dropped and ignores null.
void VirtualBus::close(Open* open) {
    {
        Hold hold(lock_);
        if (open != nullptr && open->generation == generation_ && core_ != nullptr) {
            --openHandles_;
            core_->handleClosed();
        }
        reapClients();
    }
    destroy(open);
}

NTSTATUS VirtualBus::control(Open* open, ULONG code, void* buffer, ULONG inSize, ULONG outSize,
                             ULONG_PTR* returned) {
    *returned = 0;
    // The current process id keys both the client table and the core's idea of who owns the
    // stream.
    const uint64_t pid = reinterpret_cast<uint64_t>(PsGetCurrentProcessId());
    uint32_t delayMs = 0;
    NTSTATUS status;
    {
        Hold hold(lock_);
        if (open == nullptr || core_ == nullptr || open->generation != generation_)
            return statusOf(kErrorDeviceNotConnected);
        reapClients();
        // The reply is written over the request: the model reads a copy.
        const uint32_t copied = inSize <= mirelto::largestControlRequest() ? inSize : 0;
        if (copied > 0 && buffer != nullptr)
            RtlCopyMemory(scratch_, buffer, copied);
        // Snapshot of the plan epoch, so a request that changes the clock plan restarts the
        // clock's tick loop.
        const uint64_t epoch = core_->clockPlan().epoch;
        model::DeviceCore::Result r = core_->control(pid, code, copied == inSize ? scratch_ : nullptr, inSize,
                                                     buffer, buffer ? outSize : 0);
        switch (r.step) {
        case model::DeviceCore::HostStep::AcceptEvents: {
            // The three event handles are read from scratch_, not from buffer, since the reply may
            // already have been written over the request.
            const bool ok = takeEvents(pid, scratch_);
            core_->eventsTaken(pid, ok);
            if (!ok)
                r.error = kErrorInvalidHandle;
            break;
        }
        case model::DeviceCore::HostStep::ReleaseEvents:
            closeEvents();
            break;
        case model::DeviceCore::HostStep::ShareAreas:
            // On success the reply in buffer holds the client's view addresses; on failure nothing
            // is returned.
            if (!NT_SUCCESS(shareAreas(pid, buffer))) {
                r.error = kErrorGenFailure; // the areas could not be mapped
                r.returned = 0;
            }
            break;
        case model::DeviceCore::HostStep::LeaveBus:
            // A reboot makes the model return after its reboot delay with its current setup.
            leaveBusLocked(true);
            break;
        case model::DeviceCore::HostStep::None:
            break;
        }
        // core_ is null after LeaveBus, which has already noted the change itself.
        if (core_ != nullptr && core_->clockPlan().epoch != epoch)
            noteTimingChange();
        *returned = r.error == kErrorSuccess ? r.returned : 0;
        delayMs = r.delayMs;
        status = statusOf(r.error);
    }
    // An injected delay holds this request only; under Wine it stalls the driver's one request loop.
    if (delayMs > 0)
        sleepNs(int64_t{delayMs} * 1'000'000);
    return status;
}

// Returns the record for pid or claims the first free slot. The scan runs to the end so an
// existing record wins over an earlier free one. The process is opened with the rights to
// duplicate its handles, map views into it and wait on it. Returns null when the table is full or
// the open fails.
VirtualBus::Client* VirtualBus::clientFor(uint64_t pid) {
    Client* free = nullptr;
    for (Client& c : clients_) {
        if (c.process != nullptr && c.pid == pid)
            return &c;
        if (c.process == nullptr && free == nullptr)
            free = &c;
    }
    if (free == nullptr)
        return nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    CLIENT_ID id{};
    id.UniqueProcess = reinterpret_cast<HANDLE>(pid);
    HANDLE process = nullptr;
    if (!NT_SUCCESS(ZwOpenProcess(&process, PROCESS_DUP_HANDLE | PROCESS_VM_OPERATION | SYNCHRONIZE,
                                  &attributes, &id)))
        return nullptr;
    *free = Client{pid, process, nullptr, nullptr};
    return free;
}

// A process that ended leaves its stream and its events behind: they are
// released as when it closes them, and its record is freed. Its views went
// with its address space.
void VirtualBus::reapClients() {
    // Runs under lock_, like every caller's path to it.
    for (Client& c : clients_) {
        if (c.process == nullptr || !processEnded(c.process))
            continue;
        // If the ended process owned the stream, the core releases it and its events are closed.
        // The following check closes events that process held without owning a stream.
        if (core_ != nullptr && core_->releaseOwner(c.pid))
            closeEvents();
        if (eventsOwner_ == c.pid)
            closeEvents();
        ZwClose(c.process);
        c = {};
    }
}

// The request holds three handles that are valid in the client process. Each is duplicated into
// the kernel with modify and synchronize rights and must be an event. The step is all-or-nothing:
// on any failure the duplicates made so far are closed and the previous events stay.
bool VirtualBus::takeEvents(uint64_t pid, const void* request) {
    Client* client = clientFor(pid);
    if (client == nullptr)
        return false;
    HANDLE mine[3]{};
    const auto* theirs = static_cast<const HANDLE*>(request);
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        ok = NT_SUCCESS(ZwDuplicateObject(client->process, theirs[i], NtCurrentProcess(), &mine[i],
                                          EVENT_MODIFY_STATE | SYNCHRONIZE, 0, 0));
        if (ok) {
            // Only events: anything else the caller handed over is refused.
            PVOID object = nullptr;
            ok = NT_SUCCESS(ObReferenceObjectByHandle(mine[i], EVENT_MODIFY_STATE, eventType(), KernelMode,
                                                      &object, nullptr));
            if (ok)
                ObDereferenceObject(object);
        }
    }
    if (!ok) {
        for (HANDLE h : mine) {
            if (h != nullptr)
                ZwClose(h);
        }
        return false;
    }
    // The previous owner's events are closed only after the new set is complete.
    closeEvents();
    for (int i = 0; i < 3; ++i)
        events_[i] = mine[i];
    eventsOwner_ = pid;
    return true;
}

// eventsOwner_ is cleared together with the handles, so reapClients no longer ties these events to
// a process.
void VirtualBus::closeEvents() {
    for (HANDLE& h : events_) {
        if (h != nullptr)
            ZwClose(h);
        h = nullptr;
    }
    eventsOwner_ = 0;
}

// Whether the caller has not yet taken the event: a zero wait consumes an
// auto-reset event, so a set one is set again at once.
bool VirtualBus::eventStillSet(HANDLE event) {
    LARGE_INTEGER zero = zeroTimeout();
    if (ZwWaitForSingleObject(event, FALSE, &zero) != STATUS_SUCCESS)
        return false;
    ZwSetEvent(event, nullptr);
    return true;
}

// Maps both sections into the client process and writes the client-side addresses into the reply
// written over the request.
NTSTATUS VirtualBus::shareAreas(uint64_t pid, void* reply) {
    Client* client = clientFor(pid);
    if (client == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Mapped once per process: the ASIO driver reopens its handle at every
    // entry point and keeps the addresses, so they outlive the handle.
    const auto mapInto = [&](HANDLE section, void** view) {
        // A view that is already mapped is reused; a failed map leaves the view null so a later
        // request retries.
        if (*view != nullptr)
            return STATUS_SUCCESS;
        SIZE_T viewSize = 0;
        const NTSTATUS status = ZwMapViewOfSection(section, client->process, view, 0, 0, nullptr, &viewSize,
                                                   ViewUnmap, 0, PAGE_READWRITE);
        if (!NT_SUCCESS(status))
            *view = nullptr;
        return status;
    };
    NTSTATUS status = mapInto(inputSection_, &client->input);
    if (NT_SUCCESS(status))
        status = mapInto(outputSection_, &client->output);
    if (!NT_SUCCESS(status))
        return status;
    auto* info = static_cast<mirelto::SharedMemoryInfo*>(reply);
    info->inputArea = reinterpret_cast<uint64_t>(client->input);
    info->outputArea = reinterpret_cast<uint64_t>(client->output);
    return STATUS_SUCCESS;
}

NTSTATUS VirtualBus::benchControl(ULONG code, void* buffer, ULONG inSize, ULONG outSize,
                                  ULONG_PTR* returned) {
    *returned = 0;
    // Input must match exactly and output must be at least the given size; for example, kState
    // needs inSize 0 and outSize >= sizeof(StateReply).
    const auto needs = [&](ULONG in, ULONG out) {
        return buffer != nullptr && inSize == in && outSize >= out;
    };
    auto* reply = static_cast<bench::TextReply*>(buffer);
    if (code == bench::kState) {
        if (!needs(0, sizeof(bench::StateReply)))
            return statusOf(kErrorInsufficientBuffer);
        Hold hold(lock_);
        fillState(static_cast<bench::StateReply*>(buffer));
        *returned = sizeof(bench::StateReply);
        return STATUS_SUCCESS;
    }
    if (code == bench::kSignals) {
        if (!needs(sizeof(bench::SignalsRequest), sizeof(bench::SignalsReply)))
            return statusOf(kErrorInvalidParameter);
        const uint64_t from = static_cast<const bench::SignalsRequest*>(buffer)->from;
        Hold hold(lock_);
        fillSignals(from, static_cast<bench::SignalsReply*>(buffer));
        *returned = sizeof(bench::SignalsReply);
        return STATUS_SUCCESS;
    }
    if (code == bench::kPlug) {
        if (!needs(sizeof(bench::PlugRequest), 0))
            return statusOf(kErrorInvalidParameter);
        // The request is copied out before the lock is taken, and plug reads only that copy.
        const bench::PlugRequest request = *static_cast<const bench::PlugRequest*>(buffer);
        Hold hold(lock_);
        return plug(request);
    }
    if (code == bench::kUnplug) {
        Hold hold(lock_);
        if (core_ == nullptr)
            return statusOf(kErrorDeviceNotConnected);
        // A bench unplug gets no reboot, unlike the model's own LeaveBus.
        leaveBusLocked(false);
        return STATUS_SUCCESS;
    }
    Hold hold(lock_);
    if (core_ == nullptr)
        return statusOf(kErrorDeviceNotConnected);
    const uint64_t epoch = core_->clockPlan().epoch;
    NTSTATUS status = STATUS_SUCCESS;
    char why[sizeof(bench::TextReply::text)] = {};
    bool ok = true;
    switch (code) {
    case bench::kSetValue: {
        if (!needs(sizeof(bench::ValueRequest), sizeof(bench::TextReply)))
            return statusOf(kErrorInvalidParameter);
        bench::ValueRequest request = *static_cast<const bench::ValueRequest*>(buffer);
        // Terminating the copies bounds the strings handed to the core, even when the bench filled
        // both arrays.
        request.name[sizeof(request.name) - 1] = '\0';
        request.value[sizeof(request.value) - 1] = '\0';
        ok = core_->setValue(request.name, request.value, why, sizeof(why));
        break;
    }
    case bench::kGenerator: {
        if (!needs(sizeof(bench::GeneratorRequest), sizeof(bench::TextReply)))
            return statusOf(kErrorInvalidParameter);
        const bench::GeneratorRequest request = *static_cast<const bench::GeneratorRequest*>(buffer);
        ok = core_->setGenerator(request.channel, request.generator, why, sizeof(why));
        break;
    }
    case bench::kLoopback: {
        if (!needs(sizeof(bench::LoopbackRequest), 0))
            return statusOf(kErrorInvalidParameter);
        const auto* request = static_cast<const bench::LoopbackRequest*>(buffer);
        core_->setLoopback(request->on != 0, request->delayFrames);
        return STATUS_SUCCESS;
    }
    case bench::kAddFault:
        if (!needs(sizeof(model::Fault), 0))
            return statusOf(kErrorInvalidParameter);
        return core_->addFault(*static_cast<const model::Fault*>(buffer)) ? STATUS_SUCCESS
                                                                          : STATUS_INSUFFICIENT_RESOURCES;
    case bench::kClearFaults:
        core_->clearFaults();
        return STATUS_SUCCESS;
    case bench::kUsbErrors:
        if (!needs(sizeof(uint32_t), 0))
            return statusOf(kErrorInvalidParameter);
        core_->addUsbErrors(*static_cast<const uint32_t*>(buffer));
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The reason text is written over the request buffer only after the core has read the
    // request's fields.
    copyText(reply->text, sizeof(reply->text), why);
    *returned = sizeof(bench::TextReply);
    if (core_->clockPlan().epoch != epoch)
        noteTimingChange();
    // A refused value still answers with its reason.
    if (!ok)
        status = STATUS_SUCCESS;
    return status;
}

NTSTATUS VirtualBus::plug(const bench::PlugRequest& request) {
    // One byte larger than request.model, so a name that fills the whole field still ends in a
    // terminator.
    char name[sizeof(request.model) + 1] = {};
    copyText(name, sizeof(name), request.model);
    const model::ModelInfo* info = model::findModel(name);
    if (info == nullptr)
        return statusOf(kErrorInvalidParameter);
    // A model needs an installed, started node; otherwise it could never be seen through the
    // interface.
    if (interfaceLink_.Buffer == nullptr || !nodeStarted_)
        return STATUS_NO_SUCH_DEVICE; // the device node is not installed
    // Any present model is replaced without a reboot, and the reboot setup starts from the new
    // model's defaults.
    leaveBusLocked(false);
    model_ = *info;
    if (request.pid != 0)
        model_.pid = request.pid;
    rebootSetup_ = model::defaultSetup(model_);
    core_ = create<model::DeviceCore>(model_, rebootSetup_);
    if (core_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    arrived();
    setInterface(true);
    noteTimingChange();
    return STATUS_SUCCESS;
}

// A new device model came onto the bus: its stream counters start afresh, and
// so do the clock's figures.
void VirtualBus::arrived() {
    // Invalidates every Open from earlier generations and restarts the stream counter and timing
    // figures from the new core.
    ++generation_;
    streamStarts_ = core_->state().streamStarts;
    resetTiming(core_->clockPlan());
}

// The device leaves: a running stream gets the hardware stop, open handles go
// stale, the interface disappears. A reboot brings it back later with the
// test bench's setup.
void VirtualBus::leaveBusLocked(bool reboot) {
    // Cleared first, so an unplug also cancels a pending reboot when no model is present.
    rebootAtNs_ = 0;
    if (core_ == nullptr)
        return;
    // The third event is set when leaveBus reports that a stream was running.
    if (core_->leaveBus() && events_[2] != nullptr)
        ZwSetEvent(events_[2], nullptr);
    closeEvents();
    if (reboot) {
        rebootSetup_ = core_->setup();
        const int64_t delay = int64_t{core_->state().rebootDelayMs} * 1'000'000;
        // At least 1 ns ahead, because a rebootAtNs_ of 0 means no reboot; rebootDelayMs 0 gives
        // now + 1.
        rebootAtNs_ = nowNs() + (delay > 0 ? delay : 1);
    }
    destroy(core_);
    core_ = nullptr;
    openHandles_ = 0;
    // Old Opens go stale, so their later requests answer not connected and their closes are not
    // counted.
    ++generation_;
    setInterface(false);
    noteTimingChange();
}

void VirtualBus::noteTimingChange() {
    // The clock's tick loop checks this flag after every sleep and goes back to read the new plan.
    InterlockedExchange(&timingChanged_, 1);
}

void VirtualBus::fillState(bench::StateReply* reply) {
    RtlZeroMemory(reply, sizeof(*reply));
    bench::HostState& h = reply->host;
    h.plugged = core_ != nullptr;
    h.generation = generation_;
    h.openHandles = openHandles_;
    for (const Client& c : clients_)
        h.clientProcesses += c.process != nullptr && c.input != nullptr;
    for (HANDLE e : events_)
        h.eventsHeld += e != nullptr;
    h.streamOwner = static_cast<uint32_t>(eventsOwner_);
    h.signalLateCount = lateCount_;
    // lateUs_ is a histogram in whole microseconds, with the last bucket holding everything
    // larger. The rank is floor(q * (lateCount_ - 1)): with 1 entry in bucket 0 and 3 in bucket 7,
    // the median rank is 1, bucket 0 gives seen = 1, which is not greater, and bucket 7 gives 4,
    // so the answer is 7.
    const auto quantileUs = [&](double q) -> double {
        if (lateCount_ == 0)
            return 0;
        const uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(lateCount_ - 1));
        uint64_t seen = 0;
        for (uint32_t b = 0; b < kLateBuckets; ++b) {
            seen += lateUs_[b];
            if (seen > rank)
                return b;
        }
        return kLateBuckets - 1;
    };
    h.signalLateMedianUs = quantileUs(0.5);
    h.signalLateP99Us = quantileUs(0.99);
    h.signalLateMaxUs = static_cast<double>(lateMaxNs_) / 1000.0;
    h.periodCount = periodCount_;
    h.periodDeviationSumNs = periodDeviationSum_;
    h.periodDeviationSquaresNs2 = periodDeviationSquares_;
    h.nominalPeriodNs = nominalPeriodNs_;
    if (core_ != nullptr) {
        for (size_t i = 0; i < sizeof(h.interfacePath) / sizeof(wchar_t); ++i)
            h.interfacePath[i] = interfaceLinkText_[i];
        reply->device = core_->state();
    }
}

void VirtualBus::fillSignals(uint64_t from, bench::SignalsReply* reply) {
    reply->stream = streamStarts_;
    reply->signalled = signalled_;
    // signals_ is a ring of kSignalRing entries. Once signalled_ = kSignalRing + 10, entries
    // before index 10 are overwritten, so a request from 0 starts at 10; first tells the bench
    // where the reply really begins.
    const uint64_t oldest = signalled_ > kSignalRing ? signalled_ - kSignalRing : 0;
    reply->first = from > oldest ? from : oldest;
    reply->count = 0;
    for (uint64_t i = reply->first; i < signalled_ && reply->count < bench::SignalsReply::kMax; ++i)
        reply->entries[reply->count++] = signals_[i % kSignalRing];
}

void VirtualBus::clockEntry(void* self) {
    // The thread ends itself once clockLoop returns, and the destructor waits on its handle.
    static_cast<VirtualBus*>(self)->clockLoop();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void VirtualBus::resetTiming(const model::DeviceCore::ClockPlan& plan) {
    RtlZeroMemory(lateUs_, sizeof(lateUs_));
    lateCount_ = 0;
    lateMaxNs_ = 0;
    lastSignalNs_ = 0;
    signalled_ = 0;
    periodCount_ = 0;
    periodDeviationSum_ = 0;
    periodDeviationSquares_ = 0;
    // The nominal period is frames / rate seconds: 480 frames at 48000 Hz give 10'000'000 ns.
    nominalPeriodNs_ = static_cast<double>(plan.frames) * 1e9 / plan.rate;
}

// Sleeps to absolute deadlines on the performance counter, one period apart.
// Each deadline is computed from the clock's start, so errors never accumulate;
// a late tick is counted, never hidden.
void VirtualBus::clockLoop() {
    int64_t lastReap = nowNs();
    while (quit_ == 0) {
        model::DeviceCore::ClockPlan plan{};
        {
            Hold hold(lock_);
            const int64_t now = nowNs();
            // A pending reboot is carried out here, by the clock thread, once its time has passed.
            if (rebootAtNs_ != 0 && now >= rebootAtNs_) {
                rebootAtNs_ = 0;
                core_ = create<model::DeviceCore>(model_, rebootSetup_);
                if (core_ != nullptr) {
                    arrived();
                    setInterface(true);
                }
            }
            if (now - lastReap >= kReapIntervalNs) {
                reapClients();
                lastReap = now;
            }
            // Cleared under the lock before the plan is read, so any change after this point
            // breaks the next tick loop.
            InterlockedExchange(&timingChanged_, 0);
            if (core_ != nullptr) {
                plan = core_->clockPlan();
                if (plan.running) {
                    core_->restartClock();
                    // A new stream start restarts the timing figures, so they describe one stream
                    // only.
                    if (core_->state().streamStarts != streamStarts_) {
                        streamStarts_ = core_->state().streamStarts;
                        resetTiming(plan);
                    }
                }
            }
        }
        if (!plan.running) {
            sleepNs(kIdlePollNs);
            continue;
        }
        const int64_t start = nowNs();
        for (uint64_t n = 0; quit_ == 0 && timingChanged_ == 0; ++n) {
            // Each deadline is measured from start, so a late wake-up does not shift the later
            // deadlines.
            int64_t due = start + model::DeviceCore::deadlineNs(n, plan.frames, plan.rate);
            sleepNs(due - nowNs());
            Hold hold(lock_);
            // Leaves the tick loop when the plan changed or the model left, and the outer loop
            // then picks up the new plan.
            if (timingChanged_ != 0 || core_ == nullptr || core_->clockPlan().epoch != plan.epoch)
                break;
            const int64_t now = nowNs();
            // The core may move the tick forward when the clock fell behind, and due is recomputed
            // so lateness is measured against the tick actually served.
            const uint64_t tick = core_->catchUp(n, now - start, plan);
            if (tick != n) {
                n = tick;
                due = start + model::DeviceCore::deadlineNs(n, plan.frames, plan.rate);
            }
            if (plan.streaming) {
                clockTick(plan, n, due);
            } else {
                // Without a stream the engine still runs one block per period.
                core_->engineBlock(plan.frames);
            }
            if (now - lastReap >= kReapIntervalNs) {
                reapClients();
                lastReap = now;
            }
        }
    }
}

void VirtualBus::clockTick(const model::DeviceCore::ClockPlan&, uint64_t tick, int64_t dueNs) {
    const bool events = events_[0] != nullptr && events_[1] != nullptr;
    // The other half's event was set on the previous tick: tick 4 gives previous = 1, tick 5 gives
    // 0. If that event is still set, the client has not yet taken it.
    const uint32_t previous = static_cast<uint32_t>((tick & 1) ^ 1);
    const bool stillSet = events && tick > 0 && eventStillSet(events_[previous]);
    const int half = core_->streamTick(tick, static_cast<int32_t*>(inputView_),
                                       static_cast<const int32_t*>(outputView_), events, stillSet);
    // A negative half means this tick has nothing to signal.
    if (half < 0 || !events)
        return;
    const int64_t signalNs = nowNs();
    signals_[signalled_ % kSignalRing] = {signalNs, tick};
    ++signalled_;
    ZwSetEvent(events_[half], nullptr);
    const int64_t late = signalNs - dueNs;
    const int64_t lateUs = late > 0 ? late / 1000 : 0;
    // Lateness is floored to whole microseconds and clamped into the last bucket; an early signal
    // counts as 0.
    ++lateUs_[lateUs < kLateBuckets ? lateUs : kLateBuckets - 1];
    ++lateCount_;
    if (late > lateMaxNs_)
        lateMaxNs_ = late;
    // The first signal after a reset has no predecessor, so period statistics start with the
    // second signal.
    if (lastSignalNs_ != 0) {
        const double deviation = static_cast<double>(signalNs - lastSignalNs_) - nominalPeriodNs_;
        ++periodCount_;
        periodDeviationSum_ += deviation;
        periodDeviationSquares_ += deviation * deviation;
    }
    lastSignalNs_ = signalNs;
}

} // namespace devsim::kernel
