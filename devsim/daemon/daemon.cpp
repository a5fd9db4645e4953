/*
 * Runs the virtual bus: a Unix seqpacket socket in the runtime directory, one serving thread per
 * connection and a timer thread that brings rebooting devices back. open() must succeed before
 * run(); it takes the directory's lock file, binds the socket and starts the timer. run() accepts
 * until a byte arrives on the stop pipe or the lifeline closes, then unplugs every device, shuts
 * the connections and joins their threads. devicesMutex_ guards the device list, pending arrivals,
 * session counts, generations and the stopping flag, and timerWake_ on that mutex wakes both the
 * timer and handlers waiting out a delay. Devices are detached and released only after that lock
 * is let go.
 */
#include "daemon/daemon.h"

#include "daemon/admin_commands.h"
#include "daemon/device_state_view.h"
#include "model/state_json.h"
#include "wire/device_list.h"
#include "wire/packet_io.h"
#include "wire/stream_clock.h"
#include "wire/wire_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace devsim {

using namespace devsim::wire;

namespace {

constexpr char kVendorId[] = "f0a7";
// The device-interface class of the bus driver, as it appears in paths.
constexpr char kInterfaceClass[] = "{8e3f2a71-5c4d-4b9e-a1d2-6f70c3b9e415}";
// Tokens of connections that did not name their process.
constexpr uint64_t kConnectionTokenBit = uint64_t{1} << 63;

uint64_t randomId() {
    uint64_t id = 0;
    // Falls back to the clock and pid when getrandom fails; or-ing in 1 keeps the id odd, so it is
    // never 0.
    if (::getrandom(&id, sizeof(id), 0) != sizeof(id)) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        id = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^ ::getpid();
    }
    return id | 1;
}

std::string interfacePath(uint32_t pid, const std::string& serial) {
    char ids[32];
    // The pid is printed as at least four lowercase hex digits: pid 0x1a2 gives pid_01a2.
    std::snprintf(ids, sizeof(ids), "vid_%s&pid_%04x", kVendorId, pid);
    return std::string("\\\\?\\usb#") + ids + "#" + serial + "#" + kInterfaceClass;
}

bool validSerial(const std::string& serial) {
    // Serials become part of the interface path and of the stream clock file name, so # and /
    // cannot appear in one.
    return !serial.empty() && std::all_of(serial.begin(), serial.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '&';
    });
}

// One message, or several parts when the payload is long (see ReplyHeader).
bool sendReply(int fd, const RequestHeader& request, uint32_t error, const std::vector<uint8_t>& payload,
               const std::vector<int>& fds = {}) {
    ReplyHeader reply{};
    reply.magic = kMagic;
    reply.version = kVersion;
    reply.kind = request.kind;
    reply.sequence = request.sequence;
    reply.error = error;
    size_t at = 0;
    // A do-while, so an empty payload still sends one message. Example: a payload of two and a
    // half parts goes out as three messages with more set to 1, 1 and 0; descriptors travel only
    // with the first.
    do {
        const size_t part = std::min<size_t>(payload.size() - at, kReplyPartSize);
        reply.payloadSize = static_cast<uint32_t>(part);
        reply.more = at + part < payload.size() ? 1 : 0;
        const bool first = at == 0;
        if (!sendPacket(fd, &reply, sizeof(reply), payload.data() + at, part, first ? fds.data() : nullptr,
                        first ? fds.size() : 0)) {
            return false;
        }
        at += part;
    } while (at < payload.size());
    return true;
}

void closeAll(std::vector<int>& fds) {
    for (int fd : fds)
        ::close(fd);
    fds.clear();
}

} // namespace

Daemon::Daemon(Options options)
    : options_(std::move(options)), daemonId_(randomId()), started_(std::chrono::steady_clock::now()) {}

