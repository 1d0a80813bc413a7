// The silent install road of the real ZeqInstaller.exe (test build) end to
// end against the loopback hosts: the online package, the setup program's
// download and trust checks, its run (our stand-in, following a plan) and
// its status records, up to the exit code. The rows run one after another:
// the installer's mutex, the setup program's mutex and the download folder
// belong to the whole machine.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "product.h"
#include "support/fake_product.h"
#include "support/links.h"
#include "support/test_support.h"
#include "work_folder.h"

namespace {

using testsupport::Child;
using testsupport::ScratchDir;
using testsupport::Utf8ToWide;
using testsupport::WideToUtf8;

// String 155's path, string 143's path and the path the package's Urls names.
const std::wstring kPackagePath = L"/Dadidez_eve/setup.cab";
const std::wstring kFallbackPath = L"/safe_online/setup.exe";
const std::wstring kUrlsPath = Utf8ToWide(ZEQ_TEST_URLS_PATH);

// Running, progress at 10, 40 and 99, done; the mutex held for 3 s.
const char kSuccessPlan[] = "reports=3600,3605:10,3605:40,3605:99,3606\nhold_ms=3000\nreport_gap_ms=100\n";

std::wstring Env(const wchar_t* name) {
    wchar_t buf[1024] = {};
    DWORD n = GetEnvironmentVariableW(name, buf, 1024);
    return n && n < 1024 ? buf : L"";
}

// A string or number field of one JSON line of the hosts' log.
std::wstring JsonField(const std::wstring& line, const std::wstring& name) {
    std::wstring key = L"\"" + name + L"\": ";
    size_t at = line.find(key);
    if (at == std::wstring::npos) return L"";
    at += key.size();
    if (line[at] == L'"') {
        size_t end = line.find(L'"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(L",}", at);
    return line.substr(at, end - at);
}

struct Request {
    std::wstring path, query, status;
};

// The requests the hosts answered from the object's making on. The host
// writes a request's line once its answer is over, after the client may
// have gone: each request it has read ("read" line) is waited for.
class HostLog {
public:
    HostLog() : skip_(testsupport::ReadLines(Env(L"ZEQ_HOST_LOG")).size()) {}
    std::vector<Request> Requests() const {
        std::vector<Request> out;
        bool complete = testsupport::WaitFor(
            [&] {
                out.clear();
                std::set<std::wstring> read, answered;
                std::vector<std::wstring> lines = testsupport::ReadLines(Env(L"ZEQ_HOST_LOG"));
                for (size_t i = skip_; i < lines.size(); ++i) {
                    if (lines[i].empty() || lines[i].back() != L'}') continue;  // still being written
                    std::wstring event = JsonField(lines[i], L"event");
                    if (event == L"read") read.insert(JsonField(lines[i], L"id"));
                    if (event != L"request") continue;
                    answered.insert(JsonField(lines[i], L"id"));
                    out.push_back({JsonField(lines[i], L"path"), JsonField(lines[i], L"query"),
                                   JsonField(lines[i], L"status")});
                }
                return std::includes(answered.begin(), answered.end(), read.begin(), read.end());
            },
            testsupport::kHangGuardMs);
        EXPECT_TRUE(complete) << "the hosts never logged a request they had read";
        return out;
    }

private:
    size_t skip_;
};

// The hosts' rules for one run, gone after it.
class HostRules {
public:
    explicit HostRules(const std::string& rules) : file_(Env(L"ZEQ_HOST_CONTROL") + L"\\install-road.json") {
        testsupport::WriteTextFile(file_, "{\"rules\": [" + rules + "]}\n");
    }
    ~HostRules() { DeleteFileW(file_.c_str()); }

private:
    std::wstring file_;
};

// A rule that serves another file of the package folder at a path.
std::string Serve(const std::wstring& path, const std::string& file) {
    return "{\"path\": \"" + WideToUtf8(path) + "\", \"file\": \"/package/" + file + "\"}";
}
// The connection closed without an answer (libcurl may try a reused
// connection once more), or a refusing answer.
std::string Refuse(const std::wstring& path) {
    return "{\"path\": \"" + WideToUtf8(path) + "\", \"action\": \"refuse\"}";
}
std::string Forbid(const std::wstring& path) {
    return "{\"path\": \"" + WideToUtf8(path) + "\", \"status\": 403, \"body\": \"refused\\n\"}";
}

std::wstring DefaultFolder() {
    wchar_t programFiles[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE);
    return std::wstring(programFiles) + L"\\Zeq\\Virurir";
}

// Folder names compare without case, as the file system does ("VirUrir").
bool IsDefaultFolder(const std::wstring& folder) { return lstrcmpiW(folder.c_str(), DefaultFolder().c_str()) == 0; }

// What one run is given.
struct Road {
    std::string plan = kSuccessPlan;  // the stand-in's [plan] lines
    std::string rules;                // the hosts' rules, JSON objects
    std::string seams;                // more seam lines
    std::wstring program = L"ZeqInstaller.exe";
    std::wstring copyAs;  // run a copy of the program under this name
    std::wstring args = L"/S";
    // Works on the running installer from this process (its scratch
    // folder's record is readable meanwhile).
    std::function<void(const std::wstring& record)> during;
    // Once it holds for the stand-in's record, the installer is ended from
    // outside, as a deployment tool's time-out or the task manager ends it.
    std::function<bool(const std::wstring& record)> killWhen;
    // Works on what is left once the installer has ended, while the setup
    // program may still run.
    std::function<void(const std::wstring& record)> after;
    bool setupRunsOn = false;  // its end is not waited for
};

// What it left.
struct Outcome {
    bool finished = false;
    DWORD exitCode = 0;
    std::vector<std::wstring> log;     // the installer's trace
    std::vector<std::wstring> record;  // the stand-in's record; empty: it never ran
    std::vector<Request> requests;
    std::wstring marker;  // the install folder's marker file, "" when none
    std::wstring Record(const std::wstring& prefix) const {
        for (const std::wstring& l : record)
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return L"";
    }
    std::wstring Logged(const std::wstring& prefix) const {
        for (const std::wstring& l : log)
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return L"";
    }
    bool LoggedPrefix(const std::wstring& prefix) const {
        return std::any_of(log.begin(), log.end(), [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
    }
    int Requested(const std::wstring& path) const {
        return (int)std::count_if(requests.begin(), requests.end(), [&](const Request& r) { return r.path == path; });
    }
    std::wstring PackageQuery() const {
        for (const Request& r : requests)
            if (r.path == kPackagePath) return r.query;
        return L"";
    }
};

Outcome RunRoad(const Road& road) {
    ScratchDir dir;
    Outcome out;
    // A setup program left from an earlier run with the right MD5 would
    // spare the download; the installer makes the folder again.
    testsupport::RemoveTree(CProduct().downloadFolder);
    std::wstring plan = dir.File(L"setup_plan.ini"), record = dir.File(L"setup_record.txt");
    std::wstring seams = dir.File(L"seams.txt"), log = dir.File(L"run.log");
    testsupport::WriteTextFile(plan, "[plan]\n" + road.plan);
    testsupport::WriteTextFile(seams, road.seams + "log=" + WideToUtf8(log) + "\n");
    std::wstring program = testsupport::ModuleFolder() + L"\\" + road.program;
    if (!road.copyAs.empty()) {
        std::wstring copy = dir.File(road.copyAs);
        if (!CopyFileW(program.c_str(), copy.c_str(), FALSE)) return out;
        program = copy;
    }
    HostRules rules(road.rules);
    HostLog hostLog;
    Child child;
    if (!child.Start(program, road.args, {{L"ZEQ_TEST_SEAMS", seams}, {L"ZEQ_SETUP_PLAN", plan}})) return out;
    if (road.during) road.during(record);
    if (road.killWhen) {
        EXPECT_TRUE(testsupport::WaitFor([&] { return road.killWhen(record); }, testsupport::kHangGuardMs)) << "the run got nowhere";
        TerminateProcess(child.process(), 99);
    }
    testsupport::ChildResult res = child.Wait(testsupport::kHangGuardMs);
    if (road.after) road.after(record);
    // The setup program may outlive the installer by its mutex's hold.
    if (!road.setupRunsOn)
        testsupport::WaitFor([&] {
            std::vector<std::wstring> lines = testsupport::ReadLines(record);
            return lines.empty() || lines.back() == L"exit";
        }, testsupport::kHangGuardMs);
    out.finished = res.finished;
    out.exitCode = res.exitCode;
    out.log = testsupport::ReadLines(log);
    out.record = testsupport::ReadLines(record);
    out.requests = hostLog.Requests();
    std::wstring folder = out.Record(L"folder=");
    if (!folder.empty()) {
        std::vector<std::wstring> marker = testsupport::ReadLines(folder + L"\\installed.txt");
        if (!marker.empty()) out.marker = marker[0];
        DeleteFileW((folder + L"\\installed.txt").c_str());
        if (IsDefaultFolder(folder)) {
            RemoveDirectoryW(folder.c_str());
            RemoveDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str());
        }
    }
    return out;
}

std::string Plan(const std::string& reports, int holdMs = 1500, int mutexAfterMs = 0) {
    return "reports=" + reports + "\nhold_ms=" + std::to_string(holdMs) +
           "\nmutex_after_ms=" + std::to_string(mutexAfterMs) + "\nreport_gap_ms=100\n";
}

const wchar_t kMarker[] = L"installed by the setup stand-in";

// Another process's window reports success while the setup is failing: it
// names a window outside the installer's process tree and counts for
// nothing.
void StraySuccess(const std::wstring& record) {
    if (!testsupport::WaitFor([&] {
            std::vector<std::wstring> lines = testsupport::ReadLines(record);
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::wstring& l) { return l.rfind(L"sent=3600", 0) == 0; });
        }, testsupport::kHangGuardMs)) {
        ADD_FAILURE() << "the setup program never reported that it runs: no stray success was sent";
        return;
    }
    std::wstring notify;
    for (const std::wstring& l : testsupport::ReadLines(record))
        if (l.rfind(L"notify=", 0) == 0) notify = l.substr(7);
    HWND target = (HWND)(ULONG_PTR)wcstoul(notify.c_str(), nullptr, 10);
    ASSERT_TRUE(IsWindow(target)) << "the window the setup program reports to: " << WideToUtf8(notify);
    HWND own = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    COPYDATASTRUCT cds = {};
    cds.dwData = 3606;
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutW(target, WM_COPYDATA, (WPARAM)own, (LPARAM)&cds, SMTO_BLOCK, testsupport::kHangGuardMs, &result), 0)
        << "the stray success reached the installer's window";
    DestroyWindow(own);
}

struct Row {
    const char* what;
    Road road;
    DWORD exitCode;
    bool setupRuns;
};

void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Outcome o = RunRoad(row.road);
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.exitCode, row.exitCode);
        EXPECT_EQ(!o.record.empty(), row.setupRuns);
        if (row.setupRuns) {
            EXPECT_TRUE(IsDefaultFolder(o.Record(L"folder="))) << WideToUtf8(o.Record(L"folder="));
            EXPECT_EQ(o.marker, kMarker);
        }
    }
}

