// The offline-package helper through the force-update seam. The test program
// carries the network library (329) and these "EXE" resources:
//   330  the signed setup stand-in (file version 3.2.1.900)
//   331  a placeholder that is no program
//   332  the stand-in without a signature
//   333  the stand-in signed in the resource form only
// The helper is told which one to read; 339 is none.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "exit_cleanup.h"
#include "file_version.h"
#include "work_folder.h"
#include "ini_sign.h"
#include "md5_check.h"
#include "offline_pack.h"
#include "resource_unpack.h"
#include "own_module.h"
#include "paths.h"
#include "product.h"
#include "temp_names.h"
#include "test_seams.h"
#include "support/test_support.h"
#include "zeq_settings.h"

namespace {

using testsupport::ModuleFolder;
using testsupport::ReadLines;
using testsupport::ScratchDir;
using testsupport::WideToUtf8;

constexpr UINT kSigned = 330, kPlaceholder = 331, kUnsigned = 332, kResourceSigned = 333, kMissing = 339;
constexpr wchar_t kCarriedVersion[] = L"3.2.1.900";
constexpr wchar_t kUntouched[] = L"untouched";

struct Call {
    std::wstring url;
    std::string parameters;
    uint32_t timeoutMs;
};

// A provider that records each attempt and answers by scheme.
struct FakeConsole {
    std::vector<Call> calls;
    bool httpsFails = false, httpFails = false;
    std::string reply;

    void Install() {
        SetForceUpdateQuery([this](const std::wstring& url, const std::string& parameters, uint32_t ms,
                                   std::string* out) {
            calls.push_back({url, parameters, ms});
            bool https = url.compare(0, 8, L"https://") == 0;
            if (https ? httpsFails : httpFails) return false;
            *out = reply;
            return true;
        });
    }
};

std::wstring ApiUrl(const wchar_t* scheme) {
    return std::wstring(scheme) + ZEQ_SETTING_CONSOLE_API_HOST + L"/api/custom/forceupdate";
}

std::wstring ExpectedPackagePath() {
    return TempFolderWithSlash() + L"{5D71384B-38EA-4fe7-8C03-64840F939E27}\\" + GetOwnFileName();
}

void Fresh(UINT resourceId) {
    OfflinePackTestAccess::Reset();
    OfflinePackTestAccess::SetResourceId(resourceId);
    g_Product.packageVersion = kUntouched;
}

class OfflinePack : public ::testing::Test {
protected:
    // Unelevated: the carried program goes to the folder of the fixed name
    // (an elevated run makes a folder of its own, the elevated road's test).
    void SetUp() override { seam::Get().elevated = 0; }
    void TearDown() override {
        seam::Get().elevated = -1;
        SetForceUpdateQuery(nullptr);
        OfflinePackTestAccess::SetWaitHook(nullptr);
        OfflinePackTestAccess::Reset();
    }
};

TEST_F(OfflinePack, OnlyATrustedCarriedProgramIsUsedAndOnlyThenIsTheConsoleAsked) {
    struct Row {
        const char* name;
        UINT resource;
    } rows[] = {
        {"no resource", kMissing},
        {"placeholder", kPlaceholder},
        {"unsigned program", kUnsigned},
        {"resource signature only", kResourceSigned},
    };
    FakeConsole console;
    console.reply = R"({"errorno":0,"data":{"opentierver":"9.0.0.0"}})";
    console.Install();
    COfflinePackHelper* helper = COfflinePackHelper::GetInstance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh(row.resource);
        EXPECT_TRUE(helper->NeedDownload());
        EXPECT_EQ(helper->GetState(), COfflinePackHelper::kPrepared);
        EXPECT_FALSE(helper->IsPackageUsable());
        EXPECT_EQ(helper->GetPackagePath(), L"");
        EXPECT_EQ(helper->GetPackageVersion(), L"0.0.0.0");
        EXPECT_EQ(g_Product.packageVersion, kUntouched);
        EXPECT_TRUE(console.calls.empty());
    }

