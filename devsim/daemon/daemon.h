// devsimd: owns the virtual devices on the bus and serves the socket that the
// in-process half, devsimctl and the test client talk to. One thread accepts,
// one thread serves each connection, one clock thread runs per device, and one
// timer thread brings rebooting devices back.
#pragma once

#include "daemon/admin_commands.h"
#include "daemon/device.h"
#include "wire/wire_protocol.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

class Daemon {
  public:
    struct Options {
        std::string runtimeDir;
        bool realtime = true;
        // A pipe's read end: when its writer is gone, the daemon stops (-1: none).
        int lifeline = -1;
    };

    struct PlugRequest {
        model::ModelInfo model{};
        std::optional<uint32_t> pid;
        std::string serial;    // empty: the next free one
        size_t pathLength = 0; // 0: natural length; else the serial is padded to this path length
    };

    // Devices on the bus at most, those rebooting included.
    static constexpr size_t kMaxDevices = 64;

    explicit Daemon(Options options);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Takes the runtime directory's lock and binds the socket. False with a
    // reason when another daemon serves this directory or it is unusable.
    bool open(std::string* why);
    // Serves until a stop is requested; then every device leaves the bus.
    void run();
    // Safe from a signal handler.
    void requestStop();

    std::shared_ptr<Device> plug(const PlugRequest& request, std::string* why);
    // Unplugs the device with this serial (empty: the last plugged); false when none.
    bool unplug(const std::string& serial);
    void unplugAll();
    // The device with this serial (empty: the first present), or null.
    std::shared_ptr<Device> find(const std::string& serial);
    nlohmann::json state();
    const Options& options() const { return options_; }

  private:
    struct Client {
        int fd = -1;
        uint64_t id = 0;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    struct Arrival {
        std::chrono::steady_clock::time_point when;
        Device::Identity identity;
        model::Setup setup;
        std::vector<uint8_t> command; // that sent the device away
    };

    // What one connection has bound and asked for so far.
    struct Connection {
        uint64_t connectionToken; // stands for the caller when a request names no process
        std::shared_ptr<Device> device;
        uint64_t sessionToken = 0;
        bool stopAfter = false;
        AdminCommands admin;
    };
    struct Request {
        const wire::RequestHeader& header;
        const uint8_t* payload; // header.payloadSize bytes
        uint64_t token;         // the calling process
        std::vector<int>& fds;  // descriptors that came with it, the handler may take them
    };
    struct Answer {
        uint32_t error = wire::kErrorSuccess;
        std::vector<uint8_t> payload;
        std::vector<int> fds; // sent along, not closed
    };
    // One handler per kind of request.
    using Handler = void (Daemon::*)(Connection&, const Request&, Answer&);

    void serve(Client& client);
    static Handler handlerFor(uint16_t kind);
    void listDevices(Connection& connection, const Request& request, Answer& answer);
    void openDevice(Connection& connection, const Request& request, Answer& answer);
    void controlDevice(Connection& connection, const Request& request, Answer& answer);
    void adminCommand(Connection& connection, const Request& request, Answer& answer);
    void beginSession(Connection& connection, const Request& request, Answer& answer);
    void endConnection(Connection& connection);
    void reapClients(bool all);
    // Firmware upgrade: back after a while; command is the packet that asked for it.
    void leaveBus(const std::shared_ptr<Device>& device, std::vector<uint8_t> command);
    void timerLoop();
    void releaseToken(uint64_t token);
    std::shared_ptr<Device> findByPath(const std::string& path);
    bool serialInUse(const std::string& serial) const; // devicesMutex_ held
    std::string streamClockPath(const std::string& serial) const;
    void removeStaleStreamClocks();
    bool waitOrStop(uint32_t ms);

    const Options options_;
    const uint64_t daemonId_;
    int listenFd_ = -1;
    int lockFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string socketFile_;

    mutable std::mutex devicesMutex_;
    std::vector<std::shared_ptr<Device>> devices_; // in plug order
    std::vector<Arrival> arrivals_;
    std::map<uint64_t, int> sessions_; // live session connections per process token
    uint32_t nextSerial_ = 1;
    uint64_t nextDeviceId_ = 1;
    std::map<std::string, uint32_t> generations_;
    bool stopping_ = false;
    std::condition_variable timerWake_;
    std::thread timer_;

    std::mutex clientsMutex_;
    std::list<Client> clients_;
    uint64_t nextClientId_ = 1;
    std::chrono::steady_clock::time_point started_;
};

} // namespace devsim
