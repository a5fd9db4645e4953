// The mixer's sender to the audio service on \\.\pipe\MireltoAudioControlPipe.
#pragma once

#include <windows.h>

#include <QString>

#include <mutex>

// A send another thread may cancel: the sender publishes its pipe here.
struct AudioServiceCall {
    std::mutex mutex;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    bool cancelled = false;
};

// Writes `command` as one message: UTF-16LE with a terminating zero character.
// True when the message was written. With `call`, cancelAudioServiceCall ends it early.
bool sendAudioServiceCommand(const QString& command, AudioServiceCall* call = nullptr);

// Cancels the send under way on `call` and every later one.
void cancelAudioServiceCall(AudioServiceCall& call);
