// The knob variants, level bar states and button accents of the device panels
// on the main window's background, for looking at them by eye and for the
// looks test.
#pragma once

#include <QWidget>

class Gallery : public QWidget {
    Q_OBJECT

  public:
    explicit Gallery(QWidget* parent = nullptr);
};
