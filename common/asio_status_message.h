// The message the ASIO driver sends the mixer, and the names of the two pipes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirelto {

// Driver -> mixer: one message per connection.
inline constexpr char kAsioToPanelPipe[] = "\\\\.\\pipe\\MireltoASIOToPannel";
// Mixer -> driver: the connection itself asks the host for a reset.
inline constexpr char kPanelToAsioPipe[] = "\\\\.\\pipe\\MireltoPannelToASIO";
// Mixer -> audio service.
inline constexpr char kAudioControlPipe[] = "\\\\.\\pipe\\MireltoAudioControlPipe";

struct AsioStatusMessage {
    uint32_t tag;          // always kAsioStatusTag
    uint32_t bufferSize;   // frames of the last createBuffers in the driver's process
    uint32_t sampleRate;   // whole Hz
    uint32_t driverActive; // 1 from start / controlPanel, 0 at destruction
    uint32_t openPanel;    // 1 from controlPanel
};
static_assert(sizeof(AsioStatusMessage) == 20);
static_assert(offsetof(AsioStatusMessage, openPanel) == 16);

inline constexpr uint32_t kAsioStatusTag = 8;

} // namespace mirelto
