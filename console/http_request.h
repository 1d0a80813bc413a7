// One HTTP or HTTPS exchange of the console client at a time over libcurl's
// easy interface, reached through the network table. Synchronous on the
// calling thread.
#pragma once
#include "netbase.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Results of an exchange, as the client reports them to hosts.
enum TeamHttpResult : int {
    kHttpOk = 0,
    kHttpTimedOut = 1,
    kHttpCannotResolve = 2,
    kHttpCannotConnect = 3,
    kHttpDataError = 4,
    kHttpTooLarge = 5,
    kHttpFailed = 6,
    kHttpBadUrl = 7,
    kHttpForcedTimeout = 8,
};

// The most reply bytes one exchange keeps.
constexpr uint32_t kReplyCap = 10485760;

class CHttpRequest;

// The reply body of one exchange: 10240 zeroed bytes at first, then a new
// zeroed buffer of exactly what a chunk needs plus 10240 bytes whenever one
// does not fit, never doubling, and never past kReplyCap.
class ReplyBuffer {
public:
    enum AppendResult { kAppended, kOverCap, kNoMemory };
    ReplyBuffer() = default;
    ReplyBuffer(const ReplyBuffer&) = delete;
    ReplyBuffer& operator=(const ReplyBuffer&) = delete;

    // A chunk that is refused leaves the buffer as it was.
    AppendResult Append(const char* data, size_t n);
    void Clear();
    const char* Data() const { return data_.get(); }
    uint32_t Size() const { return size_; }
    uint32_t Capacity() const { return capacity_; }

private:
    struct Free {
        void operator()(char* p) const { free(p); }
    };
    std::unique_ptr<char, Free> data_;
    uint32_t capacity_ = 0;
    uint32_t size_ = 0;
};

namespace _lib_inter {
// Told about the transfers of a request, on the thread that performs them;
// CTeamHttp implements it.
class VHttpCallback {
public:
    virtual ~VHttpCallback() = default;
    // Right after the easy handle is made (currentTransfer), before any
    // option is set: an option set here holds for the whole transfer.
    virtual void OnTransferBegin(CHttpRequest* request) = 0;
    // The end of an exchange performed apart from its caller; the
    // synchronous entries never call it.
    virtual void OnTransferDone(CHttpRequest* request, int code, const std::string& body) = 0;
    // From libcurl's progress callback, for requests that report progress;
    // the transport ignores the result.
    virtual int OnTransferProgress(CHttpRequest* request, int reserved, double downloadTotal, double downloaded,
                                   double uploadTotal, double uploaded) = 0;
};
}  // namespace _lib_inter

class CHttpRequest {
public:
    // Both time-outs in seconds, as libcurl takes them. Runs the binding
    // step once per process (libraryPath null: the network support library
    // beside the host module).
    CHttpRequest(long connectTimeout, long totalTimeout, const wchar_t* libraryPath = nullptr);
    ~CHttpRequest();
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    // The reply body goes into *reply only when one arrived; the HTTP status
    // line is never read, so a 404 page is a success with that page.
    TeamHttpResult Get(const std::string& url, std::string* reply);
    TeamHttpResult Post(const std::string& url, const std::string& body, std::string* reply);
    TeamHttpResult PostForm(const std::string& url, const std::map<std::string, std::string>& contents,
                            const std::map<std::string, std::string>& files, std::string* reply);

    // One whole header line; consumed by the next exchange.
    void AddHeader(const std::string& line) { headers_.push_back(line); }
    void SetListener(_lib_inter::VHttpCallback* listener) { listener_ = listener; }
    bool TakeResponse(std::string* reply);

    // Options the client sets before an exchange.
    bool direct = false;
    bool gzip = false;
    std::vector<std::string> resolveEntries;
    int proxyPort = -1;
    std::string proxyHost;
    bool speedLimited = false;
    CURL* currentTransfer = nullptr;

    // What the last exchange sent, for the tests' eyes.
    const std::string& Url() const { return url_; }
    uint16_t Port() const { return port_; }

    // The transport's own code for a finite wait that expired; libcurl's own
    // code of that number (a pinned public key that did not match) is kept
    // apart by the exchange, which never reports it as a time-out.
    static constexpr int kWaitExpired = 90;
    static TeamHttpResult CurlCodeToResult(int code);

private:
    enum Kind { kGet, kPost, kForm };
    TeamHttpResult Exchange(Kind kind, const std::string& url, std::string* reply, const std::function<void()>& fill);
    void Reset();
    void RebuildUrl(const std::string& url, bool withPort);
    int Perform(Kind kind);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);

    bool busy_ = false;
    std::string url_;
    uint16_t port_ = 0;
    std::string postBody_;
    std::map<std::string, std::string> fileFields_, contentFields_;
    std::list<std::string> headers_;
    ReplyBuffer reply_;
    ReplyBuffer::AppendResult refused_ = ReplyBuffer::kAppended;
    long connectTimeout_;
    long totalTimeout_;
    _lib_inter::VHttpCallback* listener_ = nullptr;
};

// The binding step with an explicit library path, through the same
// once-flag as the constructor's.
void EnsureNetworkReadyFrom(const wchar_t* libraryPath);

// The address's scheme, compared without case as libcurl reads it
// ("HTTPS://" is https too). Every address that is not https counts as
// plain http, one without a scheme among them: libcurl sends that over
// plain http.
bool IsPlainHttpUrl(const std::string& url);
bool IsHttpsUrl(const std::string& url);
