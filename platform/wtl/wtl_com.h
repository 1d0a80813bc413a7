// COM pieces: a counted smart pointer, connection-point advise and
// unadvise, and a dispatch event sink driven by a sink map.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace wtl {

// ---- counted interface pointer ----
template <class T>
class CComPtr {
public:
    T* p = nullptr;

    CComPtr() = default;
    CComPtr(T* q) : p(q) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& o) : CComPtr(o.p) {}
    CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~CComPtr() { Release(); }
    CComPtr& operator=(T* q) {
        if (q) q->AddRef();
        Release();
        p = q;
        return *this;
    }
    CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
    CComPtr& operator=(CComPtr&& o) noexcept {
        if (this != std::addressof(o)) {
            Release();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }

    operator T*() const { return p; }
    T* operator->() const { return p; }
    // For out parameters: the pointer must be empty.
    T** operator&() { return &p; }
    bool operator!() const { return p == nullptr; }

    void Release() {
        T* q = p;
        p = nullptr;
        if (q) q->Release();
    }
    void Attach(T* q) {
        Release();
        p = q;
    }
    T* Detach() {
        T* q = p;
        p = nullptr;
        return q;
    }
    HRESULT CopyTo(T** out) const {
        if (!out) return E_POINTER;
        *out = p;
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(REFIID iid, Q** out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!p) return E_POINTER;
        return p->QueryInterface(iid, reinterpret_cast<void**>(out));
    }
};

// ---- connection points ----
// Connects sink to the source's connection point for iid.
HRESULT AtlAdvise(IUnknown* source, IUnknown* sink, REFIID iid, DWORD* cookie);
HRESULT AtlUnadvise(IUnknown* source, REFIID iid, DWORD cookie);

// ---- dispatch event sink ----
// Describes a handler's call: result type and parameter types in the order
// of the handler's parameters. Arguments are converted to these types
// before the call (VariantChangeType); VT_EMPTY leaves an argument as it
// came.
struct SinkFuncInfo {
    VARTYPE result;
    SHORT count;
    VARTYPE params[8];
};

class CDispEventRoot;
using SinkCallFn = HRESULT (*)(CDispEventRoot* sink, const SinkFuncInfo* info, DISPPARAMS* params,
                               VARIANT* result, UINT* argError);
struct SinkEntry {
    UINT sourceId;
    const IID* iid;
    DISPID dispid;
    SinkCallFn call;
    const SinkFuncInfo* info;
};

