// The offline package: a complete product setup program the installer may
// carry as resource "EXE" 330, and the console's word on whether it is
// still good enough. Decided once per process; the main dialog and the
// install page ask the helper whether a download is needed and where the
// carried package lies.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The console's force-update query: (URL, parameter text, time-out in
// milliseconds) -> true with the reply text, false when the request failed.
// The console client provides it; without one the query counts as failed,
// so a usable carried package is used as it is.
using ForceUpdateQuery =
    std::function<bool(const std::wstring& url, const std::string& parameters, uint32_t timeoutMs, std::string* reply)>;
void SetForceUpdateQuery(ForceUpdateQuery query);

// The fixed folder under the user's temporary folder ("...\Temp\" + this)
// that receives the carried package.
constexpr wchar_t kOfflinePackageFolderName[] = L"{5D71384B-38EA-4fe7-8C03-64840F939E27}";
// The path and query of the console's force-update API, after the host.
constexpr wchar_t kForceUpdateApiPath[] = L"/api/custom/forceupdate";
constexpr uint32_t kForceUpdateTimeoutMs = 10000;

class COfflinePackHelper {
public:
    enum State : uint32_t { kNotPrepared = 0, kPreparing = 1, kPrepared = 2 };

    static COfflinePackHelper* GetInstance();

    // Each query prepares first (once per process; a caller that arrives
    // while another thread prepares waits for it in 100 ms steps).
    bool NeedDownload();
    // A package is located, still on disk and trusted.
    bool IsPackageUsable();
    std::wstring GetPackagePath();
    // The file version of the package path, "0.0.0.0" when it has none.
    std::wstring GetPackageVersion();

    uint32_t GetState() const { return state_.load(); }

    virtual ~COfflinePackHelper() = default;
    COfflinePackHelper(const COfflinePackHelper&) = delete;
    COfflinePackHelper& operator=(const COfflinePackHelper&) = delete;

private:
    COfflinePackHelper() = default;
    bool LocatePackage();
    void Prepare();
    // Asks the console; true with the version it requires.
    bool QueryRequiredVersion(std::wstring* required);

    std::atomic<uint32_t> state_{kNotPrepared};
    std::wstring packagePath_;
    std::atomic<uint32_t> needDownload_{1};

#ifdef ZEQ_TEST_BUILD
    friend struct OfflinePackTestAccess;
#endif
};

// The file name the installer saves itself under: its own name without a
// leading "S_" (any case), which only asks for a silent run.
std::wstring FileNameWithoutSilentPrefix(const std::wstring& fileName);

#ifdef ZEQ_TEST_BUILD
// What the tests change: the helper back to its first state, the resource
// id it reads the package from, and a hook on each 100 ms wait.
struct OfflinePackTestAccess {
    static void Reset();
    static void SetResourceId(UINT id);
    static void SetWaitHook(std::function<void(DWORD ms)> hook);
};
#endif
