#include "startup.h"

#include <windows.h>
#include <commctrl.h>
#include <imm.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>

#include "command_parser.h"
#include "console_query.h"
#include "custom_ui_manager.h"
#include "exit_cleanup.h"
#include "fonts.h"
#include "work_folder.h"
#include "gdiplus_api.h"
#include "locks.h"
#include "main_dialog.h"
#include "message_box.h"
#include "os_facts.h"
#include "own_firewall_rule.h"
#include "p2sp_wrapper.h"
#include "paths.h"
#include "product.h"
#include "relaunch.h"
#include "shell.h"
#include "string_table.h"
#include "test_seams.h"
#include "trusted_load.h"
#ifdef ZEQ_TEST_BUILD
#include "dll_search_seam.h"
#endif
#include "ui_host.h"
#include "engine_windows.h"
#include "install_task.h"
#include "wizard_rules.h"
#include "wtl_app.h"
#include "zeq_settings.h"

namespace {

constexpr UINT kStrEngineFailed = 141;
constexpr UINT kStrTempMissingQuestion = 191;
constexpr UINT kStrTempRepairFailed = 192;
constexpr UINT kStrTempRepairDeclined = 193;
constexpr UINT kStrSetupUrl = 143;
constexpr UINT kStrBetaSetupUrl = 148;
constexpr UINT kStrPackageUrl = 155;
constexpr UINT kStrProductName = 167;

const wchar_t kUrlWarning[] = L"下载地址已被修改无法保证安装程序是否安全，请联系管理员！";
const wchar_t kEnterpriseRefusal[] = L"您已经安装了Zeq终端安全管理系统，无法覆盖安装%ls。\n";

void Trace(const std::wstring& what) {
#ifdef ZEQ_TEST_BUILD
    seam::Log(L"step|" + what);
#else
    (void)what;
#endif
}

// The way out of every exit after the single-instance step. GDI+ stops
// once the exit code is read: nothing draws after that. The firewall
// exception goes last; after the wizard it went before COM did.
int WayOut(StartupExit exit, std::optional<CGdiplusInitializer>* graphics) {
    int code = ExitCodeOf(exit);
    graphics->reset();
    Trace(L"way-out");
    if (exit != StartupExit::WizardEnded) RemoveOwnFirewallException();
    RunExitCleanups();
    return code;
}

}  // namespace

ATOM RegisterMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, L"#32770", &wc)) return 0;
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.lpszClassName = kMainWindowClassName;
    return RegisterClassExW(&wc);
}

bool IsDownloadUrlTrusted(const wchar_t* url) {
    std::wstring u(url ? url : L"");
    size_t colon = u.find(L':');
    if (colon == std::wstring::npos || colon == 0) return true;
    if (_wcsicmp(u.substr(0, colon).c_str(), L"http") != 0) return true;
    size_t hostStart = colon + 3;
    if (hostStart > u.size()) return true;
    size_t slash = u.find(L'/', hostStart);
    if (slash == std::wstring::npos) return true;
    std::wstring host = u.substr(hostStart, slash - hostStart);
    for (const wchar_t* allowed : kAllowedDownloadHosts)
        if (_wcsicmp(host.c_str(), allowed) == 0) return true;
    return false;
}

bool IsOpentierInstalled(const std::wstring& folder) {
    return PathExists(folder + L"\\wardmon\\saasver.dll") && PathExists(folder + L"\\wardmon\\Opentier.tpi");
}

bool IsEnterpriseEditionInstalled(const std::wstring& folderIn) {
    std::wstring folder = folderIn.substr(0, 519);
    if (folder.empty() || !PathExists(folder)) return false;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    // The consumer product in the same folder is not the enterprise edition.
    std::wstring consumer = folder + L"Vevavevidura.exe";
    if (PathExists(consumer) && IsFileSignatureTrusted(consumer.c_str(), nullptr)) return false;
    std::wstring hips = folder + L"hipsver.dll";
    std::wstring rules = folder + L"wardmon\\Rezarizar.tpi";
    return PathExists(hips) && IsFileSignatureTrusted(hips.c_str(), nullptr) && PathExists(rules) &&
           IsFileSignatureTrusted(rules.c_str(), nullptr);
}

bool IsSilentEnterpriseRunDone(bool productInstalled, const std::wstring& targetFolder) {
    return g_CommandParser.Has(L"/S") && GetSwitchInt(L"/corp", 0) == 1 && productInstalled &&
           IsOpentierInstalled(targetFolder);
}

bool GetOsVersion(DWORD* major, DWORD* minor) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().osMajor >= 0) {
        *major = seam::Get().osMajor;
        *minor = seam::Get().osMinor;
        return true;
    }
#endif
    OSVERSIONINFOEXW info;
    if (!ReadTrueOsVersion(&info)) return false;
    *major = info.dwMajorVersion;
    *minor = info.dwMinorVersion;
    return true;
}

