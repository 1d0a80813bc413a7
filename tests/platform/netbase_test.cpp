// The network support library stand-in through the loader's table: real
// transfers against the loopback hosts, option types reaching libcurl
// intact, certificate checks, and the loader's once-only, final loading.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netbase.h"
#include "netbase_support.h"

using namespace testsupport;
using namespace netbasetest;

namespace {

std::wstring StandInPath() { return ModuleFolder() + L"\\ZeqNetBase.dll"; }
std::wstring Fixture(const std::wstring& relative) { return ModuleFolder() + L"\\..\\fixtures\\" + relative; }

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Bytes of every value, NULs included, in an order no range can hide.
std::string TestData(size_t size) {
    std::string data;
    for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return data;
}

struct Received {
    std::string body;
    std::string headers;
    int progressCalls = 0;
    double lastTotal = 0;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Received*>(user)->body.append(data, size * count);
    return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<Received*>(user)->headers.append(data, size * count);
    return size * count;
}

int Progress(void* user, double downloadTotal, double, double, double) {
    auto* r = static_cast<Received*>(user);
    ++r->progressCalls;
    r->lastTotal = downloadTotal;
    return 0;
}

size_t CollectFormText(void* user, const char* data, size_t length) {
    static_cast<std::string*>(user)->append(data, length);
    return length;
}

// Loads bin\ZeqNetBase.dll the way the console client loads the product's
// copy, and gives each test its own folder on the hosts.
class NetBaseHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Env(L"ZEQ_HOST_LOG").empty()) << "the loopback hosts' environment is missing: run through ctest";
        loader_ = CNetBaseLoader::GetInstance();
        ASSERT_TRUE(loader_->Load(StandInPath().c_str()));
        t_ = &loader_->Table();
        folder_ = "nb-" + std::to_string(GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        served_ = Env(L"ZEQ_HOST_ROOT") + L"\\" + Utf8ToWide(folder_);
        ASSERT_TRUE(CreateDirectoryW(served_.c_str(), nullptr));
        data_ = TestData(2048);
        ASSERT_TRUE(WriteTextFile(served_ + L"\\data.bin", data_));
    }
    void TearDown() override {
        DeleteFileW((served_ + L"\\data.bin").c_str());
        RemoveDirectoryW(served_.c_str());
        if (!control_.empty()) DeleteFileW(control_.c_str());
    }

    std::string Url(const char* scheme, const wchar_t* portVariable, const std::string& file) const {
        return std::string(scheme) + "://localhost:" + WideToUtf8(Env(portVariable)) + "/" + folder_ + "/" + file;
    }
    std::string HttpUrl(const std::string& file) const { return Url("http", L"ZEQ_HOST_HTTP_PORT", file); }
    std::string Path(const std::string& file) const { return "/" + folder_ + "/" + file; }

    // This test's rules for the hosts, written whole and then moved in.
    void Rules(const std::string& rulesJson) {
        control_ = Env(L"ZEQ_HOST_CONTROL") + L"\\" + Utf8ToWide(folder_) + L".json";
        std::wstring temp = control_ + L".part";
        ASSERT_TRUE(WriteTextFile(temp, "{\"rules\": " + rulesJson + "}"));
        ASSERT_TRUE(MoveFileExW(temp.c_str(), control_.c_str(), MOVEFILE_REPLACE_EXISTING));
    }

    Json::Value LogOf(const std::string& file, const std::string& query = "") {
        std::string path = Path(file);
        auto found = WaitForLog([&](const Json::Value& e) {
            return e["event"].asString() == "request" && e["path"].asString() == path && e["query"].asString() == query;
        });
        EXPECT_EQ(found.size(), 1u) << "request log entries for " << path << "?" << query;
        return found.empty() ? Json::Value() : found.front();
    }

    // A handle that collects the body into r.
    CURL* Handle(const std::string& url, Received* r) {
        CURL* h = t_->easy_init();
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_URL, url.c_str()), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_WRITEFUNCTION, &CollectBody), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_WRITEDATA, r), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_SSL_VERIFYPEER, 1L), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_SSL_VERIFYHOST, 2L), CURLE_OK);
        return h;
    }

    CNetBaseLoader* loader_ = nullptr;
    const NetBaseCurlTable* t_ = nullptr;
    std::string folder_, data_;
    std::wstring served_, control_;
};

