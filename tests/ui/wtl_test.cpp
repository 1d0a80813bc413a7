// The window framework: message maps, subclass chains, dialogs, the
// message loop with filters and idle handlers, the application module,
// dispatch event sinks and connection points.
#include <gtest/gtest.h>

#include <windows.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "vistels_ui.h"
#include "wtl_app.h"
#include "wtl_com.h"
#include "wtl_window.h"
#include "support/hang_guard.h"

namespace {

using wtl::CComPtr;

constexpr UINT kMsgAnswered = WM_USER + 1;
constexpr UINT kMsgDeclined = WM_USER + 2;  // the handler clears handled
constexpr UINT kMsgBase = WM_USER + 3;      // only the chained base map has it
constexpr UINT kMsgRange = WM_USER + 20;    // range 20..29
constexpr UINT kMsgNobody = WM_USER + 40;

struct BaseMap {
    std::vector<std::wstring>* log = nullptr;
    BEGIN_MSG_MAP(BaseMap)
        MESSAGE_HANDLER(kMsgBase, OnBase)
        MESSAGE_HANDLER(kMsgDeclined, OnBaseDeclined)
    END_MSG_MAP()
    LRESULT OnBase(UINT, WPARAM w, LPARAM, BOOL&) {
        log->push_back(L"base");
        return 300 + (LRESULT)w;
    }
    LRESULT OnBaseDeclined(UINT, WPARAM, LPARAM, BOOL&) {
        log->push_back(L"base-declined");
        return 77;
    }
};

class MapWindow : public wtl::CWindowImpl<MapWindow, wtl::CWindow, wtl::CWinTraits<WS_POPUP, 0>>, public BaseMap {
public:
    DECLARE_WND_CLASS(L"ZeqWtlTestMapWindow")
    std::vector<std::wstring> calls;
    HWND handleAtCreate = nullptr;
    HWND finalHandle = nullptr;
    bool finalSawNullHandle = false;
    bool declineInBase = false;

    MapWindow() { log = &calls; }

    BEGIN_MSG_MAP(MapWindow)
        MESSAGE_HANDLER(WM_CREATE, OnCreate)
        MESSAGE_HANDLER(kMsgAnswered, OnAnswered)
        MESSAGE_HANDLER(kMsgDeclined, OnDeclined)
        MESSAGE_RANGE_HANDLER(kMsgRange, kMsgRange + 9, OnRange)
        COMMAND_ID_HANDLER(501, OnCommand501)
        COMMAND_HANDLER(502, 7, OnCommand502Code7)
        CHAIN_MSG_MAP(BaseMap)
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        handleAtCreate = m_hWnd;
        return 0;
    }
    LRESULT OnAnswered(UINT, WPARAM w, LPARAM l, BOOL&) {
        calls.push_back(L"answered");
        return (LRESULT)(w + l);
    }
    LRESULT OnDeclined(UINT, WPARAM, LPARAM, BOOL& handled) {
        calls.push_back(L"declined");
        handled = FALSE;
        return 1;
    }
    LRESULT OnRange(UINT m, WPARAM, LPARAM, BOOL&) {
        calls.push_back(L"range");
        return m - kMsgRange;
    }
    LRESULT OnCommand501(WORD code, WORD id, HWND, BOOL&) {
        calls.push_back(L"cmd501");
        return code * 1000 + id;
    }
    LRESULT OnCommand502Code7(WORD, WORD, HWND, BOOL&) {
        calls.push_back(L"cmd502/7");
        return 1;
    }
    void OnFinalMessage(HWND h) override {
        finalHandle = h;
        finalSawNullHandle = m_hWnd == nullptr;
    }
};

