/*
 * Unpacks the carried setup program, checks its signature and decides whether it can be used or a
 * download is needed. The public queries run Prepare, except GetPackageVersion, which Prepare
 * itself uses. The first caller locates the package, reads its version and asks the console which
 * version it requires; other callers wait, then read the stored result. The console is reached
 * through a replaceable function kept under its own lock.
 */
#include "offline_pack.h"

#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>

#include "file_version.h"
#include "fresh_folder.h"
#include "netbase.h"
#include "os_facts.h"
#include "own_module.h"
#include "paths.h"
#include "product.h"
#include "resource_unpack.h"
#include "temp_names.h"
#include "test_seams.h"
#include "text_convert.h"
#include "trusted_load.h"
#include "zeq_settings.h"

namespace {

std::mutex g_queryLock;
ForceUpdateQuery& Query() {
    static ForceUpdateQuery query;
    return query;
}

// Once set, the package is not written and checked again.
std::atomic<bool> g_located{false};

#ifdef ZEQ_TEST_BUILD
UINT g_resourceId = res::kOfflinePackage;
std::function<void(DWORD)> g_waitHook;
#else
constexpr UINT g_resourceId = res::kOfflinePackage;
#endif

void PauseWhilePreparing() {
    const DWORD ms = 100;
#ifdef ZEQ_TEST_BUILD
    if (g_waitHook) g_waitHook(ms);
#endif
    // The sleep follows even when a test hook has run, so a waiting thread never spins at full
    // speed.
    Sleep(ms);
}

// A map of texts as compact JSON: jsoncpp's compact writer ends its text
// with a line break, which the query must not carry.
std::string MapToJsonString(const std::map<std::string, std::string>& map) {
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : map) object[key] = value;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, object);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// jsoncpp's isInt() also holds for reals with an integral value (0.0), and
// the reply is only good when the console wrote the integer 0 itself.
bool IsIntegerLiteral(const Json::Value& value) {
    return value.type() == Json::intValue || value.type() == Json::uintValue;
}

bool ParseForceUpdateReply(const std::string& reply, std::wstring* requiredVersion) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors)) return false;
    // jsoncpp's isMember raises an error on a value that is neither an object nor null, so the
    // type is settled before any member is looked up.
    if (root.isNull() || !root.isObject()) return false;
    if (root.isMember("errorno")) {
        const Json::Value& errorNo = root["errorno"];
        if (!IsIntegerLiteral(errorNo) || errorNo.asLargestInt() != 0) return false;
    }
    if (!root.isMember("data")) return false;
    const Json::Value& data = root["data"];
    if (!data.isObject() || data.empty()) return false;
    if (!data.isMember("opentierver") || !data["opentierver"].isString()) return false;
    *requiredVersion = AnsiToWide(data["opentierver"].asString());
    return true;
}

#ifdef ZEQ_TEST_BUILD
// The seams file may answer the query itself ("force_update_reply=..."),
// whatever provider is installed; "force_update_fail" lists the schemes
// whose attempts fail.
bool AnswerFromSeams(const std::wstring& url, const std::string& parameters, uint32_t timeoutMs, std::string* reply) {
    const seam::Facts& f = seam::Get();
    std::wstring scheme = url.substr(0, url.find(L':'));
    bool fails = false;
    // Each turn compares one whole entry of the comma-separated list. With "http,https" the
    // entries start at 0 and 5; the next start, 11, is past the size of 10 and ends the loop.
    for (size_t at = 0; at <= f.forceUpdateFail.size();) {
        size_t comma = f.forceUpdateFail.find(L',', at);
        if (comma == std::wstring::npos) comma = f.forceUpdateFail.size();
        if (f.forceUpdateFail.compare(at, comma - at, scheme) == 0) fails = true;
        at = comma + 1;
    }
    seam::Log(L"forceupdate|" + url + L"|" + Utf8ToWide(parameters) + L"|" + std::to_wstring(timeoutMs) +
              (fails ? L"|failed" : L"|answered"));
    if (fails) return false;
    *reply = WideToUtf8(f.forceUpdateReply);
    return true;
}
#endif

bool RunQuery(const std::wstring& url, const std::string& parameters, std::string* reply) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().forceUpdateSet) return AnswerFromSeams(url, parameters, kForceUpdateTimeoutMs, reply);
#endif
    // The function is copied under the lock and called outside it, so a slow request does not
    // block SetForceUpdateQuery, and a replacement made meanwhile cannot destroy the function
    // being run.
    ForceUpdateQuery query;
    {
        std::lock_guard<std::mutex> hold(g_queryLock);
        query = Query();
    }
    if (!query) return false;
    return query(url, parameters, kForceUpdateTimeoutMs, reply);
}

}  // namespace

void SetForceUpdateQuery(ForceUpdateQuery query) {
    std::lock_guard<std::mutex> hold(g_queryLock);
    Query() = std::move(query);
}

// "S_Setup.exe" and "s_Setup.exe" both give "Setup.exe". A name of just "S_" gives an empty text,
// which LocatePackage refuses.
std::wstring FileNameWithoutSilentPrefix(const std::wstring& fileName) {
    if (fileName.size() >= 2 && _wcsnicmp(fileName.c_str(), L"S_", 2) == 0) return fileName.substr(2);
    return fileName;
}

