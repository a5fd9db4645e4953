/*
 * Builds the RV1 panel on the shared Panel code: an input strip with gain, instrument, 20 dB pad,
 * 48V and direct-monitor switches, and a headphone strip that also holds the phone-to-headphone
 * level and its meter. Controls are made only when the base constructor left the panel live, then
 * laid out, then bound in restore order before finishConstruction. With no unity cells, the phone
 * reaches the headphone only through the phone level knob.
 */
#include "rv1.h"

#include <QtGlobal>

// The microphone and instrument texts are set because this model has the instrument switch.
// levelSetShowsGain makes the success line carry the gain rather than the effective level.
rv1::rv1()
    : Panel({.name = "rv1",
             .outputChannels = {1, 2},
             .unityCells = {},
             .captionStyle = "font-size: 12px; color: white;",
             .logsSaves = false,
             .texts = {.gain = QT_TRANSLATE_NOOP("rv1", "Gain"),
                       .volume = QT_TRANSLATE_NOOP("rv1", "Volume"),
                       .microphone = QT_TRANSLATE_NOOP("rv1", "MIC"),
                       .instrument = QT_TRANSLATE_NOOP("rv1", "INST")}}),
      headphone{.gainColumns = {0, 1},
                .muted = &headphoneMuted,
                .dimmed = &headphoneDimmed,
                .levelChangedText = nullptr,
                .levelSetText = "Headphone volume set to:",
                .levelSetShowsGain = true,
                .levelFailedText = "Failed to set headphone volume.",
                .muteOnText = "Headphone Mute Button Clicked: Mute ON",
                .muteOffText = "Headphone Mute Button Clicked: Mute OFF",
                .dimOnText = "Headphone Dim Button Clicked: Dim ON",
                .dimOffText = "Headphone Dim Button Clicked: Dim OFF"} {
    // Without a device or state file nothing is built and finishConstruction is not reached.
    if (!isLive()) {
        return;
    }

    micKnob = makeGainKnob("micKnob", 42, 0);
    instrumentButton =
        makeInputButton("instrumentButton", translated(QT_TRANSLATE_NOOP("rv1", "MIC")), kMicAccent);
    padButton = makeInputButton("padButton", QStringLiteral("20dB"), kPadAccent);
    // Pad and 48V captions stay untranslated, unlike the instrument button's and DIRECT.
    phantomButton = makeInputButton("phantomButton", QStringLiteral("48V"), kPhantomAccent);
    directButton =
        makeInputButton("directButton", translated(QT_TRANSLATE_NOOP("rv1", "DIRECT")), kSwitchAccent);
    inputMeterLabel = makeMeterLabel("inputMeterLabel", MeterSource::FirstInput);
    headphoneKnob = makeLevelKnob("headphoneKnob");
    headphoneMuteButton = makeOutputButton("headphoneMuteButton", QStringLiteral("MUTE"), kSwitchAccent);
    headphoneDimButton = makeOutputButton("headphoneDimButton", QStringLiteral("DIM"), kSwitchAccent);
    phoneToHeadphoneKnob = makePhoneKnob("phoneToHeadphoneKnob");
    phoneMeterLabel = makeMeterLabel("phoneMeterLabel", MeterSource::Phone);

    // Buttons stack in the order given: instrument, pad, 48V, DIRECT.
    addInputStrip(translated(QT_TRANSLATE_NOOP("rv1", "INPUT")), micKnob, inputMeterLabel,
                  {instrumentButton, padButton, phantomButton, directButton}, false);
    addSeparator();
    // The phone knob, its meter and its caption join the headphone strip through addOutputStrip's
    // optional arguments.
    addOutputStrip(translated(QT_TRANSLATE_NOOP("rv1", "HEADPHONE")), headphoneKnob, headphoneMuteButton,
                   headphoneDimButton, phoneToHeadphoneKnob, phoneMeterLabel,
                   translated(QT_TRANSLATE_NOOP("rv1", "Phone To HP Volume")));

    // In restore order. The headphone is outputs 1 and 2.
    bindInstrument(instrumentButton, "Button/MicInstrIsChecked", 1);
    // Every input switch and the gain address device channel 1.
    bindPad(padButton, "Button/Mic20dBIsChecked", 1);
    // The untranslated "INPUT" matches the strip title, so a preset turning 48V on names the input
    // as shown.
    bindPhantom(phantomButton, "Button/Mic48VIsChecked", 1, QT_TRANSLATE_NOOP("rv1", "INPUT"));
    bindDirect(directButton, "Button/MonitorMicIsChecked",
               {fromInput(0, mirelto::kMixColumnInput1), fromInput(1, mirelto::kMixColumnInput2)});
    bindMicGain(micKnob, "Dial/MicValue", 1);
    bindLevel(headphone, headphoneKnob, "Dial/HeadphoneValue");
    bindMute(headphone, headphoneMuteButton, "Button/HeadphoneMuteIsChecked");
    bindDim(headphone, headphoneDimButton, "Button/HeadphoneDimIsChecked");
    // The phone's left column feeds output 0 and its right column output 1, the two headphone
    // channels, with log lines for success and failure.
    bindPhoneLevel(phoneToHeadphoneKnob, "Dial/OtgToHpValue",
                   {fromInput(0, mirelto::kMixColumnPhoneLeft), fromInput(1, mirelto::kMixColumnPhoneRight),
                    "OTG to HP volume set to:", "Failed to set OTG to HP volume."});

    // Restores the saved values, including the phone level, only after every binding above exists.
    finishConstruction();
}
