// Folders only administrators can change: the descriptor a made level
// gets, which found folders are taken, the levels that lie outside the
// system's Program Files folders, and the making of the missing ones. Wine
// keeps no descriptors: what a found folder's descriptor says is fixed by
// the test, what a made level gets is read from the call that makes it.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <string>
#include <utility>
#include <vector>

#include "admin_folder.h"
#include "os_facts.h"
#include "paths.h"
#include "support/descriptors.h"
#include "support/links.h"
#include "support/scratch_drive.h"
#include "support/test_support.h"
#include "test_seams.h"

namespace {

using namespace testsupport::links;
using testsupport::Exists;
using testsupport::ScratchDir;
using testsupport::ScratchDrive;
using testsupport::WideToUtf8;
using testsupport::descriptors::Descriptor;

const wchar_t kSystem[] = L"S-1-5-18";
const wchar_t kAdministrators[] = L"S-1-5-32-544";
const wchar_t kUsers[] = L"S-1-5-32-545";
const wchar_t kAuthenticatedUsers[] = L"S-1-5-11";
constexpr ACCESS_MASK kReadExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;  // 0x1200a9

#define TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
#define USER ZEQ_TEST_USER_SID
using testsupport::descriptors::FoundFolders;
const wchar_t* const kAdminOnly = testsupport::descriptors::kAdminOnlySddl;
const wchar_t* const kInheritedFromARoot = testsupport::descriptors::kInheritedFromARootSddl;
const wchar_t* const kUsersOwn = testsupport::descriptors::kUsersOwnSddl;

bool IsDir(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Taken(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        << WideToUtf8(sddl);
    const bool taken = IsAdminOnlyDescriptor(sd);
    LocalFree(sd);
    return taken;
}

// The levels CreateAdminOnlyFolder makes, each with its descriptor read.
class MadeLevels {
public:
    MadeLevels() {
        seam::Get().adminLevelMade = [this](const std::wstring& level, void* sd) {
            levels.push_back(level);
            descriptors.push_back(testsupport::descriptors::Read(sd));
        };
    }
    ~MadeLevels() { seam::Get().adminLevelMade = nullptr; }
    std::vector<std::wstring> levels;
    std::vector<Descriptor> descriptors;
};

// SYSTEM and Administrators full control, Users and Authenticated Users
// read and execute, each inherited by all inside; owner Administrators;
// nothing the parent hands down.
void ExpectMadeLevelDescriptor(const Descriptor& d) {
    EXPECT_TRUE(d.isProtected);
    EXPECT_TRUE(d.hasDacl) << "a null DACL lets everybody in";
    EXPECT_EQ(d.owner, kAdministrators);
    const std::pair<const wchar_t*, ACCESS_MASK> expected[] = {
        {kSystem, FILE_ALL_ACCESS}, {kAdministrators, FILE_ALL_ACCESS}, {kUsers, kReadExecute},
        {kAuthenticatedUsers, kReadExecute}};
    ASSERT_EQ(d.entries.size(), std::size(expected));
    for (size_t i = 0; i < d.entries.size(); ++i) {
        SCOPED_TRACE(WideToUtf8(d.entries[i].sid));
        EXPECT_EQ(d.entries[i].type, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(d.entries[i].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(d.entries[i].sid, expected[i].first);
        EXPECT_EQ(d.entries[i].mask, expected[i].second);
    }
}

}  // namespace

TEST(AdminFolder, AMadeLevelIsTheAdministratorsWithAProtectedList) {
    void* sd = nullptr;
    ASSERT_TRUE(MakeAdminFolderDescriptor(&sd));
    ExpectMadeLevelDescriptor(testsupport::descriptors::Read(sd));
    // A later run finds what this one made and takes it.
    EXPECT_TRUE(IsAdminOnlyDescriptor(sd));
    LocalFree(sd);
}

// A found folder is taken only when its owner is SYSTEM, Administrators or
// TrustedInstaller and nobody else may write, delete or change the list,
// neither of the folder nor of what is made inside.
TEST(AdminFolder, FoundDescriptorsTakenOnlyWhenAdministratorsAloneCanChangeThem) {
    const struct {
        const char* what;
        const wchar_t* sddl;
        bool taken;
    } rows[] = {
        {"admin-only, Administrators' own", kAdminOnly, true},
        {"admin-only, SYSTEM's own", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)", true},
        {"Program Files, TrustedInstaller's own",
         L"O:" TI L"D:P(A;;FA;;;" TI L")(A;CIIO;GA;;;" TI L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)"
         L"(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
         true},
        {"a deny entry only takes away", L"O:BAD:P(D;OICI;FW;;;BU)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
        {"a user's own", kUsersOwn, false},
        {"a user's own with an admin-only list", L"O:" USER L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"no owner named", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
        {"inherited from a root: Authenticated Users change it", kInheritedFromARoot, false},
        {"Users may add files", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x1200ab;;;BU)", false},
        {"Users may add folders", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x1200ad;;;BU)", false},
        {"Authenticated Users may write", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FW;;;AU)", false},
        {"Users generic write", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;GW;;;BU)", false},
        {"Users may delete it", L"O:BAD:P(A;OICI;FA;;;BA)(A;;SD;;;BU)", false},
        {"Everyone may change the list", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;WD)", false},
        {"Users may take ownership", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WO;;;BU)", false},
        {"only what is made inside is Authenticated Users' to change",
         L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;0x1301bf;;;AU)", false},
        {"a user's account may write", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;" USER L")", false},
        {"the creator's group on what is made inside", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CG)", false},
        // Each change right alone, granted to Users alone.
        {"Users may delete what others put in it", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x40;;;BU)", false},
        {"Users generic all", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GA;;;BU)", false},
        {"Users may append", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x4;;;BU)", false},
        {"Users may write attributes", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x100;;;BU)", false},
        {"Users may write extended attributes", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x10;;;BU)", false},
    };
    for (const auto& row : rows) EXPECT_EQ(Taken(row.sddl), row.taken) << row.what;
    EXPECT_FALSE(IsAdminOnlyDescriptor(nullptr));

    // A null DACL lets everybody in (made by hand: Wine's SDDL parser makes
    // an empty list of "NO_ACCESS_CONTROL").
    SECURITY_DESCRIPTOR nullDacl;
    ASSERT_TRUE(InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION));
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &administrators));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&nullDacl, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE));
    EXPECT_FALSE(IsAdminOnlyDescriptor(&nullDacl));
    FreeSid(administrators);
}

