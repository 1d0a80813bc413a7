// The frame around an edit box: the owner draws it in its own paint, the
// edit itself sits inside it.
#pragma once
#include <windows.h>

#include "image.h"

class CBkgEdit {
public:
    CBkgEdit() = default;
    virtual ~CBkgEdit() = default;
    CBkgEdit(const CBkgEdit&) = delete;
    CBkgEdit& operator=(const CBkgEdit&) = delete;

    // Only the first call counts: loads the frame (PNG 313) and moves edit
    // editId of parent inside frame (parent client coordinates), without
    // repainting. The third argument is not used. Always 1, even when the
    // edit is not found.
    int Attach(HWND parent, int editId, int unused, const RECT& frame);
    // The frame across its rectangle: 4-pixel ends unscaled, the middle
    // stretched, all at the frame's height.
    void Draw(HDC dc) const;

    HWND Edit() const { return edit_; }

private:
    CImage image_;
    HWND parent_ = nullptr;
    HWND edit_ = nullptr;
    RECT frame_{0, 0, 0, 0};
    BOOL attached_ = FALSE;
};
