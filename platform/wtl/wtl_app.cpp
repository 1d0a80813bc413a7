/*
 * Pumps a thread's messages and records which loop serves which thread. Run takes a message from
 * the queue, offers it to the filters and dispatches it only if none consumed it; a message that
 * counts as input arms another idle pass, made once the queue is empty. Filters, handlers and
 * loops are held as plain pointers and not owned, so remove each one before it is destroyed. The
 * module's methods touch the loop list only under its lock.
 */
#include "wtl_app.h"

#include <algorithm>

namespace wtl {

CAppModule g_AppModule;

namespace {
template <class P>
BOOL AddOnce(std::vector<P*>& list, P* item) {
    // Null and repeated pointers are refused, so one removal is enough to unregister an item.
    if (!item || std::find(list.begin(), list.end(), item) != list.end()) return FALSE;
    list.push_back(item);
    return TRUE;
}
template <class P>
BOOL RemoveOne(std::vector<P*>& list, P* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return FALSE;
    list.erase(it);
    return TRUE;
}
}  // namespace

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter) { return AddOnce(m_filters, filter); }
BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) { return RemoveOne(m_filters, filter); }
BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) { return AddOnce(m_idleHandlers, handler); }
BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) { return RemoveOne(m_idleHandlers, handler); }

BOOL CMessageLoop::PreTranslateMessage(MSG* msg) {
    // A filter may remove itself or another one while it runs.
    std::vector<CMessageFilter*> filters(m_filters.rbegin(), m_filters.rend());
    for (CMessageFilter* f : filters) {
        // Compares addresses only, because an entry removed earlier in this pass may already be
        // destroyed. One added during the pass first sees the next message.
        if (std::find(m_filters.begin(), m_filters.end(), f) == m_filters.end()) continue;
        if (f->PreTranslateMessage(msg)) return TRUE;
    }
    return FALSE;
}

BOOL CMessageLoop::OnIdle(int) {
    std::vector<CIdleHandler*> handlers = m_idleHandlers;
    for (CIdleHandler* h : handlers)
        if (std::find(m_idleHandlers.begin(), m_idleHandlers.end(), h) != m_idleHandlers.end()) h->OnIdle();
    // FALSE ends the idle pass in Run; an override that returns TRUE is called again with a higher
    // count while the queue stays empty.
    return FALSE;
}

BOOL CMessageLoop::IsIdleMessage(const MSG* msg) {
    switch (msg->message) {
        case WM_PAINT:
        case 0x0118:  // the system timer that blinks the caret
            return FALSE;
        default:
            return TRUE;
    }
}

int CMessageLoop::Run() {
    bool doIdle = true;
    int idleCount = 0;
    for (;;) {
        // PM_NOREMOVE leaves the message in the queue for GetMessageW, which also does the waiting
        // once idle work is done.
        while (doIdle && !::PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++)) doIdle = false;
        }
        BOOL r = ::GetMessageW(&m_msg, nullptr, 0, 0);
        if (r == -1) continue;
        if (!r) break;
        if (!PreTranslateMessage(&m_msg)) {
            ::TranslateMessage(&m_msg);
            ::DispatchMessageW(&m_msg);
        }
        bool idle = IsIdleMessage(&m_msg);
        if (idle && (m_msg.message == WM_MOUSEMOVE || m_msg.message == WM_NCMOUSEMOVE)) {
            // A move event without movement is no input.
            idle = m_msg.pt.x != m_lastMouse.x || m_msg.pt.y != m_lastMouse.y;
            // From the start value (-1, -1), a move to (10, 20) counts as input; a second one at
            // (10, 20) does not and leaves doIdle as it was.
            m_lastMouse = m_msg.pt;
        }
        if (idle) {
            doIdle = true;
            idleCount = 0;
        }
    }
    return (int)m_msg.wParam;
}

CAppModule::CAppModule() { ::InitializeCriticalSection(&m_lock); }
CAppModule::~CAppModule() { ::DeleteCriticalSection(&m_lock); }

HRESULT CAppModule::Init(HINSTANCE instance) {
    m_instance = instance ? instance : ::GetModuleHandleW(nullptr);
    return S_OK;
}

void CAppModule::Term() {
    ::EnterCriticalSection(&m_lock);
    m_loops.clear();
    ::LeaveCriticalSection(&m_lock);
    m_instance = nullptr;
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* loop) {
    if (!loop) return FALSE;
    DWORD me = ::GetCurrentThreadId();
    ::EnterCriticalSection(&m_lock);
    bool taken = std::any_of(m_loops.begin(), m_loops.end(), [me](const Entry& e) { return e.thread == me; });
    if (!taken) m_loops.push_back({me, loop});
    ::LeaveCriticalSection(&m_lock);
    return taken ? FALSE : TRUE;
}

BOOL CAppModule::RemoveMessageLoop() {
    DWORD me = ::GetCurrentThreadId();
    ::EnterCriticalSection(&m_lock);
    auto it = std::find_if(m_loops.begin(), m_loops.end(), [me](const Entry& e) { return e.thread == me; });
    bool found = it != m_loops.end();
    if (found) m_loops.erase(it);
    ::LeaveCriticalSection(&m_lock);
    return found ? TRUE : FALSE;
}

// The lock guards the list, not the loop it returns, so the caller must know that the loop is
// still alive. Null means the thread has none registered.
CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) {
    CMessageLoop* loop = nullptr;
    ::EnterCriticalSection(&m_lock);
    for (const Entry& e : m_loops)
        if (e.thread == threadId) loop = e.loop;
    ::LeaveCriticalSection(&m_lock);
    return loop;
}

}  // namespace wtl
