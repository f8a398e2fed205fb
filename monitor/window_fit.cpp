/*
 * Plain box arithmetic: besideWindow picks a side, then passes its box through fitInside, which
 * settles the final position.
 */
#include "monitor/window_fit.h"

#include <algorithm>

namespace monitor {

WindowBox fitInside(const WindowBox& wanted, const WindowBox& available) {
    WindowBox fitted = wanted;
    fitted.width = std::min(wanted.width, available.width);
    fitted.height = std::min(wanted.height, available.height);
    // Uses the shrunk width: with the wanted one, clamp's upper bound could fall below its lower.
    fitted.left = std::clamp(wanted.left, available.left, available.right() - fitted.width);
    fitted.top = std::clamp(wanted.top, available.top, available.bottom() - fitted.height);
    return fitted;
}

WindowBox besideWindow(const WindowBox& main, int width, int height, const WindowBox& available,
                       int gap) {
    WindowBox box{main.right() + gap, main.top, std::min(width, available.width),
                  std::min(height, available.height)};
    if (box.right() > available.right()) {
        // Screen 0 to 1920, main from 300 to 1500, width 1100, gap 8: left is -808, so the box
        // goes to 820.
        const int left = main.left - gap - box.width;
        box.left = left >= available.left ? left : available.right() - box.width;
    }
    // Main may itself hang off the screen, and its top was copied unchecked.
    return fitInside(box, available);
}

}  // namespace monitor
