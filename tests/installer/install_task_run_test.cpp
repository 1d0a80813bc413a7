// Runs of the setup stand-in through the setup-run task, observed through a
// real notify window: what the setup program sends, and the task's own END
// record once the setup program's mutex is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "exit_cleanup.h"
#include "fresh_folder.h"
#include "install_task.h"
#include "installer/install_task_support.h"
#include "setup_protocol.h"
#include "support/descriptors.h"
#include "support/test_support.h"
#include "test_seams.h"

using namespace setuptest;

namespace {

int g_hides = 0;
void CountHide() { ++g_hides; }

bool IsEndRecord(const CopyData& m) {
    return m.code == SETUP_STATUS_END && m.data.size() == kSetupStatusRecordSize &&
           std::all_of(m.data.begin(), m.data.end(), [](BYTE b) { return b == 0; });
}

struct Sent {
    ULONG_PTR code;
    int percent;  // -1: no data
};

std::vector<Sent> SetupMessages(const std::vector<CopyData>& received) {
    std::vector<Sent> out;
    for (const auto& m : received) {
        if (m.data.size() == kSetupStatusRecordSize) continue;
        int percent = -1;
        if (m.data.size() >= 4) percent = (int)*reinterpret_cast<const DWORD*>(m.data.data());
        out.push_back({m.code, percent});
    }
    return out;
}

DWORD WINAPI RunExitCleanupsThread(void*) {
    RunExitCleanups();
    return 0;
}

// The setup stand-in's go file (its plan's "go_file"), made at the latest
// when the test ends, so that a held stand-in never outlives it.
struct GoFile {
    std::wstring path;
    ~GoFile() { testsupport::WriteTextFile(path, "go\n"); }
};

const wchar_t kProductName[] = L"Zeq安全云";
const wchar_t kAbnormalText[] =
    L"发现Zeq安全云安装程序非正常结束，需要运行系统急救箱进行系统急救，然后再尝试安装Zeq安全云！\r\n点击确定运行系统急救箱！";

class SetupRunTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_hides = 0;
        SetProgressWindowHider(CountHide);
    }
    void TearDown() override {
        SetProgressWindowHider(nullptr);
        seam::SetSetupMutexWaitCap(0);
    }
};

}  // namespace