    // The signed program with no console at all: the query counts as
    // failed, so the carried package is used.
    SetForceUpdateQuery(nullptr);
    Fresh(kSigned);
    EXPECT_FALSE(helper->NeedDownload());
    EXPECT_TRUE(helper->IsPackageUsable());
    EXPECT_EQ(helper->GetPackagePath(), ExpectedPackagePath());
    EXPECT_EQ(helper->GetPackageVersion(), kCarriedVersion);
    EXPECT_EQ(g_Product.packageVersion, kCarriedVersion);
    // Answers come from the stored results: a package deleted afterwards is
    // no longer usable, but nothing is written again.
    ASSERT_TRUE(DeleteFileW(ExpectedPackagePath().c_str())) << GetLastError();
    EXPECT_FALSE(helper->NeedDownload());
    EXPECT_FALSE(helper->IsPackageUsable());
    EXPECT_FALSE(PathExists(ExpectedPackagePath()));

    // The package is saved under the installer's own name without the
    // prefix that only asks for a silent run.
    struct NameRow {
        const wchar_t* own;
        const wchar_t* saved;
    } names[] = {
        {L"S_ZeqInstaller.exe", L"ZeqInstaller.exe"},
        {L"s_ZeqInstaller.exe", L"ZeqInstaller.exe"},
        {L"S_S_x.exe", L"S_x.exe"},
        {L"ZeqInstaller.exe", L"ZeqInstaller.exe"},
        {L"xS_.exe", L"xS_.exe"},
        {L"S_", L""},
        {L"S", L"S"},
        {L"", L""},
    };
    for (const NameRow& name : names) EXPECT_EQ(FileNameWithoutSilentPrefix(name.own), name.saved) << name.own;
}

// Elevated, the carried program (the setup program of the offline road)
// is written into a folder made new inside the working folder.
TEST_F(OfflinePack, ElevatedTheCarriedProgramGoesIntoTheWorkingFolder) {
    seam::Get().elevated = 1;
    ASSERT_TRUE(UseElevatedWorkFolder());
    const std::wstring work = ElevatedWorkFolder();
    ASSERT_FALSE(work.empty());
    SetForceUpdateQuery(nullptr);
    Fresh(kSigned);
    COfflinePackHelper* helper = COfflinePackHelper::GetInstance();
    EXPECT_FALSE(helper->NeedDownload());
    EXPECT_TRUE(helper->IsPackageUsable());
    const std::wstring path = helper->GetPackagePath();
    EXPECT_EQ(path.rfind(work + L"\\{5D71384B-38EA-4fe7-8C03-64840F939E27}", 0), 0u) << WideToUtf8(path);
    EXPECT_EQ(path.substr(path.rfind(L'\\') + 1), GetOwnFileName());
    OfflinePackTestAccess::Reset();
    seam::Get().elevated = -1;
    RunExitCleanups();
    // What is still open goes at the next boot where the root keeps users
    // out, else at the next run's sweep.
    EXPECT_TRUE(!PathExists(work) || testsupport::PendingDeletesUnder(work).empty() != ElevatedWorkRoot().keepsUsersOut)
        << WideToUtf8(work);
}

