#pragma once

#include <QPushButton>
#include <QString>

#include <optional>

class GlowEffect;

// On/off switch of the device panels: a push button styled from its colour fields,
// with a glow that is lit only while it is on. Every press and every setStatus
// announces the new state through pressed(bool).
class Button : public QPushButton {
    Q_OBJECT

  public:
    explicit Button(const QString& text = QString(), QWidget* parent = nullptr);

    // Sets the state, restyles and emits pressed, also when the state is unchanged.
    void setStatus(bool on);
    // Sets the state and restyles without emitting: the owner puts back the
    // state the device kept when a switch failed.
    void showStatus(bool on);
    // Rebuilds the style sheet and the glow from the fields below.
    void updateStyle();
    // Flips the state as a press does: restyles and emits pressed.
    void toggleStatus();

    // Colours are kept as text because they go into the style sheet verbatim.
    int borderRadius = 3;
    QString textColorOn = QStringLiteral("#000000");
    QString textColorOff = QStringLiteral("#00ff7f");
    QString glowColor = QStringLiteral("#00ff7f");
    QString backgroundOn = QStringLiteral("#00ff7f");
    QString backgroundOff = QStringLiteral("#1b1e23");
    bool status = false;
    // Title of the strip the button stands in: assistive technology names the
    // button by it and its text ("MIC1 48V"). Empty: by the text alone.
    QString stripTitle;

  private:
    GlowEffect* glow;
    // Time of the last mouse press, to tell the presses of a double click.
    std::optional<quint64> lastPress;

    void applyStatus(bool on);

  signals:
    // Replaces the push button's own parameterless pressed() for the owners.
    void pressed(bool status);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