COfflinePackHelper* COfflinePackHelper::GetInstance() {
    // Never destroyed: a page may still ask while the process ends.
    static COfflinePackHelper* instance = new COfflinePackHelper();
    return instance;
}

bool COfflinePackHelper::NeedDownload() {
    Prepare();
    return needDownload_.load() != 0;
}

bool COfflinePackHelper::IsPackageUsable() {
    Prepare();
    // File and signature are checked again at each call, since the file may have changed or gone
    // after preparation.
    return !packagePath_.empty() && PathExists(packagePath_) && IsFileSignatureTrusted(packagePath_.c_str(), nullptr);
}

std::wstring COfflinePackHelper::GetPackagePath() {
    Prepare();
    return packagePath_;
}

std::wstring COfflinePackHelper::GetPackageVersion() {
    std::wstring version;
    if (packagePath_.empty() || !GetFileVersionString(packagePath_.c_str(), &version)) return L"0.0.0.0";
    return version;
}

bool COfflinePackHelper::LocatePackage() {
    if (g_located.load()) return true;
    packagePath_.clear();
    CResourceUnpack unpack;
    if (!unpack.LoadResource(nullptr, g_resourceId, L"EXE")) return false;
    std::wstring folder = TempFolderWithSlash() + kOfflinePackageFolderName;
    if (IsProcessElevated()) {
        // The elevated setup program runs from here: a folder made new,
        // never one a user had put there first.
        if (!CreateFreshFolder(folder, &folder)) return false;
        RemoveFreshFolderAtExit(folder);
    } else {
        CreateFolderTree(folder.c_str());
    }
    std::wstring name = FileNameWithoutSilentPrefix(GetOwnFileName());
    if (name.empty()) return false;
    std::wstring path = folder + L"\\" + name;
    unpack.WriteToFile(path.c_str());
    // The outcome rests on the file found on disk, not on what the write returned. packagePath_
    // stays empty unless both checks pass.
    if (PathExists(path) && IsFileSignatureTrusted(path.c_str(), nullptr)) {
        packagePath_ = path;
        g_located.store(true);
    }
    return g_located.load();
}

bool COfflinePackHelper::QueryRequiredVersion(std::wstring* required) {
    const std::wstring tail = std::wstring(ZEQ_SETTING_CONSOLE_API_HOST) + kForceUpdateApiPath;
    const std::string parameters = MapToJsonString({{"src", "inst"}});
    std::string reply;
    if (!RunQuery(L"https://" + tail, parameters, &reply)) {
        // Drops whatever the failed attempt left, so that only the second reply is parsed. The
        // second attempt is made when the request itself fails; a reply that arrives but does not
        // parse is not asked for again.
        reply.clear();
        if (!RunQuery(L"http://" + tail, parameters, &reply)) return false;
    }
    return ParseForceUpdateReply(reply, required);
}

// One thread moves the state from kNotPrepared to kPreparing and does the work; the others loop
// until they see kPrepared. Each way out after the claim must store kPrepared, or the waiting
// threads would never leave.
void COfflinePackHelper::Prepare() {
    for (;;) {
        // Set anew on each turn, because a failed exchange overwrites it with the state it found.
        uint32_t expected = kNotPrepared;
        if (state_.compare_exchange_strong(expected, kPreparing)) break;
        if (expected == kPrepared) return;
        PauseWhilePreparing();
    }
    packagePath_.clear();
    // Without a located package the answer stays 1, download needed.
    needDownload_.store(1);
    if (!LocatePackage()) {
        state_.store(kPrepared);
        return;
    }
    std::wstring local = GetPackageVersion();
    // From here the package counts as good enough. A library that does not load, a failed query or
    // an unusable reply leaves this 0; only a required version that compares as newer sets it back
    // to 1.
    needDownload_.store(0);
    std::wstring required;
    if (ExtractAndLoadNetBase() && QueryRequiredVersion(&required) &&
        CompareVersions(local.c_str(), required.c_str()) < 0)
        needDownload_.store(1);
    if (needDownload_.load() == 0) g_Product.packageVersion = local;
    // Stored last: a thread that reads kPrepared then also sees the finished packagePath_, which
    // has no lock of its own.
    state_.store(kPrepared);
}

#ifdef ZEQ_TEST_BUILD
void OfflinePackTestAccess::Reset() {
    COfflinePackHelper* helper = COfflinePackHelper::GetInstance();
    helper->state_.store(COfflinePackHelper::kNotPrepared);
    helper->packagePath_.clear();
    helper->needDownload_.store(1);
    // Has to be cleared along with the path; otherwise LocatePackage would report success at once
    // while packagePath_ is empty.
    g_located.store(false);
    g_resourceId = res::kOfflinePackage;
}

void OfflinePackTestAccess::SetResourceId(UINT id) { g_resourceId = id; }

void OfflinePackTestAccess::SetWaitHook(std::function<void(DWORD)> hook) { g_waitHook = std::move(hook); }
#endif