TEST(InstallRoad, TheSetupProgramsStatusRecordsDecideTheEnd) {
    Road stray;
    stray.plan = "reports=3600,3603\nhold_ms=6000\nreport_gap_ms=4000\n";
    stray.during = StraySuccess;
    Road mutexNever;
    mutexNever.plan = Plan("", 1000, -1);
    // The abnormal end's box answered with OK.
    mutexNever.seams = "message_box_answers=1\n";
    RunRows({
        {"success", Road{}, 0, true},
        {"done twice", {Plan("3600,3606,3606")}, 0, true},
        {"failed", {Plan("3600,3603")}, 1, true},
        {"ended alone", {Plan("3600,3607")}, 1, true},
        {"ended after done", {Plan("3600,3606,3607")}, 0, true},
        {"no records", {Plan("")}, 1, true},
        {"the mutex never shows", mutexNever, 1, true},
        {"another process's window sends done while the setup fails", stray, 1, true},
    });
}

TEST(InstallRoad, ASetupProgramThatFailsItsChecksNeverRuns) {
    struct {
        const char* what;
        std::string rules;
        DWORD exitCode;
        bool setupRuns;
        int urls, fallback;  // requests at the package's Urls and at string 143's address
    } rows[] = {
        {"unsigned at both addresses",
         Serve(kUrlsPath, "setup_unsigned.exe") + "," + Serve(kFallbackPath, "setup_unsigned.exe"), 1, false, 1, 1},
        {"resource-signed at both addresses",
         Serve(kUrlsPath, "setup_resource.exe") + "," + Serve(kFallbackPath, "setup_resource.exe"), 1, false, 1, 1},
        // string 143's address is taken without MD5: its signature alone
        // keeps a program it serves from running.
        {"Urls refused, unsigned at string 143's address",
         Forbid(kUrlsPath) + "," + Serve(kFallbackPath, "setup_unsigned.exe"), 1, false, 2, 1},
        // A failed transfer is the download task's to try once more.
        {"MD5 mismatch at Urls, string 143's address refused",
         Serve(kUrlsPath, "setup_unsigned.exe") + "," + Forbid(kFallbackPath), 1, false, 1, 2},
        {"tampered Setup.ini: string 143's address", Serve(kPackagePath, "tampered_ini/setup.cab"), 0, true, 0, 1},
        {"package host refused: string 143's address", Refuse(kPackagePath), 0, true, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Road road;
        road.rules = row.rules;
        Outcome o = RunRoad(road);
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.exitCode, row.exitCode);
        EXPECT_EQ(!o.record.empty(), row.setupRuns);
        EXPECT_EQ(o.Requested(kUrlsPath), row.urls);
        EXPECT_EQ(o.Requested(kFallbackPath), row.fallback);
        if (row.setupRuns) EXPECT_EQ(o.marker, kMarker);
    }
}

