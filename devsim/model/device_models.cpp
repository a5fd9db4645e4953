/*
 * The four simulated models live in a constant table, found by typed name or by PID, and each
 * model's power-on test-bench setup is derived from its input count.
 */
#include "model/device_state.h"

namespace devsim::model {

namespace {

// Channel counts: at least what the ASIO driver names for PIDs 1 and 2.
constexpr ModelInfo kModels[] = {
    {"RV1", mirelto::kPidRv1, 12, 12, 1, 1, 0, 42.0},
    {"RV2", mirelto::kPidRv2, 12, 14, 2, 0, 0, 56.0},
    {"RV2MAX", mirelto::kPidRv2Max, 12, 14, 2, 0, 0, 56.0},
    {"QS", mirelto::kPidQs, 8, 8, 1, 1, 0, 42.0},
};

// Rejects at compile time any model with more channels than the per-channel arrays hold.
static_assert([] {
    for (const ModelInfo& m : kModels) {
        if (m.inputs > kMaxChannels || m.outputs > kMaxChannels || m.micChannels > kMaxChannels)
            return false;
    }
    return true;
}());

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Case-insensitive, blanks in `wanted` ignored.
bool sameName(const char* name, const char* wanted) {
    for (;; ++wanted) {
        if (*wanted == ' ')
            continue;
        // Only `wanted` is uppercased, so matching relies on table names being all capitals; "rv
        // 2max" matches "RV2MAX".
        if (upper(*wanted) != *name)
            return false;
        // Reached only after equal characters, so both strings end together here.
        if (*name == '\0')
            return true;
        ++name;
    }
}

} // namespace

const ModelInfo* findModel(const char* name) {
    if (name == nullptr)
        return nullptr;
    for (const ModelInfo& model : kModels) {
        if (sameName(model.name, name))
            return &model;
    }
    return nullptr;
}

const ModelInfo* findModelByPid(uint32_t pid) {
    for (const ModelInfo& model : kModels) {
        if (model.pid == pid)
            return &model;
    }
    return nullptr;
}

Setup defaultSetup(const ModelInfo& model) {
    Setup setup;
    // Microphone inputs carry a tone at -18 dBFS, the phone input one at -24 dBFS.
    for (uint32_t ch = 0; ch < model.inputs && ch < 4; ++ch) {
        Generator& g = setup.generators[ch];
        g.signal = Generator::Signal::Sine;
        g.frequency = ch < 2 ? 1000.0 : 440.0;
        g.levelDb = ch < 2 ? -18.0 : -24.0;
    }
    return setup;
}

} // namespace devsim::model
