// The thread's message loop with its message filters and idle handlers,
// and the application module that keeps one loop per thread.
#pragma once
#include <windows.h>

#include <vector>

namespace wtl {

// Sees every message of the loop before it is dispatched; TRUE consumes it.
class CMessageFilter {
public:
    virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

// Called when the loop finds its queue empty after real input.
class CIdleHandler {
public:
    virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
public:
    BOOL AddMessageFilter(CMessageFilter* filter);
    BOOL RemoveMessageFilter(CMessageFilter* filter);
    BOOL AddIdleHandler(CIdleHandler* handler);
    BOOL RemoveIdleHandler(CIdleHandler* handler);

    // Until WM_QUIT; returns its wParam. Filters are asked newest first;
    // each idle handler runs once each time the queue runs empty after a
    // message that counts as input (not a mouse move without movement,
    // a paint or the system timer).
    int Run();

    // The loop's steps, for loops driven from elsewhere.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnIdle(int idleCount);
    static BOOL IsIdleMessage(const MSG* msg);

    virtual ~CMessageLoop() = default;

protected:
    std::vector<CMessageFilter*> m_filters;
    std::vector<CIdleHandler*> m_idleHandlers;
    MSG m_msg = {};
    POINT m_lastMouse = {-1, -1};
};

class CAppModule {
public:
    CAppModule();
    ~CAppModule();
    CAppModule(const CAppModule&) = delete;
    CAppModule& operator=(const CAppModule&) = delete;

    HRESULT Init(HINSTANCE instance);
    void Term();
    HINSTANCE GetModuleInstance() const { return m_instance; }
    HINSTANCE GetResourceInstance() const { return m_instance; }

    // One loop per thread, registered under the module's lock.
    BOOL AddMessageLoop(CMessageLoop* loop);  // FALSE when the thread has one
    BOOL RemoveMessageLoop();                 // the calling thread's
    CMessageLoop* GetMessageLoop(DWORD threadId = ::GetCurrentThreadId());

private:
    struct Entry {
        DWORD thread;
        CMessageLoop* loop;
    };
    HINSTANCE m_instance = nullptr;
    CRITICAL_SECTION m_lock;
    std::vector<Entry> m_loops;
};

// The process's application module.
extern CAppModule g_AppModule;

}  // namespace wtl
