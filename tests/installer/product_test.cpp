#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "admin_folder.h"
#include "paths.h"
#include "product.h"
#include "support/descriptors.h"
#include "support/links.h"
#include "support/scratch_drive.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "work_folder.h"

namespace {

using testsupport::RemoveTree;
using testsupport::ScratchDir;
using testsupport::ScratchDrive;
using testsupport::WideToUtf8;

std::wstring Env(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n && n < 1024 ? value : L"";
}

std::wstring W(const wchar_t* s) { return s ? s : L""; }

TEST(ProductProxy, FileNameAndRegistryFormsTable) {
    struct {
        bool fileName;  // else the registry's "customhttp" form
        const wchar_t* text;
        const wchar_t* host;  // null: no proxy
        uint16_t port;
    } cases[] = {
        {true, L"setup[10.0.0.2-8080].exe", L"10.0.0.2", 8080},
        {true, L"  [ 10.0.0.2 -3128]setup.exe ", L"10.0.0.2", 3128},
        {true, L"S_setup[192.168.1.1-65535].exe", L"192.168.1.1", 65535},
        {true, L"setup[10.0.0.2-0].exe", nullptr, 0},
        {true, L"setup[10.0.0.256-8080].exe", nullptr, 0},
        {true, L"setup[10.0.0.2-65536].exe", nullptr, 0},
        {true, L"setup[10.0.0.2-].exe", nullptr, 0},
        {true, L"setup[-8080].exe", nullptr, 0},
        {true, L"setup[10.0.0.2-8080.exe", nullptr, 0},
        {true, L"setup[proxy-8080].exe", nullptr, 0},
        {true, L"setup.exe", nullptr, 0},
        {false, L"10.1.2.3;3128;", L"10.1.2.3", 3128},
        {false, L"  10.1.2.3 ;80; ", L"10.1.2.3", 80},
        {false, L"10.1.2.3;3128", nullptr, 0},  // the closing ";" is part of the form
        {false, L"10.1.2.3;;", nullptr, 0},
        {false, L";3128;", nullptr, 0},
        {false, L"proxy.example;3128;", nullptr, 0},
        {false, L"10.1.2.3;0;", nullptr, 0},
        {false, L"", nullptr, 0},
    };
    for (const auto& c : cases) {
        std::wstring host = L"untouched";
        uint16_t port = 7;
        bool got = c.fileName ? ParseFileNameProxy(c.text, &host, &port) : ParseRegistryProxy(c.text, &host, &port);
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(got, c.host != nullptr);
        if (c.host) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_EQ(host, L"untouched");
            EXPECT_EQ(port, 7);
        }
    }
}

TEST(ProductProxy, FileNameProxyWithoutInstalledProduct) {
    seam::Get().localAddressesSet = true;
    CProduct p;
    EXPECT_FALSE(p.InitProxyFrom(L"setup[10.0.0.2-8080].exe"));
    EXPECT_EQ(p.proxyHost, L"10.0.0.2");
    EXPECT_EQ(p.proxyPort, 8080);
    EXPECT_EQ(p.proxyFromRegistry, 0u);
    EXPECT_EQ(p.minFreeSpace, 2048);
    // a second run without a proxy clears what the first one found
    p.InitProxyFrom(L"setup.exe");
    EXPECT_EQ(p.proxyHost, L"");
    EXPECT_EQ(p.proxyPort, 0);
}

TEST(ProductProxy, ProxyOnThisMachineRaisesTheMinimumFreeSpace) {
    // The machine's addresses are given: the test must not depend on the
    // addresses this machine happens to have.
    seam::Get().localAddressesSet = true;
    seam::Get().localAddresses = {L"192.168.5.20", L"10.0.0.9"};
    CProduct p;
    EXPECT_TRUE(p.InitProxyFrom(L"setup[10.0.0.9-8080].exe"));
    EXPECT_EQ(p.minFreeSpace, 51200);
    CProduct other;
    EXPECT_FALSE(other.InitProxyFrom(L"setup[10.0.0.2-8080].exe"));
    EXPECT_EQ(other.minFreeSpace, 2048);
    EXPECT_FALSE(IsLocalProxyHost(L""));
}

