// Starting Covenview.exe as the installer does and reading what it shows,
// for the viewer's end-to-end tests.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/engine_dump.h"
#include "support/test_support.h"

namespace viewertest {

using testsupport::Child;
using testsupport::ScratchDir;

constexpr wchar_t kClass[] = L"CovenviewMainWnd";

inline std::wstring BinFile(const wchar_t* name) { return testsupport::ModuleFolder() + L"\\" + name; }

inline std::string ReadAll(const std::wstring& path) {
    std::string all;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return all;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
    fclose(f);
    return all;
}

// ---- the engine's dump, asked across processes ----
struct DumpReply {
    static inline std::string text;
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_COPYDATA) {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
            if (cds->dwData == 0x5654444D) text.assign(static_cast<const char*>(cds->lpData), cds->cbData);
            return 1;
        }
        return DefWindowProcW(h, m, w, l);
    }
};

inline std::string DumpTree(HWND host) {
    static HWND reply = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DumpReply::Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ViewerTestDumpReply";
        RegisterClassW(&wc);
        return CreateWindowW(L"ViewerTestDumpReply", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }();
    DumpReply::text.clear();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(host, RegisterWindowMessageW(L"vistels.dump_tree"), (WPARAM)reply, 0, SMTO_NORMAL, testsupport::kHangGuardMs,
                        &result);
    std::string text = DumpReply::text;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// The dump's line of the element with this id, its fields by name.
struct ElementLine {
    std::map<std::string, std::string> fields;
    bool found() const { return !fields.empty(); }
    std::string Field(const std::string& name) const {
        auto it = fields.find(name);
        return it == fields.end() ? "<none>" : it->second;
    }
};

inline ElementLine FindElement(const std::string& dump, int id) { return {testsupport::DumpElementFields(dump, id)}; }

// ---- one viewer in a folder of its own ----
struct FoundWindow {
    DWORD pid;
    HWND hwnd = nullptr;
};
inline BOOL CALLBACK FindProc(HWND h, LPARAM l) {
    auto* f = reinterpret_cast<FoundWindow*>(l);
    wchar_t name[64] = {};
    GetClassNameW(h, name, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == f->pid && wcscmp(name, kClass) == 0) {
        f->hwnd = h;
        return FALSE;
    }
    return TRUE;
}

class ViewerFolder {
public:
    // The viewer program is copied in as Covenview.exe; the installer's
    // folders lie under the user's profile, whose name may have a blank.
    explicit ViewerFolder(const wchar_t* program = L"Covenview.exe") {
        folder_ = dir_.File(L"Li Ming");
        CreateDirectoryW(folder_.c_str(), nullptr);
        exe_ = folder_ + L"\\Covenview.exe";
        CopyFileW(BinFile(program).c_str(), exe_.c_str(), FALSE);
    }
    const std::wstring& folder() const { return folder_; }
    std::wstring File(const wchar_t* name) const { return folder_ + L"\\" + name; }
    const std::wstring& exe() const { return exe_; }

private:
    ScratchDir dir_;
    std::wstring folder_, exe_;
};

class ViewerRun {
public:
    ViewerRun(const ViewerFolder& folder, const std::wstring& args) : folder_(folder) {
        static int serial = 0;  // one log per run of this test program
        log_ = folder.File((L"run" + std::to_wstring(++serial) + L".log").c_str());
        std::wstring seams = log_ + L".seams";
        testsupport::WriteTextFile(seams, "log=" + testsupport::WideToUtf8(log_) + "\n");
        started_ = child_.Start(folder.exe(), args, {{L"ZEQ_TEST_SEAMS", seams}});
    }
    // The installer's own form of the command line.
    static std::wstring InstallerArgs(const std::wstring& document, const std::wstring& title) {
        return L"/Content=\"" + document + L"\" /Title=\"" + title + L"\"";
    }
    bool started() const { return started_; }
    DWORD pid() const { return GetProcessId(child_.process()); }
    // The window once it is shown (its creation is complete then).
    HWND WaitForWindow(DWORD timeoutMs = testsupport::kHangGuardMs) {
        FoundWindow f{pid()};
        testsupport::WaitFor(
            [&] {
                f.hwnd = nullptr;
                EnumWindows(FindProc, reinterpret_cast<LPARAM>(&f));
                return (f.hwnd && IsWindowVisible(f.hwnd)) || WaitForSingleObject(child_.process(), 0) == WAIT_OBJECT_0;
            },
            timeoutMs);
        return f.hwnd && IsWindowVisible(f.hwnd) ? f.hwnd : nullptr;
    }
    bool Running() const { return WaitForSingleObject(child_.process(), 0) == WAIT_TIMEOUT; }
    testsupport::ChildResult Wait(DWORD ms) { return child_.Wait(ms); }
    std::vector<std::wstring> Log() const { return testsupport::ReadLines(log_); }
    bool Logged(const std::wstring& line) const {
        auto log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

private:
    const ViewerFolder& folder_;
    std::wstring log_;
    Child child_;
    bool started_ = false;
};

// The viewer must end, with exit code 0.
inline void ExpectEndsWithZero(ViewerRun& run) {
    auto end = run.Wait(testsupport::kHangGuardMs);
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(0u, end.exitCode);
}

inline void Click(HWND h, int x, int y) {
    LPARAM at = MAKELPARAM(x, y);
    PostMessageW(h, WM_MOUSEMOVE, 0, at);
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(h, WM_LBUTTONUP, 0, at);
}

// The window as it is on the screen, saved beside the build's other
// screenshots (X:\screenshots is the build folder's).
inline void SaveScreenshot(HWND h, const std::wstring& name) {
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(1000);  // the viewer paints on its own thread
    RECT r;
    GetWindowRect(h, &r);
    int w = r.right - r.left, ht = r.bottom - r.top;
    if (w <= 0 || ht <= 0) return;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = ht;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, ht, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    DWORD stride = ((w * 3 + 3) / 4) * 4, size = stride * ht;
    std::wstring folder = testsupport::ModuleFolder() + L"\\..\\..\\screenshots";
    CreateDirectoryW(folder.c_str(), nullptr);
    FILE* f = _wfopen((folder + L"\\" + name + L".bmp").c_str(), L"wb");
    if (f) {
        BITMAPFILEHEADER fh = {0x4D42, (DWORD)(sizeof fh + sizeof bi.bmiHeader + size), 0, 0,
                               (DWORD)(sizeof fh + sizeof bi.bmiHeader)};
        fwrite(&fh, sizeof fh, 1, f);
        fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
        fwrite(bits, size, 1, f);
        fclose(f);
    }
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

inline std::wstring WindowText(HWND h) {
    wchar_t text[256] = {};
    GetWindowTextW(h, text, 256);
    return text;
}

}  // namespace viewertest
