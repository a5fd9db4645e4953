/*
 * Builds a two-input mixer panel on top of Panel. The constructor gives the base its output
 * channels, unity cells and texts, then creates the knobs, buttons and meter readouts. It lays
 * them out as two input strips, a separator and two output strips, binds each control to a
 * settings key and a handler, and finally hands over to finishConstruction. The speaker and
 * headphone Output records point at the base's mute and dim flags, so the level, mute and dim
 * handlers of one output share those flags. The headphone source switch rewrites four routing
 * cells of the shared mix table and sends it.
 */
#include "dualinputpanel.h"

#include "button.h"

DualInputPanel::DualInputPanel(const char* name, bool withInstrumentSwitch, Texts texts, const Labels& labels)
    : Panel({.name = name,
             .outputChannels = {1, 2, 5, 6},
             .unityCells = {{100, 0}, {101, 1}},
             .captionStyle = "font-size: 12px; color: white;",
             .logsSaves = true,
             .texts = texts}),
      speaker{.gainColumns = {0, 1},
              .muted = &speakerMuted,
              .dimmed = &speakerDimmed,
              .levelChangedText = "Speaker Knob value changed:",
              .levelSetText = "Speaker volume set to:",
              .levelSetShowsGain = false,
              .levelFailedText = "Failed to set speaker volume.",
              .muteOnText = "Speaker Mute Button Clicked: Mute ON",
              .muteOffText = "Speaker Mute Button Clicked: Mute OFF",
              .dimOnText = nullptr,
              .dimOffText = nullptr},
      // The headphone has no dim button; its dim flag stays clear.
      headphone{.gainColumns = {4, 5},
                .muted = &headphoneMuted,
                .dimmed = &headphoneDimmed,
                .levelChangedText = "Headphone Knob value changed:",
                .levelSetText = "Headphone volume set to:",
                .levelSetShowsGain = false,
                .levelFailedText = "Failed to set headphone volume.",
                .muteOnText = nullptr,
                .muteOffText = nullptr,
                .dimOnText = nullptr,
                .dimOffText = nullptr} {
    // When isLive is false, the panel stays empty: no control is created or bound, and
    // finishConstruction never runs, so no meter timer starts and no saved state is applied.
    if (!isLive()) {
        return;
    }

    // Gain knobs run from 0 to 56, and onMicGainChanged sends twice the knob value, so the top
    // position sends 112 to the device.
    mic1Knob = makeGainKnob("mic1Knob", 56, 9);
    mic2Knob = makeGainKnob("mic2Knob", 56, 9);
    // Without the switch, both instrument buttons stay nullptr; the list-building and binding
    // steps below test the same flag, so they never touch them.
    if (withInstrumentSwitch) {
        mic1InstrumentButton =
            makeInputButton("mic1InstrumentButton", translated(texts.microphone), kMicAccent);
        mic2InstrumentButton =
            makeInputButton("mic2InstrumentButton", translated(texts.microphone), kMicAccent);
    }
    mic1PadButton = makeInputButton("mic1PadButton", QStringLiteral("20dB"), kPadAccent);
    mic2PadButton = makeInputButton("mic2PadButton", QStringLiteral("20dB"), kPadAccent);
    mic1PhantomButton = makeInputButton("mic1PhantomButton", QStringLiteral("48V"), kPhantomAccent);
    mic2PhantomButton = makeInputButton("mic2PhantomButton", QStringLiteral("48V"), kPhantomAccent);
    mic1DirectButton = makeInputButton("mic1DirectButton", translated(labels.direct), kSwitchAccent);
    mic2DirectButton = makeInputButton("mic2DirectButton", translated(labels.direct), kSwitchAccent);
    // Each readout also gets a level bar and a meter entry that refreshMeters updates; the source
    // picks which device level it shows.
    mic1MeterLabel = makeMeterLabel("mic1MeterLabel", MeterSource::FirstInput);
    mic2MeterLabel = makeMeterLabel("mic2MeterLabel", MeterSource::SecondInput);
    speakerKnob = makeLevelKnob("speakerKnob");
    speakerMuteButton = makeOutputButton("speakerMuteButton", QStringLiteral("MUTE"), kSwitchAccent);
    speakerDimButton = makeOutputButton("speakerDimButton", QStringLiteral("DIM"), kSwitchAccent);
    phoneToSpeakerKnob = makePhoneKnob("phoneToSpeakerKnob");
    // Both phone readouts use the same source, so they always show the same number.
    phoneToSpeakerMeterLabel = makeMeterLabel("phoneToSpeakerMeterLabel", MeterSource::Phone);
    headphoneKnob = makeLevelKnob("headphoneKnob");
    headphoneMuteButton = makeOutputButton("headphoneMuteButton", QStringLiteral("MUTE"), kSwitchAccent);
    // This starting text matches the unchecked state that onHeadphoneSourceToggled writes back.
    headphoneSourceButton =
        makeOutputButton("headphoneSourceButton", QStringLiteral("ASIO 1-2"), kSwitchAccent);
    phoneToHeadphoneKnob = makePhoneKnob("phoneToHeadphoneKnob");
    phoneToHeadphoneMeterLabel = makeMeterLabel("phoneToHeadphoneMeterLabel", MeterSource::Phone);

    // The vectors list the buttons top to bottom, which is also their tab order.
    std::vector<Button*> mic1Buttons{mic1PadButton, mic1PhantomButton, mic1DirectButton};
    std::vector<Button*> mic2Buttons{mic2PadButton, mic2PhantomButton, mic2DirectButton};
    if (withInstrumentSwitch) {
        // Inserting at the front puts the instrument switch at the top of its column and first in
        // tab order among the strip's buttons.
        mic1Buttons.insert(mic1Buttons.begin(), mic1InstrumentButton);
        mic2Buttons.insert(mic2Buttons.begin(), mic2InstrumentButton);
    }
    addInputStrip(translated(labels.mic1), mic1Knob, mic1MeterLabel, mic1Buttons, true);
    addInputStrip(translated(labels.mic2), mic2Knob, mic2MeterLabel, mic2Buttons, true);
    addSeparator();
    // The second button of an output strip is dim for the speaker and the source switch for the
    // headphone.
    addOutputStrip(translated(labels.speaker), speakerKnob, speakerMuteButton, speakerDimButton,
                   phoneToSpeakerKnob, phoneToSpeakerMeterLabel, translated(labels.phoneToSpeaker));
    addOutputStrip(translated(labels.headphone), headphoneKnob, headphoneMuteButton, headphoneSourceButton,
                   phoneToHeadphoneKnob, phoneToHeadphoneMeterLabel, translated(labels.phoneToHeadphone));

    // In restore order. Direct monitoring sends an input to both channels of the
    // speaker (outputs 1, 2) and of the headphone (outputs 5, 6).
    if (withInstrumentSwitch) {
        bindInstrument(mic1InstrumentButton, "Button/Mic1InstrIsChecked", 1);
        bindInstrument(mic2InstrumentButton, "Button/Mic2InstrIsChecked", 2);
    }
    // Mic 1's switches are bound before both gain knobs, and mic 2's switches after them; apply
    // replays the bindings in exactly this order.
    bindPad(mic1PadButton, "Button/Mic120dBIsChecked", 1);
    bindPhantom(mic1PhantomButton, "Button/Mic148VIsChecked", 1, labels.mic1);
    bindDirect(mic1DirectButton, "Button/MonitorMic1IsChecked",
               {fromInput(0, mirelto::kMixColumnInput1), fromInput(1, mirelto::kMixColumnInput1),
                fromInput(4, mirelto::kMixColumnInput1), fromInput(5, mirelto::kMixColumnInput1)});
    bindMicGain(mic1Knob, "Dial/Mic1Value", 1);
    bindMicGain(mic2Knob, "Dial/Mic2Value", 2);
    bindPad(mic2PadButton, "Button/Mic220dBIsChecked", 2);
    bindPhantom(mic2PhantomButton, "Button/Mic248VIsChecked", 2, labels.mic2);
    bindDirect(mic2DirectButton, "Button/MonitorMic2IsChecked",
               {fromInput(0, mirelto::kMixColumnInput2), fromInput(1, mirelto::kMixColumnInput2),
                fromInput(4, mirelto::kMixColumnInput2), fromInput(5, mirelto::kMixColumnInput2)});
    // bindLevel must come before bindMute and bindDim, because it stores the knob and key that
    // their handlers read through applyLevel.
    bindLevel(speaker, speakerKnob, "Dial/SpeakerValue");
    bindMute(speaker, speakerMuteButton, "Button/SpeakerMuteIsChecked");
    bindDim(speaker, speakerDimButton, "Button/SpeakerDimIsChecked");
    bindLevel(headphone, headphoneKnob, "Dial/HeadphoneValue");
    bindMute(headphone, headphoneMuteButton, "Button/HeadphoneMuteIsChecked");
    // bindSwitch saves the button status only when this handler returns true.
    bindSwitch(headphoneSourceButton, "Button/HeadphoneSourceIsChecked",
               [this](bool state) { return onHeadphoneSourceToggled(state); });
    // Each phone knob writes the same gain into a left cell and a right cell of the routing table.
    bindPhoneLevel(phoneToHeadphoneKnob, "Dial/OtgToHpValue",
                   {fromInput(4, mirelto::kMixColumnPhoneLeft), fromInput(5, mirelto::kMixColumnPhoneRight),
                    "OTG to HP volume set to:", "Failed to set OTG to HP volume."});
    bindPhoneLevel(phoneToSpeakerKnob, "Dial/OtgToSPValue",
                   {fromInput(0, mirelto::kMixColumnPhoneLeft), fromInput(1, mirelto::kMixColumnPhoneRight),
                    "OTG to SP volume set to:", "Failed to set OTG to SP volume."});

    // This must be the last step: it sets the tab order over every named control, seeds the mix
    // table and then replays saved state through every handler bound above.
    finishConstruction();
}

// Exactly one of the two playback pairs feeds the headphone at a time. With state true, cells
// [+4][0] and [+5][1] get 0.0 and cells [+4][4] and [+5][5] get 1.0; false does the reverse. If
// the send fails, change() restores the table and the button, so the text is left as it was.
bool DualInputPanel::onHeadphoneSourceToggled(bool state) {
    // Playback pair 1-2 (columns 0, 1) or 5-6 (columns 4, 5) into outputs 5 and 6.
    const double first = state ? 0.0 : 1.0;
    const double second = state ? 1.0 : 0.0;
    mixTable.route[mirelto::kMixRowFromPlayback + 4][0] = first;
    mixTable.route[mirelto::kMixRowFromPlayback + 5][1] = first;
    mixTable.route[mirelto::kMixRowFromPlayback + 4][4] = second;
    mixTable.route[mirelto::kMixRowFromPlayback + 5][5] = second;
    if (!sendTable()) {
        logLine(QStringLiteral("Failed to set Headphone Source."));
        return false;
    }
    headphoneSourceButton->setText(state ? QStringLiteral("ASIO 5-6") : QStringLiteral("ASIO 1-2"));
    logLine(QStringLiteral("set Headphone Source:"), int{state});
    return true;
}
