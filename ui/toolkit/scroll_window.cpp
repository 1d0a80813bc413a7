/*
 * Shows the item source's entries as rows of icon, text and check box, and scrolls them itself.
 * RebuildRows fills children_, where each entry keeps its unscrolled rectangle; scrolling places
 * windows and objects at that rectangle less position_ and repaints. A click comes in as
 * WM_COMMAND, flips the state in the source, updates the row's text and goes on to the parent. The
 * list owns its children and destroys them with its window, or in the destructor at the latest.
 */
#include "scroll_window.h"

#include <algorithm>

namespace {
constexpr int kListWidth = 415;
constexpr int kListHeight = 120;
constexpr UINT kFramePicture = 298;
}  // namespace

CScrollWindow::CScrollWindow(ICustomItemSource* items) : items_(items), images_(items) {}

CScrollWindow::~CScrollWindow() {
    // Done while the members still exist, since OnDestroy uses them. The DestroyChildren below
    // then finds an empty list.
    if (m_hWnd) DestroyWindow();
    // A list whose window never came, or went without its WM_DESTROY here.
    DestroyChildren();
}

HWND CScrollWindow::Create(HWND parent, const RECT& rect) {
    return wtl::CWindowImpl<CScrollWindow, wtl::CWindow, wtl::CWinTraits<WS_CHILD | WS_VISIBLE, 0>>::Create(
        parent, &rect, nullptr, 0, 0, (HMENU)(INT_PTR)kListId);
}

LRESULT CScrollWindow::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    ModifyStyle(0, WS_CLIPCHILDREN);
    ::SetFocus(m_hWnd);
    // The picture only says the list's size: nothing draws it.
    CImage frame;
    // The size comes from the constants, not from the picture; without the picture the window
    // keeps the rectangle given to Create.
    if (frame.LoadPngResource(kFramePicture))
        SetWindowPos(nullptr, 0, 0, kListWidth, kListHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A thread without a loop (a list made before the loop runs) has no
    // wheel filter: the wheel then reaches the list only when it has the focus.
    wtl::CMessageLoop* loop = wtl::g_AppModule.GetMessageLoop();
    // Remembered only when the filter was really added, so OnDestroy removes just that one.
    if (loop && loop->AddMessageFilter(this)) filterLoop_ = loop;
    SetPaintWindow(m_hWnd);
    return 0;
}

LRESULT CScrollWindow::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The loop it was registered with, if that is still the thread's: a
    // loop that ended has left the module first.
    if (filterLoop_ && wtl::g_AppModule.GetMessageLoop() == filterLoop_) filterLoop_->RemoveMessageFilter(this);
    filterLoop_ = nullptr;
    DestroyChildren();
    handled = FALSE;
    return 0;
}

LRESULT CScrollWindow::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    // This also takes the rows back to the top, so a resize loses the scroll position.
    UpdateScrollBars();
    handled = FALSE;
    return 0;
}

void CScrollWindow::RebuildRows() {
    const int count = items_ ? items_->GetItemStateCount() : 0;
    // The order matters: RefreshCheckStates takes over the boxes that AddRow makes, and
    // UpdateScrollBars needs the rectangles of all rows.
    for (int i = 0; i < count; ++i) AddRow(i, i == count - 1);
    RefreshCheckStates();
    UpdateScrollBars();
}

