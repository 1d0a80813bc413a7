/*
 * Shows a skinned modal box and returns the button that ended it. The show functions pack their
 * arguments into a request, and RunBox blocks on a local box until one of its handlers calls
 * EndDialog. Nearly all the work happens in WM_INITDIALOG: the pictures are loaded, the window is
 * sized, the background is composed once into a memory bitmap, and then the controls are placed.
 * WM_PAINT and the controls' background requests both copy from that bitmap, so the box has to
 * reach its size before the bitmap is made.
 */
#include "message_box.h"

#include <string>

#include "bring_to_front.h"
#include "command_parser.h"
#include "message_box_dialog.h"
#include "os_facts.h"
#include "string_table.h"
#include "test_seams.h"

namespace {

constexpr UINT kTitleId = 175;
constexpr UINT kBackgroundPng = 227;
constexpr UINT kWarningPng = 228;
constexpr UINT kQuestionPng = 231;
constexpr UINT kShadowPng = 246;
constexpr UINT kButtonPng = 316;
constexpr UINT kClosePng = 219;
constexpr int kButtonStates = 4;
// Red, green and blue are equal in both text colours, so the blue-first byte order of a COLORREF
// makes no difference here.
constexpr COLORREF kTextColour = 0x666666;
constexpr COLORREF kSecondTextColour = 0x575757;
constexpr UINT kIconId = 128;
// The title band and the bottom edge of the background keep their rows;
// only what lies between them stretches to the box's height.
constexpr int kTopBand = 30;
constexpr int kBottomBand = 3;
constexpr POINT kPictureAt = {15, 40};

// Filled by position in the show functions' braces, so the order of the fields matters.
struct BoxRequest {
    std::wstring text, okText, cancelText;
    int flags;
};

// In a test build every request is logged first, and a prepared answer is returned without making
// a window.
int RunBox(const BoxRequest& req) {
#ifdef ZEQ_TEST_BUILD
    seam::Facts& facts = seam::Get();
    std::wstring entry = L"msgbox|" + req.text + L"|" + req.okText + L"|" + req.cancelText;
    facts.messageBoxLog.push_back(entry);
    seam::Log(entry);
    int answer;
    if (seam::TakeMessageBoxAnswer(&answer)) return answer;
#endif
    CMessageBox box(LoadPlainString(kTitleId), req.text, req.flags, req.okText, req.cancelText);
    return (int)box.Run();
}

// Takes edges, not a size, and does not repaint.
void SetControlRect(HWND dlg, int id, int left, int top, int right, int bottom) {
    MoveWindow(GetDlgItem(dlg, id), left, top, right - left, bottom - top, FALSE);
}

}  // namespace

// The text must not be one of the two outputs: mainText is overwritten before the rest is cut from
// text.
void SplitMessageText(const std::wstring& text, std::wstring* mainText, std::wstring* secondText) {
    size_t cut = text.find(L'\n');
    if (cut == std::wstring::npos) {
        *mainText = text;
        secondText->clear();
        return;
    }
    *mainText = text.substr(0, cut);
    *secondText = text.substr(cut + 1);
    // For "a\nb\nc" the rest is "b\nc", the break is at 1 and "c" is kept. For "a\n\nb" the rest
    // is "\nb", the break is at 0 and the rest stays whole, leading break included.
    size_t next = secondText->find(L'\n');
    if (next != std::wstring::npos && next > 0) *secondText = secondText->substr(next + 1);
}

CMessageBox::CMessageBox(std::wstring title, std::wstring text, int flags, std::wstring okText,
                         std::wstring cancelText)
    : title_(std::move(title)),
      text_(std::move(text)),
      flags_(flags),
      okText_(std::move(okText)),
      cancelText_(std::move(cancelText)) {}

// Has work only if OnDestroy did not run, since that releases the shadow and clears the pointer.
CMessageBox::~CMessageBox() {
    if (shadow_) shadow_->Release();
}

