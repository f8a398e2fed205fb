#pragma once

#include <windows.h>

namespace win32 {

// A length in twips (1440 an inch) as pixels at `dpi`, rounded to the nearest.
int twipsToPixels(int twips, UINT dpi);

// A rectangle given in twips (left, top; width x height) in pixels at `dpi`.
RECT twipsRect(int left, int top, int width, int height, UINT dpi);

// The dialog font of the system (the message font) at `dpi`; the caller deletes it.
HFONT messageFont(UINT dpi);

// The size a window of `style` needs for a client area of `client` at `dpi`.
SIZE windowSizeForClient(SIZE client, DWORD style, DWORD exStyle, UINT dpi);

}  // namespace win32