Daemon::~Daemon() {
    requestStop();
    if (timer_.joinable())
        timer_.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    // The socket file is removed only when this daemon held the lock, so a daemon that lost the
    // race leaves the serving one's socket alone.
    if (!socketFile_.empty() && lockFd_ >= 0)
        ::unlink(socketFile_.c_str());
    if (lockFd_ >= 0)
        ::close(lockFd_);
    for (int fd : stopPipe_) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool Daemon::open(std::string* why) {
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const std::string lockFile = options_.runtimeDir + "/devsim.lock";
    lockFd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        *why = "cannot open " + lockFile + ": " + std::strerror(errno);
        return false;
    }
    // A daemon that was just told to stop may still hold the lock for a moment.
    bool locked = false;
    // Up to 200 tries 10 ms apart, about two seconds. Only the first failed try probes the socket:
    // if a daemon answers there, the loop ends at once without the lock.
    for (int attempt = 0; attempt < 200 && !locked; ++attempt) {
        locked = ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
        if (!locked && attempt == 0) {
            const int probe = connectPacketSocket(socketPath(options_.runtimeDir), 1000);
            if (probe >= 0) {
                ::close(probe);
                break; // it serves: not ours to replace
            }
        }
        if (!locked)
            ::usleep(10000);
    }
    if (!locked) {
        ::close(lockFd_);
        lockFd_ = -1;
        *why = "another devsimd serves " + options_.runtimeDir;
        return false;
    }
    // Cleared only once the lock is held, so a live daemon's files are not touched.
    removeStaleStreamClocks();
    socketFile_ = socketPath(options_.runtimeDir);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, which the zeroed addr supplies.
    if (socketFile_.size() >= sizeof(addr.sun_path)) {
        *why = "socket path too long: " + socketFile_;
        return false;
    }
    std::memcpy(addr.sun_path, socketFile_.data(), socketFile_.size());
    ::unlink(socketFile_.c_str()); // left behind by a daemon that was killed
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        *why = "cannot listen on " + socketFile_ + ": " + std::strerror(errno);
        return false;
    }
    ::chmod(socketFile_.c_str(), 0600);
    // Started last, so none of the early returns above leaves a thread behind.
    timer_ = std::thread([this] { timerLoop(); });
    return true;
}

void Daemon::requestStop() {
    if (stopPipe_[1] >= 0) {
        const char b = 1;
        // One byte is enough for poll() in run() to see it; the pipe is nonblocking, so a full
        // pipe does not block the caller.
        [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &b, 1);
    }
}

void Daemon::run() {
    for (;;) {
        pollfd fds[3] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}, {options_.lifeline, POLLIN, 0}};
        // The one-second timeout lets finished clients be reaped even when no one connects. The
        // lifeline is polled only when given; readable or hung up, it ends the loop.
        const int n = ::poll(fds, options_.lifeline >= 0 ? 3 : 2, 1000);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0 || (options_.lifeline >= 0 && fds[2].revents != 0))
            break;
        reapClients(false);
        if (n <= 0 || (fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(clientsMutex_);
        // clients_ is a std::list, so the Client reference the thread keeps stays valid while
        // other clients are added and removed.
        Client& client = clients_.emplace_back();
        client.fd = fd;
        client.id = nextClientId_++;
        client.thread = std::thread([this, &client] { serve(client); });
    }
    {
        std::lock_guard lock(devicesMutex_);
        // Set under the lock and broadcast, so the timer loop and any handler in waitOrStop() wake
        // and see it.
        stopping_ = true;
        timerWake_.notify_all();
    }
    // Devices leave first, so a streaming host sees the hardware stop.
    unplugAll();
    {
        std::lock_guard lock(clientsMutex_);
        for (Client& c : clients_)
            ::shutdown(c.fd, SHUT_RDWR);
    }
    reapClients(true);
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketFile_.c_str());
}

void Daemon::reapClients(bool all) {
    std::list<Client> finished;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            auto next = std::next(it);
            // Moved out under the lock and joined after it is released; the descriptor is closed
            // here because serve() only shuts it down.
            if (all || it->done)
                finished.splice(finished.end(), clients_, it);
            it = next;
        }
    }
    for (Client& c : finished) {
        if (c.thread.joinable())
            c.thread.join();
        ::close(c.fd);
    }
}