TEST(InstallRoad, InstalledProductNamesAndTheOfflinePackage) {
    using namespace fakeproduct;
    Road renamed;
    renamed.copyAs = L"S_ZeqInstaller.exe";
    renamed.args = L"";
    // Not elevated: the setup program goes to the download folder (an
    // elevated run's own folder is the elevated road's test).
    renamed.seams = "elevated=0\n";
    Road offline;
    offline.program = L"ZeqInstallerOffline.exe";
    Road offlineForced = offline;
    offlineForced.seams = "force_update_reply={\"errorno\":0,\"data\":{\"opentierver\":\"9.0.0.0\"}}\n";
    struct {
        const char* what;
        unsigned product;  // the installed product's parts (MakeProduct); 0: none installed
        Road road;
        DWORD exitCode;
        bool setupRuns;  // then into the product's folder, or the default one without a product
        int setupRequests;  // at the package's Urls and string 143's address together
    } rows[] = {
        {"installed product newer than the package", kExe | kSaasver, Road{}, 1, false, 0},  // 5.6.7.8 over 3.2.1.900
        {"installed product older than the package", kExe, Road{}, 0, true, 1},  // no edition: 0.0.0.0
        {"S_ZeqInstaller.exe without /S", 0, renamed, 0, true, 1},
        {"the offline package", 0, offline, 0, true, 0},
        {"the offline package, the console demanding a newer version", 0, offlineForced, 0, true, 1},
    };
    ScratchDir productDir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::wstring folder = productDir.File(Utf8ToWide(std::to_string(&row - rows)));
        std::unique_ptr<TestKey> key;
        if (row.product) {
            MakeProduct(folder, row.product);
            key.reset(new TestKey(kAppPaths));
            ASSERT_TRUE(key->SetString(L"Path", folder));
        }
        Outcome o = RunRoad(row.road);
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.exitCode, row.exitCode);
        ASSERT_FALSE(o.log.empty());
        EXPECT_EQ(o.log[0], L"step|parsed|silent");
        EXPECT_EQ(o.Requested(kUrlsPath) + o.Requested(kFallbackPath), row.setupRequests);
        EXPECT_EQ(!o.record.empty(), row.setupRuns);
        if (!row.setupRuns) continue;
        EXPECT_EQ(o.marker, kMarker);
        if (row.product) {
            EXPECT_EQ(o.Record(L"folder="), folder);
        } else {
            EXPECT_TRUE(IsDefaultFolder(o.Record(L"folder="))) << WideToUtf8(o.Record(L"folder="));
        }
        if (!row.road.copyAs.empty()) {
            // The setup program is saved under the installer's name without its prefix.
            std::wstring saved = o.Record(L"program=");
            EXPECT_EQ(saved.substr(saved.rfind(L'\\') + 1), L"ZeqInstaller.exe");
            EXPECT_EQ(saved.substr(0, saved.rfind(L'\\')), CProduct().downloadFolder);
            // Unelevated, the setup program's temporary folder is the user's.
            wchar_t temp[MAX_PATH + 1] = {};
            GetTempPathW(MAX_PATH + 1, temp);
            EXPECT_EQ(lstrcmpiW(o.Record(L"temp=").c_str(), temp), 0) << WideToUtf8(o.Record(L"temp="));
        }
    }
}

