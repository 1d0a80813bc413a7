// The custom page's component list: one row of 30 pixels per component, an
// icon, a text for its check state, a check box and a separator, scrolled
// by its vertical bar and by the wheel wherever the focus is. The icons,
// texts and separators are render objects the list draws itself; the check
// boxes are real buttons taken over by picture buttons. Every command the
// list receives goes on to its parent.
#pragma once
#include <windows.h>

#include <memory>
#include <vector>

#include "custom_item_source.h"
#include "fonts.h"
#include "pic_button.h"
#include "render_object.h"
#include "skin_window.h"
#include "window_render.h"
#include "wtl_app.h"
#include "wtl_window.h"

// Sent to the parent after each check-state refresh: wParam the summed size
// in MiB of the unchecked rows (also when it is 0), lParam 0.
constexpr UINT WM_INSTALL_REQUIREDSIZE = WM_USER + 15000;

class CScrollWindow : public wtl::CWindowImpl<CScrollWindow, wtl::CWindow, wtl::CWinTraits<WS_CHILD | WS_VISIBLE, 0>>,
                      public CSkinWindow,
                      public CWindowRender,
                      public wtl::CMessageFilter {
public:
    DECLARE_WND_CLASS_EX(L"CustomContrlList", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

    enum {
        kListId = 102,
        kRowHeight = 30,
        kFirstBoxId = 2400,
        kTextRedrawEnd = 2500,  // rows from here on flip their state, but keep their text
        kWheelStep = 20,
    };

    // items is the description the rows show; it outlives the list. The
    // theme manager must be initialised.
    explicit CScrollWindow(ICustomItemSource* items);
    ~CScrollWindow() override;

    // The list as the custom page makes it: a visible child with id 102.
    // With PNG 298 it takes 415 x 120 at rect's top-left corner.
    HWND Create(HWND parent, const RECT& rect);

    // Appends one row per component (earlier rows stay), refreshes the
    // check boxes, tells the parent the unchecked size and updates the bar.
    void RebuildRows();
    // The vertical bar is shown when the rows are taller than the client
    // area; the rows go back to the top.
    void UpdateScrollBars();
    // Both return the number of children, -1 for a null element or a window
    // that is not the list's child. The list destroys what it is given.
    int AddChildWindow(HWND window, int tag);
    int AddRenderObject(IRenderObject* object, int tag);

    BEGIN_MSG_MAP(CScrollWindow)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
        MESSAGE_HANDLER(WM_COMMAND, OnCommand)
        MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
        MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
        CHAIN_WINDOW_RENDER()
    END_MSG_MAP()

    // CWindowRender
    HWND GetHWND() override { return m_hWnd; }
    void PaintBackground(HDC dc, const RECT& client) override;
    void PaintContent(HDC dc, const RECT& client) override;

    // The thread's loop asks before dispatching: a wheel turned over the
    // visible list scrolls it, whichever window has the focus.
    BOOL PreTranslateMessage(MSG* msg) override;

private:
    struct Child {
        RECT rect;  // in client coordinates before scrolling
        bool isWindow;
        int tag;
        HWND window;
        IRenderObject* object;
    };

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
    LRESULT OnVScroll(UINT, WPARAM wParam, LPARAM, BOOL&);
    LRESULT OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&);

    void AddRow(int index, bool last);
    void RefreshCheckStates();
    // The row text of a box's id gets the text of its new state.
    void UpdateRowText(int id, int state);
    void DestroyChildren();
    int ContentHeight() const;
    // The highest position the bar allows.
    int HighestPosition() const;
    // Moves every child to its place for position, repaints once; nothing
    // when the rows already stand there.
    void ApplyPosition(int position);
    // The bar's thumb and the rows to position.
    void ScrollTo(int position);

    ICustomItemSource* items_;
    CItemImages images_;
    // The check boxes' font: theirs for as long as the list lives.
    CCommonFont fonts_;
    std::vector<Child> children_;
    std::vector<std::unique_ptr<CPicButton>> rowButtons_;
    int position_ = 0;  // where the rows stand now
    wtl::CMessageLoop* filterLoop_ = nullptr;  // the loop the filter is registered with
};