void Daemon::serve(Client& client) {
    const int fd = client.fd;
    Connection connection{kConnectionTokenBit | client.id, nullptr, 0, false, AdminCommands(*this)};
    std::vector<uint8_t> message;
    std::vector<int> fds;
    for (;;) {
        // Descriptors a handler did not take from the previous request are closed here;
        // controlDevice() empties the vector for the ones it hands on.
        closeAll(fds);
        const ReceiveResult got =
            receivePacket(fd, message, sizeof(RequestHeader) + kMaxRequestPayload, &fds);
        if (got != ReceiveResult::Ok || message.size() < sizeof(RequestHeader))
            break;
        RequestHeader header{};
        std::memcpy(&header, message.data(), sizeof(header));
        // A wrong magic drops the connection, while a wrong version or payload size only refuses
        // this one request.
        if (header.magic != kMagic)
            break;
        const uint32_t refusal = header.version != kVersion ? kErrorRevisionMismatch
                                 : header.payloadSize != message.size() - sizeof(header)
                                     ? kErrorInvalidParameter
                                     : kErrorSuccess;
        if (refusal != kErrorSuccess) {
            if (!sendReply(fd, header, refusal, {}))
                break;
            continue;
        }
        const uint64_t token =
            header.token != 0 ? header.token & ~kConnectionTokenBit : connection.connectionToken;
        const Request request{header, message.data() + sizeof(header), token, fds};
        Answer answer;
        if (const Handler handler = handlerFor(header.kind); handler != nullptr) {
            (this->*handler)(connection, request, answer);
        } else {
            answer.error = kErrorInvalidFunction;
        }
        if (!sendReply(fd, header, answer.error, answer.payload, answer.fds))
            break;
        // Checked after the reply is sent, so the caller of stop gets its answer before the daemon
        // winds down.
        if (connection.stopAfter)
            requestStop();
    }
    closeAll(fds);
    // The peer learns at once; the descriptor is closed when the thread is reaped.
    ::shutdown(fd, SHUT_RDWR);
    endConnection(connection);
    client.done = true;
}

Daemon::Handler Daemon::handlerFor(uint16_t kind) {
    static constexpr std::pair<Kind, Handler> kHandlers[] = {
        {Kind::ListDevices, &Daemon::listDevices}, {Kind::OpenDevice, &Daemon::openDevice},
        {Kind::Control, &Daemon::controlDevice},   {Kind::Admin, &Daemon::adminCommand},
        {Kind::Session, &Daemon::beginSession},
    };
    for (const auto& [k, handler] : kHandlers) {
        if (static_cast<uint16_t>(k) == kind)
            return handler;
    }
    return nullptr;
}

void Daemon::listDevices(Connection&, const Request&, Answer& answer) {
    std::vector<std::string> paths;
    std::lock_guard lock(devicesMutex_);
    for (const auto& d : devices_)
        paths.push_back(d->identity().path);
    answer.payload = encodeDeviceList(paths);
}

void Daemon::openDevice(Connection& connection, const Request& request, Answer& answer) {
    // A connection holds at most one device; opening a second one on it is refused.
    if (connection.device) {
        answer.error = kErrorInvalidParameter;
        return;
    }
    std::shared_ptr<Device> found =
        findByPath(std::string(reinterpret_cast<const char*>(request.payload), request.header.payloadSize));
    if (!found || !found->present()) {
        answer.error = kErrorFileNotFound;
        return;
    }
    const Device::OpenFault fault = found->takeOpenFault();
    // When the daemon starts stopping during an open fault's delay, the handler returns without
    // opening the device.
    if (fault.delayMs > 0 && waitOrStop(fault.delayMs))
        return;
    if (fault.error != 0) {
        answer.error = fault.error;
        return;
    }
    connection.device = found;
    connection.device->handleOpened();
    // The device's own, not ours to close: the connection keeps the device alive.
    if (found->statusPageFd() >= 0)
        answer.fds = {found->statusPageFd()};
}