TEST_F(NetBaseHost, OptionsOfEveryTypeReachLibcurl) {
    struct Scheme {
        const char* scheme;
        const wchar_t* port;
    } schemes[] = {{"http", L"ZEQ_HOST_HTTP_PORT"}, {"https", L"ZEQ_HOST_HTTPS_PORT"}};
    for (const Scheme& s : schemes) {
        SCOPED_TRACE(s.scheme);
        Received r;
        CURL* h = Handle(Url(s.scheme, s.port, "data.bin") + "?" + s.scheme, &r);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_0), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_USERAGENT, "netbase-test/1"), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_RANGE, "100-1099"), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_HEADERFUNCTION, &CollectHeader), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_HEADERDATA, &r), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_NOPROGRESS, 0L), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_PROGRESSFUNCTION, &Progress), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_PROGRESSDATA, &r), CURLE_OK);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)1000), CURLE_OK);
        EXPECT_EQ(t_->easy_perform(h), CURLE_OK);
        long status = 0;
        EXPECT_EQ(t_->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
        t_->easy_cleanup(h);

        EXPECT_EQ(status, 206);
        EXPECT_TRUE(r.body == data_.substr(100, 1000)) << "body of " << r.body.size() << " bytes";
        EXPECT_NE(r.headers.find("Content-Range: bytes 100-1099/2048"), std::string::npos) << r.headers;
        EXPECT_GT(r.progressCalls, 0);
        EXPECT_EQ(r.lastTotal, 1000.0);
        Json::Value e = LogOf("data.bin", s.scheme);
        EXPECT_EQ(e["scheme"].asString(), s.scheme);
        EXPECT_EQ(e["version"].asString(), "HTTP/1.0");
        EXPECT_EQ(e["headers"]["user-agent"].asString(), "netbase-test/1");
        EXPECT_EQ(e["headers"]["range"].asString(), "bytes=100-1099");
    }
}

// curl_off_t options: a value read with a narrower type loses its high
// bits, or on x86 shifts every later argument.
TEST_F(NetBaseHost, LargeValuesKeepAllTheirBits) {
    const int kAny = -1;
    struct Case {
        const char* name;
        CURLoption option;
        curl_off_t value;
        int result;          // kAny: not checked
        const char* range;   // the Range header the host saw, or "" for none
        size_t bodyFrom;     // the body is the data from here on (npos: not checked)
    } cases[] = {
        {"resume-1000", CURLOPT_RESUME_FROM_LARGE, 1000, CURLE_OK, "bytes=1000-", 1000},
        {"resume-above-4g", CURLOPT_RESUME_FROM_LARGE, (curl_off_t)0x100000010LL, kAny, "bytes=4294967312-",
         std::string::npos},
        {"limit-below-size", CURLOPT_MAXFILESIZE_LARGE, 2047, CURLE_FILESIZE_EXCEEDED, "", std::string::npos},
        {"limit-at-size", CURLOPT_MAXFILESIZE_LARGE, 2048, CURLE_OK, "", 0},
        {"limit-above-4g", CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)0x100000010LL, CURLE_OK, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received r;
        CURL* h = Handle(HttpUrl("data.bin") + "?" + c.name, &r);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(CurlEasySetOpt(h, c.option, c.value), CURLE_OK);
        // A pointer after the wide value: it arrives only when the value
        // was taken with its full width.
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_USERAGENT, c.name), CURLE_OK);
        CURLcode result = t_->easy_perform(h);
        t_->easy_cleanup(h);
        if (c.result != kAny) {
            EXPECT_EQ(result, c.result);
        }
        if (c.bodyFrom != std::string::npos) {
            EXPECT_TRUE(r.body == data_.substr(c.bodyFrom)) << r.body.size();
        }
        Json::Value e = LogOf("data.bin", c.name);
        EXPECT_EQ(e["headers"]["range"].asString(), c.range);
        EXPECT_EQ(e["headers"]["user-agent"].asString(), c.name);
    }
}

