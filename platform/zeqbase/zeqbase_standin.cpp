// Stand-in for the installed product's base library. Every answer comes
// from the [ZeqBase] section of the ini file that the environment variable
// ZEQ_BASE_CONFIG names, read again on each call so that a test can change
// the answers while the library stays loaded. Keys (absent = default):
//   init_result      InitLibs' result (0)
//   export_count     the count InitLibs leaves in the block (256)
//   offer_entry10    1: export entry 10, the file-signature-kind function (0)
//   entry10_result   its BOOL result (1)      entry10_kind  its kind (1)
//   create_fails_digest, create_fails_m2, create_fails_mid,
//   create_fails_publish, create_fails_filesign
//                    1: CreateObject refuses that object (0)
//   m2, mid          the value objects' texts; absent: the query fails
//   open_fails       1: the file-sign-info object's open fails (0)
//   attr3, attr4, attr5
//                    its attributes' values; absent: the query fails
// StandInCounters lets a test see that every object handed out came back.
#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "crypto.h"
#include "md5.h"
#include "zeqbase_api.h"

namespace {

LONG g_created = 0;
LONG g_released = 0;  // objects whose last reference went
LONG g_entry10Calls = 0;

std::wstring ConfigPath() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    return path;
}

bool HasKey(const wchar_t* key) {
    std::wstring file = ConfigPath();
    if (file.empty()) return false;
    wchar_t probe[8] = {};
    // Two different defaults tell an absent key from one set to either.
    GetPrivateProfileStringW(L"ZeqBase", key, L"\x01", probe, 8, file.c_str());
    if (wcscmp(probe, L"\x01") != 0) return true;
    GetPrivateProfileStringW(L"ZeqBase", key, L"\x02", probe, 8, file.c_str());
    return wcscmp(probe, L"\x02") != 0;
}

int ConfigInt(const wchar_t* key, int fallback) {
    std::wstring file = ConfigPath();
    if (file.empty()) return fallback;
    wchar_t text[64] = {};
    GetPrivateProfileStringW(L"ZeqBase", key, L"", text, 64, file.c_str());
    if (!text[0]) return fallback;
    // Attribute values are easiest to write in hex.
    return static_cast<int>(wcstoul(text, nullptr, 0));
}

bool ConfigText(const wchar_t* key, std::wstring* out) {
    if (!HasKey(key)) return false;
    wchar_t text[1024] = {};
    GetPrivateProfileStringW(L"ZeqBase", key, L"", text, 1024, ConfigPath().c_str());
    *out = text;
    return true;
}

BOOL WINAPI FileSignKindEntry(const wchar_t* path, int* kind) {
    InterlockedIncrement(&g_entry10Calls);
    if (!path || !kind) return FALSE;
    *kind = ConfigInt(L"entry10_kind", 1);
    return ConfigInt(L"entry10_result", 1) ? TRUE : FALSE;
}

// Reference counting shared by the five objects; none answers
// QueryInterface for anything but IUnknown, as no caller asks.
template <class Interface>
class Counted : public Interface {
public:
    Counted() { InterlockedIncrement(&g_created); }
    virtual ~Counted() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            InterlockedIncrement(&g_released);
            delete this;
        }
        return left;
    }

private:
    LONG refs_ = 1;
};

class Digest final : public Counted<zeqbase::IDigest> {
public:
    int STDMETHODCALLTYPE DigestData(const void* data, uint32_t length, int algorithm, int, unsigned char* output,
                                     uint32_t* outputLength) override {
        if (algorithm != 1 || !output || !outputLength || *outputLength < 16 || (!data && length)) return -1;
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, data, length);
        MD5Final(output, &ctx);
        *outputLength = 16;
        return 0;
    }
    int STDMETHODCALLTYPE DigestFile(const wchar_t* file, int algorithm, int, unsigned char* output,
                                     uint32_t* outputLength, int) override {
        if (algorithm != 1 || !file || !output || !outputLength || *outputLength < 16) return -1;
        if (MD5File(file, output) != 0) return -1;
        *outputLength = 16;
        return 0;
    }
};

class Value final : public Counted<zeqbase::IValue> {
public:
    explicit Value(const wchar_t* key) : key_(key) {}
    int STDMETHODCALLTYPE GetValue(wchar_t* buffer, uint32_t chars) override {
        std::wstring text;
        if (!buffer || chars == 0 || !ConfigText(key_, &text)) return -1;
        if (text.size() >= chars) return -1;
        wmemcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<int>(text.size());
    }

private:
    const wchar_t* key_;
};

