#pragma once

#include <QAccessibleWidget>

class Button;

// A button as assistive technology sees it: a checkable push button, checked
// while it is on, named by its strip and its text ("MIC1 48V"); pressing or
// toggling it goes through the button's own press path.
class ButtonAccessible : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(Button* button);

    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

  private:
    Button* button() const;
};
