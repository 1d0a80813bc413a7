// The process-wide owner of the network support library and of the libcurl
// table it hands out. Whichever road loads the library first (the carried
// copy, or the installed product's) serves every caller; the table lives
// until the process ends.
#pragma once
#include <winsock2.h>  // before windows.h: libcurl's headers need it
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "netbase_table.h"

class CNetBaseLoader {
public:
    enum State : uint32_t { kNotLoaded = 0, kLoaded = 1, kFailed = 2 };

    // Thread-safe; the first call creates the loader and registers its
    // clean-up at process exit.
    static CNetBaseLoader* GetInstance();

    // True when the library is loaded and libcurl initialised, by this call
    // or an earlier one. A failure is final: every later call fails at
    // once, whatever path it names. The library must carry a valid
    // signature: it is checked and loaded with the file held open.
    bool Load(const wchar_t* path);

    // Written once before the state becomes kLoaded; all zero before.
    const NetBaseCurlTable& Table() const { return table_; }
    uint32_t GetState() const { return state_.load(std::memory_order_acquire); }
    HMODULE Module() const { return module_; }

    CNetBaseLoader(const CNetBaseLoader&) = delete;
    CNetBaseLoader& operator=(const CNetBaseLoader&) = delete;

private:
    CNetBaseLoader();
    bool LoadLocked(const wchar_t* path);
    static void ExitRoutine();

    CRITICAL_SECTION lock_;
    std::atomic<uint32_t> state_{kNotLoaded};
    HMODULE module_ = nullptr;
    NetBaseCurlTable table_;
};

// libcurl's variadic calls over the table's va_list slots. Pass each
// argument with the type libcurl expects for the option (long, a pointer,
// a function pointer or curl_off_t). An empty slot gives 2
// (CURLE_FAILED_INIT) and 3 (CURL_FORMADD_NULL) respectively.
CURLcode CurlEasySetOpt(CURL* handle, CURLoption option, ...);
CURLFORMcode CurlFormAdd(curl_httppost** first, curl_httppost** last, ...);

// Unpacks the carried copy (resource 329, "DLL") into a fresh temporary
// folder and loads it. Once it has succeeded, later calls return true at
// once; a failed call leaves the next one to try again.
bool ExtractAndLoadNetBase();
