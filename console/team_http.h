// The management-console client as its host sees it: one process-wide
// object behind ITeamHttp, reached through GetTeamHttp. The host adapts it
// with one callback object; its optional capabilities are found by
// dynamic_cast on that object.
#pragma once
#include <windows.h>

#include <json/json.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "crypto.h"
#include "http_request.h"
#include "request_params.h"
#include "singleton.h"
#include "thread_pool.h"

class ITeamHttpCallback {
public:
    virtual ~ITeamHttpCallback() = default;
    // Lowercase hex of the 16-byte MD5 of the bytes: the signature's digest
    // when the product base library gives none.
    virtual std::string Md5Hex(const void* data, size_t length) { return std::string(); }
    virtual int FileMd5(const wchar_t* file, unsigned char digest[16]) { return 0; }
};

class ITeamHttpCallback2 : public ITeamHttpCallback {
public:
    // True with a host and port when console requests go through that proxy.
    virtual bool GetProxy(std::string* host, int* port) { return false; }
};

class ITeamHttpCallback3 : public ITeamHttpCallback2 {
public:
    virtual int GetHeaderCount() = 0;
    // Block number index: header lines separated by "\r\n".
    virtual bool GetHeaders(int index, std::string* block) = 0;
};

class ITeamHttpCallback4 : public ITeamHttpCallback3 {
public:
    virtual int GetPoolThreadCount() = 0;
    virtual int GetUploadSpeedLimit() = 0;
    virtual void OnRequestDone(const wchar_t* tag, bool success, std::string reply) = 0;
};

// Time-outs are whole seconds (both the connect and the total time-out);
// gzip non-zero asks for gzip replies when the product's network library
// is recent enough. No virtual destructor: the object is never deleted
// through this interface.
class ITeamHttp {
public:
    virtual bool TeamHttpPost(const wchar_t* url, const char* body, std::string* reply, int timeout, int gzip) = 0;
    // keySelector 1 picks the main copy of the console key, any other value
    // the second; both hold the same key.
    virtual bool TeamHttpGet(const wchar_t* url, const char* parameters, std::string* reply, int timeout,
                             int keySelector, int gzip) = 0;
    virtual void RequestWithDefaults(std::string* result, const char* url, const char* body, int timeout,
                                     int gzip) = 0;
    virtual bool EppHttpPost(const wchar_t* url, const char* body, std::string* reply, int timeout, int gzip) = 0;
    virtual void QueryNetPolicy(std::wstring* result, const char* url, const wchar_t* plugin, int timeout,
                                int gzip) = 0;
    virtual bool ReportExecResult(const char* url, const wchar_t* plugin, const wchar_t* command, int taskId,
                                  int taskState, const wchar_t* errorText, int timeout, int gzip,
                                  const char* product) = 0;
    virtual void PullPluginPolicy(std::wstring* result, const char* url, const wchar_t* policy,
                                  const wchar_t* nameVersions, const wchar_t* token, int allowProxy, int timeout,
                                  int gzip) = 0;
    virtual void PullPluginPolicyNoToken(std::wstring* result, const char* url, const wchar_t* policy,
                                         const wchar_t* nameVersions, int allowProxy, int timeout, int gzip) = 0;
    virtual void Reserved() = 0;  // keeps the slot; nothing uses it
    // Stores the pointer, null included; the host keeps the object alive.
    virtual void SetCallback(ITeamHttpCallback* callback) = 0;
    virtual bool UpLoadFile(const char* url, const char* parameters, const char* file, std::string* reply,
                            int timeout, int gzip) = 0;
    virtual bool RequestDecrypted(const char* url, const char* body, std::string* reply, int ignored, int timeout,
                                  int gzip) = 0;
    virtual bool UpLoadFile(const char* url, const char* parameters, const char* const* namesAndPaths, int count,
                            std::string* reply, int timeout, int gzip) = 0;
    virtual bool UpLoadFile(const char* url, const char* parameters, const char* publish,
                            const char* const* namesAndPaths, int count, std::string* reply, int timeout,
                            int gzip) = 0;
    virtual bool QueueRequest(const char* url, const wchar_t* requestLineFile, const wchar_t* qFile,
                              const char* const* namesAndPaths, int count, int speedLimited, int timeout, int gzip,
                              int allowProxy) = 0;
    virtual void CancelQueuedRequests(bool stopPool) = 0;
    virtual bool IsBusy() = 0;
    virtual bool ParseJsonW(const wchar_t* text, Json::Value* out) = 0;
    virtual bool ParseJson(const char* text, Json::Value* out) = 0;
    virtual void JsonToString(std::string* out, const Json::Value& value) = 0;
    virtual void JsonToWString(std::wstring* out, const Json::Value& value) = 0;
    virtual void JsonToWStringUtf8(std::wstring* out, const Json::Value& value) = 0;
    virtual bool IsJsonUsable(const Json::Value& value) = 0;
    virtual int GetJsonInt(const Json::Value& value, const char* key, int fallback) = 0;
    virtual void GetJsonWString(std::wstring* out, const Json::Value& value, const char* key, bool utf8) = 0;
    virtual void GetJsonString(std::string* out, const Json::Value& value, const char* key) = 0;
    virtual void BuildEncryptedQuery(std::string* out, const char* text) = 0;
    virtual void DecryptString(std::string* out, const char* text, int type) = 0;
    virtual void AesEncryptBase64(std::string* out, const char* text, const unsigned char key[16],
                                  const unsigned char iv[16]) = 0;
    virtual void AesEncryptBase64DefaultKey(std::string* out, const char* text, const unsigned char iv[16]) = 0;
    virtual void AesDecryptBase64(std::string* out, const char* text, const unsigned char key[16],
                                  const unsigned char iv[16]) = 0;
    virtual void AesDecryptBase64DefaultKey(std::string* out, const char* text, const unsigned char iv[16]) = 0;
    virtual bool VerifyOtpCode(const wchar_t* code, bool quit) = 0;
    // The enciphered text (stored token inserted) in out, the wrapped key
    // text copied into buffer without a terminating zero. A buffer of fewer
    // than the wrapped text's bytes is refused and nothing is written; the
    // result says whether it was written.
    virtual bool MakeEncryptedEnvelope(std::string* out, const char* text, unsigned char* buffer,
                                       size_t capacity) = 0;
};

