// The vendor command packet that the bus driver passes on to the device, with
// IOCTL_MIXER_SEND_COMMAND (no reply) or IOCTL_MIXER_QUERY_COMMAND (32-byte reply).
#pragma once

#include "device_records.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

struct CommandPacket {
    uint8_t type;     // always 0x01
    uint8_t op;       // mirelto::CommandOp
    uint8_t reserved; // always 0
    uint8_t argument; // one-byte operations: the value; two-byte operations: 2
    uint8_t channel;  // counted from 1; 0 when the operation has no channel
    uint8_t value[2]; // two-byte operations: the value, low byte first
    uint8_t unused[30];

    // An operation without a value or channel, e.g. the firmware version request.
    static CommandPacket plain(mirelto::CommandOp op);
    static CommandPacket withByte(mirelto::CommandOp op, uint8_t channel, uint8_t value);
    static CommandPacket withWord(mirelto::CommandOp op, uint8_t channel, uint16_t value);

    std::vector<uint8_t> bytes() const;
};
static_assert(sizeof(CommandPacket) == mirelto::kCommandPacketSize);
static_assert(offsetof(CommandPacket, argument) == 3);
static_assert(offsetof(CommandPacket, channel) == 4);
static_assert(offsetof(CommandPacket, value) == 5);
static_assert(std::is_trivially_copyable_v<CommandPacket>);
