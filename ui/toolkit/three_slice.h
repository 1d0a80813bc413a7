// A picture drawn across a width in three slices: its two ends unscaled and
// its middle stretched between them, each at the given height. Slices of no
// size (a width narrower than the two ends) are skipped.
#pragma once
#include <windows.h>

#include "image.h"

void DrawThreeSlices(HDC dc, const CImage& image, int x, int y, int width, int height, int endWidth);
