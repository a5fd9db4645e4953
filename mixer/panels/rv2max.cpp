/*
 * Builds the two-input panel by handing DualInputPanel the context "rv2max", the flag set to true,
 * and its label texts. Unlike rv2, it names the microphone and instrument labels as well.
 */
#include "rv2max.h"

#include <QtGlobal>

// Each QT_TRANSLATE_NOOP leaves its text unchanged and only marks it for extraction under
// "rv2max", the same string as the first argument.
rv2max::rv2max()
    : DualInputPanel("rv2max", true,
                     {.gain = QT_TRANSLATE_NOOP("rv2max", "Gain"),
                      .volume = QT_TRANSLATE_NOOP("rv2max", "Volume"),
                      .microphone = QT_TRANSLATE_NOOP("rv2max", "MIC"),
                      .instrument = QT_TRANSLATE_NOOP("rv2max", "INST")},
                     {.mic1 = QT_TRANSLATE_NOOP("rv2max", "MIC1"),
                      .mic2 = QT_TRANSLATE_NOOP("rv2max", "MIC2"),
                      .speaker = QT_TRANSLATE_NOOP("rv2max", "SPEAKER"),
                      .headphone = QT_TRANSLATE_NOOP("rv2max", "HEADPHONE"),
                      .direct = QT_TRANSLATE_NOOP("rv2max", "DIRECT"),
                      .phoneToSpeaker = QT_TRANSLATE_NOOP("rv2max", "Phone To SP Volume"),
                      .phoneToHeadphone = QT_TRANSLATE_NOOP("rv2max", "Phone To HP Volume")}) {}
