/*
 * Gathers and presents what an ASIO driver reports without streaming. collect() calls init first
 * and always reads the name, version and error message. Only after a successful init does it query
 * channels, buffer sizes, sample rate, a fixed set of probe rates, clock sources, per-channel info
 * and latencies, storing each call's ASIOError next to its values. Texts the driver writes land in
 * buffers prefilled with a guard byte, so overlong or unterminated output is cut at the buffer end
 * and recorded as a warning. setRelease() adds the release facts afterwards, and text() and
 * writeJson() render the same stored state.
 */
#include "driverreport.h"

#include "asionames.h"

#include <cstdio>
#include <cstring>

namespace asiohost {

namespace {

constexpr unsigned char kGuardByte = 0xCD;
constexpr size_t kNameLimit = 32;          // getDriverName, channel and clock names, with the terminator
constexpr size_t kErrorMessageLimit = 124; // getErrorMessage, with the terminator
constexpr int32_t kMaxChannels = 256;
// Each probe rate gets one canSampleRate call, and both outputs list the answers in this order.
constexpr double kProbedRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// Copies a driver-written text and notes when it ran past the size hosts allow.
std::string takeText(const char* buffer, size_t capacity, size_t limit, const char* what,
                     std::vector<std::string>* warnings) {
    // strnlen stops at capacity, so a buffer with no zero byte yields length == capacity and is
    // still copied whole.
    const size_t length = strnlen(buffer, capacity);
    // Example with limit 32: a 40-character name gives length 40 and is warned as "41 bytes"; a
    // 31-character name plus terminator fits and passes silently.
    if (length >= limit) {
        warnings->push_back(
            std::string(what) + " wrote " +
            (length == capacity ? "an unterminated text" : std::to_string(length + 1) + " bytes") +
            ", more than the " + std::to_string(limit) + " hosts provide");
    }
    return std::string(buffer, length);
}

std::string formatRate(double rate) {
    char text[32];
    // %.0f drops the fraction, so 44100.0 prints as "44100".
    std::snprintf(text, sizeof(text), "%.0f", rate);
    return text;
}

} // namespace

void DriverReport::collect(IASIO* driver) {
    // The result of init decides whether any of the later queries are made at all.
    initialised_ = driver->init(nullptr) == ASIOTrue;

    char text[256];
    // Guard bytes instead of zeros make a driver that writes nothing show up as an unterminated
    // text rather than an empty name.
    std::memset(text, kGuardByte, sizeof(text));
    driver->getDriverName(text);
    name_ = takeText(text, sizeof(text), kNameLimit, "getDriverName", &warnings_);
    version_ = driver->getDriverVersion();
    // The buffer is refilled so the error message is not read from what getDriverName left behind.
    std::memset(text, kGuardByte, sizeof(text));
    driver->getErrorMessage(text);
    errorMessage_ = takeText(text, sizeof(text), kErrorMessageLimit, "getErrorMessage", &warnings_);
    // Without init, only the name, version and error message are recorded, and every result field
    // keeps ASE_NotPresent.
    if (!initialised_)
        return;

    channelsResult_ = driver->getChannels(&inputs_, &outputs_);
    bufferSizeResult_ = driver->getBufferSize(&minSize_, &maxSize_, &preferredSize_, &granularity_);
    sampleRateResult_ = driver->getSampleRate(&sampleRate_);
    // Each rate's full answer is stored rather than a yes or no, so text() can sort the rates into
    // accepted and refused lists and JSON can name the error.
    for (double rate : kProbedRates)
        rates_.push_back({rate, driver->canSampleRate(rate)});

    ASIOClockSource clocks[16];
    std::memset(clocks, 0, sizeof(clocks));
    // count passes the array's capacity in and is read back as the number of sources filled.
    int32_t count = 16;
    clockSourcesResult_ = driver->getClockSources(clocks, &count);
    if (clockSourcesResult_ == ASE_OK) {
        if (count < 0 || count > 16) {
            warnings_.push_back("getClockSources reported " + std::to_string(count) +
                                " sources for room of 16");
            // Example: a report of 20 is cut to 16 and one of -1 to 0, so the copy loop never
            // reads outside clocks.
            count = count < 0 ? 0 : 16;
        }
        for (int32_t i = 0; i < count; ++i) {
            ASIOClockSource c = clocks[i];
            // The last byte of each copied name is forced to zero so text() and writeJson() can
            // read it as a C string.
            c.name[sizeof(c.name) - 1] = '\0';
            clocks_.push_back(c);
        }
    }

    // Channel info is only asked for when getChannels succeeded, since inputs_ and outputs_
    // otherwise keep their zero defaults.
    if (channelsResult_ == ASE_OK)
        collectChannels(driver);
    latenciesResult_ = driver->getLatencies(&inputLatency_, &outputLatency_);
}

void DriverReport::collectChannels(IASIO* driver) {
    // direction 1 means inputs and runs first, so channels_ holds all inputs before all outputs;
    // the same 1 or 0 is handed to the driver as isInput.
    for (int direction = 1; direction >= 0; --direction) {
        int32_t count = direction == 1 ? inputs_ : outputs_;
        if (count > kMaxChannels) {
            warnings_.push_back("getChannels reported " + std::to_string(count) +
                                (direction == 1 ? " inputs" : " outputs") + "; only the first " +
                                std::to_string(kMaxChannels) + " are shown");
            // Example: 300 reported inputs give one warning and 256 getChannelInfo calls.
            count = kMaxChannels;
        }
        for (int32_t ch = 0; ch < count; ++ch) {
            // The guard bytes after the record catch a driver that writes past the name.
            alignas(ASIOChannelInfo) unsigned char raw[sizeof(ASIOChannelInfo) + 64];
            // The whole record is guard-filled, so only channel and isInput carry meaning on the
            // way in.
            std::memset(raw, kGuardByte, sizeof(raw));
            auto* info = reinterpret_cast<ASIOChannelInfo*>(raw);
            info->channel = ch;
            info->isInput = direction;
            Channel c;
            c.channel = ch;
            c.isInput = direction == 1;
            c.result = driver->getChannelInfo(info);
            // On failure the Channel keeps its defaults apart from channel, direction and result,
            // and is still stored so the report can show which call failed.
            if (c.result == ASE_OK) {
                c.isActive = info->isActive == ASIOTrue;
                c.group = info->channelGroup;
                c.type = info->type;
                constexpr size_t kNameOffset = offsetof(ASIOChannelInfo, name);
                // The capacity runs to the end of raw, so a name spilling into the guard area is
                // still measured and reported as too long.
                c.name = takeText(reinterpret_cast<const char*>(raw) + kNameOffset, sizeof(raw) - kNameOffset,
                                  kNameLimit, "getChannelInfo", &warnings_);
                // Only the guard bytes past the record are scanned, and the first changed byte
                // gives one warning for that channel.
                for (size_t i = sizeof(ASIOChannelInfo); i < sizeof(raw); ++i) {
                    if (raw[i] != kGuardByte) {
                        warnings_.push_back("getChannelInfo wrote past the ASIOChannelInfo record");
                        break;
                    }
                }
            }
            channels_.push_back(c);
        }
    }
}

void DriverReport::setRelease(uint32_t finalCount, bool canUnloadKnown, HRESULT canUnload) {
    // released_ controls the closing release line in text() and the release object in writeJson().
    released_ = true;
    finalCount_ = finalCount;
    canUnloadKnown_ = canUnloadKnown;
    canUnload_ = canUnload;
}

std::string DriverReport::text() const {
    std::string t;
    // Each line pads its label to 15 columns, so "Driver:" is followed by eight spaces and then
    // the value.
    const auto line = [&](const char* label, const std::string& value) {
        char head[32];
        std::snprintf(head, sizeof(head), "%-15s", label);
        t += head;
        t += value;
        t += '\n';
    };
    const auto failed = [](const char* call, ASIOError e) {
        return std::string(call) + " failed: " + asioErrorName(e);
    };

    line("Driver:", installed_.name);
    line("Description:", installed_.description);
    line("CLSID:", installed_.classIdText);
    line("Module:", installed_.modulePath);
    line("init:", initialised_ ? "ASIOTrue" : "ASIOFalse (the driver could not open its device)");
    line("Name:", name_);
    line("Version:", std::to_string(version_));
    // The message is shown when the driver gave one, or when init failed; in that case even an
    // empty message is printed in quotes.
    if (!errorMessage_.empty() || !initialised_)
        line("Error message:", "\"" + errorMessage_ + "\"");
    if (initialised_) {
        // Sections follow a fixed order: channels with their input and output rows, buffer sizes,
        // latencies, current rate, probed rates, then clock sources.
        if (channelsResult_ == ASE_OK) {
            line("Channels:", std::to_string(inputs_) + " in, " + std::to_string(outputs_) + " out");
            for (int direction = 1; direction >= 0; --direction) {
                t += direction == 1 ? "Inputs:\n" : "Outputs:\n";
                for (const Channel& c : channels_) {
                    if (c.isInput != (direction == 1))
                        continue;
                    char row[160];
                    if (c.result == ASE_OK) {
                        // A row longer than the 160-byte buffer is cut short by snprintf.
                        std::snprintf(row, sizeof(row), "  %3d  %-10s %-18s group %d%s\n", c.channel,
                                      c.name.c_str(), sampleTypeName(c.type).c_str(), c.group,
                                      c.isActive ? "  active" : "");
                    } else {
                        std::snprintf(row, sizeof(row), "  %3d  getChannelInfo failed: %s\n", c.channel,
                                      asioErrorName(c.result).c_str());
                    }
                    t += row;
                }
            }
        } else {
            line("Channels:", failed("getChannels", channelsResult_));
        }
        if (bufferSizeResult_ == ASE_OK) {
            line("Buffer sizes:", "min " + std::to_string(minSize_) + ", max " + std::to_string(maxSize_) +
                                      ", preferred " + std::to_string(preferredSize_) + ", granularity " +
                                      std::to_string(granularity_));
        } else {
            line("Buffer sizes:", failed("getBufferSize", bufferSizeResult_));
        }
        if (latenciesResult_ == ASE_OK) {
            line("Latencies:", "input " + std::to_string(inputLatency_) + ", output " +
                                   std::to_string(outputLatency_) + " frames");
        } else {
            line("Latencies:", failed("getLatencies", latenciesResult_));
        }
        line("Sample rate:", sampleRateResult_ == ASE_OK ? formatRate(sampleRate_) + " Hz"
                                                         : failed("getSampleRate", sampleRateResult_));
        std::string accepted;
        std::string refused;
        for (const RateAnswer& r : rates_) {
            // Each probed rate joins one of two space-separated lists by its result. Example: if
            // only 44100 and 48000 return ASE_OK, the line reads "44100 48000 (refused: 22050
            // 32000 ...)".
            std::string& list = r.result == ASE_OK ? accepted : refused;
            if (!list.empty())
                list += ' ';
            list += formatRate(r.rate);
        }
        line("Sample rates:",
             (accepted.empty() ? "none" : accepted) + (refused.empty() ? "" : " (refused: " + refused + ")"));
        if (clockSourcesResult_ == ASE_OK) {
            std::string list;
            for (const ASIOClockSource& c : clocks_) {
                if (!list.empty())
                    list += ", ";
                list +=
                    std::to_string(c.index) + " \"" + c.name + "\"" + (c.isCurrentSource ? " (current)" : "");
            }
            // A successful call that listed no sources prints "none".
            line("Clock sources:", list.empty() ? "none" : list);
        } else {
            line("Clock sources:", failed("getClockSources", clockSourcesResult_));
        }
    }
    // Warnings come after all query sections, in the order collect() raised them.
    for (const std::string& w : warnings_)
        line("Warning:", w);
    if (released_) {
        line("Released:", "final count " + std::to_string(finalCount_) + ", DllCanUnloadNow " +
                              (canUnloadKnown_ ? hresultText(canUnload_) : std::string("not exported")));
    }
    return t;
}

void DriverReport::writeJson(JsonWriter& json) const {
    json.beginObject();
    json.field("driver", installed_.name);
    json.field("description", installed_.description);
    json.field("clsid", installed_.classIdText);
    json.field("module", installed_.modulePath);
    json.field("init", initialised_);
    json.field("name", name_);
    json.field("version", version_);
    json.field("errorMessage", errorMessage_);
    // Unlike text(), every section is written with its result name and its values even when that
    // call failed; the values are then whatever the fields hold.
    if (initialised_) {
        json.key("channels").beginObject();
        json.field("result", asioErrorName(channelsResult_));
        json.field("inputs", inputs_);
        json.field("outputs", outputs_);
        for (int direction = 1; direction >= 0; --direction) {
            json.key(direction == 1 ? "inputChannels" : "outputChannels").beginArray();
            for (const Channel& c : channels_) {
                if (c.isInput != (direction == 1))
                    continue;
                json.beginObject();
                json.field("channel", c.channel);
                json.field("result", asioErrorName(c.result));
                json.field("name", c.name);
                json.field("type", c.type);
                json.field("typeName", sampleTypeName(c.type));
                json.field("group", c.group);
                json.field("isActive", c.isActive);
                json.endObject();
            }
            json.endArray();
        }
        json.endObject();
        json.key("bufferSize").beginObject();
        json.field("result", asioErrorName(bufferSizeResult_));
        json.field("min", minSize_);
        json.field("max", maxSize_);
        json.field("preferred", preferredSize_);
        json.field("granularity", granularity_);
        json.endObject();
        json.key("latencies").beginObject();
        json.field("result", asioErrorName(latenciesResult_));
        json.field("input", inputLatency_);
        json.field("output", outputLatency_);
        json.endObject();
        json.key("sampleRate").beginObject();
        json.field("result", asioErrorName(sampleRateResult_));
        json.field("rate", sampleRate_);
        json.endObject();
        json.key("canSampleRate").beginArray();
        for (const RateAnswer& r : rates_) {
            // Each probe becomes one compact object pairing the rate with the driver's answer.
            json.beginObject().field("rate", r.rate).field("result", asioErrorName(r.result)).endObject();
        }
        json.endArray();
        json.key("clockSources").beginObject();
        json.field("result", asioErrorName(clockSourcesResult_));
        json.key("sources").beginArray();
        for (const ASIOClockSource& c : clocks_) {
            json.beginObject();
            json.field("index", c.index);
            json.field("name", c.name);
            json.field("associatedChannel", c.associatedChannel);
            json.field("associatedGroup", c.associatedGroup);
            // The field is compared with ASIOTrue so the JSON value is a true or false.
            json.field("isCurrentSource", c.isCurrentSource == ASIOTrue);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.key("warnings").beginArray();
    for (const std::string& w : warnings_)
        json.value(w);
    json.endArray();
    if (released_) {
        json.key("release").beginObject();
        json.field("finalCount", finalCount_);
        if (canUnloadKnown_) {
            json.field("canUnloadNow", hresultText(canUnload_));
        } else {
            // Without DllCanUnloadNow the key is still present as null, so readers see the same
            // keys either way.
            json.key("canUnloadNow").null();
        }
        json.endObject();
    }
    json.endObject();
}

} // namespace asiohost