TEST(WindowFramework, MessageMapDispatchesByEntryAndFallsThroughWhenDeclined) {
    MapWindow w;
    HWND h = w.Create(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(w.handleAtCreate, h);  // attached before its first handler runs
    EXPECT_EQ(w.GetStyle() & WS_POPUP, (DWORD)WS_POPUP);

    struct Case {
        UINT msg;
        WPARAM w;
        LPARAM l;
        LRESULT expected;
        std::vector<std::wstring> calls;
    };
    const Case cases[] = {
        {kMsgAnswered, 5, 6, 11, {L"answered"}},
        // declined by the window's own entry, then answered by the chained map
        {kMsgDeclined, 0, 0, 77, {L"declined", L"base-declined"}},
        {kMsgBase, 4, 0, 304, {L"base"}},
        {kMsgRange + 3, 0, 0, 3, {L"range"}},
        {kMsgRange + 10, 0, 0, 0, {}},  // past the range: nobody, DefWindowProc answers 0
        {WM_COMMAND, MAKEWPARAM(501, 2), 0, 2501, {L"cmd501"}},
        {WM_COMMAND, MAKEWPARAM(502, 7), 0, 1, {L"cmd502/7"}},
        {WM_COMMAND, MAKEWPARAM(502, 8), 0, 0, {}},  // other notification code
        {kMsgNobody, 1, 1, 0, {}},
    };
    for (const Case& c : cases) {
        w.calls.clear();
        LRESULT r = SendMessageW(h, c.msg, c.w, c.l);
        EXPECT_EQ(r, c.expected) << "message " << c.msg;
        EXPECT_EQ(w.calls, c.calls) << "message " << c.msg;
    }

    // Unhandled messages reach the default procedure: the title is kept.
    EXPECT_TRUE(SetWindowTextW(h, L"title"));
    wchar_t text[16] = {};
    GetWindowTextW(h, text, 16);
    EXPECT_STREQ(text, L"title");

    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_EQ(w.finalHandle, h);
    EXPECT_TRUE(w.finalSawNullHandle);
    EXPECT_EQ(w.m_hWnd, nullptr);
}

TEST(WindowFramework, CreateUsesTraitsDefaultsAndAnObjectCreatesOnlyOneWindow) {
    MapWindow w;
    HWND h = w.Create(nullptr, nullptr, L"t", 0, WS_EX_TOOLWINDOW);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(w.GetExStyle() & WS_EX_TOOLWINDOW);
    EXPECT_EQ(w.Create(nullptr), nullptr);  // the object already has its window
    RECT r = {10, 20, 110, 70};
    MapWindow second;
    HWND h2 = second.Create(nullptr, &r);
    ASSERT_NE(h2, nullptr);
    RECT got;
    GetWindowRect(h2, &got);
    EXPECT_EQ(got.right - got.left, 100);
    EXPECT_EQ(got.bottom - got.top, 50);
    // Both windows have their own objects.
    w.calls.clear();
    second.calls.clear();
    SendMessageW(h2, kMsgAnswered, 1, 1);
    EXPECT_TRUE(w.calls.empty());
    EXPECT_EQ(second.calls.size(), 1u);
    w.DestroyWindow();
    second.DestroyWindow();
}

// ---- subclassing ----

std::vector<std::wstring>* g_chainLog = nullptr;

LRESULT CALLBACK OriginalProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kMsgAnswered || m == kMsgDeclined) {
        g_chainLog->push_back(L"original");
        return 1000;
    }
    return DefWindowProcW(h, m, w, l);
}

class Subclass : public wtl::CWindowImpl<Subclass> {
public:
    std::wstring name;
    bool answer = false;  // answers kMsgAnswered instead of passing it on
    HWND finalHandle = nullptr;
    explicit Subclass(const wchar_t* n) : name(n) {}

    BEGIN_MSG_MAP(Subclass)
        MESSAGE_HANDLER(kMsgAnswered, OnMsg)
        MESSAGE_HANDLER(kMsgDeclined, OnMsg)
    END_MSG_MAP()

    LRESULT OnMsg(UINT m, WPARAM, LPARAM, BOOL& handled) {
        g_chainLog->push_back(name);
        if (m == kMsgAnswered && answer) return 5;
        // passes on and adds to what the rest of the chain answered
        handled = TRUE;
        return DefWindowProc() + 1;
    }
    void OnFinalMessage(HWND h) override { finalHandle = h; }
};

