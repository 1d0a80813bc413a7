// The elevated run's working folder: its root, one held folder for all of
// the run, what a run leaves and the next run's sweep of it, and no name a
// user planted taken over.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "exit_cleanup.h"
#include "fresh_folder.h"
#include "support/descriptors.h"
#include "support/links.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "work_folder.h"

namespace {

using namespace testsupport::links;
using testsupport::descriptors::FoundFolders;
using testsupport::descriptors::kAdminOnlySddl;
using testsupport::descriptors::kUsersOwnSddl;
using testsupport::Exists;
using testsupport::ScratchDir;
using testsupport::WideToUtf8;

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
    const std::wstring root = ElevatedWorkRoot().path;
    EXPECT_EQ(root, ElevatedWorkRootFor(windows, hasSystemTemp));
    EXPECT_EQ(ElevatedWorkRoot().keepsUsersOut, hasSystemTemp) << "users may make names in the Windows folder's Temp";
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
    EXPECT_EQ(work.rfind(ElevatedWorkRoot().path + L"\\ZeqInstaller", 0), 0u) << WideToUtf8(work);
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
    // change that folder once the installer has gone; one inside only where
    // the root keeps users out.
    std::wstring inside;
    ASSERT_TRUE(CreateFreshFolder(work + L"\\package.dir", &inside));
    for (const std::wstring& tree : {userFresh, inside}) {
        const std::wstring file = tree + L"\\left.bin";
        ASSERT_TRUE(testsupport::WriteTextFile(file, "left"));
        const bool scheduled = tree == inside && ElevatedWorkRoot().keepsUsersOut;
        EXPECT_EQ(ScheduleDeleteAtReboot(file), scheduled) << WideToUtf8(file);
        EXPECT_EQ(testsupport::ScheduledForBoot(file), scheduled) << WideToUtf8(file);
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

    // Wine keeps no owner of its own: the same folders, once a user's (made
    // in a root where users may make names), and once the administrators'.
    {
        FoundFolders found;
        for (const std::wstring& folder : made) found.Name(folder, kUsersOwnSddl);
        RemoveLeftWorkFolders(root);
    }
    for (const std::wstring& folder : made) EXPECT_TRUE(Exists(folder + L"\\AppData\\left.bin")) << WideToUtf8(folder);
    {
        FoundFolders found;
        RemoveLeftWorkFolders(root);
    }

    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Exists(made[i])) << WideToUtf8(made[i]);
        EXPECT_EQ(testsupport::PendingDeletesUnder(made[i] + L"\\"), std::vector<std::wstring>{}) << WideToUtf8(made[i]);
    }
    EXPECT_TRUE(Exists(held + L"\\AppData\\left.bin")) << "removed while held";
    EXPECT_TRUE(testsupport::ScheduledForBoot(held + L"\\AppData\\left.bin"));
    for (const std::wstring& other : others) EXPECT_TRUE(Exists(other)) << WideToUtf8(other);
    EXPECT_TRUE(Exists(linked));
    EXPECT_TRUE(Exists(outside + L"\\kept.txt"));

    CloseHandle(hold);
    {
        FoundFolders found;
        RemoveLeftWorkFolders(root);
    }
    EXPECT_FALSE(Exists(held)) << "kept once nobody holds it";
    EXPECT_FALSE(testsupport::ScheduledForBoot(held + L"\\AppData\\left.bin"));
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
    ASSERT_TRUE(CreateElevatedWorkFolder({root, true}, &work));
    EXPECT_EQ(work.compare(0, wanted.size() + 1, wanted + L"."), 0) << WideToUtf8(work);
    EXPECT_EQ(testsupport::TreeNames(work), std::vector<std::wstring>{L"AppData"});
    EXPECT_TRUE(testsupport::TreeNames(outside).empty());
    ReleaseElevatedWorkFolder();
    EXPECT_FALSE(Exists(work));
    if (planted.hostLink) RemoveHostLink(wanted);

    const std::wstring linkedRoot = dir.File(L"linked-root");
    MadeLink rootLink = MakeFolderLink(LinkKind::Junction, linkedRoot, outside);
    ASSERT_TRUE(rootLink.made) << rootLink.why;
    EXPECT_FALSE(CreateElevatedWorkFolder({linkedRoot, true}, &work));
    EXPECT_TRUE(ElevatedWorkFolder().empty());
    EXPECT_TRUE(testsupport::TreeNames(outside).empty());
    if (rootLink.hostLink) RemoveHostLink(linkedRoot);
}

// Between its making and its hold the folder may have been swept away by
// another elevated run (in another logon session) and made again by a user.
// A held folder that is not the administrators' alone is refused and left
// as it is (it is not ours to delete), and another name is tried; when none
// holds there is no working folder.
TEST(ElevatedWorkFolder, TheHoldRefusesAFolderOfAnotherOwnerAndLeavesIt) {
    struct {
        size_t usersOwn;  // how many holds find a user's folder
        bool made;
    } rows[] = {{1, true}, {1000, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.usersOwn);
        ScratchDir dir;
        const std::wstring root = dir.File(L"root");
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        std::vector<std::wstring> held;
        seam::Get().folderSecurity = [&](const std::wstring& folder, std::wstring* sddl) {
            held.push_back(folder);
            *sddl = held.size() <= row.usersOwn ? kUsersOwnSddl : kAdminOnlySddl;
            return true;
        };
        std::wstring work;
        const bool made = CreateElevatedWorkFolder({root, true}, &work);
        seam::Get().folderSecurity = nullptr;
        EXPECT_EQ(made, row.made);
        ASSERT_GT(held.size(), 1u) << "another name was tried";
        const size_t refused = row.made ? held.size() - 1 : held.size();
        for (size_t i = 0; i < refused; ++i) {
            EXPECT_TRUE(Exists(held[i])) << "deleted: " << WideToUtf8(held[i]);
            EXPECT_FALSE(IsInFreshFolder(held[i])) << WideToUtf8(held[i]);
            EXPECT_NE(held[i], work);
        }
        if (row.made) {
            EXPECT_EQ(held.back(), work);
            EXPECT_EQ(ElevatedWorkFolder(), work);
            EXPECT_EQ(testsupport::TreeNames(work), std::vector<std::wstring>{L"AppData"});
            ReleaseElevatedWorkFolder();
            EXPECT_FALSE(Exists(work));
        } else {
            EXPECT_TRUE(ElevatedWorkFolder().empty());
        }
    }
}