// The value of the stand-in's first record line with that prefix, as it
// stands now.
std::wstring RecordedNow(const std::wstring& record, const std::wstring& prefix) {
    for (const std::wstring& l : testsupport::ReadLines(record))
        if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    return L"";
}
bool SetupEnded(const std::wstring& record) {
    std::vector<std::wstring> lines = testsupport::ReadLines(record);
    return !lines.empty() && lines.back() == L"exit";
}
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// A setup program that reports by SendMessageW, with no time-out, as a plain
// Win32 program does: waits for the install page's handler to return. On
// the abort road and on the success road that ends with its own 3607 the
// installer ends at once with its exit code (1, 0), the setup program's
// every send returns, and the setup program ends by itself.
TEST(InstallRoad, ASetupProgramThatSendsWithoutATimeOutNeverHoldsTheEnd) {
    struct {
        const char* what;
        std::string reports;
        DWORD exitCode;
    } rows[] = {
        {"abort", "3605:30,3603", 1},
        {"success, then its own end", "3605:30,3606,3607", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Road road;
        road.plan = Plan(row.reports, 500) + "send=plain\n";
        Outcome o = RunRoad(road);
        ASSERT_TRUE(o.finished) << "the installer never ended";
        EXPECT_EQ(o.exitCode, row.exitCode);
        ASSERT_FALSE(o.record.empty());
        EXPECT_EQ(o.record.back(), L"exit") << "the setup program never ended";
        std::vector<std::wstring> returned;
        for (const std::wstring& l : o.record)
            if (l.rfind(L"sent=", 0) == 0 && l.find(L" plain answer=") != std::wstring::npos)
                returned.push_back(l.substr(5, l.find(L' ') - 5));
        std::vector<std::wstring> expected;
        for (size_t at = 0; at <= row.reports.size();) {
            size_t comma = row.reports.find(',', at);
            if (comma == std::string::npos) comma = row.reports.size();
            expected.push_back(Utf8ToWide(row.reports.substr(at, comma - at)));
            at = comma + 1;
        }
        EXPECT_EQ(returned, expected) << "every send returned";
    }
}

// A setup program that goes on after its success report (here until the
// test lets it end; a minute, say, in the field): the installer ends with 0
// after its timers all the same, while the setup program still runs, and
// the folder the setup program runs from is still there, whole (a plain file
// beside its image shows it: Wine cannot delete a running image), until it
// has ended: then it waits for the boot where the working folder's root
// keeps users out, else, with no boot delete under it, for the next run's
// sweep.
TEST(InstallRoad, TheInstallerEndsOnTimeWhileTheSetupProgramRunsOnAndLeavesItsFolder) {
    ScratchDir dir;
    const std::wstring end = dir.File(L"end");
    Road road;
    road.plan = Plan("3605:30,3606", 0) + "send=plain\nbeside_file=beside.txt\nend_file=" + WideToUtf8(end) + "\n";
    road.setupRunsOn = true;
    std::wstring program, beside;
    bool ranOn = false, folderKept = false;
    road.after = [&](const std::wstring& record) {
        program = RecordedNow(record, L"program=");
        beside = RecordedNow(record, L"beside=");
        ranOn = !program.empty() && !SetupEnded(record);
        folderKept = testsupport::Exists(program) && !beside.empty() && testsupport::Exists(beside);
        testsupport::WriteTextFile(end, "");
        EXPECT_TRUE(testsupport::WaitFor([&] { return SetupEnded(record); }, testsupport::kHangGuardMs));
    };
    Outcome o = RunRoad(road);
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.exitCode, 0u);
    EXPECT_TRUE(o.LoggedPrefix(L"step|terminate-self|0"));
    EXPECT_TRUE(ranOn) << "the installer waited for the setup program";
    EXPECT_TRUE(folderKept) << "the folder went while the setup program ran";
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(testsupport::Exists(program) && testsupport::Exists(beside))
        << "nothing deletes it once the installer has gone";
    EXPECT_EQ(testsupport::PendingDeletesUnder(FolderOf(program)).empty(), !ElevatedWorkRoot().keepsUsersOut)
        << "left for the boot only where users cannot make the folder anew";
}

