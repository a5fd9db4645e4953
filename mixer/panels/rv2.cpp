/*
 * Builds the two-input panel by handing DualInputPanel the translation context "rv2", false where
 * rv2max passes true, and its label texts. Null microphone and instrument labels leave those two
 * texts out.
 */
#include "rv2.h"

#include <QtGlobal>

// QT_TRANSLATE_NOOP only marks each text for the translation tools under this context. The strings
// themselves are passed on untranslated.
rv2::rv2()
    : DualInputPanel("rv2", false,
                     {.gain = QT_TRANSLATE_NOOP("rv2", "Gain"),
                      .volume = QT_TRANSLATE_NOOP("rv2", "Volume"),
                      .microphone = nullptr,
                      .instrument = nullptr},
                     {.mic1 = QT_TRANSLATE_NOOP("rv2", "MIC1"),
                      .mic2 = QT_TRANSLATE_NOOP("rv2", "MIC2"),
                      .speaker = QT_TRANSLATE_NOOP("rv2", "SPEAKER"),
                      .headphone = QT_TRANSLATE_NOOP("rv2", "HEADPHONE"),
                      .direct = QT_TRANSLATE_NOOP("rv2", "DIRECT"),
                      .phoneToSpeaker = QT_TRANSLATE_NOOP("rv2", "Phone To SP Volume"),
                      .phoneToHeadphone = QT_TRANSLATE_NOOP("rv2", "Phone To HP Volume")}) {}
