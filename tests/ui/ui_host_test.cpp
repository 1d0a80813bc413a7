// The UI-engine host with the real engine and the installer's own theme
// package, carried by this test program as its UI cabinet (resource 324).
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine_windows.h"
#include "host_test_support.h"
#include "resource_unpack.h"
#include "support/test_support.h"
#include "ui_host.h"
#include "wtl_window.h"

namespace {

using namespace vistelsUI;
using hosttest::DumpTree;
using hosttest::ElementLine;
using testsupport::ScratchDir;
using wtl::CComPtr;

std::wstring TempUnpackFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring t(temp);
    if (!t.empty() && t.back() == L'\\') t.pop_back();
    return t + L"\\" + kUiPackageFolderName;
}

std::wstring LongPath(const std::wstring& p) {
    wchar_t b[MAX_PATH] = {};
    DWORD n = GetLongPathNameW(p.c_str(), b, MAX_PATH);
    return n && n < MAX_PATH ? std::wstring(b) : p;
}

class UiHost : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override { CoUninitialize(); }
};

// An engine-drawn window of any layout that records the element events it
// was advised for.
class LayoutWindow : public wtl::IDispEventSimpleImpl<1, LayoutWindow, &kSiteEventsIid>,
                     public wtl::CWindowImpl<LayoutWindow, wtl::CWindow, wtl::CWinTraits<WS_POPUP | WS_VISIBLE, 0>>,
                     public CBaseWindow {
public:
    DECLARE_WND_CLASS(L"ZeqHostTestLayoutWindow")
    std::vector<LONG> advise;
    std::vector<ULONG> events;
    int bound = 0, advised = 0;

    LayoutWindow(const wchar_t* layout, std::vector<LONG> ids = {}) : advise(std::move(ids)) {
        m_layoutPath = GetThemePath(layout);
    }
    ~LayoutWindow() override {
        if (m_hWnd) ::DestroyWindow(m_hWnd);
    }
    HWND GetHWND() override { return m_hWnd; }
    void Show(int show) override { ShowWindow(show ? SW_SHOW : SW_HIDE); }
    void Create(HWND parent, const RECT*) override {
        RECT r = {0, 0, 50, 50};  // the layout gives the size
        wtl::CWindowImpl<LayoutWindow, wtl::CWindow, wtl::CWinTraits<WS_POPUP | WS_VISIBLE, 0>>::Create(parent, &r);
    }
    void BindElements() override { ++bound; }
    void AdviseEvents() override {
        ++advised;
        for (LONG id : advise) AdviseElement(m_rootContainer, id, GetSinkDispatch());
    }

    BEGIN_MSG_MAP(LayoutWindow)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
    END_MSG_MAP()
    BEGIN_SINK_MAP(LayoutWindow)
        SINK_ENTRY_INFO(1, DIID_Isite_events, DISPID_on_event, OnSiteEvent, &kSiteEventInfo)
    END_SINK_MAP()

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) { return OnInit(0); }
    LONG OnSiteEvent(ULONG message, ULONG wParam, ULONG, IDispatch*) {
        if (message == WM_COMMAND) events.push_back(wParam);
        return 0;
    }
};

void UnpackAndLoad() {
    ASSERT_EQ(UnpackUiResources(), 1);
    ASSERT_EQ(LoadUiEngine(), 1);
}

TEST_F(UiHost, UnpackWritesTheEngineAndThemeAgainOverAnOldFolderAndLoadLoadsThem) {
    // An earlier run's folder with a file that is not part of the package.
    std::wstring folder = TempUnpackFolder();
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring stale = folder + L"\\stale.txt";
    ASSERT_TRUE(testsupport::WriteTextFile(stale, "old"));
    std::wstring engine = folder + L"\\vistels.dll";
    ASSERT_TRUE(testsupport::WriteTextFile(engine, "an old engine"));

    ASSERT_EQ(UnpackUiResources(), 1);
    EXPECT_EQ(LongPath(GetUiUnpackFolder()), LongPath(folder));
    EXPECT_FALSE(testsupport::Exists(stale));
    for (const wchar_t* name : {L"vistels.dll", L"themes\\theme_VurUruroroZoz.xml",
                                L"themes\\VurUruroroZoz\\VurUruroroZoz.ui"})
        EXPECT_FALSE(GetUnpackPath(name).empty()) << testsupport::WideToUtf8(name);
    WIN32_FILE_ATTRIBUTE_DATA fa = {};
    ASSERT_TRUE(GetFileAttributesExW(engine.c_str(), GetFileExInfoStandard, &fa));
    EXPECT_GT(fa.nFileSizeLow, 10000u);  // the carried engine, not the old file
    EXPECT_TRUE(GetUnpackPath(L"no-such-file.dll").empty());

    EXPECT_EQ(GetModuleHandleW(L"vistels.dll"), nullptr);
    ASSERT_EQ(LoadUiEngine(), 1);
    EXPECT_NE(GetEngineRoot(), nullptr);
    EXPECT_NE(GetModuleHandleW(L"vistels.dll"), nullptr);
    EXPECT_NE(GetEngineMainThreadClub(), nullptr);
    EXPECT_EQ(GetEngineMainThreadClub(), GetEngineMainThreadClub());
    // The layouts' image paths are relative to the themes folder.
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    EXPECT_EQ(LongPath(cwd), LongPath(folder + L"\\themes"));
    EXPECT_EQ(GetThemePath(kMainFrameLayout), GetUiThemesFolder() + L"\\VurUruroroZoz\\MainFrame.xml");
}

