// The component list on real windows, over a table of components: its rows
// read back off the screen against the art's marks, its bar and scrolling,
// the wheel filter of the thread's loop, and what a click on a row's box
// changes and tells the parent.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "controls_board.h"
#include "custom_item_source.h"
#include "image.h"
#include "render_object.h"
#include "scroll_window.h"
#include "wtl_app.h"

namespace {

using namespace controlstest;

// The custom-UI description as a table: per row its section, size in MiB,
// check state and its two texts. Section 7 has an icon of its own.
class ItemTable : public ICustomItemSource {
public:
    struct Row {
        int section;
        int size;
        int state;
        std::wstring on, off;
    };
    static constexpr int kOwnIconSection = 7;
    static constexpr COLORREF kTextColour = RGB(255, 255, 255);

    explicit ItemTable(std::vector<Row> rows) : rows_(std::move(rows)) { ownIcon_.LoadPngResource(305); }

    int StateOf(int row) const { return rows_.at(row).state; }
    CStringItem TextFor(int row, int state) const {
        return CStringItem(state ? rows_[row].on : rows_[row].off, CCommonFont::NORMAL, kTextColour);
    }

    int GetItemStateCount() override { return (int)rows_.size(); }
    int GetItemSectionIndex(int index) override { return rows_.at(index).section; }
    int GetItemSize(int index) override { return Has(index) ? rows_[index].size : 0; }
    CStringItem GetStringItem(int kind, int state, int index) override {
        if (kind != 1 || !Has(index)) return CStringItem(L"默认文字", 0, RGB(123, 13, 13));
        return TextFor(index, state);
    }
    int GetItemState(int id) override { return Has(id - 2400) ? rows_[id - 2400].state : 1; }
    void SetItemState(int id, int state) override {
        if (Has(id - 2400)) rows_[id - 2400].state = state;
    }
    Gdiplus::GpBitmap* GetImage(int section) override {
        return section == kOwnIconSection ? ownIcon_.GetBitmap() : nullptr;
    }

private:
    bool Has(int index) const { return index >= 0 && index < (int)rows_.size(); }
    std::vector<Row> rows_;
    CImage ownIcon_;
};

const wchar_t kLongText[] = L"安装安全防护组件";
const wchar_t kShortText[] = L"不安装";

std::vector<ItemTable::Row> FourRows(const int (&states)[4], const int (&sizes)[4]) {
    std::vector<ItemTable::Row> rows;
    for (int i = 0; i < 4; ++i)
        rows.push_back({i == 1 ? ItemTable::kOwnIconSection : 20 + i, sizes[i], states[i], kLongText, kShortText});
    return rows;
}

// Made the way the custom page makes it, over the board's background, in a
// 100-pixel square that its picture then sizes.
HWND MakeList(CScrollWindow& list, Board& board, int x, int y) {
    list.SetDrawBkg(&board);
    return list.Create(board, RECT{x, y, x + 100, y + 100});
}

int VerticalPosition(HWND list) { return GetScrollPos(list, SB_VERT); }
bool HasBar(HWND list) { return (GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL) != 0; }

// Where a row's box stands in the list's client area.
POINT BoxOrigin(HWND list, int row) {
    HWND box = GetDlgItem(list, 2400 + row);
    RECT r{};
    GetWindowRect(box, &r);
    POINT p{r.left, r.top};
    ScreenToClient(list, &p);
    return p;
}

// The right end of the ink in a band of the board: the last column of
// [x0, x1) with a pixel that is not the board's own.
int InkRight(const testsupport::Capture& shot, int x0, int x1, int top, int bottom) {
    int right = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = x0; x < x1; ++x)
            if (At(shot, x, y) != Board::Background(x, y)) right = std::max(right, x);
    return right;
}

// How wide a row's text is drawn: the same item measured the way a list
// measures it.
int MeasuredWidth(const CStringItem& item) {
    CTextRender* text = CTextRender::Create();
    text->SetText(item);
    RECT r{};
    text->Measure(&r, 0);
    text->Release();
    return r.right - r.left;
}

class ScrollList : public Controls {};

