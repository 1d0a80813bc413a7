// The real ZeqInstaller.exe (test build): start-up unpacks the UI package
// and loads the engine, and ends silently when the package cannot be
// written anywhere.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "resource_unpack.h"
#include "support/test_support.h"
#include "support/wizard_driver.h"

namespace {

using testsupport::Child;
using testsupport::ScratchDir;

struct InstallerRun {
    bool finished = false;
    DWORD exitCode = 0;
    std::vector<std::wstring> log;
    bool sawWindow = false;
    long Index(const std::wstring& line) const {
        auto it = std::find(log.begin(), log.end(), line);
        return it == log.end() ? -1 : long(it - log.begin());
    }
};

struct WindowSearch {
    DWORD pid;
    bool found;
};

BOOL CALLBACK FindVisibleWindowOf(HWND h, LPARAM p) {
    auto* s = reinterpret_cast<WindowSearch*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == s->pid && IsWindowVisible(h)) s->found = true;
    return TRUE;
}

// Runs the installer with its temporary folder in the scratch folder and a
// seams file that logs its steps, watching for any window it shows.
// quit: the run reaches the wizard, which the user leaves through its exit
// box.
// temp: the temporary folder to give it instead; moreSeams: further seam lines.
InstallerRun RunInstaller(const ScratchDir& dir, const std::wstring& args, bool quit = false,
                          std::wstring temp = std::wstring(), const std::string& moreSeams = std::string()) {
    std::wstring seams = dir.File(L"seams.txt");
    std::wstring logFile = dir.File(L"run.log");
    testsupport::WriteTextFile(seams, moreSeams + "log=" + testsupport::WideToUtf8(logFile) + "\n");
    if (temp.empty()) {
        temp = dir.File(L"temp");
        CreateDirectoryW(temp.c_str(), nullptr);
    }
    InstallerRun r;
    Child child;
    if (!child.Start(testsupport::ModuleFolder() + L"\\ZeqInstaller.exe", args,
                     {{L"ZEQ_TEST_SEAMS", seams}, {L"TMP", temp}, {L"TEMP", temp}}))
        return r;
    DWORD pid = GetProcessId(child.process());
    DWORD start = GetTickCount();
    HANDLE h = child.process();
    std::thread driving;
    if (quit) driving = std::thread([pid] { wizarddriver::QuitThroughExitBox(pid); });
    while (GetTickCount() - start < 60000) {
        WindowSearch s{pid, false};
        EnumWindows(FindVisibleWindowOf, reinterpret_cast<LPARAM>(&s));
        r.sawWindow = r.sawWindow || s.found;
        if (MsgWaitForMultipleObjects(1, &h, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0) break;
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

bool Logged(const InstallerRun& r, const std::wstring& prefix) {
    return std::any_of(r.log.begin(), r.log.end(), [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(InstallerStartupUi, UnpacksTheUiPackageThenLoadsTheEngineAfterTheEditionCheck) {
    ScratchDir dir;
    // Unelevated: the package goes to the temporary folder it is given (an
    // elevated run's goes to its working folder, gone at the end).
    InstallerRun r = RunInstaller(dir, L"/X=1", true, std::wstring(), "elevated=0\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1u);
    long checked = r.Index(L"step|urls-checked"), unpacked = r.Index(L"step|ui-unpacked"),
         loaded = r.Index(L"step|ui-engine|1"), out = r.Index(L"step|way-out");
    ASSERT_GE(checked, 0);
    EXPECT_GT(unpacked, checked);
    EXPECT_GT(loaded, unpacked);
    EXPECT_GT(out, loaded);
    std::wstring folder = dir.File(L"temp") + L"\\" + kUiPackageFolderName;
    for (const wchar_t* name : {L"\\vistels.dll", L"\\themes\\theme_VurUruroroZoz.xml",
                                L"\\themes\\VurUruroroZoz\\VurUruroroZoz.ui"})
        EXPECT_TRUE(testsupport::Exists(folder + name)) << testsupport::WideToUtf8(name);
}

TEST(InstallerStartupUi, AUiPackageThatCannotBeWrittenEndsWith1AndNoWindowOrMessage) {
    ScratchDir dir;
    // The package's folder is always made new under a fresh name, so no
    // name planted beforehand can stop it: the failure is the seam's.
    InstallerRun r = RunInstaller(dir, L"/X=1", false, std::wstring(), "ui_unpack_fails=1\n");
    std::string trace;
    for (const std::wstring& line : r.log) trace += testsupport::WideToUtf8(line) + "\n";
    ASSERT_TRUE(r.finished) << trace;
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_GE(r.Index(L"step|ui-unpack-failed"), 0);
    EXPECT_FALSE(Logged(r, L"step|ui-engine"));
    EXPECT_FALSE(Logged(r, L"msgbox|"));
    EXPECT_FALSE(r.sawWindow);
    // The way out takes the firewall exception away last.
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[r.log.size() - 2], L"step|way-out");
    EXPECT_EQ(r.log.back(), L"step|firewall-remove");
}

}  // namespace