TEST(AdminFolder, LevelsOutsideTheSystemsProgramFilesFolders) {
    const std::vector<std::wstring> pf = {L"C:\\Program Files", L"C:\\Program Files (x86)"};
    const struct {
        const wchar_t* folder;
        std::vector<std::wstring> levels;
    } rows[] = {
        {L"C:\\Program Files (x86)\\Zeq\\VirUrir", {}},
        {L"c:\\program files\\zeq\\", {}},
        {L"C:\\Program Files", {}},
        {L"C:\\Zeq\\VirUrir", {L"C:\\Zeq", L"C:\\Zeq\\VirUrir"}},
        {L"C:\\Program Files Extra\\Zeq", {L"C:\\Program Files Extra", L"C:\\Program Files Extra\\Zeq"}},
        {L"C:\\Program Files\\..\\Users\\x", {L"C:\\Users", L"C:\\Users\\x"}},
        {L"D:\\Program Files\\Zeq\\VirUrir",
         {L"D:\\Program Files", L"D:\\Program Files\\Zeq", L"D:\\Program Files\\Zeq\\VirUrir"}},
        {L"D:\\VirUrir123\\", {L"D:\\VirUrir123"}},
        {L"D:\\", {L"D:\\"}},
        {L"\\\\server\\share\\a\\b", {L"\\\\server\\share\\a", L"\\\\server\\share\\a\\b"}},
    };
    for (const auto& row : rows) EXPECT_EQ(LevelsOutsideProgramFiles(row.folder, pf), row.levels) << WideToUtf8(row.folder);

    // The shell's folder, and on a 64-bit system the native one beside the
    // x86 one, whichever a 32-bit program's shell names.
    const std::vector<std::wstring> system = SystemProgramFilesFolders();
    wchar_t shell[MAX_PATH + 1] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, shell, CSIDL_PROGRAM_FILES, FALSE));
    auto has = [&](const std::wstring& folder) {
        for (const std::wstring& f : system)
            if (_wcsicmp(f.c_str(), folder.c_str()) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has(shell)) << WideToUtf8(shell);
    if (Is64BitOs()) {
        const std::wstring root = std::wstring(shell).substr(0, 3);
        EXPECT_TRUE(has(root + L"Program Files")) << "the native folder";
        EXPECT_TRUE(has(root + L"Program Files (x86)"));
    }
}

