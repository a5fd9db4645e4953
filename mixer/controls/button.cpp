#include "button.h"

#include "controlaccessibility.h"
#include "gloweffect.h"

#include <QAccessible>
#include <QColor>
#include <QGuiApplication>
#include <QStyleHints>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

Button::Button(const QString& text, QWidget* parent) : QPushButton(parent), glow(new GlowEffect(this)) {
    ControlAccessibility::install();
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Focus from Tab only, as the knobs: a click must not leave the switch where a
    // later stray Space or Enter flips it (48 V pulses harm microphones).
    setFocusPolicy(Qt::TabFocus);
    // Taken from the width at construction: a parentless button is 640 pixels wide
    // here, which gives the panels their blur of 6.4.
    glow->setLogicalBlurRadius(width() * 0.01);
    glow->setOffset(0, 0);
    glow->setColor(QColor(glowColor));
    setGraphicsEffect(glow);
    glow->setEnabled(false);
}

void Button::setStatus(bool on) {
    applyStatus(on);
    emit pressed(on);
}

void Button::showStatus(bool on) {
    applyStatus(on);
}

void Button::toggleStatus() {
    applyStatus(!status);
    emit pressed(status);
}

void Button::applyStatus(bool on) {
    const bool changed = on != status;
    status = on;
    glow->setEnabled(on);
    updateStyle();
    if (changed) {
        QAccessible::State checked;
        checked.checked = true;
        QAccessibleStateChangeEvent event(this, checked);
        QAccessible::updateAccessibility(&event);
    }
}

void Button::updateStyle() {
    const QString& background = status ? backgroundOn : backgroundOff;
    // One pass over the template, so that no colour text is taken for a placeholder.
    setStyleSheet(
        QStringLiteral("QPushButton {   color: %1;   background-color: %2;   border-radius: %3px;}"
                       "QPushButton:pressed {   background-color: %4;}")
            .arg(status ? textColorOn : textColorOff, background, QString::number(borderRadius), background));
    glow->setEnabled(status);
    glow->setColor(QColor(glowColor));
}

// The press is not handed to the push button: it never shows its down look and
// emits none of its own click signals; any mouse button toggles. A press within
// the double-click time of the press before it belongs to a double click (or a
// burst of clicks) and switches nothing: clicks never pulse 48 V on and off.
void Button::mousePressEvent(QMouseEvent* event) {
    const quint64 time = event->timestamp();
    const bool followsClosely =
        lastPress && time >= *lastPress &&
        time - *lastPress < quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    lastPress = time;
    if (!followsClosely) {
        toggleStatus();
    }
}

void Button::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

// Space and Enter switch at once, like a press, and never show the down look
// either; holding the key does not make the switch flutter.
void Button::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat())
            toggleStatus();
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        break;
    default:
        QPushButton::keyPressEvent(event);
    }
}

// The style's own focus mark is left out for a ring in the accent colour,
// shown only once the keyboard has been used in the window.
void Button::paintEvent(QPaintEvent*) {
    QStylePainter stylePainter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    stylePainter.drawControl(QStyle::CE_PushButton, option);
    stylePainter.end();
    if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;

    // Whole device pixels wide and on the device pixel grid, so that the ring
    // stays sharp at fractional scales too.
    const double ratio = devicePixelRatioF();
    const double pixels = std::max(1.0, std::round(1.5 * ratio));
    const double inset = (std::round(ratio) + pixels / 2) / ratio;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen ring{QColor(glowColor)};
    ring.setWidthF(pixels / ratio);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    const double radius = std::max(0.0, borderRadius - inset / 2);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
}