// One queued upload: the form's "q" text and the query come from files
// read when the upload runs.
struct TeamHttpTask {
    std::string url;               // without a query
    std::wstring qFile;            // its text becomes the form field "q"
    std::wstring requestLineFile;  // a cached request line: its query is sent
    std::vector<std::string> namesAndPaths;  // name, path, name, path, ...
    int timeout = 0;               // seconds
    int gzip = 0;
    int allowProxy = 0;            // 0: direct, with the backup address
    int speedLimited = 0;          // shares the host's send-speed limit
};

// Stores a non-null module (a null one keeps the stored one), always
// stores levelsUp, and returns the client.
ITeamHttp* GetTeamHttp(HMODULE module, int levelsUp);

class CTeamHttp : public ITeamHttp,
                  public CThreadPoolX,
                  public _lib_inter::VHttpCallback,
                  public LL_singleton<CTeamHttp> {
public:
    ~CTeamHttp() override;

    bool TeamHttpPost(const wchar_t* url, const char* body, std::string* reply, int timeout, int gzip) override;
    bool TeamHttpGet(const wchar_t* url, const char* parameters, std::string* reply, int timeout, int keySelector,
                     int gzip) override;
    void RequestWithDefaults(std::string* result, const char* url, const char* body, int timeout,
                             int gzip) override;
    bool EppHttpPost(const wchar_t* url, const char* body, std::string* reply, int timeout, int gzip) override;
    void QueryNetPolicy(std::wstring* result, const char* url, const wchar_t* plugin, int timeout,
                        int gzip) override;
    bool ReportExecResult(const char* url, const wchar_t* plugin, const wchar_t* command, int taskId, int taskState,
                          const wchar_t* errorText, int timeout, int gzip, const char* product) override;
    void PullPluginPolicy(std::wstring* result, const char* url, const wchar_t* policy, const wchar_t* nameVersions,
                          const wchar_t* token, int allowProxy, int timeout, int gzip) override;
    void PullPluginPolicyNoToken(std::wstring* result, const char* url, const wchar_t* policy,
                                 const wchar_t* nameVersions, int allowProxy, int timeout, int gzip) override;
    void Reserved() override {}
    void SetCallback(ITeamHttpCallback* callback) override { callback_ = callback; }
    bool UpLoadFile(const char* url, const char* parameters, const char* file, std::string* reply, int timeout,
                    int gzip) override;
    bool RequestDecrypted(const char* url, const char* body, std::string* reply, int ignored, int timeout,
                          int gzip) override;
    bool UpLoadFile(const char* url, const char* parameters, const char* const* namesAndPaths, int count,
                    std::string* reply, int timeout, int gzip) override;
    bool UpLoadFile(const char* url, const char* parameters, const char* publish, const char* const* namesAndPaths,
                    int count, std::string* reply, int timeout, int gzip) override;
    bool QueueRequest(const char* url, const wchar_t* requestLineFile, const wchar_t* qFile,
                      const char* const* namesAndPaths, int count, int speedLimited, int timeout, int gzip,
                      int allowProxy) override;
    void CancelQueuedRequests(bool stopPool) override;
    bool IsBusy() override;
    bool ParseJsonW(const wchar_t* text, Json::Value* out) override;
    bool ParseJson(const char* text, Json::Value* out) override;
    void JsonToString(std::string* out, const Json::Value& value) override;
    void JsonToWString(std::wstring* out, const Json::Value& value) override;
    void JsonToWStringUtf8(std::wstring* out, const Json::Value& value) override;
    bool IsJsonUsable(const Json::Value& value) override;
    int GetJsonInt(const Json::Value& value, const char* key, int fallback) override;
    void GetJsonWString(std::wstring* out, const Json::Value& value, const char* key, bool utf8) override;
    void GetJsonString(std::string* out, const Json::Value& value, const char* key) override;
    void BuildEncryptedQuery(std::string* out, const char* text) override;
    void DecryptString(std::string* out, const char* text, int type) override;
    void AesEncryptBase64(std::string* out, const char* text, const unsigned char key[16],
                          const unsigned char iv[16]) override;
    void AesEncryptBase64DefaultKey(std::string* out, const char* text, const unsigned char iv[16]) override;
    void AesDecryptBase64(std::string* out, const char* text, const unsigned char key[16],
                          const unsigned char iv[16]) override;
    void AesDecryptBase64DefaultKey(std::string* out, const char* text, const unsigned char iv[16]) override;
    bool VerifyOtpCode(const wchar_t* code, bool quit) override;
    bool MakeEncryptedEnvelope(std::string* out, const char* text, unsigned char* buffer, size_t capacity) override;

    // A POST of the enciphered body with the token as "Authorization";
    // allowProxy 0 goes direct without the host's proxy and headers. The
    // raw reply body, or empty after a failure.
    void Request(std::string* result, const char* url, const char* body, const wchar_t* token, int timeout,
                 int gzip, int allowProxy);

    // The transfer listener of the transport: a speed-limited queued upload
    // takes its share of the host's send-speed limit.
    void OnTransferBegin(CHttpRequest* request) override;
    void OnTransferDone(CHttpRequest* request, int code, const std::string& body) override;
    // 0 while the limit is applied, 1 otherwise.
    int OnTransferProgress(CHttpRequest* request, int reserved, double downloadTotal, double downloaded,
                           double uploadTotal, double uploaded) override;

    // Pieces the roads share, public for the other console operations.
    // False without a callback: no proxy, no extra headers.
    bool ApplyCallbackSettings(CHttpRequest* request);
    void AddCallbackHeaders(CHttpRequest* request);
    ITeamHttpCallback* Callback() const { return callback_; }

    static const char* TransportResultText(int code);

protected:
    // Runs queued uploads, one task after another, on a pool thread.
    bool OnWork() override;
    void OnThreadStart() override {}
    void OnThreadExit() override {}

private:
    friend class LL_singleton<CTeamHttp>;
    CTeamHttp();
    void Init() override;  // LoadBaseLibrary

    bool StartUploadPool();
    void StopUploadPool();
    void DropQueuedTasks();
    void RunQueuedTask(const TeamHttpTask& task);
    void ApplySpeedLimit(CHttpRequest* request, ITeamHttpCallback4* host);

    ITeamHttpCallback* callback_ = nullptr;
    std::deque<TeamHttpTask> tasks_;  // guarded by lock_
    int tasksTaken_ = 0;              // taken from the queue and not yet done; guarded by lock_
    volatile LONG inFlight_ = 0;      // queued uploads whose transfer runs
    CRITICAL_SECTION lock_;
};

