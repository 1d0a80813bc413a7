// A real process meets a damaged library through the trusted loader: the
// corrupted-file box, exit code 1, and the library's code never ran. And
// where a verified library's imports come from, on both roads of the
// loader.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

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

HostRun RunHost(const ScratchDir& dir, const std::wstring& library, const std::string& seams,
                const std::wstring& options = L"", const std::wstring& host = Host()) {
    std::wstring seamsFile = dir.File(L"seams.txt"), logFile = dir.File(L"host.log"), marker = dir.File(L"ran.txt");
    testsupport::WriteTextFile(seamsFile, seams + "log=" + testsupport::WideToUtf8(logFile) + "\n");
    Child child;
    HostRun run;
    if (!child.Start(host, L"\"" + library + L"\" " + options,
                     {{L"ZEQ_TEST_SEAMS", seamsFile}, {L"ZEQ_MARKER_FILE", marker}}))
        return run;
    run.result = child.Wait(testsupport::kHangGuardMs);
    run.log = testsupport::ReadLines(logFile);
    run.markerWritten = testsupport::Exists(marker);
    return run;
}


// Not elevated, the box asks and a yes opens the setup address with the
// shell. Elevated, the shell would run the user's own http association
// (HKCU) elevated: the box shows the address instead and nothing is opened,
// whatever the answer.
TEST(TrustedLoadProcess, DamagedLibraryEndsTheProcessWith1AndNeverRuns) {
    const struct {
        const char* what;
        std::string seams;
        bool asks;
        bool opens;
    } rows[] = {
        {"not elevated, no", "elevated=0\nmessage_box_answers=7\n", true, false},
        {"not elevated, yes", "elevated=0\nmessage_box_answers=6\n", true, true},
        {"elevated, yes", "elevated=1\nmessage_box_answers=6\n", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDir dir;
        std::wstring damaged = Fixture(L"marker_damaged.dll");
        HostRun run = RunHost(dir, damaged, row.seams + "record_shell_opens=1\n");
        ASSERT_TRUE(run.result.finished);
        EXPECT_EQ(run.result.exitCode, 1u);
        EXPECT_FALSE(run.markerWritten);
        ASSERT_GE(run.log.size(), 6u);
        // the log holds the box text; its lines were split at the line feeds
        EXPECT_EQ(run.log[0], L"corrupted|发现Zeq安全卫士的文件已被破坏，不是原版文件。");
        EXPECT_EQ(run.log[1], L"请重新安装Zeq安全卫士并进行木马扫描。");
        EXPECT_EQ(run.log[3], L"被破坏的文件：" + damaged);
        const std::wstring beta = L"/setupbeta.exe";
        auto isBetaAddress = [&](const std::wstring& line, const std::wstring& prefix) {
            return line.compare(0, prefix.size(), prefix) == 0 && line.size() > beta.size() &&
                   line.compare(line.size() - beta.size(), beta.size(), beta) == 0;
        };
        if (row.asks) {
            EXPECT_EQ(run.log[5], L"是否立即下载最新版？");
        } else {
            EXPECT_EQ(run.log[5], L"请打开以下地址下载最新版：");
            ASSERT_GE(run.log.size(), 7u);
            EXPECT_TRUE(isBetaAddress(run.log[6], L"http://")) << testsupport::WideToUtf8(run.log[6]);
        }
        EXPECT_EQ(row.opens, std::any_of(run.log.begin(), run.log.end(), [&](const std::wstring& l) {
                      return isBetaAddress(l, L"open|http://");
                  }));
        EXPECT_EQ(row.opens, run.LogStarts(L"open|"));
    }
}

// The box's road ends the process from inside the check: the exit cleanups
// (the firewall exception's removal, the setup program's folder) run first.
TEST(TrustedLoadProcess, DamagedLibraryRunsTheExitCleanupsBeforeTheEnd) {
    ScratchDir dir;
    HostRun run = RunHost(dir, Fixture(L"marker_damaged.dll"), "message_box_answers=7\n", L"--exit-cleanup any");
    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.result.exitCode, 1u);
    EXPECT_FALSE(run.markerWritten);
    EXPECT_TRUE(run.LogStarts(L"exit-cleanup|ran"));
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

// A verified library's imports come from the system folder, never from a
// copy planted beside it under a system library's name (also when it lies
// in the program's own folder, as the viewer's engine does), nor from the
// current folder: on the road of systems with SetDefaultDllDirectories
// (Wine has it) and on the road of those without (the seam). The last
// rows show that the planted copies are found by loads that search those
// folders, so the others prove something.
TEST(TrustedLoadProcess, AVerifiedLibrarysImportsNeverComeFromPlantedCopies) {
    const std::wstring kSystem = L"road|system32", kStandard = L"road|standard";
    const std::string kNoFlags = "no_default_dll_directories=1\n";
    enum Plant { kBeside, kBesideTheProgram, kCurrentFolder };
    struct Row {
        const char* what;
        const wchar_t* library;
        const wchar_t* planted;
        Plant plant;
        std::string seams;
        const wchar_t* load;
        DWORD exitCode;
        bool plantedRan;
        std::wstring road;  // the trusted loader's, "" for the other loads
    } rows[] = {
        {"system32 road, msimg32.dll beside", L"importer_system.dll", L"msimg32.dll", kBeside, "", L"trusted", 7,
         false, kSystem},
        {"system32 road, msimg32.dll in the program's folder", L"importer_system.dll", L"msimg32.dll",
         kBesideTheProgram, "", L"trusted", 7, false, kSystem},
        {"standard road, msimg32.dll beside", L"importer_system.dll", L"msimg32.dll", kBeside, kNoFlags, L"trusted", 7,
         false, kStandard},
        {"system32 road, import only in the current folder", L"importer_planted.dll", L"zeqplanted.dll",
         kCurrentFolder, "", L"trusted", 3, false, kSystem},
        {"standard road, import only in the current folder", L"importer_planted.dll", L"zeqplanted.dll",
         kCurrentFolder, kNoFlags, L"trusted", 3, false, kStandard},
        {"a load that searches the library's folder", L"importer_system.dll", L"msimg32.dll", kBeside, "", L"altered",
         9, true, L""},
        {"a plain load that searches the program's folder", L"importer_system.dll", L"msimg32.dll", kBesideTheProgram,
         "", L"standard", 9, true, L""},
        {"a plain load that searches the current folder", L"importer_planted.dll", L"zeqplanted.dll", kCurrentFolder,
         "", L"standard", 7, true, L""},
    };
    // Wine takes its own copy of a system library for a file of that name
    // wherever it finds one; told to prefer native ones (for the host
    // alone), it loads the file found, as Windows does.
    testsupport::WineDllOverrideFor nativeFirst(L"trusted_load_host.exe", L"msimg32", L"native,builtin");
    ASSERT_TRUE(nativeFirst.set());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir dir, libraryDir, currentDir;
        std::wstring library = libraryDir.File(r.library);
        ASSERT_TRUE(CopyFileW(Fixture(r.library).c_str(), library.c_str(), FALSE));
        const ScratchDir& plantIn = r.plant == kCurrentFolder ? currentDir : libraryDir;
        ASSERT_TRUE(CopyFileW(Fixture(std::wstring(L"planted\\") + r.planted).c_str(), plantIn.File(r.planted).c_str(),
                              FALSE));
        std::wstring host = Host();
        if (r.plant == kBesideTheProgram) {
            host = libraryDir.File(L"trusted_load_host.exe");
            ASSERT_TRUE(CopyFileW(Host().c_str(), host.c_str(), FALSE));
        }
        std::wstring options = L"--cwd \"" + currentDir.path() + L"\" --load " + r.load;
        if (r.plant != kCurrentFolder) options += L" --import " + std::wstring(r.planted);
        HostRun run = RunHost(dir, library, r.seams, options, host);
        ASSERT_TRUE(run.result.finished);
        EXPECT_EQ(run.result.exitCode, r.exitCode);
        EXPECT_EQ(run.markerWritten, r.plantedRan);
        if (r.road.empty())
            EXPECT_TRUE(run.log.empty());
        else
            EXPECT_EQ(run.log, std::vector<std::wstring>{r.road});
    }
}