void CScrollWindow::AddRow(int index, bool last) {
    // y is the row's unscrolled top. The text and the box share the tag id, by which UpdateRowText
    // finds the text; the icon and the separator carry the plain index.
    const int y = kRowHeight * index;
    const int id = kFirstBoxId + index;
    // An element that cannot be made is left out of its row.
    if (CImageRender* icon = CImageRender::Create(&images_)) {
        icon->SetImageId(items_->GetItemSectionIndex(index));
        icon->SetRect(RECT{24, y + 7, 40, y + 23});
        // From here on children_ owns the object, and DestroyChildren releases it.
        AddRenderObject(icon, index);
    }
    const int state = items_->GetItemState(id);
    if (CTextRender* text = CTextRender::Create()) {
        text->SetText(items_->GetStringItem(1, state, index));
        text->SetRect(RECT{45, y + 8, 145, y + 20});
        text->SetFormat(0);
        text->SetBkMode(TRANSPARENT);
        // The 100 × 12 rectangle above really gives just the corner. Measuring has to come before
        // AddRenderObject, which copies the rectangle.
        text->Measure(nullptr, 1);
        AddRenderObject(text, id);
    }
    // A plain native check box for now; RefreshCheckStates puts the row's CPicButton over it.
    HWND box = ::CreateWindowExW(0, L"BUTTON", L"checkbox", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, y + 8, 16, 16,
                                 m_hWnd, (HMENU)(INT_PTR)id, wtl::ModuleInstance(), nullptr);
    // The font comes from the list's own fonts_, since the box goes on using the handle after
    // WM_SETFONT.
    if (box) {
        ::SendMessageW(box, WM_SETFONT, (WPARAM)fonts_.GetFont(CCommonFont::NORMAL), FALSE);
        ::SendMessageW(box, BM_SETCHECK, (WPARAM)state, 0);
        AddChildWindow(box, id);
    }
    if (!last) {
        if (CExImageRender* separator = CExImageRender::Create()) {
            separator->LoadSeparatorImage();
            separator->SetRect(RECT{0, y + 30, 16, y + 31});
            AddRenderObject(separator, index);
        }
    }
    // Added even when the box could not be made, so that rowButtons_[i] stays the button of row i.
    // Holding pointers keeps a button's address fixed while the vector grows, which its subclassed
    // window relies on.
    rowButtons_.push_back(std::make_unique<CPicButton>());
}

void CScrollWindow::RefreshCheckStates() {
    int unchecked = 0;
    const int count = items_ ? items_->GetItemStateCount() : 0;
    for (int i = 0; i < count; ++i) {
        const int id = kFirstBoxId + i;
        HWND box = GetDlgItem(id);
        // Rows are only appended: a button that holds its box already keeps it.
        if (box && i < (int)rowButtons_.size() && !rowButtons_[i]->m_hWnd) {
            CPicButton& button = *rowButtons_[i];
            button.SetButtonType(CPicButton::kCheckBox);
            button.SetDrawBkg(drawBkg_);
            button.SetTextColor(RGB(0, 0, 0));
            if (button.SubclassWindow(box)) button.LoadCheckImage();
        }
        const int state = items_->GetItemState(id);
        // BM_SETCHECK sends no click notification, so OnCommand does not run and flip the state
        // again.
        if (box) ::SendMessageW(box, BM_SETCHECK, (WPARAM)state, 0);
        // Sizes 10, 20 and 30 with states 1, 0 and 0 report 50 to the parent. A row counts even if
        // it has no box.
        if (state == 0) unchecked += items_->GetItemSize(i);
    }
    ::SendMessageW(GetParent(), WM_INSTALL_REQUIREDSIZE, (WPARAM)unchecked, 0);
}

int CScrollWindow::AddChildWindow(HWND window, int tag) {
    if (!window || ::GetParent(window) != m_hWnd) return -1;
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(nullptr, m_hWnd, (POINT*)&rect, 2);
    // The window's present place is recorded as its unscrolled one, which holds because AddRow
    // creates boxes at their unscrolled y.
    children_.push_back(Child{rect, true, tag, window, nullptr});
    return (int)children_.size();
}

int CScrollWindow::AddRenderObject(IRenderObject* object, int tag) {
    if (!object) return -1;
    RECT rect{};
    object->GetRect(&rect);
    // A copy: a later change of the object's size has to be carried over here, as UpdateRowText
    // does.
    children_.push_back(Child{rect, false, tag, nullptr, object});
    return (int)children_.size();
}

