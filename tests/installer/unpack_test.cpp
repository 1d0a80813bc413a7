// The carried cabinets unpacked from the test program's own resources
// (the same ids and types as the installer's), and the viewer launch with a
// signed probe in the viewer's place.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "work_folder.h"
#include "resource_unpack.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "trusted_load.h"

using namespace testsupport;

namespace {

std::wstring Fixture(const wchar_t* name) { return ModuleFolder() + L"\\..\\fixtures\\unpack\\" + name; }

// Points the process's temporary folder at a scratch folder for one test.
class TempRedirect {
public:
    explicit TempRedirect(const std::wstring& folder) {
        wchar_t old[MAX_PATH] = {};
        had_ = GetEnvironmentVariableW(L"TMP", old, MAX_PATH) != 0;
        old_ = old;
        SetEnvironmentVariableW(L"TMP", folder.c_str());
    }
    ~TempRedirect() { SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr); }

private:
    bool had_;
    std::wstring old_;
};

std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

std::wstring AppData() {
    wchar_t path[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE);
    return path;
}

}  // namespace

TEST(ResourceUnpack, LoadsOnlyResourcesOfTheRunningProgram) {
    CResourceUnpack unpack;
    EXPECT_TRUE(unpack.LoadResource(nullptr, res::kLicence, L"LICENCE"));
    EXPECT_EQ(ReadBytes(Fixture(L"licence.cab")).size(), unpack.size());
    EXPECT_FALSE(unpack.LoadResource(nullptr, 999, L"LICENCE"));
    EXPECT_EQ(nullptr, unpack.data()) << "a failed lookup clears the previous one";
    EXPECT_EQ(0u, unpack.size());
    // Whatever module is named, the lookup stays in the program itself.
    EXPECT_TRUE(unpack.LoadResource(GetModuleHandleW(L"kernel32.dll"), res::kPrivacy, L"PRIVACY"));
}

TEST(ResourceUnpack, WritesTheResourceBytesExactly) {
    ScratchDir dir;
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.LoadResource(nullptr, res::kViewer, L"VIEWER"));
    ASSERT_GT(unpack.size(), 4096u) << "the fixture must take more than one chunk";
    std::wstring path = dir.File(L"out.cab");
    WriteTextFile(path, "an older file of the same name");
    ASSERT_TRUE(unpack.WriteToFile(path.c_str()));
    EXPECT_EQ(ReadBytes(Fixture(L"viewer.cab")), ReadBytes(path));
    EXPECT_FALSE(unpack.WriteToFile(dir.File(L"no\\such\\folder.cab").c_str()));
}

TEST(ResourceUnpack, EveryExtractionGetsAFreshFolderAndLeavesNoCabinet) {
    ScratchDir dir;
    TempRedirect temp(dir.path());
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.LoadResource(nullptr, res::kLicence, L"LICENCE"));
    std::wstring first, second;
    ASSERT_TRUE(unpack.ExtractToTempFolder(&first));
    ASSERT_TRUE(unpack.ExtractToTempFolder(&second));
    EXPECT_NE(first, second);
    for (const std::wstring& folder : {first, second}) {
        EXPECT_EQ(0, _wcsnicmp(folder.c_str(), dir.path().c_str(), dir.path().size())) << folder;
        EXPECT_EQ(L".tmp", folder.substr(folder.size() - 4));
        EXPECT_EQ(ReadBytes(Fixture(L"licence.rtf")), ReadBytes(folder + L"\\licence.rtf"));
    }
    // Only the two folders remain: the written cabinets are gone.
    std::vector<std::wstring> left = Entries(dir.path());
    EXPECT_EQ(2u, left.size());
    for (const std::wstring& name : left)
        EXPECT_TRUE(GetFileAttributesW(dir.File(name).c_str()) & FILE_ATTRIBUTE_DIRECTORY) << name;
}

TEST(ResourceUnpack, UnwritableTemporaryFolderFailsWhileApplicationDataServes) {
    ScratchDir dir;
    std::wstring notAFolder = dir.File(L"plain-file");
    WriteTextFile(notAFolder, "x");
    TempRedirect temp(notAFolder);
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.LoadResource(nullptr, res::kPrivacy, L"PRIVACY"));
    std::wstring folder;
    EXPECT_FALSE(unpack.ExtractToTempFolder(&folder));
    ASSERT_TRUE(unpack.ExtractToAppDataFolder(&folder));
    EXPECT_EQ(0, _wcsnicmp(folder.c_str(), AppData().c_str(), AppData().size())) << folder;
    EXPECT_EQ(ReadBytes(Fixture(L"privacy.rtf")), ReadBytes(folder + L"\\privacy.rtf"));
    EXPECT_TRUE(RemoveFolderTree(folder.c_str()));
}

