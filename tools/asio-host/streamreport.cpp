/*
 * Turns a finished stream into a readable text report or a JSON object. The constructor builds one
 * StreamStatistics for each segment that started, from the session's switch log and probe. text()
 * and writeJson() then walk outcome.segments in order and take the next statistics entry only for
 * started segments, so they depend on the constructor skipping exactly the same segments.
 * setRelease adds the driver's final count and DllCanUnloadNow result, which appear only once it
 * has been called. The report keeps references to the session's options and outcome, and those
 * must outlive it.
 */
#include "streamreport.h"

#include "asionames.h"

#include <cstdarg>
#include <cstdio>

namespace asiohost {

namespace {

// Formats into a 512-byte stack buffer, so longer results are cut at 511 bytes.
std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    return text;
}

// Pairs each channel number with the name at the same index where one exists: channels {0, 1} with
// one name "Out 1" give "0 (Out 1), 1". An empty channel list gives "none".
std::string channelList(const std::vector<int32_t>& channels, const std::vector<std::string>& names) {
    std::string t;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (!t.empty())
            t += ", ";
        t += std::to_string(channels[i]);
        if (i < names.size())
            t += " (" + names[i] + ")";
    }
    return t.empty() ? "none" : t;
}

// Writes the Spread's fields into whatever JSON object the caller has open; the caller opens and
// closes that object.
void writeSpread(JsonWriter& json, const Spread& s) {
    json.field("count", static_cast<uint64_t>(s.count));
    json.field("min", s.min);
    json.field("median", s.median);
    json.field("p99", s.p99);
    json.field("max", s.max);
    json.field("mean", s.mean);
    json.field("stdDev", s.stdDev);
}

} // namespace

// options and outcome are held by reference, not copied, so they must stay alive as long as the
// report. Statistics are built here from the session's log and probe as they stand at
// construction.
StreamReport::StreamReport(InstalledDriver installed, std::string driverName, int32_t version,
                           const StreamSession::Options& options, const StreamSession::Outcome& outcome,
                           const StreamSession& session)
    : installed_(std::move(installed)), driverName_(std::move(driverName)), version_(version),
      options_(options), outcome_(outcome) {
    for (const StreamSession::Segment& seg : outcome.segments) {
        // Segments whose createBuffers or start failed have no switches to analyse. text() and
        // writeJson() skip them the same way when they index segments_.
        if (seg.startResult != ASE_OK)
            continue;
        segments_.emplace_back(seg, outcome.sampleRate, session.log(), session.probe());
    }
}

// Until this is called, text() prints no Released line and writeJson() writes no release object.
void StreamReport::setRelease(uint32_t finalCount, bool canUnloadKnown, HRESULT canUnload) {
    released_ = true;
    finalCount_ = finalCount;
    canUnloadKnown_ = canUnloadKnown;
    canUnload_ = canUnload;
}

// Sums over started segments only, since failed segments have no statistics.
uint64_t StreamReport::missedBuffers() const {
    uint64_t n = 0;
    for (const StreamStatistics& s : segments_)
        n += s.missedBuffers();
    return n;
}