// A run ended from outside leaves its working folder. The next run removes
// it, once nothing of that run goes on: while the setup program that run
// started still runs, the folder stays.
TEST(InstallRoad, TheNextRunRemovesTheWorkingFolderAKilledRunLeft) {
    ScratchDir dir;
    const std::wstring go = dir.File(L"go");
    Road killed;
    killed.plan = Plan("3605:30,3605:40", 0) + "beside_file=beside.txt\ngo_file=" + WideToUtf8(go) + "\n";
    killed.killWhen = [](const std::wstring& record) { return !RecordedNow(record, L"sent=3605:30").empty(); };
    killed.setupRunsOn = true;
    std::wstring work, program, beside;
    HANDLE setup = nullptr;
    killed.after = [&](const std::wstring& record) {
        work = RecordedNow(record, L"temp=");
        program = RecordedNow(record, L"program=");
        beside = RecordedNow(record, L"beside=");
        setup = OpenProcess(SYNCHRONIZE, FALSE, wcstoul(RecordedNow(record, L"pid=").c_str(), nullptr, 10));
    };
    Outcome first = RunRoad(killed);
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.exitCode, 99u) << "ended from outside";
    ASSERT_FALSE(work.empty());
    work.pop_back();
    EXPECT_EQ(_wcsnicmp(program.c_str(), (work + L"\\").c_str(), work.size() + 1), 0) << WideToUtf8(program);
    ASSERT_TRUE(testsupport::Exists(program) && testsupport::Exists(beside));
    // The next run may take the freed name again: what was the killed run's
    // is known by a mark of the test's own and by the boot's deletes it
    // scheduled (its unpack folders' names are GUIDs), where its root lets
    // it schedule any.
    const std::wstring mark = work + L"\\left by the killed run.txt";
    ASSERT_TRUE(testsupport::WriteTextFile(mark, "left"));
    const std::vector<std::wstring> scheduled = testsupport::PendingDeletesUnder(work + L"\\");
    EXPECT_EQ(scheduled.empty(), !ElevatedWorkRoot().keepsUsersOut)
        << "the killed run scheduled its unpacked files for the boot only where users cannot make the folder anew";

    // The session names every folder the administrators' own, as Windows
    // would show the killed run's.
    Road next;
    Outcome second = RunRoad(next);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0u);
    EXPECT_EQ(WaitForSingleObject(setup, 0), (DWORD)WAIT_TIMEOUT) << "the killed run's setup program ended: proves nothing";
    EXPECT_TRUE(testsupport::Exists(program) && testsupport::Exists(beside) && testsupport::Exists(mark))
        << "removed beneath the setup program that still runs";

    testsupport::WriteTextFile(go, "");
    EXPECT_EQ(WaitForSingleObject(setup, testsupport::kHangGuardMs), (DWORD)WAIT_OBJECT_0);
    CloseHandle(setup);
    Outcome third = RunRoad(next);
    EXPECT_TRUE(third.finished);
    EXPECT_EQ(third.exitCode, 0u);
    EXPECT_FALSE(testsupport::Exists(mark)) << WideToUtf8(work);
    std::vector<std::wstring> still;
    for (const std::wstring& path : testsupport::PendingDeletesUnder(work + L"\\"))
        if (std::find(scheduled.begin(), scheduled.end(), path) != scheduled.end()) still.push_back(path);
    EXPECT_EQ(still, std::vector<std::wstring>{}) << "the boot would delete names a user can make anew";
    for (const std::wstring& path : scheduled) EXPECT_FALSE(testsupport::Exists(path)) << WideToUtf8(path);
}

