// The windowless UI engine vistels.dll as both programs call it, and as our
// own engine implements it: its exports, coclasses and the interfaces of
// namespace vistelsUI, cut down to the operations the programs make.
//
// Conventions, the same for every interface here:
//  - Plain in-process COM: each operation is STDMETHODCALLTYPE and returns
//    an HRESULT (a negative one is a failure); produced values come back
//    through a trailing out pointer, an interface one counted (AddRef'ed)
//    for the caller, who releases it.
//  - Texts going in are const wchar_t* (zero-terminated, owned by the
//    caller for the call's duration); no operation hands a text out, so no
//    BSTR crosses the boundary.
//  - Window and cursor handles and rectangles pass as themselves: the
//    engine only ever runs inside the caller's process.
//  - The elements (Isite and the interfaces derived from it) are
//    IDispatch-based because an element travels as the VT_DISPATCH argument
//    of Isite_events::on_event; their IDispatch part may answer E_NOTIMPL.
//    Everything else derives from IUnknown.
//  - Flags are LONG or ULONG; "none" for an optional interface is null.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

namespace vistelsUI {

// ---- coclasses, created through the DllGetClassObject export ----
// {58E1F4B8-8BD3-4AA0-BBE8-5E46AC01A0CE}
constexpr GUID CLSID_factory = {0x58E1F4B8, 0x8BD3, 0x4AA0, {0xBB, 0xE8, 0x5E, 0x46, 0xAC, 0x01, 0xA0, 0xCE}};
// {36D87C72-B695-4A0D-94A1-D33C385475CA}
constexpr GUID CLSID_builder = {0x36D87C72, 0xB695, 0x4A0D, {0x94, 0xA1, 0xD3, 0x3C, 0x38, 0x54, 0x75, 0xCA}};
// {27CA8633-8455-457E-918F-EE6723BF6705}
constexpr GUID CLSID_res_builder = {0x27CA8633, 0x8455, 0x457E, {0x91, 0x8F, 0xEE, 0x67, 0x23, 0xBF, 0x67, 0x05}};

// Element classes named by the layouts' category attributes.
// {ACE94411-E3FB-44C8-BD2C-FE3303CCEB3B}
constexpr GUID CLSID_panel = {0xACE94411, 0xE3FB, 0x44C8, {0xBD, 0x2C, 0xFE, 0x33, 0x03, 0xCC, 0xEB, 0x3B}};
// {CD2416A2-81E2-486B-9258-E5C30A0755AA}
constexpr GUID CLSID_button = {0xCD2416A2, 0x81E2, 0x486B, {0x92, 0x58, 0xE5, 0xC3, 0x0A, 0x07, 0x55, 0xAA}};
// {FEC1ABC6-6663-4490-BFD6-65CFAA0B0FDA}
constexpr GUID CLSID_static = {0xFEC1ABC6, 0x6663, 0x4490, {0xBF, 0xD6, 0x65, 0xCF, 0xAA, 0x0B, 0x0F, 0xDA}};
// {8ABF4DD4-7A77-4FFA-8ADE-8E99490D0AF4}
constexpr GUID CLSID_text = {0x8ABF4DD4, 0x7A77, 0x4FFA, {0x8A, 0xDE, 0x8E, 0x99, 0x49, 0x0D, 0x0A, 0xF4}};

// ---- interface ids ----
// {3EF72492-42FE-427D-9639-5FDA57070B0F}
constexpr GUID IID_Ifactory = {0x3EF72492, 0x42FE, 0x427D, {0x96, 0x39, 0x5F, 0xDA, 0x57, 0x07, 0x0B, 0x0F}};
// {14F35D78-373D-4321-B075-8053FFEB6976}
constexpr GUID IID_Ibuilder = {0x14F35D78, 0x373D, 0x4321, {0xB0, 0x75, 0x80, 0x53, 0xFF, 0xEB, 0x69, 0x76}};
// {2687326B-85E5-47C0-8261-59ED94511B7B}
constexpr GUID IID_Ires_builder = {0x2687326B, 0x85E5, 0x47C0, {0x82, 0x61, 0x59, 0xED, 0x94, 0x51, 0x1B, 0x7B}};
// {E6DFC77D-EDE2-4D63-BBA4-75B7E3BBFA3E}
constexpr GUID IID_Iresource_mgr = {0xE6DFC77D, 0xEDE2, 0x4D63, {0xBB, 0xA4, 0x75, 0xB7, 0xE3, 0xBB, 0xFA, 0x3E}};
// {84DC4299-C90C-49E5-901D-1E1A882236D3}
constexpr GUID IID_Imoduletheme_manager = {0x84DC4299, 0xC90C, 0x49E5, {0x90, 0x1D, 0x1E, 0x1A, 0x88, 0x22, 0x36, 0xD3}};
// {FA7C48BB-1D78-451D-85D0-CCE71085667F}
constexpr GUID IID_Itheme_manager = {0xFA7C48BB, 0x1D78, 0x451D, {0x85, 0xD0, 0xCC, 0xE7, 0x10, 0x85, 0x66, 0x7F}};
// {46E4F9F9-0C41-4B3E-AB48-245913A8890B}
constexpr GUID IID_Itext_theme = {0x46E4F9F9, 0x0C41, 0x4B3E, {0xAB, 0x48, 0x24, 0x59, 0x13, 0xA8, 0x89, 0x0B}};
// {D96A56FB-94FE-4360-8CC4-2BDC6D21A471}
constexpr GUID IID_Iwindow_site = {0xD96A56FB, 0x94FE, 0x4360, {0x8C, 0xC4, 0x2B, 0xDC, 0x6D, 0x21, 0xA4, 0x71}};
// {69BF2164-102B-4DB0-94C3-C64CD298C1A3}
constexpr GUID IID_Icontainer = {0x69BF2164, 0x102B, 0x4DB0, {0x94, 0xC3, 0xC6, 0x4C, 0xD2, 0x98, 0xC1, 0xA3}};
// {77642CAE-CFD8-4DB2-815E-CC67051A2EE2}
constexpr GUID IID_Isite = {0x77642CAE, 0xCFD8, 0x4DB2, {0x81, 0x5E, 0xCC, 0x67, 0x05, 0x1A, 0x2E, 0xE2}};
// {ED5A6252-F449-45E9-825E-C27E98A26359}
constexpr GUID IID_Ipanel_site = {0xED5A6252, 0xF449, 0x45E9, {0x82, 0x5E, 0xC2, 0x7E, 0x98, 0xA2, 0x63, 0x59}};
// {A61FD988-B1D0-4327-870A-75BC4FE9D793}
constexpr GUID IID_Istatic_site = {0xA61FD988, 0xB1D0, 0x4327, {0x87, 0x0A, 0x75, 0xBC, 0x4F, 0xE9, 0xD7, 0x93}};
// {7E5A87F0-CA8F-4732-A2F1-0E9903A6570F}
constexpr GUID IID_Ibutton_site = {0x7E5A87F0, 0xCA8F, 0x4732, {0xA2, 0xF1, 0x0E, 0x99, 0x03, 0xA6, 0x57, 0x0F}};
// {11624BB6-98E8-40BB-9F79-B2A620B32847}
constexpr GUID IID_Ipicture_site = {0x11624BB6, 0x98E8, 0x40BB, {0x9F, 0x79, 0xB2, 0xA6, 0x20, 0xB3, 0x28, 0x47}};
// {A87E912E-95DE-48E6-88FE-2FA9594F1529}
constexpr GUID IID_Iprogress_site = {0xA87E912E, 0x95DE, 0x48E6, {0x88, 0xFE, 0x2F, 0xA9, 0x59, 0x4F, 0x15, 0x29}};
// {573221BD-E7FD-4D89-B768-9BE58D29AE82}
constexpr GUID IID_Itext_site = {0x573221BD, 0xE7FD, 0x4D89, {0xB7, 0x68, 0x9B, 0xE5, 0x8D, 0x29, 0xAE, 0x82}};
// {C505BDCD-6DCA-4DFD-B47B-AA0B088984C4}
constexpr GUID IID_ISimpleExtend = {0xC505BDCD, 0x6DCA, 0x4DFD, {0xB4, 0x7B, 0xAA, 0x0B, 0x08, 0x89, 0x84, 0xC4}};
// {186A8A2B-8AA1-4243-A4EC-D6081C0BFC67}: the elements' outgoing events,
// found through each element's IConnectionPointContainer.
constexpr GUID DIID_Isite_events = {0x186A8A2B, 0x8AA1, 0x4243, {0xA4, 0xEC, 0xD6, 0x08, 0x1C, 0x0B, 0xFC, 0x67}};

// ---- values the programs pass ----
constexpr ULONG kStyleVisible = 0x10000000;    // Isite::set_common_style
constexpr ULONG kStyleDisabled = 0x400;
constexpr ULONG kStateHoverPressed = 12;        // Isite::set_state: cleared together
constexpr LONG kDrawNonClientByEngine = 2;      // Iwindow_site::draw_non_client
constexpr LONG st_text = 7;                     // Itheme_manager::create_theme site type
constexpr DISPID DISPID_on_event = 1;           // the only event the programs sink

struct Icontainer;
struct Ires_builder;
struct Iresource_mgr;
struct Isite;
struct Iwindow_site;

// ---- engine-wide objects ----

struct Iresource_mgr : IUnknown {
    // Registers the builder that resolves the images of the window's layout;
    // the window may be null (the viewer's single builder).
    virtual HRESULT STDMETHODCALLTYPE add_builder(HWND window, Ires_builder* builder) = 0;
};

struct Ifactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_resource_mgr(Iresource_mgr** manager) = 0;
    // The theme manager object: queried for Imoduletheme_manager and
    // Itheme_manager.
    virtual HRESULT STDMETHODCALLTYPE get_theme_mgr(IUnknown** manager) = 0;
};