namespace detail {
template <class A>
struct SinkArg;
template <> struct SinkArg<ULONG> { static constexpr VARTYPE vt = VT_UI4; static ULONG Get(VARIANT& v) { return v.ulVal; } };
template <> struct SinkArg<LONG> { static constexpr VARTYPE vt = VT_I4; static LONG Get(VARIANT& v) { return v.lVal; } };
template <> struct SinkArg<UINT> { static constexpr VARTYPE vt = VT_UINT; static UINT Get(VARIANT& v) { return v.uintVal; } };
template <> struct SinkArg<INT> { static constexpr VARTYPE vt = VT_INT; static INT Get(VARIANT& v) { return v.intVal; } };
template <> struct SinkArg<IDispatch*> { static constexpr VARTYPE vt = VT_DISPATCH; static IDispatch* Get(VARIANT& v) { return v.pdispVal; } };
template <> struct SinkArg<IUnknown*> { static constexpr VARTYPE vt = VT_UNKNOWN; static IUnknown* Get(VARIANT& v) { return v.punkVal; } };
template <> struct SinkArg<BSTR> { static constexpr VARTYPE vt = VT_BSTR; static BSTR Get(VARIANT& v) { return v.bstrVal; } };
template <> struct SinkArg<double> { static constexpr VARTYPE vt = VT_R8; static double Get(VARIANT& v) { return v.dblVal; } };

template <class R>
void StoreResult(VARIANT* out, VARTYPE vt, R value) {
    if (!out) return;
    VariantInit(out);
    VARIANT tmp;
    VariantInit(&tmp);
    tmp.vt = SinkArg<R>::vt;
    if constexpr (std::is_same_v<R, ULONG>) tmp.ulVal = value;
    else if constexpr (std::is_same_v<R, LONG>) tmp.lVal = value;
    else if constexpr (std::is_same_v<R, UINT>) tmp.uintVal = value;
    else if constexpr (std::is_same_v<R, INT>) tmp.intVal = value;
    else if constexpr (std::is_same_v<R, double>) tmp.dblVal = value;
    else static_assert(sizeof(R) == 0, "unsupported sink result type");
    if (vt == VT_EMPTY || vt == tmp.vt || FAILED(VariantChangeType(out, &tmp, 0, vt))) *out = tmp;
}

// Brings argument i (the handler's i-th parameter; DISPPARAMS keeps them
// last first) to the wanted type in a copy owned by the caller.
HRESULT ConvertSinkArg(DISPPARAMS* params, UINT i, VARTYPE wanted, VARIANT* out, UINT* argError);

template <auto F>
struct SinkCall;
template <class T, class R, class... A, R (T::*F)(A...)>
struct SinkCall<F> {
    static HRESULT Call(CDispEventRoot* sink, const SinkFuncInfo* info, DISPPARAMS* params, VARIANT* result,
                        UINT* argError) {
        return CallImpl(sink, info, params, result, argError, std::index_sequence_for<A...>{});
    }
    template <size_t... I>
    static HRESULT CallImpl(CDispEventRoot* sink, const SinkFuncInfo* info, DISPPARAMS* params, VARIANT* result,
                            UINT* argError, std::index_sequence<I...>) {
        constexpr UINT n = sizeof...(A);
        if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        if (params->cArgs != n) return DISP_E_BADPARAMCOUNT;
        VARIANT args[n > 0 ? n : 1];
        for (VARIANT& v : args) VariantInit(&v);
        HRESULT hr = S_OK;
        for (UINT i = 0; i < n && SUCCEEDED(hr); ++i) {
            static constexpr VARTYPE natural[n > 0 ? n : 1] = {SinkArg<A>::vt...};
            VARTYPE wanted = info && i < (UINT)info->count && info->params[i] != VT_EMPTY ? info->params[i] : natural[i];
            if (wanted != natural[i]) hr = DISP_E_TYPEMISMATCH;  // the handler could not take it
            else hr = ConvertSinkArg(params, i, wanted, &args[i], argError);
        }
        if (SUCCEEDED(hr)) {
            T* self = static_cast<T*>(sink);
            if constexpr (std::is_void_v<R>) {
                (self->*F)(SinkArg<A>::Get(args[I])...);
                if (result) VariantInit(result);
            } else {
                R r = (self->*F)(SinkArg<A>::Get(args[I])...);
                StoreResult<R>(result, info ? info->result : VT_EMPTY, r);
            }
        }
        for (VARIANT& v : args) VariantClear(&v);
        return hr;
    }
};
}  // namespace detail

// The sink map of T: entries naming source id, event interface, dispatch
// id and handler (a plain member function whose parameter types are among
// ULONG, LONG, UINT, INT, IDispatch*, IUnknown*, BSTR, double).
#define BEGIN_SINK_MAP(theClass)                           \
    using SinkMapClass = theClass;                         \
    static const ::wtl::SinkEntry* GetSinkMap() {          \
        static const ::wtl::SinkEntry entries[] = {
#define SINK_ENTRY_INFO(sourceId, iid, dispid, func, info) \
    {sourceId, &(iid), dispid, &::wtl::detail::SinkCall<&SinkMapClass::func>::Call, info},
#define SINK_ENTRY_EX(sourceId, iid, dispid, func) SINK_ENTRY_INFO(sourceId, iid, dispid, func, nullptr)
#define END_SINK_MAP()                \
    {0, nullptr, 0, nullptr, nullptr} \
    }                                 \
    ;                                 \
    return entries;                   \
    }

// An IDispatch that is a part of its owner object (not counted: the owner
// outlives its connections). Invoke finds the sink-map entry of this
// source id, event interface and dispatch id; dispatch ids without an
// entry are answered S_OK and ignored.
class CDispEventRoot : public IDispatch {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    IDispatch* GetSinkDispatch() { return this; }

    virtual ~CDispEventRoot() = default;

protected:
    HRESULT InvokeFromMap(const SinkEntry* map, UINT sourceId, const IID& iid, DISPID dispid, WORD flags,
                          DISPPARAMS* params, VARIANT* result, UINT* argError);
};

template <UINT nID, class T, const IID* piid>
class IDispEventSimpleImpl : public CDispEventRoot {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == *piid) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, UINT* argError) override {
        return InvokeFromMap(T::GetSinkMap(), nID, *piid, dispid, flags, params, result, argError);
    }
    // One connection kept by the sink itself.
    HRESULT DispEventAdvise(IUnknown* source) {
        if (m_cookie) return E_UNEXPECTED;
        return AtlAdvise(source, static_cast<IDispatch*>(this), *piid, &m_cookie);
    }
    HRESULT DispEventUnadvise(IUnknown* source) {
        HRESULT hr = AtlUnadvise(source, *piid, m_cookie);
        if (SUCCEEDED(hr)) m_cookie = 0;
        return hr;
    }

protected:
    DWORD m_cookie = 0;
};

}  // namespace wtl
