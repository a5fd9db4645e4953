// The mixer's sender to the audio service on \\.\pipe\MireltoAudioControlPipe.
#pragma once

#include <QString>

// Writes `command` as one message: UTF-16LE with a terminating zero character.
// True when the message was written.
bool sendAudioServiceCommand(const QString& command);