// Plants (or removes) a host link to target under every name the online
// package's folder can take ("!@t<hex>.tmp.dir" in the temporary folder, the
// names Wine's GetTempFileNameW gives): one host program for all 65536, as
// the host's own links are the only ones Wine makes.
bool PlantPackageFolderLinks(const ScratchDir& dir, const std::wstring& target, bool plant) {
    const std::wstring script = dir.File(L"links.py"), done = dir.File(plant ? L"planted" : L"removed");
    testsupport::WriteTextFile(script,
                               "import os, sys\n"
                               "temp, target, mode, done = sys.argv[1:5]\n"
                               "for i in range(0x10000):\n"
                               "    p = os.path.join(temp, '!@t%x.tmp.dir' % i)\n"
                               "    if mode == 'plant': os.symlink(target, p)\n"
                               "    elif os.path.islink(p): os.unlink(p)\n"
                               "open(done, 'w').close()\n");
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    using namespace testsupport::links;
    const std::wstring args = L"\"" + HostPath(script) + L"\" \"" + HostPath(temp) + L"\" \"" + HostPath(target) +
                              L"\" " + (plant ? L"plant" : L"remove") + L" \"" + HostPath(dir.path()) + L"/" +
                              (plant ? L"planted" : L"removed") + L"\"";
    return RunHostProgram(L"/usr/bin/python3", args) &&
           testsupport::WaitFor([&] { return testsupport::Exists(done); }, testsupport::kHangGuardMs);
}

