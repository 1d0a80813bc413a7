#include "netbase.h"

#include <shlwapi.h>

#include <cstdlib>
#include <string>

#include "resource_unpack.h"
#include "trusted_load.h"

namespace {

constexpr wchar_t kNetBaseFileName[] = L"ZeqNetBase.dll";
std::atomic<bool> g_carriedLoaded{false};

}  // namespace

CNetBaseLoader::CNetBaseLoader() {
    InitializeCriticalSection(&lock_);
    ZeroMemory(&table_, sizeof table_);
}

CNetBaseLoader* CNetBaseLoader::GetInstance() {
    // Never destroyed: the exit routine releases the library, and callers
    // on other threads may still hold the pointer while the process ends.
    static CNetBaseLoader* const instance = [] {
        auto* loader = new CNetBaseLoader();
        atexit(&CNetBaseLoader::ExitRoutine);
        return loader;
    }();
    return instance;
}

bool CNetBaseLoader::Load(const wchar_t* path) {
    uint32_t state = state_.load(std::memory_order_acquire);
    if (state == kLoaded) return true;
    if (state == kFailed) return false;
    EnterCriticalSection(&lock_);
    state = state_.load(std::memory_order_acquire);
    bool loaded = state == kLoaded;
    if (state == kNotLoaded) {
        loaded = LoadLocked(path);
        state_.store(loaded ? kLoaded : kFailed, std::memory_order_release);
    }
    LeaveCriticalSection(&lock_);
    return loaded;
}

bool CNetBaseLoader::LoadLocked(const wchar_t* path) {
    if (!module_) {
        // The carried copy lies in a folder any process of the user can
        // write to, while the installer usually runs elevated: only a
        // library with our valid signature is loaded, and the file stays
        // pinned from the check to the load.
        if (!path || !*path) return false;
        module_ = SafeLoadLibrary(path);
        if (!module_) return false;
    }
    auto initLibs = reinterpret_cast<NetBaseInitLibsFn>(reinterpret_cast<void*>(GetProcAddress(module_, "InitLibs")));
    bool ok = initLibs && initLibs(&table_) >= 0 && table_.global_init && table_.global_init(CURL_GLOBAL_WIN32) == 0;
    if (!ok) {
        ZeroMemory(&table_, sizeof table_);
        FreeLibrary(module_);
        module_ = nullptr;
    }
    return ok;
}

void CNetBaseLoader::ExitRoutine() {
    CNetBaseLoader* loader = GetInstance();
    EnterCriticalSection(&loader->lock_);
    if (loader->state_.load(std::memory_order_acquire) == kLoaded && loader->table_.global_cleanup)
        loader->table_.global_cleanup();
    ZeroMemory(&loader->table_, sizeof loader->table_);
    if (loader->module_) FreeLibrary(loader->module_);
    loader->module_ = nullptr;
    loader->state_.store(kNotLoaded, std::memory_order_release);
    // The lock stays: a thread that is still running may ask for the
    // loader while the process ends.
    LeaveCriticalSection(&loader->lock_);
}

CURLcode CurlEasySetOpt(CURL* handle, CURLoption option, ...) {
    NetBaseEasySetOptV setopt = CNetBaseLoader::GetInstance()->Table().easy_setopt_va;
    if (!setopt) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result = setopt(handle, option, args);
    va_end(args);
    return result;
}

CURLFORMcode CurlFormAdd(curl_httppost** first, curl_httppost** last, ...) {
    NetBaseFormAddV formadd = CNetBaseLoader::GetInstance()->Table().formadd_va;
    if (!formadd) return CURL_FORMADD_NULL;
    va_list args;
    va_start(args, last);
    CURLFORMcode result = formadd(first, last, args);
    va_end(args);
    return result;
}

bool ExtractAndLoadNetBase() {
    if (g_carriedLoaded.load()) return true;
    CResourceUnpack unpack;
    if (!unpack.LoadResource(nullptr, res::kNetBase, L"DLL")) return false;
    std::wstring folder;
    if (!unpack.ExtractToTempFolder(&folder)) return false;
    std::wstring path = folder + L"\\" + kNetBaseFileName;
    if (PathFileExistsW(path.c_str()) && CNetBaseLoader::GetInstance()->Load(path.c_str())) g_carriedLoaded.store(true);
    return g_carriedLoaded.load();
}