// What cannot be removed when the working folder is released (a file held
// open; the whole tree while a program started into it runs) goes at the
// next boot only where the root keeps users out. Elsewhere nothing is
// scheduled: once something else removed the folder a user could make it
// anew, a junction inside, for the boot to follow; what stays is the next
// run's sweep's.
TEST(ElevatedWorkFolder, BootDeletesOnlyWhereTheRootKeepsUsersOut) {
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    for (bool keepsUsersOut : {true, false}) {
        for (bool programRuns : {false, true}) {
            SCOPED_TRACE(std::string(keepsUsersOut ? "SystemTemp" : "Temp") + (programRuns ? ", a program runs" : ""));
            ScratchDir dir;
            const std::wstring root = dir.File(L"root");
            ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
            std::wstring work, package;
            ASSERT_TRUE(CreateElevatedWorkFolder({root, keepsUsersOut}, &work));
            ASSERT_TRUE(CreateFreshFolder(work + L"\\package.dir", &package));
            const std::wstring file = package + L"\\setup.exe";
            ASSERT_TRUE(testsupport::WriteTextFile(file, "setup"));
            EXPECT_EQ(ScheduleDeleteAtReboot(work + L"\\AppData"), keepsUsersOut);
            // A program that never ends while the test looks (it never
            // starts), or a file held without delete sharing.
            PROCESS_INFORMATION program = {};
            HANDLE held = INVALID_HANDLE_VALUE;
            if (programRuns) {
                STARTUPINFOW start = {sizeof start};
                ASSERT_TRUE(CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                           &start, &program));
                EXPECT_TRUE(KeepWorkFolderWhileRunning(program.hProcess));
            } else {
                held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
                ASSERT_NE(held, INVALID_HANDLE_VALUE);
            }
            ReleaseElevatedWorkFolder();
            EXPECT_TRUE(Exists(file));
            const std::vector<std::wstring> pending = testsupport::PendingDeletesUnder(work + L"\\");
            if (keepsUsersOut) {
                for (const std::wstring& path : {file, package, work})
                    EXPECT_TRUE(testsupport::ScheduledForBoot(path)) << WideToUtf8(path);
            } else {
                EXPECT_EQ(pending, std::vector<std::wstring>{}) << "the boot would follow a junction a user made";
                EXPECT_FALSE(testsupport::ScheduledForBoot(work));
            }
            if (programRuns) {
                TerminateProcess(program.hProcess, 0);
                WaitForSingleObject(program.hProcess, testsupport::kHangGuardMs);
                CloseHandle(program.hThread);
                CloseHandle(program.hProcess);
            } else {
                CloseHandle(held);
            }
            // The next run's sweep takes what is left, with its boot deletes.
            FoundFolders found;
            RemoveLeftWorkFolders(root);
            EXPECT_FALSE(Exists(work));
            EXPECT_EQ(testsupport::PendingDeletesUnder(work + L"\\"), std::vector<std::wstring>{});
        }
    }
}

// The sweep drops the boot's deletes under the folders it removed and
// keeps every other entry of the list, also one that another program added
// between the sweep's first read and its write.
TEST(ElevatedWorkFolder, TheSweepKeepsABootDeleteAddedWhileItEditsTheList) {
    ScratchDir dir;
    const std::wstring root = dir.File(L"root");
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    std::wstring left;
    ASSERT_TRUE(CreateFreshFolder(root + L"\\ZeqInstaller", &left));
    ASSERT_TRUE(testsupport::WriteTextFile(left + L"\\left.bin", "left"));
    ASSERT_TRUE(ScheduleDeleteAtReboot(left + L"\\left.bin"));
    const std::wstring before = dir.File(L"before.bin"), meanwhile = dir.File(L"meanwhile.bin");
    for (const std::wstring& other : {before, meanwhile}) ASSERT_TRUE(testsupport::WriteTextFile(other, "other"));
    ASSERT_TRUE(MoveFileExW(before.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    int added = 0;
    seam::Get().pendingRenamesRead = [&] {
        ++added;
        EXPECT_TRUE(MoveFileExW(meanwhile.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    };
    {
        FoundFolders found;
        RemoveLeftWorkFolders(root);
    }
    seam::Get().pendingRenamesRead = nullptr;
    EXPECT_EQ(added, 1);
    EXPECT_FALSE(Exists(left));
    EXPECT_EQ(testsupport::PendingDeletesUnder(left + L"\\"), std::vector<std::wstring>{});
    EXPECT_TRUE(testsupport::ScheduledForBoot(before));
    EXPECT_TRUE(testsupport::ScheduledForBoot(meanwhile)) << "another program's boot delete was lost";
}

}  // namespace