TEST_F(NetBaseHost, PostBodiesAndErrorStatus) {
    Rules("[{\"path\": \"" + Path("broken") + "\", \"status\": 500, \"body\": \"it broke\"}]");
    const char fields[] = "abcdefgh";
    struct Case {
        const char* name;
        CURLoption option;  // sets what is sent, or fails
        bool wide;          // the option takes a curl_off_t
        long value;
        std::string file;
        CURLcode result;
        long status;
        std::string sent;      // the request body the host saw
        std::string received;  // the answer's body
    } cases[] = {
        {"size-long", CURLOPT_POSTFIELDSIZE, false, 5, "data.bin", CURLE_OK, 200, "abcde", "{\"received\": 5}"},
        {"size-wide", CURLOPT_POSTFIELDSIZE_LARGE, true, 3, "data.bin", CURLE_OK, 200, "abc", "{\"received\": 3}"},
        {"error-body", CURLOPT_FAILONERROR, false, 0, "broken", CURLE_OK, 500, "abcdefgh", "it broke"},
        {"fail-on-error", CURLOPT_FAILONERROR, false, 1, "broken", CURLE_HTTP_RETURNED_ERROR, 500, "abcdefgh", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received r;
        CURL* h = Handle(HttpUrl(c.file) + "?" + c.name, &r);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_POSTFIELDS, fields), CURLE_OK);
        if (c.wide)
            EXPECT_EQ(CurlEasySetOpt(h, c.option, (curl_off_t)c.value), CURLE_OK);
        else
            EXPECT_EQ(CurlEasySetOpt(h, c.option, c.value), CURLE_OK);
        EXPECT_EQ(t_->easy_perform(h), c.result);
        long status = 0;
        t_->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        t_->easy_cleanup(h);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(r.body, c.received);
        Json::Value e = LogOf(c.file, c.name);
        EXPECT_EQ(e["method"].asString(), "POST");
        EXPECT_EQ(e["body_hex"].asString(), Hex(c.sent));
    }
}

TEST_F(NetBaseHost, MultipartPostArrivesIntact) {
    ScratchDir dir;
    ASSERT_TRUE(WriteTextFile(dir.File(L"disk.txt"), "from the disk\r\n"));
    std::string diskFile = WideToUtf8(dir.File(L"disk.txt"));
    std::string binary = TestData(3000);
    std::string large = TestData(1500).substr(700);
    curl_slist* partHeaders = t_->slist_append(nullptr, "X-Part: one");
    curl_forms array[] = {{CURLFORM_COPYNAME, "arr"}, {CURLFORM_COPYCONTENTS, "from an array"}, {CURLFORM_END, nullptr}};

    curl_httppost *first = nullptr, *last = nullptr;
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_COPYNAME, "plain", CURLFORM_COPYCONTENTS, "hello", CURLFORM_END),
              CURL_FORMADD_OK);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_COPYNAME, "binary", CURLFORM_PTRCONTENTS, binary.data(),
                          CURLFORM_CONTENTSLENGTH, (long)binary.size(), CURLFORM_END),
              CURL_FORMADD_OK);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_COPYNAME, "large", CURLFORM_PTRCONTENTS, large.data(),
                          CURLFORM_CONTENTLEN, (curl_off_t)large.size(), CURLFORM_CONTENTTYPE, "application/x-zeq",
                          CURLFORM_END),
              CURL_FORMADD_OK);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_COPYNAME, "upload", CURLFORM_BUFFER, "report.bin",
                          CURLFORM_BUFFERPTR, binary.data(), CURLFORM_BUFFERLENGTH, (long)binary.size(),
                          CURLFORM_CONTENTHEADER, partHeaders, CURLFORM_END),
              CURL_FORMADD_OK);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_COPYNAME, "fromdisk", CURLFORM_FILE, diskFile.c_str(),
                          CURLFORM_CONTENTTYPE, "text/plain", CURLFORM_FILENAME, "renamed.txt", CURLFORM_END),
              CURL_FORMADD_OK);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_ARRAY, array, CURLFORM_END), CURL_FORMADD_OK);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_PTRNAME, "named-longer", CURLFORM_NAMELENGTH, 5L,
                          CURLFORM_COPYCONTENTS, "x", CURLFORM_END),
              CURL_FORMADD_OK);

    std::string serialised;
    EXPECT_EQ(t_->formget(first, &serialised, &CollectFormText), 0);
    EXPECT_NE(serialised.find("from an array"), std::string::npos);

    Received r;
    CURL* h = Handle(Url("https", L"ZEQ_HOST_HTTPS_PORT", "form"), &r);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_HTTPPOST, first), CURLE_OK);
    EXPECT_EQ(t_->easy_perform(h), CURLE_OK);
    t_->easy_cleanup(h);
    t_->formfree(first);
    t_->slist_free_all(partHeaders);

    struct Part {
        const char* name;
        const char* filename;      // nullptr: none
        const char* contentType;   // nullptr: none
        std::string data;
    } expected[] = {
        {"plain", nullptr, nullptr, "hello"},
        {"binary", nullptr, nullptr, binary},
        {"large", nullptr, "application/x-zeq", large},
        {"upload", "report.bin", "application/octet-stream", binary},
        {"fromdisk", "renamed.txt", "text/plain", "from the disk\r\n"},
        {"arr", nullptr, nullptr, "from an array"},
        {"named", nullptr, nullptr, "x"},
    };
    Json::Value form = LogOf("form")["form"];
    ASSERT_EQ(form.size(), sizeof expected / sizeof expected[0]) << form.toStyledString();
    for (Json::ArrayIndex i = 0; i < form.size(); ++i) {
        const Part& p = expected[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(form[i]["name"].asString(), p.name);
        EXPECT_EQ(form[i]["filename"].isNull() ? "(none)" : form[i]["filename"].asString(),
                  p.filename ? p.filename : "(none)");
        EXPECT_EQ(form[i]["content_type"].isNull() ? "(none)" : form[i]["content_type"].asString(),
                  p.contentType ? p.contentType : "(none)");
        EXPECT_EQ(form[i]["data_hex"].asString(), Hex(p.data));
    }
    EXPECT_EQ(form[3]["headers"]["x-part"].asString(), "one");
}

