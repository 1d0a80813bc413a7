// Our ZeqNetBase.dll: libcurl, linked in statically, handed out as the
// function table that InitLibs fills. TLS goes through Schannel.
//
// Test build only: Wine's Schannel trusts any certificate, so every easy
// handle this library makes (init, duphandle, reset) is given the loopback
// hosts' CA file that ZEQ_TEST_CA_FILE names as its only trusted root.
// The release build leaves verification to the system's store.
#include <winsock2.h>  // before windows.h: libcurl's headers need it
#include <windows.h>

#include <cstring>
#include <vector>

#include "netbase_table.h"
#include "text_convert.h"

namespace {

#ifdef ZEQ_TEST_BUILD
// Read once: the library reads it at the first handle and keeps it, so a
// test cannot change the trust of a handle behind libcurl's back.
const char* TestCaFile() {
    static const std::vector<char> path = [] {
        std::vector<char> utf8;
        wchar_t wide[MAX_PATH] = {};
        DWORD n = GetEnvironmentVariableW(L"ZEQ_TEST_CA_FILE", wide, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return utf8;
        std::string text = WideToUtf8(wide);
        utf8.assign(text.c_str(), text.c_str() + text.size() + 1);
        return utf8;
    }();
    return path.empty() ? nullptr : path.data();
}

void TrustTestCa(CURL* handle) {
    const char* ca = TestCaFile();
    if (!handle || !ca) return;
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
    // The test CA publishes no revocation list: an unknown revocation
    // state must not count as a failure, a revoked certificate still does.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_REVOKE_BEST_EFFORT);
}
#else
inline void TrustTestCa(CURL*) {}
#endif

CURL* EasyInit() {
    CURL* handle = curl_easy_init();
    TrustTestCa(handle);
    return handle;
}

CURL* EasyDupHandle(CURL* source) {
    CURL* handle = curl_easy_duphandle(source);
    TrustTestCa(handle);
    return handle;
}

void EasyReset(CURL* handle) {
    curl_easy_reset(handle);
    TrustTestCa(handle);
}

// The option number's range names the type of its argument.
CURLcode EasySetOptV(CURL* handle, CURLoption option, va_list args) {
    if (option < CURLOPTTYPE_OBJECTPOINT) return curl_easy_setopt(handle, option, va_arg(args, long));
    if (option < CURLOPTTYPE_FUNCTIONPOINT) return curl_easy_setopt(handle, option, va_arg(args, void*));
    if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        return curl_easy_setopt(handle, option, va_arg(args, AnyFunction));
    }
    if (option < CURLOPTTYPE_BLOB) return curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
    if (option < CURLOPTTYPE_BLOB + 10000) return curl_easy_setopt(handle, option, va_arg(args, curl_blob*));
    // Beyond every typed range: libcurl knows no such option, and its
    // argument cannot be read without knowing its type.
    return CURLE_UNKNOWN_OPTION;
}

// Adds one option with its argument, already read with the right type, to
// the array that the single curl_formadd call receives.
void Push(std::vector<curl_forms>& items, CURLformoption option, const char* value) {
    curl_forms item;
    item.option = option;
    item.value = value;
    items.push_back(item);
}

// Walks the CURLFORM_* pairs up to CURLFORM_END and hands them to libcurl
// as one CURLFORM_ARRAY. Lengths travel in the array as pointer-sized
// values, the way libcurl reads them there; a CURLFORM_CONTENTLEN stays a
// curl_off_t by following the array as a variadic pair.
CURLFORMcode FormAddV(curl_httppost** first, curl_httppost** last, va_list args) {
    std::vector<curl_forms> items;
    bool haveLength = false;
    curl_off_t length = 0;
    for (;;) {
        // Promoted to int in a variadic call.
        CURLformoption option = static_cast<CURLformoption>(va_arg(args, int));
        switch (option) {
        case CURLFORM_END:
            goto done;
        case CURLFORM_COPYNAME:
        case CURLFORM_PTRNAME:
        case CURLFORM_COPYCONTENTS:
        case CURLFORM_PTRCONTENTS:
        case CURLFORM_FILECONTENT:
        case CURLFORM_FILE:
        case CURLFORM_BUFFER:
        case CURLFORM_BUFFERPTR:
        case CURLFORM_CONTENTTYPE:
        case CURLFORM_FILENAME:
        case CURLFORM_STREAM:
            Push(items, option, va_arg(args, const char*));
            break;
        case CURLFORM_CONTENTHEADER:
            Push(items, option, reinterpret_cast<const char*>(va_arg(args, curl_slist*)));
            break;
        case CURLFORM_NAMELENGTH:
        case CURLFORM_CONTENTSLENGTH:
        case CURLFORM_BUFFERLENGTH:
            Push(items, option, reinterpret_cast<const char*>(static_cast<size_t>(va_arg(args, long))));
            break;
        case CURLFORM_CONTENTLEN:
            haveLength = true;
            length = va_arg(args, curl_off_t);
            break;
        case CURLFORM_ARRAY: {
            // The caller's own array joins ours: libcurl takes no array
            // inside an array.
            const curl_forms* given = va_arg(args, const curl_forms*);
            if (!given) return CURL_FORMADD_NULL;
            for (; given->option != CURLFORM_END; ++given) {
                if (given->option == CURLFORM_ARRAY) return CURL_FORMADD_ILLEGAL_ARRAY;
                items.push_back(*given);
            }
            break;
        }
        default:
            // The argument's type is unknown: nothing after it can be read.
            return CURL_FORMADD_UNKNOWN_OPTION;
        }
    }
done:
    Push(items, CURLFORM_END, nullptr);
    if (haveLength) return curl_formadd(first, last, CURLFORM_ARRAY, items.data(), CURLFORM_CONTENTLEN, length, CURLFORM_END);
    return curl_formadd(first, last, CURLFORM_ARRAY, items.data(), CURLFORM_END);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT InitLibs(NetBaseCurlTable* table) {
    if (!table) return E_INVALIDARG;
    // Every transfer the callers make may be https: a libcurl without TLS
    // cannot serve them.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) return E_FAIL;

    ZeroMemory(table, sizeof *table);
    table->size = sizeof *table;
    table->version = kNetBaseTableVersion;
    table->easy_cleanup = curl_easy_cleanup;
    table->easy_duphandle = EasyDupHandle;
    table->easy_escape = curl_easy_escape;
    table->easy_getinfo = curl_easy_getinfo;
    table->easy_init = EasyInit;
    table->easy_pause = curl_easy_pause;
    table->easy_perform = curl_easy_perform;
    table->easy_recv = curl_easy_recv;
    table->easy_reset = EasyReset;
    table->easy_send = curl_easy_send;
    table->easy_setopt = curl_easy_setopt;
    table->easy_setopt_va = EasySetOptV;
    table->easy_strerror = curl_easy_strerror;
    table->easy_unescape = curl_easy_unescape;
    table->escape = curl_escape;
    table->formadd = curl_formadd;
    table->formadd_va = FormAddV;
    table->formfree = curl_formfree;
    table->formget = curl_formget;
    table->free = curl_free;
    table->getdate = curl_getdate;
    table->getenv = curl_getenv;
    table->global_cleanup = curl_global_cleanup;
    table->global_init = curl_global_init;
    table->global_init_mem = curl_global_init_mem;
    table->multi_add_handle = curl_multi_add_handle;
    table->multi_assign = curl_multi_assign;
    table->multi_cleanup = curl_multi_cleanup;
    table->multi_fdset = curl_multi_fdset;
    table->multi_info_read = curl_multi_info_read;
    table->multi_init = curl_multi_init;
    table->multi_perform = curl_multi_perform;
    table->multi_remove_handle = curl_multi_remove_handle;
    table->multi_setopt = curl_multi_setopt;
    table->multi_socket = curl_multi_socket;
    table->multi_socket_action = curl_multi_socket_action;
    table->multi_socket_all = curl_multi_socket_all;
    table->multi_strerror = curl_multi_strerror;
    table->multi_timeout = curl_multi_timeout;
    table->share_cleanup = curl_share_cleanup;
    table->share_init = curl_share_init;
    table->share_setopt = curl_share_setopt;
    table->share_strerror = curl_share_strerror;
    table->slist_append = curl_slist_append;
    table->slist_free_all = curl_slist_free_all;
    table->unescape = curl_unescape;
    table->version_text = curl_version;
    table->version_info = curl_version_info;
    return S_OK;
}