TEST_F(ScrollList, RowsContentHeightBarAndUncheckedSize) {
    struct Case {
        const char* name;
        int states[4];
        int sizes[4];
        int height;  // 0: the size PNG 298 gives; -1 the content height; -2 one less
        int unchecked;
    };
    // The first list learns the content height from its bar; the others
    // stand at that height and one pixel below it.
    const Case cases[] = {
        {"low client, two unchecked", {1, 0, 1, 0}, {5, 10, 20, 40}, 60, 50},
        {"as built, all checked", {1, 1, 1, 1}, {5, 10, 20, 40}, 0, 0},
        {"client as high as the rows, none checked", {0, 0, 0, 0}, {5, 10, 20, 40}, -1, 75},
        {"client one pixel lower", {0, 1, 1, 1}, {5, 10, 20, 40}, -2, 5},
    };
    Board board;
    ASSERT_TRUE(board.Open(2 * 415 + 30, 2 * 120 + 30));
    std::vector<std::unique_ptr<ItemTable>> tables;
    std::vector<std::unique_ptr<CScrollWindow>> lists;
    int content = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        tables.push_back(std::make_unique<ItemTable>(FourRows(c.states, c.sizes)));
        auto list = std::make_unique<CScrollWindow>(tables.back().get());
        const int x = 10 + int(i % 2) * 425, y = 10 + int(i / 2) * 130;
        ASSERT_NE(MakeList(*list, board, x, y), nullptr);
        HWND h = *list;
        wchar_t cls[64] = {};
        GetClassNameW(h, cls, 64);
        EXPECT_STREQ(cls, L"CustomContrlList");
        EXPECT_EQ(GetDlgCtrlID(h), 102);
        RECT sized;
        GetWindowRect(h, &sized);
        EXPECT_EQ(sized.right - sized.left, 415);
        EXPECT_EQ(sized.bottom - sized.top, 120);
        EXPECT_EQ(Origin(board, h).x, x);

        board.received.clear();
        list->RebuildRows();
        ASSERT_EQ(board.received.size(), 1u) << "one size message per refresh";
        EXPECT_EQ(board.received[0].message, WM_INSTALL_REQUIREDSIZE);
        EXPECT_EQ(board.received[0].wParam, (WPARAM)c.unchecked);
        EXPECT_EQ(board.received[0].lParam, 0);

        int height = c.height > 0 ? c.height : c.height == 0 ? 120 : content + (c.height == -1 ? 0 : -1);
        SetWindowPos(h, nullptr, 0, 0, 415, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (i == 0) {
            // max = c - h + h / 2 with the page h / 2
            SCROLLINFO info{sizeof info, SIF_ALL};
            ASSERT_TRUE(HasBar(h));
            ASSERT_TRUE(GetScrollInfo(h, SB_VERT, &info));
            EXPECT_EQ(info.nMin, 0);
            EXPECT_EQ(info.nPage, 30u);
            EXPECT_EQ(info.nPos, 0);
            content = info.nMax + 60 - 30;
            // the fourth box ends at 90 + 24; the last row has no separator
            // under it at 120, so four rows fit the list's own height
            EXPECT_GE(content, 114);
            EXPECT_LE(content, 120);
        }
        EXPECT_EQ(HasBar(h), height < content) << "height " << height << ", content " << content;
        lists.push_back(std::move(list));
    }

    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"scroll-list");
    const Mark* unchecked = FindMark(247, "frame0");
    const Mark* checked = FindMark(247, "frame4");
    const Mark* defaultIcon = FindMark(318, "face");
    const Mark* ownIcon = FindMark(305, "logo");
    const Mark* line = FindMark(317, "line");
    ASSERT_TRUE(unchecked && checked && defaultIcon && ownIcon && line);
    // The as-built list, at its own height, all of it on the screen.
    for (size_t i : {size_t(1), size_t(2)}) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        HWND h = *lists[i];
        POINT o = Origin(board, h);
        HFONT font = nullptr;
        for (int row = 0; row < 4; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            const int y = o.y + 30 * row;
            HWND box = GetDlgItem(h, 2400 + row);
            ASSERT_NE(box, nullptr);
            RECT r;
            GetWindowRect(box, &r);
            EXPECT_EQ(r.right - r.left, 16);
            EXPECT_EQ(BoxOrigin(h, row).y, 30 * row + 8);
            EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), c.states[row] ? BST_CHECKED : BST_UNCHECKED);
            // the boxes' font still lives after the rows were built
            HFONT own = (HFONT)SendMessageW(box, WM_GETFONT, 0, 0);
            EXPECT_EQ(GetObjectType(own), (DWORD)OBJ_FONT);
            if (font) {
                EXPECT_EQ(own, font) << "one font for every box";
            }
            font = own;
            const Mark* frame = c.states[row] ? checked : unchecked;
            EXPECT_EQ(Hex(At(shot, o.x + frame->x - (c.states[row] ? 64 : 0), y + 8 + frame->y)),
                      Hex(MarkColour(*frame)));
            // the icon centred in (24, y + 7, 40, y + 23): 16 pixels at 24, 24 at 20
            if (row == 1) {
                EXPECT_EQ(Hex(At(shot, o.x + 20 + ownIcon->x, y + 3 + ownIcon->y)), Hex(MarkColour(*ownIcon)));
            } else {
                EXPECT_EQ(Hex(At(shot, o.x + 24 + defaultIcon->x, y + 7 + defaultIcon->y)),
                          Hex(MarkColour(*defaultIcon)));
            }
            if (row < 3) {
                EXPECT_EQ(Hex(At(shot, o.x + line->x, y + 30 + line->y)), Hex(MarkColour(*line)));
            }
            const int ink = InkRight(shot, o.x + 45, o.x + 415, y + 8, y + 24);
            const int width = MeasuredWidth(tables[i]->TextFor(row, c.states[row]));
            EXPECT_LE(ink, o.x + 45 + width) << "the text of its state";
            EXPECT_GT(ink, o.x + 45 + width - 8) << "the text of its state";
        }
        // the board shows through where no row draws
        EXPECT_EQ(Hex(At(shot, o.x + 300, o.y + 50)), Hex(Board::Background(o.x + 300, o.y + 50)));
    }
}

