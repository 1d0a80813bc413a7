/*
 * Takes the theme's face name for a control and has its owner paint the background at the
 * control's screen rectangle.
 */
#include "skin_window.h"

#include "fonts.h"

CSkinWindow::CSkinWindow() : faceName_(CThemeManager::GetInstance().GetFaceName()) {}

void CSkinWindow::DrawParentBkg(HDC dc, HWND child) const {
    if (!drawBkg_ || !dc) return;
    RECT screen{};
    if (!GetWindowRect(child, &screen)) return;
    drawBkg_->DrawBkg(dc, screen);
}
