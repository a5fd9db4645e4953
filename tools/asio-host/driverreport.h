// Everything a host can ask a driver without streaming, asked in the order
// hosts ask it, and shown as text or JSON.
#pragma once

#include "asio/iasio.h"
#include "driverregistry.h"
#include "jsonwriter.h"

#include <string>
#include <vector>

namespace asiohost {

class DriverReport {
  public:
    struct Channel {
        int32_t channel = 0;
        bool isInput = false;
        ASIOError result = ASE_OK;
        bool isActive = false;
        int32_t group = 0;
        ASIOSampleType type = 0;
        std::string name;
    };
    struct RateAnswer {
        double rate;
        ASIOError result;
    };

    explicit DriverReport(InstalledDriver installed) : installed_(std::move(installed)) {}

    // Calls init and, when it succeeds, every query entry point.
    void collect(IASIO* driver);
    bool initialised() const { return initialised_; }
    // Facts about the release, shown at the end.
    void setRelease(uint32_t finalCount, bool canUnloadKnown, HRESULT canUnload);

    std::string text() const;
    void writeJson(JsonWriter& json) const;

  private:
    void collectChannels(IASIO* driver);

    InstalledDriver installed_;
    bool initialised_ = false;
    std::string name_;
    int32_t version_ = 0;
    std::string errorMessage_;
    ASIOError channelsResult_ = ASE_NotPresent;
    int32_t inputs_ = 0;
    int32_t outputs_ = 0;
    std::vector<Channel> channels_;
    ASIOError bufferSizeResult_ = ASE_NotPresent;
    int32_t minSize_ = 0;
    int32_t maxSize_ = 0;
    int32_t preferredSize_ = 0;
    int32_t granularity_ = 0;
    ASIOError latenciesResult_ = ASE_NotPresent;
    int32_t inputLatency_ = 0;
    int32_t outputLatency_ = 0;
    ASIOError sampleRateResult_ = ASE_NotPresent;
    double sampleRate_ = 0.0;
    std::vector<RateAnswer> rates_;
    ASIOError clockSourcesResult_ = ASE_NotPresent;
    std::vector<ASIOClockSource> clocks_;
    std::vector<std::string> warnings_;
    bool released_ = false;
    uint32_t finalCount_ = 0;
    bool canUnloadKnown_ = false;
    HRESULT canUnload_ = S_FALSE;
};

} // namespace asiohost