struct Imoduletheme_manager : IUnknown {
    // Styles, layouts and images come from these files afterwards.
    virtual HRESULT STDMETHODCALLTYPE load_module_theme(const wchar_t* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE load_module_ui(const wchar_t* path) = 0;
};

struct Itext_theme : IUnknown {};

struct Itheme_manager : IUnknown {
    // A theme object of the interface iid (IID_Itext_theme) for elements of
    // the site type (st_text), made from the named style of the theme.
    virtual HRESULT STDMETHODCALLTYPE create_theme(REFIID iid, LONG siteType, const wchar_t* style,
                                                   IUnknown** theme) = 0;
};

struct Ibuilder : IUnknown {
    // Builds the window's content from a layout document; parent is null in
    // every call the programs make. No window site means failure.
    virtual HRESULT STDMETHODCALLTYPE load_config(const wchar_t* layoutPath, HWND host, Iwindow_site* parent,
                                                  Iwindow_site** site) = 0;
};

struct Ires_builder : IUnknown {
    // node: a layout node to read instead of the file; always null here.
    virtual HRESULT STDMETHODCALLTYPE set_config(IUnknown* node, const wchar_t* layoutPath) = 0;
    // The module path whose resources the builder may read.
    virtual HRESULT STDMETHODCALLTYPE set_resource_instance(const wchar_t* modulePath) = 0;
    // The numeric id of a layout image named "IDI_...".
    virtual HRESULT STDMETHODCALLTYPE convert_IDI2resID(const wchar_t* imageName, LONG* imageId) = 0;
};

// ---- a window and its elements ----

struct Iwindow_site : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_root_container(Icontainer** root) = 0;
    virtual HRESULT STDMETHODCALLTYPE draw_non_client(LONG mode) = 0;
};