TEST_F(SetupRunTaskTest, EndRecordFollowsTheMutexAway) {
    struct Row {
        const char* what;
        SetupPlan plan;
        DWORD waitCapMs;  // 0: the real one
        std::vector<std::pair<ULONG_PTR, int>> expectedSent;
    } rows[] = {
        {"success", {0, 2500, "3600,3605:30,3605:100,3606"}, 0,
         {{3600, -1}, {3605, 30}, {3605, 100}, {3606, -1}}},
        {"abort", {0, 2500, "3605:10,3603"}, 0, {{3605, 10}, {3603, -1}}},
        {"end reported by the setup program", {0, 2500, "3607"}, 0, {{3607, -1}}},
        {"mutex after 9 s", {9000, 1500, "3606"}, 0, {{3606, -1}}},
        {"plan named by the environment, own window as sender", {0, 2500, "3600,3606", true, true}, 0,
         {{3600, -1}, {3606, -1}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        seam::SetSetupMutexWaitCap(r.waitCapMs);
        SetupRun run;
        ASSERT_TRUE(run.window.hwnd());
        DWORD started = GetTickCount();
        ASSERT_TRUE(run.Start(r.plan));
        ASSERT_TRUE(run.window.WaitFor(SETUP_STATUS_END, kSetupStatusRecordSize, testsupport::kHangGuardMs));
        ASSERT_TRUE(WaitForTask(run.task, testsupport::kHangGuardMs)) << "the task ends with its END record";
        ASSERT_TRUE(run.WaitForSetupExit(testsupport::kHangGuardMs));

        std::vector<CopyData> received = run.window.Received();
        ASSERT_FALSE(received.empty());
        EXPECT_TRUE(IsEndRecord(received.back())) << "the task's record is the last one";
        EXPECT_EQ(1, std::count_if(received.begin(), received.end(), IsEndRecord));
        std::vector<Sent> sent = SetupMessages(received);
        ASSERT_EQ(r.expectedSent.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(r.expectedSent[i].first, sent[i].code) << i;
            EXPECT_EQ(r.expectedSent[i].second, sent[i].percent) << i;
        }
        // The setup program's own records name its window only when the plan
        // asks for it; the task's END record never does.
        std::wstring own = run.RecordLine(L"own_window=");
        EXPECT_EQ(r.plan.ownWindow, !own.empty());
        WPARAM sender = own.empty() ? 0 : (WPARAM)wcstoul(own.c_str() + 11, nullptr, 10);
        if (r.plan.ownWindow) {
            EXPECT_NE(0u, sender);
        }
        for (const auto& m : received) EXPECT_EQ(IsEndRecord(m) ? 0 : sender, m.sender) << m.code;
        EXPECT_EQ(r.plan.namedPlan, !testsupport::Exists(run.dir.File(L"setup_record.txt")))
            << "the record goes beside the plan";

        // After the mutex went, not before it.
        DWORD released = run.RecordTick(L"mutex_released");
        ASSERT_NE(0u, released);
        EXPECT_GE((LONG)(received.back().tick - released), 0);
        EXPECT_GE(received.back().tick - started, (DWORD)r.plan.mutexAfterMs + r.plan.holdMs);

        EXPECT_TRUE(run.target.Calls().empty()) << "a started run notifies nobody";
        EXPECT_TRUE(seam::Get().messageBoxLog.empty());
        EXPECT_EQ(0, g_hides);

        // What the setup program was given.
        wchar_t notify[32];
        swprintf(notify, 32, L"notify=%u", (unsigned)(UINT_PTR)run.window.hwnd());
        EXPECT_EQ(notify, run.RecordLine(L"notify="));
        EXPECT_EQ(L"silent=1 show=0", run.RecordLine(L"silent="));
        EXPECT_EQ(L"folder=" + run.installFolder, run.RecordLine(L"folder="));
        EXPECT_TRUE(testsupport::Exists(run.installFolder + L"\\installed.txt"));
    }
}

TEST_F(SetupRunTaskTest, WaitEndsAtTheCapWhileTheMutexIsHeld) {
    seam::SetSetupMutexWaitCap(3000);
    SetupRun run;
    // The setup program holds its mutex from its first report on until the
    // go file is made: once the end has come, or on any way out.
    ASSERT_TRUE(run.Prepare({0, 0, "3605:50,3605:60"}, run.task));
    GoFile go{run.dir.File(L"go.txt")};
    ASSERT_TRUE(WritePrivateProfileStringW(L"plan", L"go_file", go.path.c_str(), run.dir.File(L"setup_plan.ini").c_str()));
    DWORD started = GetTickCount();
    ASSERT_TRUE(run.task.Start());
    ASSERT_TRUE(run.window.WaitFor(SETUP_STATUS_END, kSetupStatusRecordSize, testsupport::kHangGuardMs));
    DWORD arrived = run.window.Received().back().tick;
    EXPECT_TRUE(run.RecordLine(L"mutex_released").empty()) << "the mutex is still held";
    EXPECT_GE(arrived - started, 3000u);
    EXPECT_TRUE(testsupport::WriteTextFile(go.path, "go\n"));
    ASSERT_TRUE(run.WaitForSetupExit(testsupport::kHangGuardMs));
    // The end came at the cap, before the setup program let its mutex go.
    DWORD released = run.RecordTick(L"mutex_released");
    ASSERT_NE(0u, released);
    EXPECT_LT((LONG)(arrived - released), 0);
    EXPECT_TRUE(run.target.Calls().empty());
    EXPECT_TRUE(seam::Get().messageBoxLog.empty());
}

TEST_F(SetupRunTaskTest, MutexAfter11SecondsIsTooLate) {
    seam::Get().messageBoxAnswers.push_back(IDCANCEL);
    SetupRun run;
    ASSERT_TRUE(run.Start({11000, 1000, ""}));
    // The record comes after the signature check, the start of an emulated
    // process and the task's own 10 s look for the mutex: on a loaded machine
    // that passed 30 s. The bound only ends a run that never gets one.
    ASSERT_TRUE(run.window.WaitFor(SETUP_STATUS_END, kSetupStatusRecordSize, testsupport::kHangGuardMs));
    ASSERT_TRUE(WaitForTask(run.task, testsupport::kHangGuardMs));
    ASSERT_TRUE(run.WaitForSetupExit(testsupport::kHangGuardMs));

    ASSERT_EQ(1u, seam::Get().messageBoxLog.size());
    EXPECT_EQ(std::wstring(L"abnormal|Zeq安全云|") + kAbnormalText, seam::Get().messageBoxLog[0]);
    // Cancel skips the first-aid tool, and the END record follows at once:
    // before the late mutex even exists.
    EXPECT_EQ(0, g_hides);
    DWORD created = run.RecordTick(L"mutex_created");
    ASSERT_NE(0u, created);
    std::vector<CopyData> received = run.window.Received();
    ASSERT_EQ(1u, received.size());
    EXPECT_TRUE(IsEndRecord(received[0]));
    EXPECT_LT((LONG)(received[0].tick - created), 0);
    EXPECT_TRUE(run.target.Calls().empty());
}

// Between the check and the start another process tries to change the
// setup program: every attempt fails while the task holds it, and the
// program that runs is the one checked, the setup stand-in, not the
// first-aid stand-in the attempts would have put in its place.
TEST_F(SetupRunTaskTest, TheCheckedSetupProgramIsHeldUntilItHasStarted) {
    testsupport::ScratchDir records;
    const std::wstring replacementRecord = records.File(L"firstmend_record.txt");
    SetEnvironmentVariableW(L"ZEQ_FIRSTMEND_RECORD", replacementRecord.c_str());
    std::vector<std::wstring> checked, reports;
    seam::Get().heldFileChecked = [&](const std::wstring& path) {
        checked.push_back(path);
        reports.push_back(testsupport::ProbeHeldFile(path, FixtureDir() + L"\\FirstmendUnsigned.exe"));
    };
    SetupRun run;
    ASSERT_TRUE(run.Start({0, 1500, "3606"}));
    ASSERT_TRUE(WaitForTask(run.task, testsupport::kHangGuardMs));
    ASSERT_EQ(std::vector<std::wstring>{run.setupPath}, checked);
    EXPECT_EQ(testsupport::kHeldFileUntouched, reports[0]);
    EXPECT_TRUE(run.window.WaitFor(SETUP_STATUS_END, kSetupStatusRecordSize, 0)) << "the task sends its END record last";
    ASSERT_TRUE(run.WaitForSetupExit(testsupport::kHangGuardMs));
    SetEnvironmentVariableW(L"ZEQ_FIRSTMEND_RECORD", nullptr);
    EXPECT_EQ(L"silent=1 show=0", run.RecordLine(L"silent=")) << "the setup stand-in ran";
    EXPECT_FALSE(testsupport::Exists(replacementRecord)) << "the replacement ran";
    EXPECT_EQ(Md5OfFile(BinDir() + L"\\ZeqSetupStandin.exe"), Md5OfFile(run.setupPath));
    EXPECT_TRUE(run.target.Calls().empty());
}

// The install folder is checked once more through held handles right
// before the setup program starts: a level swapped for a user's folder
// after it was made is found there, and nothing is started.
TEST_F(SetupRunTaskTest, AnInstallFolderLevelSwappedAfterItWasMadeStartsNothing) {
    seam::Get().elevated = 1;
    testsupport::descriptors::FoundFolders folders;
    SetupRun run;
    const std::wstring level = run.installFolder.substr(0, run.installFolder.find_last_of(L'\\'));
    bool swapped = false;
    seam::Get().heldFileChecked = [&](const std::wstring&) {
        swapped = MoveFileW(level.c_str(), run.dir.File(L"moved away").c_str()) &&
                  CreateDirectoryW(level.c_str(), nullptr) && CreateDirectoryW(run.installFolder.c_str(), nullptr);
        folders.Name(level, testsupport::descriptors::kUsersOwnSddl);
    };
    ASSERT_TRUE(run.Start({0, 500, "3606"}));
    // The first of the run's two ends, both before the task's own waits: its
    // failure, or the setup program's first record line. A started setup
    // program fails the test here, not the task's follow of it.
    const bool ended = testsupport::WaitFor([&] { return !run.target.Calls().empty() || !run.Record().empty(); },
                                            testsupport::kHangGuardMs / 2);
    ASSERT_TRUE(ended) << "the task neither failed nor started the setup program";
    ASSERT_TRUE(run.Record().empty()) << "the setup program ran in the swapped folder";
    ASSERT_TRUE(WaitForTask(run.task, testsupport::kHangGuardMs / 2)) << "the task did not end after its failure";
    seam::Get().heldFileChecked = nullptr;
    ASSERT_TRUE(swapped);
    const std::vector<std::pair<int, int>> calls = run.target.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], std::make_pair(int(SETUPTASK_FAILED), kSetupTaskFailedValue));
    EXPECT_TRUE(run.Record().empty()) << "the setup program ran in the swapped folder";
}