// An elevated run against a user of the same machine: every name the
// package folder can take is a link to a folder of the user's, and the
// setup program's usual folder is the user's to write. The package is
// unpacked into a folder of the installer's own (nothing reaches the
// linked folder), the setup program is saved into and started from a fresh
// folder of its own inside the run's working folder, and that folder is
// gone after the run (or what the still running setup program holds is
// left: for the boot where the root keeps users out, else for the next
// run's sweep).
TEST(InstallRoad, AnElevatedRunTakesOverNoFolderAUserPutThere) {
    ScratchDir dir;
    const std::wstring outside = dir.File(L"windows");
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(PlantPackageFolderLinks(dir, outside, true));
    Road road;
    road.seams = "elevated=1\n";
    Outcome o = RunRoad(road);
    EXPECT_TRUE(PlantPackageFolderLinks(dir, outside, false));
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.exitCode, 0u);
    EXPECT_EQ(o.marker, kMarker);
    EXPECT_TRUE(o.LoggedPrefix(L"package|setup-ini-read"));
    EXPECT_EQ(testsupport::TreeNames(outside), std::vector<std::wstring>{});

    const std::wstring saved = o.Record(L"program="), folder = saved.substr(0, saved.rfind(L'\\'));
    EXPECT_EQ(saved.substr(saved.rfind(L'\\') + 1), L"ZeqInstaller.exe");
    EXPECT_NE(folder, CProduct().downloadFolder);
    // The module's path has the file system's spelling ("temp"), the
    // current folder the installer's ("Temp").
    EXPECT_EQ(lstrcmpiW(o.Record(L"cwd=").c_str(), folder.c_str()), 0) << WideToUtf8(o.Record(L"cwd="));
    const bool bootDeletes = ElevatedWorkRoot().keepsUsersOut;
    EXPECT_TRUE(!testsupport::Exists(folder) || testsupport::PendingDeletesUnder(folder).empty() != bootDeletes)
        << WideToUtf8(folder);

    // One working folder under the Windows folder's Temp (or SystemTemp)
    // for the whole run: the setup program's temporary folder is it, the
    // setup program's own folder lies in it, and it is gone at the end.
    std::wstring work = o.Record(L"temp=");
    ASSERT_FALSE(work.empty());
    work.pop_back();
    wchar_t windows[MAX_PATH + 1] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    const std::wstring root = work.substr(0, work.rfind(L'\\'));
    EXPECT_TRUE(lstrcmpiW(root.c_str(), (std::wstring(windows) + L"\\Temp").c_str()) == 0 ||
                lstrcmpiW(root.c_str(), (std::wstring(windows) + L"\\SystemTemp").c_str()) == 0)
        << WideToUtf8(work);
    EXPECT_EQ(work.substr(root.size() + 1, 12), L"ZeqInstaller") << WideToUtf8(work);
    EXPECT_EQ(_wcsnicmp(folder.c_str(), (work + L"\\").c_str(), work.size() + 1), 0) << WideToUtf8(folder);
    EXPECT_TRUE(!testsupport::Exists(work) || testsupport::PendingDeletesUnder(work).empty() != bootDeletes)
        << WideToUtf8(work);
}

