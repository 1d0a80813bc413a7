// A real process meets a damaged library through the trusted loader: the
// corrupted-file box, exit code 0, and the library's code never ran.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "support/test_support.h"

namespace {

using testsupport::Child;
using testsupport::ScratchDir;

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\trusted_load\\" + name;
}
std::wstring Host() { return testsupport::ModuleFolder() + L"\\trusted_load_host.exe"; }

struct HostRun {
    testsupport::ChildResult result;
    std::vector<std::wstring> log;
    bool markerWritten = false;
    bool LogStarts(const std::wstring& prefix) const {
        return std::any_of(log.begin(), log.end(), [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
    }
};

HostRun RunHost(const ScratchDir& dir, const std::wstring& library, const std::string& seams) {
    std::wstring seamsFile = dir.File(L"seams.txt"), logFile = dir.File(L"host.log"), marker = dir.File(L"ran.txt");
    testsupport::WriteTextFile(seamsFile, seams + "log=" + testsupport::WideToUtf8(logFile) + "\n");
    Child child;
    HostRun run;
    if (!child.Start(Host(), L"\"" + library + L"\"", {{L"ZEQ_TEST_SEAMS", seamsFile}, {L"ZEQ_MARKER_FILE", marker}}))
        return run;
    run.result = child.Wait(60000);
    run.log = testsupport::ReadLines(logFile);
    run.markerWritten = testsupport::Exists(marker);
    return run;
}


TEST(TrustedLoadProcess, DamagedLibraryEndsTheProcessWith0AndNeverRuns) {
    ScratchDir dir;
    std::wstring damaged = Fixture(L"marker_damaged.dll");
    HostRun run = RunHost(dir, damaged, "message_box_answers=7\n");  // IDNO
    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_FALSE(run.markerWritten);
    ASSERT_FALSE(run.log.empty());
    // the log holds the box text; its lines were split at the line feeds
    EXPECT_EQ(run.log[0], L"corrupted|发现Zeq安全卫士的文件已被破坏，不是原版文件。");
    EXPECT_EQ(run.log[1], L"请重新安装Zeq安全卫士并进行木马扫描。");
    EXPECT_EQ(run.log[3], L"被破坏的文件：" + damaged);
    EXPECT_EQ(run.log[5], L"是否立即下载最新版？");
    EXPECT_FALSE(run.LogStarts(L"open|"));
}

TEST(TrustedLoadProcess, YesOpensTheBetaSetupWithoutTheConsumerProduct) {
    ScratchDir dir;
    HostRun run = RunHost(dir, Fixture(L"marker_damaged.dll"), "message_box_answers=6\nrecord_shell_opens=1\n");
    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_TRUE(std::find(run.log.begin(), run.log.end(), L"open|http://localhost:18080/setupbeta.exe") != run.log.end());
    EXPECT_FALSE(run.markerWritten);
}

TEST(TrustedLoadProcess, GoodLibraryLoadsAndResourceOnlyIsRefusedWithoutABox) {
    ScratchDir dir;
    HostRun good = RunHost(dir, Fixture(L"marker_trailer.dll"), "");
    ASSERT_TRUE(good.result.finished);
    EXPECT_EQ(good.result.exitCode, 7u);
    EXPECT_TRUE(good.markerWritten);

    ScratchDir dir2;
    HostRun resource = RunHost(dir2, Fixture(L"marker_resource.dll"), "");
    ASSERT_TRUE(resource.result.finished);
    EXPECT_EQ(resource.result.exitCode, 3u);
    EXPECT_FALSE(resource.markerWritten);
    EXPECT_FALSE(resource.LogStarts(L"corrupted|"));
}

TEST(TrustedLoadProcess, TheRealBoxShowsAndItsNoEndsTheProcess) {
    ScratchDir dir;
    std::wstring marker = dir.File(L"ran.txt");
    std::wstring seamsFile = dir.File(L"seams.txt");
    testsupport::WriteTextFile(seamsFile, "");
    Child child;
    ASSERT_TRUE(child.Start(Host(), L"\"" + Fixture(L"marker_damaged.dll") + L"\"",
                            {{L"ZEQ_TEST_SEAMS", seamsFile}, {L"ZEQ_MARKER_FILE", marker}}));
    HWND box = nullptr;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        box = FindWindowW(L"#32770", L"Zeq安全卫士");
        return box && IsWindowVisible(box);
    }, 30000));
    // the message box's text control and its Yes/No buttons
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    EXPECT_NE(std::wstring(text).find(L"的文件已被破坏，不是原版文件。"), std::wstring::npos);
    ASSERT_NE(GetDlgItem(box, IDYES), nullptr);
    HWND no = GetDlgItem(box, IDNO);
    ASSERT_NE(no, nullptr);
    SendMessageW(no, BM_CLICK, 0, 0);
    testsupport::ChildResult r = child.Wait(30000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_FALSE(testsupport::Exists(marker));
}

}  // namespace