TEST(WindowFramework, SubclassesChainNewestFirstAndCanLeaveInAnyOrder) {
    std::vector<std::wstring> log;
    g_chainLog = &log;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = OriginalProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZeqWtlTestOriginal";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                             nullptr);
    ASSERT_NE(h, nullptr);

    Subclass a(L"a"), b(L"b");
    ASSERT_TRUE(a.SubclassWindow(h));
    EXPECT_FALSE(a.SubclassWindow(h));  // one window per object
    ASSERT_TRUE(b.SubclassWindow(h));

    EXPECT_EQ(SendMessageW(h, kMsgDeclined, 0, 0), 1002);
    EXPECT_EQ(log, (std::vector<std::wstring>{L"b", L"a", L"original"}));

    log.clear();
    a.answer = true;  // the middle one answers: the original never sees it
    EXPECT_EQ(SendMessageW(h, kMsgAnswered, 0, 0), 6);
    EXPECT_EQ(log, (std::vector<std::wstring>{L"b", L"a"}));

    // The older subclass leaves first; the newer one still reaches the original.
    EXPECT_EQ(a.UnsubclassWindow(), h);
    EXPECT_EQ(a.m_hWnd, nullptr);
    log.clear();
    EXPECT_EQ(SendMessageW(h, kMsgAnswered, 0, 0), 1001);
    EXPECT_EQ(log, (std::vector<std::wstring>{L"b", L"original"}));

    DestroyWindow(h);
    EXPECT_EQ(b.finalHandle, h);
    EXPECT_EQ(b.m_hWnd, nullptr);
    EXPECT_EQ(a.finalHandle, nullptr);
    g_chainLog = nullptr;
}

TEST(WindowFramework, SubclassingAControlOfTheSystemKeepsItsBehaviour) {
    HWND edit = CreateWindowExW(0, L"EDIT", L"abc", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(edit, nullptr);
    std::vector<std::wstring> log;
    g_chainLog = &log;
    Subclass s(L"s");
    ASSERT_TRUE(s.SubclassWindow(edit));
    SendMessageW(edit, WM_SETTEXT, 0, (LPARAM)L"xyz");
    wchar_t text[8] = {};
    GetWindowTextW(edit, text, 8);
    EXPECT_STREQ(text, L"xyz");
    EXPECT_EQ(s.UnsubclassWindow(), edit);
    DestroyWindow(edit);
    g_chainLog = nullptr;
}

// ---- dialogs (template 150 in wtl_test.rc) ----

class TestDialog : public wtl::CDialogImpl<TestDialog> {
public:
    enum { IDD = 150 };
    LPARAM initParam = 0;
    LRESULT userAnswer = 0;
    BEGIN_MSG_MAP(TestDialog)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(kMsgAnswered, OnUser)
        COMMAND_ID_HANDLER(IDOK, OnOk)
    END_MSG_MAP()
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM l, BOOL&) {
        initParam = l;
        // answered through DWLP_MSGRESULT, not as the procedure's return
        userAnswer = ::SendMessageW(m_hWnd, kMsgAnswered, 0, 0);
        ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return TRUE;
    }
    LRESULT OnUser(UINT, WPARAM, LPARAM, BOOL&) { return 4321; }
    LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
        EndDialog(17);
        return 0;
    }
};

TEST(WindowFramework, ModalDialogGetsItsInitParamAnswersAndEndsWithItsCode) {
    TestDialog d;
    EXPECT_EQ(d.DoModal(nullptr, 99), 17);
    EXPECT_EQ(d.initParam, 99);
    EXPECT_EQ(d.userAnswer, 4321);
    EXPECT_EQ(d.m_hWnd, nullptr);
}

class MissingDialog : public wtl::CDialogImpl<MissingDialog> {
public:
    enum { IDD = 4999 };
    BEGIN_MSG_MAP(MissingDialog)
    END_MSG_MAP()
};

TEST(WindowFramework, ModalDialogWithoutTemplateFails) {
    MissingDialog d;
    EXPECT_EQ(d.DoModal(nullptr), -1);
}

// ---- message loop ----

struct RecordingFilter : wtl::CMessageFilter {
    const wchar_t* name;
    UINT consumes;
    std::vector<std::wstring>* log;
    wtl::CMessageLoop* loop = nullptr;
    bool removeSelf = false;
    RecordingFilter(const wchar_t* n, UINT c, std::vector<std::wstring>* l) : name(n), consumes(c), log(l) {}
    BOOL PreTranslateMessage(MSG* m) override {
        if (m->message < WM_USER) return FALSE;
        log->push_back(std::wstring(name) + L":" + std::to_wstring(m->message - WM_USER));
        if (removeSelf) loop->RemoveMessageFilter(this);
        return m->message == consumes;
    }
};

struct QuitOnSecondIdle : wtl::CIdleHandler {
    int calls = 0;
    std::vector<std::wstring>* log;
    explicit QuitOnSecondIdle(std::vector<std::wstring>* l) : log(l) {}
    BOOL OnIdle() override {
        ++calls;
        log->push_back(L"idle");
        if (calls == 1) PostThreadMessageW(GetCurrentThreadId(), WM_USER + 9, 0, 0);  // input: idle again after it
        if (calls == 2) PostQuitMessage(42);
        return FALSE;
    }
};