// Errors come from libcurl's own checks, after the adaptor has read every
// pair; an option the adaptor cannot type stops the walk.
TEST_F(NetBaseHost, FormAddReportsLibcurlsErrors) {
    curl_forms nested[] = {{CURLFORM_COPYNAME, "n"}, {CURLFORM_END, nullptr}};
    curl_forms outer[] = {{CURLFORM_ARRAY, reinterpret_cast<const char*>(nested)}, {CURLFORM_END, nullptr}};
    curl_httppost *first = nullptr, *last = nullptr;
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_COPYNAME, "a", CURLFORM_COPYNAME, "b", CURLFORM_END),
              CURL_FORMADD_OPTION_TWICE);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_COPYCONTENTS, "no name", CURLFORM_END), CURL_FORMADD_INCOMPLETE);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_COPYNAME, "a", (CURLformoption)999, 1L, CURLFORM_END),
              CURL_FORMADD_UNKNOWN_OPTION);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_ARRAY, (curl_forms*)nullptr, CURLFORM_END), CURL_FORMADD_NULL);
    EXPECT_EQ(CurlFormAdd(&first, &last, CURLFORM_ARRAY, outer, CURLFORM_END), CURL_FORMADD_ILLEGAL_ARRAY);
    EXPECT_EQ(first, nullptr);
    // An option beyond every typed range never reaches libcurl.
    CURL* h = t_->easy_init();
    EXPECT_EQ(CurlEasySetOpt(h, (CURLoption)(CURLOPTTYPE_BLOB + 10000 + 1), (void*)nullptr), CURLE_UNKNOWN_OPTION);
    t_->easy_cleanup(h);
}

// Every handle the library makes trusts only the test CA; a certificate of
// another authority, or for another name, is refused. Turning the checks
// off shows that the ports do serve.
TEST_F(NetBaseHost, UntrustedCertificatesAreRefused) {
    struct Port {
        const wchar_t* variable;
        CURLcode verified;
    } ports[] = {
        {L"ZEQ_HOST_HTTPS_PORT", CURLE_OK},
        {L"ZEQ_HOST_WRONG_HOST_PORT", CURLE_PEER_FAILED_VERIFICATION},
        {L"ZEQ_HOST_UNKNOWN_CA_PORT", CURLE_PEER_FAILED_VERIFICATION},
    };
    enum Source { kInit, kDuplicate, kReset };
    const char* sourceNames[] = {"init", "duphandle", "reset"};
    for (const Port& p : ports) {
        for (Source source : {kInit, kDuplicate, kReset}) {
            for (long verify : {1L, 0L}) {
                std::string query = WideToUtf8(p.variable) + "-" + sourceNames[source] + "-" + std::to_string(verify);
                SCOPED_TRACE(query);
                CURL* h = t_->easy_init();
                ASSERT_NE(h, nullptr);
                if (source != kInit) {
                    // The caller dropped the CA: the library's copy or reset
                    // brings it back.
                    EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_CAINFO, (const char*)nullptr), CURLE_OK);
                    if (source == kDuplicate) {
                        CURL* copy = t_->easy_duphandle(h);
                        t_->easy_cleanup(h);
                        h = copy;
                    } else {
                        t_->easy_reset(h);
                    }
                }
                Received r;
                EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_URL, (Url("https", p.variable, "data.bin") + "?" + query).c_str()),
                          CURLE_OK);
                EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_WRITEFUNCTION, &CollectBody), CURLE_OK);
                EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_WRITEDATA, &r), CURLE_OK);
                EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_SSL_VERIFYPEER, verify), CURLE_OK);
                EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_SSL_VERIFYHOST, verify * 2), CURLE_OK);
                CURLcode result = t_->easy_perform(h);
                t_->easy_cleanup(h);
                if (verify) {
                    EXPECT_EQ(result, p.verified);
                } else {
                    EXPECT_EQ(result, CURLE_OK);
                }
                if (result == CURLE_OK) {
                    EXPECT_TRUE(r.body == data_) << r.body.size();
                    LogOf("data.bin", query);
                } else {
                    EXPECT_TRUE(r.body.empty());
                }
            }
        }
    }
}