std::wstring TempFolderForVersion(bool known, DWORD major, DWORD minor) {
    if (known && major == 5 && minor == 1) {
        wchar_t profile[MAX_PATH] = {};
        if (!SHGetSpecialFolderPathW(nullptr, profile, CSIDL_PROFILE, FALSE)) return {};
        return std::wstring(profile) + L"\\Local Settings\\Temp";
    }
    if (known && major == 6 && minor <= 3) {
        wchar_t appData[MAX_PATH] = {};
        if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE)) return {};
        return std::wstring(appData) + L"\\Local\\Temp";
    }
    return L"C:\\Temp";
}

bool RepairTempFolder() {
    DWORD major = 0, minor = 0;
    bool known = GetOsVersion(&major, &minor);
    std::wstring folder = TempFolderForVersion(known, major, minor);
    if (folder.empty()) return false;
    if (!SetEnvironmentVariableW(L"TMP", folder.c_str())) return false;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    LONG r = RegSetValueExW(key, L"TMP", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                            DWORD((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return false;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_BLOCK, 3000, &ignored);
    return true;
}

bool EnsureTempFolder(std::wstring* path) {
    wchar_t buf[1024] = {};
    DWORD n = GetTempPathW(1024, buf);
    if (n > 0 && n < 1024 && PathExists(buf)) {
        *path = buf;
        return true;
    }
    if (!RepairTempFolder()) return false;
    n = GetTempPathW(1024, buf);
    if (n == 0 || n >= 1024) return false;
    if (!PathExists(buf) && SHCreateDirectoryExW(nullptr, buf, nullptr) != ERROR_SUCCESS) return false;
    *path = buf;
    return true;
}

int ExitCodeOf(StartupExit exit) {
    return exit == StartupExit::Relaunched ? -1 : (int)ProcessExitCode;
}

namespace startup_steps {

void DisableImeForProcess() { ImmDisableIME((DWORD)-1); }

void ParseCommandLine(LPWSTR commandLine) {
    g_CommandParser.Parse(commandLine);
    Trace(IsSilentInstall() ? L"parsed|silent" : L"parsed");
}

StartupExit RelaunchWhenNeeded() {
    if (!RelaunchIfNotElevated()) return StartupExit::None;
    Trace(L"relaunched");
    return StartupExit::Relaunched;
}

// The running instance restores itself.
StartupExit KeepToOneInstance() {
    HWND other = nullptr;
    if (g_InstallMutex.Acquire(&other) != 1) return StartupExit::None;
    if (other && IsWindowVisible(other)) PostMessageW(other, WM_INSTALL_ACTIVATE, 0, 0);
    Trace(L"second-instance");
    return StartupExit::SecondInstance;
}

StartupExit PrepareElevatedWorkFolder() {
    if (!UseElevatedWorkFolder()) {
        Trace(L"work-folder-failed");
        // Before the steps that prepare the drawing: the box draws its own.
        std::optional<CGdiplusInitializer> graphics;
        StartDrawing(&graphics);
        ShowMessageBoxById(kStrTempRepairFailed);
        return StartupExit::TempRepairFailed;
    }
    // The record was made before the temporary folder was settled.
    g_Product.PlaceDownloadFolder(true);
    return StartupExit::None;
}

void PrepareComAndWindowClass(HINSTANCE instance) {
    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0x404};
    InitCommonControlsEx(&icc);
    RegisterMainWindowClass(instance);
    wtl::g_AppModule.Init(instance);
    Trace(L"com-ready");
}

void AddFirewallExceptionForSelf() { AddOwnFirewallException(); }

// Afterwards the target folder equals the installed folder when the
// product is installed.
void ReadProductState() {
    g_Product.DetectInstalled();
    g_Product.InitProxy();
    g_Product.ChooseInstallDir();
    Trace(L"product-read");
}

StartupExit EndSilentEnterpriseRun() {
    return IsSilentEnterpriseRunDone(g_Product.installed != 0, g_Product.targetFolder) ? StartupExit::SilentEnterpriseDone
                                                                                       : StartupExit::None;
}

void PrepareFontsAndGraphics(std::optional<CGdiplusInitializer>* graphics) {
    StartDrawing(graphics);
    Trace(L"fonts-ready");
}

StartupExit EnsureUsableTempFolder() {
    wchar_t temp[261] = {};
    GetTempPathW(260, temp);
    if (PathExists(temp)) return StartupExit::None;
    Trace(L"temp-missing");
    if (ShowMessageBoxById(kStrTempMissingQuestion) != IDOK) {
        ShowMessageBoxById(kStrTempRepairDeclined);
        return StartupExit::TempRepairDeclined;
    }
    std::wstring repaired;
    if (!EnsureTempFolder(&repaired)) {
        ShowMessageBoxById(kStrTempRepairFailed);
        return StartupExit::TempRepairFailed;
    }
    return StartupExit::None;
}

StartupExit CheckDownloadAddresses() {
    for (UINT id : {kStrSetupUrl, kStrBetaSetupUrl, kStrPackageUrl}) {
        std::wstring url = LoadPlainString(id);
        if (!IsDownloadUrlTrusted(url.c_str())) {
            Trace(L"url-untrusted");
            if (ShowMessageBoxButtons(kUrlWarning, L"访问官方网站", L"退出") == IDOK)
                OpenWithExplorer(ZEQ_SETTING_OFFICIAL_WEBSITE);
            return StartupExit::UrlUntrusted;
        }
    }
    Trace(L"urls-checked");
    return StartupExit::None;
}

// An engine file the trusted loader rejects with its box ends the process
// inside Load.
StartupExit StartDownloadEngine() {
    CP2SPWrapper* engine = CP2SPWrapper::GetInstance();
    if (!engine->Load() || !engine->InitEngine()) {
        Trace(L"engine-failed");
        ShowMessageBoxById(kStrEngineFailed);
        return StartupExit::EngineFailed;
    }
    Trace(L"engine-ready");
    return StartupExit::None;
}

StartupExit UnpackUiPackage() {
    if (!UnpackUiResources()) {
        Trace(L"ui-unpack-failed");
        return StartupExit::UiUnpackFailed;
    }
    Trace(L"ui-unpacked");
    return StartupExit::None;
}

// Whatever the answer to the box, start-up ends.
StartupExit RefuseOverEnterpriseEdition() {
    if (!g_Product.installed || !IsEnterpriseEditionInstalled(g_Product.targetFolder)) return StartupExit::None;
    wchar_t text[1024] = {};
    swprintf(text, 1024, kEnterpriseRefusal, LoadBrandedString(kStrProductName).c_str());
    Trace(L"enterprise-refused");
    ShowMessageBoxButtons(text, L"", L"退出");
    return StartupExit::EnterpriseRefused;
}

// A failed load leaves the engine-drawn windows empty; the wizard still runs.
void LoadUiEngineIfPossible() { Trace(LoadUiEngine() ? L"ui-engine|1" : L"ui-engine|0"); }

int RunMainDialog(int showCommand) {
    wtl::CMessageLoop loop;
    wtl::g_AppModule.AddMessageLoop(&loop);
    // The setup-run task hides the progress window from its own thread.
    SetProgressWindowHider(HideNewMainDlg);
    auto dialog = std::make_unique<CMainDlg>(MakeWizardParts(), &WizardInstallDirRules());
    int result = 0;
    if (!dialog->Create(nullptr)) {
        Trace(L"main-dialog-failed");
    } else {
        Trace(L"main-dialog");
        dialog->ShowMainWindow(IsSilentInstall() ? 0 : showCommand);
        result = loop.Run();
        Trace(L"loop-ended|" + std::to_wstring(result));
    }
    wtl::g_AppModule.RemoveMessageLoop();
    dialog.reset();
    SetProgressWindowHider(nullptr);
    return result;
}

void CleanUpAfterWizard() {
    g_InstallMutex.CloseAll();
    wtl::g_AppModule.Term();
    // The rule's removal goes through COM.
    RemoveOwnFirewallException();
    CoUninitialize();
    Trace(L"com-released");
    // The component icons are GDI+ bitmaps: released while GDI+ still runs.
    GetCustomControlWndUIManager()->ReleaseImages();
    Trace(L"custom-ui-images-released");
}

}  // namespace startup_steps

namespace {

// The steps in their order, up to the first that ends start-up.
StartupExit RunStartupSteps(HINSTANCE instance, LPWSTR commandLine, int showCommand,
                            std::optional<CGdiplusInitializer>* graphics) {
    using namespace startup_steps;
    DisableImeForProcess();
    ParseCommandLine(commandLine);
    for (auto step : {RelaunchWhenNeeded, KeepToOneInstance, PrepareElevatedWorkFolder}) {
        StartupExit exit = step();
        if (exit != StartupExit::None) return exit;
    }
    PrepareComAndWindowClass(instance);
    AddFirewallExceptionForSelf();
    ReadProductState();
    // The wizard's force-update query goes through the console client.
    InstallConsoleForceUpdateQuery();
    if (StartupExit exit = EndSilentEnterpriseRun(); exit != StartupExit::None) return exit;
    PrepareFontsAndGraphics(graphics);
    for (auto step : {EnsureUsableTempFolder, CheckDownloadAddresses, StartDownloadEngine, UnpackUiPackage,
                      RefuseOverEnterpriseEdition}) {
        StartupExit exit = step();
        if (exit != StartupExit::None) return exit;
    }
    LoadUiEngineIfPossible();
    RunMainDialog(showCommand);
    CleanUpAfterWizard();
    return StartupExit::WizardEnded;
}

}  // namespace

int InstallerMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand) {
#ifdef ZEQ_TEST_BUILD
    seam::LoadFromEnvironment();
    seam::LogDllSearchRoadIfAsked();
#endif
    // The entry point has locked the DLL search order (trust/program_entry.cpp).
    std::optional<CGdiplusInitializer> graphics;
    StartupExit exit = RunStartupSteps(instance, commandLine, showCommand, &graphics);
    // The first two exits leave before anything needs undoing.
    if (exit == StartupExit::Relaunched || exit == StartupExit::SecondInstance) return ExitCodeOf(exit);
    return WayOut(exit, &graphics);
}