// The loop of this thread for one test, with its filters counted.
class TestLoop : public wtl::CMessageLoop {
public:
    TestLoop() { registered_ = wtl::g_AppModule.AddMessageLoop(this) != FALSE; }
    ~TestLoop() override {
        if (registered_) wtl::g_AppModule.RemoveMessageLoop();
    }
    bool Registered() const { return registered_; }
    size_t Filters() const { return m_filters.size(); }
    // The thread's messages through the filters, as Run would take them.
    void Pump() {
        for (int round = 0; round < 3; ++round) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (PreTranslateMessage(&msg)) continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            Sleep(10);
        }
    }

private:
    bool registered_;
};

TEST_F(ScrollList, ScrollsByBarWheelAndTheLoopsFilter) {
    const int states[4] = {1, 1, 0, 1}, sizes[4] = {1, 2, 3, 4};
    ItemTable table(FourRows(states, sizes)), other(FourRows(states, sizes));
    Board board;
    ASSERT_TRUE(board.Open(2 * 415 + 30, 80));
    // One list made while the thread has no loop: it has no filter.
    CScrollWindow loopless(&other);
    ASSERT_NE(MakeList(loopless, board, 445, 10), nullptr);
    TestLoop loop;
    ASSERT_TRUE(loop.Registered());
    EXPECT_EQ(loop.Filters(), 0u);
    auto list = std::make_unique<CScrollWindow>(&table);
    ASSERT_NE(MakeList(*list, board, 10, 10), nullptr);
    EXPECT_EQ(loop.Filters(), 1u);
    HWND h = *list;
    for (CScrollWindow* l : {list.get(), &loopless}) {
        l->RebuildRows();
        SetWindowPos(*l, nullptr, 0, 0, 415, 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SCROLLINFO info{sizeof info, SIF_ALL};
    ASSERT_TRUE(GetScrollInfo(h, SB_VERT, &info));
    const int highest = info.nMax - (int)info.nPage + 1;
    ASSERT_GT(highest, 50);

    RECT listRect, otherRect;
    GetWindowRect(h, &listRect);
    GetWindowRect(loopless, &otherRect);
    const POINT overList{listRect.left + 200, listRect.top + 30};
    const POINT overOther{otherRect.left + 200, otherRect.top + 30};
    const POINT away{GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1};
    const WPARAM up = MAKEWPARAM(0, WHEEL_DELTA), down = MAKEWPARAM(0, (WORD)(SHORT)-WHEEL_DELTA);

    enum Target { kList, kBoard };
    struct Case {
        const char* name;
        Target target;
        UINT message;
        WPARAM wParam;
        POINT cursor;
        bool belowHighest;  // the position counts down from the highest
        int position;
    };
    const Case cases[] = {
        {"thumb to 10", kList, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 10), away, false, 10},
        {"a notch up at 10 stops at 0", kList, WM_MOUSEWHEEL, up, away, false, 0},
        {"a notch up at the top", kList, WM_MOUSEWHEEL, up, away, false, 0},
        {"a notch down", kList, WM_MOUSEWHEEL, down, away, false, 20},
        {"line down", kList, WM_VSCROLL, SB_LINEDOWN, away, false, 21},
        {"line up", kList, WM_VSCROLL, SB_LINEUP, away, false, 20},
        {"page down", kList, WM_VSCROLL, SB_PAGEDOWN, away, false, 50},
        {"page down stops at the highest", kList, WM_VSCROLL, SB_PAGEDOWN, away, true, 0},
        {"a notch down at the highest", kList, WM_MOUSEWHEEL, down, away, true, 0},
        {"line down at the highest", kList, WM_VSCROLL, SB_LINEDOWN, away, true, 0},
        {"top", kList, WM_VSCROLL, SB_TOP, away, false, 0},
        {"line up at the top", kList, WM_VSCROLL, SB_LINEUP, away, false, 0},
        {"page up at the top", kList, WM_VSCROLL, SB_PAGEUP, away, false, 0},
        {"bottom", kList, WM_VSCROLL, SB_BOTTOM, away, true, 0},
        {"page up", kList, WM_VSCROLL, SB_PAGEUP, away, true, 30},
        {"thumb track to 10", kList, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 10), away, false, 10},
        // the wheel's message goes to the focus window; the loop's filter
        // hands it to the list under the pointer
        {"the board's wheel with the pointer over the list", kBoard, WM_MOUSEWHEEL, down, overList, false, 30},
        {"the board's wheel with the pointer elsewhere", kBoard, WM_MOUSEWHEEL, down, away, false, 30},
        {"the board's wheel over the list without a filter", kBoard, WM_MOUSEWHEEL, down, overOther, false, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetCursorPos(c.cursor.x, c.cursor.y));
        PostMessageW(c.target == kList ? h : (HWND)board, c.message, c.wParam, 0);
        loop.Pump();
        const int expected = c.belowHighest ? highest - c.position : c.position;
        EXPECT_EQ(VerticalPosition(h), expected);
        // every row's box moved with the bar
        EXPECT_EQ(BoxOrigin(h, 0).y, 8 - expected);
        EXPECT_EQ(BoxOrigin(h, 3).y, 98 - expected);
        EXPECT_EQ(VerticalPosition(loopless), 0) << "the other list stays";
    }

    // At 10 the drawn rows stand 10 pixels higher too.
    SetCursorPos(away.x, away.y);
    PostMessageW(h, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 10), 0);
    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"scroll-list-scrolled");
    const Mark* line = FindMark(317, "line");
    const Mark* icon = FindMark(318, "face");
    const Mark* checked = FindMark(247, "frame4");
    POINT o = Origin(board, h);
    EXPECT_EQ(Hex(At(shot, o.x + line->x, o.y + 30 - 10 + line->y)), Hex(MarkColour(*line)));
    EXPECT_EQ(Hex(At(shot, o.x + 24 + icon->x, o.y + 30 + 7 - 10 + icon->y)), Hex(MarkColour(*icon)));  // row 2
    EXPECT_EQ(Hex(At(shot, o.x + checked->x - 64, o.y + 30 + 8 - 10 + checked->y)), Hex(MarkColour(*checked)));

    // The loopless list still scrolls by its own wheel message.
    PostMessageW(loopless, WM_MOUSEWHEEL, down, 0);
    loop.Pump();
    EXPECT_EQ(VerticalPosition(loopless), 20);

    // A list that grows taller than its rows has nothing to scroll: the
    // rows go back to the top and the wheel leaves them there.
    SetWindowPos(h, nullptr, 0, 0, 415, 120, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_FALSE(HasBar(h));
    EXPECT_EQ(BoxOrigin(h, 0).y, 8);
    PostMessageW(h, WM_MOUSEWHEEL, down, 0);
    loop.Pump();
    EXPECT_EQ(BoxOrigin(h, 0).y, 8);

    // Its window gone, the list leaves the loop.
    list->DestroyWindow();
    EXPECT_EQ(loop.Filters(), 0u);
}