void CScrollWindow::DestroyChildren() {
    std::vector<Child> children;
    // Emptied first, so messages sent while the windows go find no half-destroyed children, and a
    // second call does nothing.
    children.swap(children_);
    for (const Child& child : children) {
        if (child.isWindow) {
            // The window may already be gone, for instance along with the list's own window.
            if (::IsWindow(child.window)) ::DestroyWindow(child.window);
        } else {
            child.object->Release();
        }
    }
}

LRESULT CScrollWindow::OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    const int id = LOWORD(wParam);
    if (items_ && id >= kFirstBoxId && id < kFirstBoxId + items_->GetItemStateCount()) {
        const int flipped = items_->GetItemState(id) ? 0 : 1;
        items_->SetItemState(id, flipped);
        if (id < kTextRedrawEnd) UpdateRowText(id, flipped);
    }
    // Sent after the source has changed, so a parent that reads the state there gets the new one.
    // Commands that belong to no row are passed on too.
    return ::SendMessageW(GetParent(), WM_COMMAND, wParam, lParam);
}

void CScrollWindow::UpdateRowText(int id, int state) {
    // The first render object with the box's id: when the row's text could
    // not be made, the first child with that id is the box itself.
    auto text = std::find_if(children_.begin(), children_.end(),
                             [id](const Child& c) { return !c.isWindow && c.tag == id; });
    if (text == children_.end()) return;
    RECT before{};
    text->object->GetRect(&before);
    text->object->SetText(items_->GetStringItem(1, state, id - kFirstBoxId));
    RECT after = before;
    text->object->Measure(&after, 1);
    // The object's rectangle is at its scrolled place, so its top and bottom differ from the
    // unscrolled ones by position_. The right edge does not scroll and can be copied.
    text->rect.right = after.right;
    // A shorter text leaves the longer one's pixels to paint over.
    RECT dirty{};
    ::UnionRect(&dirty, &before, &after);
    ::InvalidateRect(m_hWnd, &dirty, FALSE);
}

int CScrollWindow::ContentHeight() const {
    int bottom = 0;
    // These are the unscrolled rectangles, so the height does not depend on position_.
    for (const Child& child : children_) bottom = std::max(bottom, (int)child.rect.bottom);
    return bottom;
}

void CScrollWindow::UpdateScrollBars() {
    if (!m_hWnd) return;
    if (children_.empty()) {
        ::ShowScrollBar(m_hWnd, SB_BOTH, FALSE);
        return;
    }
    const int content = ContentHeight();
    RECT client{};
    GetClientRect(&client);
    const int height = client.bottom - client.top;
    // Showing or hiding the bar can send WM_SIZE and enter this method again. A vertical bar
    // changes the client's width, not the height compared here, so the nested call decides the
    // same way.
    if (height < content) {
        ::ShowScrollBar(m_hWnd, SB_VERT, TRUE);
        // A bar's last position is max - page + 1, so the page is added to the range as well.
        // Content of 300 in a height of 120 gives max 240, page 60 and a last position of 181,
        // enough to show the end of the content.
        SCROLLINFO info{sizeof info, SIF_ALL, 0, content - height + height / 2, (UINT)(height / 2), 0, 1};
        ::SetScrollInfo(m_hWnd, SB_VERT, &info, TRUE);
    } else {
        // Nothing to scroll: a range left from a smaller size would let the
        // wheel move the rows.
        SCROLLINFO none{sizeof none, SIF_ALL, 0, 0, 0, 0, 0};
        ::SetScrollInfo(m_hWnd, SB_VERT, &none, FALSE);
        ::ShowScrollBar(m_hWnd, SB_VERT, FALSE);
    }
    // The bar starts at the top again, and so do the rows.
    ApplyPosition(0);
}

