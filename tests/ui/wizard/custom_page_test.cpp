// The custom page on a stand-in main dialog, as far as the wizard runs it:
// its layout, the folder rules it applies (the reduced ones), the default
// folder the startup page sends, the component list built once the package
// is ready and the required space the list reports.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "custom_page.h"
#include "custom_ui_manager.h"
#include "custom_wnd_fixture.h"
#include "fake_main_dialog.h"
#include "folder_rules.h"
#include "fonts.h"
#include "product.h"
#include "startup_page.h"
#include "string_table.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "toolkit_test_support.h"

namespace {

using pagetest::FakeMainDialog;
using pagetest::Pump;

RECT RectIn(HWND w, HWND parent) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}
std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}
std::wstring Text(HWND w) {
    wchar_t buf[1024] = {};
    GetWindowTextW(w, buf, 1024);
    return buf;
}

// Whether text is string 139 as the page fills it: the required space,
// then a free space in one of FormatFreeSpace's units. The free space is
// not compared: other programs write to the same disk meanwhile.
::testing::AssertionResult IsSpaceLine(const std::wstring& text, int requiredMiB) {
    const std::wstring format = LoadBrandedString(139);
    const size_t at = format.find(L"%s");
    if (at == std::wstring::npos) return ::testing::AssertionFailure() << "string 139 has no %s";
    wchar_t head[256];
    swprintf(head, 256, format.substr(0, at).c_str(), requiredMiB);
    const std::wstring tail = format.substr(at + 2);
    const std::wstring h(head);
    bool ok = text.size() > h.size() + tail.size() && text.compare(0, h.size(), h) == 0 &&
              text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    if (ok) {
        const std::wstring free = text.substr(h.size(), text.size() - h.size() - tail.size());
        ok = free.find_first_of(L"0123456789") == 0 &&
             (free.find(L" GB") != std::wstring::npos || free.find(L" MB") != std::wstring::npos ||
              free.find(L" KB") != std::wstring::npos || free.find(L" Bytes") != std::wstring::npos);
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << testsupport::WideToUtf8(text) << " is not the space line for "
                                         << requiredMiB << " MB";
}

class CustomPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CThemeManager::GetInstance().Init(); }
    void SetUp() override {
        saved_ = {g_Product.installed, g_Product.minFreeSpace, g_Product.defaultFolder, g_Product.targetFolder};
        g_Product.installed = 0;
        g_Product.minFreeSpace = 1;
        // A folder the rules accept: on the fixed drive C:, to be made. The
        // rules as an unelevated run applies them: elevated, these folders of
        // the user's would be refused (FolderRules.ElevatedAFolderAUserCan...).
        seam::Get().elevated = 0;
        g_Product.defaultFolder = dir_.File(L"default\\Zeq");
        g_Product.targetFolder = dir_.File(L"target\\Zeq");
        GetCustomControlWndUIManager()->ResetForTest();
        RECT r{60, 60, 660, 440};
        ASSERT_NE(frame_.Create(nullptr, &r), nullptr);
    }
    void TearDown() override {
        Drop();
        if (frame_.IsWindow()) frame_.DestroyWindow();
        Pump();
        GetCustomControlWndUIManager()->ResetForTest();
        g_Product.installed = saved_.installed;
        g_Product.minFreeSpace = saved_.minFreeSpace;
        g_Product.defaultFolder = saved_.defaultFolder;
        g_Product.targetFolder = saved_.targetFolder;
    }
    // A new page made and, unless told otherwise, shown for the first time,
    // as the main dialog does while it initialises.
    void Make(bool show = true) {
        Drop();
        page_ = std::make_unique<CCustomPage>();
        page_->SetMainDialog(&frame_);
        RECT place{2, 32, 598, 380};
        ASSERT_NE(page_->Create(frame_, &place), nullptr);
        page_->ShowWindow(SW_SHOW);
        if (show) {
            page_->OnBeforeShow();
            page_->OnShow();
        }
        Pump();
    }
    void Drop() {
        if (page_ && page_->IsWindow()) page_->DestroyWindow();
        Pump();
        page_.reset();
    }
    HWND Item(int id) { return GetDlgItem(page_->m_hWnd, id); }
    // The package folder with three components, 100 and 300 MiB of them
    // unchecked.
    std::wstring WritePackage() {
        customwnd::WriteThreeComponents(pkg_.path());
        return pkg_.path();
    }

    toolkittest::GdiplusSession gdiplus_;
    testsupport::ScratchDir dir_, pkg_;
    // The product fields the page reads, as they were.
    struct {
        uint32_t installed;
        int64_t minFreeSpace;
        std::wstring defaultFolder, targetFolder;
    } saved_;
    FakeMainDialog frame_;
    std::unique_ptr<CCustomPage> page_;
};