TEST(ResourceUnpack, DamagedCabinetFailsAndKeepsWhatItWrote) {
    ScratchDir dir;
    TempRedirect temp(dir.path());
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.LoadResource(nullptr, 901, L"CAB"));  // a truncated cabinet
    std::wstring folder = L"untouched";
    EXPECT_FALSE(unpack.ExtractToTempFolder(&folder));
    EXPECT_EQ(L"untouched", folder);
    EXPECT_EQ(2u, Entries(dir.path()).size()) << "the cabinet and the folder stay for inspection";
    EXPECT_FALSE(unpack.ExtractToFolder(dir.File(L"target").c_str()));
}

TEST(ResourceUnpack, UiPackageReplacesThePreviousCopy) {
    ScratchDir dir;
    TempRedirect temp(dir.path());
    std::wstring fixed = dir.File(kUiPackageFolderName);
    CreateDirectoryW(fixed.c_str(), nullptr);
    CreateDirectoryW((fixed + L"\\old").c_str(), nullptr);
    WriteTextFile(fixed + L"\\old\\stale.txt", "from an earlier run");
    SetFileAttributesW((fixed + L"\\old\\stale.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.LoadResource(nullptr, res::kUiPackage, L"CAB"));
    std::wstring folder;
    ASSERT_TRUE(unpack.UnpackUiPackage(&folder));
    EXPECT_EQ(0, _wcsicmp(fixed.c_str(), folder.c_str())) << folder;
    EXPECT_FALSE(Exists(fixed + L"\\old"));
    EXPECT_TRUE(Exists(fixed + L"\\vistels.dll"));
    EXPECT_TRUE(Exists(fixed + L"\\themes\\theme_VurUruroroZoz.xml"));
    EXPECT_TRUE(Exists(fixed + L"\\themes\\VurUruroroZoz\\VurUruroroZoz.ui"));
    EXPECT_EQ(1u, Entries(dir.path()).size()) << "no cabinet left beside the folder";
}

TEST(ResourceUnpack, UiPackageUnderApplicationDataIsScheduledForDeletionInOrder) {
    std::wstring fixed = AppData() + L"\\" + kUiPackageFolderName;
    std::vector<std::wstring> before = testsupport::PendingDeletesUnder(fixed);
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.LoadResource(nullptr, res::kUiPackage, L"CAB"));
    std::wstring folder;
    ASSERT_TRUE(unpack.UnpackUiPackageToAppData(&folder));
    EXPECT_EQ(0, _wcsicmp(fixed.c_str(), folder.c_str())) << folder;
    EXPECT_TRUE(Exists(fixed + L"\\vistels.dll"));
    std::vector<std::wstring> after = testsupport::PendingDeletesUnder(fixed);
    ASSERT_EQ(before.size() + 6, after.size());
    const std::vector<std::wstring> expected = {
        fixed + L"\\themes\\VurUruroroZoz\\VurUruroroZoz.ui",
        fixed + L"\\themes\\theme_VurUruroroZoz.xml",
        fixed + L"\\themes\\VurUruroroZoz",
        fixed + L"\\themes",
        fixed + L"\\vistels.dll",
        fixed,
    };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(0, _wcsicmp(expected[i].c_str(), after[before.size() + i].c_str())) << after[before.size() + i];
    RemoveFolderTree(fixed.c_str());
}

TEST(ResourceUnpack, RemoveFolderTree) {
    ScratchDir dir;
    std::wstring root = dir.File(L"tree");
    EXPECT_FALSE(RemoveFolderTree(nullptr));
    EXPECT_FALSE(RemoveFolderTree(root.c_str())) << "missing";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\a").c_str(), nullptr);
    CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr);
    WriteTextFile(root + L"\\top.txt", "1");
    WriteTextFile(root + L"\\a\\b\\deep.txt", "2");
    SetFileAttributesW((root + L"\\a\\b\\deep.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(RemoveFolderTree(root.c_str()));
    EXPECT_FALSE(Exists(root));
}

TEST(ResourceUnpack, CabinetFileOnDiskExtractsAndIsDeletedOnlyOnSuccess) {
    ScratchDir dir;
    std::wstring cab = dir.File(L"doc.cab");
    ASSERT_TRUE(CopyFileW(Fixture(L"licence.cab").c_str(), cab.c_str(), FALSE));
    EXPECT_FALSE(ExtractCabFile(nullptr, dir.path().c_str()));
    EXPECT_FALSE(ExtractCabFile(cab.c_str(), nullptr));
    std::wstring bad = dir.File(L"bad.cab");
    WriteTextFile(bad, "not a cabinet at all");
    EXPECT_FALSE(ExtractCabAndDelete(bad.c_str(), dir.path().c_str()));
    EXPECT_TRUE(Exists(bad));
    ASSERT_TRUE(ExtractCabAndDelete(cab.c_str(), dir.path().c_str()));
    EXPECT_FALSE(Exists(cab));
    EXPECT_TRUE(Exists(dir.File(L"licence.rtf")));
}

// The viewer is started on the document with exactly these switches, from
// a folder of its own for every click.
TEST(ViewerLaunch, StartsTheVerifiedViewerWithContentAndTitle) {
    struct Case {
        int document;
        const wchar_t* file;
        const wchar_t* title;
    } cases[] = {{1, L"licence.rtf", L"软件许可协议"}, {2, L"privacy.rtf", L"隐私政策"}, {1, L"licence.rtf", L"软件许可协议"}};
    ScratchDir dir;
    TempRedirect temp(dir.path());
    std::set<std::wstring> folders;
    for (const Case& c : cases) {
        std::wstring out = dir.File(L"probe.txt");
        DeleteFileW(out.c_str());
        SetEnvironmentVariableW(L"ZEQ_PROBE_OUT", out.c_str());
        ASSERT_TRUE(ShowAgreementDocument(c.document));
        ASSERT_TRUE(WaitFor([&] { return !ReadLines(out).empty(); }, testsupport::kHangGuardMs)) << "the viewer did not run";
        std::wstring line = ReadLines(out)[0];
        size_t exe = line.find(L"\\Covenview.exe");
        ASSERT_NE(std::wstring::npos, exe) << line;
        std::wstring folder = line.substr(line[0] == L'"' ? 1 : 0, exe - (line[0] == L'"' ? 1 : 0));
        std::wstring expected = L"/Content=\"" + folder + L"\\" + c.file + L"\" /Title=\"" + c.title + L"\"";
        ASSERT_GE(line.size(), expected.size());
        EXPECT_EQ(expected, line.substr(line.size() - expected.size())) << line;
        EXPECT_TRUE(Exists(folder + L"\\" + c.file));
        folders.insert(folder);
    }
    EXPECT_EQ(3u, folders.size()) << "each launch unpacks into a new folder";
    EXPECT_FALSE(ShowAgreementDocument(3));
}

// Between the check and the start another process tries to change the
// unpacked viewer: every attempt fails while it is held, and the viewer
// that runs is the signed one checked.
TEST(ViewerLaunch, TheCheckedViewerIsHeldUntilItHasStarted) {
    ScratchDir dir;
    TempRedirect temp(dir.path());
    std::wstring out = dir.File(L"probe.txt");
    SetEnvironmentVariableW(L"ZEQ_PROBE_OUT", out.c_str());
    std::vector<std::wstring> checked, reports;
    seam::Get().heldFileChecked = [&](const std::wstring& path) {
        // The carried cabinets are held too (the elevated road's test).
        if (path.size() < 14 || path.compare(path.size() - 14, 14, L"\\Covenview.exe") != 0) return;
        checked.push_back(path);
        reports.push_back(testsupport::ProbeHeldFile(path, Fixture(L"unsigned\\unpack_viewer_probe_unsigned.exe")));
    };
    ASSERT_TRUE(ShowLicenceAgreement());
    seam::Get().heldFileChecked = nullptr;
    ASSERT_TRUE(WaitFor([&] { return !ReadLines(out).empty(); }, testsupport::kHangGuardMs)) << "the viewer did not run";

    ASSERT_EQ(1u, checked.size());
    EXPECT_EQ(testsupport::kHeldFileUntouched, reports[0]);
    EXPECT_NE(std::wstring::npos, ReadLines(out)[0].find(checked[0]));
    EXPECT_TRUE(IsFileSignatureTrusted(checked[0].c_str(), nullptr)) << "the viewer is still the signed one";
}

// Elevated, every carried cabinet, what it unpacks to, the viewer and the
// reboot deletes lie in the working folder; each cabinet is held from its
// write to its extraction, so another process changes none of them.
TEST(ResourceUnpack, ElevatedEverythingLiesInTheWorkingFolderAndTheCabinetsAreHeld) {
    const std::wstring userUi = AppData() + L"\\" + kUiPackageFolderName;
    const size_t userPending = testsupport::PendingDeletesUnder(userUi).size();
    seam::Get().elevated = 1;
    ASSERT_TRUE(UseElevatedWorkFolder());
    const std::wstring work = ElevatedWorkFolder();
    ASSERT_FALSE(work.empty());
    auto inWork = [&](const std::wstring& path) {
        return _wcsnicmp(path.c_str(), (work + L"\\").c_str(), work.size() + 1) == 0;
    };
    std::vector<std::wstring> held, reports;
    seam::Get().heldFileChecked = [&](const std::wstring& path) {
        held.push_back(path);
        reports.push_back(testsupport::ProbeHeldFile(path, Fixture(L"privacy.cab")));
    };
    std::vector<std::wstring> folders;
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.LoadResource(nullptr, res::kLicence, L"LICENCE"));
    std::wstring folder;
    EXPECT_TRUE(unpack.ExtractToTempFolder(&folder));
    folders.push_back(folder);
    EXPECT_TRUE(unpack.ExtractToAppDataFolder(&folder));
    EXPECT_EQ(0, _wcsnicmp(folder.c_str(), (work + L"\\AppData\\").c_str(), work.size() + 9)) << folder;
    folders.push_back(folder);
    CResourceUnpack ui;
    ASSERT_TRUE(ui.LoadResource(nullptr, res::kUiPackage, L"CAB"));
    EXPECT_TRUE(ui.UnpackUiPackage(&folder));
    folders.push_back(folder);
    EXPECT_TRUE(ui.UnpackUiPackageToAppData(&folder));
    folders.push_back(folder);
    const std::vector<std::wstring> pending = testsupport::PendingDeletesUnder(folder);
    // Only where users cannot make the working folder anew.
    const bool bootDeletes = ElevatedWorkRoot().keepsUsersOut;
    EXPECT_EQ(pending.size(), bootDeletes ? 6u : 0u);
    std::wstring out = work + L"\\probe.txt";
    SetEnvironmentVariableW(L"ZEQ_PROBE_OUT", out.c_str());
    EXPECT_TRUE(ShowLicenceAgreement());
    seam::Get().heldFileChecked = nullptr;
    EXPECT_TRUE(WaitFor([&] { return !ReadLines(out).empty(); }, testsupport::kHangGuardMs)) << "the viewer did not run";
    seam::Get().elevated = -1;

    for (const std::wstring& f : folders) EXPECT_TRUE(inWork(f)) << f;
    // Four cabinets of the unpacks, the document's and the viewer's, and the
    // viewer itself.
    ASSERT_EQ(held.size(), 7u);
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(inWork(held[i])) << held[i];
        EXPECT_EQ(testsupport::kHeldFileUntouched, reports[i]) << held[i];
    }
    EXPECT_EQ(held.back().substr(held.back().size() - 14), L"\\Covenview.exe");
    EXPECT_EQ(ReadBytes(Fixture(L"licence.rtf")), ReadBytes(folders[0] + L"\\licence.rtf"));
    EXPECT_EQ(testsupport::PendingDeletesUnder(userUi).size(), userPending);
    // The viewer may still run from there: what stays goes at the next boot
    // where the root keeps users out, else at the next run's sweep.
    Sleep(500);
    ReleaseElevatedWorkFolder();
    EXPECT_TRUE(!Exists(work) || testsupport::PendingDeletesUnder(work).empty() != bootDeletes);
}