// A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first. A
// null dc marks a record that PaintBackground has already cleaned up.
CMessageBox::MemoryDc::~MemoryDc() {
    if (!dc) return;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// GetActiveWindow knows only the calling thread's windows; with none active the box gets no owner.
INT_PTR CMessageBox::Run() { return DoModal(::GetActiveWindow()); }

LRESULT CMessageBox::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    background_.LoadPngResource(kBackgroundPng);
    warning_.LoadPngResource(kWarningPng);
    question_.LoadPngResource(kQuestionPng);
    // PaintBackground reads the client size, so the resize comes first, and centring needs the
    // final size too. Without the picture the box keeps the template's size and memory_ stays
    // null.
    if (background_.IsLoaded()) {
        SetWindowPos(nullptr, 0, 0, background_.GetWidth(), height_, SWP_NOZORDER | SWP_NOMOVE);
        PaintBackground();
        CenterWindow();
    }
    PlaceControls();

    SetWindowText(title_.c_str());
    HINSTANCE module = wtl::ModuleInstance();
    // LR_SHARED leaves both icons to the system, so nothing here destroys them.
    SetIcon((HICON)LoadImageW(module, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                              GetSystemMetrics(SM_CYICON), LR_SHARED),
            TRUE);
    SetIcon((HICON)LoadImageW(module, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                              GetSystemMetrics(SM_CYSMICON), LR_SHARED),
            FALSE);

    CreateShadow();
    BringWindowToFront(m_hWnd);
    return TRUE;
}

void CMessageBox::CreateShadow() {
    shadow_ = CreateShadowEdge();
    if (!shadow_) return;
    shadowPicture_.LoadPngResource(kShadowPng);
    // The picture keeps its bitmap: the shadow must not delete it.
    shadow_->Create(m_hWnd, nullptr, shadowPicture_.GetBitmap(), 0);
}

// Stands first in the message map, so the shadow sees WM_DESTROY before OnDestroy releases it.
// Clearing handled lets the later entries run.
LRESULT CMessageBox::OfferToShadow(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
    LRESULT result = 0;
    if (shadow_) shadow_->HandleOwnerMessage(m_hWnd, msg, wp, lp, &result, 0);
    handled = FALSE;
    return result;
}

void CMessageBox::PaintBackground() {
    RECT client;
    GetClientRect(&client);
    auto memory = std::make_unique<MemoryDc>();
    memory->width = client.right;
    memory->height = client.bottom;
    HDC screen = GetDC(m_hWnd);
    memory->dc = CreateCompatibleDC(screen);
    // Made from the window's DC because a new memory DC holds a monochrome bitmap, and one
    // compatible with it would be monochrome as well.
    memory->bitmap = CreateCompatibleBitmap(screen, memory->width, memory->height);
    ReleaseDC(m_hWnd, screen);
    // Either object may exist without the other. They are deleted here, and dc is cleared so that
    // the destructor does not delete them again.
    if (!memory->dc || !memory->bitmap) {
        if (memory->bitmap) DeleteObject(memory->bitmap);
        if (memory->dc) DeleteDC(memory->dc);
        memory->dc = nullptr;
        return;
    }
    memory->old = SelectObject(memory->dc, memory->bitmap);

    // Three bands. A band of no height (a box or picture lower than the two
    // fixed bands) is left out rather than drawn mirrored or out of place.
    const int w = background_.GetWidth();
    const int ph = background_.GetHeight();
    const int h = memory->height;
    // With a client height of 180, middle is 147. The stretch below then fills rows 29 to 177, and
    // the fixed bands drawn after it cover 0 to 29 and 177 to 179.
    const int middle = h - kBottomBand - kTopBand;
    const int sourceMiddle = ph - kBottomBand - kTopBand;
    if (middle > 0 && sourceMiddle > 0) {
        // GDI+ leaves the edge rows of a stretched picture blank or blended
        // with what lies outside it; the band is stretched with one row of
        // each neighbour, into rows the fixed bands then cover.
        background_.DrawPart(memory->dc, 0, kTopBand - 1, w, middle + 2, 0, kTopBand - 1, w, sourceMiddle + 2);
    }
    if (h >= kTopBand && ph >= kTopBand) background_.DrawPart(memory->dc, 0, 0, w, kTopBand, 0, 0, w, kTopBand);
    if (h >= kBottomBand && ph >= kBottomBand)
        background_.DrawPart(memory->dc, 0, h - kBottomBand, w, kBottomBand, 0, ph - kBottomBand, w, kBottomBand);
    // The pictures become part of the background bitmap. With both flags set, the question picture
    // is drawn over the warning.
    if (flags_ & kMsgBoxWarning) warning_.Draw(memory->dc, kPictureAt.x, kPictureAt.y);
    if (flags_ & kMsgBoxQuestion) question_.Draw(memory->dc, kPictureAt.x, kPictureAt.y);
    // Handed over only when complete; until then OnPaint and DrawBkg find null and copy nothing.
    memory_ = std::move(memory);
}

