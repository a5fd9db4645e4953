#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPainter;

// Rotary dial of the device panels: a 270-degree arc that grows clockwise from the
// lower left, a shaded face and the value with its unit. Every change path emits
// valueChangedSig, even when the value stays where it was, so that the panel
// handler always runs.
class Knob : public QWidget {
    Q_OBJECT

  public:
    explicit Knob(QWidget* parent = nullptr);
    ~Knob() override;

    // Clamps, stores, emits and repaints; the panels restore saved values with it.
    void setValue(int v);
    // Clamps, stores and repaints without emitting: the owner puts back a value
    // the device kept when a change failed.
    void restoreValue(int v);
    // Moves the value by `steps` the way a wheel step does: clamps, emits, repaints.
    void stepBy(int steps);
    // The number the dial shows: value plus displayOffset, except that 0 reads as 0.
    qint64 displayedValue() const;

    // Written by the owner right after construction; read at the next repaint.
    int value = -80;
    int arcWidth = 7;
    bool roundCap = true;
    int maximum = 6;
    int minimum = -80;
    QColor arcColor{QStringLiteral("#00ffff")};
    bool showValue = true;
    QString fontFamily = QStringLiteral("Segoe UI");
    int fontSize = 12;
    QString unit = QStringLiteral("dB");
    QColor textColor{QStringLiteral("#ff79c6")};
    bool showTrack = true;
    QColor trackColor{QStringLiteral("#44475a")};
    double knobRatio = 0.8;

  private:
    // Pointer position of the previous drag step; a new drag compares against it.
    int lastY = 0;
    int lastX = 0;

  public:
    int displayOffset = 0;

  private:
    QLineEdit* editor;
    QRect textRect;

  signals:
    void valueChangedSig(int value);

  private slots:
    void finishEdit();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int clamped(qint64 v) const;
    void commitValue();
    void paintFocusRing(QPainter& painter) const;

    // The value assistive technology was last told about.
    std::optional<int> announcedValue;
};
