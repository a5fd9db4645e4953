// The outcome of a stream as text or JSON: per segment the buffer switches,
// missed buffers, callback intervals, latencies and round trip, and over the
// run the reset requests and what the host did about them.
#pragma once

#include "driverregistry.h"
#include "jsonwriter.h"
#include "streamsession.h"
#include "streamstatistics.h"

#include <string>
#include <vector>

namespace asiohost {

class StreamReport {
  public:
    StreamReport(InstalledDriver installed, std::string driverName, int32_t version,
                 const StreamSession::Options& options, const StreamSession::Outcome& outcome,
                 const StreamSession& session);

    void setRelease(uint32_t finalCount, bool canUnloadKnown, HRESULT canUnload);

    uint64_t missedBuffers() const;
    std::string text() const;
    void writeJson(JsonWriter& json) const;

  private:
    InstalledDriver installed_;
    std::string driverName_;
    int32_t version_;
    const StreamSession::Options& options_;
    const StreamSession::Outcome& outcome_;
    std::vector<StreamStatistics> segments_;
    bool released_ = false;
    uint32_t finalCount_ = 0;
    bool canUnloadKnown_ = false;
    HRESULT canUnload_ = S_FALSE;
};

} // namespace asiohost