TEST_F(ScrollList, ClickingABoxFlipsItsStateAndTextAndTellsTheParent) {
    const int states[4] = {0, 1, 0, 1}, sizes[4] = {1, 2, 3, 4};
    ItemTable table(FourRows(states, sizes)), tagged(FourRows(states, sizes));
    Board board;
    ASSERT_TRUE(board.Open(2 * 415 + 30, 140));
    CScrollWindow list(&table);
    ASSERT_NE(MakeList(list, board, 10, 10), nullptr);
    list.RebuildRows();
    // A list whose first child with row 0's id is a window, not the row's
    // text: the text must still be found.
    CScrollWindow second(&tagged);
    ASSERT_NE(MakeList(second, board, 435, 10), nullptr);
    HWND stray = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 400, 100, 1, 1, second, (HMENU)999,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(second.AddChildWindow(stray, 2400), 1);
    EXPECT_EQ(second.AddChildWindow(nullptr, 2400), -1);
    EXPECT_EQ(second.AddChildWindow(board, 2400), -1) << "not the list's child";
    EXPECT_EQ(second.AddRenderObject(nullptr, 2400), -1);
    second.RebuildRows();
    board.Shot();

    struct Case {
        const char* name;
        CScrollWindow* list;
        ItemTable* table;
        int row;
        int before;
    };
    const Case cases[] = {
        {"row 3, checked", &list, &table, 3, 1},
        {"row 3 again", &list, &table, 3, 0},
        {"row 0, unchecked", &list, &table, 0, 0},
        {"row 0 behind a window with its id", &second, &tagged, 0, 0},
    };
    const Mark* unchecked = FindMark(247, "frame0");
    const Mark* checked = FindMark(247, "frame4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND h = *c.list;
        const int id = 2400 + c.row;
        HWND box = GetDlgItem(h, id);
        ASSERT_EQ(c.table->StateOf(c.row), c.before);
        board.received.clear();
        PostMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 8));
        PostMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(4, 8));
        testsupport::Capture shot = board.Shot();
        SaveShot(shot, L"scroll-list-clicked");
        const int after = c.before ? 0 : 1;
        EXPECT_EQ(c.table->StateOf(c.row), after);
        EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), after ? BST_CHECKED : BST_UNCHECKED);
        ASSERT_EQ(board.received.size(), 1u);
        EXPECT_EQ(board.received[0].message, (UINT)WM_COMMAND);
        EXPECT_EQ(board.received[0].wParam, MAKEWPARAM(id, BN_CLICKED));
        EXPECT_EQ((HWND)board.received[0].lParam, box);
        POINT o = Origin(board, h);
        const int y = o.y + 30 * c.row;
        const Mark* frame = after ? checked : unchecked;
        EXPECT_EQ(Hex(At(shot, o.x + frame->x - (after ? 64 : 0), y + 8 + frame->y)), Hex(MarkColour(*frame)));
        // the other text, and nothing left of the longer one
        const int ink = InkRight(shot, o.x + 45, o.x + 415, y + 8, y + 24);
        const int width = MeasuredWidth(c.table->TextFor(c.row, after));
        EXPECT_LE(ink, o.x + 45 + width);
        EXPECT_GT(ink, o.x + 45 + width - 8);
    }

    // A command that is no row's goes on to the parent and flips nothing.
    board.received.clear();
    PostMessageW(list, WM_COMMAND, MAKEWPARAM(1200, 0), 0);
    Pump();
    ASSERT_EQ(board.received.size(), 1u);
    EXPECT_EQ(board.received[0].wParam, MAKEWPARAM(1200, 0));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(table.StateOf(row), row == 0 ? 1 : states[row]) << row;
}

}  // namespace