// A library named by its bare name comes from the system folder, never
// from a copy planted beside the program, where a plain load looks first:
// on both roads of the loader, and for a plain load after the start-up
// call where the system has SetDefaultDllDirectories (on XP that call
// takes only the current folder out). The last row shows that the planted
// copy is what a plain load finds, so the others prove something.
TEST(TrustHelpers, BareNameLoadsComeFromTheSystemFolder) {
    struct Row {
        const char* what;
        std::string seams;
        const wchar_t* load;
        DWORD exitCode;
        bool plantedRan;
        std::vector<std::wstring> log;
    } rows[] = {
        {"system32 road", "", L"system", 7, false, {L"road|system32"}},
        {"standard road", "no_default_dll_directories=1\n", L"system", 7, false, {L"road|standard"}},
        {"a plain load after the start-up call", "", L"locked", 7, false, {L"road|system32"}},
        {"a plain load", "", L"standard", 9, true, {}},
    };
    // A name of its own: the override of the host's name belongs to the
    // test above, which may run beside this one.
    testsupport::WineDllOverrideFor nativeFirst(L"bare_name_host.exe", L"msimg32", L"native,builtin");
    ASSERT_TRUE(nativeFirst.set());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir dir, programDir;
        std::wstring host = programDir.File(L"bare_name_host.exe");
        ASSERT_TRUE(CopyFileW(Host().c_str(), host.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(Fixture(L"planted\\msimg32.dll").c_str(), programDir.File(L"msimg32.dll").c_str(), FALSE));
        HostRun run = RunHost(dir, L"msimg32.dll", r.seams, std::wstring(L"--load ") + r.load, host);
        ASSERT_TRUE(run.result.finished);
        EXPECT_EQ(run.result.exitCode, r.exitCode);
        EXPECT_EQ(run.markerWritten, r.plantedRan);
        EXPECT_EQ(run.log, r.log);
    }
}

