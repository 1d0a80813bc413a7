#include "gdiplus_api.h"

#include <type_traits>

#include "trusted_load.h"

namespace {

template <class R>
R MissingEntry() {
    if constexpr (std::is_same_v<R, Gdiplus::GpStatus>) {
        return Gdiplus::NotImplemented;
    } else if constexpr (!std::is_void_v<R>) {
        return R();
    }
}

// The forwarder of one table entry, with the entry's own signature.
template <class Fn, Fn GdiplusApi::*Entry>
struct Forwarder;

template <class R, class... A, R(WINAPI* GdiplusApi::*Entry)(A...)>
struct Forwarder<R(WINAPI*)(A...), Entry> {
    static R WINAPI Call(A... args) {
        auto fn = GetGdiplusApi().*Entry;
        if (!fn) return MissingEntry<R>();
        return fn(args...);
    }
};

}  // namespace

GdiplusApi& GetGdiplusApi() {
    static GdiplusApi api;
    return api;
}

int GdiplusApi::Load() {
    if (!module) {
        module = LoadSystemLibrary(L"gdiplus.dll");
        if (!module) return 0;
#define ZEQ_GDIPLUS_RESOLVE(name) \
    name = reinterpret_cast<decltype(name)>(reinterpret_cast<void*>(GetProcAddress(module, #name)));
        ZEQ_GDIPLUS_ENTRIES(ZEQ_GDIPLUS_RESOLVE)
#undef ZEQ_GDIPLUS_RESOLVE
    }
    return 1;
}

namespace GdiplusFlat {
#define ZEQ_GDIPLUS_FORWARD(name)                            \
    const decltype(&gdiplus_declarations::name) name =       \
        &Forwarder<decltype(GdiplusApi::name), &GdiplusApi::name>::Call;
ZEQ_GDIPLUS_ENTRIES(ZEQ_GDIPLUS_FORWARD)
#undef ZEQ_GDIPLUS_FORWARD
}  // namespace GdiplusFlat

CGdiplusInitializer::CGdiplusInitializer() {
    if (!GetGdiplusApi().IsLoaded()) return;
    Gdiplus::GdiplusStartupInput input;  // version 1, no callbacks
    ULONG_PTR token = 0;
    if (GdiplusFlat::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) token_ = token;
}

CGdiplusInitializer::~CGdiplusInitializer() {
    if (token_ && GetGdiplusApi().IsLoaded()) GdiplusFlat::GdiplusShutdown(token_);
}
