// Images of the program's resources as GDI+ bitmaps, and the id-keyed store
// of the list items' icons.
#pragma once
#include <windows.h>

#include <memory>
#include <vector>

#include "gdiplus_api.h"

// One image, empty or loaded. A GDI+ bitmap made from a stream reads the
// stream for as long as it lives, so the image keeps the bytes it was made
// from until Release. Nothing is written to disk.
class CImage {
public:
    CImage();
    virtual ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // The PNG resource of that id in the program's own module.
    bool LoadPngResource(UINT id);
    // A resource of the program's own module; the controls pass "PNG".
    // Releases what the image held first; false leaves it empty.
    bool LoadResource(UINT id, const wchar_t* type);
    // Encoded image bytes (PNG and the other formats GDI+ reads), copied.
    bool LoadMemory(const void* bytes, size_t size);
    // Back to empty; nothing happens for an empty image.
    void Release();

    bool IsLoaded() const { return bitmap_ != nullptr; }
    bool IsValid() const { return IsLoaded(); }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    SIZE GetSize() const { return SIZE{width_, height_}; }
    // Owned by the image; null when empty.
    Gdiplus::GpBitmap* GetBitmap() const { return bitmap_; }

    // The whole image at its own size with its top left at (x, y).
    void Draw(HDC dc, int x, int y) const;
    // The whole image scaled into the rectangle (0, 0, width, height).
    void DrawStretched(HDC dc, int width, int height) const;
    // The source rectangle scaled into the destination rectangle, in
    // pixels. A rectangle of no area (width or height <= 0) draws nothing.
    void DrawPart(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                  int srcHeight) const;

private:
    // 1 when the GDI+ table's library was loaded when the image was made:
    // without it no load is tried.
    BYTE gdiplusAvailable_;
    int width_ = 0;
    int height_ = 0;
    Gdiplus::GpBitmap* bitmap_ = nullptr;
    // What the bitmap reads from: the stream and the block beneath it.
    IStream* stream_ = nullptr;
    HGLOBAL memory_ = nullptr;
};

// The list items' default icon (PNG 318) into image; false when it could
// not be loaded.
bool LoadDefaultItemImage(CImage* image);

// Bitmaps by id, in the order they were added; ids are unique. The files'
// bytes are read into memory kept with each bitmap, so no file stays open
// and the folder they came from can be deleted at once.
class CCommonImage {
public:
    CCommonImage() = default;
    virtual ~CCommonImage();
    CCommonImage(const CCommonImage&) = delete;
    CCommonImage& operator=(const CCommonImage&) = delete;

    // The new bitmap, or null (nothing stored) when the file cannot be read
    // or decoded. An id already present has its old bitmap replaced.
    Gdiplus::GpBitmap* AddImage(int id, const wchar_t* path);
    // The bitmap of that id, or null.
    Gdiplus::GpBitmap* GetImage(int id) const;
    void Clear();
    size_t Count() const { return images_.size(); }

private:
    struct Entry {
        int id;
        std::unique_ptr<CImage> image;
    };
    std::vector<Entry> images_;
};
