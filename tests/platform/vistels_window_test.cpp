// The built engine, bound as the programs bind it (DllGetClassObject, no
// registration), drawing a test layout into a real window: size, pixels,
// clicks that reach the sink, and windows closed from inside an event.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_dump.h"
#include "support/window_capture.h"
#include "vistels_fixture_paths.h"
#include "vistels_ui.h"

using namespace vistelsUI;

namespace {

// Clears the caller's pointer as well, so a second call does nothing. Cleanup code here relies on
// that for pointers that were never filled or were already dropped.
template <class T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

using DumpFn = int(STDAPICALLTYPE*)(HWND, char*, int);

// The engine loaded once for the program, theme and package loaded.
struct Engine {
    // Stays null if the library can't be loaded, and the members below then stay null too. Tests
    // check dll or factory, or notice a window without a root.
    HMODULE dll = nullptr;
    DllGetClassObjectFn getClass = nullptr;
    DumpFn dump = nullptr;
    Ifactory* factory = nullptr;

    // Built at the first call and then shared by the tests. It is never deleted and the library is
    // never freed, so engine code stays loaded for objects that are still held. A failed step
    // returns the half-filled Engine early instead of stopping the program.
    static Engine& Get() {
        static Engine* e = [] {
            auto* en = new Engine;
            CoInitialize(nullptr);
            en->dll = LoadLibraryW((testsupport::ModuleFolder() + L"\\vistels.dll").c_str());
            if (!en->dll) return en;
            // Must be set before Create is called below, which gets its class objects through it.
            en->getClass = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(en->dll, "DllGetClassObject"));
            en->dump = reinterpret_cast<DumpFn>(GetProcAddress(en->dll, "vistels_dump_tree"));
            // This changes the current directory for the whole process, so relative paths used
            // after the first Get() start from the themes folder.
            SetCurrentDirectoryW(VistelsThemesDir().c_str());
            en->Create(CLSID_factory, IID_Ifactory, &en->factory);
            if (!en->factory) return en;
            IUnknown* mgr = nullptr;
            en->factory->get_theme_mgr(&mgr);
            Imoduletheme_manager* module = nullptr;
            if (mgr) mgr->QueryInterface(IID_Imoduletheme_manager, reinterpret_cast<void**>(&module));
            if (module) {
                // Theme and package are loaded before any EngineWindow asks for a layout. The
                // results are not checked here; a failure shows up later as a layout that doesn't
                // load or draws wrong.
                module->load_module_theme((VistelsThemesDir() + L"\\theme_test.xml").c_str());
                module->load_module_ui(VistelsPackagePath().c_str());
            }
            Release(module);
            Release(mgr);
            return en;
        }();
        return *e;
    }

    template <class T>
    HRESULT Create(REFCLSID clsid, REFIID iid, T** out) {
        *out = nullptr;
        // If getClass is missing, hr becomes E_FAIL and the function returns before cf is used.
        // The result pointer was cleared first, so callers such as EngineWindow may test the
        // pointer alone.
        IClassFactory* cf = nullptr;
        HRESULT hr = getClass ? getClass(clsid, IID_IClassFactory, reinterpret_cast<void**>(&cf)) : E_FAIL;
        if (FAILED(hr)) return hr;
        hr = cf->CreateInstance(nullptr, iid, reinterpret_cast<void**>(out));
        cf->Release();
        return hr;
    }

    // Asks twice: a null buffer gives the length, then the real buffer is filled. For n = 5 it
    // holds 6 characters, terminator included, and is cut back to 5. A negative length, like a
    // missing export, gives an empty string.
    std::string Dump(HWND h) {
        if (!dump) return {};
        int n = dump(h, nullptr, 0);
        if (n < 0) return {};
        std::string s(n + 1, '\0');
        dump(h, &s[0], n + 1);
        s.resize(n);
        return s;
    }
};

