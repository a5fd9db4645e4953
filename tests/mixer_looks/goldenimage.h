// Compares a rendering with its golden PNG in tests/mixer_looks/golden/.
//
// Antialiasing may differ slightly between builds, so a pixel counts as
// different only when a channel is off by more than kChannelTolerance, and the
// images match while at most kDifferingShare of their pixels differ. Sizes
// must be equal.
//
// On a mismatch the rendering and a difference image (differing pixels in red
// over a dimmed copy of the golden) are written to the build tree and their
// paths are returned in the message.
//
// To regenerate the goldens after an intended change of looks, run the test
// with MIRELTO_UPDATE_GOLDENS=1 in the environment, look at every changed PNG
// and commit them:
//   MIRELTO_UPDATE_GOLDENS=1 ctest --preset linux -R mixer_looks
#pragma once

#include <QImage>
#include <QString>

class GoldenImage {
  public:
    static constexpr int kChannelTolerance = 32;
    static constexpr double kDifferingShare = 0.0002;

    // Empty when `actual` matches the golden `name`.png, else why not.
    static QString compare(const QImage& actual, const QString& name);
};
