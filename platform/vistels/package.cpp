/*
 * Checks stored ZIP archives in memory and serves their members as files from one shared table.
 * MountPackage reads a whole archive, has ParsePackage check it, and only then enters its members
 * under the archive's own folder. An entry is an offset and size plus a shared reference to the
 * archive bytes, so member data is not copied until Read. Mounting and lookup must build their
 * keys with the same Key function, because the sorted table is searched for exact matches. One
 * critical section guards the table; disk reads and parsing run outside it.
 */
#include "package.h"

#include <algorithm>

#include "text_convert.h"

namespace vistels {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
// Fixed parts only: names, extra fields and comments follow them, with lengths stored in the
// record.
constexpr size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22;
constexpr size_t kMaxMembers = 65535;
// 256 MiB, the limit for a package and also for a plain file that Vfs::Read takes from disk.
constexpr size_t kMaxPackage = 256u << 20;

// Little-endian at any alignment; the caller must have checked that the bytes are there.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// Strict UTF-8 comes first, and the system code page is tried only when the bytes are not valid
// UTF-8. A zero byte is refused because it would cut the name short wherever it is used as a C
// string.
bool DecodeName(const uint8_t* p, size_t n, std::wstring* out) {
    if (n == 0 || n > 1024) return false;
    if (std::find(p, p + n, 0) != p + n) return false;
    int w = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(p), (int)n, nullptr, 0);
    UINT cp = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    if (w <= 0) {
        cp = CP_ACP;
        flags = 0;
        w = MultiByteToWideChar(cp, flags, reinterpret_cast<const char*>(p), (int)n, nullptr, 0);
        if (w <= 0) return false;
    }
    out->assign(w, L'\0');
    MultiByteToWideChar(cp, flags, reinterpret_cast<const char*>(p), (int)n, &(*out)[0], w);
    return true;
}

// Names stay inside the package's folder: no root, drive, or "..".
bool SafeName(const std::wstring& name) {
    if (name.empty() || name[0] == L'/' || name[0] == L'\\' || name.find(L':') != std::wstring::npos) return false;
    size_t start = 0;
    // Running until start equals the size also examines what follows the last slash: "a/" gives
    // "a" and then an empty part at the end, which is allowed because it marks a folder.
    while (start <= name.size()) {
        size_t end = name.find_first_of(L"/\\", start);
        if (end == std::wstring::npos) end = name.size();
        std::wstring part = name.substr(start, end - start);
        if (part == L"..") return false;
        if (part.empty() && end != name.size()) return false;  // "a//b"
        start = end + 1;
    }
    return true;
}

}  // namespace