// One level of the install folder is found: as its descriptor says, with a
// link, or a file in the way. The rule and the making agree, and nothing is
// made in a folder that is refused.
TEST(AdminFolder, FoundFoldersAndLinksOnThePath) {
    enum Kind { kMissing, kFolder, kJunction, kFile };
    const struct {
        const char* what;
        Kind kind;
        const wchar_t* sddl;  // the found level's; empty: it cannot be read
        bool taken;
    } rows[] = {
        {"missing: made new", kMissing, L"", true},
        {"admin-only", kFolder, kAdminOnly, true},
        {"TrustedInstaller's", kFolder, L"O:" TI L"D:P(A;OICI;FA;;;" TI L")(A;OICI;0x1200a9;;;BU)", true},
        {"a user's own", kFolder, kUsersOwn, false},
        {"an administrator's, inherited from a root", kFolder, kInheritedFromARoot, false},
        {"Users may write", kFolder, L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1201bf;;;BU)", false},
        {"unreadable", kFolder, L"", false},
        {"a junction to an admin-only folder", kJunction, kAdminOnly, false},
        {"a file in the way", kFile, kAdminOnly, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDrive dir;
        ASSERT_TRUE(dir.made()) << dir.why();
        testsupport::descriptors::VolumesKeepAcls keep;
        const std::wstring found = dir.File(L"found"), target = found + L"\\VirUrir", elsewhere = dir.File(L"elsewhere");
        ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
        bool hostLink = false;
        if (row.kind == kFolder) ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
        if (row.kind == kFile) ASSERT_TRUE(testsupport::WriteTextFile(found, "in the way"));
        if (row.kind == kJunction) {
            MadeLink made = MakeFolderLink(LinkKind::Junction, found, elsewhere);
            ASSERT_TRUE(made.made) << made.why;
            hostLink = made.hostLink;
        }
        FoundFolders folders;
        // A level made here is asked about again, as made.
        if (row.kind != kMissing) folders.Name(found, row.sddl);
        MadeLevels made;
        EXPECT_EQ(IsAdminOnlyFolderPath(target), row.taken);
        EXPECT_TRUE(made.levels.empty()) << "the rule makes nothing";
        EXPECT_EQ(CreateAdminOnlyFolder(target), row.taken);
        if (row.taken) {
            EXPECT_TRUE(IsDir(target));
            std::vector<std::wstring> expected = {target};
            if (row.kind == kMissing) expected.insert(expected.begin(), found);
            EXPECT_EQ(made.levels, expected);
        } else {
            EXPECT_TRUE(made.levels.empty());
            EXPECT_FALSE(testsupport::Exists(elsewhere + L"\\VirUrir")) << "nothing behind the link";
            if (row.kind == kFolder) EXPECT_FALSE(testsupport::Exists(target));
        }
        if (hostLink) RemoveHostLink(found);
    }
}

// Each missing level is made with the made-level descriptor, outermost
// first; the levels above, found, are asked about and left as they are.
TEST(AdminFolder, EachMissingLevelIsMadeWithTheDescriptor) {
    ScratchDrive drive;
    ASSERT_TRUE(drive.made()) << drive.why();
    testsupport::descriptors::VolumesKeepAcls keep;
    const std::wstring above = drive.File(L"found");
    ASSERT_TRUE(CreateDirectoryW(above.c_str(), nullptr));
    const struct {
        std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
        const std::wstring& path() const { return path_; }
        std::wstring path_;
    } dir{above};
    FoundFolders folders;
    MadeLevels made;
    const std::wstring target = dir.File(L"a\\b\\c");
    ASSERT_TRUE(CreateAdminOnlyFolder(target));
    EXPECT_EQ(made.levels, (std::vector<std::wstring>{dir.File(L"a"), dir.File(L"a\\b"), target}));
    for (const Descriptor& d : made.descriptors) ExpectMadeLevelDescriptor(d);
    EXPECT_TRUE(IsDir(target));
    bool askedAboutScratch = false;
    for (const std::wstring& f : folders.asked()) askedAboutScratch |= _wcsicmp(f.c_str(), dir.path().c_str()) == 0;
    EXPECT_TRUE(askedAboutScratch) << "a found level above is looked at";

    // Once there, they are found and taken; nothing is made again.
    made.levels.clear();
    EXPECT_TRUE(IsAdminOnlyFolderPath(target));
    EXPECT_TRUE(CreateAdminOnlyFolder(target));
    EXPECT_TRUE(made.levels.empty());

    // A found level above that a user owns stops it before anything is made.
    folders.Name(dir.path(), kUsersOwn);
    EXPECT_FALSE(CreateAdminOnlyFolder(dir.File(L"other\\VirUrir")));
    EXPECT_TRUE(made.levels.empty());
    EXPECT_FALSE(testsupport::Exists(dir.File(L"other")));
}

// A drive root keeps a made level where it was made only when nobody but
// SYSTEM, Administrators and TrustedInstaller may remove or replace what
// lies in it, or make the root another's.
TEST(AdminFolder, RootsThatLetNoUserRemoveWhatOthersMade) {
    const struct {
        const char* what;
        const wchar_t* sddl;
        bool guarded;
    } rows[] = {
        {"a system drive's root: users make folders and own what they make",
         L"O:" TI L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;CI;0x4;;;AU)"
         L"(A;OICIIO;SDGXGWGR;;;AU)(A;OICIIO;GA;;;CO)",
         true},
        {"an older root: Everyone reads, Users add", L"O:BAD:(A;;0x1200a9;;;WD)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"
         L"(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x4;;;BU)(A;CIIO;0x2;;;BU)",
         true},
        {"a deny entry only takes away", L"O:SYD:(D;;0x40;;;BU)(A;OICI;FA;;;BA)", true},
        {"Everyone full control", L"O:BAD:(A;OICI;FA;;;WD)", false},
        {"Authenticated Users may delete what others made", L"O:BAD:(A;OICI;FA;;;BA)(A;;0x1200a9;;;AU)(A;;0x40;;;AU)",
         false},
        {"Users may change the root's list", L"O:BAD:(A;OICI;FA;;;BA)(A;;WD;;;BU)", false},
        {"Users may take the root", L"O:BAD:(A;OICI;FA;;;BA)(A;;WO;;;BU)", false},
        {"Users generic all", L"O:BAD:(A;OICI;FA;;;BA)(A;;GA;;;BU)", false},
        {"a user's account full control", L"O:BAD:(A;OICI;FA;;;BA)(A;;FA;;;" USER L")", false},
        {"a user owns the root", L"O:" USER L"D:(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false},
        {"no owner named", L"D:(A;OICI;FA;;;BA)", false},
    };
    for (const auto& row : rows) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1, &sd, nullptr))
            << row.what;
        EXPECT_EQ(IsAdminGuardedRootDescriptor(sd), row.guarded) << row.what;
        LocalFree(sd);
    }
    EXPECT_FALSE(IsAdminGuardedRootDescriptor(nullptr));
}