void Daemon::controlDevice(Connection& connection, const Request& request, Answer& answer) {
    if (!connection.device) {
        answer.error = kErrorInvalidHandle;
        return;
    }
    Device::Reply reply = connection.device->control(request.token, request.header.code, request.payload,
                                                     request.header.payloadSize, request.header.outSize,
                                                     std::move(request.fds));
    // They were handed to the device, so clearing the vector keeps serve() from closing them.
    request.fds.clear();
    if (reply.delayMs > 0)
        waitOrStop(reply.delayMs);
    // A reply that takes the device off the bus removes it and queues its return after the reboot
    // delay.
    if (reply.leaveBus)
        leaveBus(connection.device, std::move(reply.leaveCommand));
    answer.error = reply.error;
    answer.payload = std::move(reply.payload);
    answer.fds = reply.fds; // the device's own, not ours to close
}

void Daemon::adminCommand(Connection& connection, const Request& request, Answer& answer) {
    std::vector<std::string> args;
    const char* p = reinterpret_cast<const char*>(request.payload);
    const char* end = p + request.header.payloadSize;
    // Words are NUL-separated and the final one need not end in a NUL: a\0b\0 gives a and b, while
    // a\0\0b gives a, an empty word and b.
    while (p < end) {
        const char* z = static_cast<const char*>(std::memchr(p, 0, end - p));
        if (z == nullptr)
            z = end;
        args.emplace_back(p, z);
        p = z + 1;
    }
    const AdminCommands::Result result = connection.admin.run(args);
    answer.error = result.error;
    answer.payload.assign(result.text.begin(), result.text.end());
    connection.stopAfter = result.stopDaemon;
}

void Daemon::beginSession(Connection& connection, const Request& request, Answer&) {
    // Only the first session on a connection counts, and only one that names its token explicitly.
    if (connection.sessionToken != 0 || request.header.token == 0)
        return;
    connection.sessionToken = request.token;
    std::lock_guard lock(devicesMutex_);
    // Counted per token, since one process may register from several connections; endConnection()
    // releases the token only when its last session ends.
    ++sessions_[connection.sessionToken];
}

void Daemon::endConnection(Connection& connection) {
    // Order: the device hears of the close first, then the process token is released on its last
    // connection, then this connection's own token.
    if (connection.device)
        connection.device->handleClosed();
    if (connection.sessionToken != 0) {
        bool last;
        {
            std::lock_guard lock(devicesMutex_);
            last = --sessions_[connection.sessionToken] == 0;
            if (last)
                sessions_.erase(connection.sessionToken);
        }
        if (last)
            releaseToken(connection.sessionToken);
    }
    releaseToken(connection.connectionToken);
}

void Daemon::releaseToken(uint64_t token) {
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(devicesMutex_);
        // Copied under the lock and used outside it, so releaseOwner() runs without devicesMutex_
        // held.
        devices = devices_;
    }
    for (const auto& d : devices)
        d->releaseOwner(token);
}

