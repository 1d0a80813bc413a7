#include "three_slice.h"

void DrawThreeSlices(HDC dc, const CImage& image, int x, int y, int width, int height, int endWidth) {
    if (!image.IsLoaded()) return;
    const int w = image.GetWidth(), h = image.GetHeight();
    // The middle first, reaching one pixel under each end: GDI+ leaves the
    // outermost column of a stretched draw see-through, and the ends drawn
    // next cover it.
    const int middle = width - 2 * endWidth;
    if (middle > 0) image.DrawPart(dc, x + endWidth - 1, y, middle + 2, height, endWidth, 0, w - 2 * endWidth, h);
    image.DrawPart(dc, x, y, endWidth, height, 0, 0, endWidth, h);
    image.DrawPart(dc, x + width - endWidth, y, endWidth, height, w - endWidth, 0, endWidth, h);
}