TEST(WindowFramework, MessageLoopAsksFiltersNewestFirstAndRunsIdleHandlersWhenEmpty) {
    std::vector<std::wstring> log;
    wtl::CMessageLoop loop;
    RecordingFilter older(L"older", WM_USER + 1, &log), newer(L"newer", WM_USER + 2, &log);
    RecordingFilter leaving(L"leaving", 0, &log);
    leaving.loop = &loop;
    leaving.removeSelf = true;
    QuitOnSecondIdle idle(&log);
    ASSERT_TRUE(loop.AddMessageFilter(&older));
    ASSERT_TRUE(loop.AddMessageFilter(&newer));
    ASSERT_TRUE(loop.AddMessageFilter(&leaving));
    EXPECT_FALSE(loop.AddMessageFilter(&older));  // once only
    ASSERT_TRUE(loop.AddIdleHandler(&idle));

    DWORD me = GetCurrentThreadId();
    PostThreadMessageW(me, WM_USER + 1, 0, 0);  // consumed by the older filter
    PostThreadMessageW(me, WM_USER + 2, 0, 0);  // consumed by the newer: the older never sees it
    PostThreadMessageW(me, WM_USER + 3, 0, 0);  // consumed by nobody
    EXPECT_EQ(loop.Run(), 42);

    const std::vector<std::wstring> expected = {
        L"leaving:1", L"newer:1", L"older:1",  // the leaving filter takes itself out on its first message
        L"newer:2",  L"newer:3", L"older:3", L"idle", L"newer:9", L"older:9", L"idle"};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(loop.RemoveIdleHandler(&idle));
    EXPECT_FALSE(loop.RemoveIdleHandler(&idle));
}

DWORD WINAPI AskForLoop(void* param) {
    auto* found = static_cast<wtl::CMessageLoop**>(param);
    *found = wtl::g_AppModule.GetMessageLoop();
    wtl::CMessageLoop own;
    // another thread registers its own loop beside ours
    if (wtl::g_AppModule.AddMessageLoop(&own)) {
        found[1] = wtl::g_AppModule.GetMessageLoop();
        wtl::g_AppModule.RemoveMessageLoop();
    }
    return 0;
}

TEST(WindowFramework, AppModuleKeepsOneLoopPerThread) {
    ASSERT_EQ(wtl::g_AppModule.Init(GetModuleHandleW(nullptr)), S_OK);
    EXPECT_EQ(wtl::ModuleInstance(), GetModuleHandleW(nullptr));
    wtl::CMessageLoop loop, second;
    ASSERT_TRUE(wtl::g_AppModule.AddMessageLoop(&loop));
    EXPECT_FALSE(wtl::g_AppModule.AddMessageLoop(&second));
    EXPECT_EQ(wtl::g_AppModule.GetMessageLoop(), &loop);

    wtl::CMessageLoop* seen[2] = {&loop, nullptr};
    HANDLE t = CreateThread(nullptr, 0, AskForLoop, seen, 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, testsupport::kHangGuardMs);
    CloseHandle(t);
    EXPECT_EQ(seen[0], nullptr);
    EXPECT_NE(seen[1], nullptr);
    EXPECT_NE(seen[1], &loop);

    EXPECT_EQ(wtl::g_AppModule.GetMessageLoop(), &loop);
    EXPECT_TRUE(wtl::g_AppModule.RemoveMessageLoop());
    EXPECT_FALSE(wtl::g_AppModule.RemoveMessageLoop());
    EXPECT_EQ(wtl::g_AppModule.GetMessageLoop(), nullptr);
    wtl::g_AppModule.Term();
}

// ---- COM ----

// A counted object that is its own connection point for one interface.
class FakeSource : public IConnectionPointContainer, public IConnectionPoint {
public:
    explicit FakeSource(const IID& iid) : iid_(iid) {}
    IUnknown* Unknown() { return static_cast<IConnectionPointContainer*>(this); }
    LONG refs = 1;
    std::vector<std::pair<DWORD, IUnknown*>> sinks;
    DWORD nextCookie = 0x40;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_IConnectionPoint)
            *out = static_cast<IConnectionPoint*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        *out = nullptr;
        if (riid != iid_) return CONNECT_E_NOCONNECTION;
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetConnectionInterface(IID* out) override {
        *out = iid_;
        return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        sink->AddRef();
        sinks.push_back({++nextCookie, sink});
        *cookie = nextCookie;
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
        for (auto it = sinks.begin(); it != sinks.end(); ++it)
            if (it->first == cookie) {
                it->second->Release();
                sinks.erase(it);
                return S_OK;
            }
        return CONNECT_E_NOCONNECTION;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    IID iid_;
};

