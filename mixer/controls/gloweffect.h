#pragma once

#include <QGraphicsDropShadowEffect>

// The button's glow: a drop shadow whose blur radius is given in logical
// pixels, like every other size of the panels. Qt blurs in device pixels, which
// would make the glow narrower the larger the display scale; this effect
// scales the blur to the device it draws on, so the glow looks the same at
// 100, 150 and 200 %.
class GlowEffect : public QGraphicsDropShadowEffect {
  public:
    explicit GlowEffect(QObject* parent = nullptr);

    // Sets the blur radius in logical pixels; blurRadius() reports it as scaled
    // for the device last drawn on.
    void setLogicalBlurRadius(qreal radius);

  protected:
    void draw(QPainter* painter) override;

  private:
    qreal logicalBlurRadius = 1;
    qreal scale = 1;
};
