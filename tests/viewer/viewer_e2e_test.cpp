// Covenview.exe started as the installer starts it: from its own folder
// (with a blank in the path), next to the document, with /Content= and
// /Title=. What it shows is read through the engine's element-tree dump.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "test_seams.h"
#include "viewer/viewer_run.h"

namespace {

using namespace viewertest;

const wchar_t kLicenceTitle[] = L"软件许可协议";
// UTF-8, CRLF line ends, a NUL byte after which nothing is shown.
const char kLicenceBytes[] =
    "软件许可协议\r\n第一条 本协议是您与Zeq之间的法律协议。\r\n第二条 请仔细阅读。\r\n可见部分到此为止。\0隐藏的内容 hidden\r\n";
const std::string kLicence(kLicenceBytes, sizeof kLicenceBytes - 1);
const char kLicenceShown[] =
    "软件许可协议\\r\\n第一条 本协议是您与Zeq之间的法律协议。\\r\\n第二条 请仔细阅读。\\r\\n可见部分到此为止。";

// ---- the tests ----

TEST(ViewerWindow, ShowsTitleAndDocument) {
    ViewerFolder folder;
    std::wstring doc = folder.File(L"licence.rtf");
    ASSERT_TRUE(testsupport::WriteTextFile(doc, kLicence));
    ViewerRun run(folder, ViewerRun::InstallerArgs(doc, kLicenceTitle));
    ASSERT_TRUE(run.started());
    HWND h = run.WaitForWindow();
    ASSERT_NE(nullptr, h) << "no window";

    EXPECT_EQ(kLicenceTitle, WindowText(h));
    DWORD style = (DWORD)GetWindowLongPtrW(h, GWL_STYLE);
    EXPECT_EQ((DWORD)WS_POPUP, style & (WS_POPUP | WS_CAPTION | WS_THICKFRAME));
    EXPECT_NE(0u, style & WS_CLIPCHILDREN);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(540, r.right - r.left);
    EXPECT_EQ(360, r.bottom - r.top);
    // Centred on the work area, then moved 48 pixels up and to the left.
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_NEAR(work.left + (work.right - work.left - 540) / 2 - 48, r.left, 1);
    EXPECT_NEAR(work.top + (work.bottom - work.top - 360) / 2 - 48, r.top, 1);

    std::string dump = DumpTree(h);
    ASSERT_FALSE(dump.empty());
    ElementLine title = FindElement(dump, 1078), content = FindElement(dump, 1072);
    ASSERT_TRUE(title.found()) << dump;
    ASSERT_TRUE(content.found()) << dump;
    EXPECT_EQ(testsupport::WideToUtf8(kLicenceTitle), title.Field("text"));
    EXPECT_EQ("text14gray33bold", title.Field("theme"));
    EXPECT_EQ(kLicenceShown, content.Field("text"));
    EXPECT_EQ("1", content.Field("shown"));
    EXPECT_EQ("1", FindElement(dump, 1016).Field("shown"));
    SaveScreenshot(h, L"viewer-licence");

    // What the viewer unpacked beside itself.
    EXPECT_EQ(ReadAll(BinFile(L"vistels.dll")), ReadAll(folder.File(L"vistels.dll")));
    std::string theme = ReadAll(folder.File(L"themes\\Covenview\\theme_cv.xml"));
    ASSERT_GE(theme.size(), 2u);
    EXPECT_EQ("\xFF\xFE", theme.substr(0, 2));
    EXPECT_EQ("PK", ReadAll(folder.File(L"themes\\Covenview\\Covenview.ui")).substr(0, 2));

    // WM_CLOSE from any sender (Alt+F4 sends it too) ends the program.
    PostMessageW(h, WM_CLOSE, 0, 0);
    ExpectEndsWithZero(run);
}

// Libraries planted beside the viewer under the names of system libraries
// that are no KnownDLLs never run in it, from its start to its end: on the
// road of systems with SetDefaultDllDirectories and on the road of those
// without.
TEST(ViewerWindow, StartsWithoutLoadingLibrariesPlantedBesideIt) {
    for (bool olderRoad : {false, true}) {
        SCOPED_TRACE(olderRoad ? "without SetDefaultDllDirectories" : "with SetDefaultDllDirectories");
        ViewerFolder folder;
        testsupport::PlantedSystemLibraries planted(folder.folder(), L"Covenview.exe");
        ASSERT_TRUE(planted.planted());
        std::wstring doc = folder.File(L"licence.rtf");
        ASSERT_TRUE(testsupport::WriteTextFile(doc, kLicence));
        seam::SetLacksDefaultDllDirectories(olderRoad);
        SetEnvironmentVariableW(L"ZEQ_TEST_LOG_DLL_SEARCH", L"1");
        ViewerRun run(folder, ViewerRun::InstallerArgs(doc, kLicenceTitle));
        SetEnvironmentVariableW(L"ZEQ_TEST_LOG_DLL_SEARCH", nullptr);
        seam::SetLacksDefaultDllDirectories(false);
        ASSERT_TRUE(run.started());
        HWND h = run.WaitForWindow();
        ASSERT_NE(nullptr, h) << "no window";
        EXPECT_EQ(kLicenceTitle, WindowText(h));
        // locked by the entry point, before wWinMain
        EXPECT_TRUE(run.Logged(olderRoad ? L"dll-search|standard" : L"dll-search|system32"));
        PostMessageW(h, WM_CLOSE, 0, 0);
        ExpectEndsWithZero(run);
        EXPECT_EQ(planted.Ran(), std::vector<std::wstring>{});
    }
}

TEST(ViewerWindow, ClickOnCloseExitsWithZero) {
    ViewerFolder folder;
    std::wstring doc = folder.File(L"privacy.rtf");
    ASSERT_TRUE(testsupport::WriteTextFile(doc, "隐私政策\r\n"));
    ViewerRun run(folder, ViewerRun::InstallerArgs(doc, L"隐私政策"));
    HWND h = run.WaitForWindow();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(L"隐私政策", WindowText(h));
    Click(h, 524, 16);
    ExpectEndsWithZero(run);
}

TEST(ViewerWindow, MinimiseKeepsItRunning) {
    ViewerFolder folder;
    std::wstring doc = folder.File(L"licence.rtf");
    ASSERT_TRUE(testsupport::WriteTextFile(doc, kLicence));
    ViewerRun run(folder, ViewerRun::InstallerArgs(doc, kLicenceTitle));
    HWND h = run.WaitForWindow();
    ASSERT_NE(nullptr, h);
    // Where the minimise element sits (the layout keeps it hidden).
    Click(h, 500, 16);
    Sleep(1500);
    EXPECT_TRUE(run.Running());
    EXPECT_TRUE(IsWindow(h));
    PostMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(testsupport::WaitFor([&] { return IsIconic(h) != FALSE; }, testsupport::kHangGuardMs));
    Sleep(1000);
    EXPECT_TRUE(run.Running());
    ASSERT_TRUE(IsWindow(h));
    PostMessageW(h, WM_CLOSE, 0, 0);
    ExpectEndsWithZero(run);
}

// Events as the engine delivers them to the window's sink: only WM_COMMAND
// with exactly the close element's id closes.
TEST(ViewerWindow, OnlyThePlainCloseCommandCloses) {
    ViewerFolder folder;
    ViewerRun run(folder, L"/Title=t");
    HWND h = run.WaitForWindow();
    ASSERT_NE(nullptr, h);
    const UINT fire = RegisterWindowMessageW(L"Covenview.test_event");
    struct {
        UINT message;
        WPARAM wParam;
    } others[] = {
        {WM_COMMAND, MAKEWPARAM(1016, 1)},           // a notification code in the high word
        {WM_COMMAND, MAKEWPARAM(1016, BN_DBLCLK)},
        {WM_COMMAND, 1017},                          // minimise
        {WM_COMMAND, 1072},
        {WM_COMMAND, 0},
        {WM_COMMAND, MAKEWPARAM(1016, 0xFFFF)},
        {WM_NOTIFY, 1016},                           // the right id, another message
        {WM_LBUTTONUP, 1016},
    };
    for (const auto& e : others) {
        SCOPED_TRACE(e.wParam);
        DWORD_PTR delivered = 0;
        ASSERT_NE(0, SendMessageTimeoutW(h, fire, e.wParam, e.message, SMTO_NORMAL, testsupport::kHangGuardMs, &delivered));
        EXPECT_EQ(1u, delivered);
        EXPECT_TRUE(run.Logged(L"event|" + std::to_wstring((unsigned long)e.wParam) + L"|0|0"));
    }
    // The window's own WM_COMMAND is no engine event either.
    PostMessageW(h, WM_COMMAND, 1016, 0);
    Sleep(1500);
    EXPECT_TRUE(run.Running());
    EXPECT_TRUE(IsWindow(h));

    DWORD_PTR delivered = 0;
    SendMessageTimeoutW(h, fire, 1016, WM_COMMAND, SMTO_NORMAL, testsupport::kHangGuardMs, &delivered);
    ExpectEndsWithZero(run);
}

TEST(ViewerWindow, ExitCodeIsTheQuitMessagesValue) {
    ViewerFolder folder;
    ViewerRun run(folder, L"");
    HWND h = run.WaitForWindow();
    ASSERT_NE(nullptr, h);
    PostThreadMessageW(GetWindowThreadProcessId(h, nullptr), WM_QUIT, 7, 0);
    auto end = run.Wait(testsupport::kHangGuardMs);
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(7u, end.exitCode);
}

// Without a title or a readable document the window still comes, empty.
TEST(ViewerWindow, MissingTitleOrDocumentLeavesItEmpty) {
    ViewerFolder folder;
    ASSERT_TRUE(testsupport::WriteTextFile(folder.File(L"empty.rtf"), ""));
    struct {
        const char* name;
        std::wstring args;
        std::wstring title;
    } cases[] = {
        {"no_switches", L"", L""},
        {"missing_document", ViewerRun::InstallerArgs(folder.File(L"absent.rtf"), L"标题"), L"标题"},
        {"empty_document", L"/Content=\"" + folder.File(L"empty.rtf") + L"\"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerRun run(folder, c.args);
        HWND h = run.WaitForWindow();
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(c.title, WindowText(h));
        std::string dump = DumpTree(h);
        EXPECT_EQ(testsupport::WideToUtf8(c.title), FindElement(dump, 1078).Field("text"));
        EXPECT_EQ("", FindElement(dump, 1072).Field("text"));
        PostMessageW(h, WM_CLOSE, 0, 0);
        EXPECT_TRUE(run.Wait(testsupport::kHangGuardMs).finished);
    }
}

// The window's icon group: seven sizes from 16 to 256 pixels, loadable at
// the size the window asks for.
TEST(ViewerWindow, CarriesItsIcon) {
    HMODULE exe = LoadLibraryExW(BinFile(L"Covenview.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, exe);
    HRSRC group = FindResourceW(exe, MAKEINTRESOURCEW(106), RT_GROUP_ICON);
    ASSERT_NE(nullptr, group);
    const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(exe, group)));
    ASSERT_NE(nullptr, dir);
    WORD count = *reinterpret_cast<const WORD*>(dir + 4);
    ASSERT_EQ(7, count);
    std::vector<int> widths;
    for (WORD i = 0; i < count; ++i) widths.push_back(dir[6 + 14 * i] == 0 ? 256 : dir[6 + 14 * i]);
    EXPECT_EQ((std::vector<int>{16, 24, 32, 48, 64, 128, 256}), widths);
    HICON icon = static_cast<HICON>(LoadImageW(exe, MAKEINTRESOURCEW(106), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), 0));
    EXPECT_NE(nullptr, icon);
    if (icon) DestroyIcon(icon);
    FreeLibrary(exe);
}

// A viewer whose carried engine library was damaged after signing ends
// with 0 and never shows a window.
TEST(ViewerEngine, DamagedEngineEndsQuietly) {
    ViewerFolder folder(L"Covenview_damaged.exe");
    std::wstring doc = folder.File(L"licence.rtf");
    ASSERT_TRUE(testsupport::WriteTextFile(doc, kLicence));
    ViewerRun run(folder, ViewerRun::InstallerArgs(doc, kLicenceTitle));
    ASSERT_TRUE(run.started());
    bool sawWindow = false;
    DWORD start = GetTickCount();
    while (run.Running() && GetTickCount() - start < testsupport::kHangGuardMs) {
        FoundWindow f{run.pid()};
        EnumWindows(FindProc, reinterpret_cast<LPARAM>(&f));
        sawWindow = sawWindow || f.hwnd;
        Sleep(20);
    }
    auto end = run.Wait(1000);
    ASSERT_TRUE(end.finished);
    EXPECT_EQ(0u, end.exitCode);
    EXPECT_FALSE(sawWindow);
    EXPECT_TRUE(run.Logged(L"engine|untrusted or unloadable"));
    // The damaged library is what was written.
    std::string written = ReadAll(folder.File(L"vistels.dll"));
    EXPECT_FALSE(written.empty());
    EXPECT_NE(ReadAll(BinFile(L"vistels.dll")), written);
}

// A second viewer in the same folder cannot rewrite the library the first
// one runs; it checks the one in place and shows its own window.
TEST(ViewerEngine, SecondViewerUsesTheHeldLibrary) {
    ViewerFolder folder;
    ASSERT_TRUE(testsupport::WriteTextFile(folder.File(L"licence.rtf"), kLicence));
    ASSERT_TRUE(testsupport::WriteTextFile(folder.File(L"privacy.rtf"), "隐私政策正文\r\n"));
    ViewerRun first(folder, ViewerRun::InstallerArgs(folder.File(L"licence.rtf"), kLicenceTitle));
    HWND h1 = first.WaitForWindow();
    ASSERT_NE(nullptr, h1);
    ViewerRun second(folder, ViewerRun::InstallerArgs(folder.File(L"privacy.rtf"), L"隐私政策"));
    HWND h2 = second.WaitForWindow();
    ASSERT_NE(nullptr, h2);
    EXPECT_NE(h1, h2);
    EXPECT_TRUE(second.Logged(L"engine|kept the library in place"));
    EXPECT_TRUE(second.Logged(L"engine|ready"));
    EXPECT_EQ(L"隐私政策", WindowText(h2));
    EXPECT_EQ("隐私政策正文\\r\\n", FindElement(DumpTree(h2), 1072).Field("text"));
    EXPECT_EQ(kLicenceTitle, WindowText(h1));
    PostMessageW(h2, WM_CLOSE, 0, 0);
    PostMessageW(h1, WM_CLOSE, 0, 0);
    EXPECT_TRUE(second.Wait(testsupport::kHangGuardMs).finished);
    EXPECT_TRUE(first.Wait(testsupport::kHangGuardMs).finished);
}

// A damaged library left in the folder by someone else is replaced by the
// viewer's own before the check.
TEST(ViewerEngine, StaleLibraryInTheFolderIsReplaced) {
    ViewerFolder folder;
    std::wstring damaged = testsupport::ModuleFolder() + L"\\..\\fixtures\\viewer\\vistels.dll";
    ASSERT_TRUE(CopyFileW(damaged.c_str(), folder.File(L"vistels.dll").c_str(), FALSE));
    ViewerRun run(folder, L"/Title=x");
    HWND h = run.WaitForWindow();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(ReadAll(BinFile(L"vistels.dll")), ReadAll(folder.File(L"vistels.dll")));
    PostMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_TRUE(run.Wait(testsupport::kHangGuardMs).finished);
}

}  // namespace