size_t ExpectNothing(char*, size_t size, size_t count, void*) { return size * count; }

// The filled slots answer as the libcurl functions their places name; the
// rest of the record is empty.
TEST_F(NetBaseHost, EverySlotIsTheFunctionItsPlaceNames) {
    EXPECT_EQ(t_->size, sizeof(NetBaseCurlTable));
    EXPECT_EQ(t_->version, 0x07190067u);
    const void* const* slots = reinterpret_cast<const void* const*>(reinterpret_cast<const char*>(t_) + 8);
    for (size_t i = 0; i < kNetBaseSlotCount; ++i) {
        if (i < 48)
            EXPECT_NE(slots[i], nullptr) << "slot " << i;
        else
            EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    }

    EXPECT_STREQ(t_->version_info(CURLVERSION_NOW)->version, "7.88.1");
    EXPECT_EQ(std::string(t_->version_text()).rfind("libcurl/7.88.1", 0), 0u) << t_->version_text();
    EXPECT_NE(std::string(t_->version_text()).find("Schannel"), std::string::npos);
    EXPECT_STREQ(t_->easy_strerror(CURLE_OK), "No error");
    EXPECT_STREQ(t_->easy_strerror(CURLE_PEER_FAILED_VERIFICATION),
                 "SSL peer certificate or SSH remote key was not OK");
    EXPECT_STREQ(t_->share_strerror(CURLSHE_BAD_OPTION), "Unknown share option");
    EXPECT_STREQ(t_->multi_strerror(CURLM_BAD_HANDLE), "Invalid multi handle");
    EXPECT_EQ(t_->getdate("Sun, 06 Nov 1994 08:49:37 GMT", nullptr), 784111777);
    char* env = t_->getenv("ZEQ_HOST_HTTP_PORT");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(std::string(env), WideToUtf8(Env(L"ZEQ_HOST_HTTP_PORT")));
    t_->free(env);
    char* escaped = t_->escape("a b/c", 0);
    EXPECT_STREQ(escaped, "a%20b%2Fc");
    char* unescaped = t_->unescape(escaped, 0);
    EXPECT_STREQ(unescaped, "a b/c");
    t_->free(escaped);
    t_->free(unescaped);

    CURL* h = t_->easy_init();
    ASSERT_NE(h, nullptr);
    char* e2 = t_->easy_escape(h, "x&y", 0);
    EXPECT_STREQ(e2, "x%26y");
    int length = 0;
    char* u2 = t_->easy_unescape(h, e2, 0, &length);
    EXPECT_STREQ(u2, "x&y");
    EXPECT_EQ(length, 3);
    t_->free(e2);
    t_->free(u2);
    EXPECT_EQ(t_->easy_pause(h, 0), CURLE_BAD_FUNCTION_ARGUMENT);  // no transfer to go on with
    char buffer[4];
    size_t moved = 0;
    // Without CONNECT_ONLY there is no connection to talk to.
    EXPECT_EQ(t_->easy_send(h, "x", 1, &moved), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(t_->easy_recv(h, buffer, sizeof buffer, &moved), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(t_->easy_setopt(h, CURLOPT_WRITEFUNCTION, &ExpectNothing), CURLE_OK);

    CURLSH* share = t_->share_init();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(t_->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
    EXPECT_EQ(t_->easy_setopt(h, CURLOPT_SHARE, share), CURLE_OK);

    CURLM* multi = t_->multi_init();
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(t_->multi_setopt(multi, CURLMOPT_MAXCONNECTS, 3L), CURLM_OK);
    long timeout = 0;
    EXPECT_EQ(t_->multi_timeout(multi, &timeout), CURLM_OK);
    EXPECT_EQ(timeout, -1);
    int running = 5, queued = 5;
    EXPECT_EQ(t_->multi_perform(multi, &running), CURLM_OK);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(t_->multi_info_read(multi, &queued), nullptr);
    fd_set r, w, x;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&x);
    int maxfd = 7;
    EXPECT_EQ(t_->multi_fdset(multi, &r, &w, &x, &maxfd), CURLM_OK);
    EXPECT_EQ(maxfd, -1);
    EXPECT_EQ(t_->multi_assign(multi, CURL_SOCKET_BAD, nullptr), CURLM_BAD_SOCKET);
    EXPECT_EQ(t_->multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running), CURLM_OK);
    EXPECT_EQ(t_->multi_socket(multi, CURL_SOCKET_TIMEOUT, &running), CURLM_OK);
    EXPECT_EQ(t_->multi_socket_all(multi, &running), CURLM_OK);
    EXPECT_EQ(t_->multi_add_handle(multi, h), CURLM_OK);
    EXPECT_EQ(t_->multi_add_handle(multi, h), CURLM_ADDED_ALREADY);
    EXPECT_EQ(t_->multi_remove_handle(multi, h), CURLM_OK);
    EXPECT_EQ(t_->multi_cleanup(multi), CURLM_OK);

    t_->easy_cleanup(h);
    EXPECT_EQ(t_->share_cleanup(share), CURLSHE_OK);
}

// --- Loading -------------------------------------------------------------

// Run in a process of its own by FailedLoadStaysFailed, one first path per
// process: the loader's state is final for the process.
TEST(NetBaseLoaderChild, DISABLED_FirstLoadFails) {
    std::wstring first = Env(L"ZEQ_NETBASE_FIRST_PATH");
    ScratchDir temp;
    SetEnvironmentVariableW(L"TMP", temp.path().c_str());
    CNetBaseLoader* loader = CNetBaseLoader::GetInstance();
    EXPECT_FALSE(loader->Load(first.c_str()));
    EXPECT_EQ(loader->GetState(), CNetBaseLoader::kFailed);
    EXPECT_FALSE(loader->Load(StandInPath().c_str()));
    EXPECT_FALSE(ExtractAndLoadNetBase());
    EXPECT_EQ(loader->GetState(), CNetBaseLoader::kFailed);
    EXPECT_EQ(loader->Module(), nullptr);
    EXPECT_EQ(LoadedModulesNamed(L"ZeqNetBase.dll"), 0);
    EXPECT_EQ(loader->Table().easy_init, nullptr);
    EXPECT_EQ(CurlEasySetOpt(nullptr, CURLOPT_URL, "http://localhost/"), CURLE_FAILED_INIT);
    EXPECT_EQ(CurlFormAdd(nullptr, nullptr, CURLFORM_COPYNAME, "a", CURLFORM_END), CURL_FORMADD_NULL);
}

TEST(NetBaseLoader, FailedLoadStaysFailed) {
    struct Case {
        const char* name;
        std::wstring firstPath;
    } cases[] = {
        {"missing file", Fixture(L"netbase\\absent\\ZeqNetBase.dll")},
        {"empty path", L""},
        {"unsigned library", Fixture(L"netbase\\unsigned\\ZeqNetBase.dll")},
        {"tampered library", Fixture(L"netbase\\tampered\\ZeqNetBase.dll")},
        {"signed library without InitLibs", Fixture(L"trusted_load\\marker_trailer.dll")},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.firstPath.empty() && c.firstPath.find(L"absent") == std::wstring::npos) {
            ASSERT_TRUE(Exists(c.firstPath)) << "fixture missing";
        }
        std::wstring report = dir.File(L"child.xml");
        DeleteFileW(report.c_str());
        Child child;
        ASSERT_TRUE(child.Start(ModuleFolder() + L"\\netbase_tests.exe",
                                L"--gtest_also_run_disabled_tests --gtest_filter=NetBaseLoaderChild.DISABLED_FirstLoadFails"
                                L" --gtest_output=xml:" + report,
                                {{L"ZEQ_NETBASE_FIRST_PATH", c.firstPath}}));
        ChildResult r = child.Wait(testsupport::kHangGuardMs);
        ASSERT_TRUE(r.finished);
        std::string details;
        for (const std::wstring& line : ReadLines(report)) details += WideToUtf8(line) + "\n";
        EXPECT_EQ(r.exitCode, 0u) << details;
    }
}