// The engine file as the unpack folder may hold it.
enum class EngineFile { Missing, Tampered, NotAnEngine };

TEST_F(UiHost, AnEngineThatIsMissingOrNotTheCarriedOneIsNeverLoaded) {
    ASSERT_EQ(UnpackUiResources(), 1);
    std::wstring carried = GetUnpackPath(L"vistels.dll");
    ASSERT_FALSE(carried.empty());
    std::ifstream in(carried.c_str(), std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 4096u);

    for (EngineFile kind : {EngineFile::Missing, EngineFile::Tampered, EngineFile::NotAnEngine}) {
        ScratchDir dir;
        CreateDirectoryW(dir.File(L"themes").c_str(), nullptr);
        std::string bytes = image;
        if (kind == EngineFile::Tampered) bytes[bytes.size() / 2] ^= 0x5A;  // one byte of the code changed
        if (kind != EngineFile::Missing) {
            if (kind == EngineFile::NotAnEngine) {
                // a trusted library of the system, under the engine's name
                wchar_t sys[MAX_PATH];
                GetSystemDirectoryW(sys, MAX_PATH);
                ASSERT_TRUE(CopyFileW((std::wstring(sys) + L"\\version.dll").c_str(),
                                      dir.File(L"vistels.dll").c_str(), FALSE));
            } else {
                std::ofstream out(dir.File(L"vistels.dll").c_str(), std::ios::binary);
                out.write(bytes.data(), (std::streamsize)bytes.size());
            }
        }
        uihost_test::SetUnpackFolder(dir.path());
        SCOPED_TRACE((int)kind);
        EXPECT_EQ(LoadUiEngineDll(), nullptr);
        EXPECT_EQ(LoadUiEngine(), 0);
        EXPECT_EQ(GetModuleHandleW(L"vistels.dll"), nullptr);
        EXPECT_EQ(GetEngineRoot(), nullptr);
        void* object = nullptr;
        EXPECT_EQ(CreateEngineObject(CLSID_builder, IID_Ibuilder, &object), E_FAIL);
        EXPECT_EQ(object, nullptr);
        EXPECT_FALSE(CreateWindowSite(L"x.xml", GetDesktopWindow(), nullptr, nullptr, nullptr));
    }
}