// ---- pieces of the request roads ----
// Empty for an empty text or a failed encipherment.
std::string EncryptQueryRsa(const std::string& text, int keySelector, bool insertToken);
// Sets "mtoken" to the stored token when there is one and the text is JSON.
void InsertMtoken(std::string* text);
void AddEppCommonParams(ParamMap* map, const std::string& product);
void MakeAesKeyIv(unsigned char key[16], unsigned char iv[16]);
std::string AesEncryptBody(const std::string& text, const unsigned char key[16], const unsigned char iv[16],
                           bool insertToken);
std::string WrapAesKeyIv(const unsigned char key[16], const unsigned char iv[16], const RSAPublicKey* publicKey);
// insertToken: the stored token goes into the body as "mtoken" (never over
// plain http). An empty token adds no Authorization line.
void BuildPostEnvelope(CHttpRequest* request, const std::string& body, ParamMap* map, const std::wstring& token,
                       bool insertToken);
void BuildEppPostEnvelope(CHttpRequest* request, const std::string& body, ParamMap* map, bool insertToken);
// Turns gzip on only for a product network library of 7.25.0.170 or later.
void CheckNetBaseVersion(CHttpRequest* request);
// A file of 1 to 4096 bytes: its text up to the first zero byte. Any other
// size, a missing file or a failed read: the empty text.
std::string read_file_buffer(const wchar_t* path);

// The JSON writers: only '"', '\' and control characters escaped, UTF-8
// and ANSI bytes passed unchanged, parsed comments never written back.
// The compact text ends with the line feed we add; the styled one is
// indented by three blanks.
std::string WriteJsonCompact(const Json::Value& value);
std::string WriteJsonStyled(const Json::Value& value);
bool ReadJson(const std::string& text, Json::Value* out);