TEST(ProductProxy, GlobalAccessorsReadTheGlobalRecord) {
    seam::Get().localAddressesSet = true;
    g_Product.InitProxyFrom(L"x[10.9.8.7-1080].exe");
    std::wstring host;
    uint16_t port = 0;
    EXPECT_TRUE(GetProxyHostPort(&host, &port));
    EXPECT_EQ(host, L"10.9.8.7");
    EXPECT_EQ(port, 1080);
    EXPECT_FALSE(IsRegistryProxy());
    g_Product.InitProxyFrom(L"x.exe");
    EXPECT_FALSE(GetProxyHostPort(&host, &port));
}

// Setup.ini as UTF-16 with its byte-order mark, as the package carries it.
void WriteIni(const std::wstring& path, const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    ASSERT_TRUE(testsupport::WriteTextFile(path, bytes));
}

const wchar_t kIniHead[] =
    L"[ZeqInstaller]\r\nSlideShowResourceURL=https://res.example/s\r\nProduct=Prod\r\nfrom=web\r\n"
    L"[Prod]\r\nName=Zeq Cloud\r\nPid=p1\r\nSlideShowImage=a.png\r\n"
    L"Version=1.2.3.4\r\nUrls=https://dl.example/setup.exe\r\nFid=setup_x86\r\nMD5FileID=00aa\r\n";

TEST(ProductSetupIni, PlainKeysAndTheProductIdInTheArguments) {
    ScratchDir dir;
    struct {
        const wchar_t* param;
        const wchar_t* pid;
    } cases[] = {
        {L"PID=abc /S", L"abc"},
        {L"/S PID=abc", L"abc"},
        {L"/S pid=abc\t/x", L"abc"},
        {L"/S PID=abc/x", L"abc"},
        {L"/S PID= /x", L""},
        {L"/S", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.param)));
        seam::Get().arm64Host = 0;
        std::wstring ini = dir.File(L"Setup.ini");
        WriteIni(ini, std::wstring(kIniHead) + L"SetupParam=" + c.param + L"\r\nIsBeta=1\r\n"
                      L"ArmVersion=9.9.9.9\r\nArmUrls=u\r\nArmFid=f\r\nArmMD5FileID=m\r\nArmSetupParam=PID=arm\r\n");
        CProduct p;
        EXPECT_EQ(p.LoadSetupIni(ini), 1);
        EXPECT_EQ(p.iniPath, ini);
        EXPECT_EQ(p.slideShowResourceUrl, L"https://res.example/s");
        EXPECT_EQ(p.product, L"Prod");
        EXPECT_EQ(p.from, L"web");
        EXPECT_EQ(p.name, L"Zeq Cloud");
        EXPECT_EQ(p.productId, L"p1");
        EXPECT_EQ(p.slideShowImage, L"a.png");
        EXPECT_EQ(p.packageVersion, L"1.2.3.4");  // no ARM keys off ARM64 hosts
        EXPECT_EQ(p.setupUrl, L"https://dl.example/setup.exe");
        EXPECT_EQ(p.setupFileId, L"setup_x86.exe");
        EXPECT_EQ(p.expectedMd5, L"00aa");
        EXPECT_EQ(p.setupParam, c.param);
        EXPECT_EQ(p.setupProductId, c.pid);
        EXPECT_EQ(p.beta, 1);
    }
}

TEST(ProductSetupIni, Arm64HostsTakeTheArmKeysOnlyWhenAllFiveArePresent) {
    ScratchDir dir;
    std::wstring ini = dir.File(L"Setup.ini");
    const std::wstring plain = std::wstring(kIniHead) + L"SetupParam=/S PID=plain\r\n";
    const std::wstring arm4 =
        L"ArmVersion=2.0.0.1\r\nArmUrls=https://dl.example/arm.exe\r\nArmFid=setup_arm\r\nArmSetupParam=/S PID=arm\r\n";
    seam::Get().arm64Host = 1;

    WriteIni(ini, plain + arm4 + L"ArmMD5FileID=11bb\r\n");
    CProduct all;
    all.LoadSetupIni(ini);
    EXPECT_EQ(all.packageVersion, L"2.0.0.1");
    EXPECT_EQ(all.setupUrl, L"https://dl.example/arm.exe");
    EXPECT_EQ(all.setupFileId, L"setup_arm.exe");
    EXPECT_EQ(all.expectedMd5, L"11bb");
    EXPECT_EQ(all.setupParam, L"/S PID=arm");
    EXPECT_EQ(all.setupProductId, L"");
    EXPECT_EQ(all.beta, 0);  // "IsBeta" absent

    WriteIni(ini, plain + arm4);  // no ArmMD5FileID
    CProduct four;
    four.LoadSetupIni(ini);
    EXPECT_EQ(four.packageVersion, L"1.2.3.4");
    EXPECT_EQ(four.setupUrl, L"https://dl.example/setup.exe");
    EXPECT_EQ(four.setupFileId, L"setup_x86.exe");
    EXPECT_EQ(four.expectedMd5, L"00aa");
    EXPECT_EQ(four.setupParam, L"/S PID=plain");
    EXPECT_EQ(four.setupProductId, L"plain");
}

