// A small window framework: window and dialog classes with message maps,
// subclassing with a chain to the previous procedure, and window class
// registration. An object is found from its window through a window
// property (no machine-code thunks), a subclass through the system's
// subclass list, which keeps several subclasses of one window in a chain.
#pragma once
#include <windows.h>

namespace wtl {

// The module whose window classes and dialog templates are used: the
// application module's instance once it is initialised, else the program.
HINSTANCE ModuleInstance();

// ---- a window handle with the usual operations ----
class CWindow {
public:
    HWND m_hWnd = nullptr;

    CWindow(HWND h = nullptr) : m_hWnd(h) {}
    operator HWND() const { return m_hWnd; }
    void Attach(HWND h) { m_hWnd = h; }
    HWND Detach() {
        HWND h = m_hWnd;
        m_hWnd = nullptr;
        return h;
    }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL DestroyWindow() {
        if (!::DestroyWindow(m_hWnd)) return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageW(m_hWnd, m, w, l); }
    BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::PostMessageW(m_hWnd, m, w, l); }
    DWORD GetStyle() const { return (DWORD)::GetWindowLongPtrW(m_hWnd, GWL_STYLE); }
    DWORD GetExStyle() const { return (DWORD)::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE); }
    // Removes, then adds; flags other than 0 also refresh the frame.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0) { return Modify(GWL_STYLE, remove, add, swpFlags); }
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0) {
        return Modify(GWL_EXSTYLE, remove, add, swpFlags);
    }
    BOOL SetWindowText(const wchar_t* text) { return ::SetWindowTextW(m_hWnd, text); }
    BOOL GetClientRect(RECT* r) const { return ::GetClientRect(m_hWnd, r); }
    BOOL GetWindowRect(RECT* r) const { return ::GetWindowRect(m_hWnd, r); }
    BOOL MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { return ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
    BOOL MoveWindow(const RECT* r, BOOL repaint = TRUE) {
        return ::MoveWindow(m_hWnd, r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
    }
    BOOL SetWindowPos(HWND after, int x, int y, int w, int h, UINT flags) {
        return ::SetWindowPos(m_hWnd, after, x, y, w, h, flags);
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT ms) { return ::SetTimer(m_hWnd, id, ms, nullptr); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    HICON SetIcon(HICON icon, BOOL big = TRUE) {
        return (HICON)SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, (LPARAM)icon);
    }
    BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    // Over a visible, not minimised window (the given one, else the owner),
    // otherwise on the work area of the nearest monitor.
    BOOL CenterWindow(HWND over = nullptr);

private:
    BOOL Modify(int index, DWORD remove, DWORD add, UINT swpFlags);
};

// ---- window styles a class is created with ----
template <DWORD Style, DWORD ExStyle = 0>
struct CWinTraits {
    static DWORD GetWndStyle(DWORD style) { return style == 0 ? Style : style; }
    static DWORD GetWndExStyle(DWORD exStyle) { return exStyle == 0 ? ExStyle : exStyle; }
};
using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits = CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW>;

// ---- message maps ----
// A handler answers through lResult and keeps bHandled TRUE, or clears
// bHandled to let the message go on to the next entry and finally to the
// window's default procedure.
class CMessageMap {
public:
    virtual ~CMessageMap() = default;
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD mapId = 0) = 0;
};

#define BEGIN_MSG_MAP(theClass)                                                                         \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,     \
                              DWORD mapId = 0) {                                                        \
        BOOL bHandled = TRUE;                                                                           \
        (void)hWnd;                                                                                     \
        (void)mapId;                                                                                    \
        (void)bHandled;

// LRESULT func(UINT msg, WPARAM, LPARAM, BOOL& handled)
#define MESSAGE_HANDLER(msg, func)                                \
    if (uMsg == (UINT)(msg)) {                                    \
        bHandled = TRUE;                                          \
        lResult = func(uMsg, wParam, lParam, bHandled);           \
        if (bHandled) return TRUE;                                \
    }

#define MESSAGE_RANGE_HANDLER(first, last, func)                  \
    if (uMsg >= (UINT)(first) && uMsg <= (UINT)(last)) {          \
        bHandled = TRUE;                                          \
        lResult = func(uMsg, wParam, lParam, bHandled);           \
        if (bHandled) return TRUE;                                \
    }

// LRESULT func(WORD notifyCode, WORD id, HWND control, BOOL& handled)
#define COMMAND_HANDLER(id, code, func)                                                          \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (WORD)(id) && HIWORD(wParam) == (WORD)(code)) { \
        bHandled = TRUE;                                                                         \
        lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled);                  \
        if (bHandled) return TRUE;                                                               \
    }

#define COMMAND_ID_HANDLER(id, func)                                            \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (WORD)(id)) {                   \
        bHandled = TRUE;                                                        \
        lResult = func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled); \
        if (bHandled) return TRUE;                                              \
    }

