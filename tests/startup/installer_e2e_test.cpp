// The real ZeqInstaller.exe (test build) started as a user would start it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "support/test_support.h"
#include "support/wizard_driver.h"

namespace {

using testsupport::Child;
using testsupport::ScratchDir;

const wchar_t kTitle[] = L"Zeq安全云-安装";

std::wstring InstallerPath() { return testsupport::ModuleFolder() + L"\\ZeqInstaller.exe"; }

struct RunResult {
    bool finished = false;
    DWORD exitCode = 0;
    std::vector<std::wstring> log;
    bool Logged(const std::wstring& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    bool LoggedPrefix(const std::wstring& prefix) const {
        for (auto& l : log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // The start-up steps alone, without what the wizard logged between.
    std::vector<std::wstring> Steps() const { return testsupport::StepLines(log); }
};

// Runs the installer with a seams file (its log goes to the scratch folder),
// pumping this thread's messages while it runs.
// A driver, when given, works the child's windows on a thread of its own
// (with the child's process id) while this thread pumps.
RunResult RunInstaller(const ScratchDir& dir, const std::wstring& program, const std::wstring& args,
                 std::string seams = "", std::vector<std::pair<std::wstring, std::wstring>> env = {},
                 DWORD timeoutMs = testsupport::kHangGuardMs, std::function<void(DWORD pid)> driver = {}) {
    std::wstring seamsFile = dir.File(L"seams.txt");
    std::wstring logFile = dir.File(L"run.log");
    DeleteFileW(logFile.c_str());
    seams += "log=" + testsupport::WideToUtf8(logFile) + "\n";
    testsupport::WriteTextFile(seamsFile, seams);
    env.push_back({L"ZEQ_TEST_SEAMS", seamsFile});
    RunResult r;
    Child child;
    if (!child.Start(program, args, env)) return r;
    DWORD start = GetTickCount();
    HANDLE h = child.process();
    std::thread driving;
    if (driver) driving = std::thread(driver, GetProcessId(h));
    while (GetTickCount() - start < timeoutMs) {
        DWORD w = MsgWaitForMultipleObjects(1, &h, FALSE, 100, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    testsupport::ChildResult res = child.Wait(0);
    if (driving.joinable()) driving.join();
    r.finished = res.finished;
    r.exitCode = res.exitCode;
    r.log = testsupport::ReadLines(logFile);
    return r;
}

// The user leaves the wizard through the exit button's box.
void QuitTheWizard(DWORD pid) { wizarddriver::QuitThroughExitBox(pid); }

// A stand-in for a first instance: holds the mutex and owns a main window.
struct FirstInstance {
    static inline int activations = 0;
    static inline WPARAM lastW = 1;
    static inline LPARAM lastL = 1;
    HANDLE mutex = nullptr;
    HWND window = nullptr;

    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_USER + 2003) {
            ++activations;
            lastW = w;
            lastL = l;
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }
    explicit FirstInstance(bool visible) {
        activations = 0;
        lastW = lastL = 1;
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PZeqInstallerMainWnd";
        RegisterClassW(&wc);
        mutex = CreateMutexW(nullptr, TRUE, L"PVirUrirInstallerMutex");
        window = CreateWindowExW(0, L"PZeqInstallerMainWnd", L"first", WS_POPUP | (visible ? WS_VISIBLE : 0), 0, 0,
                                 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~FirstInstance() {
        DestroyWindow(window);
        UnregisterClassW(L"PZeqInstallerMainWnd", GetModuleHandleW(nullptr));
        CloseHandle(mutex);
    }
};

void PumpFor(DWORD ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
}

TEST(InstallerProgram, SecondInstanceActivatesAVisibleFirstAndEndsWith1) {
    ScratchDir dir;
    FirstInstance first(true);
    ASSERT_NE(first.window, nullptr);
    RunResult r = RunInstaller(dir, InstallerPath(), L"/X=1");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_TRUE(r.Logged(L"step|second-instance"));
    EXPECT_FALSE(r.Logged(L"step|com-ready"));
    // the posted message may still sit in the queue when the child has gone
    testsupport::WaitFor([] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        return FirstInstance::activations > 0;
    }, testsupport::kHangGuardMs);
    EXPECT_EQ(FirstInstance::activations, 1);
    EXPECT_EQ(FirstInstance::lastW, 0u);
    EXPECT_EQ(FirstInstance::lastL, 0);
}

TEST(InstallerProgram, SecondInstanceLeavesAHiddenFirstAlone) {
    ScratchDir dir;
    FirstInstance first(false);
    ASSERT_NE(first.window, nullptr);
    RunResult r = RunInstaller(dir, InstallerPath(), L"/S");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_TRUE(r.Logged(L"step|second-instance"));
    // the child has ended: whatever it posted would be queued by now
    PumpFor(300);
    EXPECT_EQ(FirstInstance::activations, 0);
}

// Windows XP takes the same road as the prefix's own version: every step
// that asks for something newer than XP has a way there too.
TEST(InstallerProgram, RealRoadRunsTheBuiltStepsInOrderAndEndsWith1) {
#ifdef _WIN64
    const wchar_t* xp = L"winxp64";
#else
    const wchar_t* xp = L"winxp";
#endif
    for (const wchar_t* version : {static_cast<const wchar_t*>(nullptr), xp}) {
        SCOPED_TRACE(version ? testsupport::WideToUtf8(version) : "prefix default");
        ScratchDir dir;
        std::unique_ptr<testsupport::WineVersionFor> told;
        if (version) told = std::make_unique<testsupport::WineVersionFor>(L"ZeqInstaller.exe", version);
        RunResult r = RunInstaller(dir, InstallerPath(), L"/X=1", "", {}, testsupport::kHangGuardMs, QuitTheWizard);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1u);
        // The firewall exception goes while COM still runs.
        const std::vector<std::wstring> expected = {
            L"step|parsed",        L"step|com-ready",        L"step|firewall-add", L"step|product-read",
            L"step|fonts-ready",   L"step|urls-checked",     L"step|engine-ready",   L"step|ui-unpacked",
            L"step|ui-engine|1",   L"step|main-dialog",      L"step|loop-ended|1",   L"step|firewall-remove",
            L"step|com-released",  L"step|custom-ui-images-released", L"step|way-out"};
        EXPECT_EQ(r.Steps(), expected);
        EXPECT_TRUE(r.Logged(L"startup|box-result|4"));
    }
}

// Libraries planted beside the installer under the names of system
// libraries that are no KnownDLLs never run in it, up to the wizard and
// out again. (Wine has SetDefaultDllDirectories; the older road of the
// programs' own loads is the trust tests' BareNameLoadsComeFromTheSystemFolder.)
TEST(InstallerProgram, StartsWithoutLoadingLibrariesPlantedBesideIt) {
    ScratchDir dir;
    std::wstring copy = dir.File(L"ZeqInstaller.exe");
    ASSERT_TRUE(CopyFileW(InstallerPath().c_str(), copy.c_str(), FALSE));
    testsupport::PlantedSystemLibraries planted(dir.path(), L"ZeqInstaller.exe");
    ASSERT_TRUE(planted.planted());
    RunResult r = RunInstaller(dir, copy, L"/X=1", "", {{L"ZEQ_TEST_LOG_DLL_SEARCH", L"1"}}, testsupport::kHangGuardMs, QuitTheWizard);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1u);
    // locked by the entry point, before wWinMain
    EXPECT_TRUE(r.Logged(L"dll-search|system32"));
    EXPECT_TRUE(r.Logged(L"step|main-dialog"));
    EXPECT_TRUE(r.Logged(L"step|way-out"));
    EXPECT_EQ(planted.Ran(), std::vector<std::wstring>{});
}

// The logon copy is started by the program's path under the
// administrator's account. Stopped at the credential prompt and at the
// logon start (the launch seam), the running program's file is probed by
// another process: it can be neither written, renamed, deleted nor
// replaced, and the start names the file that was checked.
TEST(InstallerProgram, LogonRelaunchHoldsItsFileFromThePromptToTheStart) {
    struct Row {
        const char* name;
        const wchar_t* args;
        const char* seams;
        std::vector<std::wstring> pauses;
        const wchar_t* launch;
    };
    const Row rows[] = {
        {"account on the line", L"/USER=ops /PASSWORD=pw1 /X=1", "", {L"pause|launch|logon"}, L"launch|logon|/X=1"},
        {"credential prompt", L"/admin=1", "credential_answer=CORP\\alice|secret\n",
         {L"pause|credential-prompt", L"pause|launch|logon"}, L"launch|logon|/admin=2"},
    };
    const std::wstring replacement = testsupport::ModuleFolder() + L"\\held_file_probe.exe";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        std::wstring copy = dir.File(L"ZeqInstaller.exe");
        ASSERT_TRUE(CopyFileW(InstallerPath().c_str(), copy.c_str(), FALSE));
        std::wstring eventName = L"ZeqTestLogonPause_" + std::to_wstring(GetCurrentProcessId());
        HANDLE resume = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
        ASSERT_NE(resume, nullptr);
        std::wstring seamsFile = dir.File(L"seams.txt"), logFile = dir.File(L"run.log");
        testsupport::WriteTextFile(seamsFile, std::string("admin_group_member=0\nneeds_elevation=0\nrecord_launches=1\n") +
                                                  row.seams + "pause_event=" + testsupport::WideToUtf8(eventName) +
                                                  "\nlog=" + testsupport::WideToUtf8(logFile) + "\n");
        Child child;
        ASSERT_TRUE(child.Start(copy, row.args, {{L"ZEQ_TEST_SEAMS", seamsFile}}));
        for (const std::wstring& pause : row.pauses) {
            SCOPED_TRACE(testsupport::WideToUtf8(pause));
            bool paused = testsupport::WaitFor([&] {
                std::vector<std::wstring> log = testsupport::ReadLines(logFile);
                return std::find(log.begin(), log.end(), pause) != log.end();
            }, testsupport::kHangGuardMs);
            EXPECT_TRUE(paused);
            if (paused) EXPECT_EQ(testsupport::ProbeHeldFile(copy, replacement), testsupport::kHeldFileUntouched);
            SetEvent(resume);
        }
        testsupport::ChildResult end = child.Wait(testsupport::kHangGuardMs);
        CloseHandle(resume);
        EXPECT_TRUE(end.finished);
        EXPECT_EQ(end.exitCode, (DWORD)-1) << "this copy ends once the other is started";
        std::vector<std::wstring> log = testsupport::ReadLines(logFile);
        EXPECT_NE(std::find(log.begin(), log.end(), row.launch), log.end());
        EXPECT_FALSE(testsupport::Exists(copy + L".moved"));
        EXPECT_TRUE(testsupport::ReadBytes(copy) == testsupport::ReadBytes(InstallerPath())) << "the file is the one started";
    }
}

// A silent run shows no window and starts the install by itself once the
// online package is settled.
TEST(InstallerProgram, FileNameStartingWithSUnderscoreRunsSilent) {
    ScratchDir dir;
    std::wstring copy = dir.File(L"s_setup.exe");
    ASSERT_TRUE(CopyFileW(InstallerPath().c_str(), copy.c_str(), FALSE));
    std::wstring seamsFile = dir.File(L"seams.txt");
    std::wstring logFile = dir.File(L"run.log");
    testsupport::WriteTextFile(seamsFile, "log=" + testsupport::WideToUtf8(logFile) + "\n");
    Child child;
    ASSERT_TRUE(child.Start(copy, L"", {{L"ZEQ_TEST_SEAMS", seamsFile}}));
    DWORD pid = GetProcessId(child.process());
    bool sawWindow = false;
    bool started = testsupport::WaitFor([&] {
        sawWindow = sawWindow || wizarddriver::FindWizardWindow(pid, false) != nullptr;
        for (const std::wstring& l : testsupport::ReadLines(logFile))
            if (l.rfind(L"startup|install|", 0) == 0) return true;
        return false;
    }, testsupport::kHangGuardMs);
    std::vector<std::wstring> log = testsupport::ReadLines(logFile);
    // The install page carries the run from here on.
    TerminateProcess(child.process(), 0);
    child.Wait(testsupport::kHangGuardMs);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], L"step|parsed|silent");
    EXPECT_TRUE(started);
    EXPECT_FALSE(sawWindow);
    // The install starts only after the package thread has settled, however
    // it ended.
    auto settled = std::find_if(log.begin(), log.end(), [](const std::wstring& l) {
        return l == L"package|failed" || l == L"package|setup-ini-read" || l == L"package|setup-ini-refused" ||
               l == L"package|extract-failed" || l == L"package|not-needed";
    });
    auto install = std::find_if(log.begin(), log.end(),
                                [](const std::wstring& l) { return l.rfind(L"startup|install|", 0) == 0; });
    ASSERT_NE(settled, log.end());
    EXPECT_LT(settled - log.begin(), install - log.begin());
}

TEST(InstallerProgram, MissingTempFolderAsksEvenWhenSilentAndDeclinedEnds) {
    ScratchDir dir;
    std::wstring missing = dir.File(L"no-such-temp");
    // answer "Cancel" to the question, then "OK" to the notice. Unelevated:
    // an elevated run works in a folder of its own, whatever TMP says.
    RunResult r = RunInstaller(dir, InstallerPath(), L"/S", "elevated=0\nmessage_box_answers=2,1\n",
                         {{L"TMP", missing}, {L"TEMP", missing}});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1u);
    // the fonts and GDI+ are ready before the temporary folder's boxes
    auto fonts = std::find(r.log.begin(), r.log.end(), L"step|fonts-ready");
    auto missingStep = std::find(r.log.begin(), r.log.end(), L"step|temp-missing");
    ASSERT_NE(missingStep, r.log.end());
    EXPECT_LT(std::find(r.log.begin(), r.log.end(), L"step|product-read"), fonts);
    EXPECT_LT(fonts, missingStep);
    EXPECT_TRUE(r.Logged(L"msgbox|检测到您当前系统临时文件夹出现异常,您是否选择修复?||"));
    EXPECT_TRUE(r.Logged(L"msgbox|由于系统临时文件夹没有得到修复,无法继续安装||"));
    EXPECT_FALSE(r.Logged(L"step|urls-checked"));
    EXPECT_FALSE(testsupport::Exists(missing));
}

