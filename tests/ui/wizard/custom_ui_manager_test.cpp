// The custom-UI description: which sections become components, their
// states, order numbers and icons, and the space the unchecked ones free.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "custom_ui_manager.h"
#include "custom_wnd_fixture.h"
#include "product.h"
#include "support/test_support.h"
#include "support/window_capture.h"
#include "toolkit_test_support.h"

namespace {

using testsupport::ScratchDir;
using customwnd::WriteIcon;
using customwnd::WriteIni;

class CustomUiManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedInstalled_ = g_Product.installed;
        g_Product.installed = 0;
    }
    void TearDown() override { g_Product.installed = savedInstalled_; }

    // A fresh manager over the scratch folder's custom_wnd.ini.
    CCustomControlWndUIManager& Load(const std::wstring& ini) {
        WriteIni(dir_.File(kCustomWndIniName), ini);
        manager_.ResetForTest();
        manager_.Init(dir_.path());
        return manager_;
    }

    toolkittest::GdiplusSession gdiplus_;
    ScratchDir dir_;
    CCustomControlWndUIManager manager_;
    uint32_t savedInstalled_ = 0;
};

TEST_F(CustomUiManagerTest, ListsFromNewitemsElseItems) {
    struct Case {
        const wchar_t* products;
        bool loaded;
        std::vector<std::wstring> sections;
    } cases[] = {
        {L"newitems=a,b\nitems=c", true, {L"a", L"b"}},
        {L"newitems=\nitems=a,b", true, {L"a", L"b"}},
        {L"items=,a,,b,", true, {L"a", L"b"}},
        {L"items=", false, {}},
        {L"newitems=,,", false, {}},
        {L"name=only", false, {}},
        // No blanks are trimmed: " b" is a section of its own name.
        {L"items=a, b", true, {L"a", L" b"}},
    };
    for (const Case& c : cases) {
        auto& m = Load(std::wstring(L"[Products]\n") + c.products + L"\n[a]\nname=A\nid=1\nids=x\n");
        EXPECT_EQ(m.IsLoaded() != FALSE, c.loaded) << c.products;
        EXPECT_EQ(m.SectionNames(), c.sections) << c.products;
    }
}

TEST_F(CustomUiManagerTest, SkippedSectionsKeepTheirPlace) {
    auto& m = Load(
        L"[Products]\nnewitems=noname,first,zero,noids,last\nname=产品\n"
        L"[noname]\nid=5\nids=x\n"
        L"[first]\nname=杀毒\nid=11\nids=av\nbtnstate=OFF\non_info=开\noff_info=关\nsize=100\nst_base=7\n"
        L"[zero]\nname=Z\nid=0\nids=z\n"
        L"[noids]\nname=N\nid=12\n"
        L"[last]\nname=L\nid=13\nids=l\nbtnstate=weird\ntoolids=t\ncheckexpire=0\n");
    ASSERT_TRUE(m.IsLoaded());
    const auto& items = m.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].sectionIndex, 1);
    EXPECT_EQ(items[0].id, 11);
    EXPECT_EQ(items[0].checkState, 0);
    EXPECT_EQ(items[0].size, 100);
    EXPECT_EQ(items[0].stBase, 7);
    EXPECT_EQ(items[0].checkExpire, 1);
    EXPECT_EQ(items[1].sectionIndex, 4);
    EXPECT_EQ(items[1].checkState, 1);  // neither on nor off: on
    EXPECT_EQ(items[1].checkExpire, 0);
    EXPECT_EQ(items[1].toolids, L"t");
    std::wstring name;
    m.GetProductName(&name);
    EXPECT_EQ(name, L"产品");

    EXPECT_EQ(m.GetStringItem(0, 0, 0).text, L"杀毒");
    EXPECT_EQ(m.GetStringItem(0, 0, 0).colour, RGB(0, 0, 0));
    EXPECT_EQ(m.GetStringItem(1, 1, 0).text, L"开");
    EXPECT_EQ(m.GetStringItem(1, 0, 0).text, L"关");
    EXPECT_EQ(m.GetStringItem(1, 0, 0).colour, RGB(255, 255, 255));
    for (auto kindIndex : {std::make_pair(0, 2), std::make_pair(3, 0), std::make_pair(2, 1200)}) {
        CStringItem d = m.GetStringItem(kindIndex.first, 1, kindIndex.second);
        EXPECT_EQ(d.text, L"默认文字");
        EXPECT_EQ(d.colour, RGB(123, 13, 13));
    }
    EXPECT_EQ(m.GetItemSize(0), 100);
    EXPECT_EQ(m.GetItemSize(2), 0);
    EXPECT_EQ(m.GetItemSize(-1), 0);
}

