/*
 * Measures and draws the list's windowless items, each from the rectangle it was given: icons are
 * centred in it, separators start at its corner, and a text can resize it to fit through Measure.
 * Icons hold just an id and look their bitmap up at each draw in the list's shared images.
 */
#include "render_object.h"

#include "fonts.h"
#include "render.h"

int CRenderObjectBase::Measure(RECT* out, int) {
    if (out) *out = rect_;
    return 0;
}

void CRenderObjectBase::GetRect(RECT* out) const {
    if (out) *out = rect_;
}

Gdiplus::GpBitmap* CItemImages::Find(int id) {
    if (source_) {
        if (Gdiplus::GpBitmap* own = source_->GetImage(id)) return own;
    }
    if (!defaultTried_) {
        // Set before the outcome is known, so a default that fails to load is not tried again at
        // each paint.
        defaultTried_ = true;
        LoadDefaultItemImage(&default_);
    }
    return default_.GetBitmap();
}

void CImageRender::Draw(HDC dc) {
    if (imageId_ < 0 || RectIsEmpty() || !images_) return;
    Gdiplus::GpBitmap* bitmap = images_->Find(imageId_);
    UINT width = 0, height = 0;
    if (!bitmap || GdiplusFlat::GdipGetImageWidth(bitmap, &width) != Gdiplus::Ok ||
        GdiplusFlat::GdipGetImageHeight(bitmap, &height) != Gdiplus::Ok)
        return;
    // A picture larger than the rectangle overhangs evenly: 24 wide between 24 and 40 starts at
    // (24 + 40 - 24) / 2 = 20.
    CRender::DrawImageAt(dc, (rect_.left + rect_.right - (int)width) / 2, (rect_.top + rect_.bottom - (int)height) / 2,
                         bitmap);
}

bool CExImageRender::LoadSeparatorImage() { return image_.LoadPngResource(317); }

void CExImageRender::Draw(HDC dc) {
    if (dc) image_.Draw(dc, rect_.left, rect_.top);
}

UINT CTextRender::SetFormat(UINT format) {
    UINT old = format_;
    format_ = format;
    return old;
}

int CTextRender::SetBkMode(int mode) {
    int old = bkMode_;
    bkMode_ = mode;
    return old;
}

int CTextRender::Measure(RECT* out, int apply) {
    if (!out && !apply) return 0;
    HDC screen = GetDC(nullptr);
    CCommonFont fonts;
    HFONT font = fonts.GetFont(text_.fontIndex);
    HGDIOBJ old = font ? SelectObject(screen, font) : nullptr;
    RECT box{0, 0, 10000, 10000};
    DrawTextW(screen, text_.text.c_str(), -1, &box, (format_ & ~(DT_BOTTOM | DT_VCENTER | DT_RIGHT | DT_CENTER)) | DT_CALCRECT);
    if (old) SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    // Only the size is taken from box; the corner stays. A text of 30 × 13 at (45, 8) gives {45,
    // 8, 75, 21}.
    RECT measured{rect_.left, rect_.top, rect_.left + (box.right - box.left), rect_.top + (box.bottom - box.top)};
    if (out) *out = measured;
    // Nothing in the program turns auto-size off, so apply alone decides.
    if (apply) rect_ = measured;
    return 1;
}

void CTextRender::Draw(HDC dc) {
    if (text_.text.empty() || RectIsEmpty()) return;
    // DrawStringItem takes a writable rectangle, so a copy keeps rect_ as it is.
    RECT rect = rect_;
    CRender::DrawStringItem(dc, text_, &rect, format_, bkMode_);
}
