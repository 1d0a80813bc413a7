// The folders the installer makes for itself: never a name somebody put
// there first, only Administrators and SYSTEM (and, unelevated, its own
// account) let in, deletes at the next boot only inside them and never
// through a link; and the elevated run's working folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exit_cleanup.h"
#include "fresh_folder.h"
#include "safe_delete.h"
#include "support/descriptors.h"
#include "support/links.h"
#include "support/test_support.h"
#include "test_seams.h"

namespace {

using namespace testsupport::links;
using testsupport::Exists;
using testsupport::ScratchDir;
using testsupport::WideToUtf8;

bool Scheduled(const std::wstring& path) {
    std::vector<std::wstring> pending = testsupport::PendingDeletesUnder(path);
    return std::find(pending.begin(), pending.end(), path) != pending.end();
}

std::string DaclText(const std::wstring& path) {
    DWORD size = 0;
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> sd(size ? size : 1);
    if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), size, &size)) return "<none>";
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return "<none>";
    std::string out = WideToUtf8(text);
    LocalFree(text);
    return out;
}

std::wstring OwnSidText() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
    std::wstring out = sid ? sid : L"";
    LocalFree(sid);
    return out;
}

TEST(FreshFolder, ANameAlreadyThereIsNeverTakenOver) {
    enum Plant { kFolder, kFile, kJunction };
    for (Plant plant : {kFolder, kFile, kJunction}) {
        SCOPED_TRACE(plant);
        ScratchDir dir;
        const std::wstring outside = dir.File(L"outside"), wanted = dir.File(L"package.dir");
        ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
        bool hostLink = false;
        if (plant == kFolder) {
            ASSERT_TRUE(CreateDirectoryW(wanted.c_str(), nullptr));
            ASSERT_TRUE(testsupport::WriteTextFile(wanted + L"\\Setup.ini", "planted"));
        } else if (plant == kFile) {
            ASSERT_TRUE(testsupport::WriteTextFile(wanted, "planted"));
        } else {
            MadeLink made = MakeFolderLink(LinkKind::Junction, wanted, outside);
            ASSERT_TRUE(made.made) << made.why;
            hostLink = made.hostLink;
        }
        std::wstring made;
        ASSERT_TRUE(CreateFreshFolder(wanted, &made));
        EXPECT_NE(made, wanted);
        EXPECT_EQ(made.compare(0, wanted.size() + 1, wanted + L"."), 0) << WideToUtf8(made);
        EXPECT_TRUE(testsupport::TreeNames(made).empty());
        EXPECT_TRUE(testsupport::TreeNames(outside).empty());
        EXPECT_TRUE(IsInFreshFolder(made) && IsInFreshFolder(made + L"\\sub\\Setup.ini"));
        EXPECT_FALSE(IsInFreshFolder(wanted + L"\\Setup.ini"));
        EXPECT_FALSE(IsInFreshFolder(made + L"\\..\\outside"));
        if (hostLink) RemoveHostLink(wanted);
    }
}

TEST(FreshFolder, NoneIsMadeBehindALinkAndAFreeNameIsTakenAsItIs) {
    ScratchDir dir;
    const std::wstring outside = dir.File(L"outside"), link = dir.File(L"link");
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    MadeLink made = MakeFolderLink(LinkKind::Junction, link, outside);
    ASSERT_TRUE(made.made) << made.why;
    EXPECT_TRUE(PathHasReparsePoint(link + L"\\deeper\\name"));
    std::wstring folder;
    EXPECT_FALSE(CreateFreshFolder(link + L"\\package.dir", &folder));
    EXPECT_TRUE(testsupport::TreeNames(outside).empty());
    if (made.hostLink) RemoveHostLink(link);

    EXPECT_FALSE(PathHasReparsePoint(dir.File(L"free\\below")));
    ASSERT_TRUE(CreateFreshFolder(dir.File(L"free"), &folder));
    EXPECT_EQ(folder, dir.File(L"free"));
}

// Wine keeps no descriptor on most host file systems, so what is checked
// is the descriptor CreateFreshFolder hands to the system.
using testsupport::descriptors::Descriptor;
using testsupport::descriptors::Entry;

