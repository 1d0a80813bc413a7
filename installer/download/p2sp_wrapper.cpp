/*
 * Unpacks the engine library from the installer's resources to disk, loads it and keeps its entry
 * points as function pointers on one shared instance. Load comes first; InitEngine then calls
 * through the pointers Load filled and returns 0 while the module or Init is null.
 */
#include "p2sp_wrapper.h"

#include <shlobj.h>

#include "fresh_folder.h"
#include "resource_unpack.h"
#include "trusted_load.h"

namespace {

// A name the library does not export leaves the slot null. The step through void* lets one
// template serve every signature without a function-type cast warning.
template <class Fn>
void Resolve(HMODULE module, const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

CP2SPWrapper* CP2SPWrapper::GetInstance() {
    static CP2SPWrapper instance;
    return &instance;
}

std::wstring P2SPLogFolder(const std::wstring& folder) {
    if (!folder.empty() && folder.back() == L'\\') return folder + L"zovuvadatelog";
    return folder + L"\\zovuvadatelog";
}

int CP2SPWrapper::Load() {
    CResourceUnpack unpack;
    if (!unpack.LoadResource(nullptr, res::kP2spEngine, L"DLL")) return 0;
    std::wstring folder;
    // The application data folder is tried only when the temporary folder fails.
    if (!unpack.ExtractToTempFolder(&folder) && !unpack.ExtractToAppDataFolder(&folder)) return 0;
    folder_ = folder;
    enginePath_ = folder + L"\\ZeqP2SP.dll";
    std::wstring logFolder = P2SPLogFolder(folder);
    SHCreateDirectoryExW(nullptr, logFolder.c_str(), nullptr);

    // Ends the process inside the check when the file has been tampered with.
    HMODULE loaded = LoadLibraryTrusted(enginePath_.c_str());

    // Gone at the next reboot, innermost first, whether or not it loaded.
    ScheduleDeleteAtReboot(enginePath_);
    ScheduleDeleteAtReboot(folder + L"\\zovuvadatelog\\P2SP_Zeqinstaller.log");
    ScheduleDeleteAtReboot(folder + L"\\zovuvadatelog");
    ScheduleDeleteAtReboot(folder);

    if (!loaded) return 0;
    module = loaded;
    Resolve(module, "Init", &Init);
    Resolve(module, "Login", &Login);
    Resolve(module, "Uninit", &Uninit);
    Resolve(module, "CreateP2SPTask", &CreateP2SPTask);
    Resolve(module, "QueryTask", &QueryTask);
    Resolve(module, "StartTask", &StartTask);
    Resolve(module, "StopTask", &StopTask);
    Resolve(module, "StopSeed", &StopSeed);
    Resolve(module, "GetFinishMessage", &GetFinishMessage);
    Resolve(module, "RemoveTask", &RemoveTask);
    Resolve(module, "SetConfigInfo", &SetConfigInfo);
    Resolve(module, "UpdateRegInfo", &UpdateRegInfo);
    Resolve(module, "SetP2spOption", &SetP2spOption);
    return 1;
}

int CP2SPWrapper::InitEngine() {
    if (!module || !Init) return 0;
    // Zero from Init means success. Login is optional: a library without it still counts as
    // initialised.
    if (Init(0) != 0) return 0;
    if (Login) Login();
    return 1;
}