std::string StreamReport::text() const {
    std::string t;
    // Pads each label to 17 columns so the values line up under one another.
    const auto line = [&](const char* label, const std::string& value) {
        t += format("%-17s%s\n", label, value.c_str());
    };
    line("Driver:", installed_.name + " (" + driverName_ + ", version " + std::to_string(version_) + ")");
    // Omitted when no positive rate was obtained, as when the run stopped before or at
    // getSampleRate.
    if (outcome_.sampleRate > 0.0)
        line("Sample rate:", format("%.0f Hz", outcome_.sampleRate));
    line("Outputs:",
         channelList(outcome_.outputChannels, outcome_.outputNames) + ", playing " +
             (options_.signal == TestSignal::Kind::Sine
                  ? format("a %.0f Hz sine at %.0f dBFS", TestSignal::kFrequency, TestSignal::kLevelDb)
                  : std::string("silence")));
    line("Inputs:", channelList(outcome_.inputChannels, outcome_.inputNames));
    line("Callback:", outcome_.timeInfoUsed ? "bufferSwitchTimeInfo" : "bufferSwitch");
    if (outcome_.preferredBufferSize > 0)
        line("Preferred size:", std::to_string(outcome_.preferredBufferSize) + " frames");
    // Warns only when a size was requested explicitly and the driver also reported a preferred
    // size that differs from it.
    if (options_.bufferSize > 0 && outcome_.preferredBufferSize > 0 &&
        options_.bufferSize != outcome_.preferredBufferSize) {
        // The device lays out its buffers at the size it was set to; another
        // size gives the host halves that do not match what the device plays.
        line("Warning:", "--buffer " + std::to_string(options_.bufferSize) +
                             " is not the driver's preferred size " +
                             std::to_string(outcome_.preferredBufferSize) + "; the device may not run at it");
    }
    // n walks segments_ in step with the started segments only. segmentIndex numbers every segment
    // from 1 for display.
    size_t n = 0;
    size_t segmentIndex = 0;
    for (const StreamSession::Segment& seg : outcome_.segments) {
        ++segmentIndex;
        // When createBuffers failed, start was never called, so its result shows as "not called"
        // rather than whatever the field held.
        if (seg.startResult != ASE_OK) {
            line(format("Segment %zu:", segmentIndex).c_str(),
                 format("buffer %d frames: createBuffers %s, start %s", seg.bufferSize,
                        asioErrorName(seg.createResult).c_str(),
                        seg.createResult == ASE_OK ? asioErrorName(seg.startResult).c_str() : "not called"));
            continue;
        }
        // n advances only here, matching the constructor's skip of segments that did not start.
        const StreamStatistics& s = segments_[n++];
        line(format("Segment %zu:", segmentIndex).c_str(),
             format("buffer %d frames (%.3f ms), %zu buffer switches in %.2f s", s.bufferSize(),
                    s.periodUs() / 1e3, s.switches(), s.seconds()));
        t += format("  Missed buffers: %llu (position gaps %u, index repeats %u, time stamp gaps %u)\n",
                    static_cast<unsigned long long>(s.missedBuffers()), s.positionGaps(), s.indexRepeats(),
                    s.timeStampGaps());
        t += format("  Sample position: first %lld, last %lld\n",
                    static_cast<long long>(s.firstSamplePosition()),
                    static_cast<long long>(s.lastSamplePosition()));
        const Spread& iv = s.intervals();
        t += format(
            "  Intervals (us): expected %.1f; min %.1f, median %.1f, p99 %.1f, max %.1f, std dev %.1f\n",
            s.periodUs(), iv.min, iv.median, iv.p99, iv.max, iv.stdDev);
        // The reported round trip is the driver's input plus output latency. Example: 256 + 288 =
        // 544 frames at 48000 Hz gives 544 / 48 = 11.333 ms.
        const int32_t reported = seg.inputLatency + seg.outputLatency;
        // The rate is positive here, because a started segment required prepare to read a positive
        // rate.
        const double msPerFrame = 1e3 / outcome_.sampleRate;
        if (seg.latenciesResult == ASE_OK) {
            t += format("  Latencies: input %d, output %d frames (reported, together %.3f ms)\n",
                        seg.inputLatency, seg.outputLatency, reported * msPerFrame);
        } else {
            t += "  Latencies: getLatencies failed: " + asioErrorName(seg.latenciesResult) + "\n";
        }
        const Spread& rt = s.roundTrip();
        // There are three cases: probing switched off, probes sent but none returned, or the
        // median of the returned round trips with their range, set beside the reported latency.
        if (!options_.probe) {
            t += "  Round trip: not measured (--no-probe)\n";
        } else if (rt.count == 0) {
            t += format("  Round trip: no impulse came back (%u lost; is the device's loopback on?)\n",
                        s.lostProbes());
        } else {
            t += format("  Round trip: %.0f frames = %.3f ms measured (%zu probes, %.0f..%.0f), reported "
                        "input+output "
                        "%d frames = %.3f ms\n",
                        rt.median, rt.median * msPerFrame, rt.count, rt.min, rt.max, reported,
                        reported * msPerFrame);
        }
        // Switches beyond the log's capacity were counted but have no record, so the intervals and
        // positions above cover only the logged ones.
        if (s.unrecorded() > 0)
            t += format("  (%zu switches beyond the log were counted only)\n", s.unrecorded());
    }
    // Reset request times are printed in seconds since the first segment's start.
    std::string resets = std::to_string(outcome_.resetRequests);
    if (!outcome_.resetRequestNs.empty()) {
        resets += " (at";
        for (int64_t ns : outcome_.resetRequestNs)
            resets += format(" %.3f s", static_cast<double>(ns) / 1e9);
        resets += ")";
    }
    // When resets are not followed, the note names the option that turns following on.
    resets += options_.followResets ? ", followed " + std::to_string(outcome_.resetsFollowed)
                                    : ", not followed (--follow-resets)";
    line("Reset requests:", resets);
    if (outcome_.resyncRequests > 0)
        line("Resync requests:", std::to_string(outcome_.resyncRequests));
    if (outcome_.latencyChanges > 0)
        line("Latency changes:", std::to_string(outcome_.latencyChanges));
    if (outcome_.sampleRateChanges > 0)
        line("Rate changes:", std::to_string(outcome_.sampleRateChanges));
    // The control panel result and the time it was asked, relative to the first start, appear only
    // if it was asked.
    if (outcome_.controlPanelAsked)
        line("Control panel:",
             asioErrorName(outcome_.controlPanelResult) +
                 format(" (asked at %.3f s)", static_cast<double>(outcome_.controlPanelNs) / 1e9));
    // These counts come from the session's callbacks and are only flagged here; they do not affect
    // ok.
    if (outcome_.callbacksOutsideStartStop > 0) {
        line("Warning:",
             std::to_string(outcome_.callbacksOutsideStartStop) + " callbacks outside start..stop");
    }
    if (outcome_.invalidIndexes > 0) {
        line("Warning:",
             std::to_string(outcome_.invalidIndexes) + " switches with an index other than 0 or 1");
    }
    if (outcome_.interrupted)
        line("Interrupted:", "yes");
    if (!outcome_.error.empty())
        line("Error:", outcome_.error);
    // The release details appear only after setRelease has been called.
    if (released_) {
        line("Released:", "final count " + std::to_string(finalCount_) + ", DllCanUnloadNow " +
                              (canUnloadKnown_ ? hresultText(canUnload_) : std::string("not exported")));
    }
    return t;
}