Descriptor BuiltDescriptor() {
    void* sd = nullptr;
    EXPECT_TRUE(MakeFreshFolderDescriptor(&sd));
    Descriptor out = testsupport::descriptors::Read(sd);
    EXPECT_TRUE(out.hasDacl) << "a null DACL lets everybody in";
    LocalFree(sd);
    return out;
}

// Elevated, the user who approved the prompt has the account every
// unelevated program of theirs runs as: only SYSTEM and Administrators may
// be let in, and the owner (who may always rewrite the list) is not the
// user. Unelevated, the folder must stay the process's own.
TEST(FreshFolder, ElevatedOnlySystemAndAdministratorsAreLetInUnelevatedTheOwnAccountToo) {
    const std::wstring system = L"S-1-5-18", administrators = L"S-1-5-32-544", own = OwnSidText();
    ASSERT_FALSE(own.empty());
    for (int elevated : {1, 0}) {
        SCOPED_TRACE(elevated);
        seam::Get().elevated = elevated;
        Descriptor d = BuiltDescriptor();
        seam::Get().elevated = -1;
        // Protected from what the parent hands down, every entry inherited
        // by what is made inside.
        EXPECT_TRUE(d.isProtected);
        std::vector<std::wstring> sids;
        for (const Entry& e : d.entries) {
            EXPECT_EQ(e.type, ACCESS_ALLOWED_ACE_TYPE) << WideToUtf8(e.sid);
            EXPECT_EQ(e.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << WideToUtf8(e.sid);
            EXPECT_EQ(e.mask, (ACCESS_MASK)FILE_ALL_ACCESS) << WideToUtf8(e.sid);
            sids.push_back(e.sid);
        }
        std::vector<std::wstring> expected = {system, administrators};
        if (!elevated) expected.push_back(own);
        EXPECT_EQ(sids, expected);
        if (elevated) {
            EXPECT_EQ(std::find(sids.begin(), sids.end(), own), sids.end()) << "the user's own account";
            EXPECT_EQ(d.owner, administrators);
        } else {
            EXPECT_NE(d.owner, administrators) << "an unelevated process cannot name Administrators as owner";
        }
    }
}

// Where Wine does keep descriptors, the folder carries the one built.
TEST(FreshFolder, AFolderCarriesTheBuiltDaclWhereTheFileSystemKeepsOne) {
    ScratchDir dir;
    std::wstring folder;
    ASSERT_TRUE(CreateFreshFolder(dir.File(L"own"), &folder));
    const std::string dacl = DaclText(folder);
    if (UnderWine() && dacl.compare(0, 3, "D:P") != 0)
        GTEST_SKIP() << "this file system keeps no security descriptor under Wine: " << dacl;
    EXPECT_EQ(dacl.compare(0, 3, "D:P"), 0) << dacl;
    for (const std::string& ace : {std::string("(A;OICI;FA;;;SY)"), std::string("(A;OICI;FA;;;BA)")})
        EXPECT_NE(dacl.find(ace), std::string::npos) << ace << " in " << dacl;
}

// The root of the elevated working folder: never the user's temporary
// folder, SystemTemp where the system has one.
TEST(ElevatedWorkFolder, TheRootIsTheWindowsFoldersTempOrSystemTemp) {
    struct {
        const wchar_t* windows;
        bool systemTemp;
        const wchar_t* root;
    } rows[] = {
        {L"C:\\WINDOWS", false, L"C:\\WINDOWS\\Temp"},
        {L"C:\\Windows\\", true, L"C:\\Windows\\SystemTemp"},
        {L"D:\\WINNT", false, L"D:\\WINNT\\Temp"},
    };
    for (const auto& row : rows) EXPECT_EQ(ElevatedWorkRootFor(row.windows, row.systemTemp), row.root);

    wchar_t windows[MAX_PATH + 1] = {};
    ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH + 1), 0u);
    const bool newer = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W") != nullptr;
    const bool hasSystemTemp = newer && testsupport::Exists(std::wstring(windows) + L"\\SystemTemp");
    const std::wstring root = ElevatedWorkRoot();
    EXPECT_EQ(root, ElevatedWorkRootFor(windows, hasSystemTemp));
    wchar_t userTemp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, userTemp);
    EXPECT_NE(std::wstring(userTemp).rfind(root + L"\\", 0), 0u) << WideToUtf8(userTemp);
}