// Signs only once options 3 and 4 are both switched on, so that a caller
// that forgets either gets the empty signature it would get from the
// product's library.
class PublishSign final : public Counted<zeqbase::IPublishSign> {
public:
    int STDMETHODCALLTYPE Sign(const void* data, uint32_t length, int algorithm, int, unsigned char* output,
                               uint32_t* outputLength) override {
        if (!option3_ || !option4_) return -1;
        if (algorithm != 8 || !output || !outputLength || *outputLength < 32 || (!data && length)) return -1;
        SHA256_CTX ctx;
        SHA256Init(&ctx);
        SHA256Update(&ctx, data, length);
        SHA256Final(&ctx, output);
        *outputLength = 32;
        return 0;
    }
    int STDMETHODCALLTYPE Reserved4() override { return -1; }
    int STDMETHODCALLTYPE Reserved5() override { return -1; }
    int STDMETHODCALLTYPE Reserved6() override { return -1; }
    int STDMETHODCALLTYPE Reserved7() override { return -1; }
    int STDMETHODCALLTYPE Reserved8() override { return -1; }
    int STDMETHODCALLTYPE Reserved9() override { return -1; }
    int STDMETHODCALLTYPE Reserved10() override { return -1; }
    int STDMETHODCALLTYPE Reserved11() override { return -1; }
    int STDMETHODCALLTYPE Reserved12() override { return -1; }
    int STDMETHODCALLTYPE SetOption(int option, const VARIANT* value) override {
        if (!value || value->vt != VT_BOOL) return -1;
        bool on = value->boolVal != VARIANT_FALSE;
        if (option == 3) option3_ = on;
        else if (option == 4) option4_ = on;
        else return -1;
        return 0;
    }

private:
    bool option3_ = false;
    bool option4_ = false;
};

class FileSignInfo final : public Counted<zeqbase::IFileSignInfo> {
public:
    HRESULT STDMETHODCALLTYPE Open(const wchar_t* path, int) override {
        if (!path || ConfigInt(L"open_fails", 0)) return E_FAIL;
        opened_ = true;
        return S_OK;
    }
    int STDMETHODCALLTYPE Reserved4() override { return -1; }
    int STDMETHODCALLTYPE Reserved5() override { return -1; }
    int STDMETHODCALLTYPE Reserved6() override { return -1; }
    int STDMETHODCALLTYPE Reserved7() override { return -1; }
    int STDMETHODCALLTYPE Reserved8() override { return -1; }
    int STDMETHODCALLTYPE Reserved9() override { return -1; }
    int STDMETHODCALLTYPE Reserved10() override { return -1; }
    int STDMETHODCALLTYPE Reserved11() override { return -1; }
    int STDMETHODCALLTYPE Reserved12() override { return -1; }
    int STDMETHODCALLTYPE Reserved13() override { return -1; }
    int STDMETHODCALLTYPE Reserved14() override { return -1; }
    int STDMETHODCALLTYPE Reserved15() override { return -1; }
    int STDMETHODCALLTYPE Reserved16() override { return -1; }
    int STDMETHODCALLTYPE Reserved17() override { return -1; }
    int STDMETHODCALLTYPE Reserved18() override { return -1; }
    int STDMETHODCALLTYPE Reserved19() override { return -1; }
    int STDMETHODCALLTYPE Reserved20() override { return -1; }
    HRESULT STDMETHODCALLTYPE GetAttribute(uint32_t id, uint32_t* value) override {
        // Asking before a successful open is a caller's fault.
        if (!opened_ || !value) return E_UNEXPECTED;
        const wchar_t* key = id == 3 ? L"attr3" : id == 4 ? L"attr4" : id == 5 ? L"attr5" : nullptr;
        if (!key || !HasKey(key)) return E_FAIL;
        *value = static_cast<uint32_t>(ConfigInt(key, 0));
        return S_OK;
    }

private:
    bool opened_ = false;
};

bool Refused(const wchar_t* key) { return ConfigInt(key, 0) != 0; }

}  // namespace

extern "C" {

int WINAPI InitLibs(zeqbase::ExportBlock* block) {
    if (!block || block->count != 256) return -1;
    int result = ConfigInt(L"init_result", 0);
    if (result != 0) return result;
    ZeroMemory(block->entries, sizeof block->entries);
    if (ConfigInt(L"offer_entry10", 0))
        block->entries[zeqbase::kExportFileSignKind] = reinterpret_cast<uintptr_t>(&FileSignKindEntry);
    int count = ConfigInt(L"export_count", 256);
    block->count = static_cast<uint32_t>(count < 0 ? 0 : count > 256 ? 256 : count);
    return 0;
}

HRESULT WINAPI CreateObject(const GUID* id, void** object) {
    if (!id || !object) return E_POINTER;
    *object = nullptr;
    IUnknown* made = nullptr;
    if (IsEqualGUID(*id, zeqbase::CLSID_Digest)) {
        if (!Refused(L"create_fails_digest")) made = new Digest;
    } else if (IsEqualGUID(*id, zeqbase::CLSID_ValueM2)) {
        if (!Refused(L"create_fails_m2")) made = new Value(L"m2");
    } else if (IsEqualGUID(*id, zeqbase::CLSID_ValueMid)) {
        if (!Refused(L"create_fails_mid")) made = new Value(L"mid");
    } else if (IsEqualGUID(*id, zeqbase::CLSID_PublishSign)) {
        if (!Refused(L"create_fails_publish")) made = new PublishSign;
    } else if (IsEqualGUID(*id, zeqbase::CLSID_FileSignInfo)) {
        if (!Refused(L"create_fails_filesign")) made = new FileSignInfo;
    } else {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (!made) return E_FAIL;
    *object = made;
    return S_OK;
}

// Test-only: objects handed out, objects released for the last time, and
// calls of export entry 10, since the library was loaded.
void WINAPI StandInCounters(LONG* created, LONG* released, LONG* entry10Calls) {
    if (created) *created = g_created;
    if (released) *released = g_released;
    if (entry10Calls) *entry10Calls = g_entry10Calls;
}

}  // extern "C"