// Whether a folder outside the Program Files folders is taken depends on
// its volume and its root as well: a volume that keeps no ACLs drops the
// made levels' descriptors, a root that lets users delete what others made
// lets them swap a made level. Inside Program Files neither is asked, and a
// level found there is asked about as any found level. Wine reports its own
// volume flags and keeps no descriptors: both are fixed here.
TEST(AdminFolder, VolumesAndRootsDecideWhatIsMadeOutsideProgramFiles) {
    const std::wstring pf = SystemProgramFilesFolders().at(0);
    const wchar_t* const kEveryoneFull = L"O:BAD:(A;OICI;FA;;;WD)";
    const wchar_t* const kUsersModify = L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;BU)";
    const struct {
        const char* what;
        bool insideProgramFiles;
        bool keepsAcls;
        const wchar_t* rootSddl;
        const wchar_t* foundSddl;  // a level found on the way ("Zeq"); null: missing
        bool taken;
    } rows[] = {
        {"NTFS, a guarded root", false, true, kAdminOnly, nullptr, true},
        {"FAT32 or exFAT: no ACLs kept", false, false, kAdminOnly, nullptr, false},
        {"a root that gives Everyone full control", false, true, kEveryoneFull, nullptr, false},
        {"a root whose descriptor cannot be read", false, true, L"", nullptr, false},
        {"an admin-only level found on a guarded root", false, true, kAdminOnly, kAdminOnly, true},
        {"inside Program Files: neither volume nor root asked", true, false, kEveryoneFull, nullptr, true},
        {"inside Program Files, an admin-only level found", true, true, kAdminOnly, kAdminOnly, true},
        {"inside Program Files, a level Users may change", true, true, kAdminOnly, kUsersModify, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDrive dir;
        ASSERT_TRUE(dir.made()) << dir.why();
        const std::wstring base = row.insideProgramFiles ? pf + L"\\ZeqRuleTest" : dir.File(L"a");
        const std::wstring zeq = base + L"\\Zeq", folder = zeq + L"\\VirUrir";
        const std::wstring root = RootOfPath(folder);
        ASSERT_EQ(root, folder.substr(0, 3));
        if (row.insideProgramFiles || row.foundSddl) ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
        if (row.foundSddl) ASSERT_TRUE(CreateDirectoryW(zeq.c_str(), nullptr)) << WideToUtf8(zeq);
        FoundFolders folders;
        folders.Name(root, row.rootSddl);
        if (row.foundSddl) folders.Name(zeq, row.foundSddl);
        std::vector<std::wstring> volumesAsked;
        seam::Get().volumeFlags = [&](const std::wstring& asked, unsigned long* flags) {
            volumesAsked.push_back(asked);
            *flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | (row.keepsAcls ? FILE_PERSISTENT_ACLS : 0);
            return true;
        };
        MadeLevels made;
        EXPECT_EQ(IsAdminOnlyFolderPath(folder), row.taken);
        EXPECT_EQ(CreateAdminOnlyFolder(folder), row.taken);
        EXPECT_EQ(IsDir(folder), row.taken && !row.insideProgramFiles) << "inside Program Files the setup program makes it";
        if (!row.taken) EXPECT_TRUE(made.levels.empty());
        if (row.insideProgramFiles) EXPECT_TRUE(volumesAsked.empty());
        if (!row.insideProgramFiles) EXPECT_FALSE(volumesAsked.empty());
        for (const std::wstring& asked : volumesAsked) EXPECT_EQ(asked, root);
        // The installed product's folder is taken as it is, but for the
        // volume and the root.
        EXPECT_EQ(IsProductFolderPathSafe(folder), row.insideProgramFiles || (row.keepsAcls && row.rootSddl == kAdminOnly));
        seam::Get().volumeFlags = nullptr;
        if (row.insideProgramFiles) testsupport::RemoveTree(base);
    }
}

