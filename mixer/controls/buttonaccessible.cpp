/*
 * Presents a Button to assistive technology as a checkable push button. The checked state mirrors
 * the button's status, and the name is built from the strip title and the text. The toggle and
 * press actions both call toggleStatus, so they restyle and emit pressed exactly as a click does.
 */
#include "buttonaccessible.h"

#include "button.h"

ButtonAccessible::ButtonAccessible(Button* button) : QAccessibleWidget(button, QAccessible::Button) {}

Button* ButtonAccessible::button() const {
    return static_cast<Button*>(widget());
}

QAccessible::State ButtonAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->status;
    return state;
}

QString ButtonAccessible::text(QAccessible::Text type) const {
    // A name set on the widget takes precedence; without a strip title the name is the text alone.
    if (type == QAccessible::Name && button()->accessibleName().isEmpty()) {
        // Read at each request: the instrument and source switches change their text.
        const QString text = button()->text();
        return button()->stripTitle.isEmpty() ? text : button()->stripTitle + QLatin1Char(' ') + text;
    }
    return QAccessibleWidget::text(type);
}

QStringList ButtonAccessible::actionNames() const {
    return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
}

void ButtonAccessible::doAction(const QString& actionName) {
    if (actionName == toggleAction() || actionName == pressAction()) {
        button()->toggleStatus();
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QStringList ButtonAccessible::keyBindingsForAction(const QString& actionName) const {
    if (actionName == toggleAction() || actionName == pressAction()) {
        // Button::keyPressEvent also toggles on Return and Enter, but only Space is reported.
        return {QStringLiteral("Space")};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}
