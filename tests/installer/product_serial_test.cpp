// The product state against the machine: the product's registry entries,
// the fake installed product this build makes, the install-drive choice
// on the Program Files folder, and the real program over such a product.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "folder_rules.h"
#include "product.h"
#include "startup.h"
#include "support/descriptors.h"
#include "support/fake_product.h"
#include "support/links.h"
#include "support/test_support.h"
#include "test_seams.h"

namespace {

using testsupport::Child;
using testsupport::ScratchDir;

using namespace fakeproduct;

TEST(ProductDetection, FakeInstalledProductTable) {
    struct {
        const char* what;
        unsigned parts;
        bool installed;
        int beta;
        const wchar_t* edition;
    } cases[] = {
        {"complete", kExe | kVersionLibs | kSaasver, true, 1, L"5.6.7.8"},
        {"unsigned saasver", kExe | kVersionLibs | kSaasverUnsigned, true, 1, L"0.0.0.0"},
        {"no saasver", kExe | kVersionLibs, true, 1, L"0.0.0.0"},
        {"no version libraries", kExe | kSaasver, true, 0, L"5.6.7.8"},
        {"no program file", kVersionLibs | kSaasver, false, 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::wstring folder = dir.File(L"product");
        MakeProduct(folder, c.parts);
        TestKey key(kAppPaths);
        ASSERT_TRUE(key.SetString(L"Path", folder));
        CProduct p;
        EXPECT_EQ(p.DetectInstalled(), c.installed);
        EXPECT_EQ(p.installed, c.installed ? 1u : 0u);
        EXPECT_EQ(p.beta, c.beta);
        EXPECT_EQ(p.editionVersion, c.edition);
        EXPECT_EQ(p.targetFolder, c.installed ? folder : L"");
        EXPECT_EQ(p.defaultFolder, p.targetFolder);
    }
}

TEST(ProductDetection, FolderOf200CharactersAndValuesThatDoNotCount) {
    ScratchDir dir;
    std::wstring folder = dir.path();
    while (folder.size() < 200) folder += L"\\" + std::wstring(std::min<size_t>(40, 200 - folder.size() - 1), L'p');
    ASSERT_EQ(folder.size(), 200u);
    MakeProduct(folder, kExe | kSaasver);
    {
        TestKey key(kAppPaths);
        ASSERT_TRUE(key.SetString(L"Path", folder));
        CProduct p;
        EXPECT_TRUE(p.DetectInstalled());
        EXPECT_EQ(p.targetFolder, folder);
        EXPECT_EQ(p.editionVersion, L"5.6.7.8");
        // installed: the default folder is kept, not chosen
        EXPECT_EQ(p.ChooseInstallDir(), 1);
        EXPECT_EQ(p.defaultFolder, folder);
    }
    {
        TestKey key(kAppPaths);
        ASSERT_TRUE(key.SetString(L"Path", folder, REG_EXPAND_SZ));  // a string, but not REG_SZ
        CProduct p;
        EXPECT_FALSE(p.DetectInstalled());
    }
    {
        TestKey key(kAppPaths);
        ASSERT_TRUE(key.SetString(L"Path", L""));
        CProduct p;
        EXPECT_FALSE(p.DetectInstalled());
    }
    CProduct none;  // no key at all
    EXPECT_FALSE(none.DetectInstalled());
    EXPECT_EQ(none.installed, 0u);
}

TEST(ProductProxyRegistry, UpdaterProxyWhenInstalledElseTheFileName) {
    seam::Get().localAddressesSet = true;  // none of these hosts is this machine
    const wchar_t kName[] = L"setup[10.0.0.2-8080].exe";
    struct {
        const char* what;
        DWORD type;
        const wchar_t* custom;
        uint32_t installed;
        const wchar_t* host;
        uint16_t port;
        uint32_t fromRegistry;
    } cases[] = {
        {"custom proxy", 2, L" 10.1.2.3;3128; ", 1, L"10.1.2.3", 3128, 1},
        {"not installed", 2, L"10.1.2.3;3128;", 0, L"10.0.0.2", 8080, 0},
        {"other proxy type", 1, L"10.1.2.3;3128;", 1, L"10.0.0.2", 8080, 0},
        {"broken value", 2, L"10.1.2.3;;", 1, L"10.0.0.2", 8080, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestKey key(kUpdaterKey);
        ASSERT_TRUE(key.SetDword(L"proxytype", c.type));
        ASSERT_TRUE(key.SetString(L"customhttp", c.custom));
        CProduct p;
        p.installed = c.installed;
        p.InitProxyFrom(kName);
        EXPECT_EQ(p.proxyHost, c.host);
        EXPECT_EQ(p.proxyPort, c.port);
        EXPECT_EQ(p.proxyFromRegistry, c.fromRegistry);
    }
}

std::wstring ProgramFiles() {
    wchar_t buf[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, buf, CSIDL_PROGRAM_FILES, FALSE);
    return buf;
}

void SetDrives(const wchar_t* fixed, std::vector<std::pair<wchar_t, int64_t>> freeMb, const wchar_t* ssd) {
    seam::Facts& f = seam::Get();
    f.fixedDrivesSet = true;
    f.fixedDrives = fixed;
    f.freeBytesByDrive.clear();
    for (auto& d : freeMb) f.freeBytesByDrive.push_back({d.first, d.second * 1048576});
    f.ssdDrivesSet = true;
    f.ssdDrives = ssd;
}

// The choice as an unelevated run makes it: elevated, the user's scratch
// folder is no install folder (ElevatedEveryRoadGoesThroughTheInstallFolderRule).
TEST(ProductInstallDrive, ShortcutsPassesAndNoDrive) {
    ScratchDir dir;
    ASSERT_EQ(towupper(dir.path()[0]), L'C');
    const std::wstring usable = dir.File(L"target\\VirUrir");
    struct {
        const char* what;
        const wchar_t* fixed;
        int64_t freeC;
        const wchar_t* ssd;
        bool result;
    } cases[] = {
        // an SSD with the minimum takes the folder as it is, drives unlisted
        {"ssd shortcut", L"", 3000, L"C", true},
        {"ssd without the minimum", L"", 1000, L"C", false},
        {"preferred space on the folder's drive", L"", 30000, L"", true},
        // no drive holds the preferred space: the last drive's minimum does
        {"second pass", L"QC", 3000, L"", true},
        {"no drive with the minimum", L"QC", 1000, L"", false},
        {"no fixed drive", L"", 3000, L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetDrives(c.fixed, {{L'Q', 0}, {L'C', c.freeC}}, c.ssd);
        seam::Get().elevated = 0;
        CProduct p;
        std::wstring folder = usable;
        EXPECT_EQ(p.PickInstallDrive(&folder), c.result);
        EXPECT_EQ(folder, usable);
        EXPECT_FALSE(testsupport::Exists(dir.File(L"target")));  // the probe's levels are gone
    }
    // the free space cannot be read: the folder stands
    seam::Get().fixedDrivesSet = true;
    CProduct p;
    std::wstring unreadable = L"\\\\?\\nowhere";
    EXPECT_TRUE(p.PickInstallDrive(&unreadable));
    EXPECT_EQ(unreadable, L"\\\\?\\nowhere");
}

TEST(ProductInstallDrive, LocalProxyRaisesThePreferredSpace) {
    seam::Get().elevated = 0;
    seam::Get().localAddressesSet = true;
    seam::Get().localAddresses = {L"10.7.7.7"};
    ScratchDir dir;
    SetDrives(L"", {{L'C', 30000}}, L"");
    CProduct p;
    std::wstring folder = dir.File(L"VirUrir");
    EXPECT_TRUE(p.PickInstallDrive(&folder));
    p.proxyHost = L"10.7.7.7";
    EXPECT_FALSE(p.PickInstallDrive(&folder));  // 30000 MB is below 204800
}

// A folder an earlier install of the session left (the install road puts
// the stand-in's marker under Program Files) is moved aside while the test
// needs the name free, and put back however the test ends.
class FolderSetAside {
public:
    explicit FolderSetAside(const std::wstring& path) : path_(path), aside_(path + L".set-aside") {
        if (!testsupport::Exists(path_)) return;
        moved_ = MoveFileW(path_.c_str(), aside_.c_str()) != FALSE;
        ok_ = moved_;
    }
    ~FolderSetAside() {
        if (moved_ && !MoveFileW(aside_.c_str(), path_.c_str()))
            ADD_FAILURE() << "could not put back " << testsupport::WideToUtf8(path_);
    }
    FolderSetAside(const FolderSetAside&) = delete;
    FolderSetAside& operator=(const FolderSetAside&) = delete;
    bool ok() const { return ok_; }

private:
    std::wstring path_, aside_;
    bool moved_ = false, ok_ = true;
};

TEST(ProductInstallDrive, ABusyFolderMovesToProgramFiles) {
    const std::wstring zeq = ProgramFiles() + L"\\Zeq";
    FolderSetAside aside(zeq);
    ASSERT_TRUE(aside.ok()) << "a Zeq folder under Program Files that cannot be moved aside";
    ScratchDir dir;
    std::wstring busy = dir.File(L"VirUrir");
    ASSERT_TRUE(CreateDirectoryW(busy.c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteTextFile(busy + L"\\Virurir.exe", "someone else's"));
    SetDrives(L"C", {{L'C', 30000}}, L"");
    CProduct p;
    std::wstring folder = busy;
    EXPECT_TRUE(p.PickInstallDrive(&folder));
    EXPECT_EQ(_wcsicmp(folder.c_str(), (zeq + L"\\VirUrir").c_str()), 0) << testing::PrintToString(folder);
    // chosen, not made: the probe removed the levels it made
    EXPECT_FALSE(testsupport::Exists(zeq));
    EXPECT_TRUE(testsupport::Exists(busy + L"\\Virurir.exe"));
}

TEST(ProductInstallDrive, ChooseInstallDirEndsInVirUrirUnderProgramFiles) {
    const std::wstring zeq = ProgramFiles() + L"\\Zeq";
    FolderSetAside aside(zeq);
    ASSERT_TRUE(aside.ok()) << "a Zeq folder under Program Files that cannot be moved aside";
    SetDrives(L"C", {{L'C', 30000}}, L"");
    CProduct p;
    EXPECT_EQ(p.ChooseInstallDir(), 1);
    EXPECT_EQ(_wcsicmp(p.defaultFolder.c_str(), (zeq + L"\\VirUrir").c_str()), 0)
        << testing::PrintToString(p.defaultFolder);
    EXPECT_EQ(p.targetFolder, p.defaultFolder);
    EXPECT_FALSE(testsupport::Exists(zeq));
}

// Elevated, every road to an install folder goes through the install-folder
// rule: the folder the drive choice is given, its drive's candidates, the
// other drives' candidates and the SSD shortcut; the default folder when a
// link stands at Program Files' Zeq, and the default-folder search; the
// startup page's folder at the system drive's root.
TEST(ProductInstallDrive, ElevatedEveryRoadGoesThroughTheInstallFolderRule) {
    using namespace testsupport::descriptors;
    using namespace testsupport::links;
    const std::wstring zeq = ProgramFiles() + L"\\Zeq";
    FolderSetAside aside(zeq);
    ASSERT_TRUE(aside.ok()) << "a Zeq folder under Program Files that cannot be moved aside";
    seam::Get().elevated = 1;
    FoundFolders folders;
    ScratchDir dir;
    const std::wstring found = dir.File(L"found"), given = found + L"\\VirUrir";
    ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
    folders.Name(found, kUsersOwnSddl);

    // A folder of a user's: the next candidate of its drive, under Program
    // Files; the SSD shortcut does not take it, and no drive is listed.
    SetDrives(L"C", {{L'C', 30000}}, L"");
    std::wstring folder = given;
    EXPECT_TRUE(CProduct().PickInstallDrive(&folder));
    EXPECT_EQ(_wcsicmp(folder.c_str(), (zeq + L"\\VirUrir").c_str()), 0) << testing::PrintToString(folder);
    SetDrives(L"", {{L'C', 3000}}, L"C");
    folder = given;
    EXPECT_FALSE(CProduct().PickInstallDrive(&folder));
    EXPECT_EQ(folder, given);

    // Another drive (this session's own network drive, listed as fixed)
    // whose Program Files folder a user made: each candidate under it is
    // refused, the one at the drive's root is made new.
    const wchar_t other = testsupport::DriveOfType(DRIVE_REMOTE);
    ASSERT_NE(other, 0) << "the session has a network drive";
    std::wstring otherPf = ProgramFiles();
    otherPf[0] = other;
    ASSERT_TRUE(CreateDirectoryW(otherPf.c_str(), nullptr));
    folders.Name(otherPf, kUsersOwnSddl);
    SetDrives(std::wstring(1, other).c_str(), {{L'C', 0}, {other, 30000}}, L"");
    folder = given;
    EXPECT_TRUE(CProduct().PickInstallDrive(&folder));
    const std::wstring atRoot = std::wstring(1, other) + L":\\VirUrir";
    EXPECT_EQ(folder.compare(0, atRoot.size(), atRoot), 0) << testing::PrintToString(folder);
    EXPECT_GT(folder.size(), atRoot.size());
    EXPECT_EQ(folder.find_first_not_of(L"0123456789", atRoot.size()), std::wstring::npos);
    EXPECT_TRUE(testsupport::TreeNames(otherPf).empty());
    EXPECT_FALSE(testsupport::Exists(folder)) << "chosen, not made";
    EXPECT_TRUE(RemoveDirectoryW(otherPf.c_str()));

    // A junction at Program Files' Zeq: the default folder goes past it,
    // and the default-folder search takes nothing there.
    const std::wstring target = dir.File(L"target");
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    MadeLink link = MakeFolderLink(LinkKind::Junction, zeq, target);
    ASSERT_TRUE(link.made) << link.why;
    SetDrives(L"C", {{L'C', 30000}}, L"");
    CProduct chooser;
    EXPECT_EQ(chooser.ChooseInstallDir(), 1);
    const std::wstring& chosen = chooser.defaultFolder;
    const std::wstring pfVirUrir = ProgramFiles() + L"\\VirUrir";
    EXPECT_EQ(_wcsnicmp(chosen.c_str(), pfVirUrir.c_str(), pfVirUrir.size()), 0) << testing::PrintToString(chosen);
    EXPECT_TRUE(EndsWithVirUrir(chosen)) << testing::PrintToString(chosen);
    std::wstring path;
    EXPECT_FALSE(GetSystemDriveInstallDir(&path)) << testing::PrintToString(path);
    EXPECT_TRUE(testsupport::TreeNames(target).empty()) << "nothing reached through the link";
    if (link.hostLink)
        RemoveHostLink(zeq);
    else
        EXPECT_TRUE(RemoveDirectoryW(zeq.c_str()));

    // The startup page's folder at the system drive's root, "Zeq\VirUrir",
    // where a user made the Zeq folder.
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 3u);
    const std::wstring rootZeq = std::wstring(system, 3) + L"Zeq";
    FolderSetAside asideRoot(rootZeq);
    ASSERT_TRUE(asideRoot.ok());
    ASSERT_TRUE(CreateDirectoryW(rootZeq.c_str(), nullptr));
    folders.Name(rootZeq, kUsersOwnSddl);
    EXPECT_FALSE(TestInstallDir(rootZeq + L"\\VirUrir"));
    folders.Name(rootZeq, kAdminOnlySddl);
    EXPECT_TRUE(TestInstallDir(rootZeq + L"\\VirUrir"));
    EXPECT_TRUE(RemoveDirectoryW(rootZeq.c_str()));
}

// The session's network drive standing for another drive (listed fixed by
// the tests, its root and volume fixed by them too), and a folder of the
// user's own beside the test on C.
struct OtherDrive {
    OtherDrive() : other(testsupport::DriveOfType(DRIVE_REMOTE)), root(std::wstring(1, other) + L":\\") {
        found = dir.File(L"found");
        madeFound = CreateDirectoryW(found.c_str(), nullptr) != FALSE;
    }
    bool ready() const { return other != 0 && madeFound; }
    const wchar_t other;
    const std::wstring root;
    ScratchDir dir;
    std::wstring found;
    bool madeFound = false;
};

// Elevated, the automatic pick passes over a drive whose volume keeps no
// ACLs or whose root lets users delete what others made, as over any
// unusable folder. Wine reports its own volume flags and keeps no
// descriptors: the drive's are fixed here.
TEST(ProductInstallDrive, ElevatedADriveThatCannotKeepAFolderAdminOnlyIsPassedOver) {
    using namespace testsupport::descriptors;
    seam::Get().elevated = 1;
    const OtherDrive drives;
    ASSERT_TRUE(drives.ready()) << "the session has a network drive";
    const wchar_t other = drives.other;
    const std::wstring &otherRoot = drives.root, &found = drives.found, given = found + L"\\VirUrir";
    const struct {
        const char* what;
        bool keepsAcls;
        const wchar_t* rootSddl;
        bool picked;
    } rows[] = {
        {"NTFS under a guarded root", true, kAdminOnlySddl, true},
        {"FAT32 or exFAT", false, kAdminOnlySddl, false},
        {"a root that gives Everyone full control", true, L"O:BAD:(A;OICI;FA;;;WD)", false},
        {"a root that lets Users delete what others made", true, L"O:BAD:(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x40;;;BU)",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FoundFolders folders;
        folders.Name(found, kUsersOwnSddl);
        folders.Name(otherRoot, row.rootSddl);
        seam::Get().volumeFlags = [&](const std::wstring& root, unsigned long* flags) {
            *flags = _wcsicmp(root.c_str(), otherRoot.c_str()) != 0 || row.keepsAcls ? FILE_PERSISTENT_ACLS : 0;
            return true;
        };
        SetDrives(std::wstring(1, other).c_str(), {{L'C', 0}, {other, 30000}}, L"");
        std::wstring folder = given;
        EXPECT_EQ(CProduct().PickInstallDrive(&folder), row.picked);
        if (row.picked)
            EXPECT_EQ(towupper(folder[0]), other) << testing::PrintToString(folder);
        else
            EXPECT_EQ(folder, given);
        seam::Get().volumeFlags = nullptr;
    }
}

// Elevated, a drive on the USB bus that reports itself fixed is passed
// over, also with more free space than the system drive and as the drive of
// the folder given, SSD or not: its files can be changed on another
// machine and brought back. Unelevated it is taken as ever. The session's
// network drive stands for it (listed fixed, its bus and root set here).
TEST(ProductInstallDrive, ElevatedADriveOnTheUsbBusIsPassedOver) {
    using namespace testsupport::descriptors;
    const std::wstring zeq = ProgramFiles() + L"\\Zeq";
    FolderSetAside aside(zeq);
    ASSERT_TRUE(aside.ok()) << "a Zeq folder under Program Files that cannot be moved aside";
    const OtherDrive drives;
    ASSERT_TRUE(drives.ready()) << "the session has a network drive";
    const wchar_t other = drives.other;
    const std::wstring &otherRoot = drives.root, &found = drives.found, onC = found + L"\\VirUrir";
    const std::wstring onOther = otherRoot + L"ZeqUsbTest\\VirUrir";
    const struct {
        const char* what;
        int elevated;
        bool usb;
        const std::wstring& given;
        bool ssd;  // the other drive
        wchar_t picked;  // the drive of the folder picked
    } rows[] = {
        {"elevated, the other drive local", 1, false, onC, false, other},
        {"elevated, the other drive on USB", 1, true, onC, false, L'C'},
        {"elevated, the folder given on USB", 1, true, onOther, false, L'C'},
        {"elevated, the folder given on a USB SSD", 1, true, onOther, true, L'C'},
        {"not elevated, the other drive on USB", 0, true, onC, false, other},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        seam::Get().elevated = row.elevated;
        FoundFolders folders;
        folders.Name(found, kUsersOwnSddl);
        folders.Name(otherRoot, kAdminOnlySddl);
        seam::Get().volumeFlags = [](const std::wstring&, unsigned long* flags) {
            *flags = FILE_PERSISTENT_ACLS;
            return true;
        };
        seam::Get().usbDrivesSet = true;
        seam::Get().usbDrives = row.usb ? std::wstring(1, other) : L"";
        // More room on the other drive than the preferred 20480 MB; on C only
        // the minimum.
        SetDrives((std::wstring(1, other) + L"C").c_str(), {{L'C', 3000}, {other, 300000}},
                  row.ssd ? std::wstring(1, other).c_str() : L"");
        std::wstring folder = row.given;
        EXPECT_TRUE(CProduct().PickInstallDrive(&folder));
        EXPECT_EQ(towupper(folder[0]), row.picked) << testing::PrintToString(folder);
        seam::Get().volumeFlags = nullptr;
        seam::Get().usbDrivesSet = false;
        seam::Get().usbDrives.clear();
    }
    seam::Get().elevated = -1;
    EXPECT_FALSE(testsupport::Exists(otherRoot + L"ZeqUsbTest")) << "chosen, not made";
}

TEST(ProductEditions, EnterpriseEditionNeedsBothTrustedFilesAndNoConsumerProduct) {
    struct {
        const char* what;
        unsigned parts;
        bool enterprise;
    } cases[] = {
        {"enterprise", kEnterprise, true},
        {"consumer product beside it", kEnterprise | kConsumer, false},
        {"nothing", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::wstring folder = dir.File(L"product");
        MakeProduct(folder, c.parts);
        EXPECT_EQ(IsEnterpriseEditionInstalled(folder), c.enterprise);
        EXPECT_EQ(IsEnterpriseEditionInstalled(folder + L"\\"), c.enterprise);
    }
    ScratchDir dir;
    std::wstring folder = dir.File(L"product");
    MakeProduct(folder, kEnterprise);
    // an untrusted rules file, or one missing
    ASSERT_TRUE(testsupport::WriteTextFile(folder + L"\\wardmon\\Rezarizar.tpi", "not signed"));
    EXPECT_FALSE(IsEnterpriseEditionInstalled(folder));
    DeleteFileW((folder + L"\\wardmon\\Rezarizar.tpi").c_str());
    EXPECT_FALSE(IsEnterpriseEditionInstalled(folder));
    // an untrusted consumer program does not hide the enterprise edition
    MakeProduct(dir.File(L"second"), kEnterprise);
    ASSERT_TRUE(testsupport::WriteTextFile(dir.File(L"second\\Vevavevidura.exe"), "not signed"));
    EXPECT_TRUE(IsEnterpriseEditionInstalled(dir.File(L"second")));
    EXPECT_FALSE(IsEnterpriseEditionInstalled(dir.File(L"absent")));
    EXPECT_FALSE(IsEnterpriseEditionInstalled(std::wstring(600, L'a')));
}

// The real program, its seams file and its step log in the scratch folder.
struct RunResult {
    bool finished = false;
    DWORD exitCode = 0;
    std::vector<std::wstring> log;
    // The start-up steps alone, without what the wizard logged between.
    std::vector<std::wstring> Steps() const { return testsupport::StepLines(log); }
    // What the run logged, for a failure's message: where a hung run stopped.
    std::string Trace() const {
        std::string trace;
        for (const std::wstring& line : log) trace += testsupport::WideToUtf8(line) + "\n";
        return trace;
    }
};

// until: a run that reaches the wizard is ended once its log shows this
// step (the wizard waits for its user or, silent, for the install page).
RunResult RunInstaller(const ScratchDir& dir, const std::wstring& args, std::string seams = "",
                       const std::wstring& until = L"") {
    std::wstring seamsFile = dir.File(L"seams.txt");
    std::wstring logFile = dir.File(L"run.log");
    DeleteFileW(logFile.c_str());
    seams += "log=" + testsupport::WideToUtf8(logFile) + "\n";
    testsupport::WriteTextFile(seamsFile, seams);
    RunResult r;
    Child child;
    if (!child.Start(testsupport::ModuleFolder() + L"\\ZeqInstaller.exe", args, {{L"ZEQ_TEST_SEAMS", seamsFile}}))
        return r;
    if (!until.empty()) {
        r.finished = testsupport::WaitFor([&] {
            for (const std::wstring& l : testsupport::ReadLines(logFile))
                if (l == until) return true;
            return false;
        }, testsupport::kHangGuardMs);
        TerminateProcess(child.process(), 1);
        child.Wait(testsupport::kHangGuardMs);
        r.log = testsupport::ReadLines(logFile);
        return r;
    }
    testsupport::ChildResult res = child.Wait(testsupport::kHangGuardMs);
    r.finished = res.finished;
    r.exitCode = res.exitCode;
    r.log = testsupport::ReadLines(logFile);
    return r;
}

TEST(ProductProgram, SilentCorpRunOverTheOpentierEditionEndsAtOnce) {
    ScratchDir dir;
    std::wstring folder = dir.File(L"product");
    MakeProduct(folder, kExe | kVersionLibs | kSaasver | kOpentier);
    TestKey key(kAppPaths);
    ASSERT_TRUE(key.SetString(L"Path", folder));
    RunResult r = RunInstaller(dir, L"/S /corp=1");
    ASSERT_TRUE(r.finished) << r.Trace();
    EXPECT_EQ(r.exitCode, 1u);
    // The firewall exception of the step before is taken away again.
    const std::vector<std::wstring> expected = {L"step|parsed|silent", L"step|com-ready", L"step|firewall-add",
                                                L"step|product-read", L"step|way-out", L"step|firewall-remove"};
    EXPECT_EQ(r.Steps(), expected);
    EXPECT_EQ(r.log.size(), expected.size());  // no box either

    // without the opentier files the run goes on past the early exit
    DeleteFileW((folder + L"\\wardmon\\Opentier.tpi").c_str());
    RunResult on = RunInstaller(dir, L"/S /corp=1", "", L"step|urls-checked");
    ASSERT_TRUE(on.finished) << on.Trace();
    EXPECT_NE(std::find(on.log.begin(), on.log.end(), L"step|urls-checked"), on.log.end());
}

TEST(ProductProgram, OlderEnterpriseEditionIsRefusedWithABox) {
    ScratchDir dir;
    std::wstring folder = dir.File(L"product");
    MakeProduct(folder, kExe | kEnterprise);
    TestKey key(kAppPaths);
    ASSERT_TRUE(key.SetString(L"Path", folder));
    RunResult r = RunInstaller(dir, L"/X=1", "message_box_answers=2\n");
    ASSERT_TRUE(r.finished) << r.Trace();
    EXPECT_EQ(r.exitCode, 1u);
    const std::vector<std::wstring> steps = {
        L"step|parsed",       L"step|com-ready",    L"step|firewall-add",       L"step|product-read",
        L"step|fonts-ready",  L"step|urls-checked", L"step|engine-ready",         L"step|ui-unpacked",
        L"step|enterprise-refused", L"step|way-out", L"step|firewall-remove"};
    EXPECT_EQ(r.Steps(), steps);
    // the text ends in a line feed, so its log entry takes two lines
    auto box = std::find(r.log.begin(), r.log.end(), L"msgbox|您已经安装了Zeq终端安全管理系统，无法覆盖安装Zeq安全云。");
    ASSERT_NE(box, r.log.end());
    ASSERT_NE(box + 1, r.log.end());
    EXPECT_EQ(*(box + 1), L"||退出");

    // the consumer product in the same folder is no enterprise edition
    ASSERT_TRUE(Copy(L"Plain.dll", folder + L"\\Vevavevidura.exe"));
    RunResult consumer = RunInstaller(dir, L"/X=1", "message_box_answers=2\n", L"step|main-dialog");
    ASSERT_TRUE(consumer.finished) << consumer.Trace();
    const std::vector<std::wstring> through = {
        L"step|parsed",      L"step|com-ready",    L"step|firewall-add", L"step|product-read",
        L"step|fonts-ready", L"step|urls-checked", L"step|engine-ready",   L"step|ui-unpacked",
        L"step|ui-engine|1", L"step|main-dialog"};
    EXPECT_EQ(consumer.Steps(), through);
}

}  // namespace