TEST_F(UiHost, ClassFactoryNeedsTheEnginesExport) {
    EXPECT_FALSE(ResolveEngineClassFactory(nullptr));
    EXPECT_FALSE(ResolveEngineClassFactory(GetModuleHandleW(L"kernel32.dll")));
    void* object = nullptr;
    EXPECT_EQ(CreateEngineObject(CLSID_factory, IID_Ifactory, &object), E_FAIL);
    EXPECT_EQ(GetEngineMainThreadClub(), nullptr);  // no engine in the process

    ASSERT_EQ(UnpackUiResources(), 1);
    HMODULE engine = LoadUiEngineDll();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(ResolveEngineClassFactory(engine));
    // A class the engine does not have: no factory comes back.
    EXPECT_EQ(CreateEngineObject(IID_IUnknown, IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CreateEngineObject(CLSID_factory, IID_Ifactory, &object), S_OK);
    ASSERT_NE(object, nullptr);
    static_cast<IUnknown*>(object)->Release();
}

TEST_F(UiHost, WithoutTheUiPackageLoadFailsAndLoadsNoTheme) {
    ASSERT_EQ(UnpackUiResources(), 1);
    ASSERT_TRUE(DeleteFileW(GetUnpackPath(L"themes\\VurUruroroZoz\\VurUruroroZoz.ui").c_str()));
    EXPECT_EQ(LoadUiEngine(), 0);
    EXPECT_NE(GetEngineRoot(), nullptr);  // the engine itself is there
    // No layout can be built: the layouts live in the package.
    LayoutWindow w(kMainFrameLayout);
    w.Create(nullptr, nullptr);
    ASSERT_NE(w.m_hWnd, nullptr);
    EXPECT_EQ(w.WindowSite(), nullptr);
    EXPECT_EQ(w.RootContainer(), nullptr);
    EXPECT_TRUE(GetElementById(w.RootContainer(), 1001) == nullptr);
    // The element operations find nothing and do nothing.
    ShowElementById(w.RootContainer(), 1001, TRUE);
    EnableElementById(w.RootContainer(), 1009, FALSE);
    SetElementImageById(w.RootContainer(), TRUE, 1014, 1);
}

struct Row {
    LONG id;
    const char* kind;
    const char* bound;
    bool visible;
};

// The installer's layouts: every element the window code looks up.
const Row kMainFrame[] = {
    {1001, "panel", "0,0,600,380", true},     {1015, "panel", "0,0,600,380", true},
    {1028, "panel", "0,0,600,380", true},     {1014, "picture", "0,0,600,380", true},
    {1005, "panel", "14,333,586,373", true},  {1006, "progress", "72,350,433,356", true},
    {1007, "static", "441,342,581,362", true}, {1008, "static", "34,8,234,24", true},
    {1124, "picture", "12,7,30,25", true},    {1016, "panel", "0,0,600,380", false},
    {1020, "picture", "150,34,450,294", true}, {1011, "panel", "0,0,600,380", false},
    {1009, "button", "572,4,596,28", true},   {1010, "button", "548,4,572,28", true},
};
const Row kMessageBox[] = {
    {1036, "panel", "0,0,280,320", true},      {1099, "panel", "16,128,264,304", true},
    {1100, "button", "32,222,248,262", true},  {1101, "static", "112,274,172,288", true},
    {1109, "static", "32,152,258,200", true},  {1097, "panel", "0,0,280,320", false},
    {1102, "panel", "16,96,264,304", true},    {1103, "button", "32,222,248,262", true},
    {1104, "static", "112,274,172,288", true}, {1105, "static", "93,112,188,131", true},
    {1111, "static", "32,112,92,130", true},   {1112, "static", "185,112,224,130", true},
    {1114, "static", "32,144,248,208", true},  {1098, "panel", "0,0,280,320", false},
    {1106, "panel", "16,128,264,304", true},   {1107, "button", "32,222,248,262", true},
    {1108, "static", "112,274,172,288", true}, {1117, "static", "30,152,258,200", true},
    {1110, "static", "34,8,234,24", true},     {1118, "button", "250,0,280,30", true},
    {1125, "picture", "12,7,30,25", true},
};

struct LayoutCase {
    const wchar_t* layout;
    const Row* rows;
    size_t count;
    int width, height;
};

TEST_F(UiHost, LayoutsHoldEveryElementWithItsBoundAndVisibilityAndSizeTheWindow) {
    UnpackAndLoad();
    const LayoutCase cases[] = {{kMainFrameLayout, kMainFrame, std::size(kMainFrame), 600, 380},
                                {kMessageBoxLayout, kMessageBox, std::size(kMessageBox), 280, 320}};
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.layout));
        LayoutWindow w(c.layout);
        w.Create(nullptr, nullptr);
        ASSERT_NE(w.m_hWnd, nullptr);
        EXPECT_TRUE(w.IsCreated());
        ASSERT_NE(w.WindowSite(), nullptr);
        ASSERT_NE(w.RootContainer(), nullptr);
        EXPECT_NE(w.ResBuilder(), nullptr);
        EXPECT_EQ(w.bound, 1);
        EXPECT_EQ(w.advised, 1);
        EXPECT_EQ(w.GetStyle() & 0xC000, 0xC000u);
        RECT r;
        w.GetWindowRect(&r);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);

        std::string dump = DumpTree(w.m_hWnd);
        ASSERT_FALSE(dump.empty());
        for (size_t i = 0; i < c.count; ++i) {
            const Row& row = c.rows[i];
            SCOPED_TRACE(row.id);
            EXPECT_TRUE(GetElementById(w.RootContainer(), row.id) != nullptr);
            auto e = ElementLine(dump, row.id);
            EXPECT_EQ(e["kind"], row.kind);
            EXPECT_EQ(e["bound"], row.bound);
            EXPECT_EQ(e["visible"], row.visible ? "1" : "0");
        }
        for (LONG unknown : {0L, 4242L, 1012L})
            EXPECT_TRUE(GetElementById(w.RootContainer(), unknown) == nullptr) << unknown;
    }
}