// Offers the message to a base class's or a member's map.
#define CHAIN_MSG_MAP(theBase) \
    if (theBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define CHAIN_MSG_MAP_MEMBER(member) \
    if ((member).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define END_MSG_MAP() \
    return FALSE;     \
    }

// ---- window classes ----
struct CWndClassInfo {
    WNDCLASSEXW wc;
    const wchar_t* name;  // null: a name is generated
    ATOM atom;
    wchar_t generated[40];
    // Registers on first use; the class procedure is the framework's start
    // procedure. Returns the atom, 0 on failure.
    ATOM Register(WNDPROC startProc);
};

// Class name, class style and background brush of a window class.
#define DECLARE_WND_CLASS_EX(className, classStyle, background)                                     \
    static ::wtl::CWndClassInfo& GetWndClassInfo() {                                                \
        static ::wtl::CWndClassInfo info = {                                                        \
            {sizeof(WNDCLASSEXW), (UINT)(classStyle), nullptr, 0, 0, nullptr, nullptr, nullptr,     \
             (HBRUSH)(INT_PTR)((background) + 1), nullptr, nullptr, nullptr},                       \
            className, 0, {}};                                                                      \
        return info;                                                                                \
    }
#define DECLARE_WND_CLASS(className) DECLARE_WND_CLASS_EX(className, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

namespace detail {
// The object whose window is being created on this thread; its first
// message attaches the window to it.
void SetCreating(void* object);
void* TakeCreating();
// The window property that holds the object of a window we created.
const wchar_t* ObjectProperty();
}  // namespace detail

// Shared part of windows and dialogs: the handle, the procedure that
// unhandled messages go to, and the final-message hook.
class CWindowImplRoot : public CWindow, public CMessageMap {
public:
    // Runs after WM_NCDESTROY, when the window handle is already cleared.
    virtual void OnFinalMessage(HWND) {}
    // The message being handled (for handlers that need the whole record).
    const MSG* GetCurrentMessage() const { return m_currentMsg; }

protected:
    const MSG* m_currentMsg = nullptr;
};

// A window of a class of our own, or an existing window subclassed.
// T derives from CWindowImpl<T> and has a message map.
class CWindowImplBaseT : public CWindowImplRoot {
public:
    WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

    // Takes over an existing window: messages go through the object's map
    // first and then to the procedure the window had (which may itself be
    // a subclass). Fails for an invalid window or one already subclassed
    // by this object.
    BOOL SubclassWindow(HWND hWnd);
    // Gives the window back to its previous procedure; returns the window.
    HWND UnsubclassWindow();
    LRESULT DefWindowProc(UINT m, WPARAM w, LPARAM l);
    LRESULT DefWindowProc();  // the current message

protected:
    HWND CreateImpl(ATOM atom, HWND parent, const RECT* rect, const wchar_t* name, DWORD style, DWORD exStyle,
                    HMENU menu, void* param);
    static LRESULT CALLBACK StartWindowProc(HWND h, UINT m, WPARAM w, LPARAM l);
    static LRESULT CALLBACK WindowProc(HWND h, UINT m, WPARAM w, LPARAM l);
    static LRESULT CALLBACK SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR ref);
    LRESULT Dispatch(HWND h, UINT m, WPARAM w, LPARAM l);

    bool m_subclassed = false;
};

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT {
public:
    // A class name of its own per window class unless T declares one.
    DECLARE_WND_CLASS_EX(nullptr, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

    // rect null: the system's default position and size. style/exStyle 0:
    // those of the traits.
    HWND Create(HWND parent, const RECT* rect = nullptr, const wchar_t* name = nullptr, DWORD style = 0,
                DWORD exStyle = 0, HMENU menu = nullptr, void* param = nullptr) {
        ATOM atom = T::GetWndClassInfo().Register(StartWindowProc);
        if (!atom) return nullptr;
        return CreateImpl(atom, parent, rect, name, TWinTraits::GetWndStyle(style),
                          TWinTraits::GetWndExStyle(exStyle), menu, param);
    }
};

// A dialog on a template of the module; T has enum { IDD = id }.
class CDialogImplBaseT : public CWindowImplRoot {
public:
    BOOL EndDialog(INT_PTR result) { return ::EndDialog(m_hWnd, result); }

protected:
    static INT_PTR CALLBACK StartDialogProc(HWND h, UINT m, WPARAM w, LPARAM l);
    static INT_PTR CALLBACK DialogProc(HWND h, UINT m, WPARAM w, LPARAM l);
    INT_PTR Dispatch(HWND h, UINT m, WPARAM w, LPARAM l);
    INT_PTR DoModalImpl(UINT idd, HWND parent, LPARAM init);
    HWND CreateImpl(UINT idd, HWND parent, LPARAM init);
};

template <class T>
class CDialogImpl : public CDialogImplBaseT {
public:
    // Runs the dialog's own modal loop; returns what EndDialog was given,
    // -1 when the dialog could not be made.
    INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM init = 0) {
        return DoModalImpl(T::IDD, parent, init);
    }
    // Modeless.
    HWND Create(HWND parent, LPARAM init = 0) { return CreateImpl(T::IDD, parent, init); }
};

}  // namespace wtl
