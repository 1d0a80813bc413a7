#include "installer/install_task_support.h"

#include <wincrypt.h>

#include <cstdio>

#include "product.h"
#include "support/test_support.h"

namespace setuptest {

NotifyWindow::NotifyWindow() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    WaitForSingleObject(ready_, testsupport::kHangGuardMs);
}

NotifyWindow::~NotifyWindow() {
    Destroy();
    if (thread_) {
        WaitForSingleObject(thread_, testsupport::kHangGuardMs);
        CloseHandle(thread_);
    }
    if (ready_) CloseHandle(ready_);
}

void NotifyWindow::Destroy() {
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    if (thread_) WaitForSingleObject(thread_, testsupport::kHangGuardMs);
    hwnd_ = nullptr;
}

DWORD WINAPI NotifyWindow::ThreadProc(void* param) {
    auto* self = static_cast<NotifyWindow*>(param);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZeqTestSetupNotify";
    RegisterClassW(&wc);
    self->hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (self->hwnd_) SetWindowLongPtrW(self->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    SetEvent(self->ready_);
    MSG msg;
    while (self->hwnd_ && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

LRESULT CALLBACK NotifyWindow::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<NotifyWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_COPYDATA: {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        if (!self || !cds) return 0;
        CopyData item;
        item.code = cds->dwData;
        item.sender = wp;
        item.tick = GetTickCount();
        if (cds->lpData && cds->cbData)
            item.data.assign(static_cast<const BYTE*>(cds->lpData),
                             static_cast<const BYTE*>(cds->lpData) + cds->cbData);
        std::lock_guard<std::mutex> g(self->lock_);
        self->received_.push_back(std::move(item));
        return 1;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

std::vector<CopyData> NotifyWindow::Received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

bool NotifyWindow::WaitFor(ULONG_PTR code, DWORD size, DWORD timeoutMs) {
    return testsupport::WaitFor(
        [&] {
            for (const auto& m : Received())
                if (m.code == code && m.data.size() == size) return true;
            return false;
        },
        timeoutMs);
}

void RecordingTarget::Notify(int code, int param) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.emplace_back(code, param);
}

std::vector<std::pair<int, int>> RecordingTarget::Calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

SetupRun::SetupRun()
    : setupPath(dir.File(L"setup.exe")),
      installFolder(dir.File(L"Zeq Cloud\\product folder")),
      recordPath_(dir.File(L"setup_record.txt")) {}

SetupRun::~SetupRun() {
    // The task first: its worker may wait on the abnormal-end question,
    // which only its stop ends, and once it has gone no setup program is
    // started any more.
    task.Stop();
    // The setup program must be gone before the next run meets its mutex.
    WaitForSetupExit(testsupport::kHangGuardMs);
    if (namedPlan_) SetEnvironmentVariableW(L"ZEQ_SETUP_PLAN", nullptr);
}

bool SetupRun::Start(const SetupPlan& plan) { return Prepare(plan, task) && task.Start(); }

bool SetupRun::Prepare(const SetupPlan& plan, CInstallTask& other) {
    if (!CopyTo(BinDir() + L"\\ZeqSetupStandin.exe", setupPath)) return false;
    std::string ini = "[plan]\r\nmutex_after_ms=" + std::to_string(plan.mutexAfterMs) +
                      "\r\nhold_ms=" + std::to_string(plan.holdMs) + "\r\nreports=" + plan.reports + "\r\n" +
                      (plan.ownWindow ? "wparam=window\r\n" : "wparam=null\r\n");
    std::wstring planPath = dir.File(L"setup_plan.ini");
    namedPlan_ = plan.namedPlan;
    if (plan.namedPlan) {
        // The child inherits the variable through the task's start.
        CreateDirectoryW(dir.File(L"plan elsewhere").c_str(), nullptr);
        planPath = dir.File(L"plan elsewhere\\named plan.ini");
        if (!SetEnvironmentVariableW(L"ZEQ_SETUP_PLAN", planPath.c_str())) return false;
    }
    recordPath_ = planPath.substr(0, planPath.find_last_of(L'\\')) + L"\\setup_record.txt";
    if (!testsupport::WriteTextFile(planPath, ini)) return false;
    wchar_t line[1024];
    swprintf(line, 1024, L"/S /NOTIFYWND=%u  /D=%ls", (unsigned)(UINT_PTR)window.hwnd(), installFolder.c_str());
    // As the install page does before the task starts: elevated, the
    // folder's missing levels are made admin-only.
    if (!PrepareInstallFolder(installFolder)) return false;
    other.SetSetupPath(setupPath);
    other.SetInstallDir(installFolder);
    other.SetCommandLine(line);
    other.SetObserver(&target);
    other.SetMd5(Md5OfFile(setupPath));
    return true;
}

std::vector<std::wstring> SetupRun::Record() const { return testsupport::ReadLines(recordPath_); }

std::wstring SetupRun::RecordLine(const std::wstring& prefix) const {
    for (const auto& l : Record())
        if (l.compare(0, prefix.size(), prefix) == 0) return l;
    return {};
}

DWORD SetupRun::RecordTick(const std::wstring& prefix) const {
    std::wstring l = RecordLine(prefix);
    size_t at = l.find(L"tick=");
    return at == std::wstring::npos ? 0 : wcstoul(l.c_str() + at + 5, nullptr, 10);
}

bool SetupRun::WaitForSetupExit(DWORD timeoutMs) const {
    if (exited_) return true;
    // A setup program writes its record first thing. Until it is there one
    // may still come: while the run's own task may still start it, or its
    // process runs. A task prepared here other than the run's own is the
    // test's to end before it asks.
    testsupport::WaitFor(
        [&] {
            return testsupport::Exists(recordPath_) ||
                   (!TaskMayStartSetup() && testsupport::RunningChildrenNamed(L"setup.exe") == 0);
        },
        testsupport::kHangGuardMs);
    if (!testsupport::Exists(recordPath_)) return exited_ = true;  // never started
    exited_ = testsupport::WaitFor([&] { return !RecordLine(L"exit").empty(); }, timeoutMs);
    return exited_;
}

bool SetupRun::TaskMayStartSetup() const {
    return task.thread() && WaitForSingleObject(task.thread(), 0) == WAIT_TIMEOUT;
}

std::wstring BinDir() { return testsupport::ModuleFolder(); }

std::wstring FixtureDir() {
    std::wstring bin = BinDir();
    return bin.substr(0, bin.find_last_of(L"\\/")) + L"\\fixtures\\setuptask";
}

std::wstring Md5OfFile(const std::wstring& path) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return {};
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    std::wstring hex;
    if (CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(prov, CALG_MD5, 0, 0, &hash)) {
        BYTE buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) CryptHashData(hash, buf, (DWORD)n, 0);
        BYTE digest[16];
        DWORD len = sizeof digest;
        if (CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0)) {
            wchar_t two[3];
            for (DWORD i = 0; i < len; ++i) {
                swprintf(two, 3, L"%02x", digest[i]);
                hex += two;
            }
        }
    }
    if (hash) CryptDestroyHash(hash);
    if (prov) CryptReleaseContext(prov, 0);
    fclose(f);
    return hex;
}

bool CopyTo(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0; }

bool WaitForTask(const CInstallTask& task, DWORD timeoutMs) {
    return task.thread() && WaitForSingleObject(task.thread(), timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace setuptest