// An object with no connection points at all.
class PlainObject : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        *out = riid == IID_IUnknown ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

extern const IID kEventsIid;
const IID kEventsIid = vistelsUI::DIID_Isite_events;
const wtl::SinkFuncInfo kEventInfo = {VT_I4, 4, {VT_UI4, VT_UI4, VT_UI4, VT_DISPATCH}};

class EventSink : public wtl::IDispEventSimpleImpl<1, EventSink, &kEventsIid> {
public:
    struct Call {
        ULONG message, wParam, lParam;
        IDispatch* element;
    };
    std::vector<Call> calls;
    std::vector<LONG> secondSource;
    LONG answer = 0;

    BEGIN_SINK_MAP(EventSink)
        SINK_ENTRY_INFO(1, vistelsUI::DIID_Isite_events, vistelsUI::DISPID_on_event, OnEvent, &kEventInfo)
        SINK_ENTRY_EX(2, vistelsUI::DIID_Isite_events, vistelsUI::DISPID_on_event, OnOtherSource)
    END_SINK_MAP()

    LONG OnEvent(ULONG message, ULONG wParam, ULONG lParam, IDispatch* element) {
        calls.push_back({message, wParam, lParam, element});
        return answer;
    }
    LONG OnOtherSource(LONG value) {
        secondSource.push_back(value);
        return 0;
    }
};

class DummyDispatch : public IDispatch {
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = this;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

TEST(EventSink, ArgumentsArriveInParameterOrderFromTheReversedArray) {
    EventSink sink;
    DummyDispatch element;
    sink.answer = -7;
    LONG result = 0;
    ASSERT_EQ(vistelsUI::FireOnEvent(sink.GetSinkDispatch(), WM_COMMAND, 1100, 0x3333, &element, &result), S_OK);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].message, (ULONG)WM_COMMAND);
    EXPECT_EQ(sink.calls[0].wParam, 1100u);
    EXPECT_EQ(sink.calls[0].lParam, 0x3333u);
    EXPECT_EQ(sink.calls[0].element, &element);
    EXPECT_EQ(result, -7);
    EXPECT_TRUE(sink.secondSource.empty());  // another source id's entry is not this sink's
}

TEST(EventSink, ConvertsCompatibleArgumentsAndRefusesBadCalls) {
    EventSink sink;
    DummyDispatch element;
    auto invoke = [&](DISPID id, std::vector<VARIANT> args, UINT* argError, VARIANT* answer) {
        DISPPARAMS p = {args.data(), nullptr, (UINT)args.size(), 0};
        return sink.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, answer, nullptr, argError);
    };
    auto ui4 = [](ULONG v) { VARIANT x; VariantInit(&x); x.vt = VT_UI4; x.ulVal = v; return x; };
    auto i4 = [](LONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I4; x.lVal = v; return x; };
    VARIANT disp;
    VariantInit(&disp);
    disp.vt = VT_DISPATCH;
    disp.pdispVal = &element;

    // Signed 32-bit values are taken for the unsigned parameters (reversed array: element first).
    VARIANT answer;
    VariantInit(&answer);
    EXPECT_EQ(invoke(1, {disp, i4(3), i4(1009), i4(WM_COMMAND)}, nullptr, &answer), S_OK);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].wParam, 1009u);
    EXPECT_EQ(sink.calls[0].lParam, 3u);
    EXPECT_EQ(answer.vt, VT_I4);

    // Too few arguments, a text where a number belongs, named arguments: no call.
    UINT argError = 99;
    EXPECT_EQ(invoke(1, {disp, ui4(1), ui4(2)}, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"not a number");
    EXPECT_EQ(invoke(1, {disp, ui4(1), text, ui4(WM_COMMAND)}, &argError, nullptr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 2u);  // its place in the reversed array
    SysFreeString(text.bstrVal);
    VARIANT args[1] = {ui4(1)};
    DISPID named = 0;
    DISPPARAMS p = {args, &named, 1, 1};
    EXPECT_EQ(sink.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), DISP_E_NONAMEDARGS);
    EXPECT_EQ(sink.calls.size(), 1u);

    // Dispatch ids without an entry are answered and ignored.
    EXPECT_EQ(invoke(2, {ui4(1)}, nullptr, nullptr), S_OK);
    EXPECT_EQ(invoke(4, {}, nullptr, nullptr), S_OK);
    EXPECT_EQ(sink.calls.size(), 1u);

    // The sink answers for IDispatch and for its event interface only.
    void* q = nullptr;
    EXPECT_EQ(sink.QueryInterface(vistelsUI::DIID_Isite_events, &q), S_OK);
    EXPECT_EQ(q, sink.GetSinkDispatch());
    EXPECT_EQ(sink.QueryInterface(IID_IConnectionPoint, &q), E_NOINTERFACE);
}

