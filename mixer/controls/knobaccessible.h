#pragma once

#include <QAccessibleWidget>

class Knob;

// A knob as assistive technology sees it: a dial named by its owner
// ("MIC1 Gain"), whose value is the number the dial shows with its unit
// ("19 dB"); setting the value and the increase and decrease actions go through
// the knob's own paths, so the owner's handler runs as for a turn by hand.
class KnobAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit KnobAccessible(Knob* knob);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text type) const override;

    // In the numbers the dial shows (displayedValue of the knob).
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

  private:
    Knob* knob() const;
};