TEST(ProductSetupIni, MissingProductSectionLeavesTheProductFieldsEmpty) {
    ScratchDir dir;
    std::wstring ini = dir.File(L"Setup.ini");
    WriteIni(ini, L"[ZeqInstaller]\r\nProduct=Absent\r\n[Other]\r\nName=x\r\nFid=\r\n");
    seam::Get().arm64Host = 0;
    CProduct p;
    p.beta = 1;
    p.LoadSetupIni(ini);
    EXPECT_EQ(p.product, L"Absent");
    EXPECT_EQ(p.name, L"");
    EXPECT_EQ(p.setupFileId, L"");  // ".exe" only after a file id
    EXPECT_EQ(p.setupUrl, L"");
    EXPECT_EQ(p.beta, 0);  // "IsBeta" replaces what the installed product said
}

TEST(ProductSetupIni, ReadIniStringUsesTheBufferSizeAndDefault) {
    ScratchDir dir;
    std::wstring ini = dir.File(L"Setup.ini");
    WriteIni(ini, L"[S]\r\nK=abcdefghij\r\n");
    CProduct p;
    p.iniPath = ini;
    p.iniDefault = L"dflt";
    std::wstring out;
    EXPECT_EQ(p.ReadIniString(L"S", L"K", &out), 10u);
    EXPECT_EQ(out, L"abcdefghij");
    EXPECT_EQ(p.ReadIniString(L"S", L"Missing", &out), 4u);
    EXPECT_EQ(out, L"dflt");
    p.iniBufferSize = 5;
    p.ReadIniString(L"S", L"K", &out);
    EXPECT_EQ(out, L"abcd");
}

TEST(ProductSetup, SetDownloadUrlAndTheNewerInstalledCheck) {
    struct {
        const wchar_t* url;
        bool ok;
        const wchar_t* fileId;
    } urls[] = {
        {L"https://dl.example/a/setup_9.exe", true, L"setup_9.exe"},
        {L"x/y", true, L"y"},
        {L"https://dl.example/", true, L""},
        {L"/setup.exe", false, nullptr},  // the "/" must come after the first character
        {L"setup.exe", false, nullptr},
        {L"", false, nullptr},
    };
    for (const auto& c : urls) {
        CProduct p;
        p.setupUrl = L"before";
        p.setupFileId = L"before";
        EXPECT_EQ(p.SetDownloadUrl(c.url), c.ok) << testing::PrintToString(W(c.url));
        EXPECT_EQ(p.setupUrl, c.ok ? W(c.url) : L"before");
        EXPECT_EQ(p.setupFileId, c.ok ? W(c.fileId) : L"before");
    }

    struct {
        uint32_t installed;
        const wchar_t* edition;
        const wchar_t* package;
        bool newer;
    } versions[] = {
        {1, L"5.6.7.8", L"5.6.7.7", true},
        {1, L"5.6.7.8", L"5.6.7.8", false},
        {1, L"5.6.7.8", L"5.10.0.0", false},
        {1, L"10.0.0.0", L"9.9.9.9", true},
        {0, L"5.6.7.8", L"1.0.0.0", false},
        {1, L"0.0.0.0", L"", false},
    };
    for (const auto& c : versions) {
        CProduct p;
        p.installed = c.installed;
        p.editionVersion = c.edition;
        p.packageVersion = c.package;
        EXPECT_EQ(p.IsInstalledNewer(), c.newer) << testing::PrintToString(W(c.edition)) << " vs "
                                                 << testing::PrintToString(W(c.package));
    }
}

