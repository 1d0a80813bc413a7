#include "message_box.h"

#include <string>
#include <vector>

#include "command_parser.h"
#include "string_table.h"
#include "test_seams.h"

namespace {

constexpr UINT kTitleId = 175;
constexpr int kTextControl = 1032;

struct BoxRequest {
    std::wstring title, text, okText, cancelText;
    int flags;
};

// A dialog template in memory: word-aligned header, then the items, each
// DWORD-aligned.
class TemplateWriter {
public:
    void Word(WORD w) { data_.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const wchar_t* s) {
        for (; *s; ++s) Word(*s);
        Word(0);
    }
    void AlignDword() {
        if (data_.size() % 2) Word(0);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const wchar_t* text) {
        AlignDword();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word(x);
        Word(y);
        Word(cx);
        Word(cy);
        Word(id);
        Word(0xFFFF);
        Word(classAtom);
        Text(text);
        Word(0);
    }
    DLGTEMPLATE* Get() { return reinterpret_cast<DLGTEMPLATE*>(data_.data()); }

private:
    std::vector<WORD> data_;
};

INT_PTR CALLBACK BoxProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* req = reinterpret_cast<BoxRequest*>(lp);
        SetWindowTextW(dlg, req->title.c_str());
        SetDlgItemTextW(dlg, kTextControl, req->text.c_str());
        if (!req->okText.empty()) SetDlgItemTextW(dlg, IDOK, req->okText.c_str());
        if (!req->cancelText.empty()) SetDlgItemTextW(dlg, IDCANCEL, req->cancelText.c_str());
        if (req->flags & kMsgBoxHideUntitledButtons) {
            if (req->okText.empty()) ShowWindow(GetDlgItem(dlg, IDOK), SW_HIDE);
            if (req->cancelText.empty()) ShowWindow(GetDlgItem(dlg, IDCANCEL), SW_HIDE);
        }
        SetForegroundWindow(dlg);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            EndDialog(dlg, LOWORD(wp));
            return TRUE;
        }
        break;
    case WM_CLOSE:
        EndDialog(dlg, kMsgBoxClosed);
        return TRUE;
    }
    return FALSE;
}

int RunBox(const BoxRequest& req) {
#ifdef ZEQ_TEST_BUILD
    seam::Facts& facts = seam::Get();
    std::wstring entry = L"msgbox|" + req.text + L"|" + req.okText + L"|" + req.cancelText;
    facts.messageBoxLog.push_back(entry);
    seam::Log(entry);
    int answer;
    if (seam::TakeMessageBoxAnswer(&answer)) return answer;
#endif
    TemplateWriter t;
    t.Dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
    t.Dword(WS_EX_TOPMOST);
    t.Word(3);  // items
    t.Word(0);
    t.Word(0);
    t.Word(258);
    t.Word(94);
    t.Word(0);  // no menu
    t.Word(0);  // dialog class
    t.Word(0);  // title set at init
    t.Word(9);
    t.Text(L"微软雅黑");
    t.Item(SS_LEFT, 12, 12, 234, 48, kTextControl, 0x0082, L"");
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 120, 70, 60, 16, IDOK, 0x0080, L"确定");
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, 186, 70, 60, 16, IDCANCEL, 0x0080, L"取消");
    INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), GetActiveWindow(), BoxProc,
                                        reinterpret_cast<LPARAM>(&req));
    return (int)r;
}

}  // namespace

int ShowMessageBoxById(UINT textId) {
    return RunBox({LoadPlainString(kTitleId), LoadBrandedString(textId), L"", L"", kMsgBoxWarning});
}

int ShowMessageBox(const wchar_t* text, int flags) {
    return RunBox({LoadPlainString(kTitleId), text ? text : L"", L"", L"", flags});
}

int ShowMessageBoxButtons(const wchar_t* text, const wchar_t* okText, const wchar_t* cancelText) {
    if (IsSilentInstall()) return IDCANCEL;
    return RunBox({LoadPlainString(kTitleId), text ? text : L"", okText ? okText : L"",
                   cancelText ? cancelText : L"", kMsgBoxWarning | kMsgBoxHideUntitledButtons});
}