TEST_F(CustomPageTest, LayoutAndFirstShowOfAFreshInstall) {
    Make();
    EXPECT_EQ(CCustomPage::Window(), page_->m_hWnd);
    EXPECT_EQ(page_->GetPageId(), kCustomPage);
    const int x0 = 60 + 70;
    struct Place {
        int id;
        RECT expected;
    } places[] = {
        {CCustomPage::kInstallButton, {215, 167, 215 + 175, 167 + 80}},
        {CCustomPage::kBackLink, {530, 318, 580, 338}},
        {CCustomPage::kTitle, {39, 8, 183, 38}},
        {CCustomPage::kPathLabel, {60, 63, 130, 83}},
        {CCustomPage::kBrowseButton, {x0 + 356, 60, x0 + 416, 88}},
        {CCustomPage::kInfoLine, {x0, 96, x0 + 265, 116}},
        {CCustomPage::kListLabel, {60, 135, 130, 155}},
    };
    for (const Place& p : places) EXPECT_EQ(Str(RectIn(Item(p.id), page_->m_hWnd)), Str(p.expected)) << p.id;
    // The edit sits inside its frame, x0..x0 + 348 by 60..88.
    RECT edit = RectIn(Item(CCustomPage::kPathEdit), page_->m_hWnd);
    EXPECT_GE(edit.left, x0);
    EXPECT_LE(edit.right, x0 + 348);
    EXPECT_GE(edit.top, 60);
    EXPECT_LE(edit.bottom, 88);
    // Restore-default: its six characters in the font's widest, and 3.
    RECT restore = RectIn(Item(CCustomPage::kRestoreLink), page_->m_hWnd);
    HDC dc = GetDC(page_->m_hWnd);
    HGDIOBJ old = SelectObject(dc, CThemeManager::GetInstance().GetFont());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(page_->m_hWnd, dc);
    EXPECT_EQ(Str(restore), Str(RECT{398, 96, 398 + 6 * tm.tmMaxCharWidth + 3, 116}));

    // The list: made at x0, 130 with its own size, hidden until the
    // package is ready, as is its label.
    HWND list = page_->ListWindow();
    ASSERT_TRUE(IsWindow(list));
    EXPECT_EQ(GetDlgCtrlID(list), 102);
    EXPECT_EQ(Str(RectIn(list, page_->m_hWnd)), Str(RECT{x0, 130, x0 + 415, 250}));
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_FALSE(IsWindowVisible(Item(CCustomPage::kListLabel)));
    // The agreement box checked and hidden, the licence link hidden, the
    // back link there; a page flag of 0 changes none of it.
    page_->SetPageFlag(0);
    EXPECT_EQ(SendMessageW(Item(CCustomPage::kAgreeBox), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_FALSE(IsWindowVisible(Item(CCustomPage::kAgreeBox)));
    EXPECT_FALSE(IsWindowVisible(Item(CCustomPage::kLicenceLink)));
    EXPECT_TRUE(IsWindowVisible(Item(CCustomPage::kBackLink)));
    EXPECT_TRUE(IsWindowEnabled(Item(CCustomPage::kPathEdit)));
    EXPECT_TRUE(IsWindowVisible(Item(CCustomPage::kRestoreLink)));

    // The first show: no default folder came, so the edit shows the
    // product's install folder, the rules accept it, the info line shows
    // the space line of the drive.
    EXPECT_TRUE(page_->Path().empty());
    EXPECT_EQ(Text(Item(CCustomPage::kPathEdit)), g_Product.targetFolder);
    EXPECT_TRUE(IsWindowEnabled(Item(CCustomPage::kInstallButton)));
    EXPECT_EQ(page_->RequiredSpace(), 1);
    EXPECT_TRUE(IsSpaceLine(page_->InfoLine().GetText(), 1));
    // The check made nothing that stays.
    EXPECT_FALSE(testsupport::Exists(g_Product.targetFolder));
    EXPECT_FALSE(testsupport::Exists(dir_.File(L"target")));
}

TEST_F(CustomPageTest, TheReducedRulesDecideInstallAndTheInfoLine) {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring underWindows = std::wstring(windows) + L"\\Zeq";
    ASSERT_NE(CheckInstallDir(underWindows, FolderRules::Full, 1), INSTALL_DIR_OK);
    struct Case {
        const char* what;
        std::wstring folder;
        bool enabled;
        int code;  // the rule's text in the info line; 0: the space line
    } cases[] = {
        {"a fresh folder", dir_.File(L"a\\b\\c"), true, 0},
        // The full rules refuse a folder under Windows; the reduced ones
        // have no such rule.
        {"under the Windows folder", underWindows, true, 0},
        {"a bad character", L"C:\\Zeq*", false, INSTALL_DIR_BAD_CHARACTER},
        {"empty", L"", false, INSTALL_DIR_EMPTY},
        {"too long", L"C:\\" + std::wstring(140, L'z'), false, INSTALL_DIR_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Once as the default folder at layout, once typed into the edit.
        g_Product.defaultFolder = c.folder;
        Make(false);
        auto infoIsRight = [&] {
            return c.code ? page_->InfoLine().GetText() ==
                                LoadBrandedString(FindInstallDirCheckText(c.code)->stringId)
                          : (bool)IsSpaceLine(page_->InfoLine().GetText(), 1);
        };
        EXPECT_EQ(IsWindowEnabled(Item(CCustomPage::kInstallButton)) != FALSE, c.enabled) << "layout";
        EXPECT_TRUE(infoIsRight()) << "layout: " << testsupport::WideToUtf8(page_->InfoLine().GetText());
        SetWindowTextW(Item(CCustomPage::kPathEdit), L"C:\\other");
        SetWindowTextW(Item(CCustomPage::kPathEdit), c.folder.c_str());
        EXPECT_EQ(IsWindowEnabled(Item(CCustomPage::kInstallButton)) != FALSE, c.enabled) << "typed";
        EXPECT_TRUE(infoIsRight()) << "typed: " << testsupport::WideToUtf8(page_->InfoLine().GetText());
        // A refused folder takes the focus to the edit.
        if (!c.enabled) {
            EXPECT_EQ(GetFocus(), Item(CCustomPage::kPathEdit));
        }
    }
    EXPECT_FALSE(testsupport::Exists(dir_.File(L"a")));
}

TEST_F(CustomPageTest, TheDefaultFolderFromTheStartupPageShowsAtTheNextShow) {
    Make();
    // The startup page posts its process-wide exchange buffer; a path at
    // any other address is never read, a wild one included.
    wchar_t* exchange = const_cast<wchar_t*>(CStartupPage::PathExchangeBuffer());
    wcscpy(exchange, L"E:\\Games\\Zeq");
    static wchar_t elsewhere[kPathExchangeChars] = L"F:\\Elsewhere";
    struct Case {
        const char* what;
        WPARAM wParam;
        LPARAM lParam;
        std::wstring expected;
    } cases[] = {
        {"the exchange buffer", (WPARAM)exchange, 1, L"E:\\Games\\Zeq"},
        {"another address keeps the path", (WPARAM)elsewhere, 1, L"E:\\Games\\Zeq"},
        {"a wild address keeps the path", (WPARAM)0x12345678, 1, L"E:\\Games\\Zeq"},
        {"a drive letter", (WPARAM)L'D', 0, InstallDirCandidate(L'D')},
        {"anything else", (WPARAM)exchange, 2, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PostMessageW(CCustomPage::Window(), WM_INSTALL_SETDEFAULTPATH, c.wParam, c.lParam);
        Pump();
        EXPECT_EQ(page_->Path(), c.expected);
        page_->OnShow();
        EXPECT_EQ(Text(Item(CCustomPage::kPathEdit)), c.expected.empty() ? g_Product.targetFolder : c.expected);
    }
    EXPECT_EQ(InstallDirCandidate(L'D').rfind(L"D:\\", 0), 0u);
}

TEST_F(CustomPageTest, UpgradeModeKeepsTheFolderItWasGiven) {
    g_Product.installed = 1;
    Make();
    // The install folder while no path came; a path that comes later
    // leaves the edit as it is.
    EXPECT_EQ(Text(Item(CCustomPage::kPathEdit)), g_Product.targetFolder);
    wchar_t* exchange = const_cast<wchar_t*>(CStartupPage::PathExchangeBuffer());
    wcscpy(exchange, L"E:\\Games\\Zeq");
    SendMessageW(page_->m_hWnd, WM_INSTALL_SETDEFAULTPATH, (WPARAM)exchange, 1);
    page_->OnShow();
    EXPECT_EQ(Text(Item(CCustomPage::kPathEdit)), g_Product.targetFolder);
    for (int id : {CCustomPage::kPathEdit, CCustomPage::kBrowseButton, CCustomPage::kRestoreLink})
        EXPECT_FALSE(IsWindowEnabled(Item(id))) << id;
    EXPECT_FALSE(IsWindowVisible(Item(CCustomPage::kRestoreLink)));

    // The description is read, but upgrade mode enters no states: the list
    // shows without rows.
    page_->LoadCustomUi(WritePackage());
    page_->ShowComponentList();
    ASSERT_TRUE(IsWindow(page_->ListWindow()));
    EXPECT_TRUE(IsWindowVisible(page_->ListWindow()));
    EXPECT_EQ(GetWindow(page_->ListWindow(), GW_CHILD), nullptr);
}

TEST_F(CustomPageTest, ComponentListMovesInstallAndSetsTheRequiredSpace) {
    g_Product.minFreeSpace = 2048;
    struct Case {
        const char* what;
        bool withPackage;
        int installTop;
        int required;
    } cases[] = {
        // 100 and 300 MiB unchecked of 2048.
        {"with the description", true, 260, 1648},
        {"without custom_wnd.ini", false, 206, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GetCustomControlWndUIManager()->ResetForTest();
        Make();
        page_->LoadCustomUi(c.withPackage ? WritePackage() : dir_.path());
        page_->ShowComponentList();
        Pump();
        RECT client{};
        GetClientRect(page_->m_hWnd, &client);
        EXPECT_EQ(Str(RectIn(Item(CCustomPage::kInstallButton), page_->m_hWnd)),
                  Str(RECT{(client.right - 175) / 2, c.installTop, (client.right - 175) / 2 + 175, c.installTop + 80}));
        EXPECT_EQ(IsWindowVisible(Item(CCustomPage::kListLabel)) != FALSE, c.withPackage);
        EXPECT_EQ(page_->RequiredSpace(), c.required);
        if (c.withPackage) {
            ASSERT_TRUE(IsWindowVisible(page_->ListWindow()));
            // A check box per component, from 2400 on.
            for (int id : {2400, 2401, 2402}) EXPECT_TRUE(IsWindow(GetDlgItem(page_->ListWindow(), id))) << id;
            EXPECT_TRUE(IsSpaceLine(page_->InfoLine().GetText(), c.required));
        } else {
            EXPECT_FALSE(IsWindow(page_->ListWindow()));
        }
    }
}

TEST_F(CustomPageTest, RequiredSizeMessageKeepsWithinTheMinimum) {
    g_Product.minFreeSpace = 2048;
    Make();
    struct Case {
        WPARAM unchecked;
        int required;
    } cases[] = {{0, 2048}, {600, 1448}, {2048, 0}, {2049, 2048}, {(WPARAM)-5, 2048}};
    for (const Case& c : cases) {
        SendMessageW(page_->m_hWnd, WM_INSTALL_REQUIREDSIZE, c.unchecked, 0);
        EXPECT_EQ(page_->RequiredSpace(), c.required) << (int)c.unchecked;
        EXPECT_TRUE(IsSpaceLine(page_->InfoLine().GetText(), c.required));
    }
}

}  // namespace
