// The engine interface header: ids as the engine and the layouts know
// them, and the event call as a sink receives it.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>

#include <string>
#include <type_traits>
#include <vector>

#include "vistels_ui.h"

namespace {

using namespace vistelsUI;

// Elements must reach the event sink as VT_DISPATCH and be usable as Isite
// after a query for their own kind.
static_assert(std::is_base_of_v<IDispatch, Isite>);
static_assert(std::is_base_of_v<Isite, Itext_site> && std::is_base_of_v<Isite, Ibutton_site> &&
              std::is_base_of_v<Isite, Istatic_site> && std::is_base_of_v<Isite, Ipicture_site> &&
              std::is_base_of_v<Isite, Iprogress_site> && std::is_base_of_v<Isite, Ipanel_site>);
static_assert(!std::is_base_of_v<IDispatch, Ifactory>);
static_assert(DISPID_on_event == 1);

std::wstring Text(const GUID& g) {
    wchar_t buffer[64] = {};
    StringFromGUID2(g, buffer, 64);
    return buffer;
}

TEST(VistelsIds, FixedIdsMatchTheirTextAndAllIdsDiffer) {
    struct Row {
        const GUID* id;
        const wchar_t* text;  // empty: one of our own
    } rows[] = {
        {&CLSID_factory, L"{58E1F4B8-8BD3-4AA0-BBE8-5E46AC01A0CE}"},
        {&CLSID_builder, L"{36D87C72-B695-4A0D-94A1-D33C385475CA}"},
        {&CLSID_res_builder, L"{27CA8633-8455-457E-918F-EE6723BF6705}"},
        {&CLSID_panel, L"{ACE94411-E3FB-44C8-BD2C-FE3303CCEB3B}"},
        {&CLSID_button, L"{CD2416A2-81E2-486B-9258-E5C30A0755AA}"},
        {&CLSID_static, L"{FEC1ABC6-6663-4490-BFD6-65CFAA0B0FDA}"},
        {&CLSID_text, L"{8ABF4DD4-7A77-4FFA-8ADE-8E99490D0AF4}"},
        {&IID_Ifactory, L"{3EF72492-42FE-427D-9639-5FDA57070B0F}"},
        {&IID_Ibuilder, L"{14F35D78-373D-4321-B075-8053FFEB6976}"},
        {&IID_Ires_builder, L"{2687326B-85E5-47C0-8261-59ED94511B7B}"},
        {&IID_Ipanel_site, L"{ED5A6252-F449-45E9-825E-C27E98A26359}"},
        {&IID_Ibutton_site, L"{7E5A87F0-CA8F-4732-A2F1-0E9903A6570F}"},
        {&IID_Istatic_site, L"{A61FD988-B1D0-4327-870A-75BC4FE9D793}"},
        {&IID_Itext_site, L"{573221BD-E7FD-4D89-B768-9BE58D29AE82}"},
        {&DIID_Isite_events, L"{186A8A2B-8AA1-4243-A4EC-D6081C0BFC67}"},
        {&IID_Iresource_mgr, L""},
        {&IID_Imoduletheme_manager, L""},
        {&IID_Itheme_manager, L""},
        {&IID_Itext_theme, L""},
        {&IID_Iwindow_site, L""},
        {&IID_Icontainer, L""},
        {&IID_Isite, L""},
        {&IID_Ipicture_site, L""},
        {&IID_Iprogress_site, L""},
        {&IID_ISimpleExtend, L""},
    };
    std::vector<std::wstring> seen;
    for (const Row& r : rows) {
        std::wstring text = Text(*r.id);
        if (*r.text) {
            EXPECT_EQ(text, r.text);
        }
        for (const std::wstring& s : seen) EXPECT_NE(text, s);
        seen.push_back(text);
        // Our own ids must not collide with the system's.
        for (const GUID* system : {&IID_IUnknown, &IID_IDispatch, &IID_IClassFactory, &IID_IConnectionPointContainer})
            EXPECT_FALSE(IsEqualGUID(*r.id, *system));
    }
}

// A sink that records what Invoke received.
class RecordingSink : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        dispid = id;
        this->flags = flags;
        if (!params || params->cArgs != 4 || params->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
        for (UINT i = 0; i < 4; ++i) args[i] = params->rgvarg[i];
        if (result) {
            result->vt = VT_I4;
            result->lVal = -5;
        }
        return S_OK;
    }
    DISPID dispid = 0;
    WORD flags = 0;
    VARIANTARG args[4] = {};
};

TEST(VistelsEvents, OnEventReachesTheSinkInInvokeOrder) {
    RecordingSink sink, element;
    LONG answer = 0;
    ASSERT_EQ(FireOnEvent(&sink, WM_COMMAND, MAKEWPARAM(1009, 0), 0x1234, &element, &answer), S_OK);
    EXPECT_EQ(sink.dispid, 1);
    EXPECT_EQ(sink.flags, DISPATCH_METHOD);
    // Invoke's arguments run from the last to the first.
    EXPECT_EQ(sink.args[3].vt, VT_UI4);
    EXPECT_EQ(sink.args[3].ulVal, static_cast<ULONG>(WM_COMMAND));
    EXPECT_EQ(sink.args[2].vt, VT_UI4);
    EXPECT_EQ(LOWORD(sink.args[2].ulVal), 1009);
    EXPECT_EQ(sink.args[1].ulVal, 0x1234u);
    EXPECT_EQ(sink.args[0].vt, VT_DISPATCH);
    EXPECT_EQ(sink.args[0].pdispVal, &element);
    EXPECT_EQ(answer, -5);
    EXPECT_EQ(FireOnEvent(nullptr, WM_COMMAND, 0, 0, nullptr, &answer), E_POINTER);
}

}  // namespace
