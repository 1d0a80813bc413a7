/*
 * Ties C++ objects to window handles and routes each window's messages to its object. A create
 * call parks the object in a thread-local slot; the start procedure takes it on the first message,
 * stores it as a window property and installs the lasting procedure, which finds the object by
 * that property. Subclassed windows carry the object as subclass reference data instead. These
 * paths meet in Dispatch, which asks ProcessWindowMessage first and, at WM_NCDESTROY, cuts the tie
 * before it calls OnFinalMessage.
 */
#include "wtl_window.h"

#include <commctrl.h>

#include <cwchar>

#include "wtl_app.h"

namespace wtl {

HINSTANCE ModuleInstance() {
    HINSTANCE h = g_AppModule.GetModuleInstance();
    return h ? h : ::GetModuleHandleW(nullptr);
}

BOOL CWindow::Modify(int index, DWORD remove, DWORD add, UINT swpFlags) {
    DWORD old = (DWORD)::GetWindowLongPtrW(m_hWnd, index);
    // A bit in both masks ends up set: old 5, remove 4, add 2 gives 3, and remove 4 with add 4
    // leaves 5 unchanged.
    DWORD now = (old & ~remove) | add;
    if (now == old) return FALSE;
    ::SetWindowLongPtrW(m_hWnd, index, (LONG_PTR)now);
    // Windows keeps using the old frame metrics until SWP_FRAMECHANGED; with swpFlags 0 the style
    // bits change but the frame is not recalculated.
    if (swpFlags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | swpFlags);
    return TRUE;
}

BOOL CWindow::CenterWindow(HWND over) {
    // A child is centred over its parent, another window over its owner. If that window is
    // missing, hidden or minimized, the work area of the nearest monitor is used.
    if (!over) over = (GetStyle() & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    RECT self, area;
    if (!::GetWindowRect(m_hWnd, &self)) return FALSE;
    if (over && ::IsWindowVisible(over) && !::IsIconic(over)) {
        ::GetWindowRect(over, &area);
    } else {
        MONITORINFO mi = {sizeof mi};
        HMONITOR mon = ::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST);
        if (!mon || !::GetMonitorInfoW(mon, &mi)) return FALSE;
        area = mi.rcWork;
    }
    int w = self.right - self.left, h = self.bottom - self.top;
    // An area from 100 to 900 and a width of 200 give 100 + (800 - 200) / 2 = 400. A window wider
    // than the area sticks out equally on both sides.
    int x = area.left + ((area.right - area.left) - w) / 2;
    int y = area.top + ((area.bottom - area.top) - h) / 2;
    // SetWindowPos places a child in its parent's client coordinates, while x and y are still
    // screen coordinates here.
    if (GetStyle() & WS_CHILD) {
        POINT pt = {x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &pt);
        x = pt.x;
        y = pt.y;
    }
    return ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

ATOM CWndClassInfo::Register(WNDPROC startProc) {
    // Registration happens once; after it succeeds, later calls ignore startProc.
    if (atom) return atom;
    const wchar_t* className = name;
    if (!className) {
        // The address of this info keeps the generated name distinct from that of other live
        // infos.
        swprintf(generated, 40, L"ZWtl:%p", (void*)this);
        className = generated;
    }
    // Works on a copy, so the values filled in below do not alter wc.
    WNDCLASSEXW c = wc;
    c.cbSize = sizeof c;
    c.lpfnWndProc = startProc;
    c.hInstance = ModuleInstance();
    c.lpszClassName = className;
    if (!c.hCursor) c.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    atom = ::RegisterClassExW(&c);
    if (!atom) {
        // Registered by an earlier info of the same name in this module.
        WNDCLASSEXW existing = {sizeof existing};
        atom = (ATOM)::GetClassInfoExW(c.hInstance, className, &existing);
    }
    return atom;
}

namespace detail {
namespace {
// One slot per thread, since a window's creation messages arrive on the thread that creates it;
// windows created at the same time on other threads cannot take each other's object.
thread_local void* t_creating = nullptr;
}
void SetCreating(void* object) { t_creating = object; }
void* TakeCreating() {
    void* o = t_creating;
    // Emptied on taking, so a window created from within the first message's handler does not
    // adopt the same object.
    t_creating = nullptr;
    return o;
}
const wchar_t* ObjectProperty() { return L"ZWtl.Object"; }
}  // namespace detail

namespace {
// On the first message of a window being created: the creating object
// takes the window, and the procedure that finds objects by their window
// takes over from the start procedure. Null when no object is waiting.
template <class T>
T* AdoptCreatedWindow(HWND h, int procIndex, LONG_PTR proc) {
    // The pointer travels as void*, so T must be the type that was passed to SetCreating, and
    // ObjectOf must read the property back as that same T.
    auto* self = static_cast<T*>(detail::TakeCreating());
    if (!self) return nullptr;
    // Set before the first dispatch, because handlers and default processing already use m_hWnd
    // while the create call is still running.
    self->m_hWnd = h;
    ::SetPropW(h, detail::ObjectProperty(), self);
    ::SetWindowLongPtrW(h, procIndex, proc);
    return self;
}

template <class T>
T* ObjectOf(HWND h) {
    return static_cast<T*>(::GetPropW(h, detail::ObjectProperty()));
}
}  // namespace

// ---- windows ----

HWND CWindowImplBaseT::CreateImpl(ATOM atom, HWND parent, const RECT* rect, const wchar_t* name, DWORD style,
                                  DWORD exStyle, HMENU menu, void* param) {
    if (m_hWnd) return nullptr;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = CW_USEDEFAULT, h = CW_USEDEFAULT;
    if (rect) {
        x = rect->left;
        y = rect->top;
        // CreateWindowExW wants a size, not the far corner: left 10 and right 110 give a width of
        // 100.
        w = rect->right - rect->left;
        h = rect->bottom - rect->top;
    }
    detail::SetCreating(this);
    HWND hwnd = ::CreateWindowExW(exStyle, MAKEINTATOM(atom), name, style, x, y, w, h, parent, menu,
                                  ModuleInstance(), param);
    detail::TakeCreating();  // not left behind when creation failed early
    return hwnd;
}

LRESULT CALLBACK CWindowImplBaseT::StartWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = AdoptCreatedWindow<CWindowImplBaseT>(h, GWLP_WNDPROC, (LONG_PTR)&CWindowImplBaseT::WindowProc);
    // The new procedure receives only later messages, so the first one is dispatched from here.
    return self ? self->Dispatch(h, m, w, l) : ::DefWindowProcW(h, m, w, l);
}

LRESULT CALLBACK CWindowImplBaseT::WindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = ObjectOf<CWindowImplBaseT>(h);
    return self ? self->Dispatch(h, m, w, l) : ::DefWindowProcW(h, m, w, l);
}

