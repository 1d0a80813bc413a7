#include <gtest/gtest.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <functional>
#include <set>

#include "directory_creator.h"
#include "disk_space.h"
#include "folder_rules.h"
#include "os_facts.h"
#include "paths.h"
#include "pre_install_checks.h"
#include "string_table.h"
#include "support/descriptors.h"
#include "support/links.h"
#include "support/scratch_drive.h"
#include "support/test_support.h"
#include "test_seams.h"

using testsupport::WideToUtf8;

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;
constexpr int64_t kMinFreeMiB = 2048;

bool IsDir(const std::wstring& path) { return PathIsDirectoryW(path.c_str()) != FALSE; }

std::vector<std::wstring> Tree(const std::wstring& folder) { return testsupport::TreeNames(folder); }

// A drive letter no drive of the session uses (a scratch drive never
// takes Q:).
wchar_t UnusedDrive() {
    const DWORD used = GetLogicalDrives();
    for (int i = 'Q' - 'A'; i < 26; ++i)
        if (!(used & (1u << i))) return (wchar_t)(L'A' + i);
    return 0;
}

class ScopedReportedVersion {
public:
    explicit ScopedReportedVersion(DWORD major) {
        osversion_seam::Get().getVersionEx = [major](OSVERSIONINFOEXW* info) -> BOOL {
            info->dwMajorVersion = major;
            info->dwMinorVersion = 1;
            info->dwPlatformId = VER_PLATFORM_WIN32_NT;
            return TRUE;
        };
    }
    ~ScopedReportedVersion() { osversion_seam::Get().getVersionEx = nullptr; }
};

}  // namespace

// The thirteen codes a page can show, in code order, with their strings; the
// help link belongs to the BitLocker code alone.
TEST(FolderRules, CodesCarryTheirStringsAndOnlyBitLockerTheHelpLink) {
    // Unelevated: elevated, a scratch folder of the user's is no install
    // folder (ElevatedAFolderAUserCanChangeIsUnusableOnEveryRoad).
    seam::Get().elevated = 0;
    const struct {
        int code;
        UINT id;
    } expected[] = {{0, 0}, {1, 133}, {2, 134}, {3, 152}, {5, 136}, {6, 137}, {7, 138},
                    {8, 173}, {9, 174}, {10, 197}, {11, 198}, {12, 199}, {13, 200}};
    ASSERT_EQ(std::size(kInstallDirCheckTexts), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ((int)kInstallDirCheckTexts[i].code, expected[i].code) << i;
        EXPECT_EQ(kInstallDirCheckTexts[i].stringId, expected[i].id) << i;
        EXPECT_EQ(kInstallDirCheckTexts[i].helpLink, expected[i].code == 12) << i;
        if (expected[i].id) {
            EXPECT_FALSE(LoadBrandedString(expected[i].id).empty()) << expected[i].id;
        }
    }
    EXPECT_EQ(FindInstallDirCheckText(4), nullptr);
    EXPECT_EQ(FindInstallDirCheckText(14), nullptr);
    EXPECT_EQ(FindInstallDirCheckText(-1), nullptr);
    EXPECT_EQ(LoadBrandedString(138), L"您选择的目录中包含非法字符，请重新选择");
    EXPECT_EQ(LoadBrandedString(199), L" 路径所在磁盘已被Bitlocker加密,请选择其他磁盘安装或");
    EXPECT_NE(LoadBrandedString(180).find(L"程序无法进行正常安装。\r\n\r\n请您删除"), std::wstring::npos);
    EXPECT_NE(LoadBrandedString(181).find(L"磁盘%s盘剩余空间不足%dMB,"), std::wstring::npos);

    // The message of a failing path, blanks at both ends trimmed first.
    std::wstring message = L"untouched";
    bool help = true;
    EXPECT_FALSE(ValidateInstallDir(L"  C:\\a*b  ", FolderRules::Full, kMinFreeMiB, &message, &help));
    EXPECT_EQ(message, LoadBrandedString(138));
    EXPECT_FALSE(help);
    message = L"untouched";
    EXPECT_FALSE(ValidateInstallDir(L"   ", FolderRules::Reduced, kMinFreeMiB, &message));
    EXPECT_EQ(message, LoadBrandedString(134));
    testsupport::ScratchDrive drive;
    ASSERT_TRUE(drive.made()) << drive.why();
    const std::wstring dir = drive.File(L"rules");
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    seam::Get().bitLockerDrivesSet = seam::Get().usbDrivesSet = true;
    message = L"untouched";
    EXPECT_TRUE(ValidateInstallDir(L"  " + dir + L"  ", FolderRules::Full, kMinFreeMiB, &message));
    EXPECT_EQ(message, L"untouched");
    EXPECT_TRUE(IsInstallDirUsable(L" " + dir + L" "));
    EXPECT_TRUE(IsDir(dir));
}