// The setup program's current folder is its own, never the installer's:
// the installer may have been started from any folder a user can write.
TEST_F(SetupRunTaskTest, TheSetupProgramStartsInItsOwnFolder) {
    SetupRun run;
    // Only the program's start matters: the task's own wait is not followed
    // (its end, whatever it is, comes with the run's destruction).
    ASSERT_TRUE(run.Start({0, 500, "3606"}));
    ASSERT_TRUE(run.WaitForSetupExit(testsupport::kHangGuardMs));
    const std::wstring folder = run.setupPath.substr(0, run.setupPath.find_last_of(L'\\'));
    wchar_t own[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, own);
    ASSERT_NE(std::wstring(own), folder) << "the test's own folder would prove nothing";
    EXPECT_EQ(L"cwd=" + folder, run.RecordLine(L"cwd="));
}

// Elevated, the task starts the setup program itself: the checked file is
// the application, its folder the current one, and the command line the
// shell would give it (the quoted path, then the switches). A per-user
// exefile command planted in HKCU\Software\Classes is not what runs.
// Otherwise the shell opens it. Either way the setup program sees the
// same switches.
TEST_F(SetupRunTaskTest, ElevatedTheCheckedSetupProgramIsStartedWithoutTheShell) {
    for (int elevated : {1, 0}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        testsupport::ScratchDir marks;
        const std::wstring mark = marks.File(L"hijacked.txt");
        testsupport::StartRoadRow road(elevated, mark);
        ASSERT_TRUE(road.ready());
        SetupRun run;
        // Held past a poll of the task's, which then ends on its own.
        ASSERT_TRUE(run.Start({0, 2500, "3606"}));
        ASSERT_TRUE(WaitForTask(run.task, testsupport::kHangGuardMs));
        ASSERT_TRUE(run.WaitForSetupExit(testsupport::kHangGuardMs));

        wchar_t switches[1024];
        swprintf(switches, 1024, L"/S /NOTIFYWND=%u  /D=%ls", (unsigned)(UINT_PTR)run.window.hwnd(),
                 run.installFolder.c_str());
        EXPECT_EQ(std::wstring(L"args=") + switches, run.RecordLine(L"args=")) << "the setup stand-in ran";
        ASSERT_EQ(1u, seam::Get().programStarts.size());
        const seam::ProgramStart& start = seam::Get().programStarts[0];
        EXPECT_EQ(elevated ? L"CreateProcessW" : L"ShellExecuteExW", start.function);
        EXPECT_EQ(run.setupPath, start.application);
        EXPECT_EQ(elevated ? L"\"" + run.setupPath + L"\" " + switches : std::wstring(switches), start.line);
        EXPECT_EQ(run.setupPath.substr(0, run.setupPath.find_last_of(L'\\') + 1), start.folder);
        EXPECT_FALSE(testsupport::Exists(mark)) << "the user's exefile command ran";
    }
}