// Adds no drawing or click handling of its own, so what the tests see beyond default window
// behaviour comes from the engine.
LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// The class is registered once for the process, because registering the same name again would
// fail.
HWND MakeHost() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VistelsTestHost";
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        RegisterClassW(&wc);
        registered = true;
    }
    // Starts at 10 by 10, far from the layout's 320 by 240, so the size test can tell that the
    // engine resized it. A plain popup has no frame, which lets window and client area be equally
    // large.
    return CreateWindowExW(0, L"VistelsTestHost", L"vistels test", WS_POPUP | WS_VISIBLE, 40, 40, 10, 10, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Empties the queue, then sleeps 10 ms, and repeats. The later rounds pick up what was posted or
// came due during the sleep; the default three rounds take at least about 30 ms.
void Pump(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

struct Event {
    ULONG message, wParam;
    // Held without a reference, so it serves to compare identities while the element is known to
    // be alive, and must not be called through later.
    IDispatch* element;
};

// A sink as the programs make one: a dispatch object advised on each
// element's Isite_events connection point.
class Sink : public IDispatch {
public:
    std::vector<Event> events;
    std::function<void()> inside;  // runs inside on_event
    // Starts at 1 for the test's own hold; references taken by the engine come on top.
    LONG refs = 1;
    // Answers to the event interface id as well, since a connection point asks the sink for that
    // one when it is advised. The three ids share one pointer because IDispatch is the single
    // base.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_Isite_events)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Never deletes, because the sinks are local variables. The count stays readable, and a test
    // uses it to see whether the engine has let go.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // IDispatch passes arguments last to first: rgvarg[3] is the message, rgvarg[2] the wParam and
    // rgvarg[0] the element. Another id or another argument count is refused.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (id != DISPID_on_event || !p || p->cArgs != 4) return DISP_E_MEMBERNOTFOUND;
        // Recorded before inside runs, so an event whose callback destroys the window is still
        // counted.
        events.push_back(Event{p->rgvarg[3].ulVal, p->rgvarg[2].ulVal, p->rgvarg[0].pdispVal});
        if (result) {
            result->vt = VT_I4;
            result->lVal = 0;
        }
        // Comes last because the callback may destroy the window and drop the element. Nothing
        // from the caller is touched after it.
        if (inside) inside();
        return S_OK;
    }
    // The low word of wParam carries the element's id, as in WM_COMMAND; the click test checks the
    // high word separately.
    std::vector<ULONG> Ids() const {
        std::vector<ULONG> ids;
        for (const Event& e : events) ids.push_back(LOWORD(e.wParam));
        return ids;
    }
};

// Each step runs only if the one before succeeded, and the first failure is returned. The cookie
// is thrown away, so these connections can't be ended with Unadvise and last until the engine
// drops them.
HRESULT Advise(Isite* element, IUnknown* sink) {
    IConnectionPointContainer* cpc = nullptr;
    IConnectionPoint* cp = nullptr;
    DWORD cookie = 0;
    HRESULT hr = element->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    if (SUCCEEDED(hr)) hr = cpc->FindConnectionPoint(DIID_Isite_events, &cp);
    if (SUCCEEDED(hr)) hr = cp->Advise(sink, &cookie);
    Release(cp);
    Release(cpc);
    return hr;
}

// One host window with the test layout loaded into it.
struct EngineWindow {
    HWND hwnd = nullptr;
    Iwindow_site* site = nullptr;
    Icontainer* root = nullptr;
    // Remains E_FAIL if no builder could be made, because load_config is then never reached.
    HRESULT loaded = E_FAIL;

    explicit EngineWindow(const std::wstring& layout = L"TestSkin\\Test.xml") {
        // Called first so that theme and package are in place before the layout is loaded.
        Engine& e = Engine::Get();
        hwnd = MakeHost();
        Ibuilder* builder = nullptr;
        e.Create(CLSID_builder, IID_Ibuilder, &builder);
        if (!builder) return;
        loaded = builder->load_config((VistelsThemesDir() + L"\\" + layout).c_str(), hwnd, nullptr, &site);
        // The builder goes right after loading; the window has to work on without the test's
        // reference to it.
        builder->Release();
        if (site) {
            site->draw_non_client(kDrawNonClientByEngine);
            site->get_root_container(&root);
        }
        UpdateWindow(hwnd);
        Pump();
    }
    // Works in whatever state a test leaves: Release accepts null pointers, and IsWindow skips a
    // window that was already destroyed from inside an event. The last Pump clears leftover
    // messages before the next test.
    ~EngineWindow() {
        Release(root);
        Release(site);
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        Pump(1);
    }
    // Searches nested panels too. The caller owns the reference and must release it; null means no
    // root or no such element.
    Isite* Item(LONG id) {
        Isite* s = nullptr;
        if (root) root->item_by_cookie(id, 1, &s);
        return s;
    }
    // Trades the Isite reference for one on the wanted interface, which the caller releases. Null
    // can mean a missing element or a missing interface. T has to match iid, as the cast can't
    // check it.
    template <class T>
    T* As(LONG id, REFIID iid) {
        Isite* s = Item(id);
        T* t = nullptr;
        if (s) s->QueryInterface(iid, reinterpret_cast<void**>(&t));
        Release(s);
        return t;
    }
    // Coordinates are client ones, and a negative upX means release where pressed. The messages
    // are posted, so they pass through the queue in order, and the sink hears of the click during
    // the Pump at the end.
    void Click(int x, int y, int upX = -1, int upY = -1) {
        if (upX < 0) {
            upX = x;
            upY = y;
        }
        PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        // When the release point differs, the pointer first moves there with the button held, as a
        // real drag would.
        if (upX != x || upY != y) PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(upX, upY));
        PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(upX, upY));
        Pump();
    }
    // The element's line of the tree dump as key=value pairs.
    std::map<std::string, std::string> Line(LONG id) {
        // Takes a new dump on each call, so the values are current and a stored map never follows
        // later changes.
        return testsupport::DumpElementFields(Engine::Get().Dump(hwnd), id);
    }
};

