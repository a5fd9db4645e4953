#include "gloweffect.h"

#include <QPaintDevice>
#include <QPainter>

GlowEffect::GlowEffect(QObject* parent) : QGraphicsDropShadowEffect(parent) {}

void GlowEffect::setLogicalBlurRadius(qreal radius) {
    logicalBlurRadius = radius;
    setBlurRadius(radius * scale);
}

void GlowEffect::draw(QPainter* painter) {
    // Changes only when the widget moves to a screen of another scale; the
    // new radius asks for one more repaint, which then finds it in place.
    const qreal deviceScale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (!qFuzzyCompare(deviceScale, scale)) {
        scale = deviceScale;
        setBlurRadius(logicalBlurRadius * scale);
    }
    QGraphicsDropShadowEffect::draw(painter);
}
