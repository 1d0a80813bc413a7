// The installed product's base library ZeqBase.dll as the system calls it:
// its two exports and the objects CreateObject hands out. Shared by the
// callers and by our stand-in library.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace zeqbase {

// InitLibs(block): the block's first word is 256 on entry; 0 means success,
// after which the block holds the library's export table.
struct ExportBlock {
    uint32_t count;
    uintptr_t entries[256];
};
using InitLibsFn = int(WINAPI*)(ExportBlock* block);
using CreateObjectFn = HRESULT(WINAPI*)(const GUID* id, void** object);

// Export table entry 10: (path, kind out) -> BOOL.
constexpr uint32_t kExportFileSignKind = 10;
using FileSignKindFn = BOOL(WINAPI*)(const wchar_t* path, int* kind);

// {ED6E1482-D92A-418A-B910-775B9EEE04C0}: request signature digest.
constexpr GUID CLSID_Digest = {0xED6E1482, 0xD92A, 0x418A, {0xB9, 0x10, 0x77, 0x5B, 0x9E, 0xEE, 0x04, 0xC0}};
// {88D6FFD4-88B6-4943-AF29-C5CA67BAFCD1}: the value "m2".
constexpr GUID CLSID_ValueM2 = {0x88D6FFD4, 0x88B6, 0x4943, {0xAF, 0x29, 0xC5, 0xCA, 0x67, 0xBA, 0xFC, 0xD1}};
// {5A3479B1-5FDD-438F-9DC5-991F34C3EEB1}: the value "mid".
constexpr GUID CLSID_ValueMid = {0x5A3479B1, 0x5FDD, 0x438F, {0x9D, 0xC5, 0x99, 0x1F, 0x34, 0xC3, 0xEE, 0xB1}};
// {CDAFC7FD-61E0-40EF-9715-B51097A13A28}: publish signature of uploads.
constexpr GUID CLSID_PublishSign = {0xCDAFC7FD, 0x61E0, 0x40EF, {0x97, 0x15, 0xB5, 0x10, 0x97, 0xA1, 0x3A, 0x28}};
// {6066F80A-4B6D-4D49-B5DC-DB9D1DD07253}: file signature kind.
constexpr GUID CLSID_FileSignInfo = {0x6066F80A, 0x4B6D, 0x4D49, {0xB5, 0xDC, 0xDB, 0x9D, 0x1D, 0xD0, 0x72, 0x53}};

// Slots 0-2 are IUnknown's; the rest as the callers use them. Unused
// slots keep the numbering.
struct IDigest : IUnknown {
    // slot 3
    virtual int STDMETHODCALLTYPE DigestData(const void* data, uint32_t length, int algorithm, int flags,
                                             unsigned char* output, uint32_t* outputLength) = 0;
    // slot 4
    virtual int STDMETHODCALLTYPE DigestFile(const wchar_t* file, int algorithm, int flags, unsigned char* output,
                                             uint32_t* outputLength, int reserved) = 0;
};

struct IValue : IUnknown {
    // slot 3: 0 or more with a zero-terminated text
    virtual int STDMETHODCALLTYPE GetValue(wchar_t* buffer, uint32_t chars) = 0;
};

struct IPublishSign : IUnknown {
    // slot 3
    virtual int STDMETHODCALLTYPE Sign(const void* data, uint32_t length, int algorithm, int flags,
                                       unsigned char* output, uint32_t* outputLength) = 0;
    virtual int STDMETHODCALLTYPE Reserved4() = 0;
    virtual int STDMETHODCALLTYPE Reserved5() = 0;
    virtual int STDMETHODCALLTYPE Reserved6() = 0;
    virtual int STDMETHODCALLTYPE Reserved7() = 0;
    virtual int STDMETHODCALLTYPE Reserved8() = 0;
    virtual int STDMETHODCALLTYPE Reserved9() = 0;
    virtual int STDMETHODCALLTYPE Reserved10() = 0;
    virtual int STDMETHODCALLTYPE Reserved11() = 0;
    virtual int STDMETHODCALLTYPE Reserved12() = 0;
    // slot 13
    virtual int STDMETHODCALLTYPE SetOption(int option, const VARIANT* value) = 0;
};

struct IFileSignInfo : IUnknown {
    // slot 3: opens the file (path, 0); S_OK on success
    virtual HRESULT STDMETHODCALLTYPE Open(const wchar_t* path, int flags) = 0;
    virtual int STDMETHODCALLTYPE Reserved4() = 0;
    virtual int STDMETHODCALLTYPE Reserved5() = 0;
    virtual int STDMETHODCALLTYPE Reserved6() = 0;
    virtual int STDMETHODCALLTYPE Reserved7() = 0;
    virtual int STDMETHODCALLTYPE Reserved8() = 0;
    virtual int STDMETHODCALLTYPE Reserved9() = 0;
    virtual int STDMETHODCALLTYPE Reserved10() = 0;
    virtual int STDMETHODCALLTYPE Reserved11() = 0;
    virtual int STDMETHODCALLTYPE Reserved12() = 0;
    virtual int STDMETHODCALLTYPE Reserved13() = 0;
    virtual int STDMETHODCALLTYPE Reserved14() = 0;
    virtual int STDMETHODCALLTYPE Reserved15() = 0;
    virtual int STDMETHODCALLTYPE Reserved16() = 0;
    virtual int STDMETHODCALLTYPE Reserved17() = 0;
    virtual int STDMETHODCALLTYPE Reserved18() = 0;
    virtual int STDMETHODCALLTYPE Reserved19() = 0;
    virtual int STDMETHODCALLTYPE Reserved20() = 0;
    // slot 21: (attribute id, value out); S_OK on success
    virtual HRESULT STDMETHODCALLTYPE GetAttribute(uint32_t id, uint32_t* value) = 0;
};

}  // namespace zeqbase