// Elevated, the viewer is started by the installer itself, the checked file
// named as the application, its folder the current one and the command
// line the shell would give it; a per-user exefile command planted in
// HKCU\Software\Classes is not what runs. Otherwise the shell opens it.
TEST(ViewerLaunch, ElevatedTheCheckedViewerIsStartedWithoutTheShell) {
    for (int elevated : {1, 0}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        ScratchDir dir;
        TempRedirect temp(dir.path());
        std::wstring out = dir.File(L"probe.txt");
        SetEnvironmentVariableW(L"ZEQ_PROBE_OUT", out.c_str());
        const std::wstring mark = dir.File(L"hijacked.txt");
        testsupport::StartRoadRow road(elevated, mark);
        ASSERT_TRUE(road.ready());
        ASSERT_TRUE(ShowLicenceAgreement());
        ASSERT_TRUE(WaitFor([&] { return !ReadLines(out).empty(); }, testsupport::kHangGuardMs)) << "the viewer did not run";

        ASSERT_EQ(1u, seam::Get().programStarts.size());
        const seam::ProgramStart& start = seam::Get().programStarts[0];
        const std::wstring folder = start.application.substr(0, start.application.find_last_of(L'\\'));
        EXPECT_EQ(L"Covenview.exe", start.application.substr(folder.size() + 1));
        const std::wstring switches = L"/Content=\"" + folder + L"\\licence.rtf\" /Title=\"软件许可协议\"";
        EXPECT_EQ(elevated ? L"CreateProcessW" : L"ShellExecuteExW", start.function);
        EXPECT_EQ(elevated ? L"\"" + start.application + L"\" " + switches : switches, start.line);
        EXPECT_EQ(folder, start.folder);
        EXPECT_EQ(L"\"" + start.application + L"\" " + switches, ReadLines(out)[0]) << "what the viewer sees";
        EXPECT_FALSE(testsupport::Exists(mark)) << "the user's exefile command ran";
    }
}
