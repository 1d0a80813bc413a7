// The uploads: three immediate multipart POSTs on the caller's thread, and
// the queue that the client's own worker pool runs in the background,
// telling the host about each finished upload and sharing its send-speed
// limit among the uploads in flight.
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "client_env.h"
#include "console_config.h"
#include "envelope.h"
#include "scoped_handle.h"
#include "team_http.h"
#include "team_log.h"
#include "text_convert.h"
#include "thread_pool_seam.h"
#include "trusted_load.h"
#include "zeqbase_api.h"

namespace {

using FormFields = std::map<std::string, std::string>;

constexpr int kPoolThreadsAtLeast = 8;
constexpr int kPoolIdleTimeoutMs = 600000;
constexpr DWORD kReadBufferSize = 4096;

// The standard CRC-32 (zlib's and PNG's), as the console checks it.
uint32_t Crc32(const std::string& data) {
    static uint32_t table[256];
    static const bool made = [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The base library's 32-byte digest of the data as lowercase hex; empty
// without the library, the object or the digest.
std::string PublishDigestHex(const std::string& data) {
    auto create = g_ZeqBaseExportFuncs.CreateObject();
    if (!create) return std::string();
    zeqbase::IPublishSign* signer = nullptr;
    if (FAILED(create(&zeqbase::CLSID_PublishSign, reinterpret_cast<void**>(&signer))) || !signer)
        return std::string();
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = 1;  // the library is asked with 1, not VARIANT_TRUE
    signer->SetOption(3, &on);
    signer->SetOption(4, &on);
    unsigned char digest[32] = {};
    uint32_t length = sizeof digest;
    int rc = signer->Sign(data.data(), uint32_t(data.size()), 8, 0, digest, &length);
    signer->Release();
    if (rc != 0 || length != sizeof digest) return std::string();
    return HexLower(digest, sizeof digest);
}

// The publish signature of the parameters before "sign" is set: the
// console's own secret (A, deciphered from the caller's publish value),
// the stored secret (B) and the CRC of the other values, digested.
std::string PublishSignature(CTeamHttp* client, const ParamMap& map, const char* publish) {
    std::string values;
    for (const auto& pair : map)
        if (pair.first != "q" && pair.first != "sign") values += pair.second;
    std::string a, b;
    client->DecryptString(&a, publish, 1);
    client->AesDecryptBase64DefaultKey(&b, ConsolePublishSecret,
                                       reinterpret_cast<const unsigned char*>(ConsolePublishIv));
    return PublishDigestHex(a + b + std::to_string(Crc32(values)));
}

// Field name = path for each pair in turn; a pair that cannot be added
// is logged and the walk goes on.
void AddFileFields(const char* const* namesAndPaths, int count, const std::string& url, FormFields* files) {
    for (int i = 0; i + 1 < count; i += 2) {
        try {
            const char* name = namesAndPaths[i];
            const char* path = namesAndPaths[i + 1];
            if (!name || !path) throw std::invalid_argument("null name or path");
            (*files)[name] = path;
        } catch (...) {
            TeamLogFormat(1, L"UploadFile Error:%ls", LogUrl(url).c_str());
        }
    }
}

// A names-and-paths list must hold whole pairs.
bool IsPairList(const char* const* namesAndPaths, int count) { return namesAndPaths && count >= 0 && count % 2 == 0; }

enum class UploadEnding { kDecodedErrno, kUploadSuccessText };

struct ImmediateUpload {
    const char* url;
    const char* parameters;
    const char* publish;  // null: no publish signature
    FormFields files;
    std::string* reply;
    int timeout;
    int gzip;
    UploadEnding ending;
};


bool RunImmediateUpload(CTeamHttp* client, ImmediateUpload& upload) {
    CHttpRequest request(upload.timeout, upload.timeout);
    client->ApplyCallbackSettings(&request);
    // As on the other roads: over plain http neither the query nor "q"
    // carries the stored token, and the query names no identifier of the
    // machine.
    const bool plain = IsPlainHttpUrl(upload.url);
    ParamMap map;
    AddCommonParams(&map);
    LeaveOutOverPlainHttp(&map, plain);
    const std::string parameters = upload.parameters ? upload.parameters : "";
    if (!parameters.empty()) {
        map["q"] = EncryptQueryRsa(parameters, 0, !plain);
    } else {
        Json::Value identity(Json::objectValue);
        identity["m2"] = WideToCodePage(GetBaseM2(), CP_ACP);
        identity["pin"] = WideToCodePage(GetPartnerId(), CP_ACP);
        std::string text;
        client->JsonToString(&text, identity);
        map["q"] = EncryptQueryRsa(text, 0, !plain);
    }
    if (upload.publish) map["publishsign"] = PublishSignature(client, map, upload.publish);
    map["sign"] = SignParams(map, std::string(), ConsoleSalt);
    const std::string target = std::string(upload.url) + "?" + JoinParams(map, true);
    if (upload.gzip) CheckNetBaseVersion(&request);
    ApplyBackupIp(&request, target);
    FormFields contents;
    contents["q"] = map["q"];
    if (upload.publish) request.direct = true;

    std::string body;
    TeamHttpResult code = request.PostForm(target, contents, upload.files, &body);
    if (upload.ending == UploadEnding::kUploadSuccessText) {
        if (upload.reply) *upload.reply = body.empty() ? CTeamHttp::TransportResultText(code) : body;
        if (body.find("Upload Success") == std::string::npos) return false;
        TeamLog(0, L"CTeamHttp::UpLoadFile upload success .");
        return true;
    }
    if (code != kHttpOk) return false;
    std::string text = TrimBlanks(body);
    Json::Value decoded;
    // A plain-http reply, which anyone on the road could have written or
    // replayed, stores no token of any type.
    bool opened = DecodeResponseEnvelope(text.c_str(), &decoded, &ConsoleKeyMain, !plain, !plain);
    if (opened) text = WriteJsonCompact(decoded);
    if (upload.reply) *upload.reply = opened ? text : body;
    if (opened && decoded.isObject() && decoded.isMember("errno") && IsJsonIntLiteral(decoded["errno"]) &&
        decoded["errno"].asInt() == 0) {
        TeamLog(0, L"CTeamHttp::UpLoadFile upload success .");
        return true;
    }
    TeamLogFormat(0, L"CTeamHttp::UpLoadFile upload failed ret=%ls.", LogSize(text).c_str());
    return false;
}

// The query of a cached request line: after its first "?" (from the start
// without one) up to its first " HTTP/1.1" (to the end without one).
std::string QueryOfRequestLine(const std::string& line) {
    size_t question = line.find('?');
    size_t start = question == std::string::npos ? 0 : question + 1;
    size_t end = line.find(" HTTP/1.1", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// ---- immediate uploads ----

bool CTeamHttp::UpLoadFile(const char* url, const char* parameters, const char* file, std::string* reply,
                           int timeout, int gzip) {
    if (!url || !*url || !file) return false;
    ImmediateUpload upload{url, parameters, nullptr, {{"file", file}}, reply, timeout, gzip,
                           UploadEnding::kDecodedErrno};
    return RunImmediateUpload(this, upload);
}

bool CTeamHttp::UpLoadFile(const char* url, const char* parameters, const char* const* namesAndPaths, int count,
                           std::string* reply, int timeout, int gzip) {
    // A list of half a pair was read past its end: it is refused.
    if (!url || !*url || !IsPairList(namesAndPaths, count)) return false;
    ImmediateUpload upload{url, parameters, nullptr, {}, reply, timeout, gzip, UploadEnding::kDecodedErrno};
    AddFileFields(namesAndPaths, count, url, &upload.files);
    return RunImmediateUpload(this, upload);
}

bool CTeamHttp::UpLoadFile(const char* url, const char* parameters, const char* publish,
                           const char* const* namesAndPaths, int count, std::string* reply, int timeout, int gzip) {
    if (!url || !*url || !IsPairList(namesAndPaths, count)) return false;
    ImmediateUpload upload{url, parameters, publish ? publish : "", {}, reply, timeout, gzip,
                           UploadEnding::kUploadSuccessText};
    AddFileFields(namesAndPaths, count, url, &upload.files);
    return RunImmediateUpload(this, upload);
}

// ---- the queue ----

bool CTeamHttp::QueueRequest(const char* url, const wchar_t* requestLineFile, const wchar_t* qFile,
                             const char* const* namesAndPaths, int count, int speedLimited, int timeout, int gzip,
                             int allowProxy) {
    if (!url || !*url || !requestLineFile || !*requestLineFile || !qFile || !*qFile) return false;
    if (!IsPairList(namesAndPaths, count)) return false;
    TeamHttpTask task;
    task.url = url;
    task.qFile = qFile;
    task.requestLineFile = requestLineFile;
    for (int i = 0; i < count; ++i) task.namesAndPaths.push_back(namesAndPaths[i] ? namesAndPaths[i] : "");
    task.timeout = timeout;
    task.gzip = gzip;
    task.allowProxy = allowProxy;
    task.speedLimited = speedLimited;
    EnterCriticalSection(&lock_);
    tasks_.push_back(std::move(task));
    LeaveCriticalSection(&lock_);
    // Without the fourth callback the task stays queued: the workers take
    // nothing then.
    if (GetState() != 1) StartUploadPool();
    PostWork();
    return true;
}

void CTeamHttp::CancelQueuedRequests(bool stopPool) {
    DropQueuedTasks();
    if (stopPool) StopUploadPool();
}

bool CTeamHttp::IsBusy() {
    EnterCriticalSection(&lock_);
    bool busy = !tasks_.empty() || tasksTaken_ > 0;
    LeaveCriticalSection(&lock_);
    return busy;
}

void CTeamHttp::DropQueuedTasks() {
    std::deque<TeamHttpTask> dropped;
    EnterCriticalSection(&lock_);
    dropped.swap(tasks_);
    LeaveCriticalSection(&lock_);
}

bool CTeamHttp::StartUploadPool() {
    ThreadPoolConfig config{1, kPoolThreadsAtLeast, kPoolIdleTimeoutMs, 0};
    if (auto* host = dynamic_cast<ITeamHttpCallback4*>(callback_)) {
        int wanted = host->GetPoolThreadCount();
        if (wanted > kPoolThreadsAtLeast) config.maxThreads = wanted;
    }
    return Start(config);
}

void CTeamHttp::StopUploadPool() {
    // Without limit: an upload in flight runs to its end.
    if (GetState() == 1) Stop(INFINITE);
    CloseHandles();
}

bool CTeamHttp::OnWork() {
    if (!dynamic_cast<ITeamHttpCallback4*>(callback_)) return false;
    while (!IsStopRequested()) {
        TeamHttpTask task;
        EnterCriticalSection(&lock_);
        bool taken = !tasks_.empty();
        if (taken) {
            task = std::move(tasks_.front());
            tasks_.pop_front();
            // Counted in the same hold as the pop: IsBusy never sees the
            // task neither queued nor taken.
            ++tasksTaken_;
        }
        LeaveCriticalSection(&lock_);
        if (!taken) break;
#ifdef ZEQ_TEST_BUILD
        seam::AtPoolPoint(seam::PoolPoint::TaskTaken);
#endif
        RunQueuedTask(task);
        EnterCriticalSection(&lock_);
        --tasksTaken_;
        LeaveCriticalSection(&lock_);
    }
    return true;
}

void CTeamHttp::RunQueuedTask(const TeamHttpTask& task) {
    CHttpRequest request(task.timeout, task.timeout);
    ApplyCallbackSettings(&request);
    FormFields contents;
    contents["q"] = read_file_buffer(task.qFile.c_str());
    const std::string target = task.url + "?" + QueryOfRequestLine(read_file_buffer(task.requestLineFile.c_str()));
    if (task.gzip) CheckNetBaseVersion(&request);
    if (task.speedLimited) request.speedLimited = true;
    if (task.allowProxy == 0) {
        request.direct = true;
        ApplyBackupIp(&request, target);
    }
    if (IsStopRequested()) {
        TeamLog(0, L"[ProxyCache] ThreadPool  is stoped!");
        return;
    }
    const std::vector<std::string>& list = task.namesAndPaths;
    const std::wstring tag = list.size() > 2 ? CodePageToWide(list[1], CP_ACP) : std::wstring();
    std::vector<const char*> pointers;
    for (const std::string& text : list) pointers.push_back(text.c_str());
    FormFields files;
    AddFileFields(pointers.data(), int(pointers.size()), task.url, &files);

    request.SetListener(this);
    InterlockedIncrement(&inFlight_);
    std::string body;
    TeamHttpResult code = request.PostForm(target, contents, files, &body);
    if (auto* host = dynamic_cast<ITeamHttpCallback4*>(callback_))
        host->OnRequestDone(tag.c_str(), code == kHttpOk, body.empty() ? TransportResultText(code) : body);
    InterlockedDecrement(&inFlight_);
}

// ---- the send-speed limit ----

void CTeamHttp::ApplySpeedLimit(CHttpRequest* request, ITeamHttpCallback4* host) {
    LONG inFlight = InterlockedCompareExchange(&inFlight_, 0, 0);
    int limit = host->GetUploadSpeedLimit();
    if (inFlight <= 0 || limit <= 0 || limit / inFlight <= 0) return;
    CurlEasySetOpt(request->currentTransfer, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(limit / inFlight));
}

void CTeamHttp::OnTransferBegin(CHttpRequest* request) {
    if (!request || !request->speedLimited || !request->currentTransfer) return;
    if (auto* host = dynamic_cast<ITeamHttpCallback4*>(callback_)) ApplySpeedLimit(request, host);
}

int CTeamHttp::OnTransferProgress(CHttpRequest* request, int, double, double, double, double) {
    auto* host = dynamic_cast<ITeamHttpCallback4*>(callback_);
    if (!request || !request->speedLimited || !request->currentTransfer || !host) return 1;
    if (!IsStopRequested()) {
        ApplySpeedLimit(request, host);
        return 0;
    }
    const NetBaseCurlTable& table = CNetBaseLoader::GetInstance()->Table();
    if (table.easy_pause) {
        table.easy_pause(request->currentTransfer, CURLPAUSE_CONT);
        table.easy_pause(request->currentTransfer, CURLPAUSE_CONT);
    }
    return 1;
}

void CTeamHttp::OnTransferDone(CHttpRequest*, int, const std::string&) {}

// ---- files of queued tasks ----

std::string read_file_buffer(const wchar_t* path) {
    CScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        TeamLogFormat(1, L"read_file_buffer err\uFF0C%ls", path ? path : L"");
        return std::string();
    }
    DWORD high = 0;
    DWORD size = GetFileSize(file.Get(), &high);
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return std::string();
    if (high != 0 || size < 1 || size > kReadBufferSize) return std::string();
    // One byte more than the largest file: a 4096-byte file without a zero
    // byte is read whole and still ends.
    char buffer[kReadBufferSize + 1] = {};
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer, size, &read, nullptr)) {
        TeamLogFormat(1, L"read_file_buffer\uFF0Cerr=%d", int(GetLastError()));
        return std::string();
    }
    return std::string(buffer, strnlen(buffer, read));
}
