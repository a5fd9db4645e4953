/*
 * Builds the gallery window as three stacked rows: three knob variants, four level-bar states, and
 * a grid with each button accent off and on. Helper functions each return a captioned column or a
 * styled button parented to the window, so Qt's ownership frees them with it.
 */
#include "gallery.h"

#include "button.h"
#include "knob.h"
#include "levelmeter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace {

// Small white centred text, readable on the dark window background.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: white;"));
    return label;
}

// The panels' three kinds of dial, each at a value that shows part of its arc.
QWidget* knobColumn(const QString& title, int side, int minimum, int maximum, int value, QWidget* parent,
                    void (*configure)(Knob*)) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* knob = new Knob(column);
    knob->minimum = minimum;
    knob->maximum = maximum;
    knob->value = value;
    knob->textColor = QColor(QStringLiteral("#00ff7f"));
    knob->setFixedSize(side, side);
    // Runs after the shared settings, so a variant may override any of them, such as the arc
    // colour.
    configure(knob);
    layout->addWidget(knob, 0, Qt::AlignHCenter);
    layout->addWidget(caption(title, column));
    return column;
}

Button* panelButton(const QString& text, const QString& accent, bool on, QWidget* parent) {
    // Created without parent like the panels do, so the glow blur matches theirs.
    auto* button = new Button(text);
    button->setParent(parent);
    // Off and on share one background, so only the text colour and the glow tell the states apart.
    button->textColorOn = accent;
    button->glowColor = accent;
    button->textColorOff = QStringLiteral("#8a95aa");
    button->backgroundOn = QStringLiteral("#1b1e23");
    button->backgroundOff = QStringLiteral("#1b1e23");
    button->borderRadius = 3;
    button->setMinimumWidth(80);
    button->setMaximumWidth(80);
    button->setMinimumHeight(40);
    // Set last, after every colour is in place.
    button->setStatus(on);
    return button;
}

// A level bar as the panels size it, one second after a read of `peakDb` that a
// read of `levelDb` followed: the bar has fallen to its level, the peak mark
// still holds. The meter's clock stands still there, so the picture does too.
QWidget* meterColumn(const QString& title, double peakDb, double levelDb, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Shared so the clock outlives this function; the meter's lambda holds a copy and reads
    // whatever value is stored when it asks.
    auto now = std::make_shared<qint64>(0);
    auto* meter = new LevelMeter(column, [now] { return *now; });
    meter->setFixedSize(6, 138);
    // At the floor no reading is given at all, so the silence column keeps the meter's initial
    // state.
    if (peakDb > LevelMeter::kFloorDb) {
        meter->setLevel(peakDb);
        *now = 1;
        meter->setLevel(levelDb);
        *now = 1000;
    }
    layout->addWidget(meter, 0, Qt::AlignHCenter);
    layout->addWidget(caption(title, column));
    return column;
}

} // namespace

Gallery::Gallery(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Mirelto controls"));
    setObjectName(QStringLiteral("gallery"));
    // The object-name selector confines the colour to the window itself; the attribute makes a
    // plain QWidget subclass paint its style-sheet background.
    setStyleSheet(QStringLiteral("QWidget#gallery { background-color: #2c313c; }"));
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* knobs = new QHBoxLayout;
    knobs->setSpacing(24);
    // The variant lambdas capture nothing, so they convert to the plain function pointer
    // knobColumn takes.
    knobs->addWidget(knobColumn(QStringLiteral("Gain 0..56, offset 9"), 120, 0, 56, 10, this, [](Knob* knob) {
        knob->displayOffset = 9;
        knob->arcColor = QColor(QStringLiteral("#f1fa8c"));
    }));
    knobs->addWidget(knobColumn(QStringLiteral("Volume -80..6"), 120, -80, 6, -20, this, [](Knob*) {}));
    knobs->addWidget(knobColumn(QStringLiteral("Phone -80..6"), 70, -80, 6, 0, this, [](Knob* knob) {
        knob->arcWidth = 3;
        knob->fontSize = 10;
    }));
    layout->addLayout(knobs);

    auto* meters = new QHBoxLayout;
    meters->setSpacing(24);
    meters->addWidget(
        meterColumn(QStringLiteral("silence"), LevelMeter::kFloorDb, LevelMeter::kFloorDb, this));
    meters->addWidget(meterColumn(QStringLiteral("-40, peak -24"), -24.0, -40.0, this));
    meters->addWidget(meterColumn(QStringLiteral("-12, peak -8"), -8.0, -12.0, this));
    // A peak of 0 dB is the column captioned clipped.
    meters->addWidget(meterColumn(QStringLiteral("-4, clipped"), 0.0, -4.0, this));
    layout->addLayout(meters);

    struct Accent {
        const char* text;
        const char* colour;
    };
    const Accent accents[] = {
        {"MIC", "#00ff7f"}, {"20dB", "#ff7f00"}, {"48V", "#ff1111"}, {"DIRECT", "#00FFFF"}};
    auto* buttons = new QGridLayout;
    buttons->setHorizontalSpacing(24);
    buttons->setVerticalSpacing(16);
    // Column 0 holds the row captions; row 0 shows the off state, row 1 the on state.
    buttons->addWidget(caption(QStringLiteral("off"), this), 0, 0);
    buttons->addWidget(caption(QStringLiteral("on"), this), 1, 0);
    int column = 1;
    // Each accent fills one column from 1 on, so four accents use columns 1 to 4.
    for (const Accent& accent : accents) {
        for (int row = 0; row < 2; ++row)
            buttons->addWidget(panelButton(QString::fromLatin1(accent.text),
                                           QString::fromLatin1(accent.colour), row == 1, this),
                               row, column);
        ++column;
    }
    layout->addLayout(buttons);
}