TEST_F(CustomUiManagerTest, AllSkippedStillCountsAsLoaded) {
    auto& m = Load(L"[Products]\nitems=a\n[a]\nname=A\n");
    EXPECT_TRUE(m.IsLoaded());
    EXPECT_TRUE(m.Items().empty());
    m.BuildItemStates();
    EXPECT_EQ(m.GetItemStateCount(), 0);
}

TEST_F(CustomUiManagerTest, StatesKeyedFromTheFirstBoxAndNumbered) {
    auto& m = Load(
        L"[Products]\nitems=a,b,c\n"
        L"[a]\nname=A\nid=1\nids=a\nbtnstate=off\n"
        L"[b]\nname=B\nid=2\nids=b\nst_base=50\n"
        L"[c]\nname=C\nid=3\nids=c\n");
    m.BuildItemStates();
    ASSERT_EQ(m.GetItemStateCount(), 3);
    std::vector<int> keys, orders;
    for (const auto& e : m.States()) {
        keys.push_back(e.first);
        orders.push_back(e.second.order);
    }
    EXPECT_EQ(keys, (std::vector<int>{2400, 2401, 2402}));
    // One order of 0 renumbers every row, the given 50 included.
    EXPECT_EQ(orders, (std::vector<int>{80, 84, 88}));
    EXPECT_EQ(m.GetItemState(2400), 0);
    EXPECT_EQ(m.GetItemState(2401), 1);
    EXPECT_EQ(m.GetItemState(9999), 1);

    // A second build keeps what the list changed.
    m.SetItemState(2400, 1);
    m.SetItemState(2401, 0);
    m.BuildItemStates();
    EXPECT_EQ(m.GetItemStateCount(), 3);
    EXPECT_EQ(m.GetItemState(2400), 1);
    EXPECT_EQ(m.GetItemState(2401), 0);
    m.SetItemState(9999, 0);
    EXPECT_EQ(m.GetItemState(9999), 1);
}

TEST_F(CustomUiManagerTest, GivenOrdersStayWhenNoneIsZero) {
    auto& m = Load(L"[Products]\nitems=a,b\n[a]\nname=A\nid=1\nids=a\nst_base=9\n[b]\nname=B\nid=2\nids=b\nst_base=3\n");
    m.BuildItemStates();
    EXPECT_EQ(m.States().at(2400).order, 9);
    EXPECT_EQ(m.States().at(2401).order, 3);
}

TEST_F(CustomUiManagerTest, AnIdEqualToAKeyGetsNoState) {
    // Item 1's id is item 0's key: it has no row; the map has two entries
    // for three items and the skipped item's key reads the default state.
    auto& m = Load(
        L"[Products]\nitems=a,b,c\n"
        L"[a]\nname=A\nid=7\nids=a\nbtnstate=off\n"
        L"[b]\nname=B\nid=2400\nids=b\nbtnstate=off\n"
        L"[c]\nname=C\nid=9\nids=c\nbtnstate=off\n");
    m.BuildItemStates();
    EXPECT_EQ(m.GetItemStateCount(), 2);
    EXPECT_EQ(m.States().count(2401), 0u);
    EXPECT_EQ(m.GetItemState(2401), 1);
    EXPECT_EQ(m.GetItemState(2402), 0);
}

TEST_F(CustomUiManagerTest, UpgradeModeFillsNoStates) {
    g_Product.installed = 1;
    auto& m = Load(L"[Products]\nitems=a\n[a]\nname=A\nid=1\nids=a\n");
    ASSERT_TRUE(m.IsLoaded());
    m.BuildItemStates();
    EXPECT_EQ(m.GetItemStateCount(), 0);
}

