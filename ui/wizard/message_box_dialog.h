// The installer's own message box: a borderless dialog on template 206
// painted from PNG 227, with a title band, a two-part text, an optional
// picture and OK/Cancel buttons.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "draw_bkg.h"
#include "image.h"
#include "pic_button.h"
#include "pic_static.h"
#include "shadow_edge.h"
#include "skin_window.h"
#include "wtl_window.h"

// The main text is what comes before the first "\n". What follows it is the
// second text, except that when that rest has a further "\n" after its
// first character only what follows that one is kept: a blank line between
// the two parts ("a\r\n\r\nb") leaves "a\r" and "b".
void SplitMessageText(const std::wstring& text, std::wstring* mainText, std::wstring* secondText);

class CMessageBox : public wtl::CDialogImpl<CMessageBox>, public CSkinWindow, public IDrawBkg {
public:
    enum { IDD = 206 };
    enum : int {
        kOkButton = 1014,
        kCancelButton = 1030,
        kCloseButton = 1031,
        kMainText = 1032,
        kTitleText = 1033,
        kSecondText = 1035,
    };

    // Empty button texts keep the template's "确定" and "取消".
    CMessageBox(std::wstring title, std::wstring text, int flags, std::wstring okText = L"",
                std::wstring cancelText = L"");
    ~CMessageBox() override;

    // Modal over the active window: IDOK, IDCANCEL, 8 for the close button
    // and WM_CLOSE, -1 when the dialog could not be made.
    INT_PTR Run();

    // The part of the box's background under screenRect, into dc at (0, 0),
    // for the box's own controls; nothing before the background is drawn.
    void DrawBkg(HDC dc, const RECT& screenRect) override;
    void Notify(int, int) override {}

    BEGIN_MSG_MAP(CMessageBox)
        MESSAGE_RANGE_HANDLER(0, 0xFFFFFFFF, OfferToShadow)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_CLOSE, OnClose)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        COMMAND_ID_HANDLER(kOkButton, OnButton)
        COMMAND_ID_HANDLER(kCancelButton, OnButton)
        COMMAND_ID_HANDLER(kCloseButton, OnButton)
        MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    END_MSG_MAP()

private:
    // The shadow follows the box from the box's own messages; every message
    // goes on to the handlers below.
    LRESULT OfferToShadow(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnButton(WORD, WORD id, HWND, BOOL&);
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);

    void PaintBackground();
    void PlaceControls();
    void CreateShadow();

    // A memory DC with its own bitmap selected, restored and deleted with it.
    struct MemoryDc {
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        HGDIOBJ old = nullptr;
        int width = 0, height = 0;
        ~MemoryDc();
    };

    CImage background_;  // PNG 227
    CImage warning_;     // PNG 228, flag 0x40
    CImage question_;    // PNG 231, flag 0x20
    std::unique_ptr<MemoryDc> memory_;
    CPicButton okButton_;
    CPicButton cancelButton_;
    CPicButton closeButton_;
    CPicStatic mainText_;
    CPicStatic secondText_;
    CPicStatic titleText_;
    std::wstring title_;
    std::wstring text_;
    int height_ = 180;
    int flags_;
    std::wstring okText_;
    std::wstring cancelText_;
    // Made with the window and released when the window goes; the picture
    // it draws is the box's and outlives it.
    IShadowEdge* shadow_ = nullptr;
    CImage shadowPicture_;  // PNG 246
};