// No bytes give 0, so a folder entry passes ParsePackage only with a stored checksum of 0.
uint32_t Crc32(const uint8_t* data, size_t size) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Members are added as they pass, so after a failure info may hold some of them; use it only when
// the result is true.
bool ParsePackage(const uint8_t* data, size_t size, PackageInfo* info, std::string* why) {
    info->members.clear();
    info->comment.clear();
    if (!data || size < kEndSize) return Fail(why, "too short for an end record");
    // The end record is the one whose comment runs exactly to the end.
    size_t endPos = SIZE_MAX;
    // The comment length has 16 bits, so the record starts at most 65535 bytes before the last
    // place it fits. For 100 bytes the search runs from 78 down to 0.
    size_t lowest = size - kEndSize > 0xFFFF ? size - kEndSize - 0xFFFF : 0;
    // The decrement sits in the test, so the body sees size - 22 first and lowest last, and the
    // loop still ends when lowest is 0.
    for (size_t p = size - kEndSize + 1; p-- > lowest;) {
        if (U32(data + p) == kEndSig && p + kEndSize + U16(data + p + 20) == size) {
            endPos = p;
            break;
        }
    }
    if (endPos == SIZE_MAX) return Fail(why, "no end record");
    const uint8_t* end = data + endPos;
    if (U16(end + 4) != 0 || U16(end + 6) != 0) return Fail(why, "multi-disk archive");
    size_t count = U16(end + 10);
    if (U16(end + 8) != count) return Fail(why, "member counts disagree");
    uint64_t cdSize = U32(end + 12), cdOffset = U32(end + 16);
    // The offset is tested first so that the subtraction cannot wrap.
    if (cdOffset > endPos || cdSize > endPos - cdOffset) return Fail(why, "central directory outside the archive");
    info->comment.assign(end + kEndSize, data + size);

    size_t p = static_cast<size_t>(cdOffset);
    const size_t cdEnd = static_cast<size_t>(cdOffset + cdSize);
    std::vector<std::wstring> keys;
    for (size_t i = 0; i < count; ++i) {
        // p advances only by lengths already checked against cdEnd, so this difference cannot wrap
        // either.
        if (cdEnd - p < kCentralSize) return Fail(why, "central entry truncated");
        const uint8_t* c = data + p;
        if (U32(c) != kCentralSig) return Fail(why, "bad central entry signature");
        uint16_t flags = U16(c + 8), method = U16(c + 10);
        uint32_t crc = U32(c + 16), csize = U32(c + 20), usize = U32(c + 24);
        size_t nameLen = U16(c + 28), extraLen = U16(c + 30), commentLen = U16(c + 32);
        uint32_t local = U32(c + 42);
        if (cdEnd - p - kCentralSize < nameLen + extraLen + commentLen) return Fail(why, "central entry truncated");
        // Bit 0 marks encryption and bit 6 strong encryption.
        if (flags & 0x41) return Fail(why, "encrypted member");
        if (method != 0) return Fail(why, "compressed member");
        if (csize != usize) return Fail(why, "stored member with two sizes");
        PackageMember m;
        if (!DecodeName(c + kCentralSize, nameLen, &m.name) || !SafeName(m.name)) return Fail(why, "bad member name");
        m.folder = m.name.back() == L'/' || m.name.back() == L'\\';
        if (m.folder && usize != 0) return Fail(why, "folder entry with data");
        // The local header must lie before the central directory and agree
        // with it; the data must end before the directory starts.
        if (local > cdOffset || cdOffset - local < kLocalSize) return Fail(why, "local header outside the archive");
        const uint8_t* l = data + local;
        if (U32(l) != kLocalSig) return Fail(why, "bad local header signature");
        size_t lName = U16(l + 26), lExtra = U16(l + 28);
        // The local extra field may differ in length from the central one, so the local lengths
        // count here. A header at 0 with a 5-byte name and no extra field puts the data at 35; a
        // directory at 45 then leaves room for 10 bytes.
        uint64_t dataStart = uint64_t(local) + kLocalSize + lName + lExtra;
        if (dataStart > cdOffset || usize > cdOffset - dataStart) return Fail(why, "member data outside the archive");
        // Must follow the range check above, which proves that the local name lies inside the
        // buffer.
        if (lName != nameLen || memcmp(l + kLocalSize, c + kCentralSize, nameLen) != 0)
            return Fail(why, "local and central names differ");
        if (U16(l + 8) != 0) return Fail(why, "compressed member");
        m.offset = static_cast<size_t>(dataStart);
        m.size = usize;
        m.crc = crc;
        if (Crc32(data + m.offset, m.size) != crc) return Fail(why, "member checksum mismatch");
        // Case and slash direction are folded, so "a\b" and "A/B" count as the same member.
        std::wstring key = UpperCase(m.name);
        std::replace(key.begin(), key.end(), L'\\', L'/');
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return Fail(why, "duplicate member");
        keys.push_back(key);
        info->members.push_back(std::move(m));
        p += kCentralSize + nameLen + extraLen + commentLen;
        if (info->members.size() > kMaxMembers) return Fail(why, "too many members");
    }
    // Leftover bytes are refused too: a single entry with a 5-byte name and no extra field or
    // comment needs a directory of exactly 51 bytes.
    if (p != cdEnd) return Fail(why, "central directory size disagrees with its entries");
    return true;
}

bool ReadDiskFile(const std::wstring& path, Bytes* out, size_t limit) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart >= 0 && static_cast<uint64_t>(size.QuadPart) <= limit;
    if (ok) {
        out->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file needs no read, and a short read counts as failure. By then out has been
        // resized, so its contents mean nothing after false.
        ok = out->empty() || (ReadFile(f, out->data(), (DWORD)out->size(), &got, nullptr) && got == out->size());
    }
    CloseHandle(f);
    return ok;
}

