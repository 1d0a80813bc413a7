// The contract between the installer and the product's setup program: the
// switches it is started with, the mutex it holds while it runs, and the
// status codes it sends to the notify window by WM_COPYDATA (dwData).
#pragma once
#include <windows.h>

constexpr wchar_t kSetupRunningMutexName[] = L"opentier_Install";

constexpr wchar_t kSetupSwitchSilent[] = L"/S";
constexpr wchar_t kSetupSwitchShow[] = L"/Show";
constexpr wchar_t kSetupSwitchNotifyWindow[] = L"/NOTIFYWND=";
constexpr wchar_t kSetupSwitchFolder[] = L"/D=";

enum SetupStatus : ULONG_PTR {
    SETUP_STATUS_START = 3600,
    SETUP_STATUS_ABORT = 3603,
    SETUP_STATUS_PROGRESS = 3605,  // data: the percentage, 32-bit unsigned
    SETUP_STATUS_SUCCESS = 3606,
    SETUP_STATUS_END = 3607,
};

// The setup program's own status record; the installer's final END message
// carries this many zero bytes.
constexpr DWORD kSetupStatusRecordSize = 1044;

// The alternative channel: code in wParam, percentage in lParam.
constexpr UINT WM_INSTALL_SETUPSTATUS = WM_USER + 2005;