// Writes one JSON object with the same facts as text(). Unlike the per-segment statistics, it
// lists every segment, including failed ones, so scripts can see createBuffers and start results.
void StreamReport::writeJson(JsonWriter& json) const {
    json.beginObject();
    json.field("driver", installed_.name);
    json.field("driverName", driverName_);
    json.field("version", version_);
    // ok needs the first segment to have started and no error afterwards. A failed rebuild after a
    // reset therefore makes the run not ok even though streaming began.
    json.field("ok", outcome_.ok && outcome_.error.empty());
    // error is always present, and null when empty, so consumers can test its value without
    // checking whether the key exists.
    if (outcome_.error.empty()) {
        json.key("error").null();
    } else {
        json.field("error", outcome_.error);
    }
    json.field("sampleRate", outcome_.sampleRate);
    json.field("seconds", options_.seconds);
    json.field("runSeconds", static_cast<double>(outcome_.runNs) / 1e9);
    json.field("timeInfo", outcome_.timeInfoUsed);
    json.field("preferredBufferSize", outcome_.preferredBufferSize);
    json.field("signal", options_.signal == TestSignal::Kind::Sine ? "sine" : "silence");
    // Direction 0 writes outputs and direction 1 inputs. Each becomes an array of objects with the
    // channel and, when known, its name.
    for (int direction = 0; direction < 2; ++direction) {
        const std::vector<int32_t>& channels =
            direction == 0 ? outcome_.outputChannels : outcome_.inputChannels;
        const std::vector<std::string>& names = direction == 0 ? outcome_.outputNames : outcome_.inputNames;
        json.key(direction == 0 ? "outputs" : "inputs").beginArray();
        for (size_t i = 0; i < channels.size(); ++i) {
            json.beginObject().field("channel", channels[i]);
            if (i < names.size())
                json.field("name", names[i]);
            json.endObject();
        }
        json.endArray();
    }
    // switches totals only started segments, matching the overall missedBuffers written after the
    // array.
    uint64_t switches = 0;
    size_t n = 0;
    json.key("segments").beginArray();
    for (const StreamSession::Segment& seg : outcome_.segments) {
        json.beginObject();
        json.field("bufferSize", seg.bufferSize);
        json.field("createBuffers", asioErrorName(seg.createResult));
        // Mirrors text(): start is reported as "not called" when createBuffers failed.
        json.field("start", seg.createResult == ASE_OK ? asioErrorName(seg.startResult) : "not called");
        json.key("latencies").beginObject();
        json.field("result", asioErrorName(seg.latenciesResult));
        json.field("input", seg.inputLatency);
        json.field("output", seg.outputLatency);
        json.endObject();
        // Only started segments have statistics. Failed ones carry just their size, call results
        // and latencies.
        if (seg.startResult == ASE_OK) {
            const StreamStatistics& s = segments_[n++];
            switches += s.switches();
            json.field("seconds", s.seconds());
            json.field("switches", static_cast<uint64_t>(s.switches()));
            json.field("unrecorded", static_cast<uint64_t>(s.unrecorded()));
            json.field("missedBuffers", s.missedBuffers());
            json.field("positionGaps", s.positionGaps());
            json.field("indexRepeats", s.indexRepeats());
            json.field("timeStampGaps", s.timeStampGaps());
            json.field("firstSamplePosition", s.firstSamplePosition());
            json.field("lastSamplePosition", s.lastSamplePosition());
            json.field("firstIndex", s.firstIndex());
            json.key("intervalUs").beginObject();
            json.field("expected", s.periodUs());
            writeSpread(json, s.intervals());
            json.endObject();
            const Spread& rt = s.roundTrip();
            // Computed inside the started branch, where the sample rate is known to be positive.
            const double msPerFrame = 1e3 / outcome_.sampleRate;
            const int32_t reported = seg.inputLatency + seg.outputLatency;
            json.key("roundTrip").beginObject();
            json.field("probes", static_cast<uint64_t>(rt.count));
            json.field("lost", s.lostProbes());
            // With no probe returned, frames and ms are explicit nulls, and minFrames and
            // maxFrames are left out.
            if (rt.count > 0) {
                json.field("frames", rt.median);
                json.field("ms", rt.median * msPerFrame);
                json.field("minFrames", rt.min);
                json.field("maxFrames", rt.max);
            } else {
                json.key("frames").null();
                json.key("ms").null();
            }
            json.field("reportedFrames", reported);
            json.field("reportedMs", reported * msPerFrame);
            json.endObject();
        }
        json.endObject();
    }
    json.endArray();
    json.field("switches", switches);
    json.field("missedBuffers", missedBuffers());
    json.field("resetRequests", outcome_.resetRequests);
    json.key("resetRequestSeconds").beginArray();
    for (int64_t ns : outcome_.resetRequestNs)
        json.value(static_cast<double>(ns) / 1e9);
    json.endArray();
    json.field("resetsFollowed", outcome_.resetsFollowed);
    json.field("resyncRequests", outcome_.resyncRequests);
    json.field("latencyChanges", outcome_.latencyChanges);
    json.field("sampleRateChanges", outcome_.sampleRateChanges);
    // controlPanel is null when the panel was never asked for, so the key is always present.
    if (outcome_.controlPanelAsked) {
        json.field("controlPanel", asioErrorName(outcome_.controlPanelResult));
        json.field("controlPanelSeconds", static_cast<double>(outcome_.controlPanelNs) / 1e9);
    } else {
        json.key("controlPanel").null();
    }
    json.field("callbacksOutsideStartStop", outcome_.callbacksOutsideStartStop);
    json.field("invalidIndexes", outcome_.invalidIndexes);
    json.field("interrupted", outcome_.interrupted);
    // The release object is present only after setRelease; otherwise the key is absent.
    if (released_) {
        json.key("release").beginObject();
        json.field("finalCount", finalCount_);
        if (canUnloadKnown_) {
            json.field("canUnloadNow", hresultText(canUnload_));
        } else {
            json.key("canUnloadNow").null();
        }
        json.endObject();
    }
    json.endObject();
}

} // namespace asiohost