struct Icontainer : IUnknown {
    // The element whose layout id is cookie, searched through nested
    // containers when recursive is non-zero; S_FALSE and null when none.
    virtual HRESULT STDMETHODCALLTYPE item_by_cookie(LONG cookie, LONG recursive, Isite** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE update_layout() = 0;
};

struct Isite : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE set_common_style(ULONG add, ULONG remove) = 0;
    virtual HRESULT STDMETHODCALLTYPE set_state(ULONG add, ULONG remove, LONG repaint) = 0;
    virtual HRESULT STDMETHODCALLTYPE repaint(LONG erase) = 0;
};

struct Ipanel_site : Isite {};

struct Istatic_site : Isite {
    virtual HRESULT STDMETHODCALLTYPE set_text(const wchar_t* text) = 0;
};

struct Ibutton_site : Isite {
    virtual HRESULT STDMETHODCALLTYPE set_text(const wchar_t* text) = 0;
};

struct Ipicture_site : Isite {
    virtual HRESULT STDMETHODCALLTYPE load_image_by_id(LONG imageId) = 0;
    virtual HRESULT STDMETHODCALLTYPE set_cursor(HCURSOR cursor) = 0;
};

struct Iprogress_site : Isite {
    virtual HRESULT STDMETHODCALLTYPE set_value(LONG percent) = 0;  // 0 to 100
};