HWND FindBox(DWORD timeoutMs, const std::wstring& text) {
    HWND found = nullptr;
    testsupport::WaitFor([&] {
        HWND w = FindWindowW(L"#32770", kTitle);
        if (!w || !IsWindowVisible(w)) return false;
        wchar_t buf[512] = {};
        GetDlgItemTextW(w, 1032, buf, 512);
        if (text != buf) return false;
        found = w;
        return true;
    }, timeoutMs);
    return found;
}

TEST(InstallerProgram, TheTempQuestionIsARealWindowThatAnswersClicks) {
    ScratchDir dir;
    std::wstring missing = dir.File(L"no-such-temp");
    std::wstring seamsFile = dir.File(L"seams.txt");
    std::wstring logFile = dir.File(L"run.log");
    testsupport::WriteTextFile(seamsFile, "elevated=0\nlog=" + testsupport::WideToUtf8(logFile) + "\n");
    Child child;
    ASSERT_TRUE(child.Start(InstallerPath(), L"",
                            {{L"TMP", missing}, {L"TEMP", missing}, {L"ZEQ_TEST_SEAMS", seamsFile}}));

    HWND question = FindBox(testsupport::kHangGuardMs, L"检测到您当前系统临时文件夹出现异常,您是否选择修复?");
    ASSERT_NE(question, nullptr);
    // The box's OK and Cancel buttons are its controls 1014 and 1030.
    wchar_t ok[64] = {}, cancel[64] = {};
    GetDlgItemTextW(question, 1014, ok, 64);
    GetDlgItemTextW(question, 1030, cancel, 64);
    EXPECT_STREQ(ok, L"确定");
    EXPECT_STREQ(cancel, L"取消");
    SendMessageW(GetDlgItem(question, 1030), BM_CLICK, 0, 0);

    HWND notice = FindBox(testsupport::kHangGuardMs, L"由于系统临时文件夹没有得到修复,无法继续安装");
    ASSERT_NE(notice, nullptr);
    SendMessageW(GetDlgItem(notice, 1014), BM_CLICK, 0, 0);

    testsupport::ChildResult res = child.Wait(testsupport::kHangGuardMs);
    ASSERT_TRUE(res.finished);
    EXPECT_EQ(res.exitCode, 1u);
}

}  // namespace