// The positions are client pixels that replace the template's and suit the box height of 180: the
// buttons end at 171.
void CMessageBox::PlaceControls() {
    // Every control paints the box's background behind itself.
    for (CPicButton* button : {&okButton_, &cancelButton_, &closeButton_}) button->SetDrawBkg(this);
    for (CPicStatic* label : {&mainText_, &secondText_, &titleText_}) label->SetDrawBkg(this);

    okButton_.SubclassWindow(GetDlgItem(kOkButton));
    okButton_.LoadImage(kButtonPng, kButtonStates);
    // A caller's text gets a button 95 wide, the template's text one of 75. Both end at 287, which
    // keeps the gap of 7 before Cancel at 294.
    if (!okText_.empty()) {
        okButton_.SetText(okText_.c_str());
        SetControlRect(m_hWnd, kOkButton, 192, 143, 287, 171);
    } else {
        SetControlRect(m_hWnd, kOkButton, 212, 143, 287, 171);
        if (flags_ & kMsgBoxHideUntitledButtons) okButton_.ShowWindow(SW_HIDE);
    }
    cancelButton_.SubclassWindow(GetDlgItem(kCancelButton));
    cancelButton_.LoadImage(kButtonPng, kButtonStates);
    // An untitled button is hidden only when the flag asks for it; otherwise it keeps the
    // template's text.
    if (!cancelText_.empty())
        cancelButton_.SetText(cancelText_.c_str());
    else if (flags_ & kMsgBoxHideUntitledButtons)
        cancelButton_.ShowWindow(SW_HIDE);
    SetControlRect(m_hWnd, kCancelButton, 294, 143, 370, 171);

    std::wstring mainText, secondText;
    SplitMessageText(text_, &mainText, &secondText);
    mainText_.SetTextColor(kTextColour);
    mainText_.SubclassWindow(GetDlgItem(kMainText));
    mainText_.SetText(mainText.c_str());
    SetControlRect(m_hWnd, kMainText, 73, 42, 73 + 285, 42 + 40);
    secondText_.SetTextColor(kSecondTextColour);
    secondText_.SubclassWindow(GetDlgItem(kSecondText));
    secondText_.SetText(secondText.c_str());
    SetControlRect(m_hWnd, kSecondText, 73, 109, 73 + 285, 109 + 20);
    // The labels draw their own copies; the window texts say the same, for
    // screen readers.
    ::SetDlgItemTextW(m_hWnd, kMainText, mainText.c_str());
    ::SetDlgItemTextW(m_hWnd, kSecondText, secondText.c_str());

    closeButton_.SetTextColor(kTextColour);
    closeButton_.SubclassWindow(GetDlgItem(kCloseButton));
    closeButton_.LoadImage(kClosePng, kButtonStates);
    // The button's width is read back after its picture is loaded, and its right edge is set flush
    // with the client's. SWP_NOSIZE makes the two zero sizes ignored.
    RECT client, closeRect;
    GetClientRect(&client);
    closeButton_.GetWindowRect(&closeRect);
    closeButton_.SetWindowPos(nullptr, client.right - (closeRect.right - closeRect.left), 0, 0, 0,
                              SWP_NOZORDER | SWP_NOSIZE);

    // XP's title font sits lower in its band than the later systems' face.
    const OSVERSIONINFOEXW& os = GetOsVersionInfo();
    int titleTop = (os.dwMajorVersion == 5 && os.dwMinorVersion == 1) ? 11 : 7;
    titleText_.SetTextColor(kTextColour);
    titleText_.SubclassWindow(GetDlgItem(kTitleText));
    titleText_.SetText(title_.c_str());
    ::SetDlgItemTextW(m_hWnd, kTitleText, title_.c_str());
    SetControlRect(m_hWnd, kTitleText, 6, titleTop, 6 + 316, titleTop + 20);
}