TEST(ConnectionPoints, AdviseAndUnadviseReachTheSourcesConnectionPoint) {
    FakeSource source(vistelsUI::DIID_Isite_events);
    EventSink sink;
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(wtl::AtlAdvise(source.Unknown(), sink.GetSinkDispatch(), vistelsUI::DIID_Isite_events, &c1), S_OK);
    ASSERT_EQ(wtl::AtlAdvise(source.Unknown(), sink.GetSinkDispatch(), vistelsUI::DIID_Isite_events, &c2), S_OK);
    EXPECT_NE(c1, c2);
    ASSERT_EQ(source.sinks.size(), 2u);
    EXPECT_EQ(wtl::AtlUnadvise(source.Unknown(), vistelsUI::DIID_Isite_events, c1), S_OK);
    ASSERT_EQ(source.sinks.size(), 1u);
    EXPECT_EQ(source.sinks[0].first, c2);
    EXPECT_EQ(wtl::AtlUnadvise(source.Unknown(), vistelsUI::DIID_Isite_events, c1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(wtl::AtlUnadvise(source.Unknown(), vistelsUI::DIID_Isite_events, c2), S_OK);
    EXPECT_EQ(source.refs, 1);  // every reference taken on the way was given back

    // The sink's own single connection.
    ASSERT_EQ(sink.DispEventAdvise(source.Unknown()), S_OK);
    EXPECT_EQ(sink.DispEventAdvise(source.Unknown()), E_UNEXPECTED);
    EXPECT_EQ(source.sinks.size(), 1u);
    EXPECT_EQ(sink.DispEventUnadvise(source.Unknown()), S_OK);
    EXPECT_TRUE(source.sinks.empty());
}

TEST(ConnectionPoints, AdviseFailsWithoutAMatchingConnectionPoint) {
    EventSink sink;
    DWORD cookie = 0;
    FakeSource other(IID_IPropertyNotifySink);
    EXPECT_EQ(wtl::AtlAdvise(other.Unknown(), sink.GetSinkDispatch(), vistelsUI::DIID_Isite_events, &cookie),
              CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(other.sinks.empty());
    PlainObject plain;
    EXPECT_EQ(wtl::AtlAdvise(&plain, sink.GetSinkDispatch(), vistelsUI::DIID_Isite_events, &cookie), E_NOINTERFACE);
    EXPECT_EQ(wtl::AtlAdvise(nullptr, sink.GetSinkDispatch(), vistelsUI::DIID_Isite_events, &cookie), E_INVALIDARG);
    EXPECT_EQ(wtl::AtlAdvise(other.Unknown(), nullptr, vistelsUI::DIID_Isite_events, &cookie), E_INVALIDARG);
}

TEST(ComPointer, CountsEveryCopyAndReleasesOnce) {
    FakeSource object(IID_IUnknown);
    {
        CComPtr<IConnectionPointContainer> a(&object);
        EXPECT_EQ(object.refs, 2);
        CComPtr<IConnectionPointContainer> b = a;
        EXPECT_EQ(object.refs, 3);
        CComPtr<IConnectionPointContainer> c(std::move(b));
        EXPECT_EQ(object.refs, 3);
        EXPECT_EQ(b.p, nullptr);
        a = c;  // same object: the count stays
        EXPECT_EQ(object.refs, 3);
        CComPtr<IConnectionPoint> point;
        EXPECT_EQ(a.QueryInterface(IID_IConnectionPoint, &point), S_OK);
        EXPECT_EQ(object.refs, 4);
        IConnectionPoint* raw = point.Detach();
        EXPECT_EQ(object.refs, 4);
        point.Attach(raw);
        c.Release();
        EXPECT_EQ(object.refs, 3);
    }
    EXPECT_EQ(object.refs, 1);
}

}  // namespace