bool IsDir(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderIsEmpty(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) empty = false;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return empty;
}

// The probe as an unelevated run makes it. Elevated, a folder of the
// user's such as these scratch folders is no install folder at all
// (ElevatedOnlyAFolderNoUserCanChangePasses).
TEST(ProductFolderProbe, RemovesOnlyTheLevelsItMade) {
    seam::Get().elevated = 0;
    ScratchDrive drive;
    ASSERT_TRUE(drive.made()) << drive.why();
    std::wstring existing = drive.File(L"users-own");
    ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
    DWORD error = 12345;

    // an existing folder passes, stays, and keeps no probe file
    EXPECT_TRUE(IsFolderWritable(existing, &error));
    EXPECT_TRUE(IsDir(existing));
    EXPECT_TRUE(FolderIsEmpty(existing));

    // new levels below an existing one: the new ones go again, deepest
    // first, and the existing one stays
    std::wstring deep = existing + L"\\new1\\new2\\new3";
    EXPECT_TRUE(IsFolderWritable(deep, &error));
    EXPECT_TRUE(IsDir(existing));
    EXPECT_FALSE(testsupport::Exists(existing + L"\\new1"));

    // a user's file inside an existing level is not touched by the clean-up
    std::wstring mid = existing + L"\\mid";
    ASSERT_TRUE(CreateDirectoryW(mid.c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteTextFile(mid + L"\\keep.txt", "mine"));
    EXPECT_TRUE(IsFolderWritable(mid + L"\\probe", &error));
    EXPECT_TRUE(testsupport::Exists(mid + L"\\keep.txt"));
    EXPECT_FALSE(testsupport::Exists(mid + L"\\probe"));
    EXPECT_EQ(error, 12345u);  // success leaves the error alone
    EXPECT_EQ(testsupport::TreeNames(drive.root().substr(0, 2)),
              (std::vector<std::wstring>{L"users-own", L"users-own\\mid", L"users-own\\mid\\keep.txt"}));
}

TEST(ProductFolderProbe, DriveFormAndFailingLevels) {
    seam::Get().elevated = 0;
    ScratchDrive drive;
    ASSERT_TRUE(drive.made()) << drive.why();
    const std::wstring dir = drive.File(L"found");
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    DWORD error = 0;
    // "C:x" names a folder relative to the drive's current folder
    EXPECT_FALSE(IsFolderWritable(L"C:x", &error));
    EXPECT_EQ(error, 0u);  // the form test leaves the error alone
    EXPECT_FALSE(IsFolderWritable(L"Cx\\y", &error));

    // a forward slash after the drive passes the form test
    std::wstring slashed = dir;
    ASSERT_EQ(slashed.substr(1, 2), L":\\");
    slashed[2] = L'/';
    EXPECT_TRUE(IsFolderWritable(slashed + L"\\made", &error));
    EXPECT_FALSE(testsupport::Exists(dir + L"\\made"));

    // a file where a level should be
    std::wstring file = dir + L"\\plainfile";
    ASSERT_TRUE(testsupport::WriteTextFile(file, "x"));
    error = 0;
    EXPECT_FALSE(IsFolderWritable(file + L"\\below\\deeper", &error));
    EXPECT_NE(error, 0u);
    EXPECT_TRUE(testsupport::Exists(file));
    EXPECT_EQ(testsupport::TreeNames(dir), std::vector<std::wstring>{L"plainfile"});
}

// Elevated, the probe passes a folder only where no user can change it: a
// found level that a user owns or may change, or a link on the path, fails
// it before any level is made, and the drive choice goes on to its next
// candidate. Unelevated, as before. The installed product's own folder is
// taken as the product left it, and nothing is made for it.
TEST(ProductFolderProbe, ElevatedOnlyAFolderNoUserCanChangePasses) {
    using namespace testsupport::descriptors;
    ScratchDrive dir;
    ASSERT_TRUE(dir.made()) << dir.why();
    testsupport::descriptors::VolumesKeepAcls keep;
    const std::wstring found = dir.File(L"found"), target = found + L"\\VirUrir";
    ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
    const struct {
        const char* what;
        int elevated;
        const wchar_t* sddl;
        bool passes;
    } rows[] = {
        {"unelevated, a user's", 0, kUsersOwnSddl, true},
        {"elevated, a user's", 1, kUsersOwnSddl, false},
        {"elevated, inherited from a root", 1, kInheritedFromARootSddl, false},
        {"elevated, admin-only", 1, kAdminOnlySddl, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        seam::Get().elevated = row.elevated;
        FoundFolders folders;
        folders.Name(found, row.sddl);
        DWORD error = 0;
        EXPECT_EQ(IsFolderWritable(target, &error), row.passes);
        EXPECT_EQ(error, row.passes ? 0u : (DWORD)ERROR_ACCESS_DENIED);
        EXPECT_EQ(IsInstallFolderSafe(target), row.passes);
        EXPECT_FALSE(testsupport::Exists(target));
        EXPECT_TRUE(FolderIsEmpty(found));
    }

    // A junction on the path, to a folder the probe would pass.
    using namespace testsupport::links;
    const std::wstring elsewhere = dir.File(L"elsewhere"), link = dir.File(L"link");
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    MadeLink made = MakeFolderLink(LinkKind::Junction, link, elsewhere);
    ASSERT_TRUE(made.made) << made.why;
    {
        FoundFolders folders;
        for (int elevated : {1, 0}) {
            seam::Get().elevated = elevated;
            DWORD error = 0;
            EXPECT_EQ(IsFolderWritable(link + L"\\VirUrir", &error), elevated == 0) << elevated;
            EXPECT_TRUE(FolderIsEmpty(elsewhere)) << elevated;
        }
    }
    if (made.hostLink) RemoveHostLink(link);

    // Before the setup runs: a user's folder stops it, unelevated nothing
    // is made, and the installed product's folder is taken as it is.
    seam::Get().elevated = 1;
    FoundFolders folders;
    folders.Name(found, kUsersOwnSddl);
    int levelsMade = 0;
    seam::Get().adminLevelMade = [&](const std::wstring&, void*) { ++levelsMade; };
    EXPECT_FALSE(PrepareInstallFolder(target));
    const uint32_t installed = g_Product.installed;
    const std::wstring productFolder = g_Product.defaultFolder;
    g_Product.installed = 1;
    g_Product.defaultFolder = found + L"\\";
    EXPECT_TRUE(IsInstallFolderSafe(found));
    EXPECT_TRUE(PrepareInstallFolder(found));
    EXPECT_FALSE(IsInstallFolderSafe(target)) << "only the product's own folder";
    g_Product.installed = installed;
    g_Product.defaultFolder = productFolder;
    seam::Get().elevated = 0;
    EXPECT_TRUE(PrepareInstallFolder(target));
    EXPECT_FALSE(testsupport::Exists(target));
    EXPECT_EQ(levelsMade, 0);
}

// The probe writes only a file it has just made, through its own handle,
// and never opens, overwrites or deletes one by name: a file of the probe's
// name that is there when it comes (a user's, put there as the name is
// chosen) is left as it was, and the probe takes another name.
TEST(ProductFolderProbe, TheProbeNeverTouchesAFileItDidNotMake) {
    for (int elevated : {0, 1}) {
        SCOPED_TRACE(elevated);
        seam::Get().elevated = elevated;
        testsupport::descriptors::FoundFolders folders;
        ScratchDrive drive;
        ASSERT_TRUE(drive.made()) << drive.why();
        testsupport::descriptors::VolumesKeepAcls keep;
        const std::wstring dir = drive.File(L"found");
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        std::vector<std::wstring> named;
        seam::Get().probeNamed = [&](const std::wstring& path) {
            named.push_back(path);
            if (named.size() == 1) ASSERT_TRUE(testsupport::WriteTextFile(path, "theirs"));
        };
        DWORD error = 0;
        EXPECT_TRUE(IsFolderWritable(dir, &error)) << error;
        seam::Get().probeNamed = nullptr;
        ASSERT_EQ(named.size(), 2u) << "one more name after the taken one";
        EXPECT_EQ(testsupport::ReadBytes(named[0]), "theirs");
        EXPECT_FALSE(testsupport::Exists(named[1])) << "the probe's own file is gone with its handle";
        EXPECT_EQ(testsupport::TreeNames(dir).size(), 1u);
    }
}

// The installed product's own folder is taken as the product left it, its
// owner and list unasked, but never through a link anywhere on its path;
// before the setup program starts its levels are held as they are.
TEST(ProductFolderProbe, TheProductsFolderIsRefusedWithALinkOnItsPath) {
    using namespace testsupport::descriptors;
    using namespace testsupport::links;
    seam::Get().elevated = 1;
    ScratchDrive dir;
    ASSERT_TRUE(dir.made()) << dir.why();
    testsupport::descriptors::VolumesKeepAcls keep;
    const std::wstring real = dir.File(L"real"), product = real + L"\\VirUrir";
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
    const std::wstring link = dir.File(L"link");
    MadeLink made = MakeFolderLink(LinkKind::Junction, link, real);
    ASSERT_TRUE(made.made) << made.why;
    FoundFolders folders;
    folders.Name(real, kUsersOwnSddl);
    folders.Name(product, kUsersOwnSddl);
    const uint32_t installed = g_Product.installed;
    const std::wstring productFolder = g_Product.defaultFolder;
    g_Product.installed = 1;
    const struct {
        const char* what;
        std::wstring folder;
        bool taken;
    } rows[] = {
        {"as the product left it", product, true},
        {"the same folder through a junction", link + L"\\VirUrir", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        g_Product.defaultFolder = row.folder;
        EXPECT_EQ(IsInstallFolderSafe(row.folder), row.taken);
        EXPECT_EQ(PrepareInstallFolder(row.folder), row.taken);
        CFolderLevelsHold hold;
        EXPECT_EQ(HoldInstallFolder(row.folder, &hold), row.taken);
        EXPECT_EQ(hold.held() > 0, row.taken);
        DWORD error = 0;
        EXPECT_EQ(IsFolderWritable(row.folder, &error), row.taken);
    }
    // Not the product's: the same user's folders are no install folder.
    g_Product.installed = 0;
    CFolderLevelsHold hold;
    EXPECT_FALSE(HoldInstallFolder(product, &hold));
    g_Product.installed = installed;
    g_Product.defaultFolder = productFolder;
    // Unelevated nothing is held.
    seam::Get().elevated = 0;
    EXPECT_TRUE(HoldInstallFolder(product, &hold));
    EXPECT_EQ(hold.held(), 0u);
    if (made.hostLink) RemoveHostLink(link);
}

TEST(ProductFolderProbe, NoLevelTheProbeHoldsBecomesALinkBeforeTheCleanUp) {
    using namespace testsupport::links;
    for (int elevated : {0, 1}) {
        for (const wchar_t* swapped : {L"found", L"found\\new1"}) {
            SCOPED_TRACE(WideToUtf8(swapped) + (elevated ? " (elevated)" : ""));
            seam::Get().elevated = elevated;
            testsupport::descriptors::FoundFolders folders;
            ScratchDrive drive;
            ASSERT_TRUE(drive.made()) << drive.why();
            const std::wstring found = drive.File(L"found"), elsewhere = drive.File(L"elsewhere");
            ASSERT_TRUE(CreateDirectoryW(found.c_str(), nullptr));
            ASSERT_EQ(CreateFolderTree((elsewhere + L"\\new1\\new2").c_str()), 0u);
            ASSERT_TRUE(testsupport::WriteTextFile(elsewhere + L"\\new1\\keep.txt", "theirs"));
            const std::vector<std::wstring> theirs = testsupport::TreeNames(elsewhere);
            Swap swap;
            seam::Get().probeNamed = [&](const std::wstring&) {
                if (swap.folder.empty()) swap = SwapForLink(drive.File(swapped), drive.File(L"moved"), elsewhere);
            };
            DWORD error = 0;
            EXPECT_TRUE(IsFolderWritable(found + L"\\new1\\new2", &error)) << error;
            seam::Get().probeNamed = nullptr;
            EXPECT_FALSE(swap.renamed) << "renamed while held";
            EXPECT_EQ(testsupport::TreeNames(elsewhere), theirs) << "the clean-up went through the link";
            swap.Undo();
            EXPECT_TRUE(IsDir(found));
            EXPECT_FALSE(testsupport::Exists(found + L"\\new1"));
            EXPECT_FALSE(testsupport::Exists(drive.File(L"moved")));
        }
    }
    seam::Get().elevated = -1;
}

TEST(ProductFolderProbe, ProductFolderEmptiness) {
    ScratchDir dir;
    EXPECT_TRUE(IsProductFolderEmpty(dir.File(L"absent")));
    std::wstring product = dir.File(L"VirUrir");
    ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteTextFile(product + L"\\.hidden", "x"));
    EXPECT_TRUE(IsProductFolderEmpty(dir.path()));    // looks in "\VirUrir" below it
    EXPECT_TRUE(IsProductFolderEmpty(dir.File(L"VIRURIR")));  // is the product folder itself
    ASSERT_TRUE(testsupport::WriteTextFile(product + L"\\Virurir.exe", "x"));
    EXPECT_FALSE(IsProductFolderEmpty(dir.path()));
    EXPECT_FALSE(IsProductFolderEmpty(product));
    // a folder not ending in "\VirUrir" is not looked into itself
    std::wstring other = dir.File(L"other");
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteTextFile(other + L"\\loose.txt", "x"));
    EXPECT_TRUE(IsProductFolderEmpty(other));
}

TEST(ProductProcesses, ParentImageNameAndTempFileName) {
    // a child of this process, held before it runs
    wchar_t self[1024] = {};
    GetModuleFileNameW(nullptr, self, 1024);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi));
    DWORD parent = 0;
    EXPECT_TRUE(GetParentProcessId(pi.dwProcessId, &parent));
    EXPECT_EQ(parent, GetCurrentProcessId());
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, testsupport::kHangGuardMs);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    DWORD untouched = 77;
    EXPECT_FALSE(GetParentProcessId(0xFFFFFFF0u, &untouched));
    EXPECT_EQ(untouched, 77u);

    EXPECT_EQ(_wcsicmp(GetProcessImageName(GetCurrentProcessId()).c_str(), L"installer_product_tests.exe"), 0)
        << testing::PrintToString(GetProcessImageName(GetCurrentProcessId()));
    EXPECT_EQ(GetProcessImageName(0xFFFFFFF0u), L"Non-existent Process");

    std::wstring a = MakeTempFileName(), b = MakeTempFileName();
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.rfind(temp, 0), 0u);
    EXPECT_EQ(a.substr(wcslen(temp), 3), L"!@t");
    EXPECT_FALSE(testsupport::Exists(a));  // the file the name came with is gone
    EXPECT_NE(a, b);
}

