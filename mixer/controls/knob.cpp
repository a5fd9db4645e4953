#include "knob.h"

#include "controlaccessibility.h"

#include <QAccessible>
#include <QConicalGradient>
#include <QFont>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Page Up and Page Down move the dial this far.
constexpr int kPageStep = 6;

} // namespace

Knob::Knob(QWidget* parent) : QWidget(parent), editor(new QLineEdit(this)) {
    ControlAccessibility::install();
    // Reached with Tab only: a click keeps going to the drag, reset and editor gestures.
    setFocusPolicy(Qt::TabFocus);
    editor->hide();
    connect(editor, &QLineEdit::editingFinished, this, &Knob::finishEdit);
}

// Closing the window while the editor is open makes it report editingFinished from
// inside the base destructor; an edit that dies with the knob must not call back
// into it.
Knob::~Knob() {
    disconnect(editor, nullptr, this, nullptr);
}

void Knob::setValue(int v) {
    value = v;
    commitValue();
}

void Knob::restoreValue(int v) {
    value = clamped(v);
    update();
    if (announcedValue != value) {
        announcedValue = value;
        QAccessibleValueChangeEvent event(this, displayedValue());
        QAccessible::updateAccessibility(&event);
    }
}

// Wide arithmetic so that typed numbers near the integer limits minus the offset
// cannot overflow before they are clamped.
int Knob::clamped(qint64 v) const {
    return static_cast<int>(std::max<qint64>(std::min<qint64>(v, maximum), minimum));
}

void Knob::stepBy(int steps) {
    value = clamped(qint64(value) + steps);
    commitValue();
}

qint64 Knob::displayedValue() const {
    return value == 0 ? 0 : qint64(value) + displayOffset;
}

void Knob::commitValue() {
    value = clamped(value);
    emit valueChangedSig(value);
    update();
    if (announcedValue != value) {
        announcedValue = value;
        QAccessibleValueChangeEvent event(this, displayedValue());
        QAccessible::updateAccessibility(&event);
    }
}

void Knob::mousePressEvent(QMouseEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        value = minimum;
        commitValue();
    }
}

void Knob::mouseDoubleClickEvent(QMouseEvent* event) {
    if (showValue && textRect.contains(event->position().toPoint())) {
        editor->setText(QString::number(qint64(value) + displayOffset));
        const int dx = static_cast<int>(textRect.width() * 0.025);
        const int dy = static_cast<int>(textRect.height() * 0.025);
        editor->setGeometry(textRect.adjusted(dx, dy, -dx, -dy));
        editor->show();
        editor->setFocus(Qt::OtherFocusReason);
        editor->selectAll();
        return;
    }
    value = minimum;
    commitValue();
}

void Knob::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = event->position().toPoint();
    // One step per axis and event, however far the pointer went.
    if (pos.y() < lastY && value < maximum)
        ++value;
    else if (pos.y() > lastY && value > minimum)
        --value;
    if (pos.x() > lastX && value < maximum)
        ++value;
    else if (pos.x() < lastX && value > minimum)
        --value;
    lastY = pos.y();
    lastX = pos.x();
    commitValue();
}

void Knob::wheelEvent(QWheelEvent* event) {
    stepBy(event->angleDelta().y() > 0 ? 1 : -1);
}

// Every key is one step through the wheel's commit path, so the owner sees the
// same signal (also at the ends) whichever way the dial was turned.
void Knob::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        stepBy(1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Left:
        stepBy(-1);
        break;
    case Qt::Key_PageUp:
        stepBy(kPageStep);
        break;
    case Qt::Key_PageDown:
        stepBy(-kPageStep);
        break;
    case Qt::Key_Home:
        value = minimum;
        commitValue();
        break;
    case Qt::Key_End:
        value = maximum;
        commitValue();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Someone works the panel from the keyboard: show where the focus is.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
}

void Knob::finishEdit() {
    QString text = editor->text();
    if (text.endsWith(unit))
        text.chop(unit.size());
    bool ok = false;
    const int typed = text.toInt(&ok, 10);
    editor->hide();
    if (ok)
        value = clamped(qint64(typed) - displayOffset);
    commitValue();
}

void Knob::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    const int a = arcWidth;
    const double r = knobRatio;
    const int d = w - 2 * a;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(QFont(fontFamily, fontSize));

    QPen pen;
    pen.setWidth(a);
    if (roundCap)
        pen.setCapStyle(Qt::RoundCap);

    const QRect arcRect(a, a, w - 2 * a, h - 2 * a);
    constexpr int startAngle = 225 * 16;
    if (showTrack) {
        pen.setColor(trackColor);
        painter.setPen(pen);
        painter.drawArc(arcRect, startAngle, -270 * 16);
    }

    // A knob without a range has nothing to show on the value arc.
    const double range = double(maximum) - double(minimum);
    const double angle = range > 0 ? (double(value) - double(minimum)) * 270.0 / range : 0.0;
    QConicalGradient arcGradient(w / 2, h / 2, 270);
    arcGradient.setColorAt(0, arcColor);
    arcGradient.setColorAt(1, arcColor);
    pen.setBrush(arcGradient);
    painter.setPen(pen);
    painter.drawArc(arcRect, startAngle, -static_cast<int>(16 * angle));

    const int faceSide = static_cast<int>(r * d);
    const double faceInset = (1 - r) * d / 2;

    QRadialGradient shadowGradient(0, 0, 0.6 * d);
    shadowGradient.setColorAt(0, QColor(255, 255, 255));
    shadowGradient.setColorAt(1, QColor(20, 20, 20));
    pen.setBrush(shadowGradient);
    pen.setWidth(0);
    painter.setPen(pen);
    painter.setBrush(shadowGradient);
    const int shadowPos = a + static_cast<int>(faceInset + 0.02 * r * d);
    painter.drawEllipse(shadowPos, shadowPos, faceSide, faceSide);

    QRadialGradient faceGradient(0, 0, 0.5 * d);
    faceGradient.setColorAt(0, QColor(255, 255, 255));
    faceGradient.setColorAt(1, QColor(30, 30, 30));
    pen.setBrush(faceGradient);
    painter.setPen(pen);
    painter.setBrush(faceGradient);
    const int facePos = a + static_cast<int>(faceInset);
    painter.drawEllipse(facePos, facePos, faceSide, faceSide);

    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange))
        paintFocusRing(painter);

    if (showValue) {
        painter.setPen(textColor);
        // Zero reads as 0 on every knob, offset or not.
        const QString text = QString::number(displayedValue()) + unit;
        textRect = painter.fontMetrics().boundingRect(QRect(0, 0, w, h), Qt::AlignCenter, text);
        painter.drawText(textRect, Qt::AlignCenter, text);
    }
}

// A thin circle in the text colour in the gap between the arcs and the face.
// Shown only once the keyboard has been used in the window, as the platform
// shows its own focus marks, so a mouse user never sees it.
void Knob::paintFocusRing(QPainter& painter) const {
    const double a = arcWidth;
    const double outer = width() / 2.0 - 1.5 * a;
    const double face = knobRatio * (width() - 2 * a) / 2.0;
    const double radius = (outer + face) / 2.0;
    QPen ring(textColor);
    ring.setWidthF(1.5);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(width() / 2.0, height() / 2.0), radius, radius);
}
