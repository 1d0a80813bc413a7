// The folders the installer makes for itself: never a name somebody put
// there first, only Administrators and SYSTEM (and, unelevated, its own
// account) let in, deletes at the next boot only inside them and never
// through a link.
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
        EXPECT_EQ(testsupport::ScheduledForBoot(held), tree == fresh) << WideToUtf8(held);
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
        EXPECT_FALSE(testsupport::ScheduledForBoot(path)) << WideToUtf8(path);
    }
    const std::wstring own = second + L"\\own.txt";
    ASSERT_TRUE(testsupport::WriteTextFile(own, "own"));
    EXPECT_TRUE(ScheduleDeleteAtReboot(own));
    EXPECT_TRUE(testsupport::ScheduledForBoot(own));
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