TEST_F(CustomUiManagerTest, InitReadsOnce) {
    auto& m = Load(L"[Products]\nitems=a\n[a]\nname=A\nid=1\nids=a\n");
    ASSERT_EQ(m.Items().size(), 1u);
    WriteIni(dir_.File(kCustomWndIniName), L"[Products]\nitems=a,b\n[a]\nname=A\nid=1\nids=a\n[b]\nname=B\nid=2\nids=b\n");
    m.Init(dir_.path());
    EXPECT_EQ(m.Items().size(), 1u);

    // A first call that found nothing still counts.
    ScratchDir empty;
    m.ResetForTest();
    m.Init(empty.path());
    EXPECT_FALSE(m.IsLoaded());
    m.Init(dir_.path());
    EXPECT_FALSE(m.IsLoaded());
}

TEST_F(CustomUiManagerTest, IconsOnlyFromPlainNamesInThePackage) {
    ScratchDir outside;
    WriteIcon(dir_.File(L"av.png"), 0x00FF0000);
    WriteIcon(outside.File(L"far.png"), 0x0000FF00);
    CreateDirectoryW(dir_.File(L"sub").c_str(), nullptr);
    WriteIcon(dir_.File(L"sub\\deep.png"), 0x000000FF);
    const std::wstring farName = outside.File(L"far.png");
    std::wstring relative = L"..\\" + farName.substr(farName.rfind(L'\\', farName.rfind(L'\\') - 1) + 1);
    auto& m = Load(L"[Products]\nitems=a,b,c,d,e,f\n"
                   L"[a]\nname=A\nid=1\nids=a\nsmalllogo=av.png\n"
                   L"[b]\nname=B\nid=2\nids=b\nsmalllogo=" + farName + L"\n"
                   L"[c]\nname=C\nid=3\nids=c\nsmalllogo=" + relative + L"\n"
                   L"[d]\nname=D\nid=4\nids=d\nsmalllogo=\\\\127.0.0.1\\share\\x.png\n"
                   L"[e]\nname=E\nid=5\nids=e\nsmalllogo=sub\\deep.png\n"
                   L"[f]\nname=F\nid=6\nids=f\nsmalllogo=missing.png\n");
    ASSERT_EQ(m.Items().size(), 6u);
    EXPECT_NE(m.GetImage(0), nullptr);
    for (int section = 1; section < 6; ++section) EXPECT_EQ(m.GetImage(section), nullptr) << section;
    m.ReleaseImages();
    EXPECT_EQ(m.GetImage(0), nullptr);

    for (const wchar_t* bad : {L"", L".", L"..", L"a\\b.png", L"a/b.png", L"C:x.png", L"x.png:s", L"\\\\h\\s\\x.png"})
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
    EXPECT_TRUE(IsPlainFileName(L"图标.png"));
}

TEST_F(CustomUiManagerTest, AStaleFileNotFoundIsNoMissingKey) {
    WriteIni(dir_.File(kCustomWndIniName), L"[Products]\nitems=a\n[a]\nname=A\nid=1\nids=a\n");
    manager_.ResetForTest();
    // An earlier failure left ERROR_FILE_NOT_FOUND behind.
    GetFileAttributesW(dir_.File(L"nothing-here").c_str());
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    manager_.Init(dir_.path());
    EXPECT_TRUE(manager_.IsLoaded());
    EXPECT_EQ(manager_.Items().size(), 1u);
}

TEST(RequiredSpaceTest, UncheckedComponentsLeftOut) {
    EXPECT_EQ(RequiredSpaceWithout(2048, 100 + 200 + 300), 1448);
    EXPECT_EQ(RequiredSpaceWithout(2048, 0), 2048);
    EXPECT_EQ(RequiredSpaceWithout(2048, 2048), 0);
    EXPECT_EQ(RequiredSpaceWithout(2048, 2049), 2048);
    EXPECT_EQ(RequiredSpaceWithout(2048, 5000), 2048);
    EXPECT_EQ(RequiredSpaceWithout(2048, -10), 2048);
}

}  // namespace