TEST(ProductRecord, ConstructionMakesTheDownloadFolder) {
    ScratchDir dir;
    const std::wstring oldTmp = Env(L"TMP");
    SetEnvironmentVariableW(L"TMP", dir.path().c_str());
    const std::wstring level = dir.File(L"{5D71384B-38EA-4fe7-8C03-64840F939E27}");
    seam::Get().elevated = 0;
    {
        CProduct p;
        EXPECT_EQ(p.downloadFolder, level + L"\\DownLoad");
        EXPECT_TRUE(IsDir(p.downloadFolder));
        EXPECT_EQ(p.productKey, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe");
        EXPECT_EQ(p.minFreeSpace, 2048);
        EXPECT_EQ(p.iniBufferSize, 1024);
        EXPECT_EQ(p.requiredSpace, 100);
    }
    RemoveTree(level);

    // Elevated, construction (before start-up knows) makes nothing in the
    // user's temporary folder; start-up places the record again inside the
    // working folder, where the online package's cabinet goes too.
    seam::Get().elevated = 1;
    CProduct elevated;
    EXPECT_EQ(elevated.downloadFolder, level + L"\\DownLoad");
    EXPECT_FALSE(IsDir(level));
    ASSERT_TRUE(UseElevatedWorkFolder());
    const std::wstring work = ElevatedWorkFolder();
    elevated.PlaceDownloadFolder(true);
    EXPECT_EQ(elevated.downloadFolder, work + L"\\{5D71384B-38EA-4fe7-8C03-64840F939E27}\\DownLoad");
    EXPECT_TRUE(IsDir(elevated.downloadFolder));
    const std::wstring package = MakeTempFileName();
    EXPECT_EQ(package.rfind(work + L"\\!@t", 0), 0u) << WideToUtf8(package);
    seam::Get().elevated = -1;
    ReleaseElevatedWorkFolder();
    EXPECT_FALSE(IsDir(work));
    EXPECT_FALSE(IsDir(level));
    SetEnvironmentVariableW(L"TMP", oldTmp.empty() ? nullptr : oldTmp.c_str());
}

}  // namespace
