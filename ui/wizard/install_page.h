// The install page (page 2): downloads the product's setup program, runs
// it silently into the chosen folder, follows its status reports and ends
// the installer. The user sees the engine-drawn progress window meanwhile;
// the page itself stays behind the hidden main dialog.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "animate_player.h"
#include "exit_code.h"
#include "image.h"
#include "install_task.h"
#include "wizard_pages.h"
#include "p2sp_task.h"
#include "page_base.h"
#include "pic_button.h"
#include "pic_progress.h"
#include "setup_download.h"
#include "setup_protocol.h"
#include "setup_sender.h"
#include "terminate_self.h"
#include "wtl_window.h"

constexpr UINT WM_INSTALL_RUNSETUP = WM_USER + 2001;
constexpr UINT WM_INSTALL_OFFLINE = WM_USER + 2004;

// The setup download's param in the task's notifications.
constexpr int kSetupDownloadParam = 258;

// The percentage drawn with pictures: the idle words until a value comes,
// then the words before it, its digits and a percent sign.
class CPercentDigits {
public:
    void SetRect(HWND window, const RECT* rect);
    void SetValue(int value);
    void Draw(HDC dc) const;
    int Value() const { return value_; }

private:
    // The idle words, the words before the value, the digit strip and the
    // percent sign.
    CImage idle_, prefix_, digits_, suffix_;
    int state_ = 0;
    int value_ = 0;
    std::wstring text_;
    RECT rect_{};
    HWND window_ = nullptr;
};

class CInstallPage : public CSkinPageImpl<CInstallPage>, public IInstallPage {
public:
    enum { IDD = 203 };
    enum Timer : UINT_PTR {
        kTimerWaitProgress = 10001,
        kTimerRing = 10002,
        kTimerCloseProgress = 10004,
        kTimerSetupProgress = 10005,
        kTimerTerminate = 10006,
    };

    CInstallPage();
    ~CInstallPage() override;

    // ITargetWindow: posted to the page; any thread.
    void Notify(int code, int param) override;
    void OnShow() override;
    void OnBeforeShow() override;
    BOOL QueryExit() override;

    // IInstallPage
    IPage* AsPage() override { return this; }
    BOOL IsInstalling() override { return gate_.IsInstalling() ? TRUE : FALSE; }
    // The wizard left the install page: later status records and task
    // events no longer act.
    void OnLeavePage();

    BEGIN_MSG_MAP(CInstallPage)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_TIMER, OnTimer)
        MESSAGE_HANDLER(WM_COPYDATA, OnCopyDataMessage)
        MESSAGE_HANDLER(WM_INSTALL_TASKNOTIFY, OnTaskNotifyMessage)
        MESSAGE_HANDLER(WM_ANIMATE_FINISHED, OnAnimateFinished)
        MESSAGE_HANDLER(WM_INSTALL_RUNSETUP, OnRunSetupMessage)
        MESSAGE_HANDLER(WM_INSTALL_OFFLINE, OnInstallOfflinePack)
        MESSAGE_HANDLER(WM_INSTALL_SETUPSTATUS, OnSetupStatusMessage)
        CHAIN_MSG_MAP(CSkinPageImpl<CInstallPage>)
    END_MSG_MAP()

    // What tests read.
    float BarPosition() const { return bar_.GetPos(); }
    int SetupPercent() const { return setupPercent_; }
    int LastPercent() const { return lastPercent_; }
    const CP2SPTask& DownloadTask() const { return download_; }
    bool FallbackTried() const { return fallbackTried_ != 0; }
    HWND AnimationWindow() const { return animation_.m_hWnd; }

#ifdef ZEQ_TEST_BUILD
    // The clock the stall is measured with.
    void SetTickSource(DWORD(WINAPI* tick)()) { tick_ = tick; }
    // Stands in for the download's progress record.
    void SetProgressSource(bool (*query)(P2SPTaskInfo*)) { queryProgress_ = query; }
    // Stands in for the setup program the task started (its process id, 0
    // for none running) and for the task's follow being over.
    void SetSetupProcessForTest(DWORD process) {
        setupForTest_ = process;
        setupForTestSet_ = true;
    }
    void SetTaskFollowedForTest(bool followed) { followedForTest_ = followed ? 1 : 0; }
    // Resets both once-per-channel success flags.
    static void ResetSuccessFlags();
#endif

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCopyDataMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTaskNotifyMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnAnimateFinished(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRunSetupMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInstallOfflinePack(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetupStatusMessage(UINT, WPARAM, LPARAM, BOOL&);

    // Download the setup program or take the carried package: once, when
    // the page is shown and the package thread has decided.
    void DecideDownload();
    // The background, the percentage and the ring, as the page shows them.
    void PaintContent(HDC dc);
    // What shows through the animation player: the page under it.
    class PageBackdrop : public IDrawBkg {
    public:
        explicit PageBackdrop(CInstallPage* page) : page_(page) {}
        void Notify(int, int) override {}
        void DrawBkg(HDC dc, const RECT& screenRect) override;

    private:
        CInstallPage* page_;
    };

    void BeginSetupDownload();
    void StartSetupDownload();
    void OnTaskNotify(int code, int param);
    void OnDownloadFailed();
    void OnDownloadProgress();
    void OnSetupDownloaded();
    void FailDownload();
    void FailInstall();
    void RunSetup(const std::wstring& setupPath);
    // One status record of either channel; copyChannel tells which
    // once-only success flag it uses.
    void OnSetupStatus(ULONG_PTR code, long long value, bool copyChannel);
    void OnSuccess(bool copyChannel);
    // The setup program the task started, while it runs.
    bool SetupRunning(DWORD* process) const;
    bool TaskFollowed() const;
    // The task's own END: the run ends, a success posted while the setup
    // program ran counting only when that program ended with exit code 0.
    void OnSetupFollowed();
    void ShowSetupPercent(int percent);
    void SetBar(float position);
    // The download task still reports to the page.
    bool DownloadEventsWanted() const { return onPage_ && !downloadEnded_; }

    CPicButton hideButton_;
    CPicButton cancelButton_;
    CPicProgressCtrl bar_;
    int setupPercent_ = 0;
    CP2SPTask download_;
    CInstallTask setupTask_;
    int lastPercent_ = 0;
    float basePercent_ = 0.f;
    int fallbackTried_ = 0;
    CDownloadStall stall_;
    int deferredRun_ = 0;
    int deferredOffline_ = 0;
    int quitBoxOpen_ = 0;
    CSetupStatusGate gate_;
    CImage ring_;
    PageBackdrop backdrop_{this};
    CAnimatePlayer animation_;
    RECT ringRect_{};
    float ringAngle_ = 0.f;
    CPercentDigits digits_;
    // The page was entered and not yet left.
    bool onPage_ = false;
    // The download decision has been taken (it is taken once).
    bool downloadDecided_ = false;
    // A download was decided before the package was ready: the package's
    // READY notice starts it.
    bool waitingForPackage_ = false;
    // A stalled or given-up download reports nothing more.
    bool downloadEnded_ = false;
    // A posted success came while the setup program ran.
    bool postedSuccessClaimed_ = false;
    DWORD(WINAPI* tick_)() = &GetTickCount;
    bool (*queryProgress_)(P2SPTaskInfo*) = nullptr;
#ifdef ZEQ_TEST_BUILD
    DWORD setupForTest_ = 0;
    bool setupForTestSet_ = false;
    int followedForTest_ = -1;
#endif
};
