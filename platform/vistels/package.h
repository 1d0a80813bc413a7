// Theme packages: stored ZIP archives whose members are mounted as virtual
// files at the package's own folder, so that layouts and images inside
// them are opened by ordinary paths.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vistels {

using Bytes = std::vector<uint8_t>;

struct PackageMember {
    std::wstring name;  // as stored, '/' separated; folders end with '/'
    bool folder = false;
    size_t offset = 0;  // of the data inside the package bytes
    size_t size = 0;
    uint32_t crc = 0;
};

struct PackageInfo {
    std::vector<PackageMember> members;
    Bytes comment;  // the end record's comment, raw
};

// Reads a package from memory. Everything a package states about itself
// (offsets, sizes, counts, names, checksums) is checked against the bytes
// at hand; a package that is truncated, compressed, encrypted or does not
// agree with itself is refused with a short reason.
bool ParsePackage(const uint8_t* data, size_t size, PackageInfo* info, std::string* why);

uint32_t Crc32(const uint8_t* data, size_t size);

// The engine-wide virtual file table.
class Vfs {
public:
    static Vfs& Get();
    // Mounts the package's members under the folder that holds the package.
    // Nothing is mounted when the package is refused.
    HRESULT MountPackage(const std::wstring& packagePath, std::string* why = nullptr);
    // A file's bytes: a mounted member first, then the disk. False when
    // neither has it (folders are not files).
    bool Read(const std::wstring& path, Bytes* out) const;
    bool IsMounted(const std::wstring& path) const;
    void Clear();

    // Full, upper-case, backslash form used as the table's key.
    static std::wstring Key(const std::wstring& path);

private:
    struct Entry {
        std::shared_ptr<const Bytes> package;
        size_t offset = 0, size = 0;
        bool folder = false;
    };
    std::vector<std::pair<std::wstring, Entry>> entries_;  // sorted by key
    mutable CRITICAL_SECTION lock_;
    Vfs();
    const Entry* Find(const std::wstring& key) const;
};

bool ReadDiskFile(const std::wstring& path, Bytes* out, size_t limit);

}  // namespace vistels