// One table over the three rule sets. Each path is checked on a fresh
// scratch folder, and every check leaves that folder as it found it: no
// level it made, no probe file.
TEST(FolderRules, FullReducedAndQuickRulesOverTheEdgeCases) {
    // Two throwaway drives: one holds the Windows folder as the rules see
    // it, the other is any other fixed drive. Every level a check makes,
    // finds or removes lies on them.
    testsupport::ScratchDrive windowsDrive, otherDrive;
    ASSERT_TRUE(windowsDrive.made()) << windowsDrive.why();
    ASSERT_TRUE(otherDrive.made()) << otherDrive.why();
    const wchar_t system = windowsDrive.letter(), other = otherDrive.letter();
    for (const std::wstring& root : {windowsDrive.root(), otherDrive.root()})
        ASSERT_EQ(GetDriveTypeW(root.c_str()), (UINT)DRIVE_FIXED) << WideToUtf8(root);
    const std::wstring windowsDir = windowsDrive.File(L"Windows");
    ASSERT_TRUE(CreateDirectoryW(windowsDir.c_str(), nullptr));
    const std::wstring c = windowsDrive.File(L"rules"), x = otherDrive.File(L"rules");
    ASSERT_TRUE(CreateDirectoryW(c.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(x.c_str(), nullptr));
    const wchar_t cdrom = testsupport::DriveOfType(DRIVE_CDROM);
    const wchar_t network = testsupport::DriveOfType(DRIVE_REMOTE);
    const wchar_t missing = UnusedDrive();
    ASSERT_TRUE(cdrom) << "the Wine session offers a CD drive (HKLM\\Software\\Wine\\Drives)";
    ASSERT_TRUE(network) << "the Wine session offers a network drive (HKLM\\Software\\Wine\\Drives)";
    ASSERT_TRUE(missing);

    const std::wstring underWindows = windowsDir + L"\\zeq-rules-test\\a\\b";
    auto makeDir = [](const std::wstring& p) { CreateDirectoryW(p.c_str(), nullptr); };
    auto makeFile = [](const std::wstring& p) { testsupport::WriteTextFile(p, "user data"); };

    struct Case {
        const char* what;
        std::wstring path;
        int full, reduced;
        std::function<void()> setup;
    } cases[] = {
        {"empty", L"", 2, 2},
        {"129 characters, on no drive at all", std::wstring(1, missing) + L":\\" + std::wstring(126, L'a'), 8, 8},
        {"128 characters are allowed", c + L"\\" + std::wstring(128 - c.size() - 1, L'n'), 0, 0},
        {"C: is too short", L"C:", 1, 1},
        {"C is too short", L"C", 1, 1},
        {"a drive's root passes the syntax and the disk", windowsDrive.root(), 0, 0},
        {"a colon out of place", L"C:\\a:b", 7, 7},
        {"a forward slash in a path", L"C:\\a/b", 7, 7},
        // The wrong drive form is seen before any character.
        {"a slash right after the colon", L"D:/x", 1, 1},
        {"asterisk", L"C:\\a*b", 7, 7},
        {"question mark", L"C:\\a?b", 7, 7},
        {"quote", L"C:\\a\"b", 7, 7},
        {"less than", L"C:\\a<b", 7, 7},
        {"greater than", L"C:\\a>b", 7, 7},
        {"bar", L"C:\\a|b", 7, 7},
        {"no drive letter form", L"\\\\server\\share\\x", 1, 1},
        {"a drive that is not there", std::wstring(1, missing) + L":\\Zeq", 9, 9},
        {"a CD drive", std::wstring(1, cdrom) + L":\\Zeq", 9, 9},
        {"a network drive", std::wstring(1, network) + L":\\Zeq", 9, 9},
        {"an existing folder", x, 0, 0},
        {"a new folder three levels deep", x + L"\\one\\two\\three", 0, 0},
        {"a file where a level must go", x + L"\\file\\sub", 1, 1, [&] { makeFile(x + L"\\file"); }},
        {"an existing file as the folder", x + L"\\file", 5, 5, [&] { makeFile(x + L"\\file"); }},
        {"under the Windows folder, made and removed", underWindows, 1, 0},
        // Every rule takes the path as it was normalised once.
        {"into the Windows folder through \"..\"", c + L"\\..\\Windows\\zeq-rules-test", 1, 0},
        {"an existing probe name stays the user's", x, 0, 0, [&] { makeFile(x + L"\\~dt2710.tmp"); }},
        {"BitLocker off the Windows drive", x + L"\\new", 12, 0,
         [&] { seam::Get().bitLockerDrivesSet = true, seam::Get().bitLockerDrives = std::wstring(1, other); }},
        {"BitLocker before Vista is not asked", x + L"\\new", 0, 0,
         [&] {
             seam::Get().bitLockerDrivesSet = true, seam::Get().bitLockerDrives = std::wstring(1, other);
             osversion_seam::Get().getVersionEx = [](OSVERSIONINFOEXW* i) -> BOOL {
                 i->dwMajorVersion = 5, i->dwMinorVersion = 1;
                 return TRUE;
             };
         }},
        {"BitLocker on the Windows drive is never asked", c + L"\\new", 0, 0,
         [&] { seam::Get().bitLockerDrivesSet = true, seam::Get().bitLockerDrives = std::wstring(1, system); }},
        {"USB off the Windows drive", x + L"\\new", 13, 0,
         [&] { seam::Get().usbDrivesSet = true, seam::Get().usbDrives = std::wstring(1, other); }},
        {"USB on the Windows drive is never asked", c + L"\\new", 0, 0,
         [&] { seam::Get().usbDrivesSet = true, seam::Get().usbDrives = std::wstring(1, system); }},
        {"BitLocker comes before USB", x + L"\\new", 12, 0,
         [&] {
             seam::Get().bitLockerDrivesSet = seam::Get().usbDrivesSet = true;
             seam::Get().bitLockerDrives = seam::Get().usbDrives = std::wstring(1, other);
         }},
        {"a product folder holding files, service stopped", x + L"\\VirUrir", 11, 0,
         [&] { makeDir(x + L"\\VirUrir"), makeFile(x + L"\\VirUrir\\a.txt"); }},
        {"a product folder holding files, service running", x + L"\\VirUrir", 0, 0,
         [&] {
             makeDir(x + L"\\VirUrir"), makeFile(x + L"\\VirUrir\\a.txt");
             seam::Get().protectionServiceRunning = 1;
         }},
        {"the product folder's name in any case", x + L"\\virurir", 11, 0,
         [&] { makeDir(x + L"\\virurir"), makeFile(x + L"\\virurir\\a.txt"); }},
        {"a product folder holding dot names only", x + L"\\VirUrir", 0, 0,
         [&] { makeDir(x + L"\\VirUrir"), makeFile(x + L"\\VirUrir\\.keep"); }},
        {"a folder holding a product folder, service stopped", x + L"\\Apps", 10, 0,
         [&] { makeDir(x + L"\\Apps"), makeDir(x + L"\\Apps\\VirUrir"); }},
        {"a folder holding a product folder, service running", x + L"\\Apps", 0, 0,
         [&] {
             makeDir(x + L"\\Apps"), makeDir(x + L"\\Apps\\VirUrir");
             seam::Get().protectionServiceRunning = 1;
         }},
        {"exactly the minimum free is not enough", x + L"\\new", 3, 3,
         [&] { seam::Get().freeBytesByDrive = {{other, kMinFreeMiB * kMiB}}; }},
        {"one byte more is", x + L"\\new", 0, 0,
         [&] { seam::Get().freeBytesByDrive = {{other, kMinFreeMiB * kMiB + 1}}; }},
    };
    for (Case& cs : cases) {
        for (FolderRules rules : {FolderRules::Full, FolderRules::Reduced}) {
            seam::Reset();
            seam::Get().windowsFolder = windowsDir;
            seam::Get().freeBytesByDrive = {{system, 10 * kGiB}, {other, 10 * kGiB}};
            seam::Get().protectionServiceRunning = 0;
            // The rules as they were: elevated, the user's scratch folders
            // would all be unusable.
            seam::Get().elevated = 0;
            osversion_seam::Get().getVersionEx = nullptr;
            ScopedReportedVersion vista(6);
            if (cs.setup) cs.setup();
            const std::vector<std::wstring> beforeC = Tree(c), beforeX = Tree(x);
            const std::wstring userProbe = x + L"\\~dt2710.tmp";
            const bool hadProbe = testsupport::Exists(userProbe);

            const bool full = rules == FolderRules::Full;
            const int expected = full ? cs.full : cs.reduced;
            EXPECT_EQ((int)CheckInstallDir(cs.path, rules, kMinFreeMiB), expected)
                << cs.what << (full ? " (full)" : " (reduced)") << ": " << WideToUtf8(cs.path);
            if (!full) {
                EXPECT_EQ(CheckInstallDirQuick(cs.path, kMinFreeMiB) != FALSE, expected == 0) << cs.what << " (quick)";
            }

            EXPECT_EQ(Tree(c), beforeC) << cs.what << ": left something behind";
            EXPECT_EQ(Tree(x), beforeX) << cs.what << ": left something behind";
            EXPECT_FALSE(IsDir(windowsDir + L"\\zeq-rules-test")) << cs.what;
            if (hadProbe) {
                EXPECT_EQ(testsupport::ReadLines(userProbe), std::vector<std::wstring>{L"user data"}) << cs.what;
            }
        }
        // The next case starts on empty scratch folders.
        for (const std::wstring& dir : {c, x}) {
            const std::vector<std::wstring> names = Tree(dir);
            for (auto it = names.rbegin(); it != names.rend(); ++it) {
                const std::wstring full = dir + L"\\" + *it;
                if (!RemoveDirectoryW(full.c_str())) DeleteFileW(full.c_str());
            }
        }
    }
    osversion_seam::Get().getVersionEx = nullptr;
    seam::Reset();
}

// Elevated, the rules refuse a folder that a user made or can change, or
// one behind a link, as unusable (string 133) before any level of it is
// made, on every road that asks them: the typed folder (the full rules of
// the startup page, the reduced ones of the custom page), the install
// button's quick rules and the default-folder search's test. A folder not
// there yet passes: the installer makes it admin-only. Unelevated, as
// before.
TEST(FolderRules, ElevatedAFolderAUserCanChangeIsUnusableOnEveryRoad) {
    using namespace testsupport::descriptors;
    testsupport::ScratchDrive dir;
    ASSERT_TRUE(dir.made()) << dir.why();
    const std::wstring found = dir.File(L"found"), target = found + L"\\VirUrir";
    ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
    seam::Get().freeBytesByDrive = {{dir.letter(), 10 * kGiB}};
    seam::Get().protectionServiceRunning = 0;
    seam::Get().bitLockerDrivesSet = seam::Get().usbDrivesSet = true;
    VolumesKeepAcls keep;
    const std::wstring unusable = LoadBrandedString(133);
    auto expectRoads = [&](const std::wstring& path, bool taken, const char* what) {
        SCOPED_TRACE(what);
        for (FolderRules rules : {FolderRules::Full, FolderRules::Reduced}) {
            std::wstring message = L"untouched";
            EXPECT_EQ(ValidateInstallDir(path, rules, kMinFreeMiB, &message) != FALSE, taken);
            EXPECT_EQ(message, taken ? L"untouched" : unusable);
        }
        EXPECT_EQ(IsInstallDirUsable(path) != FALSE, taken);
        EXPECT_EQ(TestInstallDir(path) != FALSE, taken);
        EXPECT_FALSE(testsupport::Exists(path));
    };
    {
        FoundFolders folders;
        folders.Name(found, kUsersOwnSddl);
        seam::Get().elevated = 1;
        expectRoads(target, false, "elevated, a user's folder");
        seam::Get().elevated = 0;
        expectRoads(target, true, "unelevated, a user's folder");
    }
    seam::Get().elevated = 1;
    {
        FoundFolders folders;
        folders.Name(found, kInheritedFromARootSddl);
        expectRoads(target, false, "elevated, a folder that inherited change rights for users");
    }
    FoundFolders folders;
    expectRoads(target, true, "elevated, admin-only");
    expectRoads(dir.File(L"new\\VirUrir"), true, "elevated, to be made");
    EXPECT_FALSE(testsupport::Exists(dir.File(L"new")));

    {
        using namespace testsupport::links;
        const std::wstring elsewhere = dir.File(L"elsewhere"), link = dir.File(L"link");
        ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
        MadeLink made = MakeFolderLink(LinkKind::Junction, link, elsewhere);
        ASSERT_TRUE(made.made) << made.why;
        expectRoads(link + L"\\VirUrir", false, "elevated, behind a junction");
        EXPECT_TRUE(testsupport::TreeNames(elsewhere).empty());
        if (made.hostLink) RemoveHostLink(link);
    }

    // Outside Program Files the drive decides as well: a volume that keeps
    // no ACLs would drop the made levels' lists, a root that lets users
    // delete what others made would let them swap a made level. Wine
    // reports its own volume flags: they are fixed here.
    const std::wstring root = target.substr(0, 3);
    for (bool keepsAcls : {false, true}) {
        seam::Get().volumeFlags = [&](const std::wstring&, unsigned long* flags) {
            *flags = keepsAcls ? FILE_PERSISTENT_ACLS : 0;
            return true;
        };
        FoundFolders roots;
        roots.Name(root, keepsAcls ? L"O:BAD:(A;OICI;FA;;;WD)" : kAdminOnlySddl);
        expectRoads(dir.File(L"new\\VirUrir"), false,
                    keepsAcls ? "a root that gives Everyone full control" : "a volume that keeps no ACLs");
        roots.Name(root, kAdminOnlySddl);
        expectRoads(dir.File(L"new\\VirUrir"), keepsAcls, "a guarded root");
    }
    seam::Reset();
}

// A new folder three levels deep is made level by level, outermost first,
// and every level goes again: on request, and when the creator goes. What
// was there before stays.
TEST(FolderRules, DirectoryCreatorRollsBackEveryLevel) {
    testsupport::ScratchDrive drive;
    ASSERT_TRUE(drive.made()) << drive.why();
    const std::wstring dir = drive.File(L"found");
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring one = dir + L"\\one", two = one + L"\\two", three = two + L"\\three";
    {
        CDirectoryCreator creator;
        EXPECT_EQ(creator.CreatePath(three + L"\\\\"), 0u);
        EXPECT_EQ(creator.Created(), (std::vector<std::wstring>{one, two, three}));
        EXPECT_TRUE(IsDir(three));
        // What came in since goes with them, a read-only file too.
        ASSERT_TRUE(testsupport::WriteTextFile(three + L"\\written.txt", "x"));
        ASSERT_TRUE(CreateDirectoryW((two + L"\\sub").c_str(), nullptr));
        ASSERT_TRUE(testsupport::WriteTextFile(two + L"\\sub\\kept.txt", "x"));
        ASSERT_TRUE(SetFileAttributesW((two + L"\\sub\\kept.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        creator.RemoveCreated();
        EXPECT_TRUE(creator.Created().empty());
        EXPECT_FALSE(testsupport::Exists(one));
        EXPECT_TRUE(IsDir(dir));
    }
    {
        CDirectoryCreator creator;
        CreateDirectoryW(one.c_str(), nullptr);
        EXPECT_EQ(creator.CreatePath(three), 0u);
        EXPECT_EQ(creator.Created(), (std::vector<std::wstring>{two, three})) << "an existing level is not listed";
    }
    EXPECT_TRUE(IsDir(one)) << "a level that was there stays";
    EXPECT_FALSE(testsupport::Exists(two)) << "the creator's end removes what it made";
    {
        // A failure ends the walk; what was made before it still goes.
        CDirectoryCreator creator;
        EXPECT_NE(creator.CreatePath(one + L"\\new\\deeper\\bad<name\\x"), 0u);
        EXPECT_EQ(creator.Created(), (std::vector<std::wstring>{one + L"\\new", one + L"\\new\\deeper"}));
        EXPECT_TRUE(IsDir(one + L"\\new\\deeper"));
    }
    EXPECT_FALSE(testsupport::Exists(one + L"\\new"));
    EXPECT_TRUE(IsDir(one));
    EXPECT_EQ(Tree(drive.root().substr(0, 2)), (std::vector<std::wstring>{L"found", L"found\\one"})) << "nothing else went";
}

// Every level the creator found or made is held until the clean-up: a user
// who renames one away and puts a junction at its name, so that a delete by
// name below it lands in a folder of theirs (or, through a mount point,
// anywhere), cannot. What was made goes through its own handles, and the
// folder behind the would-be link keeps all it held.
TEST(FolderRules, NoLevelTheCreatorHoldsBecomesALinkBeforeTheCleanUp) {
    for (int elevated : {0, 1}) {
        for (const wchar_t* swapped : {L"found", L"found\\new1"}) {
            SCOPED_TRACE(WideToUtf8(swapped) + (elevated ? " (elevated)" : ""));
            seam::Get().elevated = elevated;
            testsupport::ScratchDrive drive;
            ASSERT_TRUE(drive.made()) << drive.why();
            const std::wstring found = drive.File(L"found"), elsewhere = drive.File(L"elsewhere");
            ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
            ASSERT_EQ(CreateFolderTree((elsewhere + L"\\new1\\new2").c_str()), 0u);
            ASSERT_TRUE(testsupport::WriteTextFile(elsewhere + L"\\new1\\keep.txt", "theirs"));
            const std::vector<std::wstring> theirs = Tree(elsewhere);
            {
                CDirectoryCreator creator;
                ASSERT_EQ(creator.CreatePath(found + L"\\new1\\new2"), 0u);
                testsupport::links::Swap swap =
                    testsupport::links::SwapForLink(drive.File(swapped), drive.File(L"moved"), elsewhere);
                EXPECT_FALSE(swap.renamed) << "renamed while held";
                creator.RemoveCreated();
                EXPECT_EQ(Tree(elsewhere), theirs) << "the clean-up went through the link";
                swap.Undo();
            }
            EXPECT_TRUE(IsDir(found));
            EXPECT_FALSE(testsupport::Exists(found + L"\\new1"));
            EXPECT_FALSE(testsupport::Exists(drive.File(L"moved")));
        }
    }
    seam::Reset();
}

// The probe of the write test is made as a new file only: a user's file of
// that name is neither changed nor deleted, and the folder still counts as
// writable.
TEST(FolderRules, WriteTestLeavesAnExistingProbeNameIntact) {
    testsupport::ScratchDir dir;
    const std::wstring user = dir.File(L"~dt2710.tmp");
    ASSERT_TRUE(testsupport::WriteTextFile(user, "the user's own file"));
    EXPECT_TRUE(TestFolderWritable(dir.path()));
    EXPECT_EQ(testsupport::ReadLines(user), std::vector<std::wstring>{L"the user's own file"});
    EXPECT_EQ(Tree(dir.path()), std::vector<std::wstring>{L"~dt2710.tmp"});
    EXPECT_TRUE(TestFolderWritable(dir.path() + L"\\"));
    EXPECT_FALSE(TestFolderWritable(L""));
    EXPECT_FALSE(TestFolderWritable(L"C:\\" + std::wstring(258, L'a')));
    EXPECT_FALSE(TestFolderWritable(dir.File(L"missing")));
    EXPECT_TRUE(IsFolderEmpty(dir.File(L"missing")));
    EXPECT_FALSE(IsFolderEmpty(dir.path()));
}

// The free-space text and the 2 GiB test over free bytes the test fixes, up
// to 5 TiB: past 4 GiB the quotients no longer fit 32 bits' worth of
// argument unless each is passed as an int.
TEST(FolderRules, FreeSpaceTextAndTwoGiBTestOverInjectedBytes) {
    const struct {
        int64_t bytes;
        const wchar_t* text;
    } texts[] = {
        {0, L"0 Bytes"},
        {1023, L"1023 Bytes"},
        {1024, L"1 KB"},
        {1024 + 99, L"1 KB"},
        {1024 + 100, L"1.1 KB"},
        {1024 + 999, L"1.9 KB"},
        {1024 + 1023, L"1.9 KB"},  // the tenth stops at 9: no "1.10 KB"
        {kMiB - 1, L"1023.9 KB"},
        {kMiB, L"1 MB"},
        {kMiB + 102399, L"1 MB"},
        {kMiB + 102400, L"1.1 MB"},
        {2 * kMiB - 1, L"1.9 MB"},
        {kGiB, L"1 GB"},
        {1610612736, L"1.5 GB"},
        {2 * kGiB - 1, L"1.9 GB"},
        {4 * kGiB + kGiB / 2, L"4.5 GB"},
        {1024 * kGiB, L"1024 GB"},
        {5 * 1024 * kGiB - 1, L"5119.9 GB"},
        {5 * 1024 * kGiB, L"5120 GB"},
    };
    for (const auto& t : texts) {
        seam::Get().freeBytesByDrive = {{L'C', t.bytes}};
        EXPECT_EQ(FormatFreeSpace(L'C'), t.text) << t.bytes;
    }
    // Not a fixed drive: nothing is asked.
    const wchar_t missing = UnusedDrive();
    seam::Get().freeBytesByDrive = {{missing, 5 * 1024 * kGiB}};
    EXPECT_EQ(FormatFreeSpace(missing), L"0 Bytes");
    if (wchar_t cdrom = testsupport::DriveOfType(DRIVE_CDROM)) {
        seam::Get().freeBytesByDrive = {{cdrom, 5 * 1024 * kGiB}};
        EXPECT_EQ(FormatFreeSpace(cdrom), L"0 Bytes");
    }

    const struct {
        int64_t bytes;
        bool more;
    } twoGiB[] = {
        {0, false},
        {2048 * kMiB, false},
        {2048 * kMiB + kMiB - 1, false},  // whole MiB are compared
        {2049 * kMiB, true},
        {4 * kGiB + 1, true},
        {5 * 1024 * kGiB, true},
    };
    for (const auto& t : twoGiB) {
        seam::Get().freeBytesByDrive = {{L'C', t.bytes}};
        EXPECT_EQ(HasMoreThan2GiBFree(L"C:\\Program Files\\Zeq") != FALSE, t.more) << t.bytes;
        uint64_t got = 0;
        EXPECT_TRUE(GetDriveFreeSpace(L"C:\\Program Files\\Zeq", &got));
        EXPECT_EQ(got, (uint64_t)t.bytes);
    }
    EXPECT_FALSE(HasMoreThan2GiBFree(nullptr));
    uint64_t got = 0;
    EXPECT_FALSE(GetDriveFreeSpace(nullptr, &got));
    EXPECT_FALSE(GetDriveFreeSpace((std::wstring(1, missing) + L":\\x").c_str(), &got));
}

namespace {

// The wizard as the pre-install checks see it; every call is written down.
class FakeHost : public IPreInstallHost {
public:
    bool packageReady = true;
    std::vector<std::wstring> calls;
    bool IsPackageReady() override { return packageReady; }
    void SetResultCode(int code) override { calls.push_back(L"result:" + std::to_wstring(code)); }
    void ShowPage(int page) override { calls.push_back(L"page:" + std::to_wstring(page)); }
    void SetDownloadInTemp(bool inTemp) override { calls.push_back(inTemp ? L"in-temp" : L"not-in-temp"); }
    void HideProgressWindow() override { calls.push_back(L"hide"); }
    int ShowMessageBoxById(UINT id) override {
        calls.push_back(L"box-id:" + std::to_wstring(id));
        return IDOK;
    }
    int ShowMessageBox(const std::wstring& text, int flags) override {
        calls.push_back(L"box:" + std::to_wstring(flags) + L":" + text);
        return IDOK;
    }
    void CheckItemStates() override { calls.push_back(L"item-states"); }
};

std::wstring TempPath() {
    wchar_t buf[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, buf);
    return buf;
}

// The first drive after C: in the system's order; of any type, or fixed.
wchar_t FirstDriveAfterC(bool fixedOnly = false) {
    wchar_t drives[512] = {};
    GetLogicalDriveStringsW(511, drives);
    for (const wchar_t* d = drives; *d; d += wcslen(d) + 1)
        if (towupper(d[0]) != L'C' && (!fixedOnly || GetDriveTypeW(d) == DRIVE_FIXED)) return d[0];
    return 0;
}

}  // namespace

// The checks in their order: a newer installed product first (once the
// package is ready), then room for the download, by the browser-cache road
// or the product's download folder.
TEST(PreInstallChecks, RunInOrderAndFailOntoTheFinishPage) {
    const std::wstring driveFull =
        L"box:64:" + FormatDriveFullText(LoadBrandedString(kStrDownloadDriveFull), L'C', 100);
    ASSERT_NE(driveFull.find(L"磁盘C盘剩余空间不足100MB,"), std::wstring::npos);
    const int64_t hundred = 100 * kMiB;
    const wchar_t afterC = FirstDriveAfterC();
    ASSERT_TRUE(afterC);

    struct Case {
        const char* what;
        bool packageReady;
        std::wstring packageVersion;
        uint32_t installed;
        bool fromCache;
        std::vector<std::pair<wchar_t, int64_t>> freeBytes;
        int64_t otherDrives;  // -1: asked of the disk
        BOOL result;
        std::vector<std::wstring> calls;
        std::wstring downloadFolder;
    } cases[] = {
        {"newer installed, package ready", true, L"3.2.1.900", 1, false, {{L'C', 0}}, -1, FALSE,
         {L"result:20482", L"page:3", L"hide"}, L"C:\\Downloads\\"},
        {"newer installed, package not ready yet", false, L"3.2.1.900", 1, false, {{L'C', hundred + 1}}, -1, TRUE,
         {L"item-states"}, L"C:\\Downloads\\"},
        {"newer installed, no package version", true, L"", 1, false, {{L'C', hundred + 1}}, -1, TRUE,
         {L"item-states"}, L"C:\\Downloads\\"},
        {"not installed", true, L"3.2.1.900", 0, false, {{L'C', hundred + 1}}, -1, TRUE, {L"item-states"},
         L"C:\\Downloads\\"},
        {"download drive at 100 MiB", true, L"3.2.1.900", 0, false, {{L'C', hundred}}, -1, FALSE,
         {driveFull, L"result:20481", L"page:3"}, L"C:\\Downloads\\"},
        {"from the cache, room in temp", true, L"3.2.1.900", 0, true, {{L'C', hundred + 1}}, -1, TRUE,
         {L"in-temp", L"item-states"}, TempPath()},
        {"from the cache, temp full, another drive has room", true, L"3.2.1.900", 0, true, {{L'C', hundred}},
         hundred + 1, TRUE, {L"in-temp", L"item-states"}, std::wstring(1, afterC) + L":\\"},
        {"from the cache, no drive has room", true, L"3.2.1.900", 0, true, {{L'C', hundred}}, hundred, FALSE,
         {L"box-id:180", L"result:20481", L"page:3"}, L"C:\\Downloads\\"},
    };
    for (const Case& cs : cases) {
        seam::Reset();
        seam::Get().freeBytesByDrive = cs.freeBytes;
        if (cs.otherDrives >= 0) seam::Get().freeBytes = cs.otherDrives;
        CProduct product;
        product.installed = cs.installed;
        product.editionVersion = L"9.0.0.1";
        product.packageVersion = cs.packageVersion;
        product.downloadFolder = L"C:\\Downloads\\";
        FakeHost host;
        host.packageReady = cs.packageReady;
        PreInstallFacts facts;
        const bool fromCache = cs.fromCache;
        facts.runningFromInternetCache = [fromCache] { return fromCache; };

        EXPECT_EQ(CheckBeforeInstall(product, host, facts), cs.result) << cs.what;
        EXPECT_EQ(host.calls, cs.calls) << cs.what;
        EXPECT_EQ(product.downloadFolder, cs.downloadFolder) << cs.what;
    }
}

// The default folder: the product's own, else the system drive's
// candidate, else the first fixed drive's; the search leaves no folder.
// The session's other drives (CD, network) never count, whatever room
// they report. The search makes the candidate's levels and removes them
// again: it runs on a throwaway drive that stands for the system drive,
// its Program Files folder the system's, so that a clean-up that takes a
// found level for one it made harms only that drive.
TEST(FolderRules, DefaultFolderSearch) {
    CProduct product;
    product.targetFolder = L"D:\\Chosen\\VirUrir";
    EXPECT_EQ(GetDefaultInstallDir(product), L"D:\\Chosen\\VirUrir");
    product.targetFolder.clear();

    // The candidate follows the shell's Program Files folder, on any drive.
    wchar_t programFiles[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE));
    const std::wstring onC = InstallDirCandidate(L'C');
    EXPECT_EQ(onC, std::wstring(programFiles) + L"\\Zeq\\Virurir");
    EXPECT_EQ(InstallDirCandidate(L'E'), L"E" + onC.substr(1));

    testsupport::ScratchDrive drive;
    ASSERT_TRUE(drive.made()) << drive.why();
    const std::wstring systemPf = drive.File(L"Program Files");
    ASSERT_TRUE(CreateDirectoryW(systemPf.c_str(), nullptr));
    seam::Get().programFilesFolder = systemPf;
    seam::Get().systemFolder = drive.File(L"Windows\\system32");
    const std::wstring candidate = systemPf + L"\\Zeq\\Virurir";
    EXPECT_EQ(InstallDirCandidate(drive.letter()), candidate);
    const wchar_t cd = testsupport::DriveOfType(DRIVE_CDROM), network = testsupport::DriveOfType(DRIVE_REMOTE);
    ASSERT_NE(cd, 0);
    ASSERT_NE(network, 0);
    seam::Get().driveRootsSet = true;
    seam::Get().driveRoots = {std::wstring(1, cd) + L":\\", std::wstring(1, network) + L":\\", drive.root()};
    seam::Get().freeBytes = 10 * kGiB;
    const std::vector<std::wstring> before = Tree(drive.root().substr(0, 2));

    seam::Get().freeBytesByDrive = {{drive.letter(), 10 * kGiB}};
    std::wstring path;
    EXPECT_TRUE(GetSystemDriveInstallDir(&path));
    EXPECT_EQ(path, candidate);
    EXPECT_EQ(GetDefaultInstallDir(product), candidate);
    path.clear();
    EXPECT_EQ(FindInstallDirOnAnyDrive(&path), drive.letter());
    EXPECT_EQ(path, candidate);
    EXPECT_EQ(Tree(drive.root().substr(0, 2)), before) << "no level of the candidate stays";

    // The root needs more than 100 MiB, the candidate the product's 2048.
    for (int64_t free : {100 * kMiB, 2048 * kMiB}) {
        seam::Get().freeBytesByDrive = {{drive.letter(), free}};
        path = L"untouched";
        EXPECT_FALSE(GetSystemDriveInstallDir(&path)) << free;
        EXPECT_EQ(FindInstallDirOnAnyDrive(&path), 0) << free;
        EXPECT_EQ(path, L"untouched") << free;
        EXPECT_EQ(GetDefaultInstallDir(product), L"") << free;
    }
    EXPECT_EQ(Tree(drive.root().substr(0, 2)), before) << "no level of the candidate stays";
    seam::Reset();
}