// Elevated: one folder made new under that root, held so that it cannot be
// renamed away or deleted, the temporary folder of the process (and of
// what it starts) and its application data inside it; reboot deletes only
// there; all of it gone at the end. Unelevated nothing changes.
TEST(ElevatedWorkFolder, ElevatedEverythingGoesIntoOneHeldFolderThatGoesAtTheEnd) {
    wchar_t before[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, before);
    std::wstring appDataBefore;
    ASSERT_TRUE(RoamingAppDataFolder(&appDataBefore));

    seam::Get().elevated = 0;
    EXPECT_TRUE(UseElevatedWorkFolder());
    EXPECT_TRUE(ElevatedWorkFolder().empty());
    wchar_t now[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, now);
    EXPECT_STREQ(now, before);

    seam::Get().elevated = 1;
    ScratchDir outside;  // in the user's temporary folder
    std::wstring userFresh;
    ASSERT_TRUE(CreateFreshFolder(outside.File(L"fresh"), &userFresh));
    ASSERT_TRUE(UseElevatedWorkFolder());
    const std::wstring work = ElevatedWorkFolder();
    seam::Get().elevated = -1;
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work.rfind(ElevatedWorkRoot() + L"\\ZeqInstaller", 0), 0u) << WideToUtf8(work);
    GetTempPathW(MAX_PATH + 1, now);
    EXPECT_EQ(std::wstring(now), work + L"\\");
    std::wstring appData;
    ASSERT_TRUE(RoamingAppDataFolder(&appData));
    EXPECT_EQ(appData, work + L"\\AppData");
    EXPECT_TRUE(testsupport::Exists(appData));
    // Nobody renames it or deletes it while it is held.
    EXPECT_FALSE(MoveFileW(work.c_str(), (work + L".moved").c_str()));
    EXPECT_FALSE(RemoveDirectoryW(work.c_str()));

    // A leftover of a fresh folder outside it is not scheduled: the user can
    // change that folder once the installer has gone.
    std::wstring inside;
    ASSERT_TRUE(CreateFreshFolder(work + L"\\package.dir", &inside));
    for (const std::wstring& tree : {userFresh, inside}) {
        const std::wstring file = tree + L"\\left.bin";
        ASSERT_TRUE(testsupport::WriteTextFile(file, "left"));
        EXPECT_EQ(ScheduleDeleteAtReboot(file), tree == inside) << WideToUtf8(file);
        EXPECT_EQ(Scheduled(file), tree == inside) << WideToUtf8(file);
    }

    ASSERT_TRUE(testsupport::WriteTextFile(work + L"\\setup.exe", "setup"));
    RunExitCleanups();
    EXPECT_TRUE(ElevatedWorkFolder().empty());
    EXPECT_FALSE(Exists(work));
    GetTempPathW(MAX_PATH + 1, now);
    EXPECT_STREQ(now, before);
    ASSERT_TRUE(RoamingAppDataFolder(&appData));
    EXPECT_EQ(appData, appDataBefore);
}

