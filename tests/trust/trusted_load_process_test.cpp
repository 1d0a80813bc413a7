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
    run.result = child.Wait(60000);
    run.log = testsupport::ReadLines(logFile);
    run.markerWritten = testsupport::Exists(marker);
    return run;
}


TEST(TrustedLoadProcess, DamagedLibraryEndsTheProcessWith1AndNeverRuns) {
    ScratchDir dir;
    std::wstring damaged = Fixture(L"marker_damaged.dll");
    HostRun run = RunHost(dir, damaged, "message_box_answers=7\n");  // IDNO
    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.result.exitCode, 1u);
    EXPECT_FALSE(run.markerWritten);
    ASSERT_FALSE(run.log.empty());
    // the log holds the box text; its lines were split at the line feeds
    EXPECT_EQ(run.log[0], L"corrupted|发现Zeq安全卫士的文件已被破坏，不是原版文件。");
    EXPECT_EQ(run.log[1], L"请重新安装Zeq安全卫士并进行木马扫描。");
    EXPECT_EQ(run.log[3], L"被破坏的文件：" + damaged);
    EXPECT_EQ(run.log[5], L"是否立即下载最新版？");
    EXPECT_FALSE(run.LogStarts(L"open|"));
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

TEST(TrustedLoadProcess, YesOpensTheBetaSetupWithoutTheConsumerProduct) {
    ScratchDir dir;
    HostRun run = RunHost(dir, Fixture(L"marker_damaged.dll"), "message_box_answers=6\nrecord_shell_opens=1\n");
    ASSERT_TRUE(run.result.finished);
    EXPECT_EQ(run.result.exitCode, 1u);
    EXPECT_TRUE(std::find(run.log.begin(), run.log.end(), L"open|http://localhost:" ZEQ_TEST_HTTP_PORT "/setupbeta.exe") != run.log.end());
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
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_FALSE(testsupport::Exists(marker));
}

}  // namespace
