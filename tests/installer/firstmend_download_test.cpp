// The first-aid tool fetched from the maker's host (the loopback host) when
// the product has no usable copy: which cabinet is asked for, and what
// happens to good and bad cabinets.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <thread>
#include <vector>

#include "admin_folder.h"
#include "firstmend.h"
#include "installer/install_task_support.h"
#include "support/links.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "work_folder.h"

using namespace setuptest;
using testsupport::ScratchDir;

namespace {

const wchar_t kAppPathKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe";
const wchar_t kCab64[] = L"firstmendexe_880765522ded7527821ce7448af08018_5.1.64.1181.cab";
const wchar_t kCab32[] = L"firstmendexe_ce61817f687d599de13ee9deb1af83e2_5.1.0.1181.cab";
// The stop test's rules file, whose name the host writes as the rule's,
// and the file in the host's control folder that releases its held answer.
const char kStallRule[] = "firstmend-stall";
const wchar_t kStallRelease[] = L"firstmend-stall.release";

std::wstring Env(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n && n < 1024 ? value : L"";
}

std::wstring BuildDir() {
    std::wstring bin = BinDir();
    return bin.substr(0, bin.find_last_of(L"\\/"));
}

// Names in the user's temporary folder that end with the extension.
std::vector<std::wstring> TempFiles(const wchar_t* extension) {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((std::wstring(temp) + L"*" + extension).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

// Whether folder holds a "{GUID}" folder with the tool in it: a cabinet's
// extraction.
bool HasExtractionIn(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\{*}").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do found = found || ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                         testsupport::Exists(folder + L"\\" + fd.cFileName + L"\\Firstmend.exe"));
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return found;
}

class FirstmendDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Wine's token holds the Administrators group: the elevated road is
        // asked for by name.
        seam::Get().elevated = 0;
        root_ = Env(L"ZEQ_HOST_ROOT");
        log_ = Env(L"ZEQ_HOST_LOG");
        ASSERT_FALSE(root_.empty()) << "needs the loopback hosts";
        SHCreateDirectoryExW(nullptr, (root_ + L"\\firstmend").c_str(), nullptr);
        record_ = scratch_.File(L"firstmend_record.txt");
        SetEnvironmentVariableW(L"ZEQ_FIRSTMEND_RECORD", record_.c_str());
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, KEY_WOW64_32KEY, 0);
    }
    void TearDown() override {
        seam::Get().elevated = -1;
        seam::SetFirstmendDownloadWait(0);
        if (!control_.empty()) DeleteFileW(control_.c_str());
        DeleteFileW((Env(L"ZEQ_HOST_CONTROL") + L"\\" + kStallRelease).c_str());
        DeleteFileW(Served(kCab64).c_str());
        DeleteFileW(Served(kCab32).c_str());
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, KEY_WOW64_32KEY, 0);
        SetEnvironmentVariableW(L"ZEQ_FIRSTMEND_RECORD", nullptr);
    }
    std::wstring Served(const wchar_t* name) const { return root_ + L"\\firstmend\\" + name; }

    // The host's lines of that event for the tool's cabinets so far, as
    // "path sign=verdict": "request" once an answer is over, "begin" when a
    // held-back one starts. A held-back answer that the stop test left
    // behind ends in a later test: those lines count only when asked for.
    std::vector<std::string> CabinetRequests(const char* event = "request", bool heldBack = false) const {
        std::vector<std::string> out;
        const std::string kind = std::string("\"event\": \"") + event + "\"";
        for (const auto& wline : testsupport::ReadLines(log_)) {
            std::string line = testsupport::WideToUtf8(wline);
            size_t at = line.find("\"path\": \"/firstmend/");
            if (at == std::string::npos || line.find(kind) == std::string::npos) continue;
            if (!heldBack && line.find("\"rule\": \"" + std::string(kStallRule)) != std::string::npos) continue;
            size_t start = at + 9, end = line.find('"', start);
            std::string entry = line.substr(start, end - start);
            size_t check = line.find("\"sign_check\": \"");
            if (check != std::string::npos)
                entry += " sign=" + line.substr(check + 15, line.find('"', check + 15) - check - 15);
            out.push_back(entry);
        }
        return out;
    }

    // Both cabinets served, their answers held back until the returned file
    // is made; "" when the rules could not be written. The host's own limit
    // lies beyond every wait of the tests: it only spares the host a test
    // that died before its release.
    std::wstring HoldCabinets() {
        if (!CopyTo(BuildDir() + L"\\cabs\\firstmend.cab", Served(kCab64)) ||
            !CopyTo(BuildDir() + L"\\cabs\\firstmend.cab", Served(kCab32)))
            return L"";
        const std::wstring release = Env(L"ZEQ_HOST_CONTROL") + L"\\" + kStallRelease;
        DeleteFileW(release.c_str());
        control_ = Env(L"ZEQ_HOST_CONTROL") + L"\\" + testsupport::Utf8ToWide(kStallRule) + L".json";
        std::string rules = "{\"rules\": [";
        for (const wchar_t* cab : {kCab64, kCab32})
            rules += std::string(cab == kCab64 ? "" : ", ") + "{\"path\": \"/firstmend/" + testsupport::WideToUtf8(cab) +
                     "\", \"action\": \"stall\", \"seconds\": " + std::to_string(2 * testsupport::kHangGuardSeconds) +
                     ", \"until\": \"" + testsupport::WideToUtf8(kStallRelease) + "\"}";
        return testsupport::WriteTextFile(control_, rules + "]}") ? release : L"";
    }

    // The stand-in writes its record before it ends: no record and none
    // running means none was started.
    void ExpectNoToolStarted() const {
        EXPECT_EQ(0, testsupport::RunningChildrenNamed(L"Firstmend.exe"));
        EXPECT_TRUE(testsupport::ReadLines(record_).empty()) << "no tool was started";
    }

    ScratchDir scratch_;
    std::wstring root_, log_, record_;
    std::wstring control_;  // a rules file of the host, gone with the test
};

}  // namespace

