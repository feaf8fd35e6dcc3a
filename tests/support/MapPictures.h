// Comparing pictures of the map widget: what a canvas shows after a run of changes against what one built afresh
// shows. Header-only.
#pragma once

#include <QColor>
#include <QImage>

#include <cstdlib>

namespace orvex::test {

// Pixels that differ by more than a hair of antialiasing (a coordinate's last bits rounded another way).
inline int differingPixels(const QImage& shown, const QImage& expected)
{
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QColor a = shown.pixelColor(x, y), b = expected.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) > 2 || std::abs(a.green() - b.green()) > 2 || std::abs(a.blue() - b.blue()) > 2)
                ++differing;
        }
    return differing;
}

} // namespace orvex::test
