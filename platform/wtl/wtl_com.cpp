/*
 * Connects event sinks to COM sources and routes incoming events to handlers. AtlAdvise hands out
 * a cookie that AtlUnadvise needs, with the same source and interface id, to end the connection.
 * Events then arrive at InvokeFromMap, whose matching map entry uses ConvertSinkArg to convert the
 * arguments before the handler runs.
 */
#include "wtl_com.h"

#include <olectl.h>

namespace wtl {

HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie) {
    if (!source || !sink || !cookie) return E_INVALIDARG;
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    // A success code with a null pointer is turned into an error, so the caller cannot take it for
    // a connection.
    if (FAILED(hr) || !container) return FAILED(hr) ? hr : E_NOINTERFACE;
    CComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(iid, &point);
    if (FAILED(hr) || !point) return FAILED(hr) ? hr : CONNECT_E_NOCONNECTION;
    return point->Advise(sink, cookie);
}

HRESULT AtlUnadvise(IUnknown* source, REFIID iid, DWORD cookie) {
    if (!source) return E_INVALIDARG;
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr) || !container) return FAILED(hr) ? hr : E_NOINTERFACE;
    CComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(iid, &point);
    if (FAILED(hr) || !point) return FAILED(hr) ? hr : CONNECT_E_NOCONNECTION;
    return point->Unadvise(cookie);
}

namespace detail {
HRESULT ConvertSinkArg(DISPPARAMS* params, UINT i, VARTYPE wanted, VARIANT* out, UINT* argError) {
    // With 3 arguments, i = 0 gives slot 2. i must be below cArgs, or the unsigned subtraction
    // wraps; SinkCall checks the count first.
    UINT slot = params->cArgs - 1 - i;  // DISPPARAMS holds the last argument first
    VARIANT* in = &params->rgvarg[slot];
    VARIANT* src = in;
    if (in->vt == (VT_VARIANT | VT_BYREF) && in->pvarVal) src = in->pvarVal;
    HRESULT hr = src->vt == wanted ? VariantCopy(out, src) : VariantChangeType(out, src, 0, wanted);
    if (FAILED(hr) && argError) *argError = slot;
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}
}  // namespace detail

HRESULT CDispEventRoot::InvokeFromMap(const SinkEntry* map, UINT sourceId, const IID& iid, DISPID dispid,
                                      WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError) {
    if (!(flags & DISPATCH_METHOD)) return S_OK;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // Lets a handler without parameters run; one with parameters answers DISP_E_BADPARAMCOUNT.
    if (!params) params = &none;
    // An entry with a null call ends the map, and the first match wins.
    for (const SinkEntry* e = map; e && e->call; ++e) {
        if (e->sourceId == sourceId && *e->iid == iid && e->dispid == dispid)
            return e->call(this, e->info, params, result, argError);
    }
    if (result) VariantInit(result);
    return S_OK;
}

}  // namespace wtl
