#include "http_request.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "client_env.h"
#include "text_convert.h"

namespace {

constexpr uint32_t kGrowth = 10240;

std::atomic<CURLSH*> g_share{nullptr};
std::once_flag g_bindOnce;

const NetBaseCurlTable& Table() { return CNetBaseLoader::GetInstance()->Table(); }

void BindNetwork(const wchar_t* libraryPath) {
    std::wstring path;
    if (libraryPath && *libraryPath)
        path = std::wstring(libraryPath).substr(0, 259);
    else
        path = BesideHostModule(L"ZeqNetBase.dll");
    if (path.empty() || !IsTrustedProductFile(path)) return;
    CNetBaseLoader* loader = CNetBaseLoader::GetInstance();
    // A library that is loaded already (the installer's carried copy) or
    // that failed is left alone.
    if (loader->GetState() == CNetBaseLoader::kNotLoaded) loader->Load(path.c_str());
    if (!g_share.load() && loader->GetState() == CNetBaseLoader::kLoaded && Table().share_init)
        g_share.store(Table().share_init());
}

struct UrlParts {
    std::string scheme, host, path, extra;
    uint16_t port = 0;
};

// scheme://[user[:password]@]host[:port][path][?query][#fragment]; nothing
// is decoded or escaped. False for a text that names no scheme or host.
bool SplitUrl(const std::string& url, UrlParts* parts) {
    size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    parts->scheme = url.substr(0, colon);
    size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);  // credentials are dropped
    std::string lower = parts->scheme;
    for (char& c : lower) c = char(tolower((unsigned char)c));
    parts->port = lower == "https" ? 443 : lower == "http" ? 80 : 0;
    size_t portColon = authority.rfind(':');
    if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
        std::string portText = authority.substr(portColon + 1);
        authority = authority.substr(0, portColon);
        if (!portText.empty()) {
            unsigned long port = strtoul(portText.c_str(), nullptr, 10);
            if (port == 0 || port > 65535) return false;
            parts->port = uint16_t(port);
        }
    }
    if (authority.empty()) return false;
    parts->host = authority;
    if (end == std::string::npos) return true;
    size_t query = url.find_first_of("?#", end);
    parts->path = url.substr(end, query == std::string::npos ? std::string::npos : query - end);
    if (query != std::string::npos) parts->extra = url.substr(query);
    return true;
}

bool HasSchemePrefix(const std::string& url, const char* prefix) {
    const size_t n = strlen(prefix);
    return url.size() >= n && _strnicmp(url.c_str(), prefix, n) == 0;
}

}  // namespace

// libcurl sends an address without a scheme over plain http, and any other
// scheme is no TLS either: only https counts as secure.
bool IsPlainHttpUrl(const std::string& url) { return !IsHttpsUrl(url); }
bool IsHttpsUrl(const std::string& url) { return HasSchemePrefix(url, "https://"); }

void EnsureNetworkReadyFrom(const wchar_t* libraryPath) {
    std::call_once(g_bindOnce, [libraryPath] { BindNetwork(libraryPath); });
}

CHttpRequest::CHttpRequest(long connectTimeout, long totalTimeout, const wchar_t* libraryPath)
    : connectTimeout_(connectTimeout), totalTimeout_(totalTimeout) {
    if (!g_share.load()) EnsureNetworkReadyFrom(libraryPath);
}

CHttpRequest::~CHttpRequest() { Reset(); }

TeamHttpResult CHttpRequest::CurlCodeToResult(int code) {
    switch (code) {
    case CURLE_OK: return kHttpOk;
    case CURLE_COULDNT_RESOLVE_HOST: return kHttpCannotResolve;
    case CURLE_COULDNT_CONNECT: return kHttpCannotConnect;
    case CURLE_HTTP_RETURNED_ERROR: return kHttpDataError;
    case CURLE_OPERATION_TIMEDOUT: return kHttpTimedOut;
    case kWaitExpired: return kHttpForcedTimeout;
    default: return kHttpFailed;
    }
}

void CHttpRequest::Reset() {
    url_.clear();
    port_ = 0;
    postBody_.clear();
    reply_.Clear();
    refused_ = ReplyBuffer::kAppended;
    fileFields_.clear();
    contentFields_.clear();
}