// The setup program's command line as the installer builds it, and the
// package's address, which changes from run to run.
TEST(InstallRoad, TheSetupCommandLineExactly) {
    struct {
        const char* what;
        const char* package;  // of the package folder
        std::wstring args;
        std::wstring expected;  // before " /NOTIFYWND="
    } rows[] = {
        {"the installer's own arguments", "own_args/setup.cab", L"/S /USER=u /PASSWORD=p /Show /x=1", L"/S /x=1"},
        {"SetupParam with blanks around it", "padded_param/setup.cab", L"/S", L"/S PID=1001"},
        {"a folder and a window of the user's own", "own_args/setup.cab",
         L"/S /D=C:\\Users\\Public\\x /NOTIFYWND=1 \"/Tag=a /D=C:\\y\"", L"/S"},
    };
    std::vector<std::wstring> queries;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Road road;
        road.rules = Serve(kPackagePath, row.package);
        road.args = row.args;
        Outcome o = RunRoad(road);
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.exitCode, 0u);
        // The line the installer logs, with the window it names, reaches
        // the setup program as it stands.
        std::wstring line = o.Logged(L"install|run-setup|");
        EXPECT_EQ(o.Record(L"args="), line);
        size_t at = line.find(L" /NOTIFYWND=");
        ASSERT_NE(at, std::wstring::npos) << WideToUtf8(line);
        std::wstring handle = line.substr(at + 12, line.find(L' ', at + 1) - at - 12);
        ASSERT_FALSE(handle.empty());
        EXPECT_EQ(handle.find_first_not_of(L"0123456789"), std::wstring::npos);
        EXPECT_NE(handle, L"0");
        EXPECT_EQ(line, row.expected + L" /NOTIFYWND=" + handle + L"  /D=" + o.Record(L"folder="));
        EXPECT_TRUE(IsDefaultFolder(o.Record(L"folder=")));
        EXPECT_EQ(o.Record(L"notify="), handle);
        queries.push_back(o.PackageQuery());
        EXPECT_EQ(queries.back().rfind(L"rd=", 0), 0u);
    }
    EXPECT_NE(queries[0], queries[1]);
}

}  // namespace