// The real box: Yes and No where the installer is not elevated, No ends
// the process; elevated, OK alone (there is nothing to say yes to), and OK
// ends it.
TEST(TrustedLoadProcess, TheRealBoxShowsAndItsNoEndsTheProcess) {
    const struct {
        const char* seams;
        int ends;      // the button that is clicked
        int notThere;  // a button the box must not have
    } rows[] = {{"elevated=0\n", IDNO, IDOK}, {"elevated=1\n", IDOK, IDYES}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seams);
        ScratchDir dir;
        std::wstring marker = dir.File(L"ran.txt");
        std::wstring seamsFile = dir.File(L"seams.txt");
        testsupport::WriteTextFile(seamsFile, row.seams);
        Child child;
        ASSERT_TRUE(child.Start(Host(), L"\"" + Fixture(L"marker_damaged.dll") + L"\"",
                                {{L"ZEQ_TEST_SEAMS", seamsFile}, {L"ZEQ_MARKER_FILE", marker}}));
        HWND box = nullptr;
        ASSERT_TRUE(testsupport::WaitFor([&] {
            box = FindWindowW(L"#32770", L"Zeq安全卫士");
            return box && IsWindowVisible(box);
        }, testsupport::kHangGuardMs));
        // the message box's text control and its buttons
        wchar_t text[1024] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 1024);
        EXPECT_NE(std::wstring(text).find(L"的文件已被破坏，不是原版文件。"), std::wstring::npos);
        EXPECT_EQ(GetDlgItem(box, row.notThere), nullptr);
        HWND button = GetDlgItem(box, row.ends);
        ASSERT_NE(button, nullptr);
        SendMessageW(button, BM_CLICK, 0, 0);
        testsupport::ChildResult r = child.Wait(testsupport::kHangGuardMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_FALSE(testsupport::Exists(marker));
    }
}

}  // namespace