// A mutex of the setup program's name made by another program before the
// setup program makes its own, then closed, ends the task's follow while the
// setup program still runs, and the wizard's way out follows. The way out
// waits for nothing (it runs on the UI thread, which a setup program that
// reports with SendMessageW waits for), and the fresh folder the setup
// program runs from, its payload included, is not removed beneath it: it is
// left whole for the boot.
TEST_F(SetupRunTaskTest, TheSetupProgramsFolderOutlivesAnEarlyEndWithoutAWait) {
    testsupport::ScratchDir parent;
    std::wstring fresh;
    ASSERT_TRUE(CreateFreshFolder(parent.File(L"setup folder"), &fresh));
    RemoveFreshFolderAtExit(fresh);
    const std::wstring payload = fresh + L"\\payload.dat";
    ASSERT_TRUE(testsupport::WriteTextFile(payload, "what the setup program reads later"));

    SetupRun run;
    CInstallTask task;
    // The plan and the record lie outside the folder that is removed; the
    // stand-in never makes a mutex of its own, and after its first report
    // it runs on until the go file is made: once the checks are done, or
    // on any way out of the test.
    ASSERT_TRUE(run.Prepare({-1, 0, "3605:10,3605:20", true}, task));
    GoFile go{run.dir.File(L"go.txt")};
    wchar_t plan[MAX_PATH] = {};
    const DWORD planLength = GetEnvironmentVariableW(L"ZEQ_SETUP_PLAN", plan, MAX_PATH);
    ASSERT_TRUE(planLength > 0 && planLength < MAX_PATH);
    ASSERT_TRUE(WritePrivateProfileStringW(L"plan", L"go_file", go.path.c_str(), plan));
    const std::wstring setupPath = fresh + L"\\setup.exe";
    ASSERT_TRUE(CopyTo(run.setupPath, setupPath));
    task.SetSetupPath(setupPath);

    HANDLE early = CreateMutexW(nullptr, FALSE, kSetupRunningMutexName);
    ASSERT_NE(early, nullptr);
    ASSERT_NE(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS) << "another setup program runs";
    HANDLE seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    seam::Get().setupMutexSeen = [&] { SetEvent(seen); };
    ASSERT_TRUE(task.Start());
    const bool followed = WaitForSingleObject(seen, testsupport::kHangGuardMs) == WAIT_OBJECT_0;
    CloseHandle(early);
    CloseHandle(seen);
    seam::Get().setupMutexSeen = nullptr;
    ASSERT_TRUE(followed) << "the task saw the early mutex";
    ASSERT_TRUE(testsupport::WaitFor([&] { return task.Followed(); }, testsupport::kHangGuardMs)) << "the follow ended";
    ASSERT_TRUE(testsupport::WaitFor([&] { return !run.RecordLine(L"program=").empty(); }, testsupport::kHangGuardMs));
    ASSERT_TRUE(run.RecordLine(L"exit").empty()) << "the setup program ended before the follow: proves nothing";

    // The wizard's way out, on a thread of its own; the deadline only
    // guards against a hang.
    HANDLE wayOut = CreateThread(nullptr, 0, RunExitCleanupsThread, nullptr, 0, nullptr);
    ASSERT_NE(wayOut, nullptr);
    EXPECT_EQ(WaitForSingleObject(wayOut, testsupport::kHangGuardMs), (DWORD)WAIT_OBJECT_0);
    CloseHandle(wayOut);
    EXPECT_TRUE(run.RecordLine(L"exit").empty()) << "the way out waited for the setup program";
    EXPECT_TRUE(testsupport::Exists(payload) && testsupport::Exists(setupPath))
        << "the folder went while the setup program ran";
    EXPECT_FALSE(testsupport::PendingDeletesUnder(fresh).empty()) << "left for the boot";

    EXPECT_TRUE(testsupport::WriteTextFile(go.path, "go\n"));
    EXPECT_TRUE(run.WaitForSetupExit(testsupport::kHangGuardMs));
    EXPECT_TRUE(testsupport::Exists(payload)) << "nothing deletes it later in this process";
    WaitForTask(task, testsupport::kHangGuardMs);
}