// The levels are held from their last check until the setup program has
// started: a level swapped after the first check is found, and while they
// are held none can be renamed away.
TEST(AdminFolder, TheHoldFindsALevelSwappedAfterTheFirstCheck) {
    enum Swap { kNone, kJunction, kUsersFolder, kGone, kFile };
    const struct {
        const char* what;
        Swap swap;
        bool held, heldAsItIs;
    } rows[] = {
        {"as made", kNone, true, true},
        {"a junction in place of a level", kJunction, false, false},
        {"a user's folder in place of a level", kUsersFolder, false, true},
        {"a level taken away", kGone, false, false},
        {"a file in place of a level", kFile, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDrive dir;
        ASSERT_TRUE(dir.made()) << dir.why();
        testsupport::descriptors::VolumesKeepAcls keep;
        const std::wstring level = dir.File(L"Zeq"), folder = level + L"\\VirUrir", elsewhere = dir.File(L"elsewhere");
        ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
        FoundFolders folders;
        ASSERT_TRUE(CreateAdminOnlyFolder(folder));
        bool hostLink = false;
        if (row.swap != kNone) {
            ASSERT_TRUE(MoveFileW(level.c_str(), dir.File(L"moved").c_str()));
            if (row.swap == kJunction) {
                ASSERT_TRUE(CreateDirectoryW((elsewhere + L"\\VirUrir").c_str(), nullptr));
                MadeLink link = MakeFolderLink(LinkKind::Junction, level, elsewhere);
                ASSERT_TRUE(link.made) << link.why;
                hostLink = link.hostLink;
            }
            if (row.swap == kUsersFolder) {
                ASSERT_TRUE(CreateDirectoryW(level.c_str(), nullptr));
                ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
                folders.Name(level, kUsersOwn);
            }
            if (row.swap == kFile) ASSERT_TRUE(testsupport::WriteTextFile(level, "in the way"));
        }
        CFolderLevelsHold hold;
        EXPECT_EQ(hold.Hold(folder, false), row.held);
        if (row.held) {
            EXPECT_GT(hold.held(), 0u);
            EXPECT_FALSE(MoveFileW(level.c_str(), dir.File(L"renamed1").c_str())) << "renamed while held";
            EXPECT_FALSE(MoveFileW(folder.c_str(), dir.File(L"renamed2").c_str())) << "renamed while held";
            EXPECT_FALSE(Exists(dir.File(L"renamed1")));
            EXPECT_FALSE(Exists(dir.File(L"renamed2")));
            hold.Release();
            EXPECT_TRUE(MoveFileW(level.c_str(), dir.File(L"renamed").c_str())) << "still held once let go " << GetLastError();
        } else {
            EXPECT_EQ(hold.held(), 0u) << "nothing held after a refusal";
        }
        // The product's own folder: its owner and list as they are, but
        // never a link, a file or nothing.
        if (row.held) ASSERT_TRUE(MoveFileW(dir.File(L"renamed").c_str(), level.c_str()));
        CFolderLevelsHold asItIs;
        EXPECT_EQ(asItIs.Hold(folder, true), row.heldAsItIs);
        asItIs.Release();
        if (hostLink) RemoveHostLink(level);
    }
}

// Every level is held from its making or finding until the rule has run
// over the whole path once more. A level found or made cannot be renamed
// away for a link meanwhile, so a clean-up by name could not be sent into
// the folder behind it; a made level the last check refuses (its owner
// and list, read again, a user's) makes the call fail, and all it made
// goes through its handles. The folder a link would have led to keeps all
// it held.
TEST(AdminFolder, WhatChangesBeforeTheLastCheckIsFoundAndOnlyWhatWasMadeGoes) {
    using namespace testsupport::links;
    const struct {
        const char* what;
        const wchar_t* swapped;  // renamed away for a link, once the last level is made
        bool madeTurnsUsers;     // the last level made is then a user's
        bool taken;
    } rows[] = {
        {"as made", nullptr, false, true},
        {"a made level turns out a user's", nullptr, true, false},
        {"a found level renamed away for a link", L"found", false, true},
        {"a made level renamed away for a link", L"found\\a", false, true},
        {"a made level renamed away, the last one a user's", L"found\\a", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDrive drive;
        ASSERT_TRUE(drive.made()) << drive.why();
        testsupport::descriptors::VolumesKeepAcls keep;
        FoundFolders folders;
        const std::wstring found = drive.File(L"found"), target = found + L"\\a\\b";
        const std::wstring elsewhere = drive.File(L"elsewhere");
        ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
        ASSERT_EQ(CreateFolderTree((elsewhere + L"\\a\\b").c_str()), 0u);
        ASSERT_TRUE(testsupport::WriteTextFile(elsewhere + L"\\a\\keep.txt", "theirs"));
        const std::vector<std::wstring> theirs = testsupport::TreeNames(elsewhere);
        Swap swap;
        seam::Get().adminLevelMade = [&](const std::wstring& level, void*) {
            if (level != target) return;
            if (row.madeTurnsUsers) folders.Name(level, kUsersOwn);
            if (row.swapped) swap = SwapForLink(drive.File(row.swapped), drive.File(L"moved"), elsewhere);
        };
        EXPECT_EQ(CreateAdminOnlyFolder(target), row.taken);
        seam::Get().adminLevelMade = nullptr;
        EXPECT_FALSE(swap.renamed) << "renamed while held";
        EXPECT_EQ(testsupport::TreeNames(elsewhere), theirs) << "the clean-up went through the link";
        swap.Undo();
        EXPECT_TRUE(IsDir(found));
        EXPECT_EQ(IsDir(target), row.taken);
        if (!row.taken) EXPECT_FALSE(Exists(found + L"\\a")) << "what was made stays";
        EXPECT_FALSE(Exists(drive.File(L"moved")));
    }
}
