/*
 * Fills the fixed command packet layout and hands out its raw bytes for the driver calls.
 */
#include "commandpacket.h"

namespace {
constexpr uint8_t kPacketType = 0x01;
constexpr uint8_t kWordValueLength = 2;
} // namespace

CommandPacket CommandPacket::plain(mirelto::CommandOp op) {
    return withByte(op, 0, 0);
}

CommandPacket CommandPacket::withByte(mirelto::CommandOp op, uint8_t channel, uint8_t value) {
    // Value-initialised, so reserved and the unused tail are zero.
    CommandPacket packet{};
    packet.type = kPacketType;
    packet.op = op;
    packet.argument = value;
    packet.channel = channel;
    return packet;
}

CommandPacket CommandPacket::withWord(mirelto::CommandOp op, uint8_t channel, uint16_t value) {
    CommandPacket packet = withByte(op, channel, kWordValueLength);
    // Example: 0x1234 gives value bytes 34 12 and argument 2.
    packet.value[0] = static_cast<uint8_t>(value & 0xFF);
    packet.value[1] = static_cast<uint8_t>(value >> 8);
    return packet;
}

std::vector<uint8_t> CommandPacket::bytes() const {
    // Copies the struct byte for byte; the header's layout asserts make this the form the driver
    // receives.
    const auto* first = reinterpret_cast<const uint8_t*>(this);
    return std::vector<uint8_t>(first, first + sizeof(CommandPacket));
}