DWORD WINAPI LoadCarried(void* param) {
    auto* start = static_cast<HANDLE*>(param);
    WaitForSingleObject(*start, INFINITE);
    return ExtractAndLoadNetBase() ? 1 : 0;
}

class NetBaseCarried : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironmentVariableW(L"TMP", temp_.path().c_str()); }
    ScratchDir temp_;
};

TEST_F(NetBaseCarried, TwoThreadsLoadOnceAndShareOneTable) {
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[2];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, &LoadCarried, &start, 0, nullptr);
    SetEvent(start);
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, testsupport::kHangGuardMs), WAIT_OBJECT_0);
    for (HANDLE t : threads) {
        DWORD loaded = 0;
        GetExitCodeThread(t, &loaded);
        EXPECT_EQ(loaded, 1u);
        CloseHandle(t);
    }
    CloseHandle(start);
    CNetBaseLoader* loader = CNetBaseLoader::GetInstance();
    EXPECT_EQ(loader->GetState(), CNetBaseLoader::kLoaded);
    EXPECT_EQ(LoadedModulesNamed(L"ZeqNetBase.dll"), 1);
    // The one loaded copy is one of the extracted ones, in a fresh folder
    // under the temporary folder.
    std::wstring loadedFrom = ModulePath(loader->Module());
    std::vector<std::wstring> folders = TmpFolders(temp_.path());
    ASSERT_GE(folders.size(), 1u);
    ASSERT_LE(folders.size(), 2u);
    bool fromAnExtraction = false;
    for (const std::wstring& f : folders) fromAnExtraction |= _wcsicmp((f + L"\\ZeqNetBase.dll").c_str(), loadedFrom.c_str()) == 0;
    EXPECT_TRUE(fromAnExtraction) << WideToUtf8(loadedFrom);
    EXPECT_NE(loader->Table().easy_init, nullptr);
}

