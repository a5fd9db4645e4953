/*
 * Builds the expected behaviour of the four panels as data, plus the helpers that turn that data
 * into device bytes and tables. Each Model lists its state keys with their INI defaults, the cells
 * its starting table adds, and the ordered steps a device receives on first start. A step is
 * either a command packet built by bytePacket or wordPacket, or a table write given as the cells
 * that differ from the table before it. In every case there is one step per key, in the same
 * order. initialTable gives the starting table and apply replays a step's cells onto a table.
 */
#include "panelcases.h"

#include "qs.h"
#include "rv1.h"
#include "rv2.h"
#include "rv2max.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace panelcases {

namespace {

using mirelto::kOpMic20dB;
using mirelto::kOpMic48V;
using mirelto::kOpMicInstrument;
using mirelto::kOpMicVolume;
constexpr int kTail = Cell::kTail;

// A step that sends a command packet and leaves the table as it was.
Step packet(std::vector<uint8_t> bytes) {
    return {std::move(bytes), {}};
}
// A step that writes the table; with no cells it stands for a write identical to the previous
// table.
Step table(Cells changes = {}) {
    return {std::nullopt, std::move(changes)};
}

// Defaults as the INI file holds them: gains and phone levels 0, output levels -80, buttons false.
Key off(const char* name) {
    return {QLatin1String(name), QStringLiteral("false")};
}
Key zero(const char* name) {
    return {QLatin1String(name), QStringLiteral("0")};
}
Key floor(const char* name) {
    return {QLatin1String(name), QStringLiteral("-80")};
}

// Nine keys and nine steps, paired by position; the last step routes rows 64 and 65 to columns 2
// and 3.
Model rv1Case() {
    Model m;
    m.name = QStringLiteral("rv1");
    m.devsimModel = "RV1";
    m.outputChannels = {1, 2};
    m.keys = {off("Button/MicInstrIsChecked"),
              off("Button/Mic20dBIsChecked"),
              off("Button/Mic48VIsChecked"),
              off("Button/MonitorMicIsChecked"),
              zero("Dial/MicValue"),
              floor("Dial/HeadphoneValue"),
              off("Button/HeadphoneMuteIsChecked"),
              off("Button/HeadphoneDimIsChecked"),
              zero("Dial/OtgToHpValue")};
    m.firstStart = {packet(bytePacket(kOpMicInstrument, 1, 0)),
                    packet(bytePacket(kOpMic20dB, 1, 0)),
                    packet(bytePacket(kOpMic48V, 1, 0)),
                    table({{64, 0, 0.0}, {65, 1, 0.0}}),
                    packet(wordPacket(kOpMicVolume, 1, 0)),
                    table({{kTail, 0, 0.0}, {kTail, 1, 0.0}}),
                    table(),
                    table(),
                    table({{64, 2, 1.0}, {65, 3, 1.0}})};
    return m;
}

// Shared by rv2 and rv2max, which differ only in name, device model and whether two instrument
// keys with their packets come first. Keys and steps stay paired one to one, giving 16 of each for
// rv2 and 18 for rv2max.
Model dualInputCase(const char* name, const char* devsimModel, bool instrument) {
    Model m;
    m.name = QLatin1String(name);
    m.devsimModel = devsimModel;
    m.outputChannels = {1, 2, 5, 6};
    if (instrument) {
        m.keys = {off("Button/Mic1InstrIsChecked"), off("Button/Mic2InstrIsChecked")};
        m.firstStart = {packet(bytePacket(kOpMicInstrument, 1, 0)),
                        packet(bytePacket(kOpMicInstrument, 2, 0))};
    }
    const std::vector<Key> keys = {off("Button/Mic120dBIsChecked"),
                                   off("Button/Mic148VIsChecked"),
                                   off("Button/MonitorMic1IsChecked"),
                                   zero("Dial/Mic1Value"),
                                   zero("Dial/Mic2Value"),
                                   off("Button/Mic220dBIsChecked"),
                                   off("Button/Mic248VIsChecked"),
                                   off("Button/MonitorMic2IsChecked"),
                                   floor("Dial/SpeakerValue"),
                                   off("Button/SpeakerMuteIsChecked"),
                                   off("Button/SpeakerDimIsChecked"),
                                   floor("Dial/HeadphoneValue"),
                                   off("Button/HeadphoneMuteIsChecked"),
                                   off("Button/HeadphoneSourceIsChecked"),
                                   zero("Dial/OtgToHpValue"),
                                   zero("Dial/OtgToSPValue")};
    // Appending after any instrument entries keeps those at the front of the restore order.
    m.keys.insert(m.keys.end(), keys.begin(), keys.end());
    const std::vector<Step> steps = {packet(bytePacket(kOpMic20dB, 1, 0)),
                                     packet(bytePacket(kOpMic48V, 1, 0)),
                                     table({{64, 0, 0.0}, {65, 0, 0.0}, {68, 0, 0.0}, {69, 0, 0.0}}),
                                     packet(wordPacket(kOpMicVolume, 1, 0)),
                                     packet(wordPacket(kOpMicVolume, 2, 0)),
                                     packet(bytePacket(kOpMic20dB, 2, 0)),
                                     packet(bytePacket(kOpMic48V, 2, 0)),
                                     table({{64, 1, 0.0}, {65, 1, 0.0}, {68, 1, 0.0}, {69, 1, 0.0}}),
                                     table({{kTail, 0, 0.0}, {kTail, 1, 0.0}}),
                                     table(),
                                     table(),
                                     table({{kTail, 4, 0.0}, {kTail, 5, 0.0}}),
                                     table(),
                                     table({{132, 0, 1.0}, {133, 1, 1.0}, {132, 4, 0.0}, {133, 5, 0.0}}),
                                     table({{68, 2, 1.0}, {69, 3, 1.0}}),
                                     table({{64, 2, 1.0}, {65, 3, 1.0}})};
    m.firstStart.insert(m.firstStart.end(), steps.begin(), steps.end());
    m.initialAdditions = {{100, 0, 1.0}, {101, 1, 1.0}};
    return m;
}

Model qsCase() {
    Model m;
    m.name = QStringLiteral("qs");
    m.devsimModel = "QS";
    m.outputChannels = {1, 2};
    m.keys = {off("Button/MonitorMicIsChecked"), zero("Dial/MicValue"), floor("Dial/HeadphoneValue"),
              off("Button/HeadphoneMuteIsChecked"), off("Button/HeadphoneDimIsChecked")};
    // Five keys and five steps; the cells rv1 sets on its last step are already in this model's
    // starting table.
    m.firstStart = {table({{64, 0, 0.0}, {65, 1, 0.0}}), packet(wordPacket(kOpMicVolume, 1, 0)),
                    table({{kTail, 0, 0.0}, {kTail, 1, 0.0}}), table(), table()};
    m.initialAdditions = {{64, 2, 1.0}, {65, 3, 1.0}};
    return m;
}

} // namespace

