// The first-aid tool: the installed product's copy, the checks before it
// starts, its ini, and the road from a setup program that never shows its
// mutex. The tool stand-in appends "ran|<path>|PromptCP=<value>" to the file
// that ZEQ_FIRSTMEND_RECORD names.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "firstmend.h"
#include "work_folder.h"
#include "install_task.h"
#include "installer/install_task_support.h"
#include "setup_protocol.h"
#include "support/links.h"
#include "support/test_support.h"
#include "test_seams.h"

using namespace setuptest;
using testsupport::ScratchDir;

namespace {

const wchar_t kAppPathKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe";

int g_hides = 0;
void CountHide() { ++g_hides; }

std::wstring AppData() {
    wchar_t folder[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, TRUE);
    return folder;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The "{GUID}.tmp" folders the tool's copies go into, under folder.
size_t FreshFoldersIn(const std::wstring& folder) {
    size_t count = 0;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\{*}.tmp").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do ++count;
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return count;
}

std::wstring ReadPrompt(const std::wstring& ini) {
    wchar_t value[64] = {};
    GetPrivateProfileStringW(L"Main", L"PromptCP", L"(none)", value, 64, ini.c_str());
    return value;
}

// "{8-4-4-4-12}.tmp" with capitals but for the third group.
bool IsGuidTmpName(const std::wstring& name) {
    if (name.size() != 42 || name.compare(38, 4, L".tmp") != 0 || name[0] != L'{' || name[37] != L'}') return false;
    for (size_t i = 1; i < 37; ++i) {
        wchar_t c = name[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-') return false;
        } else if (i > 14 && i < 19) {
            if (!iswdigit(c) && !(c >= L'a' && c <= L'f')) return false;
        } else if (!iswdigit(c) && !(c >= L'A' && c <= L'F')) {
            return false;
        }
    }
    return true;
}

class FirstmendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Wine's token holds the Administrators group: the elevated road is
        // asked for by name.
        seam::Get().elevated = 0;
        record_ = scratch_.File(L"firstmend_record.txt");
        SetEnvironmentVariableW(L"ZEQ_FIRSTMEND_RECORD", record_.c_str());
        ini_ = AppData() + L"\\ZeqFirstmend\\Firstmend.ini";
        DeleteFileW(ini_.c_str());
        RemoveDirectoryW(FolderOf(ini_).c_str());
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, KEY_WOW64_32KEY, 0);
        g_hides = 0;
        SetProgressWindowHider(CountHide);
    }
    void TearDown() override {
        seam::Get().elevated = -1;
        SetProgressWindowHider(nullptr);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, KEY_WOW64_32KEY, 0);
        SetEnvironmentVariableW(L"ZEQ_FIRSTMEND_RECORD", nullptr);
    }

    void InstallProduct(const std::wstring& pathValue) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, 0, nullptr, 0,
                                                 KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
        RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(pathValue.c_str()),
                       (DWORD)((pathValue.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    std::vector<std::wstring> WaitForRuns(size_t count, DWORD timeoutMs) {
        testsupport::WaitFor([&] { return testsupport::ReadLines(record_).size() >= count; }, timeoutMs);
        return testsupport::ReadLines(record_);
    }

    // The one run recorded: from a fresh "{GUID}.tmp" folder under roaming
    // application data, never from where the tool was found, with the
    // prompt turned off before the start.
    void ExpectRanFromFreshCopy(const std::wstring& original, const std::wstring& appData = AppData()) {
        std::vector<std::wstring> runs = WaitForRuns(1, testsupport::kHangGuardMs);
        ASSERT_EQ(1u, runs.size());
        const std::wstring& line = runs[0];
        size_t bar = line.find(L'|', 4);
        ASSERT_EQ(0u, line.find(L"ran|"));
        ASSERT_NE(std::wstring::npos, bar);
        std::wstring ranFrom = line.substr(4, bar - 4);
        EXPECT_EQ(L"PromptCP=0", line.substr(bar + 1));
        std::wstring folder = FolderOf(ranFrom);
        EXPECT_EQ(0, _wcsicmp(appData.c_str(), FolderOf(folder).c_str())) << testsupport::WideToUtf8(ranFrom);
        EXPECT_TRUE(IsGuidTmpName(folder.substr(folder.size() - 42))) << testsupport::WideToUtf8(ranFrom);
        EXPECT_EQ(0, _wcsicmp(L"Firstmend.exe", ranFrom.substr(folder.size() + 1).c_str()));
        EXPECT_NE(0, _wcsicmp(original.c_str(), ranFrom.c_str()));
        EXPECT_EQ(Md5OfFile(original), Md5OfFile(ranFrom));
    }

    ScratchDir scratch_;
    std::wstring record_;
    std::wstring ini_;
};

}  // namespace