bool Daemon::waitOrStop(uint32_t ms) {
    std::unique_lock lock(devicesMutex_);
    // Returns true when the wait ended because the daemon is stopping, false after the full delay.
    return timerWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

std::shared_ptr<Device> Daemon::findByPath(const std::string& path) {
    std::lock_guard lock(devicesMutex_);
    for (const auto& d : devices_) {
        const std::string& p = d->identity().path;
        // Paths match regardless of ASCII case; the length check makes strncasecmp compare whole
        // strings.
        if (p.size() == path.size() && ::strncasecmp(p.c_str(), path.c_str(), p.size()) == 0)
            return d;
    }
    return nullptr;
}

std::string Daemon::streamClockPath(const std::string& serial) const {
    return options_.runtimeDir + "/" + kStreamClockFilePrefix + serial;
}

void Daemon::removeStaleStreamClocks() {
    // Left behind by a daemon that was killed: their devices are gone.
    DIR* dir = ::opendir(options_.runtimeDir.c_str());
    if (dir == nullptr)
        return;
    const size_t prefix = std::strlen(kStreamClockFilePrefix);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kStreamClockFilePrefix, prefix) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool Daemon::serialInUse(const std::string& serial) const {
    for (const auto& d : devices_) {
        if (d->identity().serial == serial)
            return true;
    }
    for (const Arrival& a : arrivals_) {
        if (a.identity.serial == serial)
            return true;
    }
    return false;
}

std::shared_ptr<Device> Daemon::plug(const PlugRequest& request, std::string* why) {
    std::lock_guard lock(devicesMutex_);
    if (stopping_) {
        *why = "the daemon is stopping";
        return nullptr;
    }
    // Rebooting devices keep their places, so the limit counts pending arrivals as well as present
    // devices.
    if (devices_.size() + arrivals_.size() >= kMaxDevices) {
        *why = "the bus holds at most " + std::to_string(kMaxDevices) + " devices";
        return nullptr;
    }
    Device::Identity identity;
    identity.model = request.model;
    identity.pid = request.pid.value_or(request.model.pid);
    std::string serial = request.serial;
    if (serial.empty()) {
        do {
            char b[16];
            // Generated serials are SN followed by at least six digits from a counter, skipping
            // any serial a present or rebooting device uses.
            std::snprintf(b, sizeof(b), "SN%06u", nextSerial_++);
            serial = b;
        } while (serialInUse(serial));
    } else if (!validSerial(serial)) {
        *why = "a serial uses letters, digits and - _ . & only";
        return nullptr;
    }
    if (request.pathLength > 0) {
        const size_t natural = interfacePath(identity.pid, serial).size();
        if (request.pathLength < natural + 1) {
            *why = "the path needs at least " + std::to_string(natural + 1) + " characters";
            return nullptr;
        }
        // Pads the serial so the whole path is exactly pathLength long. Example: a natural path of
        // 80 characters and a pathLength of 300 add _ and 219 X, so the path grows by 220 to 300.
        serial += "_" + std::string(request.pathLength - natural - 1, 'X');
    }
    // Checked again after padding, since the padded serial is the one that must be unique.
    if (serialInUse(serial)) {
        *why = "a device with serial " + serial + " is already plugged";
        return nullptr;
    }
    identity.serial = serial;
    identity.path = interfacePath(identity.pid, serial);
    identity.id = nextDeviceId_++;
    // The generation counts how often a serial has appeared on the bus, returns after a reboot
    // included.
    identity.generation = ++generations_[serial];
    auto device = std::make_shared<Device>(identity, model::defaultSetup(request.model), daemonId_,
                                           options_.realtime, streamClockPath(serial));
    devices_.push_back(device);
    return device;
}

bool Daemon::unplug(const std::string& serial) {
    std::shared_ptr<Device> gone;
    {
        std::lock_guard lock(devicesMutex_);
        const auto pending = std::find_if(arrivals_.begin(), arrivals_.end(),
                                          [&](const Arrival& a) { return a.identity.serial == serial; });
        // A rebooting device is cancelled by serial only; an empty serial skips it and removes the
        // last present device.
        if (!serial.empty() && pending != arrivals_.end()) {
            arrivals_.erase(pending);
            return true;
        }
        auto it = serial.empty() ? (devices_.empty() ? devices_.end() : std::prev(devices_.end()))
                                 : std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) {
                                       return d->identity().serial == serial;
                                   });
        if (it == devices_.end())
            return false;
        gone = *it;
        devices_.erase(it);
        // The stream clock file goes while the lock is held; detach() runs after it is released.
        gone->removeStreamClock();
    }
    gone->detach();
    return true;
}