// Destroying the task while it runs: at once (in the file check), while the
// setup program has not shown its mutex yet, while the mutex is held, and
// while the abnormal-end question is up. Every wait ends on the stop, the
// worker is gone once the destructor returns, and nothing comes after it:
// no notification, no END record, no first-aid tool.
TEST_F(SetupRunTaskTest, DestroyingARunningTaskEndsItsWaitsAndSilencesIt) {
    enum Phase { kFileCheck, kMutexToShow, kMutexToGo, kQuestion };
    struct Row {
        const char* what;
        SetupPlan plan;
        Phase phase;
        int rounds;
    } rows[] = {
        {"during the file check", {0, 500, "3605:10"}, kFileCheck, 3},
        {"waiting for the mutex", {-1, 3000, ""}, kMutexToShow, 3},
        {"waiting for the mutex to go", {0, 12000, "3605:10"}, kMutexToGo, 2},
        {"asking about the abnormal end", {-1, 1000, ""}, kQuestion, 1},
    };
    ASSERT_TRUE(seam::Get().messageBoxAnswers.empty()) << "the question must be the real box";
    for (const auto& r : rows) {
        for (int round = 0; round < r.rounds; ++round) {
            SCOPED_TRACE(r.what);
            SetupRun run;
            auto task = std::make_unique<CInstallTask>();
            ASSERT_TRUE(run.Prepare(r.plan, *task));
            // The worker is the thread that checks the setup program.
            HANDLE worker = nullptr;
            seam::Get().heldFileChecked = [&](const std::wstring&) {
                DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &worker, SYNCHRONIZE,
                                FALSE, 0);
            };
            HANDLE mutexSeen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            seam::Get().setupMutexSeen = [&] { SetEvent(mutexSeen); };
            seam::Get().messageBoxLog.clear();
            ASSERT_TRUE(task->Start());
            if (r.phase == kMutexToShow) {
                ASSERT_TRUE(testsupport::WaitFor([&] { return !run.RecordLine(L"args=").empty(); }, testsupport::kHangGuardMs));
            }
            if (r.phase == kMutexToGo) {
                ASSERT_EQ(WaitForSingleObject(mutexSeen, testsupport::kHangGuardMs), (DWORD)WAIT_OBJECT_0) << "the worker saw the mutex";
            }
            if (r.phase == kQuestion) {
                ASSERT_TRUE(testsupport::WaitFor([&] { return FindWindowW(L"#32770", kProductName) != nullptr; }, testsupport::kHangGuardMs));
            }

            task.reset();
            seam::Get().heldFileChecked = nullptr;
            seam::Get().setupMutexSeen = nullptr;
            CloseHandle(mutexSeen);
            ASSERT_NE(worker, nullptr) << "the worker checked the setup program";
            EXPECT_EQ(WaitForSingleObject(worker, 0), (DWORD)WAIT_OBJECT_0) << "the worker is gone";
            CloseHandle(worker);
            // What ended the waits was the stop: the mutex still stands
            // (it is held 12 s), the mutex's 10 s to show did not run out
            // (that would have asked the question), and the question went.
            if (r.phase == kMutexToGo) {
                HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kSetupRunningMutexName);
                EXPECT_NE(mutex, nullptr) << "the setup program's mutex is still held";
                if (mutex) CloseHandle(mutex);
            }
            if (r.phase != kQuestion) {
                EXPECT_TRUE(seam::Get().messageBoxLog.empty());
            }
            EXPECT_EQ(nullptr, FindWindowW(L"#32770", kProductName)) << "the question went with the task";

            // The worker has ended, so whatever it would have done is done.
            ASSERT_TRUE(run.WaitForSetupExit(testsupport::kHangGuardMs));
            std::vector<CopyData> received = run.window.Received();
            EXPECT_EQ(0, std::count_if(received.begin(), received.end(), IsEndRecord));
            EXPECT_TRUE(run.target.Calls().empty());
            EXPECT_EQ(0, g_hides);
        }
    }
}
