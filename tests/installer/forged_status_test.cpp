// The silent install road of the real ZeqInstaller.exe with another program
// of the desktop forging the setup program's reports while the setup runs
// (tests/support/forge_status.cpp): whatever it sends or posts, the run
// ends as the real setup program reports, never earlier. And a setup
// program that posts its reports instead of copying them: its success
// counts when its own process ends with exit code 0. The rows run one
// after another: the mutexes and the download folder are machine-wide.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "product.h"
#include "support/test_support.h"

namespace {

using testsupport::Child;
using testsupport::ScratchDir;
using testsupport::WideToUtf8;

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
}

std::wstring RecordValue(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    for (const std::wstring& l : lines)
        if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    return L"";
}

struct Outcome {
    bool finished = false;
    DWORD exitCode = 0;
    std::vector<std::wstring> record;  // the stand-in's
    std::wstring forger;               // the forging program's report
};

// One silent run whose setup program follows plan; with forge, the forging
// program runs once the setup program has sent its first report and before
// it goes on (the plan's go file).
Outcome RunInstaller(const std::string& plan, bool forge) {
    ScratchDir dir;
    Outcome out;
    testsupport::RemoveTree(CProduct().downloadFolder);
    const std::wstring planFile = dir.File(L"setup_plan.ini"), record = dir.File(L"setup_record.txt");
    const std::wstring seams = dir.File(L"seams.txt"), go = dir.File(L"go");
    testsupport::WriteTextFile(planFile, "[plan]\n" + plan + "go_file=" + WideToUtf8(go) + "\n");
    testsupport::WriteTextFile(seams, "log=" + WideToUtf8(dir.File(L"run.log")) + "\n");
    Child installer;
    if (!installer.Start(testsupport::ModuleFolder() + L"\\ZeqInstaller.exe", L"/S",
                         {{L"ZEQ_TEST_SEAMS", seams}, {L"ZEQ_SETUP_PLAN", planFile}}))
        return out;
    const bool firstSent = testsupport::WaitFor([&] {
        const std::vector<std::wstring> lines = testsupport::ReadLines(record);
        return HasLine(lines, L"sent=3600") || HasLine(lines, L"posted=3600");
    }, testsupport::kHangGuardMs);
    if (firstSent && forge) {
        const std::wstring notify = RecordValue(testsupport::ReadLines(record), L"notify=");
        const std::wstring report = dir.File(L"forger.txt");
        Child forger;
        if (forger.Start(testsupport::ModuleFolder() + L"\\forge_status.exe", notify + L" \"" + report + L"\"")) {
            forger.Wait(testsupport::kHangGuardMs);
            const std::vector<std::wstring> lines = testsupport::ReadLines(report);
            if (!lines.empty()) out.forger = lines[0];
        }
    }
    testsupport::WriteTextFile(go, "go\n");
    const testsupport::ChildResult res = installer.Wait(testsupport::kHangGuardMs);
    // The setup program may outlive the installer by its mutex's hold.
    testsupport::WaitFor([&] {
        const std::vector<std::wstring> lines = testsupport::ReadLines(record);
        return lines.empty() || lines.back() == L"exit";
    }, testsupport::kHangGuardMs);
    out.finished = res.finished;
    out.exitCode = res.exitCode;
    out.record = testsupport::ReadLines(record);
    const std::wstring folder = RecordValue(out.record, L"folder=");
    if (!folder.empty()) {
        DeleteFileW((folder + L"\\installed.txt").c_str());
        RemoveDirectoryW(folder.c_str());
        RemoveDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str());
    }
    return out;
}

TEST(ForgedStatus, AnotherProgramNeitherDecidesNorEndsTheRun) {
    const struct {
        const char* what;
        std::string plan;
        DWORD exitCode;
        const wchar_t* lastReport;  // the setup program's last, sent while the installer still listened
        bool answered;              // an abort ends the installer inside its handling: no answer comes
    } rows[] = {
        {"the setup program fails", "reports=3600,3603\nhold_ms=3000\nreport_gap_ms=100\n", 1, L"sent=3603 ", false},
        {"the setup program succeeds", "reports=3600,3605:50,3606\nhold_ms=3000\nreport_gap_ms=100\n", 0,
         L"sent=3606 ", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome o = RunInstaller(row.plan, true);
        ASSERT_TRUE(o.finished);
        EXPECT_FALSE(o.forger.empty()) << "the forging program did not report";
        EXPECT_EQ(o.forger.rfind(L"copied=", 0), 0u) << WideToUtf8(o.forger);
        EXPECT_EQ(o.exitCode, row.exitCode);
        // The installer was still there for the real report: nothing the
        // forger sent or posted ended it before.
        const std::wstring last = RecordValue(o.record, row.lastReport);
        EXPECT_TRUE(HasLine(o.record, row.lastReport)) << WideToUtf8(row.lastReport);
        if (row.answered) {
            EXPECT_EQ(last.find(L"failed"), std::wstring::npos) << WideToUtf8(last);
        }
    }
}

// Posted reports name no sender: a posted success counts only as the setup
// program's own exit code confirms it.
TEST(ForgedStatus, APostingSetupProgramSucceedsByItsOwnEnd) {
    const struct {
        const char* what;
        std::string plan;
        DWORD exitCode;
    } rows[] = {
        {"posts success, ends with 0", "channel=post\nreports=3600,3605:50,3606\nhold_ms=2000\nreport_gap_ms=100\n", 0},
        {"posts success, ends with 1",
         "channel=post\nreports=3600,3605:50,3606\nhold_ms=2000\nreport_gap_ms=100\nexit_code=1\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome o = RunInstaller(row.plan, false);
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.exitCode, row.exitCode);
        EXPECT_TRUE(HasLine(o.record, L"posted=3606"));
    }
}

}  // namespace
