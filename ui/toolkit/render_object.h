// Drawable items without windows: the scroll list's icons, texts and
// separators. The list owns them and ends each with Release.
#pragma once
#include <windows.h>

#include <new>

#include "custom_item_source.h"
#include "image.h"
#include "string_item.h"

class IRenderObject {
public:
    // Destroys the object.
    virtual void Release() = 0;
    // The object's size at its current top-left corner, into out when
    // given; with apply non-zero the object takes it as its rectangle.
    // 1 when measured, 0 when there is nothing to measure.
    virtual int Measure(RECT* out, int apply) = 0;
    virtual void GetRect(RECT* out) const = 0;
    virtual void SetRect(const RECT& rect) = 0;
    virtual void Draw(HDC dc) = 0;
    virtual void SetText(const CStringItem& item) = 0;

protected:
    ~IRenderObject() = default;
};

// The rectangle and the text; measuring copies the rectangle, drawing does
// nothing.
class CRenderObjectBase : public IRenderObject {
public:
    int Measure(RECT* out, int apply) override;
    void GetRect(RECT* out) const override;
    void SetRect(const RECT& rect) override { rect_ = rect; }
    void Draw(HDC) override {}
    void SetText(const CStringItem& item) override { text_ = item; }
    void Release() override { delete this; }

protected:
    CRenderObjectBase() = default;
    virtual ~CRenderObjectBase() = default;
    bool RectIsEmpty() const { return !rect_.left && !rect_.top && !rect_.right && !rect_.bottom; }

    RECT rect_{0, 0, 0, 0};
    CStringItem text_;
};

// What a list's icons draw from: the custom-UI description's images by id,
// else the list's one default icon (PNG 318), loaded when first needed and
// released with the list.
class CItemImages {
public:
    // source may be null (no images of the description).
    explicit CItemImages(ICustomItemSource* source) : source_(source) {}
    CItemImages(const CItemImages&) = delete;
    CItemImages& operator=(const CItemImages&) = delete;
    // The id's bitmap, else the default icon; null when neither exists.
    Gdiplus::GpBitmap* Find(int id);

private:
    ICustomItemSource* source_;
    CImage default_;
    bool defaultTried_ = false;
};

// An icon centred in the rectangle at its own size.
class CImageRender : public CRenderObjectBase {
public:
    // images is the list's and outlives the object. Null when memory ran out.
    static CImageRender* Create(CItemImages* images) { return new (std::nothrow) CImageRender(images); }
    // -1: none, nothing drawn.
    void SetImageId(int id) { imageId_ = id; }
    void Draw(HDC dc) override;

private:
    explicit CImageRender(CItemImages* images) : images_(images) {}
    CItemImages* images_;
    int imageId_ = -1;
};

// Its own picture at its own size at the rectangle's top-left corner.
class CExImageRender : public CRenderObjectBase {
public:
    static CExImageRender* Create() { return new (std::nothrow) CExImageRender(); }
    // The row separator, PNG 317.
    bool LoadSeparatorImage();
    void Draw(HDC dc) override;

private:
    CExImageRender() = default;
    CImage image_;
};

// The item's text in its common font with DrawTextW.
class CTextRender : public CRenderObjectBase {
public:
    static CTextRender* Create() { return new (std::nothrow) CTextRender(); }
    // Both return the previous value.
    UINT SetFormat(UINT format);
    int SetBkMode(int mode);
    // Measured with DT_CALCRECT on the screen's DC in a 10000-pixel box,
    // the format without the alignments that need a box.
    int Measure(RECT* out, int apply) override;
    void Draw(HDC dc) override;

private:
    CTextRender() = default;
    UINT format_ = 0;
    int bkMode_ = TRANSPARENT;
};