TEST_F(NetBaseCarried, ExtractedCopyServesAndIsExtractedOnce) {
    ASSERT_TRUE(ExtractAndLoadNetBase());
    ASSERT_EQ(TmpFolders(temp_.path()).size(), 1u);
    EXPECT_TRUE(ExtractAndLoadNetBase());
    EXPECT_EQ(TmpFolders(temp_.path()).size(), 1u);  // the second call extracted nothing
    const NetBaseCurlTable& t = CNetBaseLoader::GetInstance()->Table();
    CURL* h = t.easy_init();
    ASSERT_NE(h, nullptr);
    std::string url = "https://localhost:" + WideToUtf8(Env(L"ZEQ_HOST_HTTPS_PORT")) + "/nb-carried-" +
                      std::to_string(GetCurrentProcessId());
    Received r;
    EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_WRITEFUNCTION, &CollectBody), CURLE_OK);
    EXPECT_EQ(CurlEasySetOpt(h, CURLOPT_WRITEDATA, &r), CURLE_OK);
    EXPECT_EQ(t.easy_perform(h), CURLE_OK);
    long status = 0;
    t.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.easy_cleanup(h);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(r.body, "not found\n");
}

TEST_F(NetBaseCarried, ProductCopyLoadedFirstServesBoth) {
    CNetBaseLoader* loader = CNetBaseLoader::GetInstance();
    ASSERT_TRUE(loader->Load(StandInPath().c_str()));
    HMODULE product = loader->Module();
    EXPECT_TRUE(ExtractAndLoadNetBase());
    EXPECT_EQ(TmpFolders(temp_.path()).size(), 1u);  // extracted all the same
    EXPECT_EQ(loader->Module(), product);
    EXPECT_EQ(_wcsicmp(ModulePath(product).c_str(), StandInPath().c_str()), 0);
    EXPECT_EQ(LoadedModulesNamed(L"ZeqNetBase.dll"), 1);
}

}  // namespace
