// The setup file checks, the notify-window switch, and the runs that end
// before any setup program starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install_task.h"
#include "installer/install_task_support.h"
#include "support/test_support.h"
#include "trusted_load.h"

using namespace setuptest;
using testsupport::ScratchDir;

namespace {

// Files a check can meet: a signed program, an unsigned one, one signed
// only in the resource form, a text file, and none.
struct SetupFiles {
    ScratchDir dir;
    std::wstring signedExe = dir.File(L"setup.exe");
    std::wstring unsignedExe = dir.File(L"unsigned.exe");
    std::wstring resourceExe = dir.File(L"resource.exe");
    std::wstring text = dir.File(L"readme.exe");
    std::wstring missing = dir.File(L"missing.exe");
    SetupFiles() {
        CopyTo(BinDir() + L"\\ZeqSetupStandin.exe", signedExe);
        CopyTo(FixtureDir() + L"\\FirstmendUnsigned.exe", unsignedExe);
        CopyTo(FixtureDir() + L"\\FirstmendResource.exe", resourceExe);
        testsupport::WriteTextFile(text, "MZ but nothing more\n");
    }
};

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = towupper(c);
    return s;
}

}  // namespace

TEST(SetupFileCheck, ChecksRunInOrderAndTheFirstFailureDecides) {
    SetupFiles f;
    ASSERT_TRUE(testsupport::Exists(f.signedExe));
    ASSERT_TRUE(testsupport::Exists(f.unsignedExe));
    ASSERT_TRUE(testsupport::Exists(f.resourceExe));
    const std::wstring signedMd5 = Md5OfFile(f.signedExe);
    const std::wstring textMd5 = Md5OfFile(f.text);
    const std::wstring unsignedMd5 = Md5OfFile(f.unsignedExe);
    ASSERT_EQ(32u, signedMd5.size());
    const std::wstring otherMd5 = L"0123456789abcdef0123456789abcdef";

    struct Row {
        const char* what;
        std::wstring path, md5;
        int expected;
    } rows[] = {
        {"missing file", f.missing, L"", SETUP_FILE_MISSING},
        {"missing file with an MD5", f.missing, otherMd5, SETUP_FILE_MISSING},
        {"empty path", L"", L"", SETUP_FILE_MISSING},
        {"text file whose MD5 matches", f.text, textMd5, SETUP_FILE_NOT_PE},
        {"text file, wrong MD5", f.text, otherMd5, SETUP_FILE_NOT_PE},
        {"unsigned program whose MD5 matches", f.unsignedExe, unsignedMd5, SETUP_FILE_UNTRUSTED},
        {"unsigned program, wrong MD5", f.unsignedExe, otherMd5, SETUP_FILE_UNTRUSTED},
        {"resource-form signature only", f.resourceExe, L"", SETUP_FILE_UNTRUSTED},
        {"signed program, wrong MD5", f.signedExe, otherMd5, SETUP_FILE_MD5_MISMATCH},
        {"signed program, another file's MD5", f.signedExe, textMd5, SETUP_FILE_MD5_MISMATCH},
        {"signed program, its MD5", f.signedExe, signedMd5, SETUP_FILE_OK},
        {"signed program, its MD5 in capitals", f.signedExe, Upper(signedMd5), SETUP_FILE_OK},
        {"signed program, no MD5", f.signedExe, L"", SETUP_FILE_OK},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.expected, CInstallTask::CheckSetupFile(r.path, r.md5)) << r.what;
        // The same through a held handle, wherever its position is.
        CHeldFile held(r.path.c_str());
        LARGE_INTEGER none = {};
        if (held.IsHeld()) SetFilePointerEx(held.Handle(), none, nullptr, FILE_END);
        EXPECT_EQ(r.expected, CInstallTask::CheckHeldSetupFile(held.Handle(), r.md5)) << r.what << ", held";
    }
}

