// The GDI+ flat interface, bound at run time. Nothing links gdiplus: the
// library comes from the system folder when the program starts, each entry
// is looked up by name, and a missing library or entry makes the calls
// through it do nothing, so the controls paint without their images rather
// than the program failing to start.
#pragma once
#include <windows.h>
#include <objidl.h>

// The platform headers' types and flat declarations only; their wrapper
// classes are not used (they would call the library directly).
typedef struct IDirectDrawSurface7 IDirectDrawSurface7;
namespace Gdiplus {
typedef float REAL;
typedef SHORT INT16;
typedef WORD UINT16;
#include <gdiplus/gdiplusenums.h>
#include <gdiplus/gdiplustypes.h>
#include <gdiplus/gdiplusgpstubs.h>
#include <gdiplus/gdiplusimaging.h>
#include <gdiplus/gdiplusinit.h>
#include <gdiplus/gdiplusmem.h>
#include <gdiplus/gdiplusmetaheader.h>
#include <gdiplus/gdipluspixelformats.h>
#include <gdiplus/gdipluscolor.h>
#include <gdiplus/gdipluscolormatrix.h>
#include <gdiplus/gdiplusflat.h>
}  // namespace Gdiplus

// Every entry of the table, in its order. GdipDrawImageRectI and
// GdipDrawImageRect are the whole-image draws of the stretched image and the
// picture window; they are bound like the rest so that without the library
// nothing at all is drawn. GdipSetImageAttributesWrapMode lets a part draw
// mirror its own edge pixels when it scales: otherwise a stretched slice
// fades into transparency along its edges.
#define ZEQ_GDIPLUS_ENTRIES(X)                                                                                  \
    X(GdiplusStartup) X(GdiplusShutdown) X(GdipCreateFromHDC) X(GdipDeleteGraphics) X(GdipCreateSolidFill)      \
    X(GdipDeleteBrush) X(GdipCloneBrush) X(GdipAlloc) X(GdipFree) X(GdipFillRectangleI) X(GdipLoadImageFromFile) \
    X(GdipLoadImageFromFileICM) X(GdipDisposeImage) X(GdipCloneImage) X(GdipGetImageWidth)                      \
    X(GdipGetImageHeight) X(GdipDrawImageI) X(GdipDrawImagePointRectI) X(GdipDrawImageRectRectI)                \
    X(GdipLoadImageFromStream) X(GdipLoadImageFromStreamICM) X(GdipCreateBitmapFromStream)                      \
    X(GdipCreateBitmapFromStreamICM) X(GdipDeleteFont) X(GdipDeleteFontFamily) X(GdipDeleteStringFormat)        \
    X(GdipDrawString) X(GdipSetStringFormatFlags) X(GdipSetStringFormatAlign) X(GdipSetStringFormatLineAlign)   \
    X(GdipCreateStringFormat) X(GdipCreateFont) X(GdipCreateFontFamilyFromName) X(GdipMeasureString)            \
    X(GdipDisposeImageAttributes) X(GdipSetImageAttributesColorMatrix) X(GdipCreateImageAttributes)             \
    X(GdipCreateBitmapFromFile) X(GdipCreateBitmapFromFileICM) X(GdipRotateWorldTransform)                      \
    X(GdipTranslateWorldTransform) X(GdipDrawImageRectRect) X(GdipCreateBitmapFromHBITMAP)                      \
    X(GdipDrawImageRectI) X(GdipDrawImageRect) X(GdipSetImageAttributesWrapMode)

namespace gdiplus_declarations {
using namespace Gdiplus;
using namespace Gdiplus::DllExports;
}  // namespace gdiplus_declarations

// The process-wide table: the library and one pointer per entry, null until
// resolved. Tests may clear an entry to stand for a library that lacks it.
struct GdiplusApi {
    HMODULE module = nullptr;
#define ZEQ_GDIPLUS_MEMBER(name) decltype(&gdiplus_declarations::name) name = nullptr;
    ZEQ_GDIPLUS_ENTRIES(ZEQ_GDIPLUS_MEMBER)
#undef ZEQ_GDIPLUS_MEMBER

    // Loads the system folder's library and looks every entry up; missing
    // entries stay null. 0 when the library does not load, else 1. The
    // start-up code calls it once, before any window exists; a later call
    // keeps what the first found.
    int Load();
    bool IsLoaded() const { return module != nullptr; }
};

GdiplusApi& GetGdiplusApi();

// One forwarder per entry, with the GDI+ arguments. The platform headers
// declare functions of the same names, hence a namespace of their own. An
// entry that is null returns NotImplemented, never Ok, so that a caller
// (which nulls its out-pointers before the call) stops there instead of
// reading out-values nobody wrote; GdipAlloc returns null and the void
// calls do nothing.
namespace GdiplusFlat {
using Gdiplus::GpStatus;
#define ZEQ_GDIPLUS_FORWARDER(name) extern const decltype(&gdiplus_declarations::name) name;
ZEQ_GDIPLUS_ENTRIES(ZEQ_GDIPLUS_FORWARDER)
#undef ZEQ_GDIPLUS_FORWARDER
}  // namespace GdiplusFlat

// GDI+ started for as long as the object lives (version 1, no callbacks).
// The start-up code keeps one for the whole run; no GDI+ object may outlive
// it.
class CGdiplusInitializer {
public:
    CGdiplusInitializer();
    ~CGdiplusInitializer();
    CGdiplusInitializer(const CGdiplusInitializer&) = delete;
    CGdiplusInitializer& operator=(const CGdiplusInitializer&) = delete;
    // 0 when GDI+ was not started.
    ULONG_PTR Token() const { return token_; }

private:
    ULONG_PTR token_ = 0;
};