void Daemon::unplugAll() {
    std::vector<std::shared_ptr<Device>> gone;
    {
        std::lock_guard lock(devicesMutex_);
        // Swapping empties the list at once, so new lookups find nothing while the old devices
        // detach outside the lock.
        gone.swap(devices_);
        arrivals_.clear();
        for (const auto& d : gone)
            d->removeStreamClock();
    }
    for (const auto& d : gone)
        d->detach();
}

std::shared_ptr<Device> Daemon::find(const std::string& serial) {
    std::lock_guard lock(devicesMutex_);
    for (const auto& d : devices_) {
        if (serial.empty() || d->identity().serial == serial)
            return d;
    }
    return nullptr;
}

void Daemon::leaveBus(const std::shared_ptr<Device>& device, std::vector<uint8_t> command) {
    {
        std::lock_guard lock(devicesMutex_);
        const auto it = std::find(devices_.begin(), devices_.end(), device);
        // The device may already have been unplugged by another thread; then it stays gone and no
        // reboot is queued.
        if (it == devices_.end())
            return;
        devices_.erase(it);
        device->removeStreamClock();
    }
    // The setup is copied before detach(), and the device returns with it after rebootDelayMs; a
    // stopping daemon queues no return.
    const model::Setup setup = device->setup();
    device->detach();
    std::lock_guard lock(devicesMutex_);
    if (stopping_)
        return;
    Arrival arrival;
    arrival.when = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup.rebootDelayMs);
    arrival.identity = device->identity();
    arrival.setup = setup;
    arrival.command = std::move(command);
    arrivals_.push_back(std::move(arrival));
    timerWake_.notify_all();
}

void Daemon::timerLoop() {
    std::unique_lock lock(devicesMutex_);
    while (!stopping_) {
        if (arrivals_.empty()) {
            timerWake_.wait(lock);
            continue;
        }
        // Sleeps until the earliest arrival; a leaveBus() adding an earlier one wakes the loop
        // through timerWake_ and the choice is made again.
        const auto next =
            std::min_element(arrivals_.begin(), arrivals_.end(),
                             [](const Arrival& a, const Arrival& b) { return a.when < b.when; });
        if (std::chrono::steady_clock::now() < next->when) {
            timerWake_.wait_until(lock, next->when);
            continue;
        }
        // Back on the bus after its reboot, with its power-on settings.
        Arrival arrival = std::move(*next);
        arrivals_.erase(next);
        // A returning device gets a new id and generation but keeps its serial, path and pid.
        arrival.identity.id = nextDeviceId_++;
        arrival.identity.generation = ++generations_[arrival.identity.serial];
        devices_.push_back(std::make_shared<Device>(arrival.identity, arrival.setup, daemonId_,
                                                    options_.realtime,
                                                    streamClockPath(arrival.identity.serial)));
    }
}

nlohmann::json Daemon::state() {
    using nlohmann::json;
    std::vector<std::shared_ptr<Device>> devices;
    json rebooting = json::array();
    {
        std::lock_guard lock(devicesMutex_);
        devices = devices_;
        const auto now = std::chrono::steady_clock::now();
        // returnsInMs is clamped at 0 for an arrival that is due but not yet taken by the timer.
        for (const Arrival& a : arrivals_) {
            rebooting.push_back(
                {{"serial", a.identity.serial},
                 {"returnsInMs",
                  std::max<int64_t>(
                      0, std::chrono::duration_cast<std::chrono::milliseconds>(a.when - now).count())},
                 {"command", model::toHex(a.command.data(), a.command.size())}});
        }
    }
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    json s;
    s["daemon"] = {{"pid", ::getpid()},
                   {"protocolVersion", kVersion},
                   {"runtimeDir", options_.runtimeDir},
                   {"cpuSeconds", cpu.tv_sec + cpu.tv_nsec / 1e9},
                   {"uptimeSeconds",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count()}};
    json list = json::array();
    // Device views are built after the lock is released, from the copied list.
    for (const auto& d : devices)
        list.push_back(DeviceStateView::of(*d));
    s["devices"] = list;
    s["rebooting"] = rebooting;
    return s;
}

} // namespace devsim