TEST(SetupCommandLine, NotifyWindowIsTheNumberAfterTheSwitch) {
    const std::wstring longPrefix(300, L'x');
    struct Row {
        std::wstring line;
        HWND expected;
    } rows[] = {
        {L"/S /NOTIFYWND=123 /D=C:\\Program Files\\Zeq", reinterpret_cast<HWND>(123)},
        {L"/S /Show /NOTIFYWND=123  /D=C:\\a b", reinterpret_cast<HWND>(123)},
        {L"/s /notifywnd=456", reinterpret_cast<HWND>(456)},
        {L"/S /NotifyWnd=789/D=x", reinterpret_cast<HWND>(789)},
        {longPrefix + L" /NOTIFYWND=77  /D=C:\\x", reinterpret_cast<HWND>(77)},
        // Handles above 2^31 come back as the system sign-extends them.
        {L"/NOTIFYWND=3000000000", reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(3000000000u)))},
        {L"/S /NOTIFYWND=", nullptr},
        {L"/S /NOTIFYWND= 5 /D=x", nullptr},
        {L"/S /NOTIFYWND=abc", nullptr},
        {L"/S /D=C:\\x", nullptr},
        {L"", nullptr},
        {L"/NOTIFYWN=12", nullptr},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.expected, ParseNotifyWindow(r.line)) << testsupport::WideToUtf8(r.line);
}

TEST(SetupRunTask, RunsThatStartNothingTellTheObserver) {
    SetupFiles f;
    const std::vector<std::pair<int, int>> failedOnly = {{SETUPTASK_FAILED, 100}};
    struct Row {
        const char* what;
        std::wstring path, md5;
        std::vector<std::pair<int, int>> expected;
    } rows[] = {
        {"missing file", f.missing, L"", failedOnly},
        {"not a program", f.text, L"", failedOnly},
        {"unsigned program", f.unsignedExe, L"", failedOnly},
        {"resource-form signature", f.resourceExe, L"", failedOnly},
        {"wrong MD5", f.signedExe, L"0123456789abcdef0123456789abcdef", failedOnly},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        RecordingTarget target;
        CInstallTask task;
        task.SetSetupPath(r.path);
        task.SetInstallDir(f.dir.File(L"product"));
        task.SetCommandLine(L"/S /NOTIFYWND=0  /D=" + f.dir.File(L"product"));
        task.SetObserver(&target);
        task.SetMd5(r.md5);
        ASSERT_TRUE(task.Start());
        ASSERT_TRUE(WaitForTask(task, testsupport::kHangGuardMs));
        EXPECT_EQ(r.expected, target.Calls());
        EXPECT_FALSE(testsupport::Exists(f.dir.File(L"product")));
    }
}

// The download checked the setup program, and something replaced it
// before the task ran: the task's own check refuses it.
TEST(SetupRunTask, ASetupProgramReplacedAfterAnEarlierCheckIsNotStarted) {
    SetupFiles f;
    ASSERT_EQ(SETUP_FILE_OK, CInstallTask::CheckSetupFile(f.signedExe, L""));
    const std::wstring md5 = Md5OfFile(f.signedExe);
    ASSERT_TRUE(CopyTo(f.unsignedExe, f.signedExe));
    RecordingTarget target;
    CInstallTask task;
    task.SetSetupPath(f.signedExe);
    task.SetCommandLine(L"/S /NOTIFYWND=0  /D=" + f.dir.File(L"product"));
    task.SetObserver(&target);
    task.SetMd5(md5);
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(WaitForTask(task, testsupport::kHangGuardMs));
    const std::vector<std::pair<int, int>> failedOnly = {{SETUPTASK_FAILED, 100}};
    EXPECT_EQ(failedOnly, target.Calls());
}

TEST(SetupRunTask, DetachedObserverHearsNothing) {
    ScratchDir dir;
    RecordingTarget target;
    CInstallTask task;
    task.SetSetupPath(dir.File(L"missing.exe"));
    task.SetObserver(&target);
    task.DetachObserver();
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(WaitForTask(task, testsupport::kHangGuardMs));
    EXPECT_TRUE(target.Calls().empty());
    EXPECT_FALSE(task.Start()) << "a task runs once";
}
