// Start-up's engine step in the real program: the engine loads and starts,
// its Init fails, the trusted loader refuses its file with or without the
// damaged-file box.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "support/test_support.h"
#include "support/wizard_driver.h"

namespace {

using testsupport::Child;
using testsupport::ScratchDir;
using testsupport::WideToUtf8;

const wchar_t kEngineBox[] = L"msgbox|加载网络模块失败，无法继续安装。||";

struct RunResult {
    bool finished = false;
    DWORD exitCode = 0;
    std::vector<std::wstring> log;
    std::vector<std::wstring> engineCalls;
    int Count(const std::wstring& line) const { return (int)std::count(log.begin(), log.end(), line); }
    bool HasPrefix(const std::vector<std::wstring>& lines, const std::wstring& prefix) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
    }
};

// Runs an installer build with queued box answers and engine switches.
// quit: the run reaches the wizard, which the user leaves through its exit
// box.
RunResult RunInstaller(const ScratchDir& dir, const std::wstring& program, const std::string& boxAnswers,
                 const std::string& engine, bool quit = false) {
    std::wstring seams = dir.File(L"seams.txt"), log = dir.File(L"run.log");
    std::wstring ini = dir.File(L"engine.ini"), calls = dir.File(L"engine-calls.log");
    testsupport::WriteTextFile(seams, "message_box_answers=" + boxAnswers + "\nlog=" + WideToUtf8(log) + "\n");
    testsupport::WriteTextFile(ini, "[P2SP]\ncalls_log=" + WideToUtf8(calls) + "\n" + engine);
    RunResult r;
    Child child;
    if (!child.Start(testsupport::ModuleFolder() + L"\\" + program, L"/X=1",
                     {{L"ZEQ_TEST_SEAMS", seams}, {L"ZEQ_P2SP_CONFIG", ini}}))
        return r;
    if (quit) wizarddriver::QuitThroughExitBox(GetProcessId(child.process()));
    testsupport::ChildResult res = child.Wait(testsupport::kHangGuardMs);
    r.finished = res.finished;
    r.exitCode = res.exitCode;
    r.log = testsupport::ReadLines(log);
    r.engineCalls = testsupport::ReadLines(calls);
    return r;
}

TEST(InstallerEngineStep, TheCarriedEngineLoadsInitialisesAndLogsIn) {
    ScratchDir dir;
    RunResult r = RunInstaller(dir, L"ZeqInstaller.exe", "", "", true);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.Count(L"step|engine-ready"), 1);
    EXPECT_EQ(r.Count(kEngineBox), 0);
    // Initialised and logged in first; the wizard's online-package download
    // (https, retried over the engine) comes after.
    ASSERT_GE(r.engineCalls.size(), 2u);
    const std::vector<std::wstring> first = {L"Init|0", L"Login"};
    EXPECT_EQ(std::vector<std::wstring>(r.engineCalls.begin(), r.engineCalls.begin() + 2), first);
    for (size_t i = 2; i < r.engineCalls.size(); ++i) {
        EXPECT_NE(r.engineCalls[i], L"Init|0");
        EXPECT_NE(r.engineCalls[i], L"Login");
    }
}

TEST(InstallerEngineStep, FailedInitShowsBox141OnceAndNeverLogsIn) {
    ScratchDir dir;
    RunResult r = RunInstaller(dir, L"ZeqInstaller.exe", "1", "init_result=5\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.Count(kEngineBox), 1);
    EXPECT_EQ(r.Count(L"step|engine-failed"), 1);
    // The way out takes the firewall exception away last.
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[r.log.size() - 2], L"step|way-out");
    EXPECT_EQ(r.log.back(), L"step|firewall-remove");
    const std::vector<std::wstring> calls = {L"Init|0"};
    EXPECT_EQ(r.engineCalls, calls);
}

TEST(InstallerEngineStep, AnEngineRefusedWithoutABoxEndsWithBox141) {
    ScratchDir dir;
    RunResult r = RunInstaller(dir, L"ZeqInstaller_resource_engine.exe", "1", "");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_FALSE(r.HasPrefix(r.log, L"corrupted|"));
    EXPECT_EQ(r.Count(kEngineBox), 1);
    EXPECT_EQ(r.Count(L"step|way-out"), 1);
    EXPECT_TRUE(r.engineCalls.empty());
}

// The failure code, so that a deployment tool never reads a tampered file
// as a successful run.
TEST(InstallerEngineStep, ADamagedEngineEndsTheProcessWith1InsideTheCheck) {
    ScratchDir dir;
    // "No" to the damaged-file box's offer of a fresh download
    RunResult r = RunInstaller(dir, L"ZeqInstaller_unsigned_engine.exe", "7", "");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_TRUE(r.HasPrefix(r.log, L"corrupted|"));
    EXPECT_EQ(r.Count(L"step|urls-checked"), 1);
    EXPECT_EQ(r.Count(kEngineBox), 0);
    EXPECT_EQ(r.Count(L"step|way-out"), 0);
    EXPECT_TRUE(r.engineCalls.empty());
}

}  // namespace
