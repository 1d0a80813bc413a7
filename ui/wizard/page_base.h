// What every wizard page is: the page interface the main dialog drives, the
// common page base and the dialog template class the pages are built from.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "image_window.h"
#include "skin_window.h"
#include "target_window.h"
#include "wtl_window.h"

// The main dialog as its pages see it (wizard_pages.h).
class IMainDialog;

// Notify (from ITargetWindow) is each page's own.
class IPage : public ITargetWindow {
public:
    virtual void SetMainDialog(IMainDialog* owner) = 0;
    virtual HWND GetHwnd() = 0;
    // The page window as a child of parent, placed at rect (parent's client
    // coordinates); null when it could not be made.
    virtual HWND Create(HWND parent, const RECT* rect) = 0;
    virtual int GetPageId() = 0;
    // The page has been entered.
    virtual void OnShow() = 0;
    // Called by the main dialog just before OnShow.
    virtual void OnBeforeShow() = 0;
    // Repaints every registered child window (not the page itself).
    virtual void InvalidateAll(BOOL erase) = 0;
    // May the wizard close now.
    virtual BOOL QueryExit() = 0;

protected:
    ~IPage() = default;
};

class CPageBase : public CSkinWindow, public IPage {
public:
    CPageBase() = default;
    ~CPageBase() override = default;
    CPageBase(const CPageBase&) = delete;
    CPageBase& operator=(const CPageBase&) = delete;

    void SetMainDialog(IMainDialog* owner) override { owner_ = owner; }
    int GetPageId() override { return pageId_; }
    void OnShow() override {}
    void OnBeforeShow() override {}
    void InvalidateAll(BOOL erase) override;
    BOOL QueryExit() override { return TRUE; }

    // The page base's message map: a press on the page's background drags
    // the main window, and the background is never erased (each page paints
    // all of it).
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD mapId = 0);
    // Registers a skinned control for InvalidateAll; anything that is not a
    // window is ignored.
    virtual void AddChildWindow(HWND child);

    // The page's title picture (PNG 305) as a visible child at (39, 8), at
    // the picture's size; false when the window could not be made.
    bool CreateImageWindow(CImageWindow* window);

    IMainDialog* GetMainDialog() const { return owner_; }
    // A child's rectangle in the page's client coordinates.
    RECT ChildRect(int id);
    // A child's text, at most maxChars characters of it.
    std::wstring ChildText(int id, int maxChars);
    const std::vector<HWND>& GetChildWindows() const { return children_; }

protected:
    std::vector<HWND> children_;
    IMainDialog* owner_ = nullptr;
    int pageId_ = -1;  // each page's constructor sets its own
};

// A page on dialog template T::IDD. T's message map chains to this one
// (CHAIN_MSG_MAP(CSkinPageImpl<T>)) for what it leaves unhandled.
template <class T>
class CSkinPageImpl : public wtl::CDialogImpl<T>, public CPageBase {
public:
    HWND GetHwnd() override { return this->m_hWnd; }

    HWND Create(HWND parent, const RECT* rect) override {
        HWND page = wtl::CDialogImpl<T>::Create(parent);
        if (page && rect)
            ::MoveWindow(page, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return page;
    }

    // A page that keeps a flag of its own overrides both.
    virtual void SetPageFlag(int) {}
    virtual int GetPageFlag() { return 1; }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD mapId = 0) override {
        return CPageBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, mapId);
    }
};