void CHttpRequest::RebuildUrl(const std::string& url, bool withPort) {
    UrlParts parts;
    if (!SplitUrl(url, &parts)) {
        url_ = url;
        port_ = 0;
        return;
    }
    port_ = parts.port;
    url_ = parts.scheme + "://" + parts.host;
    if (withPort && port_ != 80 && port_ != 443 && port_ != 0) url_ += ":" + std::to_string(port_);
    url_ += parts.path + parts.extra;
}

bool CHttpRequest::TakeResponse(std::string* reply) {
    if (reply_.Size() == 0 || !reply) return false;
    reply->assign(reply_.Data(), reply_.Size());
    return true;
}

ReplyBuffer::AppendResult ReplyBuffer::Append(const char* data, size_t n) {
    if (!data_) {
        data_.reset(static_cast<char*>(calloc(kGrowth, 1)));
        if (!data_) return kNoMemory;
        capacity_ = kGrowth;
        size_ = 0;
    }
    // The cap is on the body, not on the buffer: a chunk that still fits the
    // headroom of the last growth is refused all the same past 10 MiB.
    if (n > kReplyCap - size_) return kOverCap;
    if (n > capacity_ - size_) {
        // realloc is the new buffer with the old contents copied and the old
        // one freed, in place when the heap can; only what lies past the
        // data needs zeroing, the rest is the copy.
        uint32_t capacity = size_ + uint32_t(n) + kGrowth;
        char* grown = static_cast<char*>(realloc(data_.get(), capacity));
        if (!grown) return kNoMemory;
        data_.release();
        data_.reset(grown);
        memset(grown + size_, 0, capacity - size_);
        capacity_ = capacity;
    }
    memcpy(data_.get() + size_, data, n);
    size_ += uint32_t(n);
    return kAppended;
}

void ReplyBuffer::Clear() {
    data_.reset();
    capacity_ = size_ = 0;
}

size_t CHttpRequest::WriteCallback(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<CHttpRequest*>(self);
    size_t n = size * count;
    if (!request) return 0;
    if (!data || n == 0) return n;
    // A chunk that cannot be kept ends the transfer with its own result:
    // dropping it and appending the later, smaller chunks would hand out a
    // body with a hole in it as a success.
    ReplyBuffer::AppendResult result = request->reply_.Append(data, n);
    if (result != ReplyBuffer::kAppended) {
        request->refused_ = result;
        return 0;
    }
    return n;
}

