// Helpers the PE reader and signature tests share: fixture files, byte
// patching and an independent reading of the few header fields the tests
// need to aim their patches.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "error_store.h"
#include "support/test_support.h"

namespace petest {

using Bytes = std::vector<unsigned char>;

inline std::wstring Fixture(const std::wstring& relative) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\" + relative;
}

inline Bytes ReadAll(const std::wstring& path) {
    Bytes data;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return data;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size)) {
        data.resize((size_t)size.QuadPart);
        DWORD got = 0;
        if (!data.empty() && (!ReadFile(h, data.data(), (DWORD)data.size(), &got, nullptr) || got != data.size()))
            data.clear();
    }
    CloseHandle(h);
    return data;
}

inline bool WriteAll(const std::wstring& path, const Bytes& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = data.empty() || (WriteFile(h, data.data(), (DWORD)data.size(), &put, nullptr) && put == data.size());
    CloseHandle(h);
    return ok;
}

inline uint16_t Get16(const Bytes& b, size_t o) { return (uint16_t)(b[o] | (b[o + 1] << 8)); }
inline uint32_t Get32(const Bytes& b, size_t o) {
    return (uint32_t)b[o] | ((uint32_t)b[o + 1] << 8) | ((uint32_t)b[o + 2] << 16) | ((uint32_t)b[o + 3] << 24);
}
inline void Put16(Bytes& b, size_t o, uint16_t v) {
    b[o] = (unsigned char)v;
    b[o + 1] = (unsigned char)(v >> 8);
}
inline void Put32(Bytes& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = (unsigned char)(v >> (8 * i));
}

struct Section {
    std::string name;
    uint32_t virtualSize, virtualAddress, sizeOfRawData, pointerToRawData;
};

// The header facts of a well-formed fixture.
struct Layout {
    size_t lfanew = 0, optional = 0, optionalSize = 0, sectionTable = 0;
    bool pe32Plus = false;
    size_t checkSum = 0, resourceEntry = 0, securityEntry = 0, loadConfigEntry = 0;
    std::vector<Section> sections;

    explicit Layout(const Bytes& b) {
        lfanew = Get32(b, 60);
        optional = lfanew + 24;
        optionalSize = Get16(b, lfanew + 20);
        pe32Plus = Get16(b, optional) == 0x20B;
        size_t directories = optional + (pe32Plus ? 112 : 96);
        checkSum = optional + 64;
        resourceEntry = directories + 16;
        securityEntry = directories + 32;
        loadConfigEntry = directories + 80;
        sectionTable = optional + optionalSize;
        for (unsigned i = 0; i < Get16(b, lfanew + 6); ++i) {
            size_t s = sectionTable + 40 * i;
            Section sec;
            sec.name.assign(reinterpret_cast<const char*>(&b[s]), strnlen(reinterpret_cast<const char*>(&b[s]), 8));
            sec.virtualSize = Get32(b, s + 8);
            sec.virtualAddress = Get32(b, s + 12);
            sec.sizeOfRawData = Get32(b, s + 16);
            sec.pointerToRawData = Get32(b, s + 20);
            sections.push_back(sec);
        }
    }
    const Section* Find(const std::string& name) const {
        for (const Section& s : sections)
            if (s.name == name) return &s;
        return nullptr;
    }
    size_t RvaToOffset(uint32_t rva) const {
        for (const Section& s : sections)
            if (rva >= s.virtualAddress && rva < s.virtualAddress + s.sizeOfRawData)
                return s.pointerToRawData + (rva - s.virtualAddress);
        return 0;
    }
};

// File offset of the data entry of RT_RCDATA 864 (first language), or 0.
inline size_t FindSignatureDataEntry(const Bytes& b) {
    Layout l(b);
    size_t base = l.RvaToOffset(Get32(b, l.resourceEntry));
    if (!base) return 0;
    auto find = [&](size_t dir, bool any, uint32_t id) -> uint32_t {
        unsigned n = Get16(b, dir + 12) + Get16(b, dir + 14);
        for (unsigned i = 0; i < n; ++i) {
            uint32_t name = Get32(b, dir + 16 + 8 * i);
            if (name & 0x80000000u) continue;
            if (any || name == id) return Get32(b, dir + 20 + 8 * i);
        }
        return 0;
    };
    uint32_t t = find(base, false, 10);
    if (!(t & 0x80000000u)) return 0;
    uint32_t n = find(base + (t & 0x7FFFFFFF), false, 864);
    if (!(n & 0x80000000u)) return 0;
    uint32_t d = find(base + (n & 0x7FFFFFFF), true, 0);
    if (!d || (d & 0x80000000u)) return 0;
    return base + d;
}

// The PE checksum as the image format defines it, over a byte copy.
inline uint32_t PlainPeChecksum(const Bytes& b) {
    Layout l(b);
    uint64_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        if (i >= l.checkSum && i < l.checkSum + 4) continue;
        sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + b.size());
}

inline void FixCheckSum(Bytes& b) { Put32(b, Layout(b).checkSum, PlainPeChecksum(b)); }

inline const ThreadErrorPart* ErrorPart() { return static_cast<const ThreadErrorPart*>(GetThreadErrorRecord()); }

class File {
public:
    explicit File(const std::wstring& path)
        : h_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~File() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

}  // namespace petest
