#include "image.h"

#include <cstring>

#include "scoped_handle.h"

using namespace GdiplusFlat;

namespace {

// The graphics of one draw, deleted at its end.
class CDrawGraphics {
public:
    explicit CDrawGraphics(HDC dc) {
        if (dc && GdipCreateFromHDC(dc, &graphics_) != Gdiplus::Ok) graphics_ = nullptr;
    }
    ~CDrawGraphics() {
        if (graphics_) GdipDeleteGraphics(graphics_);
    }
    CDrawGraphics(const CDrawGraphics&) = delete;
    CDrawGraphics& operator=(const CDrawGraphics&) = delete;
    Gdiplus::GpGraphics* Get() const { return graphics_; }

private:
    Gdiplus::GpGraphics* graphics_ = nullptr;
};

}  // namespace

CImage::CImage() : gdiplusAvailable_(GetGdiplusApi().IsLoaded() ? 1 : 0) {}

CImage::~CImage() { Release(); }

bool CImage::LoadPngResource(UINT id) { return LoadResource(id, L"PNG"); }

bool CImage::LoadResource(UINT id, const wchar_t* type) {
    Release();
    if (!gdiplusAvailable_) return false;
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), type);
    if (!found) return false;
    DWORD size = SizeofResource(self, found);
    HGLOBAL loaded = ::LoadResource(self, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0) return false;
    return LoadMemory(bytes, size);
}

bool CImage::LoadMemory(const void* bytes, size_t size) {
    Release();
    if (!gdiplusAvailable_ || !bytes || size == 0) return false;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory) return false;
    void* copy = GlobalLock(memory);
    if (!copy) {
        GlobalFree(memory);
        return false;
    }
    memcpy(copy, bytes, size);
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, FALSE, &stream)) || !stream) {
        GlobalFree(memory);
        return false;
    }
    Gdiplus::GpBitmap* bitmap = nullptr;
    UINT width = 0, height = 0;
    if (GdipCreateBitmapFromStream(stream, &bitmap) != Gdiplus::Ok) bitmap = nullptr;
    if (bitmap && (GdipGetImageWidth(bitmap, &width) != Gdiplus::Ok ||
                   GdipGetImageHeight(bitmap, &height) != Gdiplus::Ok)) {
        GdipDisposeImage(bitmap);
        bitmap = nullptr;
    }
    if (!bitmap) {
        stream->Release();
        GlobalFree(memory);
        return false;
    }
    bitmap_ = bitmap;
    stream_ = stream;
    memory_ = memory;
    width_ = (int)width;
    height_ = (int)height;
    return true;
}

void CImage::Release() {
    // The bitmap first: it reads the stream until it is gone.
    if (bitmap_) GdipDisposeImage(bitmap_);
    bitmap_ = nullptr;
    if (stream_) stream_->Release();
    stream_ = nullptr;
    if (memory_) GlobalFree(memory_);
    memory_ = nullptr;
    width_ = height_ = 0;
}

void CImage::Draw(HDC dc, int x, int y) const {
    DrawPart(dc, x, y, width_, height_, 0, 0, width_, height_);
}

void CImage::DrawStretched(HDC dc, int width, int height) const {
    if (!IsLoaded() || width <= 0 || height <= 0) return;
    CDrawGraphics graphics(dc);
    if (graphics.Get()) GdipDrawImageRectI(graphics.Get(), bitmap_, 0, 0, width, height);
}

void CImage::DrawPart(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                      int srcHeight) const {
    if (!IsLoaded() || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
    CDrawGraphics graphics(dc);
    if (!graphics.Get()) return;
    // Scaled, the source's edge pixels are mirrored rather than blended with
    // transparency, so a stretched slice keeps its colour up to its edges.
    // Without the attributes the part is still drawn, with soft edges.
    Gdiplus::GpImageAttributes* attributes = nullptr;
    bool scaled = width != srcWidth || height != srcHeight;
    if (scaled && GdipCreateImageAttributes(&attributes) == Gdiplus::Ok) {
        GdipSetImageAttributesWrapMode(attributes, Gdiplus::WrapModeTileFlipXY, 0, FALSE);
    } else {
        attributes = nullptr;
    }
    GdipDrawImageRectRectI(graphics.Get(), bitmap_, x, y, width, height, srcX, srcY, srcWidth, srcHeight,
                           Gdiplus::UnitPixel, attributes, nullptr, nullptr);
    if (attributes) GdipDisposeImageAttributes(attributes);
}

bool LoadDefaultItemImage(CImage* image) { return image && image->LoadResource(318, L"PNG"); }

CCommonImage::~CCommonImage() { Clear(); }

Gdiplus::GpBitmap* CCommonImage::AddImage(int id, const wchar_t* path) {
    CScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return nullptr;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.QuadPart > 64 * 1024 * 1024) return nullptr;
    std::vector<unsigned char> bytes((size_t)size.QuadPart);
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes.data(), (DWORD)bytes.size(), &read, nullptr) || read != bytes.size())
        return nullptr;
    auto image = std::make_unique<CImage>();
    if (!image->LoadMemory(bytes.data(), bytes.size())) return nullptr;
    Gdiplus::GpBitmap* bitmap = image->GetBitmap();
    for (Entry& entry : images_) {
        if (entry.id == id) {
            entry.image = std::move(image);
            return bitmap;
        }
    }
    images_.push_back(Entry{id, std::move(image)});
    return bitmap;
}

Gdiplus::GpBitmap* CCommonImage::GetImage(int id) const {
    for (const Entry& entry : images_)
        if (entry.id == id) return entry.image->GetBitmap();
    return nullptr;
}

void CCommonImage::Clear() { images_.clear(); }
