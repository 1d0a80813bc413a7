#include "team_http.h"

#include <ntsecapi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "aes128.h"
#include "base64.h"
#include "client_env.h"
#include "console_config.h"
#include "envelope.h"
#include "team_log.h"
#include "text_convert.h"

namespace {

constexpr char kUserAgentLine[] = "User-Agent:Cloudwarden/1.0(Windows)";

std::string Ansi(const std::wstring& text) { return WideToCodePage(text, CP_ACP); }
std::wstring AnsiWide(const std::string& text) { return CodePageToWide(text, CP_ACP); }

std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// The signature's digest when the product base library gives none: the
// host's callback.
std::string CallbackDigest(const void* data, size_t length) {
    ITeamHttpCallback* callback = CTeamHttp::Instance().Callback();
    return callback ? callback->Md5Hex(data, length) : std::string();
}

const RSAPublicKey* ConsoleKey(int keySelector) { return keySelector == 1 ? &ConsoleKeyMain : &ConsoleKeySecond; }

// The first 16 bytes of the main console record: its bit count low byte
// first, then the first 14 bytes of the modulus. Public data, kept because
// the console's peers encipher with it.
void DefaultAesKey(unsigned char key[16]) {
    key[0] = static_cast<unsigned char>(ConsoleKeyMain.bits & 0xFF);
    key[1] = static_cast<unsigned char>(ConsoleKeyMain.bits >> 8);
    memcpy(key + 2, ConsoleKeyMain.modulus, 14);
}

std::string AesPadEncrypt(const std::string& text, const unsigned char key[16], const unsigned char iv[16]) {
    size_t pad = 16 - text.size() % 16;  // 1 to 16 bytes
    std::string buffer = text + std::string(pad, char(pad));
    Aes128Context ctx;
    Aes128SetKeyIv(&ctx, key, iv);
    Aes128CbcEncrypt(&ctx, reinterpret_cast<unsigned char*>(&buffer[0]), buffer.size());
    SecureZeroMemory(&ctx, sizeof ctx);
    return Base64Encode(buffer);
}

// The decoded reply replaces the body; a plain-http reply stores no
// type-0 token, which anyone on the road could have written, and with
// storeSigned false none of the signed types either.
void DecodeInto(std::string* body, const std::string& url, const RSAPublicKey* key, bool storeSigned = true) {
    Json::Value decoded;
    const bool tls = !IsPlainHttpUrl(url);
    if (DecodeResponseEnvelope(body->c_str(), &decoded, key, tls, tls || storeSigned))
        *body = WriteJsonCompact(decoded);
}

// The console's clock is taken only from a reply that came over TLS: a
// plain-http reply decides nothing that lasts.
void TakeServerTime(const std::string& body, const std::string& url) {
    if (!IsPlainHttpUrl(url)) UpdateServerTimeOffset(body);
}

std::string WriteWith(const char* indentation, const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indentation;
    builder["commentStyle"] = "None";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

std::string WithoutTrailingLineFeeds(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

// ---- JSON ----

std::string WriteJsonCompact(const Json::Value& value) { return WriteWith("", value); }
std::string WriteJsonStyled(const Json::Value& value) { return WriteWith("   ", value); }

bool ReadJson(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

// ---- the object ----

ITeamHttp* GetTeamHttp(HMODULE module, int levelsUp) {
    RecordHostModule(module, levelsUp);
    return &CTeamHttp::Instance();
}

CTeamHttp::CTeamHttp() {
    if (!InitializeCriticalSectionAndSpinCount(&lock_, 0)) throw HRESULT_FROM_WIN32(GetLastError());
    SetDigestFallback(&CallbackDigest);
}

CTeamHttp::~CTeamHttp() {
    // The workers must be gone before the lock and the queue they use.
    DropQueuedTasks();
    StopUploadPool();
    SetDigestFallback(nullptr);
    DeleteCriticalSection(&lock_);
}

void CTeamHttp::Init() {
    // An empty product folder would name "\ZeqBase.dll" on the current
    // drive's root: then nothing is loaded.
    std::wstring folder = GetProductFolder();
    if (folder.empty()) return;
    LoadBaseLibraryOnce(folder + L"\\ZeqBase.dll");
}

const char* CTeamHttp::TransportResultText(int code) {
    switch (code) {
    case 0: return u8"成功";
    case 1: return u8"请求超时";
    case 2: return u8"不能解析地址";
    case 3: return u8"不能连接";
    case 4: return u8"HTTP请求的数据错误";
    case 5: return u8"返回的数据量太大";
    case 6: return u8"失败";
    case 7: return u8"类型错误，无法生成有效url";
    case 8: return u8"强制超时";
    default: return u8"未知错误";
    }
}

bool CTeamHttp::ApplyCallbackSettings(CHttpRequest* request) {
    ITeamHttpCallback* callback = callback_;
    if (!callback) return false;
    if (auto* second = dynamic_cast<ITeamHttpCallback2*>(callback)) {
        std::string host;
        int port = -1;
        if (second->GetProxy(&host, &port)) {
            if (host.empty()) {
                port = 0;
            } else if (port < 0 || port > 65535) {
                host.clear();
                port = -1;
            }
            request->proxyHost = host;
            request->proxyPort = port;
        }
    }
    AddCallbackHeaders(request);
    return true;
}

void CTeamHttp::AddCallbackHeaders(CHttpRequest* request) {
    auto* third = dynamic_cast<ITeamHttpCallback3*>(callback_);
    if (!third) return;
    int count = third->GetHeaderCount();
    std::string block;
    for (int i = 0; i < count; ++i) {
        block.clear();
        if (!third->GetHeaders(i, &block) || block.empty()) continue;
        size_t start = 0;
        for (;;) {
            size_t end = block.find("\r\n", start);
            std::string line = Trim(block.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (!line.empty()) request->AddHeader(line);
            if (end == std::string::npos) break;
            start = end + 2;
        }
    }
}

// ---- request roads ----

bool CTeamHttp::TeamHttpGet(const wchar_t* url, const char* parameters, std::string* reply, int timeout,
                            int keySelector, int gzip) {
    CHttpRequest request(timeout, timeout);
    ApplyCallbackSettings(&request);
    const std::string params = parameters ? parameters : "";
    std::string target;
    TeamHttpResult code = kHttpFailed;
    if (!url || !*url) {
        TeamLog(1, L"CTeamHttp::TeamHttpGet() -> URL is empty!");
    } else {
        target = Ansi(url);
        // Over plain http the reply, which anyone on the road could have
        // written, is stored nowhere.
        const bool plain = IsPlainHttpUrl(target);
        ParamMap map;
        AddCommonParams(&map);
        LeaveOutOverPlainHttp(&map, plain);
        if (!params.empty()) map["q"] = EncryptQueryRsa(params, keySelector, !plain);
        map["sign"] = SignParams(map, std::string(), ConsoleSalt);
        map["q"] = EscapeQueryValue(map["q"]);
        target += "?" + JoinParams(map, false);
        if (gzip) CheckNetBaseVersion(&request);
        request.AddHeader(kUserAgentLine);
        ApplyBackupIp(&request, target);
        std::string body;
        code = request.Get(target, &body);
        if (code == kHttpOk) {
            TakeServerTime(body, target);
            if (reply) {
                DecodeInto(&body, target, &ConsoleKeyMain, !plain);
                *reply = body;
            }
            TeamLogFormat(0, L"CTeamHttp::TeamHttpGet() -> GET request success, URL[%ls], respond[%ls]",
                          LogUrl(target).c_str(), LogSize(body).c_str());
            return true;
        }
        CountConsoleFailure(request, target);
    }
    TeamLogFormat(1, L"CTeamHttp::TeamHttpGet() -> GET request fail, retcode=%d, URL[%ls], param[%ls]", int(code),
                  LogUrl(target).c_str(), LogSize(params).c_str());
    return false;
}

namespace {

// The POST road of the console and of the EPP console.
struct PostRoad {
    const wchar_t* name;
    bool epp;
};

bool PostToConsole(CTeamHttp* self, const PostRoad& road, const wchar_t* url, const char* body, std::string* reply,
                   int timeout, int gzip) {
    CHttpRequest request(timeout, timeout);
    self->ApplyCallbackSettings(&request);
    if (!url || !*url) {
        TeamLogFormat(1, L"CTeamHttp::%ls() -> URL is empty!", road.name);
        return false;
    }
    std::string target = Ansi(url);
    const std::string text = body ? body : "";
    // As on the GET road: over plain http no token, no identifiers, and
    // nothing of the reply kept.
    const bool plain = IsPlainHttpUrl(target);
    ParamMap map;
    if (road.epp) {
        AddEppCommonParams(&map, "epp");
        LeaveOutOverPlainHttp(&map, plain);
        if (!text.empty()) BuildEppPostEnvelope(&request, text, &map, !plain);
    } else {
        AddCommonParams(&map);
        LeaveOutOverPlainHttp(&map, plain);
        if (!text.empty()) BuildPostEnvelope(&request, text, &map, std::wstring(), !plain);
    }
    target += "?" + JoinParams(map, true);
    if (gzip) CheckNetBaseVersion(&request);
    ApplyBackupIp(&request, target);
    std::string received;
    TeamHttpResult code = request.Post(target, map["q"], &received);
    if (code == kHttpOk) {
        TakeServerTime(received, target);
        if (reply) {
            DecodeInto(&received, target, road.epp ? &EppConsoleKey : &ConsoleKeyMain, !plain);
            *reply = received;
        }
        TeamLogFormat(0, L"CTeamHttp::%ls() -> POST request success, URL[%ls], respond[%ls]", road.name,
                      LogUrl(target).c_str(), LogSize(received).c_str());
        return true;
    }
    CountConsoleFailure(request, target);
    TeamLogFormat(1, L"CTeamHttp::%ls() -> POST request fail, retcode=%d, URL[%ls], param[%ls]", road.name,
                  int(code), LogUrl(target).c_str(), LogSize(text).c_str());
    return false;
}

}  // namespace

bool CTeamHttp::TeamHttpPost(const wchar_t* url, const char* body, std::string* reply, int timeout, int gzip) {
    return PostToConsole(this, {L"TeamHttpPost", false}, url, body, reply, timeout, gzip);
}

bool CTeamHttp::EppHttpPost(const wchar_t* url, const char* body, std::string* reply, int timeout, int gzip) {
    return PostToConsole(this, {L"EppHttpPost", true}, url, body, reply, timeout, gzip);
}

void CTeamHttp::Request(std::string* result, const char* url, const char* body, const wchar_t* token, int timeout,
                        int gzip, int allowProxy) {
    if (!result) return;
    result->clear();
    if (!url || !*url) return;
    std::string target = url;
    const std::string text = body ? body : "";
    // As on the GET road: over plain http no token (neither in the query
    // nor in the body nor as the Authorization line) and no identifiers.
    const bool plain = IsPlainHttpUrl(target);
    ParamMap map;
    AddCommonParams(&map);
    LeaveOutOverPlainHttp(&map, plain);
    CHttpRequest request(timeout, timeout);
    if (!text.empty())
        BuildPostEnvelope(&request, text, &map, token && !plain ? std::wstring(token) : std::wstring(), !plain);
    target += "?" + JoinParams(map, true);
    if (gzip) CheckNetBaseVersion(&request);
    if (allowProxy == 0) {
        request.direct = true;
    } else {
        // After the envelope: the host's lines follow the client's.
        ApplyCallbackSettings(&request);
    }
    ApplyBackupIp(&request, target);
    std::string received;
    TeamHttpResult code = request.Post(target, map["q"], &received);
    if (code == kHttpOk) {
        TakeServerTime(received, target);
        *result = received;
        return;
    }
    TeamLogFormat(1, L"CTeamHttp::Request Result:%ls ret=%d", LogSize(received).c_str(), int(code));
    CountConsoleFailure(request, target);
}

void CTeamHttp::RequestWithDefaults(std::string* result, const char* url, const char* body, int timeout, int gzip) {
    Request(result, url, body, nullptr, timeout, gzip, 1);
}

bool CTeamHttp::RequestDecrypted(const char* url, const char* body, std::string* reply, int, int timeout, int gzip) {
    if (!reply) return false;
    RequestWithDefaults(reply, url, body, timeout, gzip);
    if (reply->empty()) return false;
    std::string target = url ? url : "";
    TakeServerTime(*reply, target);
    DecodeInto(reply, target, &ConsoleKeyMain, !IsPlainHttpUrl(target));
    return true;
}

// ---- JSON operations ----

bool CTeamHttp::ParseJson(const char* text, Json::Value* out) {
    if (!text || !*text || !out) return false;
    return ReadJson(text, out);
}

bool CTeamHttp::ParseJsonW(const wchar_t* text, Json::Value* out) {
    if (!text || !*text) return false;
    // The thread's code page, not the system's: a host that set its thread
    // locale hands text in that locale's code page.
    return ParseJson(WideToCodePage(text, CP_THREAD_ACP).c_str(), out);
}

void CTeamHttp::JsonToString(std::string* out, const Json::Value& value) {
    if (out) *out = WithoutTrailingLineFeeds(WriteJsonCompact(value));
}

void CTeamHttp::JsonToWString(std::wstring* out, const Json::Value& value) {
    if (out) *out = AnsiWide(WithoutTrailingLineFeeds(WriteJsonCompact(value)));
}

void CTeamHttp::JsonToWStringUtf8(std::wstring* out, const Json::Value& value) {
    if (out) *out = Utf8ToWide(WithoutTrailingLineFeeds(WriteJsonCompact(value)));
}

bool CTeamHttp::IsJsonUsable(const Json::Value& value) {
    if (value.isNull()) return false;
    if ((value.isArray() || value.isObject()) && value.empty()) return false;
    return true;
}

int CTeamHttp::GetJsonInt(const Json::Value& value, const char* key, int fallback) {
    try {
        if (!key || !value.isObject() || !value.isMember(key)) return fallback;
        const Json::Value& member = value[key];
        // A real counts as no integer, 2.0 included: isInt() would take it.
        if (IsJsonIntLiteral(member)) return member.asInt();
        if (member.isString()) return atoi(member.asCString());
        if (member.isBool()) return member.asBool() ? 1 : 0;
    } catch (...) {
    }
    return fallback;
}

namespace {
// A usable member's text: the compact text of an object or array (then
// composite is set), the string form of anything else. False otherwise.
bool MemberText(const Json::Value& value, const char* key, std::string* text, bool* composite) {
    try {
        if (!key || !value.isObject() || !value.isMember(key)) return false;
        const Json::Value& member = value[key];
        if (member.isNull() || ((member.isObject() || member.isArray()) && member.empty())) return false;
        *composite = member.isObject() || member.isArray();
        *text = *composite ? WithoutTrailingLineFeeds(WriteJsonCompact(member)) : member.asString();
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace

void CTeamHttp::GetJsonWString(std::wstring* out, const Json::Value& value, const char* key, bool utf8) {
    if (!out) return;
    out->clear();
    std::string text;
    bool composite = false;
    if (MemberText(value, key, &text, &composite)) *out = utf8 ? Utf8ToWide(text) : AnsiWide(text);
}

void CTeamHttp::GetJsonString(std::string* out, const Json::Value& value, const char* key) {
    if (!out) return;
    out->clear();
    std::string text;
    bool composite = false;
    if (MemberText(value, key, &text, &composite)) *out = text;
}

// ---- cipher operations ----

void CTeamHttp::BuildEncryptedQuery(std::string* out, const char* text) {
    if (out) *out = EncryptQueryRsa(text ? text : "", 0, false);
}

void CTeamHttp::DecryptString(std::string* out, const char* text, int type) {
    if (!out) return;
    out->clear();
    if (!text) return;
    if (type == 0) {
        Json::Value decoded;
        if (DecodeResponseEnvelope(text, &decoded, &ConsoleKeyMain)) *out = WriteJsonCompact(decoded);
    } else if (type == 1) {
        std::string plain;
        if (RsaDecryptChunksConsoleKey(&plain, text, kChunkSeparator) == 0) *out = plain;
    }
    // Type 2's layout is unsettled and no caller uses it: it answers "".
}

void CTeamHttp::AesEncryptBase64(std::string* out, const char* text, const unsigned char key[16],
                                 const unsigned char iv[16]) {
    if (out) *out = AesPadEncrypt(text ? text : "", key, iv);
}

void CTeamHttp::AesEncryptBase64DefaultKey(std::string* out, const char* text, const unsigned char iv[16]) {
    unsigned char key[16];
    DefaultAesKey(key);
    AesEncryptBase64(out, text, key, iv);
}

void CTeamHttp::AesDecryptBase64(std::string* out, const char* text, const unsigned char key[16],
                                 const unsigned char iv[16]) {
    if (!out) return;
    out->clear();
    if (!text) return;
    std::string bytes = Base64Decode(text);
    if (bytes.empty()) return;
    bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
    Aes128Context ctx;
    Aes128SetKeyIv(&ctx, key, iv);
    Aes128CbcDecrypt(&ctx, reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size());
    SecureZeroMemory(&ctx, sizeof ctx);
    // b <= length: a whole block of padding is the empty text's.
    unsigned char b = static_cast<unsigned char>(bytes.back());
    if (b >= 1 && b <= 16 && b <= bytes.size()) bytes.resize(bytes.size() - b);
    *out = bytes.substr(0, bytes.find('\0'));
}

void CTeamHttp::AesDecryptBase64DefaultKey(std::string* out, const char* text, const unsigned char iv[16]) {
    unsigned char key[16];
    DefaultAesKey(key);
    AesDecryptBase64(out, text, key, iv);
}

bool CTeamHttp::MakeEncryptedEnvelope(std::string* out, const char* text, unsigned char* buffer, size_t capacity) {
    if (!out || !buffer) return false;
    unsigned char key[16], iv[16];
    MakeAesKeyIv(key, iv);
    std::string wrapped = WrapAesKeyIv(key, iv, &ConsoleKeyMain);
    std::string body = AesEncryptBody(text ? text : "", key, iv, true);
    SecureZeroMemory(key, sizeof key);
    SecureZeroMemory(iv, sizeof iv);
    // The buffer's size was never passed: a short buffer was overrun.
    if (wrapped.size() > capacity) return false;
    memcpy(buffer, wrapped.data(), wrapped.size());
    *out = body;
    return true;
}

// ---- pieces of the roads ----

std::string EncryptQueryRsa(const std::string& text, int keySelector, bool insertToken) {
    if (text.empty()) return std::string();
    std::string plain = text;
    if (insertToken) InsertMtoken(&plain);
    std::string out;
    if (RsaEncryptChunks(&out, plain.data(), plain.size(), kChunkSeparator, ConsoleKey(keySelector)) != 0) {
        return std::string();
    }
    return out;
}

void InsertMtoken(std::string* text) {
    std::wstring token = GetMtoken();
    if (token.empty() || text->empty()) return;
    Json::Value value;
    if (!ReadJson(*text, &value)) return;
    value["mtoken"] = Ansi(token);
    *text = WithoutTrailingLineFeeds(WriteJsonCompact(value));
}

void AddEppCommonParams(ParamMap* map, const std::string& product) {
    ParamMap common;
    AddCommonParams(&common);
    for (const char* key : {"timestamp", "rand", "mid", "m2", "ver"}) (*map)[key] = common[key];
    (*map)["product"] = product;
}

void MakeAesKeyIv(unsigned char key[16], unsigned char iv[16]) {
    if (!RtlGenRandom(key, 16) || !RtlGenRandom(iv, 16)) {
        // Never expected: then the clock-seeded generator, which mixes the
        // strong source itself.
        RandomStruct random;
        RandomSeedFromClock(&random);
        RandomGenerateBytes(key, 16, &random);
        RandomGenerateBytes(iv, 16, &random);
        SecureZeroMemory(&random, sizeof random);
    }
}

std::string AesEncryptBody(const std::string& text, const unsigned char key[16], const unsigned char iv[16],
                           bool insertToken) {
    if (text.empty() || !key || !iv) return std::string();
    std::string plain = text;
    if (insertToken) InsertMtoken(&plain);
    return AesPadEncrypt(plain, key, iv);
}

std::string WrapAesKeyIv(const unsigned char key[16], const unsigned char iv[16], const RSAPublicKey* publicKey) {
    Json::Value pair(Json::objectValue);
    pair["iv"] = Base64Encode(iv, 16);
    pair["key"] = Base64Encode(key, 16);
    std::string text = WithoutTrailingLineFeeds(WriteJsonCompact(pair));
    std::string out;
    if (RsaEncryptChunks(&out, text.data(), text.size(), kChunkSeparator, publicKey) != 0) return std::string();
    return out;
}

namespace {
void BuildEnvelope(CHttpRequest* request, const std::string& body, ParamMap* map, const RSAPublicKey* publicKey,
                   const char* salt, bool insertToken) {
    unsigned char key[16], iv[16];
    MakeAesKeyIv(key, iv);
    (*map)["q"] = AesEncryptBody(body, key, iv, insertToken);
    std::string wrapped = WrapAesKeyIv(key, iv, publicKey);
    SecureZeroMemory(key, sizeof key);
    SecureZeroMemory(iv, sizeof iv);
    request->AddHeader("SKEY:" + wrapped);
    (*map)["sign"] = SignParams(*map, wrapped, salt);
}
}  // namespace

void BuildPostEnvelope(CHttpRequest* request, const std::string& body, ParamMap* map, const std::wstring& token,
                       bool insertToken) {
    BuildEnvelope(request, body, map, &ConsoleKeyMain, ConsoleSalt, insertToken);
    request->AddHeader(kUserAgentLine);
    if (!token.empty()) request->AddHeader("Authorization:" + WideToUtf8(token));
}

void BuildEppPostEnvelope(CHttpRequest* request, const std::string& body, ParamMap* map, bool insertToken) {
    BuildEnvelope(request, body, map, &EppConsoleKey, EppSalt, insertToken);
}

void CheckNetBaseVersion(CHttpRequest* request) {
    std::wstring folder = GetProductFolder();
    if (folder.empty()) return;
    std::wstring version = ReadFileVersionResource(folder + L"\\ZeqNetBase.dll");
    unsigned v[4] = {};
    if (swscanf(version.c_str(), L"%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4) return;
    const unsigned wanted[4] = {7, 25, 0, 170};
    for (int i = 0; i < 4; ++i) {
        if (v[i] != wanted[i]) {
            if (v[i] > wanted[i]) request->gzip = true;
            return;
        }
    }
    request->gzip = true;
}