// Built once on first call and kept for the whole program, so references returned by model stay
// valid.
const std::vector<Model>& models() {
    static const std::vector<Model> all = {rv1Case(), dualInputCase("rv2", "RV2", false),
                                           dualInputCase("rv2max", "RV2MAX", true), qsCase()};
    return all;
}

// Returns the first case whose name matches exactly and throws std::invalid_argument for any other
// name.
const Model& model(const QString& name) {
    const auto& all = models();
    const auto found = std::find_if(all.begin(), all.end(), [&](const Model& m) { return m.name == name; });
    if (found == all.end()) {
        throw std::invalid_argument("no such panel");
    }
    return *found;
}

// Accepts the same names as models; an unknown name throws rather than returning null.
std::unique_ptr<QWidget> createPanel(const QString& name) {
    if (name == QLatin1String("rv1")) {
        return std::make_unique<rv1>();
    }
    if (name == QLatin1String("rv2")) {
        return std::make_unique<rv2>();
    }
    if (name == QLatin1String("rv2max")) {
        return std::make_unique<rv2max>();
    }
    if (name == QLatin1String("qs")) {
        return std::make_unique<qs>();
    }
    throw std::invalid_argument("no such panel");
}

// The value goes in little-endian at bytes 5 and 6, so 0x1234 gives bytes[5] = 0x34 and bytes[6] =
// 0x12. Byte 3 holds 0x02 and every later byte stays zero.
std::vector<uint8_t> wordPacket(mirelto::CommandOp op, uint8_t channel, uint16_t value) {
    std::vector<uint8_t> bytes(mirelto::kCommandPacketSize, 0);
    bytes[0] = 0x01;
    bytes[1] = op;
    bytes[3] = 0x02;
    bytes[4] = channel;
    bytes[5] = static_cast<uint8_t>(value & 0xFF);
    bytes[6] = static_cast<uint8_t>(value >> 8);
    return bytes;
}

// Unlike wordPacket, the single value byte sits at index 3, where wordPacket puts 0x02, and bytes
// 5 and 6 stay zero.
std::vector<uint8_t> bytePacket(mirelto::CommandOp op, uint8_t channel, uint8_t value) {
    std::vector<uint8_t> bytes(mirelto::kCommandPacketSize, 0);
    bytes[0] = 0x01;
    bytes[1] = op;
    bytes[3] = value;
    bytes[4] = channel;
    return bytes;
}

// Starts from all zeros and sets every tail row to 1.0. It then routes rows 4 to 11 and rows 160
// to 167 onto columns 0 to 7 on the diagonal. Next come the fixed cells common to every panel,
// then the model's own additions, which may overwrite them.
mirelto::MixTable initialTable(const Model& model) {
    mirelto::MixTable table{};
    for (auto& row : table.tail) {
        std::fill(std::begin(row), std::end(row), 1.0);
    }
    for (int i = 0; i < 8; ++i) {
        table.route[4 + i][i] = 1.0;
        table.route[160 + i][i] = 1.0;
    }
    apply(table, {{96, 0, 1.0}, {97, 1, 1.0}, {128, 0, 1.0}, {129, 1, 1.0}, {130, 0, 1.0}, {131, 1, 1.0}});
    apply(table, model.initialAdditions);
    return table;
}

// Cells are applied in order, so a later cell for the same place wins. A kTail row only ever
// reaches tail[0], and rows and columns are not range-checked.
void apply(mirelto::MixTable& table, const Cells& cells) {
    for (const Cell& cell : cells) {
        if (cell.row == kTail) {
            table.tail[0][cell.column] = cell.value;
        } else {
            table.route[cell.row][cell.column] = cell.value;
        }
    }
}

// Clamps to -80..6 dB first, and exactly -80 maps to 0 instead of 10^-4. For example, -20 dB gives
// 0.1, -100 gives 0.0, and +10 is held at +6, about 1.995.
double gain(double db) {
    const double clamped = std::clamp(db, -80.0, 6.0);
    return clamped == -80.0 ? 0.0 : std::pow(10.0, clamped / 20.0);
}

} // namespace panelcases
