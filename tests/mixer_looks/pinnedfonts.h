// Makes offscreen rendering independent of what fontconfig would choose: the
// fonts of two Debian packages, loaded from their files, at a fixed size, with
// the Fusion style. fonts-dejavu-core draws the Latin texts, fonts-droid-fallback
// the Chinese ones; the knobs' "Segoe UI" is mapped onto them too.
#pragma once

#include <QString>

class PinnedFonts {
  public:
    // Call once, after the application object exists. Empty, or what went wrong.
    static QString install();
};
