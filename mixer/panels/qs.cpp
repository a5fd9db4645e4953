/*
 * Builds the QS panel on the shared Panel code: the base constructor opens the device and the
 * state file, and only when that worked are the controls created, laid out as a MIC strip and a
 * HEADPHONE strip, and bound. The bind calls fix the restore order, and finishConstruction must
 * follow them. The model's unity cells route the phone's left and right columns into outputs 0 and
 * 1 at 1.0, and no control changes those cells.
 */
#include "qs.h"

#include <QtGlobal>

// muted and dimmed point at Panel's flags, which already exist because the base is built first.
// Both level texts are null, so only a failed level is logged, while the mute texts make muting
// apply the floor level.
qs::qs()
    : Panel({.name = "qs",
             .outputChannels = {1, 2},
             .unityCells = {fromInput(0, mirelto::kMixColumnPhoneLeft),
                            fromInput(1, mirelto::kMixColumnPhoneRight)},
             .captionStyle = " font-size: 12px; color: white;",
             .logsSaves = false,
             .texts = {.gain = QT_TRANSLATE_NOOP("qs", "Gain"),
                       .volume = QT_TRANSLATE_NOOP("qs", "Volume"),
                       .microphone = nullptr,
                       .instrument = nullptr}}),
      headphone{.gainColumns = {0, 1},
                .muted = &headphoneMuted,
                .dimmed = &headphoneDimmed,
                .levelChangedText = nullptr,
                .levelSetText = nullptr,
                .levelSetShowsGain = false,
                .levelFailedText = "Failed to set headphone volume.",
                .muteOnText = "Headphone Mute Button Clicked: Mute ON",
                .muteOffText = "Headphone Mute Button Clicked: Mute OFF",
                .dimOnText = "Headphone Dim Button Clicked: Dim ON",
                .dimOffText = "Headphone Dim Button Clicked: Dim OFF"} {
    // With no device or state file the constructor returns before building controls, as Panel's
    // constructor requires.
    if (!isLive()) {
        return;
    }

    // Gain range up to 42, with no display offset.
    micKnob = makeGainKnob("micKnob", 42, 0);
    directButton =
        makeInputButton("directButton", translated(QT_TRANSLATE_NOOP("qs", "DIRECT")), kSwitchAccent);
    inputMeterLabel = makeMeterLabel("inputMeterLabel", MeterSource::FirstInput);
    headphoneKnob = makeLevelKnob("headphoneKnob");
    headphoneMuteButton = makeOutputButton("headphoneMuteButton", QStringLiteral("MUTE"), kSwitchAccent);
    headphoneDimButton = makeOutputButton("headphoneDimButton", QStringLiteral("DIM"), kSwitchAccent);

    addInputStrip(translated(QT_TRANSLATE_NOOP("qs", "MIC")), micKnob, inputMeterLabel, {directButton},
                  false);
    addSeparator();
    addOutputStrip(QStringLiteral("HEADPHONE"), headphoneKnob, headphoneMuteButton, headphoneDimButton);

    // In restore order. The headphone is outputs 1 and 2.
    bindDirect(directButton, "Button/MonitorMicIsChecked",
               {fromInput(0, mirelto::kMixColumnInput1), fromInput(1, mirelto::kMixColumnInput2)});
    // Device channel 1; bound after DIRECT, so the restore sets monitoring before the gain.
    bindMicGain(micKnob, "Dial/MicValue", 1);
    bindLevel(headphone, headphoneKnob, "Dial/HeadphoneValue");
    bindMute(headphone, headphoneMuteButton, "Button/HeadphoneMuteIsChecked");
    bindDim(headphone, headphoneDimButton, "Button/HeadphoneDimIsChecked");

    // Must come last: it builds the initial table with the unity cells, starts the meter timer and
    // restores saved values through the bindings above.
    finishConstruction();
}
