// The main dialog as a page sees it, for the page tests: a plain popup
// that paints the pages' light background and records what a page asks.
#pragma once
#include <windows.h>

#include <vector>

#include "main_dialog.h"
#include "wtl_window.h"

namespace pagetest {

// The main dialog as the page sees it; records what the page asks.
class FakeMainDialog : public wtl::CWindowImpl<FakeMainDialog, wtl::CWindow, wtl::CWinTraits<WS_POPUP | WS_VISIBLE, 0>>,
                       public IMainDialog {
public:
    DECLARE_WND_CLASS(L"ZeqPageTestFrame")
    BEGIN_MSG_MAP(FakeMainDialog)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
    END_MSG_MAP()
    LRESULT OnErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    void Notify(int, int) override {}
    void DrawBkg(HDC dc, const RECT& r) override { Fill(dc, r.right - r.left, r.bottom - r.top); }
    HWND GetHWND() override { return m_hWnd; }
    BOOL Close(int) override { return TRUE; }
    void ForceClose() override { ++forceCloses; }
    BOOL GetPageRect(RECT* out) override { *out = RECT{2, 32, 598, 380}; return TRUE; }
    IPage* GetPage(int) override { return nullptr; }
    IPage* ShowPage(int id) override {
        shownPages.push_back(id);
        curPage = id;
        return nullptr;
    }
    int GetCurPageId() override { return curPage; }
    IPage* GetCurPage() override { return nullptr; }
    void DrawChildBkg(HDC dc, HWND child) override {
        RECT r;
        ::GetClientRect(child, &r);
        Fill(dc, r.right, r.bottom);
    }
    int GetResultCode() override { return result; }
    int GetPackageState() override { return packageState; }
    BOOL IsPackageReady() override { return packageState > PACKAGE_STATE_DOWNLOADING; }
    void SetResultCode(int code) override { result = code; }
    int ShowMainWindow(BOOL) override { return 1; }
    BOOL ShowTrayBalloon(int, const wchar_t*, UINT) override { return FALSE; }
    void EnableCloseButton(BOOL) override {}
    void SetDownloadInTemp(BOOL) override {}
    BOOL IsDownloadInTemp() override { return FALSE; }

    // The main dialog's blue page background with its white body.
    static void Fill(HDC dc, int w, int h) {
        RECT all{0, 0, w, h};
        HBRUSH body = CreateSolidBrush(RGB(0xF5, 0xF8, 0xFC));
        FillRect(dc, &all, body);
        DeleteObject(body);
    }

    std::vector<int> shownPages;
    int curPage = kInstallPage;
    int result = INSTALL_RESULT_SETUP_FAILED;
    int packageState = PACKAGE_STATE_INIT;
    int forceCloses = 0;
};

// Runs whatever the thread has queued.
inline void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace pagetest
