// The P2SP engine carried as resource 206: unpacked, checked and loaded
// once at start-up, then used by every download task until the process
// ends (it is never freed and never uninitialised).
#pragma once
#include <windows.h>

#include <string>

#include "p2sp_engine.h"

class CP2SPWrapper {
public:
    CP2SPWrapper() = default;
    virtual ~CP2SPWrapper() = default;
    CP2SPWrapper(const CP2SPWrapper&) = delete;
    CP2SPWrapper& operator=(const CP2SPWrapper&) = delete;

    static CP2SPWrapper* GetInstance();

    // 1 when the engine is loaded and its entry points resolved. An engine
    // file that fails the trust test ends the process in the check.
    int Load();
    // 1 when Init(0) returned 0; Login is called only then.
    int InitEngine();

    const std::wstring& Folder() const { return folder_; }
    const std::wstring& EnginePath() const { return enginePath_; }

    HMODULE module = nullptr;
    P2SPInitFn Init = nullptr;
    P2SPLoginFn Login = nullptr;
    P2SPUninitFn Uninit = nullptr;
    P2SPCreateTaskFn CreateP2SPTask = nullptr;
    P2SPQueryTaskFn QueryTask = nullptr;
    P2SPStartTaskFn StartTask = nullptr;
    P2SPStopTaskFn StopTask = nullptr;
    P2SPStopSeedFn StopSeed = nullptr;
    P2SPGetFinishMessageFn GetFinishMessage = nullptr;
    P2SPRemoveTaskFn RemoveTask = nullptr;
    P2SPSetConfigInfoFn SetConfigInfo = nullptr;
    P2SPUpdateRegInfoFn UpdateRegInfo = nullptr;
    P2SPSetOptionFn SetP2spOption = nullptr;

private:
    std::wstring folder_;
    std::wstring enginePath_;
};

// The engine's log folder below its extraction folder.
std::wstring P2SPLogFolder(const std::wstring& folder);
