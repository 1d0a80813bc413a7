// The owner side of a self-drawn control: the window that can paint its own
// background behind a child, so the child's transparent parts show it.
#pragma once
#include <windows.h>

#include "target_window.h"

class IDrawBkg : public ITargetWindow {
public:
    // Paints the owner's background into dc as the owner shows it under the
    // screen rectangle screenRect; dc's origin stands for screenRect's
    // top-left corner.
    virtual void DrawBkg(HDC dc, const RECT& screenRect) = 0;
};
