#include "button.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>

Button::Button(const QString& text, QWidget* parent)
    : QPushButton(parent), glow(new QGraphicsDropShadowEffect(this)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Taken from the width at construction: a parentless button is 640 pixels wide
    // here, which gives the panels their blur of 6.4.
    glow->setBlurRadius(width() * 0.01);
    glow->setOffset(0, 0);
    glow->setColor(QColor(glowColor));
    setGraphicsEffect(glow);
    glow->setEnabled(false);
}

void Button::setStatus(bool on) {
    status = on;
    glow->setEnabled(on);
    updateStyle();
    emit pressed(on);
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
// emits none of its own click signals; any mouse button toggles.
void Button::mousePressEvent(QMouseEvent*) {
    status = !status;
    glow->setEnabled(status);
    updateStyle();
    emit pressed(status);
}
