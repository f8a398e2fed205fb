#include "win32/dpi.h"

namespace win32 {

int twipsToPixels(int twips, UINT dpi) {
    return MulDiv(twips, static_cast<int>(dpi), 1440);
}

RECT twipsRect(int left, int top, int width, int height, UINT dpi) {
    // Both edges are rounded, so that neighbours given edge to edge stay edge to edge.
    const int x = twipsToPixels(left, dpi);
    const int y = twipsToPixels(top, dpi);
    // At 96 dpi, left 10 and width 10 round to edges 1 and 1; a width rounded alone would be 1 and
    // overlap the neighbour.
    return {x, y, twipsToPixels(left + width, dpi), twipsToPixels(top + height, dpi)};
}

HFONT messageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // The captions are Chinese in any locale: asked for by that character set, the mapper passes
    // over a message font that would print them as boxes (a Western system's, or the Latin face
    // Wine stands in for "MS Shell Dlg") for one that has their glyphs.
    metrics.lfMessageFont.lfCharSet = GB2312_CHARSET;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

SIZE windowSizeForClient(SIZE client, DWORD style, DWORD exStyle, UINT dpi) {
    RECT rect{0, 0, client.cx, client.cy};
    AdjustWindowRectExForDpi(&rect, style, FALSE, exStyle, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace win32