LRESULT CALLBACK CWindowImplBaseT::SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR ref) {
    // The object comes from the reference data, not the window property, so a window that already
    // belongs to another object can be subclassed too.
    return reinterpret_cast<CWindowImplBaseT*>(ref)->Dispatch(h, m, w, l);
}

LRESULT CWindowImplBaseT::Dispatch(HWND h, UINT m, WPARAM w, LPARAM l) {
    MSG msg = {h, m, w, l, 0, {0, 0}};
    // A handler may cause another message to this window before it returns; saving the outer one
    // keeps m_currentMsg right for the rest of that handler.
    const MSG* outer = m_currentMsg;
    m_currentMsg = &msg;
    LRESULT result = 0;
    BOOL handled = ProcessWindowMessage(h, m, w, l, result, 0);
    m_currentMsg = outer;
    if (!handled) result = DefWindowProc(m, w, l);
    // Runs whether or not the message was handled, and after default processing, which still needs
    // m_hWnd.
    if (m == WM_NCDESTROY) {
        if (m_subclassed) {
            ::RemoveWindowSubclass(h, &CWindowImplBaseT::SubclassProc, (UINT_PTR)this);
            m_subclassed = false;
        } else {
            ::RemovePropW(h, detail::ObjectProperty());
        }
        m_hWnd = nullptr;
        // Comes last because an override may delete the object; after it only the local result is
        // used.
        OnFinalMessage(h);
    }
    return result;
}

LRESULT CWindowImplBaseT::DefWindowProc(UINT m, WPARAM w, LPARAM l) {
    // DefSubclassProc goes on to the next subclass and in the end to the window's own procedure;
    // created windows call the stored super procedure directly.
    if (m_subclassed) return ::DefSubclassProc(m_hWnd, m, w, l);
    return ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, m, w, l);
}

