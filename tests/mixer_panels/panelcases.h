// What the four panels are expected to do, written down as data: the state
// keys with their defaults in restore order, the initial table, and what a
// device receives on a first start. Tests compare the panels against it.
#pragma once

#include "device_records.h"

#include <QMetaType>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace panelcases {

// A cell of the table: route[row][column], or tail[0][column] when row is kTail.
struct Cell {
    static constexpr int kTail = -1;
    int row;
    int column;
    double value;
};
using Cells = std::vector<Cell>;

struct Key {
    QString name;
    QString defaultValue; // as the INI file holds it
};

// One control code the device receives: a command packet, or a table write
// that changes the previous table in the given cells.
struct Step {
    std::optional<std::vector<uint8_t>> packet;
    Cells tableChanges;
};

struct Model {
    QString name;            // class name and state file base name
    std::string devsimModel; // model name for the virtual device
    std::vector<uint8_t> outputChannels;
    std::vector<Key> keys; // restore order
    Cells initialAdditions;
    std::vector<Step> firstStart; // after the output-volume packets
};

const std::vector<Model>& models();
const Model& model(const QString& name);

std::unique_ptr<QWidget> createPanel(const QString& name);

// Command packets written out byte by byte, apart from the code that builds them.
std::vector<uint8_t> wordPacket(mirelto::CommandOp op, uint8_t channel, uint16_t value);
std::vector<uint8_t> bytePacket(mirelto::CommandOp op, uint8_t channel, uint8_t value);

mirelto::MixTable initialTable(const Model& model);
void apply(mirelto::MixTable& table, const Cells& cells);

// dB to linear gain as the device expects it (−80 and below switch off, +6 at most).
double gain(double db);

} // namespace panelcases

Q_DECLARE_METATYPE(panelcases::Cells)