int CScrollWindow::HighestPosition() const {
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE};
    if (!::GetScrollInfo(m_hWnd, SB_VERT, &info)) return 0;
    // The emptied range, with page 0 and both bounds 0, ends up here and gives 0, which keeps the
    // wheel from moving the rows.
    if (info.nPage == 0) return std::max(info.nMax, info.nMin);
    return std::max(info.nMax - (int)info.nPage + 1, info.nMin);
}

LRESULT CScrollWindow::OnVScroll(UINT, WPARAM wParam, LPARAM, BOOL&) {
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE};
    ::GetScrollInfo(m_hWnd, SB_VERT, &info);
    const int lowest = info.nMin;
    const int highest = HighestPosition();
    const int page = (int)info.nPage;
    int position = position_;
    switch (LOWORD(wParam)) {
        case SB_LINEUP:
            if (position > lowest) --position;
            break;
        case SB_LINEDOWN:
            if (position < highest) ++position;
            break;
        case SB_PAGEUP:
            position = std::max(position - page, lowest);
            break;
        case SB_PAGEDOWN:
            position = std::min(position + page, highest);
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            position = std::min(std::max((int)HIWORD(wParam), lowest), highest);
            break;
        case SB_TOP:
            position = lowest;
            break;
        case SB_BOTTOM:
            position = highest;
            break;
        // Other codes, such as SB_ENDSCROLL, leave the position alone, and ScrollTo then returns
        // at once.
        default:
            break;
    }
    ScrollTo(position);
    return 0;
}

LRESULT CScrollWindow::OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&) {
    const short delta = GET_WHEEL_DELTA_WPARAM(wParam);
    // Just the sign of the delta counts: 120 and 360 both move the rows up one kWheelStep.
    int position = position_ + (delta > 0 ? -kWheelStep : kWheelStep);
    position = std::min(std::max(position, 0), HighestPosition());
    ScrollTo(position);
    return 0;
}

void CScrollWindow::ScrollTo(int position) {
    if (position == position_) return;
    ::SetScrollPos(m_hWnd, SB_VERT, position, TRUE);
    ApplyPosition(position);
}

void CScrollWindow::ApplyPosition(int position) {
    if (position == position_) return;
    position_ = position;
    // Redrawing is off while the children move one by one, so the rows appear at their new places
    // together.
    SendMessage(WM_SETREDRAW, FALSE);
    for (Child& child : children_) {
        // Worked out from the unscrolled rectangle each time, so moves do not add up: a child at
        // 90 goes to 50 for position 40, and back to 90 for 0.
        RECT at = child.rect;
        ::OffsetRect(&at, 0, -position);
        if (child.isWindow)
            ::MoveWindow(child.window, at.left, at.top, at.right - at.left, at.bottom - at.top, FALSE);
        else
            child.object->SetRect(at);
    }
    // This does not repaint by itself, hence the full redraw that follows.
    SendMessage(WM_SETREDRAW, TRUE);
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
}

void CScrollWindow::PaintBackground(HDC dc, const RECT&) { DrawParentBkg(dc, m_hWnd); }

void CScrollWindow::PaintContent(HDC dc, const RECT&) {
    // The child windows paint themselves; the objects already stand at their scrolled places.
    for (const Child& child : children_)
        if (!child.isWindow) child.object->Draw(dc);
}

BOOL CScrollWindow::PreTranslateMessage(MSG* msg) {
    // Windows may send the wheel to the focus window. Catching it in the loop lets the list scroll
    // whenever the cursor is over it, whichever window has the focus.
    if (msg->message != WM_MOUSEWHEEL || !m_hWnd || !IsWindowVisible()) return FALSE;
    POINT cursor{};
    RECT window{};
    if (!::GetCursorPos(&cursor) || !GetWindowRect(&window) || !::PtInRect(&window, cursor)) return FALSE;
    SendMessage(WM_MOUSEWHEEL, msg->wParam, msg->lParam);
    // Stops the loop from dispatching the message a second time.
    return TRUE;
}