// A control at client (73, 42) measuring 285 by 40 gets that part of the bitmap at its own (0, 0),
// so its background lines up with the box around it.
void CMessageBox::DrawBkg(HDC hdc, const RECT& screenRect) {
    if (!memory_ || !m_hWnd) return;
    POINT corners[2] = {{screenRect.left, screenRect.top}, {screenRect.right, screenRect.bottom}};
    ::ScreenToClient(m_hWnd, &corners[0]);
    ::ScreenToClient(m_hWnd, &corners[1]);
    int saved = SaveDC(hdc);
    BitBlt(hdc, 0, 0, corners[1].x - corners[0].x, corners[1].y - corners[0].y, memory_->dc, corners[0].x,
           corners[0].y, SRCCOPY);
    RestoreDC(hdc, saved);
}

LRESULT CMessageBox::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even without a background, because they validate the window;
    // otherwise WM_PAINT would keep coming.
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (memory_) BitBlt(dc, 0, 0, memory_->width, memory_->height, memory_->dc, 0, 0, SRCCOPY);
    EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT CMessageBox::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    EndDialog(kMsgBoxClosed);
    return 0;
}

LRESULT CMessageBox::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The box is a local of its show function and its shadow would outlive
    // it: the shadow goes with the window.
    if (shadow_) {
        shadow_->Release();
        // Later messages such as WM_NCDESTROY still pass through OfferToShadow, which must find
        // null here.
        shadow_ = nullptr;
    }
    handled = FALSE;
    return 0;
}

LRESULT CMessageBox::OnButton(WORD, WORD id, HWND, BOOL&) {
    EndDialog(id == kOkButton ? IDOK : id == kCancelButton ? IDCANCEL : kMsgBoxClosed);
    return 0;
}

LRESULT CMessageBox::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
    // A press anywhere on the box drags it: it has no caption of its own.
    PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, 0);
    return 0;
}

// Sets no hide flag, so both buttons show with the template's texts.
int ShowMessageBoxById(UINT textId) { return RunBox({LoadBrandedString(textId), L"", L"", kMsgBoxWarning}); }

int ShowMessageBox(const wchar_t* text, int flags) { return RunBox({text ? text : L"", L"", L"", flags}); }

// The silent answer comes before RunBox, so a test build logs nothing for it. A null or empty
// button text hides that button. Callers can also get kMsgBoxClosed, which is neither IDOK nor
// IDCANCEL.
int ShowMessageBoxButtons(const wchar_t* text, const wchar_t* okText, const wchar_t* cancelText) {
    if (IsSilentInstall()) return IDCANCEL;
    return RunBox({text ? text : L"", okText ? okText : L"", cancelText ? cancelText : L"",
                   kMsgBoxWarning | kMsgBoxHideUntitledButtons});
}
