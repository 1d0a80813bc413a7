/*
 * Fits an edit box inside a picture frame: Attach loads the picture and moves the edit, and Draw
 * paints the picture once that is done.
 */
#include "bkg_edit.h"

#include "fonts.h"
#include "three_slice.h"

int CBkgEdit::Attach(HWND parent, int editId, int, const RECT& frame) {
    if (attached_) return 1;
    parent_ = parent;
    edit_ = GetDlgItem(parent, editId);
    image_.LoadPngResource(313);
    frame_ = frame;
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // The edit's text sits a pixel higher in the newer systems' fonts.
    const bool vista = IsVistaOrLater();
    // In a 200 by 30 frame the edit gets 188 by 19 on Vista or later, else 188 by 17.
    if (edit_)
        MoveWindow(edit_, frame.left + 8, frame.top + (vista ? 6 : 7), width - 12, height - (vista ? 11 : 13), FALSE);
    attached_ = TRUE;
    return 1;
}

void CBkgEdit::Draw(HDC dc) const {
    if (!attached_ || !image_.IsLoaded()) return;
    DrawThreeSlices(dc, image_, frame_.left, frame_.top, frame_.right - frame_.left, frame_.bottom - frame_.top, 4);
}