// The window's pixels as the screen has them.
struct Pixels {
    testsupport::Capture image;
    explicit Pixels(HWND hwnd) {
        // Forces a full repaint before the capture, so the pixels match the present state and not
        // the last time the window happened to paint.
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Pump(2);
        image = testsupport::CaptureClient(hwnd);
    }
    COLORREF At(int x, int y) const {
        // Pixels lie row by row with red in bits 16 to 23, whereas COLORREF keeps red lowest, so
        // the channels are taken apart and repacked: 0x2040C0 becomes RGB(0x20, 0x40, 0xC0). x and
        // y must be inside the image.
        uint32_t v = image.pixels[size_t(y) * image.width + x];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    void SavePng(const std::wstring& path) const { testsupport::WritePng(path, image); }
};

// Compares channel by channel, limit included: 20 against 32 passes, 20 against 33 fails.
bool Near(COLORREF a, COLORREF b, int tolerance = 12) {
    return abs(GetRValue(a) - GetRValue(b)) <= tolerance && abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

std::string Hex(COLORREF c) {
    char b[16];
    snprintf(b, sizeof b, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return b;
}

// Colours that share a probe's surroundings must differ by more than Near's 12 in some channel.
// kGreen and kBlock are close in green, 200 against 205, but their reds are 20 and 52.
const COLORREF kBlue = RGB(0x20, 0x40, 0xC0), kGreen = RGB(20, 200, 40), kRed = RGB(220, 30, 30),
               kYellow = RGB(240, 220, 20), kMagenta = RGB(200, 20, 200), kGrey = RGB(128, 128, 128),
               kWhite = RGB(255, 255, 255), kBlock = RGB(0x34, 0xCD, 0x5D), kTrack = RGB(0xD5, 0xF9, 0xDF),
               kBarDark = RGB(10, 20, 120);

TEST(VistelsEngine, ExportsAndClassObjectsAsTheProgramsBindThem) {
    Engine& e = Engine::Get();
    ASSERT_NE(e.dll, nullptr);
    for (const char* name : {"DllGetClassObject", "GetMainThreadClub", "set_dpi_flag", "DllCanUnloadNow"})
        EXPECT_NE(GetProcAddress(e.dll, name), nullptr) << name << " must be exported undecorated";
    auto club = reinterpret_cast<GetMainThreadClubFn>(GetProcAddress(e.dll, "GetMainThreadClub"));
    ASSERT_NE(club, nullptr);
    ASSERT_NE(club(), nullptr);
    // Two calls must give the same object, so there is one club and not a new one for each caller.
    EXPECT_EQ(club(), club());
    EXPECT_EQ(club()->init(), S_OK);
    ASSERT_NE(e.factory, nullptr);

    // Starts as a non-null dummy, so the null check below proves that the engine cleared the
    // pointer on failure. Other tests use the same trick.
    void* out = reinterpret_cast<void*>(1);
    // Panels come from layouts; the engine offers no class object for them.
    EXPECT_EQ(e.getClass(CLSID_panel, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    IClassFactory* cf = nullptr;
    ASSERT_EQ(e.getClass(CLSID_builder, IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
    IUnknown* made = nullptr;
    // The first argument asks for aggregation, which must be refused even though IID_IUnknown is
    // requested.
    EXPECT_EQ(cf->CreateInstance(e.factory, IID_IUnknown, reinterpret_cast<void**>(&made)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(cf->CreateInstance(nullptr, IID_Ifactory, reinterpret_cast<void**>(&made)), E_NOINTERFACE);
    EXPECT_EQ(made, nullptr);
    cf->Release();

    // The theme manager answers as both of its interfaces.
    IUnknown* mgr = nullptr;
    ASSERT_EQ(e.factory->get_theme_mgr(&mgr), S_OK);
    Itheme_manager* themes = nullptr;
    Imoduletheme_manager* module = nullptr;
    EXPECT_EQ(mgr->QueryInterface(IID_Itheme_manager, reinterpret_cast<void**>(&themes)), S_OK);
    EXPECT_EQ(mgr->QueryInterface(IID_Imoduletheme_manager, reinterpret_cast<void**>(&module)), S_OK);
    // These failing loads run on the shared manager that already holds the test theme and package,
    // which the later tests still draw with.
    EXPECT_TRUE(FAILED(module->load_module_ui(L"X:\\no\\such\\package.ui")));
    EXPECT_TRUE(FAILED(module->load_module_theme(L"X:\\no\\such\\theme.xml")));
    Release(themes);
    Release(module);
    Release(mgr);
    Iresource_mgr* res = nullptr;
    ASSERT_EQ(e.factory->get_resource_mgr(&res), S_OK);
    EXPECT_EQ(res->add_builder(nullptr, nullptr), E_INVALIDARG);
    Release(res);
}

TEST(VistelsEngine, LoadConfigRefusesMissingOrBrokenLayoutsWithoutSite) {
    Engine& e = Engine::Get();
    Ibuilder* builder = nullptr;
    ASSERT_EQ(e.Create(CLSID_builder, IID_Ibuilder, &builder), S_OK);
    HWND host = MakeHost();
    testsupport::ScratchDir scratch;
    // Well-formed XML, but the bound has three numbers where a rectangle needs four, so the
    // refusal must come from reading the layout.
    ASSERT_TRUE(testsupport::WriteTextFile(scratch.File(L"broken.xml"), "<config><window bound=\"0,0,10\"/></config>"));
    struct Case {
        const char* what;
        std::wstring path;
        HWND host;
    } cases[] = {
        {"no such layout", VistelsThemesDir() + L"\\TestSkin\\Absent.xml", host},
        {"broken layout", scratch.File(L"broken.xml"), host},
        {"no host window", VistelsThemesDir() + L"\\TestSkin\\Test.xml", nullptr},
        {"empty path", L"", host},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Iwindow_site* site = reinterpret_cast<Iwindow_site*>(1);
        EXPECT_TRUE(FAILED(builder->load_config(c.path.c_str(), c.host, nullptr, &site)));
        EXPECT_EQ(site, nullptr);
    }
    // All the cases but one use this same host, so the empty dump speaks for the three refused
    // layouts together.
    EXPECT_EQ(e.Dump(host), "") << "a refused layout leaves the window alone";
    builder->Release();
    DestroyWindow(host);
}

TEST(VistelsEngine, WindowTakesTheLayoutSizeAndShowsItsElements) {
    EngineWindow w;
    ASSERT_EQ(w.loaded, S_OK);
    ASSERT_NE(w.root, nullptr);
    RECT wr{}, cr{};
    GetWindowRect(w.hwnd, &wr);
    GetClientRect(w.hwnd, &cr);
    // Both rectangles must be 320 by 240, which holds because the host has no frame to take space
    // from the client area.
    EXPECT_EQ(wr.right - wr.left, 320);
    EXPECT_EQ(wr.bottom - wr.top, 240);
    EXPECT_EQ(cr.right, 320);
    EXPECT_EQ(cr.bottom, 240);

    Pixels p(w.hwnd);
    // At() computes y * width + x, so a wrong width would make each probe below read some other
    // pixel.
    ASSERT_EQ(p.image.width, 320);
    CreateDirectoryW((testsupport::ModuleFolder() + L"\\..\\screenshots").c_str(), nullptr);
    // Saved before the probes run, so a failing colour leaves a picture to look at. The pointer
    // size picks the name, which keeps 32-bit and 64-bit runs apart.
    p.SavePng(testsupport::ModuleFolder() + L"\\..\\screenshots\\vistels_window-" +
              (sizeof(void*) == 8 ? L"x86_64" : L"i686") + L".png");
    struct Probe {
        const char* what;
        int x, y;
        COLORREF colour;
    } probes[] = {
        {"root panel's theme canvas", 5, 100, kBlue},
        {"picture", 26, 56, kGreen},
        {"button's normal frame", 63, 43, kRed},
        {"hidden button shows the panel below", 200, 45, kBlue},
        {"disabled button's disabled frame", 163, 83, kGrey},
        {"visible panel over the hidden one", 150, 150, kWhite},
        {"button inside a hidden panel stays hidden", 20, 140, kWhite},
        {"progress value 50: filled half", 20, 205, kBlock},
        {"progress value 50: rest", 200, 205, kTrack},
        {"image progress at 0: background slice", 100, 218, kBarDark},
    };
    for (const Probe& pr : probes)
        EXPECT_TRUE(Near(p.At(pr.x, pr.y), pr.colour)) << pr.what << " at " << pr.x << "," << pr.y << ": "
                                                       << Hex(p.At(pr.x, pr.y)) << " want " << Hex(pr.colour);
    // The Chinese static draws glyphs: dark pixels in its box, none where
    // the button of the hidden panel would be.
    auto darkIn = [&](int left, int top, int right, int bottom) {
        // Counts pixels whose red is below 128; right and bottom are exclusive. This works on the
        // white panel only: kBlue has a red of 32 and would count as dark all over.
        int dark = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (GetRValue(p.At(x, y)) < 128) ++dark;
        return dark;
    };
    EXPECT_GT(darkIn(10, 170, 200, 190), 20) << "no glyphs drawn for the Chinese text";
    EXPECT_EQ(darkIn(10, 130, 90, 160), 0);
}

TEST(VistelsEngine, ClicksReachTheSinkOnceAndOnlyFromVisibleEnabledElements) {
    EngineWindow w;
    ASSERT_NE(w.root, nullptr);
    Sink sink;
    // Hidden and disabled elements are advised too, so their silence below comes from the engine
    // and not from a missing sink.
    for (LONG id : {2001, 2002, 2003, 2004, 2005, 2006, 2010, 2011, 2020, 2021}) {
        Isite* s = w.Item(id);
        ASSERT_NE(s, nullptr) << id;
        EXPECT_EQ(Advise(s, &sink), S_OK);
        s->Release();
    }
    struct Case {
        const char* what;
        int x, y;
        // The exact list of ids: an element reporting twice, or the panel beneath reporting as
        // well, fails the case.
        std::vector<ULONG> ids;
    } cases[] = {
        {"visible button", 100, 55, {2003}},
        {"picture over the panel", 20, 50, {2002}},
        {"hidden button: the panel below it", 200, 55, {2001}},
        {"disabled button: nothing", 200, 95, {}},
        {"button of a hidden panel: the visible panel", 50, 145, {2020}},
        {"static text", 50, 180, {2021}},
        {"outside every element", 500, 500, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.events.clear();
        w.Click(c.x, c.y);
        EXPECT_EQ(sink.Ids(), c.ids);
        for (const Event& e : sink.events) {
            EXPECT_EQ(e.message, static_cast<ULONG>(WM_COMMAND));
            EXPECT_EQ(HIWORD(e.wParam), 0);
        }
    }
    // The element that arrives is the one item_by_cookie gives.
    sink.events.clear();
    w.Click(100, 55);
    Isite* button = w.Item(2003);
    ASSERT_EQ(sink.events.size(), 1u);
    // Compared while button is still held, since the event keeps no reference of its own.
    EXPECT_EQ(sink.events[0].element, static_cast<IDispatch*>(button));
    // Pressed on one element, released on another: no click.
    sink.events.clear();
    // Presses button 2003 and lets go over 2006. Both have the sink, so a click reported by either
    // one would be seen.
    w.Click(100, 55, 280, 95);
    EXPECT_TRUE(sink.events.empty());

    // Styles change what answers.
    Isite* hidden = w.Item(2004);
    // The first argument holds the bits to set, the second the bits to clear. Once visible, 2004
    // takes the click that went to panel 2001 before.
    hidden->set_common_style(kStyleVisible, 0);
    sink.events.clear();
    w.Click(200, 55);
    EXPECT_EQ(sink.Ids(), std::vector<ULONG>{2004});
    button->set_common_style(kStyleDisabled, 0);
    sink.events.clear();
    w.Click(100, 55);
    EXPECT_TRUE(sink.events.empty()) << "disabled";
    button->set_common_style(0, kStyleDisabled);
    sink.events.clear();
    w.Click(100, 55);
    EXPECT_EQ(sink.Ids(), std::vector<ULONG>{2003});
    // A disabled panel disables what is inside it.
    Isite* panel = w.Item(2020);
    // The click at 50,180 reached text 2021 earlier. Now neither the text, nor panel 2020, nor the
    // root panel beneath may report it.
    panel->set_common_style(kStyleDisabled, 0);
    sink.events.clear();
    w.Click(50, 180);
    EXPECT_TRUE(sink.events.empty());
    Release(panel);
    Release(hidden);
    Release(button);
}

TEST(VistelsEngine, HoverAndPressShowTheirFramesAndEnablingClearsThem) {
    EngineWindow w;
    ASSERT_NE(w.root, nullptr);
    PostMessageW(w.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(100, 55));
    Pump();
    // Hover is 4, and pressing adds 8, giving the 12 checked below: a pressed button keeps its
    // hover bit.
    EXPECT_EQ(w.Line(2003)["state"], "4");
    {
        Pixels p(w.hwnd);
        EXPECT_TRUE(Near(p.At(63, 43), kYellow)) << Hex(p.At(63, 43));
    }
    PostMessageW(w.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 55));
    Pump();
    EXPECT_EQ(w.Line(2003)["state"], "12");
    {
        Pixels p(w.hwnd);
        EXPECT_TRUE(Near(p.At(63, 43), kMagenta)) << Hex(p.At(63, 43));
    }
    // Disabled while pressed, then enabled as the host does it: hover and
    // pressed are gone, the normal frame is back.
    Isite* button = w.Item(2003);
    button->set_common_style(kStyleDisabled, 0);
    // The release arrives while the button is disabled, so the pressed state can't be relied on to
    // end through a normal click.
    PostMessageW(w.hwnd, WM_LBUTTONUP, 0, MAKELPARAM(100, 55));
    Pump();
    button->set_common_style(0, kStyleDisabled);
    // The second argument names the bits to clear, as with set_common_style. The state is read
    // without pumping messages, so the change has to take effect at once.
    button->set_state(0, kStateHoverPressed, 0);
    button->repaint(0);
    EXPECT_EQ(w.Line(2003)["state"], "0");
    Pixels p(w.hwnd);
    EXPECT_TRUE(Near(p.At(63, 43), kRed)) << Hex(p.At(63, 43));
    Release(button);
}

TEST(VistelsEngine, SinkThatDestroysTheWindowInsideTheEventDoesNotBreakTheEngine) {
    for (bool dropReferences : {false, true}) {
        SCOPED_TRACE(dropReferences ? "and drops every engine reference" : "keeps its references");
        // On the heap, so that the test picks the moment of destruction: after the elements still
        // held have been tried, and before the sinks go out of scope.
        auto* w = new EngineWindow;
        ASSERT_NE(w->root, nullptr);
        Sink first, second;
        Isite* close = w->Item(2006);
        Istatic_site* text = w->As<Istatic_site>(2021, IID_Istatic_site);
        ASSERT_NE(text, nullptr);
        // Runs in the middle of the engine's click handling. In the second round it also gives up
        // root, site and the clicked element, so the engine must keep alive whatever it still
        // needs to return from the event.
        first.inside = [&] {
            DestroyWindow(w->hwnd);
            if (dropReferences) {
                Release(w->root);
                Release(w->site);
                close->Release();
                close = nullptr;
            }
        };
        ASSERT_EQ(Advise(close, &first), S_OK);
        // Advised on the same element after first, so it is next in line when the window goes; it
        // must then hear nothing.
        ASSERT_EQ(Advise(close, &second), S_OK);
        w->Click(280, 95);
        EXPECT_EQ(first.events.size(), 1u);
        EXPECT_TRUE(second.events.empty()) << "no events after the window is gone";
        EXPECT_FALSE(IsWindow(w->hwnd));
        // Elements still held work as objects and draw nothing.
        EXPECT_EQ(text->set_text(L"after"), S_OK);
        EXPECT_EQ(text->repaint(1), S_OK);
        EXPECT_EQ(text->set_common_style(0, kStyleVisible), S_OK);
        Release(text);
        // The callback has set close to null if it released it, which prevents a second release
        // here.
        if (close) close->Release();
        delete w;
        // A count of 1 is the test's own starting hold; anything above it would be a reference the
        // engine kept after the window and its elements were gone.
        EXPECT_LE(first.refs, 1) << "the engine let go of the sink";
    }
}

TEST(VistelsEngine, ItemByCookieRecursiveOrNot) {
    EngineWindow w;
    ASSERT_NE(w.root, nullptr);
    struct Case {
        // 2021 lies inside a panel, so it is found only with recursive set. 2011 is found although
        // its panel is hidden: the lookup doesn't care about visibility.
        LONG id;
        LONG recursive;
        bool found;
    } cases[] = {
        {2001, 0, true}, {2003, 0, true}, {2021, 0, false}, {2021, 1, true}, {2011, 1, true}, {9999, 1, false}, {0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Isite* s = reinterpret_cast<Isite*>(1);
        HRESULT hr = w.root->item_by_cookie(c.id, c.recursive, &s);
        if (c.found) {
            EXPECT_EQ(hr, S_OK);
            ASSERT_NE(s, nullptr);
            s->Release();
        } else {
            // S_FALSE counts as success for SUCCEEDED, so callers have to look at the pointer or
            // the exact code to notice a missing element.
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(s, nullptr);
        }
    }
    // A panel is a container of its own elements; other kinds are not.
    Icontainer* panel = w.As<Icontainer>(2020, IID_Icontainer);
    ASSERT_NE(panel, nullptr);
    Isite* s = nullptr;
    EXPECT_EQ(panel->item_by_cookie(2022, 0, &s), S_OK);
    Release(s);
    // The search goes downwards from the panel it is called on; 2003 lies outside, so even a
    // recursive call misses it.
    EXPECT_EQ(panel->item_by_cookie(2003, 1, &s), S_FALSE);
    Release(panel);
    // 2003 was found above, so null here means that the interface is refused.
    EXPECT_EQ(w.As<Icontainer>(2003, IID_Icontainer), nullptr);
    // Each element answers for its own kind only.
    EXPECT_EQ(w.As<Ibutton_site>(2021, IID_Ibutton_site), nullptr);
    Ibutton_site* b = w.As<Ibutton_site>(2003, IID_Ibutton_site);
    ASSERT_NE(b, nullptr);
    Isite* same = w.Item(2003);
    // Comparing pointers as Isite works only because the element hands out one object for its
    // different interfaces.
    EXPECT_EQ(static_cast<Isite*>(b), same) << "one identity for every view of an element";
    Release(same);
    Release(b);
}

TEST(VistelsEngine, ElementOperationsChangeWhatIsShown) {
    EngineWindow w;
    ASSERT_NE(w.root, nullptr);
    // Texts.
    Istatic_site* label = w.As<Istatic_site>(2021, IID_Istatic_site);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(w.Line(2021)["text"], "中文&测试");
    label->set_text(L"正在下载：42%\nline two");
    // The dump writes a line break as backslash and n, which keeps each element on a single line
    // for Line() to read.
    EXPECT_EQ(w.Line(2021)["text"], "正在下载：42%\\nline two");
    Release(label);
    Ibutton_site* button = w.As<Ibutton_site>(2003, IID_Ibutton_site);
    button->set_text(L"立即升级");
    EXPECT_EQ(w.Line(2003)["text"], "立即升级");
    Release(button);
    // Visibility through the common style.
    Isite* panel = w.Item(2010);
    panel->set_common_style(kStyleVisible, 0);
    EXPECT_EQ(w.Line(2011)["shown"], "1");
    panel->set_common_style(0, kStyleVisible);
    // Two separate values: visible is the element's own style, shown also takes the panels around
    // it into account. Hiding panel 2010 changes only shown for 2011.
    EXPECT_EQ(w.Line(2011)["shown"], "0");
    EXPECT_EQ(w.Line(2011)["visible"], "1");
    Release(panel);
    // Progress values are kept inside 0..100.
    Iprogress_site* bar = w.As<Iprogress_site>(2022, IID_Iprogress_site);
    ASSERT_NE(bar, nullptr);
    // Values outside the range are moved to the nearer end: 150 becomes 100 and -5 becomes 0.
    for (auto [in, shown] : std::vector<std::pair<LONG, const char*>>{{73, "73"}, {150, "100"}, {-5, "0"}, {100, "100"}}) {
        bar->set_value(in);
        EXPECT_EQ(w.Line(2022)["value"], shown) << in;
    }
    bar->set_value(100);
    {
        Pixels p(w.hwnd);
        // At value 50 this part of the bar still showed the track colour; at 100 the filled part
        // must have reached it.
        EXPECT_TRUE(Near(p.At(205, 205), kBlock)) << Hex(p.At(205, 205));
    }
    Release(bar);
    // Images by the id the resource builder gives for a layout name.
    Ires_builder* res = nullptr;
    ASSERT_EQ(Engine::Get().Create(CLSID_res_builder, IID_Ires_builder, &res), S_OK);
    ASSERT_EQ(res->set_config(nullptr, (VistelsThemesDir() + L"\\TestSkin\\Test.xml").c_str()), S_OK);
    // none starts at -1, so the 0 expected after the failed lookup proves that the output was
    // written.
    LONG btnId = 0, greenId = 0, none = -1;
    EXPECT_EQ(res->convert_IDI2resID(L"IDI_BTN", &btnId), S_OK);
    // Written in lower case although the layout's name is IDI_GREEN: names are matched without
    // regard to case.
    EXPECT_EQ(res->convert_IDI2resID(L"idi_green", &greenId), S_OK);
    EXPECT_NE(btnId, 0);
    EXPECT_NE(btnId, greenId);
    EXPECT_TRUE(FAILED(res->convert_IDI2resID(L"IDI_NOT_DECLARED", &none)));
    EXPECT_EQ(none, 0);
    Iresource_mgr* mgr = nullptr;
    Engine::Get().factory->get_resource_mgr(&mgr);
    // Ties the resource builder to this window before one of its ids is used on the window's
    // picture.
    EXPECT_EQ(mgr->add_builder(w.hwnd, res), S_OK);
    Release(mgr);
    Ipicture_site* picture = w.As<Ipicture_site>(2002, IID_Ipicture_site);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(w.Line(2002)["image"], "IDI_GREEN");
    EXPECT_EQ(picture->load_image_by_id(btnId), S_OK);
    EXPECT_EQ(w.Line(2002)["image"], "IDI_BTN");
    {
        // A picture shows its whole image: the four-frame strip squeezed.
        Pixels p(w.hwnd);
        // The picture spans x 10 to 42, so four frames squeezed into 32 pixels get 8 each. x = 12
        // falls in the first frame, the normal red one, and x = 40 in the last, the disabled grey
        // one.
        EXPECT_TRUE(Near(p.At(12, 56), kRed)) << Hex(p.At(12, 56));
        EXPECT_TRUE(Near(p.At(40, 56), kGrey)) << Hex(p.At(40, 56));
    }
    EXPECT_EQ(picture->load_image_by_id(0x7FFFFF), E_INVALIDARG);
    EXPECT_EQ(w.Line(2002)["image"], "IDI_BTN") << "an unknown id keeps the image";
    Release(picture);
    Release(res);
    // Integer properties: a picture of one frame stays as it is.
    ISimpleExtend* extend = w.As<ISimpleExtend>(2002, IID_ISimpleExtend);
    ASSERT_NE(extend, nullptr);
    EXPECT_EQ(extend->SetIntegerValue(10005, 40), S_OK);
    Release(extend);
}

TEST(VistelsEngine, TextElementTakesThemeInsetsAndScrollsLongText) {
    EngineWindow w;
    ASSERT_NE(w.root, nullptr);
    Itext_site* text = w.As<Itext_site>(2030, IID_Itext_site);
    ASSERT_NE(text, nullptr);
    // Filled with ones, so the zeros read back must have been written by the call.
    RECT inset{1, 1, 1, 1};
    EXPECT_EQ(text->get_view_inset(&inset), S_OK);
    EXPECT_EQ(inset.left, 0);
    EXPECT_EQ(inset.bottom, 0);
    // Insets larger than the room are accepted, as 300 from the top is more than the window's 240.
    // Only negative values are refused.
    RECT set{300, 300, 0, 0};
    EXPECT_EQ(text->set_view_inset(&set), S_OK);
    EXPECT_EQ(text->get_view_inset(&inset), S_OK);
    EXPECT_TRUE(EqualRect(&inset, &set));
    RECT negative{-1, 0, 0, 0};
    EXPECT_EQ(text->set_view_inset(&negative), E_INVALIDARG);

    // Theme objects come from the theme manager by style name.
    IUnknown* mgrUnknown = nullptr;
    Engine::Get().factory->get_theme_mgr(&mgrUnknown);
    Itheme_manager* mgr = nullptr;
    mgrUnknown->QueryInterface(IID_Itheme_manager, reinterpret_cast<void**>(&mgr));
    IUnknown* theme = nullptr;
    EXPECT_EQ(mgr->create_theme(IID_Itext_theme, st_text, L"text10gray33", &theme), S_OK);
    ASSERT_NE(theme, nullptr);
    IUnknown* missing = reinterpret_cast<IUnknown*>(1);
    EXPECT_TRUE(FAILED(mgr->create_theme(IID_Itext_theme, st_text, L"no_such_style", &missing)));
    EXPECT_EQ(missing, nullptr);
    // The style name exists, so it is the kind, 3 instead of st_text, that must be refused.
    EXPECT_TRUE(FAILED(mgr->create_theme(IID_Itext_theme, 3, L"text10gray33", &missing)));
    EXPECT_EQ(text->set_theme(theme), S_OK);
    EXPECT_EQ(w.Line(2030)["theme"], "text10gray33");
    // The test's reference is dropped before the pixels are checked, so the element has to hold on
    // to the theme by itself.
    Release(theme);
    Release(mgr);
    Release(mgrUnknown);
    {
        Pixels p(w.hwnd);
        EXPECT_TRUE(Near(p.At(300, 225), RGB(0xFF, 0xE0, 0xE0))) << "the new theme's canvas: " << Hex(p.At(300, 225));
    }

    // A long document with a scroll bar: the wheel scrolls, and stops at
    // both ends.
    std::wstring doc;
    // Numbered lines of mixed Chinese and Latin text, 300 of them, to make the document far longer
    // than the element can show.
    for (int i = 0; i < 300; ++i) doc += L"第" + std::to_wstring(i) + L"条 协议条款 terms and conditions apply here.\r\n";
    Isite* site = w.Item(2030);
    site->set_common_style(0x200000, 0);
    EXPECT_EQ(text->set_text(doc.c_str()), S_OK);
    EXPECT_EQ(w.Line(2030)["value"], "0");
    POINT over{260, 170};
    // WM_MOUSEWHEEL carries screen coordinates, unlike the button messages in Click, so the point
    // must be converted.
    ClientToScreen(w.hwnd, &over);
    // A negative delta scrolls down. The message is sent, not posted, so the new position can be
    // read from the dump as soon as the call returns.
    SendMessageW(w.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(over.x, over.y));
    int afterOne = std::stoi(w.Line(2030)["value"]);
    EXPECT_GT(afterOne, 0);
    // 5000 notches for a 300-line document are sure to reach the end, whatever one notch scrolls.
    for (int i = 0; i < 5000; ++i) SendMessageW(w.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(over.x, over.y));
    int bottom = std::stoi(w.Line(2030)["value"]);
    EXPECT_GT(bottom, afterOne);
    SendMessageW(w.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(over.x, over.y));
    EXPECT_EQ(std::stoi(w.Line(2030)["value"]), bottom) << "stops at the end";
    // A click on the scroll bar's track above the thumb pages back up.
    w.Click(305, 125);
    int paged = std::stoi(w.Line(2030)["value"]);
    EXPECT_LT(paged, bottom);
    // Above zero, because the click should go back by a page and not jump to the start.
    EXPECT_GT(paged, 0);
    for (int i = 0; i < 5000; ++i) SendMessageW(w.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(over.x, over.y));
    EXPECT_EQ(w.Line(2030)["value"], "0");
    {
        Pixels p(w.hwnd);
        p.SavePng(testsupport::ModuleFolder() + L"\\..\\screenshots\\vistels_text-" +
                  (sizeof(void*) == 8 ? L"x86_64" : L"i686") + L".png");
    }
    // New text starts at the top again.
    SendMessageW(w.hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(over.x, over.y));
    // The very same text is set again, after one notch down: the position must return to 0 even
    // though the content hasn't changed.
    text->set_text(doc.c_str());
    EXPECT_EQ(w.Line(2030)["value"], "0");
    Release(site);
    Release(text);
}

// The dump reaches another window by WM_COPYDATA, as a test in another
// process would ask for it.
std::string g_copied;
LRESULT CALLBACK ReplyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COPYDATA) {
        auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
        // A size of 0 must be ruled out first, since cbData - 1 would wrap to a huge length. The
        // minus one drops the terminator: 6 bytes give 5 characters. The text is copied because
        // the sender's buffer is valid only during the message.
        if (cds->dwData == 0x5654444D && cds->cbData > 0)
            g_copied.assign(static_cast<const char*>(cds->lpData), cds->cbData - 1);
        return TRUE;
    }
    return DefWindowProcW(h, m, w, l);
}

TEST(VistelsEngine, TreeDumpAnswersTheRegisteredMessage) {
    EngineWindow w;
    ASSERT_NE(w.root, nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = ReplyProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VistelsDumpReply";
    RegisterClassW(&wc);
    // A message-only window is never shown, but it still receives messages sent to its handle.
    HWND reply = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    g_copied.clear();
    // Registering the same string gives the same number throughout the session, which is how
    // separate programs agree on this message.
    UINT msg = RegisterWindowMessageW(L"vistels.dump_tree");
    // The engine's answer by WM_COPYDATA arrives while this call is still running, so g_copied is
    // ready when it returns and nothing needs to be pumped.
    EXPECT_EQ(SendMessageW(w.hwnd, msg, reinterpret_cast<WPARAM>(reply), 0), 1);
    std::string direct = Engine::Get().Dump(w.hwnd);
    EXPECT_EQ(g_copied, direct);
    // rfind with start 0 can match only at the very beginning, so this tests for a prefix.
    EXPECT_EQ(direct.rfind("window bound=0,0,320,240\n", 0), 0u);
    EXPECT_NE(direct.find("  panel id=2001 bound=0,0,320,240 visible=1 shown=1 enabled=1"), std::string::npos);
    // Indentation shows the nesting, two more spaces for each level. Bounds are left, top, right,
    // bottom in window coordinates, not relative to the panel.
    EXPECT_NE(direct.find("    picture id=2002 bound=10,40,42,72 visible=1 shown=1"), std::string::npos);
    EXPECT_NE(direct.find("  button id=2005 bound=160,80,240,110 visible=1 shown=1 enabled=0"), std::string::npos);
    // Button 2011 has its own visible style set, but its panel is hidden, hence visible=1 with
    // shown=0.
    EXPECT_NE(direct.find("    button id=2011 bound=10,130,90,160 visible=1 shown=0"), std::string::npos);
    DestroyWindow(reply);
}

}  // namespace
