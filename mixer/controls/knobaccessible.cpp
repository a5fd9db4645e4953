/*
 * Exposes a Knob to Qt's accessibility framework as a dial with a value interface, and reads every
 * number through the knob's displayedValue and its offset rule. Writes and the two actions go
 * through setValue and stepBy, so each one emits valueChangedSig as a turn by hand does.
 */
#include "knobaccessible.h"

#include "knob.h"

#include <algorithm>
#include <limits>

KnobAccessible::KnobAccessible(Knob* knob) : QAccessibleWidget(knob, QAccessible::Dial) {}

Knob* KnobAccessible::knob() const {
    // The static cast holds because the constructor hands the knob to the base as its widget.
    return static_cast<Knob*>(widget());
}

void* KnobAccessible::interface_cast(QAccessible::InterfaceType type) {
    // Assistive tools ask for the value interface by type; answering with this object's own base
    // lets them call currentValue and the rest.
    if (type == QAccessible::ValueInterface) {
        return static_cast<QAccessibleValueInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QString KnobAccessible::text(QAccessible::Text type) const {
    if (type == QAccessible::Value) {
        // Spoken, so the unit stands apart from the number the dial draws it against.
        return QString::number(knob()->displayedValue()) + QLatin1Char(' ') + knob()->unit;
    }
    return QAccessibleWidget::text(type);
}

QVariant KnobAccessible::currentValue() const {
    return knob()->displayedValue();
}

// As a typed value in the knob's editor: the shown number minus the offset.
void KnobAccessible::setCurrentValue(const QVariant& value) {
    bool isNumber = false;
    const qint64 shown = value.toLongLong(&isNumber);
    if (isNumber) {
        // Example: a shown 19 with offset 10 sets 9. The clamp only keeps the cast from qint64 in
        // range, and setValue then clamps to the knob's limits. Input that is not a number changes
        // nothing.
        knob()->setValue(static_cast<int>(std::clamp<qint64>(shown - knob()->displayOffset,
                                                             std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max())));
    }
}

QVariant KnobAccessible::maximumValue() const {
    // Keeps displayedValue's rule: a limit of 0 stays 0 and any other limit gets the offset, e.g.
    // maximum 6 with offset 10 reports 16.
    return qint64(knob()->maximum) + (knob()->maximum == 0 ? 0 : knob()->displayOffset);
}

QVariant KnobAccessible::minimumValue() const {
    return qint64(knob()->minimum) + (knob()->minimum == 0 ? 0 : knob()->displayOffset);
}

QVariant KnobAccessible::minimumStepSize() const {
    return 1;
}

QStringList KnobAccessible::actionNames() const {
    return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
}

void KnobAccessible::doAction(const QString& actionName) {
    if (actionName == increaseAction()) {
        knob()->stepBy(1);
    } else if (actionName == decreaseAction()) {
        knob()->stepBy(-1);
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QStringList KnobAccessible::keyBindingsForAction(const QString& actionName) const {
    if (actionName == increaseAction()) {
        return {QStringLiteral("Up")};
    }
    if (actionName == decreaseAction()) {
        return {QStringLiteral("Down")};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}