// A new run removes the working folders that ended runs left, with the
// boot's deletes under them (the names are free once the folders are gone),
// and nothing else: not a folder somebody still holds (a run, or a program a
// run started, that goes on), not one that no elevated run made, not a link
// of such a name or what it leads to, not other names.
TEST(ElevatedWorkFolder, TheNextRunRemovesOnlyTheFoldersEndedRunsLeft) {
    ScratchDir dir;
    const std::wstring root = dir.File(L"root"), outside = dir.File(L"outside");
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteTextFile(outside + L"\\kept.txt", "kept"));
    ASSERT_TRUE(ElevatedWorkFolder().empty());
    std::vector<std::wstring> made(3);
    for (std::wstring& folder : made) {
        ASSERT_TRUE(CreateFreshFolder(root + L"\\ZeqInstaller", &folder));
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\AppData").c_str(), nullptr));
        ASSERT_TRUE(testsupport::WriteTextFile(folder + L"\\AppData\\left.bin", "left"));
        ASSERT_TRUE(ScheduleDeleteAtReboot(folder + L"\\AppData\\left.bin"));
    }
    const std::wstring held = made[2];
    HANDLE hold = CreateFileW(held.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> others;
    for (const wchar_t* name : {L"ZeqInstallerOld", L"ZeqInstaller.12", L"ZeqInstaller.0000000g"}) {
        others.push_back(root + L"\\" + name);
        ASSERT_TRUE(CreateDirectoryW(others.back().c_str(), nullptr));
    }
    others.push_back(root + L"\\ZeqInstaller.00000001");
    ASSERT_TRUE(testsupport::WriteTextFile(others.back(), "a file"));
    const std::wstring linked = root + L"\\ZeqInstaller.0000abcd";
    MadeLink link = MakeFolderLink(LinkKind::Junction, linked, outside);
    ASSERT_TRUE(link.made) << link.why;

    // Wine keeps no owner of its own: the same folders, once not taken for
    // an elevated run's, and once taken.
    seam::Get().leftWorkFolderOwnerTrusted = 0;
    RemoveLeftWorkFolders(root);
    for (const std::wstring& folder : made) EXPECT_TRUE(Exists(folder + L"\\AppData\\left.bin")) << WideToUtf8(folder);
    seam::Get().leftWorkFolderOwnerTrusted = 1;
    RemoveLeftWorkFolders(root);
    seam::Get().leftWorkFolderOwnerTrusted = -1;

    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Exists(made[i])) << WideToUtf8(made[i]);
        EXPECT_EQ(testsupport::PendingDeletesUnder(made[i] + L"\\"), std::vector<std::wstring>{}) << WideToUtf8(made[i]);
    }
    EXPECT_TRUE(Exists(held + L"\\AppData\\left.bin")) << "removed while held";
    EXPECT_TRUE(Scheduled(held + L"\\AppData\\left.bin"));
    for (const std::wstring& other : others) EXPECT_TRUE(Exists(other)) << WideToUtf8(other);
    EXPECT_TRUE(Exists(linked));
    EXPECT_TRUE(Exists(outside + L"\\kept.txt"));

    CloseHandle(hold);
    seam::Get().leftWorkFolderOwnerTrusted = 1;
    RemoveLeftWorkFolders(root);
    seam::Get().leftWorkFolderOwnerTrusted = -1;
    EXPECT_FALSE(Exists(held)) << "kept once nobody holds it";
    EXPECT_FALSE(Scheduled(held + L"\\AppData\\left.bin"));
    if (link.hostLink) RemoveHostLink(linked);
}

// A name planted where the working folder goes is never taken over, and a
// root that is a link is not used at all.
TEST(ElevatedWorkFolder, APlantedLinkIsNeverWrittenThrough) {
    ScratchDir dir;
    const std::wstring outside = dir.File(L"outside"), root = dir.File(L"root");
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    const std::wstring wanted = root + L"\\ZeqInstaller";
    MadeLink planted = MakeFolderLink(LinkKind::Junction, wanted, outside);
    ASSERT_TRUE(planted.made) << planted.why;
    std::wstring work;
    ASSERT_TRUE(CreateElevatedWorkFolder(root, &work));
    EXPECT_EQ(work.compare(0, wanted.size() + 1, wanted + L"."), 0) << WideToUtf8(work);
    EXPECT_EQ(testsupport::TreeNames(work), std::vector<std::wstring>{L"AppData"});
    EXPECT_TRUE(testsupport::TreeNames(outside).empty());
    ReleaseElevatedWorkFolder();
    EXPECT_FALSE(Exists(work));
    if (planted.hostLink) RemoveHostLink(wanted);

    const std::wstring linkedRoot = dir.File(L"linked-root");
    MadeLink rootLink = MakeFolderLink(LinkKind::Junction, linkedRoot, outside);
    ASSERT_TRUE(rootLink.made) << rootLink.why;
    EXPECT_FALSE(CreateElevatedWorkFolder(linkedRoot, &work));
    EXPECT_TRUE(ElevatedWorkFolder().empty());
    EXPECT_TRUE(testsupport::TreeNames(outside).empty());
    if (rootLink.hostLink) RemoveHostLink(linkedRoot);
}