TEST_F(UiHost, LayoutImagesResolveToDistinctIdsThroughTheWindowsBuilder) {
    UnpackAndLoad();
    LayoutWindow w(kMainFrameLayout);
    w.Create(nullptr, nullptr);
    ASSERT_NE(w.ResBuilder(), nullptr);
    LONG f1 = ConvertImageNameToId(w.ResBuilder(), L"IDI_FRAME_1_STATIC");
    LONG f2 = ConvertImageNameToId(w.ResBuilder(), L"IDI_FRAME_2_STATIC");
    LONG f3 = ConvertImageNameToId(w.ResBuilder(), L"IDI_FRAME_3_STATIC");
    EXPECT_NE(f1, 0);
    EXPECT_NE(f1, f2);
    EXPECT_NE(f2, f3);
    EXPECT_EQ(ConvertImageNameToId(nullptr, L"IDI_FRAME_1_STATIC"), 0);
    EXPECT_EQ(ConvertImageNameToId(w.ResBuilder(), nullptr), 0);

    SetElementImageById(w.RootContainer(), TRUE, 1014, f2);
    EXPECT_EQ(ElementLine(DumpTree(w.m_hWnd), 1014)["image"], "IDI_FRAME_2_STATIC");
}

TEST_F(UiHost, ElementOperationsChangeVisibilityStateAndText) {
    UnpackAndLoad();
    LayoutWindow w(kMainFrameLayout);
    w.Create(nullptr, nullptr);
    Icontainer* root = w.RootContainer();
    ASSERT_NE(root, nullptr);
    auto field = [&](LONG id, const char* name) { return ElementLine(DumpTree(w.m_hWnd), id)[name]; };

    ShowElementById(root, 1016, TRUE);
    EXPECT_EQ(field(1016, "visible"), "1");
    EXPECT_EQ(field(1020, "shown"), "1");
    ShowElementById(root, 1015, FALSE);
    EXPECT_EQ(field(1015, "visible"), "0");
    EXPECT_EQ(field(1006, "shown"), "0");  // inside the hidden group
    EXPECT_EQ(field(1006, "visible"), "1");

    // Pressed and hovered while disabled: enabling clears both states.
    CComPtr<Isite> close = GetElementById(root, 1009);
    ASSERT_TRUE(close != nullptr);
    EnableElement(close, FALSE);
    EXPECT_EQ(field(1009, "enabled"), "0");
    close->set_state(kStateHoverPressed, 0, 0);
    EXPECT_EQ(field(1009, "state"), "12");
    EnableElementById(root, 1009, TRUE);
    EXPECT_EQ(field(1009, "enabled"), "1");
    EXPECT_EQ(field(1009, "state"), "0");

    SetElementText(GetElementById(root, 1007), L"正在安装： 12%");
    EXPECT_EQ(field(1007, "text"), hosttest::Utf8(L"正在安装： 12%"));

    // Null elements and containers: nothing happens, nothing breaks.
    ShowElement(nullptr, TRUE);
    EnableElement(nullptr, TRUE);
    SetElementText(nullptr, L"x");
    SetElementIntValue(nullptr, 10005, 40);
    ShowElementById(nullptr, 1001, FALSE);
    EXPECT_TRUE(GetElementById(nullptr, 1001) == nullptr);
    // A picture has no text: the operation leaves it alone.
    SetElementText(GetElementById(root, 1124), L"x");
    EXPECT_EQ(field(1124, "text"), "");
}

TEST_F(UiHost, ConnectionsAreRecordedOnlyWhenTheElementAcceptedTheSink) {
    UnpackAndLoad();
    LayoutWindow w(kMainFrameLayout, {1009, 1010, 4242});
    w.Create(nullptr, nullptr);
    ASSERT_NE(w.RootContainer(), nullptr);
    ASSERT_EQ(w.Connections().size(), 2u);  // no element 4242
    for (const SiteConnection& c : w.Connections()) {
        EXPECT_TRUE(IsEqualIID(c.iid, DIID_Isite_events));
        EXPECT_NE(c.cookie, 0u);
    }
    CComPtr<Isite> close = GetElementById(w.RootContainer(), 1009);
    EXPECT_EQ(w.Connections()[0].element, close.p);
    EXPECT_EQ(w.AddConnection(close, nullptr), E_INVALIDARG);
    EXPECT_EQ(w.AddConnection(nullptr, w.GetSinkDispatch()), E_INVALIDARG);
    EXPECT_EQ(w.Connections().size(), 2u);

    // A real click reaches the sink once, as WM_COMMAND with the element's id.
    hosttest::Pump(100);
    hosttest::PostClick(w.m_hWnd, 584, 16);
    hosttest::PumpUntil([&] { return !w.events.empty(); }, testsupport::kHangGuardMs);
    hosttest::Pump(100);
    EXPECT_EQ(w.events, (std::vector<ULONG>{1009}));
}

}  // namespace