TEST_F(FirstmendDownloadTest, CabinetFromTheMakersHost) {
    const std::wstring goodCab = BuildDir() + L"\\cabs\\firstmend.cab";
    const std::wstring unsignedCab = FixtureDir() + L"\\firstmend_unsigned.cab";
    ASSERT_TRUE(testsupport::Exists(goodCab));
    struct Row {
        const char* what;
        std::wstring served;  // file served under the cabinet's name; empty: none (404)
        bool installedUnsigned;
        bool started;
    } rows[] = {
        {"good cabinet", goodCab, false, true},
        {"good cabinet, installed copy unsigned", goodCab, true, true},
        {"no cabinet on the host", L"", false, false},
        {"not a cabinet", BinDir() + L"\\Firstmend.exe", false, false},
        {"cabinet with an unsigned tool", unsignedCab, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        DeleteFileW(record_.c_str());
        DeleteFileW(Served(kCab64).c_str());
        DeleteFileW(Served(kCab32).c_str());
        if (!r.served.empty()) {
            // Served under both names: the test shows which one is asked for.
            ASSERT_TRUE(CopyTo(r.served, Served(kCab64)));
            ASSERT_TRUE(CopyTo(r.served, Served(kCab32)));
        }
        ScratchDir product;
        if (r.installedUnsigned) {
            std::wstring firstaid = product.File(L"firstaid");
            CreateDirectoryW(firstaid.c_str(), nullptr);
            ASSERT_TRUE(CopyTo(FixtureDir() + L"\\FirstmendUnsigned.exe", firstaid + L"\\firstmend.exe"));
            HKEY key = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, 0, nullptr, 0,
                                                     KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
            std::wstring value = product.path() + L"\\";
            RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           (DWORD)((value.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
        }
        size_t requestsBefore = CabinetRequests().size();
        size_t cabsBefore = TempFiles(L".cab").size();

        EXPECT_EQ(r.started, RunFirstmendTool());

        // The host writes its line after the answer, maybe after the road has it.
        std::vector<std::string> requests;
        testsupport::WaitFor([&] { return (requests = CabinetRequests()).size() > requestsBefore; }, testsupport::kHangGuardMs);
        ASSERT_EQ(requestsBefore + 1, requests.size());
        // The loopback session runs on 64-bit Windows for both builds.
        EXPECT_EQ("/firstmend/" + testsupport::WideToUtf8(kCab64) + " sign=ok", requests.back());
        EXPECT_EQ(cabsBefore, TempFiles(L".cab").size()) << "the downloaded cabinet is deleted";
        if (r.started) {
            testsupport::WaitFor([&] { return !testsupport::ReadLines(record_).empty(); }, testsupport::kHangGuardMs);
            std::vector<std::wstring> runs = testsupport::ReadLines(record_);
            ASSERT_EQ(1u, runs.size());
            EXPECT_EQ(std::wstring::npos, runs[0].find(L"\\Temp\\")) << "started from its application-data copy";
            EXPECT_NE(std::wstring::npos, runs[0].find(L".tmp\\Firstmend.exe|PromptCP=0"));
            // Its record comes before its end: the next row's look for a
            // running tool must not find this one.
            EXPECT_TRUE(testsupport::WaitFor([] { return testsupport::RunningChildrenNamed(L"Firstmend.exe") == 0; },
                                             testsupport::kHangGuardMs))
                << "the started tool never ended";
        } else {
            ExpectNoToolStarted();
        }
    }
}

// A set stop event ends the road's wait for the download, here of a
// cabinet the host holds back until the test releases it, and nothing is
// started. The road's own limit is set beyond every wait of the test, so
// only the stop can end the wait before the release.
TEST_F(FirstmendDownloadTest, StopEndsTheWaitForTheDownload) {
    const std::wstring release = HoldCabinets();
    ASSERT_FALSE(release.empty());
    seam::SetFirstmendDownloadWait(INFINITE);
    const size_t requestsBefore = CabinetRequests("begin", true).size();
    const size_t answersBefore = CabinetRequests("request", true).size();
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, stop);
    bool started = true;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread road([&] {
        started = RunFirstmendTool(stop);
        SetEvent(done);
    });
    // The host holds the answer back: the road waits for a transfer under way.
    EXPECT_TRUE(testsupport::WaitFor([&] { return CabinetRequests("begin", true).size() > requestsBefore; }, testsupport::kHangGuardMs));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(done, 0)) << "the wait ended before the stop";
    SetEvent(stop);
    // The answer is still held and the road's limit lies beyond this wait:
    // only the stop can end it.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, testsupport::kHangGuardMs)) << "the wait ended on the stop";
    EXPECT_EQ(answersBefore, CabinetRequests("request", true).size()) << "the held-back answer was never sent";
    testsupport::WriteTextFile(release, "go\n");
    road.join();
    CloseHandle(done);
    CloseHandle(stop);
    EXPECT_FALSE(started);
    ExpectNoToolStarted();
}

// Without a stop, the road's own limit ends the wait for a download that
// does not come (the limit cut short here), and nothing is started; the
// transfer left behind removes its cabinet once it has it.
TEST_F(FirstmendDownloadTest, TheRoadsLimitEndsTheWaitForADownloadThatDoesNotCome) {
    const std::wstring release = HoldCabinets();
    ASSERT_FALSE(release.empty());
    const size_t cabsBefore = TempFiles(L".cab").size();
    const size_t answersBefore = CabinetRequests("request", true).size();
    seam::SetFirstmendDownloadWait(300);
    EXPECT_FALSE(RunFirstmendTool());
    EXPECT_EQ(answersBefore, CabinetRequests("request", true).size()) << "the held-back answer was never sent";
    testsupport::WriteTextFile(release, "go\n");
    EXPECT_TRUE(testsupport::WaitFor([&] { return CabinetRequests("request", true).size() > answersBefore; },
                                     testsupport::kHangGuardMs))
        << "the transfer left behind gets its answer";
    EXPECT_TRUE(testsupport::WaitFor([&] { return TempFiles(L".cab").size() == cabsBefore; }, testsupport::kHangGuardMs))
        << "the transfer left behind removes its cabinet";
    ExpectNoToolStarted();
}

// Elevated, the installed product's first-aid copy is taken only from a
// folder that passes as the product's own: reached through a link it is
// passed over and the tool comes from the maker's host instead. Inside
// Program Files the rule asks for links alone.
TEST_F(FirstmendDownloadTest, ElevatedTheProductsCopyComesOnlyFromASafeFolder) {
    ASSERT_TRUE(CopyTo(BuildDir() + L"\\cabs\\firstmend.cab", Served(kCab64)));
    ASSERT_TRUE(CopyTo(BuildDir() + L"\\cabs\\firstmend.cab", Served(kCab32)));
    const std::wstring pf = SystemProgramFilesFolders().at(0);
    ScratchDir elsewhere;
    const std::wstring inPf = pf + L"\\ZeqFirstaidTest", linked = pf + L"\\ZeqFirstaidLink";
    for (const std::wstring& product : {inPf, elsewhere.path()}) {
        const std::wstring firstaid = product + L"\\firstaid";
        SHCreateDirectoryExW(nullptr, firstaid.c_str(), nullptr);
        ASSERT_TRUE(CopyTo(BinDir() + L"\\Firstmend.exe", firstaid + L"\\firstmend.exe"));
    }
    auto link = testsupport::links::MakeFolderLink(testsupport::links::LinkKind::Junction, linked, elsewhere.path());
    ASSERT_TRUE(link.made) << link.why;
    const struct {
        const char* what;
        std::wstring path;
        bool downloaded;
    } rows[] = {
        {"a folder under Program Files", inPf, false},
        {"a link under Program Files", linked, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        DeleteFileW(record_.c_str());
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPathKey, 0, nullptr, 0,
                                                 KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
        RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(r.path.c_str()),
                       (DWORD)((r.path.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        const size_t requestsBefore = CabinetRequests().size();
        seam::Get().elevated = 1;
        std::vector<std::wstring> runs;
        {
            WorkFolderInUse work;
            ASSERT_TRUE(work.ok());
            EXPECT_TRUE(RunFirstmendTool());
            seam::Get().elevated = 0;
            // A download leaves its extraction, a "{GUID}" folder, in the
            // working folder; the product's copy leaves none.
            ASSERT_EQ(r.downloaded, HasExtractionIn(ElevatedWorkFolder()))
                << (r.downloaded ? "the tool came from the product's copy" : "the product's copy was passed over");
            testsupport::WaitFor([&] { return !testsupport::ReadLines(record_).empty(); }, testsupport::kHangGuardMs);
            runs = testsupport::ReadLines(record_);
            ASSERT_EQ(1u, runs.size());
            const std::wstring from = L"ran|" + work.AppData() + L"\\{";
            EXPECT_EQ(0, _wcsnicmp(runs[0].c_str(), from.c_str(), from.size())) << testsupport::WideToUtf8(runs[0]);
            EXPECT_TRUE(testsupport::WaitFor([] { return testsupport::RunningChildrenNamed(L"Firstmend.exe") == 0; },
                                             testsupport::kHangGuardMs));
        }
        if (r.downloaded) {
            // The host writes its line after the answer, maybe after the road has it.
            EXPECT_TRUE(testsupport::WaitFor([&] { return CabinetRequests().size() > requestsBefore; },
                                             testsupport::kHangGuardMs));
        } else {
            // Nothing was asked of the host: no line can come later.
            EXPECT_EQ(requestsBefore, CabinetRequests().size());
        }
    }
    if (link.hostLink)
        testsupport::links::RemoveHostLink(linked);
    else
        RemoveDirectoryW(linked.c_str());
    testsupport::RemoveTree(inPf);
}