TEST_F(OfflinePack, TheConsoleReplyDecidesOnlyWhenItHasTheRightShape) {
    struct Row {
        const char* reply;
        bool needDownload;
        bool httpsFails = false, httpFails = false;
    } rows[] = {
        {R"({"errorno":0,"data":{"opentierver":"3.2.1.901"}})", true},
        {R"({"data":{"opentierver":"3.2.2.0"}})", true},
        {R"({"errorno":0,"data":{"opentierver":"4"}})", true},
        {R"({"errorno":0,"data":{"opentierver":"3.2.1.900"}})", false},
        {R"({"errorno":0,"data":{"opentierver":"3.2.1.899"}})", false},
        {R"({"errorno":0,"data":{"opentierver":"3.1"}})", false},
        {R"({"errorno":5,"data":{"opentierver":"9.0.0.0"}})", false},
        {R"({"errorno":"0","data":{"opentierver":"9.0.0.0"}})", false},
        {R"({"errorno":0.0,"data":{"opentierver":"9.0.0.0"}})", false},
        {R"({"errorno":null,"data":{"opentierver":"9.0.0.0"}})", false},
        {R"({"errno":0,"data":{"opentierver":"9.0.0.0"}})", true},
        {R"({"errorno":0,"data":{}})", false},
        {R"({"errorno":0,"data":[{"opentierver":"9.0.0.0"}]})", false},
        {R"({"errorno":0,"data":"9.0.0.0"})", false},
        {R"({"errorno":0})", false},
        {R"({"errorno":0,"data":{"opentierver":9}})", false},
        {R"({"errorno":0,"data":{"version":"9.0.0.0"}})", false},
        {R"([{"errorno":0,"data":{"opentierver":"9.0.0.0"}}])", false},
        {"null", false},
        {"<html>502 Bad Gateway</html>", false},
        {"", false},
        // The https attempt fails and the http reply decides.
        {R"({"errorno":0,"data":{"opentierver":"9.0.0.0"}})", true, true},
        {R"({"errorno":0,"data":{"opentierver":"1.0.0.0"}})", false, true},
        {R"({"errorno":0,"data":{"opentierver":"9.0.0.0"}})", false, true, true},
    };
    COfflinePackHelper* helper = COfflinePackHelper::GetInstance();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reply) + (row.httpsFails ? " after a failed https attempt" : "") +
                     (row.httpFails ? ", http failing too" : ""));
        FakeConsole console;
        console.reply = row.reply;
        console.httpsFails = row.httpsFails;
        console.httpFails = row.httpFails;
        console.Install();
        Fresh(kSigned);
        EXPECT_EQ(helper->NeedDownload(), row.needDownload);
        EXPECT_TRUE(helper->IsPackageUsable());
        EXPECT_EQ(g_Product.packageVersion, row.needDownload ? kUntouched : kCarriedVersion);
        ASSERT_EQ(console.calls.size(), row.httpsFails ? 2u : 1u);
        EXPECT_EQ(console.calls[0].url, ApiUrl(L"https://"));
        if (row.httpsFails) {
            EXPECT_EQ(console.calls[1].url, ApiUrl(L"http://"));
        }
        for (const Call& call : console.calls) {
            EXPECT_EQ(call.parameters, R"({"src":"inst"})");
            EXPECT_EQ(call.timeoutMs, 10000u);
        }
    }

    // The test build's seams file answers in place of any provider (the
    // whole program's tests fix the console's word that way).
    ScratchDir scratch;
    FakeConsole console;
    console.reply = R"({"errorno":0,"data":{"opentierver":"1.0.0.0"}})";
    console.Install();
    seam::Facts& f = seam::Get();
    f.logFile = scratch.File(L"steps.log");
    f.forceUpdateSet = true;
    f.forceUpdateFail = L"https";
    f.forceUpdateReply = LR"({"errorno":0,"data":{"opentierver":"3.2.1.901"}})";
    Fresh(kSigned);
    EXPECT_TRUE(helper->NeedDownload());
    EXPECT_TRUE(console.calls.empty());
    std::vector<std::wstring> expected = {
        L"forceupdate|" + ApiUrl(L"https://") + LR"(|{"src":"inst"}|10000|failed)",
        L"forceupdate|" + ApiUrl(L"http://") + LR"(|{"src":"inst"}|10000|answered)",
    };
    EXPECT_EQ(ReadLines(f.logFile), expected);
}