LRESULT CWindowImplBaseT::DefWindowProc() {
    const MSG* msg = m_currentMsg;
    // Outside a dispatch there is no message to pass on, so the result is 0.
    return msg ? DefWindowProc(msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL CWindowImplBaseT::SubclassWindow(HWND hWnd) {
    if (m_hWnd || !::IsWindow(hWnd)) return FALSE;
    // The object's address serves as the subclass id, so several objects can subclass one window;
    // removal must pass the same procedure and id.
    if (!::SetWindowSubclass(hWnd, &CWindowImplBaseT::SubclassProc, (UINT_PTR)this, (DWORD_PTR)this)) return FALSE;
    m_hWnd = hWnd;
    m_subclassed = true;
    return TRUE;
}

HWND CWindowImplBaseT::UnsubclassWindow() {
    // Refuses windows made by CreateImpl, which are tied to the object by property and not by a
    // subclass.
    if (!m_subclassed || !m_hWnd) return nullptr;
    HWND h = m_hWnd;
    ::RemoveWindowSubclass(h, &CWindowImplBaseT::SubclassProc, (UINT_PTR)this);
    m_subclassed = false;
    m_hWnd = nullptr;
    return h;
}

// ---- dialogs ----

namespace {
// Messages whose dialog-procedure result is the answer itself rather than
// "handled", with the answer in DWLP_MSGRESULT.
bool AnswersDirectly(UINT m) {
    switch (m) {
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
            return true;
        default:
            return false;
    }
}
}  // namespace

INT_PTR CDialogImplBaseT::DoModalImpl(UINT idd, HWND parent, LPARAM init) {
    // An object drives one window at a time; -1 is also what DialogBoxParamW returns on failure.
    if (m_hWnd) return -1;
    detail::SetCreating(this);
    INT_PTR r = ::DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(idd), parent,
                                  &CDialogImplBaseT::StartDialogProc, init);
    detail::TakeCreating();
    return r;
}

HWND CDialogImplBaseT::CreateImpl(UINT idd, HWND parent, LPARAM init) {
    if (m_hWnd) return nullptr;
    detail::SetCreating(this);
    HWND h = ::CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(idd), parent,
                                  &CDialogImplBaseT::StartDialogProc, init);
    detail::TakeCreating();
    return h;
}

INT_PTR CALLBACK CDialogImplBaseT::StartDialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = AdoptCreatedWindow<CDialogImplBaseT>(h, DWLP_DLGPROC, (LONG_PTR)&CDialogImplBaseT::DialogProc);
    return self ? self->Dispatch(h, m, w, l) : FALSE;
}

INT_PTR CALLBACK CDialogImplBaseT::DialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = ObjectOf<CDialogImplBaseT>(h);
    return self ? self->Dispatch(h, m, w, l) : FALSE;
}

INT_PTR CDialogImplBaseT::Dispatch(HWND h, UINT m, WPARAM w, LPARAM l) {
    MSG msg = {h, m, w, l, 0, {0, 0}};
    const MSG* outer = m_currentMsg;
    m_currentMsg = &msg;
    LRESULT result = 0;
    BOOL handled = ProcessWindowMessage(h, m, w, l, result, 0);
    m_currentMsg = outer;
    // FALSE lets the dialog manager do its default processing, so no default procedure is called
    // here.
    INT_PTR answer = FALSE;
    if (handled) {
        // A brush returned for WM_CTLCOLOREDIT goes back as it is. For WM_NOTIFY, a result of 5 is
        // stored in DWLP_MSGRESULT and the procedure returns TRUE.
        if (AnswersDirectly(m)) {
            answer = (INT_PTR)result;
        } else {
            ::SetWindowLongPtrW(h, DWLP_MSGRESULT, result);
            answer = TRUE;
        }
    }
    // No subclass case is needed: a dialog object gets its window only through adoption, which set
    // the property.
    if (m == WM_NCDESTROY) {
        ::RemovePropW(h, detail::ObjectProperty());
        m_hWnd = nullptr;
        OnFinalMessage(h);
    }
    return answer;
}

}  // namespace wtl