TEST_F(FirstmendTest, OnlyATrustedToolIsStarted) {
    struct Row {
        const char* what;
        std::wstring source;  // copied in as Firstmend.exe; empty: none there
        bool started;
    } rows[] = {
        {"signed tool", BinDir() + L"\\Firstmend.exe", true},
        {"unsigned tool", FixtureDir() + L"\\FirstmendUnsigned.exe", false},
        {"resource-form signature", FixtureDir() + L"\\FirstmendResource.exe", false},
        {"no tool", L"", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir folder;
        std::wstring tool = folder.File(L"Firstmend.exe");
        if (!r.source.empty()) {
            ASSERT_TRUE(CopyTo(r.source, tool));
        }
        // An earlier answer in the ini must not survive: the tool is told
        // not to prompt whatever happens next.
        SHCreateDirectoryExW(nullptr, FolderOf(ini_).c_str(), nullptr);
        WritePrivateProfileStringW(L"Main", L"PromptCP", L"1", ini_.c_str());
        DeleteFileW(record_.c_str());

        EXPECT_EQ(r.started, RunFirstmend(folder.path()));
        EXPECT_EQ(L"0", ReadPrompt(ini_));
        if (r.started) {
            ExpectRanFromFreshCopy(tool);
        } else {
            // The stand-in writes its record before it ends: none running
            // and no record means none was started.
            EXPECT_EQ(0, testsupport::RunningChildrenNamed(L"Firstmend.exe"));
            EXPECT_TRUE(testsupport::ReadLines(record_).empty());
        }
    }
}

TEST_F(FirstmendTest, IniFolderIsMadeWhenMissing) {
    ScratchDir folder;
    ASSERT_TRUE(CopyTo(BinDir() + L"\\Firstmend.exe", folder.File(L"Firstmend.exe")));
    ASSERT_FALSE(testsupport::Exists(FolderOf(ini_)));
    ASSERT_TRUE(RunFirstmend(folder.path() + L"\\"));
    EXPECT_EQ(L"0", ReadPrompt(ini_));
    ExpectRanFromFreshCopy(folder.File(L"Firstmend.exe"));
}

TEST_F(FirstmendTest, InstalledProductsCopyIsUsed) {
    for (bool trailingSeparator : {true, false}) {
        SCOPED_TRACE(trailingSeparator ? "Path ends with a backslash" : "Path without a final backslash");
        ScratchDir product;
        std::wstring firstaid = product.File(L"firstaid");
        ASSERT_TRUE(CreateDirectoryW(firstaid.c_str(), nullptr));
        std::wstring tool = firstaid + L"\\firstmend.exe";
        ASSERT_TRUE(CopyTo(BinDir() + L"\\Firstmend.exe", tool));
        InstallProduct(product.path() + (trailingSeparator ? L"\\" : L""));
        DeleteFileW(record_.c_str());

        EXPECT_TRUE(RunFirstmendTool());
        ExpectRanFromFreshCopy(tool);
    }
}

TEST_F(FirstmendTest, SetupWithoutMutexLeadsToTheFirstAidTool) {
    ScratchDir product;
    std::wstring firstaid = product.File(L"firstaid");
    ASSERT_TRUE(CreateDirectoryW(firstaid.c_str(), nullptr));
    ASSERT_TRUE(CopyTo(BinDir() + L"\\Firstmend.exe", firstaid + L"\\firstmend.exe"));
    InstallProduct(product.path());
    seam::Get().messageBoxAnswers.push_back(IDOK);

    SetupRun run;
    ASSERT_TRUE(run.Start({-1, 1000, "3600"}));
    ASSERT_TRUE(run.window.WaitFor(SETUP_STATUS_END, kSetupStatusRecordSize, testsupport::kHangGuardMs));
    ASSERT_TRUE(WaitForTask(run.task, testsupport::kHangGuardMs));

    ASSERT_EQ(1u, seam::Get().messageBoxLog.size());
    EXPECT_EQ(0u, seam::Get().messageBoxLog[0].find(L"abnormal|Zeq安全云|发现Zeq安全云安装程序非正常结束"));
    EXPECT_EQ(1, g_hides) << "the progress window goes before the tool starts";
    ExpectRanFromFreshCopy(firstaid + L"\\firstmend.exe");
    std::vector<CopyData> received = run.window.Received();
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ((ULONG_PTR)SETUP_STATUS_START, received[0].code);
    EXPECT_EQ(kSetupStatusRecordSize, received[1].data.size());
    EXPECT_TRUE(run.target.Calls().empty());
    EXPECT_TRUE(run.RecordLine(L"mutex_created").empty());
}

// Between the check and the start another process tries to change the
// fresh copy: every attempt fails while it is held, and the tool that runs
// is the copy that was checked, with the original's bytes.
TEST_F(FirstmendTest, TheCheckedToolIsHeldUntilItHasStarted) {
    ScratchDir folder;
    std::wstring tool = folder.File(L"Firstmend.exe");
    ASSERT_TRUE(CopyTo(BinDir() + L"\\Firstmend.exe", tool));
    std::vector<std::wstring> checked, reports;
    seam::Get().heldFileChecked = [&](const std::wstring& path) {
        checked.push_back(path);
        reports.push_back(testsupport::ProbeHeldFile(path, FixtureDir() + L"\\FirstmendUnsigned.exe"));
    };
    ASSERT_TRUE(RunFirstmend(folder.path()));
    seam::Get().heldFileChecked = nullptr;

    ASSERT_EQ(1u, checked.size());
    EXPECT_EQ(testsupport::kHeldFileUntouched, reports[0]);
    ExpectRanFromFreshCopy(tool);
    std::vector<std::wstring> runs = testsupport::ReadLines(record_);
    ASSERT_FALSE(runs.empty());
    const std::wstring ranFrom = runs[0].substr(4, runs[0].find(L'|', 4) - 4);
    EXPECT_EQ(0, _wcsicmp(checked[0].c_str(), ranFrom.c_str())) << "the copy checked is the one started";
}

// Elevated, the fresh copy the tool starts from, its ini and the APPDATA it
// reads that ini under lie in the working folder, never in the user's.
TEST_F(FirstmendTest, ElevatedTheToolStartsFromTheWorkingFolder) {
    ScratchDir folder;
    std::wstring tool = folder.File(L"Firstmend.exe");
    ASSERT_TRUE(CopyTo(BinDir() + L"\\Firstmend.exe", tool));
    seam::Get().elevated = 1;
    {
        WorkFolderInUse work;
        ASSERT_TRUE(work.ok());
        EXPECT_TRUE(RunFirstmend(folder.path()));
        seam::Get().elevated = 0;
        // The user's ini is not there: the tool's "PromptCP=0" came from the
        // working folder's.
        ExpectRanFromFreshCopy(tool, work.AppData());
        EXPECT_EQ(L"0", ReadPrompt(work.AppData() + L"\\ZeqFirstmend\\Firstmend.ini"));
    }
    EXPECT_FALSE(testsupport::Exists(FolderOf(ini_))) << "made in the user's application data";
}

// Elevated, the tool is started by the installer itself, the checked copy
// named as the application and its own folder as the current one, never
// through the shell: a per-user exefile command planted in
// HKCU\Software\Classes is not what runs. Otherwise the shell opens it.
TEST_F(FirstmendTest, ElevatedTheCheckedCopyIsStartedWithoutTheShell) {
    for (int elevated : {1, 0}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        ScratchDir folder;
        ASSERT_TRUE(CopyTo(BinDir() + L"\\Firstmend.exe", folder.File(L"Firstmend.exe")));
        DeleteFileW(record_.c_str());
        const std::wstring mark = scratch_.File(L"hijacked.txt");
        testsupport::StartRoadRow road(elevated, mark);
        ASSERT_TRUE(road.ready());
        std::unique_ptr<WorkFolderInUse> work(elevated ? new WorkFolderInUse : nullptr);
        if (work) {
            ASSERT_TRUE(work->ok());
        }
        ASSERT_TRUE(RunFirstmend(folder.path()));
        ExpectRanFromFreshCopy(folder.File(L"Firstmend.exe"), work ? work->AppData() : AppData());

        std::vector<std::wstring> runs = testsupport::ReadLines(record_);
        ASSERT_EQ(1u, runs.size());
        const std::wstring ranFrom = runs[0].substr(4, runs[0].find(L'|', 4) - 4);
        ASSERT_EQ(1u, seam::Get().programStarts.size());
        const seam::ProgramStart& start = seam::Get().programStarts[0];
        EXPECT_EQ(elevated ? L"CreateProcessW" : L"ShellExecuteExW", start.function);
        EXPECT_EQ(0, _wcsicmp(ranFrom.c_str(), start.application.c_str())) << testsupport::WideToUtf8(start.application);
        EXPECT_EQ(elevated ? L"\"" + start.application + L"\"" : L"", start.line);
        EXPECT_EQ(FolderOf(start.application), start.folder);
        EXPECT_FALSE(testsupport::Exists(mark)) << "the user's exefile command ran";
    }
}

// Elevated, the user's own ini is never written, whatever it has become: a
// hard link to a file that is not theirs (no reparse point) or a folder
// linked elsewhere. The tool still runs with the prompt off, from the
// working folder's ini. Without a working folder nothing is written and
// nothing starts.
TEST_F(FirstmendTest, ElevatedNothingIsWrittenThroughTheUsersIni) {
    enum Kind { kHardLink, kFolderLink, kNoWorkFolder };
    struct Row {
        const char* what;
        Kind kind;
    } rows[] = {
        {"the ini a hard link to another's file", kHardLink},
        {"the ini's folder a junction elsewhere", kFolderLink},
        {"no working folder", kNoWorkFolder},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir folder, outside;
        ASSERT_TRUE(CopyTo(BinDir() + L"\\Firstmend.exe", folder.File(L"Firstmend.exe")));
        DeleteFileW(record_.c_str());
        const std::wstring theirs = outside.File(L"Firstmend.ini");
        ASSERT_TRUE(testsupport::WriteTextFile(theirs, "[Main]\r\nPromptCP=1\r\n"));
        const std::wstring iniFolder = FolderOf(ini_);
        testsupport::links::MadeLink made;
        if (r.kind == kFolderLink) {
            made = testsupport::links::MakeFolderLink(testsupport::links::LinkKind::Junction, iniFolder, outside.path());
            ASSERT_TRUE(made.made) << made.why;
        } else {
            ASSERT_TRUE(CreateDirectoryW(iniFolder.c_str(), nullptr));
            if (r.kind == kHardLink) {
                ASSERT_TRUE(CreateHardLinkW(ini_.c_str(), theirs.c_str(), nullptr));
            }
        }
        const size_t userCopies = FreshFoldersIn(AppData());
        seam::Get().elevated = 1;
        bool ran = false;
        std::vector<std::wstring> runs;
        {
            std::unique_ptr<WorkFolderInUse> work(r.kind == kNoWorkFolder ? nullptr : new WorkFolderInUse);
            if (work) {
                ASSERT_TRUE(work->ok());
            }
            ran = RunFirstmend(folder.path());
            seam::Get().elevated = 0;
            if (work) runs = WaitForRuns(1, testsupport::kHangGuardMs);
        }
        EXPECT_EQ(userCopies, FreshFoldersIn(AppData())) << "a copy made in the user's application data";
        if (r.kind == kNoWorkFolder) {
            EXPECT_FALSE(testsupport::Exists(ini_)) << "the user's ini written";
        }
        if (made.hostLink)
            testsupport::links::RemoveHostLink(iniFolder);
        else if (r.kind == kFolderLink)
            RemoveDirectoryW(iniFolder.c_str());
        else
            DeleteFileW(ini_.c_str());
        RemoveDirectoryW(iniFolder.c_str());

        EXPECT_EQ(L"1", ReadPrompt(theirs)) << "written through the user's ini";
        if (r.kind == kNoWorkFolder) {
            EXPECT_FALSE(ran);
            EXPECT_EQ(0, testsupport::RunningChildrenNamed(L"Firstmend.exe"));
            EXPECT_TRUE(testsupport::ReadLines(record_).empty());
        } else {
            EXPECT_TRUE(ran);
            ASSERT_EQ(1u, runs.size());
            EXPECT_NE(std::wstring::npos, runs[0].find(L"|PromptCP=0")) << testsupport::WideToUtf8(runs[0]);
        }
    }
}
