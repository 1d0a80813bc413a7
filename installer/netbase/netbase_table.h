// The libcurl function table that the network support library's InitLibs
// fills. Both sides of the exchange compile this one definition: the
// installer reads the slots, the library writes them.
#pragma once
#include <cstddef>
#include <cstdint>

#ifndef CURL_ALLOW_OLD_MULTI_SOCKET
#define CURL_ALLOW_OLD_MULTI_SOCKET  // the table names the two old socket calls
#endif
#ifndef CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_DEPRECATION
#endif
#include <curl/curl.h>

#include <cstdarg>

constexpr uint32_t kNetBaseTableVersion = 0x07190067;  // 7.25.0.103
constexpr size_t kNetBaseSlotCount = 256;

// The va_list forms behind the variadic wrappers: the argument list holds
// exactly what the variadic call would have received after the option.
using NetBaseEasySetOptV = CURLcode (*)(CURL* handle, CURLoption option, va_list args);
using NetBaseFormAddV = CURLFORMcode (*)(curl_httppost** first, curl_httppost** last, va_list args);

// Every slot is a pointer: 4 bytes on x86, 8 on x86_64. Slots the library
// does not offer stay null; callers skip a call through a null slot.
struct NetBaseCurlTable {
    uint32_t size;     // sizeof(NetBaseCurlTable)
    uint32_t version;  // kNetBaseTableVersion

    // The easy interface.
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_duphandle) easy_duphandle;
    decltype(&curl_easy_escape) easy_escape;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_recv) easy_recv;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_send) easy_send;
    decltype(&curl_easy_setopt) easy_setopt;
    NetBaseEasySetOptV easy_setopt_va;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_unescape) easy_unescape;
    // Forms and the free-standing helpers.
    decltype(&curl_escape) escape;
    decltype(&curl_formadd) formadd;
    NetBaseFormAddV formadd_va;
    decltype(&curl_formfree) formfree;
    decltype(&curl_formget) formget;
    decltype(&curl_free) free;
    decltype(&curl_getdate) getdate;
    decltype(&curl_getenv) getenv;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_global_init) global_init;
    decltype(&curl_global_init_mem) global_init_mem;
    // The multi interface.
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_assign) multi_assign;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_fdset) multi_fdset;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_setopt) multi_setopt;
    decltype(&curl_multi_socket) multi_socket;
    decltype(&curl_multi_socket_action) multi_socket_action;
    decltype(&curl_multi_socket_all) multi_socket_all;
    decltype(&curl_multi_strerror) multi_strerror;
    decltype(&curl_multi_timeout) multi_timeout;
    // Shares, string lists, versions.
    decltype(&curl_share_cleanup) share_cleanup;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_strerror) share_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_unescape) unescape;
    decltype(&curl_version) version_text;
    decltype(&curl_version_info) version_info;
    // The library's own four functions, then the unused rest.
    void* own[4];
    void* unused[kNetBaseSlotCount - 52];
};

#define NETBASE_SLOT_OFFSET(n) (8 + (n) * sizeof(void*))
static_assert(offsetof(NetBaseCurlTable, easy_cleanup) == NETBASE_SLOT_OFFSET(0), "slot 0");
static_assert(offsetof(NetBaseCurlTable, easy_init) == NETBASE_SLOT_OFFSET(4), "slot 4");
static_assert(offsetof(NetBaseCurlTable, easy_pause) == NETBASE_SLOT_OFFSET(5), "slot 5");
static_assert(offsetof(NetBaseCurlTable, easy_perform) == NETBASE_SLOT_OFFSET(6), "slot 6");
static_assert(offsetof(NetBaseCurlTable, easy_setopt) == NETBASE_SLOT_OFFSET(10), "slot 10");
static_assert(offsetof(NetBaseCurlTable, easy_setopt_va) == NETBASE_SLOT_OFFSET(11), "slot 11");
static_assert(offsetof(NetBaseCurlTable, escape) == NETBASE_SLOT_OFFSET(14), "slot 14");
static_assert(offsetof(NetBaseCurlTable, formadd_va) == NETBASE_SLOT_OFFSET(16), "slot 16");
static_assert(offsetof(NetBaseCurlTable, formfree) == NETBASE_SLOT_OFFSET(17), "slot 17");
static_assert(offsetof(NetBaseCurlTable, global_cleanup) == NETBASE_SLOT_OFFSET(22), "slot 22");
static_assert(offsetof(NetBaseCurlTable, global_init) == NETBASE_SLOT_OFFSET(23), "slot 23");
static_assert(offsetof(NetBaseCurlTable, multi_add_handle) == NETBASE_SLOT_OFFSET(25), "slot 25");
static_assert(offsetof(NetBaseCurlTable, multi_timeout) == NETBASE_SLOT_OFFSET(38), "slot 38");
static_assert(offsetof(NetBaseCurlTable, share_cleanup) == NETBASE_SLOT_OFFSET(39), "slot 39");
static_assert(offsetof(NetBaseCurlTable, share_init) == NETBASE_SLOT_OFFSET(40), "slot 40");
static_assert(offsetof(NetBaseCurlTable, slist_append) == NETBASE_SLOT_OFFSET(43), "slot 43");
static_assert(offsetof(NetBaseCurlTable, slist_free_all) == NETBASE_SLOT_OFFSET(44), "slot 44");
static_assert(offsetof(NetBaseCurlTable, version_info) == NETBASE_SLOT_OFFSET(47), "slot 47");
static_assert(offsetof(NetBaseCurlTable, own) == NETBASE_SLOT_OFFSET(48), "slot 48");
static_assert(sizeof(NetBaseCurlTable) == 8 + kNetBaseSlotCount * sizeof(void*), "record size");
#if defined(__i386__)
static_assert(sizeof(NetBaseCurlTable) == 1032, "the 32-bit record is 1,032 bytes");
#endif
#undef NETBASE_SLOT_OFFSET

// The library's one export: fills the record; 0 on success, E_INVALIDARG
// for a null record, E_FAIL when the record cannot be prepared.
using NetBaseInitLibsFn = long (*)(NetBaseCurlTable* table);