struct Itext_site : Isite {
    virtual HRESULT STDMETHODCALLTYPE get_view_inset(RECT* inset) = 0;
    virtual HRESULT STDMETHODCALLTYPE set_view_inset(const RECT* inset) = 0;
    virtual HRESULT STDMETHODCALLTYPE set_theme(IUnknown* theme) = 0;  // from Itheme_manager::create_theme
    virtual HRESULT STDMETHODCALLTYPE set_text(const wchar_t* text) = 0;
};

// Integer properties of an element, queried from the element.
struct ISimpleExtend : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetIntegerValue(LONG property, LONG value) = 0;
};

// ---- events ----
// Isite_events is a dispatch interface: a sink is an IDispatch advised
// under DIID_Isite_events, and the engine calls its Invoke with
// DISPID_on_event and four arguments, message, wParam, lParam (VT_UI4)
// and element (VT_DISPATCH), stored in reverse order as Invoke has them;
// the sink answers a VT_I4. A click is WM_COMMAND with the element's id in
// wParam's low word.
inline HRESULT FireOnEvent(IDispatch* sink, ULONG message, ULONG wParam, ULONG lParam, IDispatch* element,
                           LONG* result) {
    if (!sink) return E_POINTER;
    VARIANTARG args[4];
    for (VARIANTARG& a : args) VariantInit(&a);
    args[3].vt = VT_UI4;
    args[3].ulVal = message;
    args[2].vt = VT_UI4;
    args[2].ulVal = wParam;
    args[1].vt = VT_UI4;
    args[1].ulVal = lParam;
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = element;
    DISPPARAMS params = {args, nullptr, 4, 0};
    VARIANT answer;
    VariantInit(&answer);
    HRESULT hr = sink->Invoke(DISPID_on_event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &answer,
                              nullptr, nullptr);
    if (SUCCEEDED(hr) && result) *result = answer.vt == VT_I4 ? answer.lVal : 0;
    VariantClear(&answer);
    return hr;
}

// ---- the engine's exports ----
// The main-thread object is no COM object and is never released: its
// first (and only) operation, called once on the UI thread without
// arguments, makes the engine ready on that thread; its result is ignored.
struct Imain_thread_club {
    virtual HRESULT STDMETHODCALLTYPE init() = 0;
};

using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID clsid, REFIID iid, void** object);
using GetMainThreadClubFn = Imain_thread_club*(STDAPICALLTYPE*)();
using SetDpiFlagFn = void(STDAPICALLTYPE*)(int flag);

}  // namespace vistelsUI