int CHttpRequest::Perform(Kind kind) {
    const NetBaseCurlTable& t = Table();
    CURL* handle = t.easy_init ? t.easy_init() : nullptr;
    if (!handle) return CURLE_FAILED_INIT;
    currentTransfer = handle;
    if (listener_) listener_->OnTransferBegin(this);

    curl_httppost* form = nullptr;
    curl_httppost* formLast = nullptr;
    if (kind == kGet) {
        CurlEasySetOpt(handle, CURLOPT_HTTPGET, 1L);
    } else if (!postBody_.empty()) {
        CurlEasySetOpt(handle, CURLOPT_POSTFIELDS, postBody_.c_str());
        CurlEasySetOpt(handle, CURLOPT_POSTFIELDSIZE, long(postBody_.size()));
        CurlEasySetOpt(handle, CURLOPT_POST, 1L);
    } else {
        for (const auto& field : contentFields_)
            CurlFormAdd(&form, &formLast, CURLFORM_COPYNAME, field.first.c_str(), CURLFORM_COPYCONTENTS,
                        field.second.c_str(), CURLFORM_END);
        for (const auto& field : fileFields_)
            CurlFormAdd(&form, &formLast, CURLFORM_COPYNAME, field.first.c_str(), CURLFORM_FILE,
                        field.second.c_str(), CURLFORM_END);
        CurlEasySetOpt(handle, CURLOPT_HTTPPOST, form);
    }
    CurlEasySetOpt(handle, CURLOPT_URL, url_.c_str());
    CurlEasySetOpt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    CurlEasySetOpt(handle, CURLOPT_MAXREDIRS, 10L);
    // A redirect never leaves TLS: a request begun over https would carry
    // its query, token and body on in clear.
    CurlEasySetOpt(handle, CURLOPT_REDIR_PROTOCOLS,
                   IsHttpsUrl(url_) ? long(CURLPROTO_HTTPS) : long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    if (port_ != 80 && port_ != 443) CurlEasySetOpt(handle, CURLOPT_PORT, long(port_));
    CurlEasySetOpt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeout_);
    CurlEasySetOpt(handle, CURLOPT_TIMEOUT, totalTimeout_);
    if (CURLSH* share = g_share.load()) CurlEasySetOpt(handle, CURLOPT_SHARE, share);
    CurlEasySetOpt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 300L);
    using WriteFn = size_t (*)(char*, size_t, size_t, void*);
    CurlEasySetOpt(handle, CURLOPT_WRITEFUNCTION, static_cast<WriteFn>(&CHttpRequest::WriteCallback));
    CurlEasySetOpt(handle, CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (gzip) {
        CurlEasySetOpt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
        CurlEasySetOpt(handle, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    }
    curl_slist* resolve = nullptr;
    if (!resolveEntries.empty() && t.slist_append) {
        for (const std::string& entry : resolveEntries) resolve = t.slist_append(resolve, entry.c_str());
        CurlEasySetOpt(handle, CURLOPT_RESOLVE, resolve);
    }
    CurlEasySetOpt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    if (direct) {
        // No proxy at all: the empty name overrides both the library's
        // configured proxy and the environment's.
        CurlEasySetOpt(handle, CURLOPT_PROXY, "");
        CurlEasySetOpt(handle, CURLOPT_PROXYTYPE, -1L);
    } else if (proxyPort != -1 && !proxyHost.empty()) {
        CurlEasySetOpt(handle, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        CurlEasySetOpt(handle, CURLOPT_PROXY, proxyHost.c_str());
        CurlEasySetOpt(handle, CURLOPT_PROXYPORT, long(proxyPort));
    }
    CurlEasySetOpt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_slist* headerList = nullptr;
    if (!headers_.empty() && t.slist_append) {
        for (const std::string& line : headers_) headerList = t.slist_append(headerList, line.c_str());
        CurlEasySetOpt(handle, CURLOPT_HTTPHEADER, headerList);
    }
    headers_.clear();

    int code = t.easy_perform ? int(t.easy_perform(handle)) : int(CURLE_FAILED_INIT);

    currentTransfer = nullptr;
    if (t.slist_free_all) {
        if (headerList) t.slist_free_all(headerList);
        if (resolve) t.slist_free_all(resolve);
    }
    if (form && t.formfree) t.formfree(form);
    if (t.easy_cleanup) t.easy_cleanup(handle);
    return code;
}

TeamHttpResult CHttpRequest::Exchange(Kind kind, const std::string& url, std::string* reply,
                                      const std::function<void()>& fill) {
    if (url.empty() || busy_) return kHttpFailed;
    busy_ = true;
    Reset();
    // Only the GET writes the port into the text; libcurl gets it apart.
    RebuildUrl(url, kind == kGet);
    if (fill) fill();
    int code = Perform(kind);
    // Every exchange performs on this thread, so the code is libcurl's: its
    // pinned-key failure shares its number with the expired wait and is a
    // plain failure here.
    TeamHttpResult result = refused_ == ReplyBuffer::kOverCap    ? kHttpTooLarge
                            : refused_ == ReplyBuffer::kNoMemory   ? kHttpFailed
                            : code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ? kHttpFailed
                                                                   : CurlCodeToResult(code);
    if (refused_ == ReplyBuffer::kAppended) TakeResponse(reply);
    busy_ = false;
    return result;
}

TeamHttpResult CHttpRequest::Get(const std::string& url, std::string* reply) {
    return Exchange(kGet, url, reply, nullptr);
}

TeamHttpResult CHttpRequest::Post(const std::string& url, const std::string& body, std::string* reply) {
    return Exchange(kPost, url, reply, [&] { postBody_ = body; });
}

TeamHttpResult CHttpRequest::PostForm(const std::string& url, const std::map<std::string, std::string>& contents,
                                      const std::map<std::string, std::string>& files, std::string* reply) {
    return Exchange(kForm, url, reply, [&] {
        contentFields_ = contents;
        fileFields_ = files;
    });
}