// A file that cannot be deleted now (held without delete sharing) is a
// leftover for the next boot only inside a fresh folder.
TEST(RebootDelete, OnlyInsideFreshFoldersAndNeverThroughALink) {
    // The scratch names are unique: what other tests schedule meanwhile is
    // no concern here.
    ScratchDir dir;
    std::wstring fresh;
    ASSERT_TRUE(CreateFreshFolder(dir.File(L"fresh"), &fresh));
    const std::wstring plain = dir.File(L"plain");
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
    for (const std::wstring& tree : {plain, fresh}) {
        const std::wstring held = tree + L"\\held.bin";
        ASSERT_TRUE(testsupport::WriteTextFile(held, "held"));
        HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(DeleteFolderTree(tree.c_str()), 1);
        CloseHandle(h);
        EXPECT_EQ(Scheduled(held), tree == fresh) << WideToUtf8(held);
    }

    // A link inside a fresh folder, to a file or a folder, is never
    // scheduled: the boot would delete what it points at.
    std::wstring second;
    ASSERT_TRUE(CreateFreshFolder(dir.File(L"second"), &second));
    const std::wstring target = dir.File(L"system.dll"), targetFolder = dir.File(L"system");
    ASSERT_TRUE(testsupport::WriteTextFile(target, "system"));
    ASSERT_TRUE(CreateDirectoryW(targetFolder.c_str(), nullptr));
    MadeLink fileLink = MakeFileLink(second + L"\\file-link", target);
    ASSERT_TRUE(fileLink.made) << fileLink.why;
    MadeLink folderLink = MakeFolderLink(LinkKind::Junction, second + L"\\folder-link", targetFolder);
    ASSERT_TRUE(folderLink.made) << folderLink.why;
    std::vector<std::wstring> links = {second + L"\\folder-link", second + L"\\folder-link\\below.txt"};
    // Wine shows a host link to a file as that file, to every call: no
    // check can see it there.
    if (fileLink.seenAsLink) links.push_back(second + L"\\file-link");
    ASSERT_TRUE(testsupport::WriteTextFile(targetFolder + L"\\below.txt", "below"));
    for (const std::wstring& path : links) {
        EXPECT_FALSE(ScheduleDeleteAtReboot(path)) << WideToUtf8(path);
        EXPECT_FALSE(Scheduled(path)) << WideToUtf8(path);
    }
    const std::wstring own = second + L"\\own.txt";
    ASSERT_TRUE(testsupport::WriteTextFile(own, "own"));
    EXPECT_TRUE(ScheduleDeleteAtReboot(own));
    EXPECT_TRUE(Scheduled(own));
    EXPECT_FALSE(ScheduleDeleteAtReboot(target)) << "outside every fresh folder";
    if (fileLink.hostLink) RemoveHostLink(second + L"\\file-link");
    if (folderLink.hostLink) RemoveHostLink(second + L"\\folder-link");
}

int g_cleanupRuns = 0;
void CountRun() { ++g_cleanupRuns; }

TEST(ExitCleanup, EachRunsOnceAndADroppedOneNever) {
    ScratchDir dir;
    std::wstring fresh;
    ASSERT_TRUE(CreateFreshFolder(dir.File(L"setup"), &fresh));
    ASSERT_TRUE(testsupport::WriteTextFile(fresh + L"\\setup.exe", "setup"));
    RemoveFreshFolderAtExit(fresh);
    AddExitCleanup(&CountRun);
    AddExitCleanup(&CountRun);
    RunExitCleanups();
    RunExitCleanups();
    EXPECT_EQ(g_cleanupRuns, 1);
    EXPECT_FALSE(Exists(fresh));
    AddExitCleanup(&CountRun);
    DropExitCleanup(&CountRun);
    RunExitCleanups();
    EXPECT_EQ(g_cleanupRuns, 1);
}

}  // namespace
