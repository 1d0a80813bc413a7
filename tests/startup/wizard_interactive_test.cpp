// The real ZeqInstaller.exe (test build) started without /S and worked from
// outside as a user would: keys that must change nothing, the licence link,
// the exit box with a second instance started under it, and the way out.
// (Another process's windows read back without their children here: the
// screenshots of these windows come from the in-process wizard tests.)
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/wizard_driver.h"

namespace {

using testsupport::Child;
using testsupport::ScratchDir;
using namespace wizarddriver;

std::wstring InstallerPath() { return testsupport::ModuleFolder() + L"\\ZeqInstaller.exe"; }

struct InstallerRun {
    ScratchDir dir;
    std::wstring log;
    Child child;
    DWORD pid = 0;

    bool Start(const std::wstring& args) {
        std::wstring seams = dir.File(L"seams.txt");
        log = dir.File(L"run.log");
        testsupport::WriteTextFile(seams, "log=" + testsupport::WideToUtf8(log) + "\n");
        if (!child.Start(InstallerPath(), args, {{L"ZEQ_TEST_SEAMS", seams}})) return false;
        pid = GetProcessId(child.process());
        return true;
    }
    std::vector<std::wstring> Lines() const { return testsupport::ReadLines(log); }
    bool Logged(const std::wstring& prefix) const {
        for (const std::wstring& l : Lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    long Index(const std::wstring& line) const {
        std::vector<std::wstring> lines = Lines();
        auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : long(it - lines.begin());
    }
};

struct Find {
    const wchar_t* cls;
    DWORD pid;  // 0: any process
    HWND found;
};
BOOL CALLBACK FindByClass(HWND h, LPARAM l) {
    auto* f = reinterpret_cast<Find*>(l);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (wcscmp(cls, f->cls) != 0 || (f->pid && pid != f->pid) || !IsWindowVisible(h)) return TRUE;
    f->found = h;
    return FALSE;
}
HWND FindVisible(const wchar_t* cls, DWORD pid) {
    Find f{cls, pid, nullptr};
    EnumWindows(FindByClass, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// Waits until the thread of the edit has handled what was posted to it so
// far, and what that handling posted in turn: a selection posted behind it
// shows, twice. Posted messages of one thread are handled in order.
bool WorkedThrough(HWND edit) {
    for (WPARAM at : {1, 2}) {
        PostMessageW(edit, EM_SETSEL, at, at + 1);
        if (!testsupport::WaitFor([&] { return SendMessageW(edit, EM_GETSEL, 0, 0) == MAKELRESULT(at, at + 1); },
                                  testsupport::kHangGuardMs))
            return false;
    }
    return true;
}

TEST(WizardProgram, KeysLicenceLinkExitBoxSecondInstanceAndTheWayOut) {
    InstallerRun first;
    ASSERT_TRUE(first.Start(L"/X=1"));
    HWND main = WaitForWizardWindow(first.pid, false, testsupport::kHangGuardMs);
    ASSERT_NE(main, nullptr);
    HWND page = FindStartupPage(main);
    ASSERT_NE(page, nullptr);
    HWND install = GetDlgItem(page, 1002), edit = GetDlgItem(page, 1045);
    ASSERT_TRUE(testsupport::WaitFor([&] { return IsWindowVisible(install) != FALSE; }, testsupport::kHangGuardMs));

    // Enter and Escape in the folder and on the install button, Space on
    // the button: no box, no install, the folder as it was.
    wchar_t before[512] = {};
    GetWindowTextW(edit, before, 512);
    struct Key {
        HWND target;
        WPARAM key;
    };
    for (const Key& k : {Key{edit, VK_RETURN}, Key{edit, VK_ESCAPE}, Key{install, VK_RETURN},
                         Key{install, VK_ESCAPE}, Key{install, VK_SPACE}}) {
        PostMessageW(k.target, WM_KEYDOWN, k.key, 1);
        PostMessageW(k.target, WM_KEYUP, k.key, 0xC0000001);
    }
    ASSERT_TRUE(WorkedThrough(edit));
    EXPECT_EQ(FindWizardWindow(first.pid, true), nullptr);
    EXPECT_EQ(FindVisible(L"PxNewInstaller", first.pid), nullptr);
    EXPECT_FALSE(first.Logged(L"startup|install"));
    EXPECT_FALSE(first.Logged(L"startup|box-result"));
    wchar_t after[512] = {};
    GetWindowTextW(edit, after, 512);
    EXPECT_STREQ(after, before);
    EXPECT_TRUE(IsWindowVisible(main));

    // The licence link starts the viewer with its own window.
    PressButton(page, 1029);
    HWND viewer = nullptr;
    EXPECT_TRUE(testsupport::WaitFor([&] { return (viewer = FindVisible(L"CovenviewMainWnd", 0)) != nullptr; },
                                     testsupport::kHangGuardMs));
    if (viewer) {
        DWORD viewerPid = 0;
        GetWindowThreadProcessId(viewer, &viewerPid);
        EXPECT_NE(viewerPid, first.pid);
        PostMessageW(viewer, WM_CLOSE, 0, 0);
        EXPECT_TRUE(testsupport::WaitFor([&] { return !IsWindow(viewer); }, testsupport::kHangGuardMs));
    }

    // The exit button's box (mode 2) over the dialog, of the dialog's class
    // but owned by it.
    PressButton(page, 1102);
    HWND box = WaitForWizardWindow(first.pid, true, testsupport::kHangGuardMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(GetWindow(box, GW_OWNER), main);
    // The box's showing is over.
    ASSERT_TRUE(WorkedThrough(edit));

    // A second instance now: it finds the dialog, not the box, and ends 1.
    {
        InstallerRun second;
        ASSERT_TRUE(second.Start(L"/X=1"));
        testsupport::ChildResult r = second.child.Wait(testsupport::kHangGuardMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_TRUE(second.Logged(L"step|second-instance"));
        EXPECT_FALSE(second.Logged(L"step|com-ready"));
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return first.Logged(L"activate|main"); }, testsupport::kHangGuardMs));

    // The box's own close button closes it and leaves the wizard.
    PostClick(box, kBoxClose);
    EXPECT_TRUE(testsupport::WaitFor([&] { return !IsWindow(box); }, testsupport::kHangGuardMs));
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(first.Logged(L"startup|box-result"));

    // "放弃安装": the wizard ends, the process with 1.
    ASSERT_TRUE(QuitThroughExitBox(first.pid, testsupport::kHangGuardMs));
    testsupport::ChildResult end = first.child.Wait(testsupport::kHangGuardMs);
    ASSERT_TRUE(end.finished);
    EXPECT_EQ(end.exitCode, 1u);
    EXPECT_TRUE(first.Logged(L"startup|box-result|4"));
    long removed = first.Index(L"step|firewall-remove"), released = first.Index(L"step|com-released"),
         out = first.Index(L"step|way-out");
    ASSERT_GE(removed, 0);
    EXPECT_LT(removed, released);
    EXPECT_LT(released, out);
}

}  // namespace