// A caller that arrives while the first one waits for the console polls
// every 100 ms until the preparation is done, and gets its result; the
// console is asked once.
TEST_F(OfflinePack, LatecomersWaitForTheFirstPreparation) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE inQuery = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE latecomerWaits = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(release && inQuery && latecomerWaits);
    std::atomic<int> queries{0};
    SetForceUpdateQuery([&](const std::wstring&, const std::string&, uint32_t, std::string* reply) {
        ++queries;
        SetEvent(inQuery);
        WaitForSingleObject(release, testsupport::kHangGuardMs);
        *reply = R"({"errorno":0,"data":{"opentierver":"3.2.1.901"}})";
        return true;
    });
    std::vector<DWORD> waits;
    OfflinePackTestAccess::SetWaitHook([&](DWORD ms) {
        waits.push_back(ms);
        SetEvent(latecomerWaits);
    });
    Fresh(kSigned);
    COfflinePackHelper* helper = COfflinePackHelper::GetInstance();
    EXPECT_EQ(helper->GetState(), COfflinePackHelper::kNotPrepared);

    bool first = false, second = false;
    std::thread a([&] { first = helper->NeedDownload(); });
    ASSERT_EQ(WaitForSingleObject(inQuery, testsupport::kHangGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(helper->GetState(), COfflinePackHelper::kPreparing);
    std::thread b([&] { second = helper->NeedDownload(); });
    ASSERT_EQ(WaitForSingleObject(latecomerWaits, testsupport::kHangGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(helper->GetState(), COfflinePackHelper::kPreparing);
    SetEvent(release);
    a.join();
    b.join();

    EXPECT_EQ(helper->GetState(), COfflinePackHelper::kPrepared);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(queries.load(), 1);
    ASSERT_FALSE(waits.empty());
    for (DWORD ms : waits) EXPECT_EQ(ms, 100u);
    CloseHandle(release);
    CloseHandle(inQuery);
    CloseHandle(latecomerWaits);
}

// The online package the test build serves names the setup stand-in the way
// the install road checks it, and its variants differ from it where they
// should.
TEST_F(OfflinePack, TheBuildsOnlinePackageDescribesTheSetupStandIn) {
    const std::wstring bin = ModuleFolder();
    const std::wstring package = bin.substr(0, bin.find_last_of(L'\\')) + L"\\package";
    const std::wstring standin = bin + L"\\ZeqSetupStandin.exe";
    auto read = [](const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
        wchar_t buf[512] = {};
        GetPrivateProfileStringW(section, key, L"", buf, 512, ini.c_str());
        return std::wstring(buf);
    };
    struct Row {
        const wchar_t* cabinet;
        bool signatureValid;
        bool customWnd;
        const wchar_t* firstLogo;
    } rows[] = {
        {L"setup.cab", true, true, L"antivirus.png"},
        {L"tampered_ini\\setup.cab", false, true, L"antivirus.png"},
        {L"no_custom_wnd\\setup.cab", true, false, L""},
        {L"unsafe_logos\\setup.cab", true, true, L"C:\\zeq_icons\\antivirus.png"},
    };
    std::wstring version;
    ASSERT_TRUE(GetFileVersionString(standin.c_str(), &version));
    EXPECT_EQ(version, kCarriedVersion);
    for (const Row& row : rows) {
        SCOPED_TRACE(testsupport::WideToUtf8(row.cabinet));
        ScratchDir scratch;
        ASSERT_TRUE(ExtractCabFile((package + L"\\" + row.cabinet).c_str(), scratch.path().c_str()));
        const std::wstring ini = scratch.File(L"Setup.ini");
        EXPECT_EQ(IsIniSignDataValid(ini.c_str()), row.signatureValid ? TRUE : FALSE);
        EXPECT_EQ(read(ini, L"ZeqInstaller", L"Product"), L"Opentier");
        EXPECT_EQ(read(ini, L"Opentier", L"Version"), kCarriedVersion);
        EXPECT_TRUE(FileMatchesMd5(read(ini, L"Opentier", L"MD5FileID").c_str(), standin.c_str()));
        std::wstring urls = read(ini, L"Opentier", L"Urls");
        EXPECT_EQ(urls.find(L"/safe_online/"), std::wstring::npos) << testsupport::WideToUtf8(urls);
        EXPECT_NE(urls.find(L"/zeq_setup/"), std::wstring::npos);
        EXPECT_FALSE(read(ini, L"Opentier", L"SetupParam").empty());
        EXPECT_EQ(read(ini, L"Opentier", L"IsBeta"), L"0");
        const std::wstring custom = scratch.File(L"custom_wnd.ini");
        EXPECT_EQ(PathExists(custom), row.customWnd);
        if (!row.customWnd) continue;
        EXPECT_EQ(read(custom, L"Products", L"newitems"), L"antivirus,firewall,browser");
        EXPECT_EQ(read(custom, L"antivirus", L"smalllogo"), row.firstLogo);
        EXPECT_EQ(read(custom, L"Products", L"name"), L"Zeq安全云");
        for (const wchar_t* icon : {L"antivirus.png", L"firewall.png", L"browser.png"}) {
            HANDLE f = CreateFileW(scratch.File(icon).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   0, nullptr);
            ASSERT_NE(f, INVALID_HANDLE_VALUE);
            unsigned char head[24] = {};
            DWORD got = 0;
            ReadFile(f, head, sizeof head, &got, nullptr);
            CloseHandle(f);
            ASSERT_EQ(got, sizeof head);
            EXPECT_EQ(memcmp(head, "\x89PNG", 4), 0);
            EXPECT_EQ(head[19], 16);  // width, big-endian at 16
            EXPECT_EQ(head[23], 16);  // height
        }
    }
    // Only the middle component lacks "ids" in the served package.
    ScratchDir scratch;
    ASSERT_TRUE(ExtractCabFile((package + L"\\setup.cab").c_str(), scratch.path().c_str()));
    const std::wstring custom = scratch.File(L"custom_wnd.ini");
    EXPECT_FALSE(read(custom, L"antivirus", L"ids").empty());
    EXPECT_TRUE(read(custom, L"firewall", L"ids").empty());
    EXPECT_FALSE(read(custom, L"browser", L"ids").empty());
}

}  // namespace