Vfs::Vfs() { InitializeCriticalSection(&lock_); }

Vfs& Vfs::Get() {
    static Vfs* vfs = new Vfs;  // lives as long as the module
    return *vfs;
}

// Relative paths are resolved against the current directory, so their keys change with it. A path
// whose full form does not fit the buffer is used unresolved.
std::wstring Vfs::Key(const std::wstring& path) {
    if (path.empty()) return {};
    std::wstring p = path;
    std::replace(p.begin(), p.end(), L'/', L'\\');
    wchar_t buffer[2048];
    DWORD n = GetFullPathNameW(p.c_str(), 2048, buffer, nullptr);
    if (n > 0 && n < 2048) p.assign(buffer, n);
    std::wstring key;
    key.reserve(p.size());
    for (wchar_t ch : p) {
        if (ch == L'\\' && !key.empty() && key.back() == L'\\' && key.size() > 2) continue;
        key.push_back(ch);
    }
    while (key.size() > 3 && key.back() == L'\\') key.pop_back();
    // Trailing backslashes are gone by now, so the folder member "img/" is found as "img", while a
    // root such as "C:\" keeps its own.
    return UpperCase(key);
}

// Call with lock_ held; the pointer leads into entries_ and may dangle after the next mount or
// Clear.
const Vfs::Entry* Vfs::Find(const std::wstring& key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const std::pair<std::wstring, Entry>& e, const std::wstring& k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

HRESULT Vfs::MountPackage(const std::wstring& packagePath, std::string* why) {
    auto bytes = std::make_shared<Bytes>();
    if (!ReadDiskFile(packagePath, bytes.get(), kMaxPackage)) {
        if (why) *why = "package not readable";
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    PackageInfo info;
    if (!ParsePackage(bytes->data(), bytes->size(), &info, why)) return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    std::wstring base = Key(packagePath);
    size_t slash = base.find_last_of(L'\\');
    // "C:\THEMES\A.ZIP" leaves "C:\THEMES", and the member "img/a.png" gets the key
    // "C:\THEMES\IMG\A.PNG".
    base = slash == std::wstring::npos ? std::wstring() : base.substr(0, slash);
    EnterCriticalSection(&lock_);
    for (const PackageMember& m : info.members) {
        std::wstring key = Key(base + L"\\" + m.name);
        // Each entry shares the whole archive, which stays in memory until the last entry from it
        // is replaced or cleared.
        Entry e{bytes, m.offset, m.size, m.folder};
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const std::pair<std::wstring, Entry>& x, const std::wstring& k) { return x.first < k; });
        if (it != entries_.end() && it->first == key)
            it->second = e;  // a later package replaces an earlier one's member
        else
            entries_.insert(it, {key, e});
    }
    LeaveCriticalSection(&lock_);
    return S_OK;
}

bool Vfs::Read(const std::wstring& path, Bytes* out) const {
    std::wstring key = Key(path);
    EnterCriticalSection(&lock_);
    const Entry* e = Find(key);
    bool found = e && !e->folder;
    // Copied under the lock, since another thread may change the table as soon as it is released.
    if (found) out->assign(e->package->begin() + e->offset, e->package->begin() + e->offset + e->size);
    bool isFolder = e && e->folder;
    LeaveCriticalSection(&lock_);
    if (found) return true;
    // A mounted folder hides whatever the disk has at that path.
    if (isFolder) return false;
    return ReadDiskFile(path, out, kMaxPackage);
}

// Folder members count here, unlike in Read. A folder merely implied by "img/a.png" has no entry
// and gives false.
bool Vfs::IsMounted(const std::wstring& path) const {
    std::wstring key = Key(path);
    EnterCriticalSection(&lock_);
    bool found = Find(key) != nullptr;
    LeaveCriticalSection(&lock_);
    return found;
}

void Vfs::Clear() {
    EnterCriticalSection(&lock_);
    entries_.clear();
    LeaveCriticalSection(&lock_);
}

}  // namespace vistels
