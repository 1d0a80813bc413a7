/*
 * Finds an installed copy, settles the proxy and picks the folder to install into, keeping the
 * results in the global g_Product, which some of the free functions below also read. Order
 * matters: DetectInstalled sets the installed flag and folders, InitProxyFrom looks in the
 * registry only when that flag is set and may raise minFreeSpace, and ChooseInstallDir then relies
 * on all of these. LoadSetupIni separately fills the download fields from an ini file. In an
 * elevated process the folder rules are stricter, and they reach the drive search through
 * IsFolderWritable, which refuses a folder that fails IsInstallFullPathSafe.
 */
#include "product.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <cwctype>
#include <vector>

#include "admin_folder.h"
#include "command_parser.h"
#include "disk_space.h"
#include "disk_type.h"
#include "file_version.h"
#include "net_facts.h"
#include "os_facts.h"
#include "own_module.h"
#include "paths.h"
#include "safe_delete.h"
#include "scoped_handle.h"
#include "system_dlls.h"
#include "temp_names.h"
#include "test_seams.h"
#include "text_convert.h"
#include "trusted_load.h"

// Built during static initialisation, so its constructor runs before the entry function and must
// not rely on globals of other source files that need run-time initialisation.
CProduct g_Product;

namespace {

const wchar_t kDownloadFolderGuid[] = L"{5D71384B-38EA-4fe7-8C03-64840F939E27}";
const wchar_t kUpdaterKey[] = L"SOFTWARE\\ZovuVadateZeq";
constexpr int64_t kMegabyte = 1048576;

bool IsDirectory(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A decimal port of 1 to 65535; the whole text must be digits.
bool ParsePort(const std::wstring& text, uint16_t* port) {
    // Five digits keep the sum at 99999 or less, so it cannot overflow. 70000 gets through the
    // loop and is turned down by the range check after it.
    if (text.empty() || text.size() > 5) return false;
    unsigned long v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    if (v < 1 || v > 65535) return false;
    *port = (uint16_t)v;
    return true;
}

// The registry is read in the 32-bit view whichever build reads it: the
// product and its updater are 32-bit programs.
bool ReadRegString(HKEY root, const wchar_t* key, const wchar_t* value, DWORD maxBytes, std::wstring* out) {
    HKEY h;
    if (RegOpenKeyExW(root, key, 0, KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS) return false;
    // One character more than maxBytes holds, because registry strings may be stored without a
    // terminator. For 1024 bytes that is 513 characters.
    std::vector<wchar_t> buf(maxBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = 0, size = maxBytes;
    LONG r = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    RegCloseKey(h);
    // A value longer than maxBytes fails the query and is not cut short. REG_EXPAND_SZ is refused
    // too, and out stays untouched on failure.
    if (r != ERROR_SUCCESS || type != REG_SZ) return false;
    // Terminates the text where the data ends: 10 bytes put the null at index 5. The other branch
    // keeps the index inside the buffer.
    buf[size / sizeof(wchar_t) < buf.size() ? size / sizeof(wchar_t) : buf.size() - 1] = L'\0';
    *out = buf.data();
    return true;
}

bool ReadRegDword(HKEY root, const wchar_t* key, const wchar_t* value, DWORD* out) {
    HKEY h;
    if (RegOpenKeyExW(root, key, 0, KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = sizeof(DWORD), v = 0;
    LONG r = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS || type != REG_DWORD) return false;
    *out = v;
    return true;
}

bool ProgramFilesFolder(bool create, std::wstring* out) {
    wchar_t buf[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buf, CSIDL_PROGRAM_FILES, create ? TRUE : FALSE) || !buf[0]) return false;
    *out = buf;
    return true;
}

// Whole megabytes, rounded down. A failed query gives 0 with known false, which tells it apart
// from a full drive.
int64_t FreeMegabytes(const std::wstring& path, bool* known) {
    int64_t bytes = 0;
    *known = GetFreeBytes(path.c_str(), &bytes);
    return *known ? bytes / kMegabyte : 0;
}

bool ListFixedDrives(std::wstring* letters) {
    letters->clear();
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().fixedDrivesSet) {
        *letters = seam::Get().fixedDrives;
        return true;
    }
#endif
    wchar_t drives[512] = {};
    DWORD n = GetLogicalDriveStringsW(511, drives);
    // A result above 511 is the size the list would need, not a filled buffer, so it fails like 0.
    if (n == 0 || n > 511) return false;
    // The list is a run of null-terminated roots closed by an empty one, so each step skips a root
    // such as "C:\" and its null, four characters in all.
    for (const wchar_t* d = drives; *d; d += wcslen(d) + 1)
        if (GetDriveTypeW(d) == DRIVE_FIXED) letters->push_back((wchar_t)towupper(d[0]));
    return true;
}

bool HostIsArm64() {
#ifdef ZEQ_TEST_BUILD
    // A negative seam value means the test sets nothing and the real host is asked.
    if (seam::Get().arm64Host >= 0) return seam::Get().arm64Host != 0;
#endif
    return IsArm64Host();
}

// The emptiness half looks at the VirUrir level, not always at the folder itself, and runs only
// once the write probe has passed.
bool IsUsableFolder(const std::wstring& folder) {
    DWORD error = 0;
    return IsFolderWritable(folder, &error) && IsProductFolderEmpty(folder);
}

std::wstring TickText() { return std::to_wstring(GetTickCount()); }

// Elevated, a drive on the USB bus is no install folder's, fixed or not: it
// can leave the machine, have its files changed elsewhere and come back.
bool MayHoldElevatedInstall(wchar_t letter) { return !IsProcessElevated() || !IsUsbDrive(letter); }

}  // namespace

CProduct::CProduct() {
    // The program's own record is made before start-up knows whether it
    // runs elevated: the elevated run places it again inside its working
    // folder and makes nothing in the user's temporary folder.
    PlaceDownloadFolder(!IsProcessElevated());
}

void CProduct::PlaceDownloadFolder(bool make) {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring level1 = JoinPath(temp, kDownloadFolderGuid);
    downloadFolder = level1 + L"\\DownLoad";
    if (!make) return;
    // CreateDirectoryW makes one level at a time, so the parent comes first. The results are
    // ignored, as a folder left from an earlier run also makes the call fail.
    CreateDirectoryW(level1.c_str(), nullptr);
    CreateDirectoryW(downloadFolder.c_str(), nullptr);
}

bool CProduct::DetectInstalled() {
    std::wstring folder;
    if (!ReadRegString(productRoot, productKey.c_str(), productValue.c_str(), 259 * sizeof(wchar_t), &folder) ||
        folder.empty())
        return false;
    // The registry entry alone proves nothing: a product removed by hand can leave it behind, so
    // the program file must still exist.
    if (!PathExists(JoinPath(folder, productExe))) return false;
    installed = 1;
    // A filled defaultFolder makes ChooseInstallDir return at once, so an upgrade goes into the
    // folder the product already has.
    targetFolder = defaultFolder = folder;

    std::wstring verDll = JoinPath(folder, L"Zeqver.dll");
    std::wstring baseDll = JoinPath(folder, L"ZeqBase.dll");
    // Loading the library runs its code in this process, so both signature checks come first. If
    // either fails, beta keeps the value it had.
    if (IsFileSignatureTrusted(verDll.c_str(), nullptr) && IsFileSignatureTrusted(baseDll.c_str(), nullptr)) {
        // The library stays loaded: the product's version helpers may be
        // asked again later in the run.
        if (HMODULE m = LoadLibraryTrusted(verDll.c_str())) {
            using IsBetaFn = int(WINAPI*)();
            using VersionFn = BOOL(WINAPI*)(wchar_t*, DWORD);
            if (auto isBeta = (IsBetaFn)(void*)GetProcAddress(m, "IsBetaVersion")) beta = isBeta();
            if (auto version = (VersionFn)(void*)GetProcAddress(m, "GetVirUrirVersion")) {
                wchar_t text[260] = {};
                version(text, 260);
            }
        }
    }

    // This value stays when saasver.dll fails its signature check or yields no version, so
    // IsInstalledNewer still has a version to compare.
    editionVersion = L"0.0.0.0";
    std::wstring saasver = JoinPath(folder, L"wardmon\\saasver.dll");
    if (IsFileSignatureTrusted(saasver.c_str(), nullptr)) {
        DWORD handle = 0;
        DWORD size = sysdll::GetFileVersionInfoSizeW(saasver.c_str(), &handle);
        std::wstring version;
        if (size > 0 && size < 4096 && GetFileVersionString(saasver.c_str(), &version)) editionVersion = version;
    }
    return true;
}

bool ParseRegistryProxy(const std::wstring& raw, std::wstring* host, uint16_t* port) {
    std::wstring text = TrimWhiteSpace(raw);
    size_t semi = text.find(L';');
    if (semi == std::wstring::npos || semi == 0) return false;
    std::wstring h = TrimWhiteSpace(text.substr(0, semi));
    if (!IsIPv4String(h.c_str())) return false;
    size_t next = text.find(L';', semi + 1);
    if (next == std::wstring::npos) return false;
    uint16_t p = 0;
    if (!ParsePort(text.substr(semi + 1, next - semi - 1), &p)) return false;
    *host = h;
    *port = p;
    return true;
}

bool ParseFileNameProxy(const std::wstring& fileName, std::wstring* host, uint16_t* port) {
    std::wstring name = TrimWhiteSpace(fileName);
    size_t open = name.find(L'[');
    if (open == std::wstring::npos) return false;
    size_t dash = name.find(L'-', open + 1);
    if (dash == std::wstring::npos || dash == open + 1) return false;
    std::wstring h = TrimWhiteSpace(name.substr(open + 1, dash - open - 1));
    if (!IsIPv4String(h.c_str())) return false;
    size_t close = name.find(L']', dash + 1);
    if (close == std::wstring::npos || close == dash + 1) return false;
    uint16_t p = 0;
    if (!ParsePort(name.substr(dash + 1, close - dash - 1), &p)) return false;
    *host = h;
    *port = p;
    return true;
}

bool IsLocalProxyHost(const std::wstring& host) {
    if (host.empty()) return false;
    std::vector<std::wstring> addresses;
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().localAddressesSet)
        addresses = seam::Get().localAddresses;
    else
#endif
        GetLocalIPv4Addresses(&addresses);
    // Addresses are compared as text, so the host must be spelled the way the list spells it.
    for (const auto& a : addresses)
        if (_wcsicmp(a.c_str(), host.c_str()) == 0) return true;
    return false;
}

bool CProduct::InitProxy() { return InitProxyFrom(GetOwnFileName()); }

// The result says whether the proxy is on this machine, not whether one was found; with no proxy
// the host is empty and the result is false. The registry comes before the file name.
bool CProduct::InitProxyFrom(const std::wstring& ownFileName) {
    proxyHost.clear();
    proxyPort = 0;
    bool found = false;
    if (installed) {
        DWORD type = 0;
        std::wstring custom;
        // The type must be exactly 2 and the address must parse. If any part fails, found stays
        // false and the file name gets its turn.
        if (ReadRegDword(HKEY_LOCAL_MACHINE, kUpdaterKey, L"proxytype", &type) && type == 2 &&
            ReadRegString(HKEY_LOCAL_MACHINE, kUpdaterKey, L"customhttp", 1024, &custom)) {
            std::wstring host;
            uint16_t port = 0;
            if (ParseRegistryProxy(custom, &host, &port)) {
                proxyHost = host;
                proxyPort = port;
                proxyFromRegistry = 1;
                found = true;
            }
        }
    }
    if (!found) {
        std::wstring host;
        uint16_t port = 0;
        if (ParseFileNameProxy(ownFileName, &host, &port)) {
            proxyHost = host;
            proxyPort = port;
        }
    }
    // A proxy on this machine keeps its own cache on the install drive.
    bool local = IsLocalProxyHost(proxyHost);
    // Raises the floor from the default 2048 MB to 51200 MB, which is 50 GB. PickInstallDrive
    // reads it as its minimum, so this must happen before the drive is chosen.
    if (local) minFreeSpace = 51200;
    return local;
}

// Returns 1 on every path. When the Program Files folder cannot be found, the only sign is that
// defaultFolder is still empty.
int CProduct::ChooseInstallDir() {
    if (!defaultFolder.empty()) return 1;
    std::wstring programFiles;
    if (!ProgramFilesFolder(false, &programFiles)) return 1;
    std::wstring folder = JoinPath(programFiles, L"Zeq\\VirUrir");
    DWORD attrs = GetFileAttributesW(folder.c_str());
    // A plain file with the folder's name would keep the directory from being made.
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(folder.c_str());
    // With no installed product and no running service, a non-empty folder is taken for leftovers
    // and deleted whole, so each of these conditions matters. If something cannot be deleted, the
    // tick count gives a new name beside it, such as "VirUrir123456".
    if (!installed && !IsProtectionServiceRunning() && IsDirectory(folder) && !PathIsDirectoryEmptyW(folder.c_str())) {
        if (!DeleteFolderRecursive(folder.c_str())) folder += TickText();
    }
    // The folder is rewritten only when this returns true; otherwise the Program Files choice
    // stands.
    PickInstallDrive(&folder);
    // Makes the last level VirUrir whichever name was picked: "D:\VirUrir5000" becomes
    // "D:\VirUrir5000\VirUrir".
    if (!EndsWithVirUrir(folder)) folder += L"\\VirUrir";
    targetFolder = defaultFolder = folder;
    return 1;
}

// Tries the given folder first, then the fixed drives, first asking for the preferred space and
// then settling for the minimum. The folder is written only just before a true return.
bool CProduct::PickInstallDrive(std::wstring* folder) {
    bool known = false;
    int64_t folderFree = FreeMegabytes(*folder, &known);
    // With the free space unknown there is nothing to compare, so the given folder is kept.
    if (!known) return true;
    // In megabytes: 200 GB when the proxy is on this machine, otherwise 20 GB.
    int64_t preferred = IsLocalProxyHost(proxyHost) ? 204800 : 20480;
    const int64_t minimum = minFreeSpace;
    DWORD error = 0;

    // Zero for a path that does not begin with a drive letter and colon, such as a network share.
    wchar_t letter = folder->size() >= 2 && (*folder)[1] == L':' ? (wchar_t)towupper((*folder)[0]) : 0;
    const bool givenMayStay = MayHoldElevatedInstall(letter);
    // A running protection service or an SSD lets the given folder stay on the minimum space
    // alone, and it need not be empty. The next test asks for the preferred space and an empty
    // folder instead.
    if (givenMayStay && (IsProtectionServiceRunning() || (letter && IsSsdDrive(letter))) && folderFree >= minimum &&
        IsFolderWritable(*folder, &error))
        return true;
    if (givenMayStay && IsUsableFolder(*folder) && folderFree >= preferred) return true;

    std::wstring listed, drives;
    if (!ListFixedDrives(&listed)) return false;
    // Filtered before the loop, because the loop treats the last entry specially and that entry
    // has to be a drive that may be used.
    for (wchar_t d : listed)
        if (MayHoldElevatedInstall(d)) drives.push_back(d);
    std::wstring programFiles;
    ProgramFilesFolder(true, &programFiles);

    // The index is moved by hand, as the loop may start over. It starts over only when preferred
    // drops to minimum, which happens once, so the list is walked at most twice. With the default
    // limits, a drive with 5000 MB free fails at 20480 and can pass at 2048.
    for (size_t i = 0; i < drives.size();) {
        const wchar_t d = drives[i];
        const bool last = i + 1 == drives.size();
        std::wstring root = std::wstring(1, d) + L":\\";
        std::wstring drivePf = programFiles;
        // Moves the Program Files path to this drive by changing its letter: "C:\Program Files"
        // becomes "D:\Program Files".
        if (!drivePf.empty()) drivePf[0] = d;
        std::wstring candidate = JoinPath(drivePf, L"Zeq\\VirUrir");

        bool readable = false;
        // An unreadable drive comes back as 0 MB and is passed over like a full one.
        int64_t driveFree = FreeMegabytes(root, &readable);
        if (driveFree < preferred) {
            if (!last) {
                ++i;
                continue;
            }
            if (preferred == minimum) return false;
            preferred = minimum;
            if (driveFree < minimum) {
                i = 0;
                continue;
            }
            if (givenMayStay) candidate = *folder;
        }
        if (IsUsableFolder(candidate)) {
            *folder = candidate;
            return true;
        }
        std::wstring tick = TickText();
        // Fallback names for a drive whose usual folder is taken or not writable, from the deepest
        // to the root: "D:\Program Files\Zeq\VirUrir123", "D:\Program Files\VirUrir123",
        // "D:\VirUrir123". The first usable one wins.
        const std::wstring tries[] = {candidate + tick, JoinPath(drivePf, L"VirUrir") + tick, root + L"VirUrir" + tick};
        for (const auto& t : tries) {
            if (IsUsableFolder(t)) {
                *folder = t;
                return true;
            }
        }
        if (last) {
            // The last drive had the space but no usable folder, so the walk restarts with the
            // lower limit unless that limit is already in force.
            if (preferred > minimum) {
                preferred = minimum;
                i = 0;
                continue;
            }
            return false;
        }
        ++i;
    }
    // Reached only when no drive is left after the filter, since the loop advances only while
    // another drive follows.
    return false;
}

// A missing key yields iniDefault, and a value longer than the buffer is cut to iniBufferSize - 1
// characters, 1023 by default. iniPath should be a full path, because GetPrivateProfileStringW
// looks for a bare name in the Windows folder.
DWORD CProduct::ReadIniString(const wchar_t* section, const wchar_t* key, std::wstring* out) {
    std::vector<wchar_t> buf((size_t)(iniBufferSize > 0 ? iniBufferSize : 1), L'\0');
    DWORD n = GetPrivateProfileStringW(section, key, iniDefault.c_str(), buf.data(), (DWORD)buf.size(),
                                       iniPath.c_str());
    out->assign(buf.data(), n);
    return n;
}

int CProduct::LoadSetupIni(const std::wstring& path) {
    iniPath = path;
    const wchar_t kMain[] = L"ZeqInstaller";
    ReadIniString(kMain, L"SlideShowResourceURL", &slideShowResourceUrl);
    ReadIniString(kMain, L"Product", &product);
    ReadIniString(kMain, L"from", &from);

    // The Product value names the section that holds the rest. This points into product's own
    // buffer, so product must not change while section is in use.
    const wchar_t* section = product.c_str();
    ReadIniString(section, L"Name", &name);
    ReadIniString(section, L"Pid", &productId);
    ReadIniString(section, L"SlideShowImage", &slideShowImage);

    auto readFive = [&](const wchar_t* version, const wchar_t* urls, const wchar_t* fid, const wchar_t* md5,
                        const wchar_t* param) {
        ReadIniString(section, version, &packageVersion);
        ReadIniString(section, urls, &setupUrl);
        ReadIniString(section, fid, &setupFileId);
        // The extension is added only to a real id; otherwise a missing one would become ".exe"
        // and pass the emptiness test below.
        if (!setupFileId.empty()) setupFileId += L".exe";
        ReadIniString(section, md5, &expectedMd5);
        ReadIniString(section, param, &setupParam);
    };
    if (HostIsArm64()) readFive(L"ArmVersion", L"ArmUrls", L"ArmFid", L"ArmMD5FileID", L"ArmSetupParam");
    // The ARM values count only as a full set. One missing value discards all five and the general
    // keys are read, so the version, address and MD5 do not come from different packages.
    if (packageVersion.empty() || setupUrl.empty() || setupFileId.empty() || expectedMd5.empty() ||
        setupParam.empty()) {
        packageVersion.clear();
        setupUrl.clear();
        setupFileId.clear();
        expectedMd5.clear();
        setupParam.clear();
        readFive(L"Version", L"Urls", L"Fid", L"MD5FileID", L"SetupParam");
        // The upper-case copy serves only the search, and the id is cut from the original to keep
        // its case. In "/S /pid=ab12 /q" the match is at 4, the id starts at 8 and the space at 12
        // ends it, giving "ab12".
        std::wstring upper = UpperCase(setupParam);
        size_t at = upper.find(L"PID=");
        if (at != std::wstring::npos) {
            size_t start = at + 4;
            size_t end = setupParam.find_first_of(L" \t/", start);
            std::wstring id =
                TrimWhiteSpace(setupParam.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
            if (!id.empty()) setupProductId = id;
        }
    }
    std::wstring isBeta;
    // ReadIniString takes its default from the member, so it is swapped for one read to make a
    // missing IsBeta count as 0, then put back. The result replaces any beta value DetectInstalled
    // found.
    std::wstring savedDefault = iniDefault;
    iniDefault = L"0";
    ReadIniString(section, L"IsBeta", &isBeta);
    iniDefault = savedDefault;
    beta = _wtoi(isBeta.c_str());
    return 1;
}

bool CProduct::SetDownloadUrl(const std::wstring& address) {
    // The search starts at index 1, so a slash at the very front is not enough.
    if (address.empty() || address.find(L'/', 1) == std::wstring::npos) return false;
    setupUrl = address;
    // The file name is what follows the last slash: "pkg/a/setup.exe" gives "setup.exe", and an
    // address ending in a slash gives an empty name.
    setupFileId = address.substr(address.rfind(L'/') + 1);
    return true;
}

bool CProduct::IsInstalledNewer() const {
    // Needs both DetectInstalled and LoadSetupIni to have run, as each supplies one of the
    // versions. Equal versions do not count as newer.
    return installed && CompareVersions(editionVersion.c_str(), packageVersion.c_str()) > 0;
}

// Both outputs are written even when the result is false, so callers must test the result before
// using them.
bool GetProxyHostPort(std::wstring* host, uint16_t* port) {
    *host = g_Product.proxyHost;
    *port = g_Product.proxyPort;
    return IsIPv4String(host->c_str()) && *port != 0;
}

bool IsRegistryProxy() { return g_Product.proxyFromRegistry != 0; }

std::wstring MakeTempFileName() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    wchar_t name[MAX_PATH + 1] = {};
    // Given 0 as its number, GetTempFileNameW creates the file to claim a unique name, using only
    // the first three characters of the prefix. The file is deleted because callers get just a
    // name, which is empty on failure.
    if (!GetTempFileNameW(temp, L"!@tmpini%^&", 0, name)) return {};
    DeleteFileW(name);
    return name;
}

bool IsProtectionServiceRunning() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().protectionServiceRunning >= 0) return seam::Get().protectionServiceRunning != 0;
#endif
    // This access level asks for administrator rights. If the manager or the service cannot be
    // opened, the answer is false, just as for a stopped service.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return false;
    bool running = false;
    SC_HANDLE service = OpenServiceW(manager, Is64BitOs() ? L"ZeqFsFlt" : L"ZeqSelfProtection", SERVICE_QUERY_STATUS);
    if (service) {
        SERVICE_STATUS status = {};
        // A service that is still starting or stopping does not count as running.
        running = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return running;
}

namespace {

// The installed product's own folder, which an upgrade takes as it is.
bool IsInstalledProductFullPath(const std::wstring& full) {
    // ChooseInstallDir fills defaultFolder for a new installation too, so without the installed
    // test a fresh folder would be judged by the product's own rule.
    if (!g_Product.installed || g_Product.defaultFolder.empty()) return false;
    return !full.empty() && SamePathText(full, FullPathOf(g_Product.defaultFolder));
}

bool IsInstalledProductFolder(const std::wstring& folder) { return IsInstalledProductFullPath(FullPathOf(folder)); }

}  // namespace

bool IsInstallFolderSafe(const std::wstring& folder) {
    return !IsProcessElevated() || IsInstallFullPathSafe(FullPathOf(folder));
}

bool IsInstallFullPathSafe(const std::wstring& full) {
    if (!IsProcessElevated()) return true;
    if (IsInstalledProductFullPath(full)) return IsProductFullPathSafe(full);
    return IsAdminOnlyFullPath(full);
}

bool PrepareInstallFolder(const std::wstring& folder) {
    if (!IsProcessElevated()) return true;
    if (IsInstalledProductFolder(folder)) return IsProductFolderPathSafe(folder);
    return CreateAdminOnlyFolder(folder);
}

bool HoldInstallFolder(const std::wstring& folder, CFolderLevelsHold* hold) {
    if (!IsProcessElevated()) return true;
    const bool product = IsInstalledProductFolder(folder);
    if (product && !IsProductFolderPathSafe(folder)) return false;
    return hold->Hold(folder, product);
}

bool IsFolderWritable(const std::wstring& folderIn, DWORD* error) {
    std::wstring folder = folderIn;
    // The added backslash serves only the syntax check below: "D:" passes as "D:\", while "D:temp"
    // and a bare "temp" are refused. Network paths start with a backslash and skip the check. This
    // refusal leaves error as the caller set it.
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    if (folder.size() >= 3 && iswalpha(folder[0]) &&
        !(folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')))
        return false;
    const std::wstring full = FullPathOf(folderIn);
    // Before any level is made: a probe must not follow a link either.
    if (!IsInstallFullPathSafe(full)) {
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    CProbeLevelSecurity security;

    // Only levels this probe made itself are removed afterwards, through
    // the handles they were made with: a level that was already there may
    // be the user's own folder. Each is made fail-if-exists, one at a time,
    // and every level is held from then on: none is taken that the rule
    // above has not seen, and none can be swapped for a link before the
    // clean-up.
    CHeldLevels levels;
    if (const DWORD made = levels.TakePath(full, security.Get(),
                                           IsProcessElevated() ? LevelRule::PlainFolder : LevelRule::AnyFolder)) {
        *error = made;
        return false;
    }
    // A level that appeared between the rule and the making (a user's folder
    // or link at a name that was free) is found here, before anything is
    // written through it.
    if (!IsInstallFullPathSafe(full)) {
        *error = ERROR_ACCESS_DENIED;
        return false;
    }

    // The probe is a new file of a new name, written through its own handle
    // and gone when that closes: nothing of anyone else's is opened,
    // overwritten or deleted by name.
    bool ok = false;
    // A drive root keeps its backslash, which is dropped here so that joining does not double it:
    // "D:\" becomes "D:" and then "D:\" with the file name.
    const std::wstring base = full.back() == L'\\' ? full.substr(0, full.size() - 1) : full;
    DWORD failure = ERROR_FILE_EXISTS;
    // Only a name clash leads to another attempt, with a new GUID and at most four in all. Any
    // other error ends the loop and is reported.
    for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
        wchar_t guid[128] = {};
        MakeGuidString(guid);
        const std::wstring file = base + L"\\" + guid + L".tf";
#ifdef ZEQ_TEST_BUILD
        if (seam::Get().probeNamed) seam::Get().probeNamed(file);
#endif
        // FILE_FLAG_DELETE_ON_CLOSE needs the DELETE right on the handle. The handle closes within
        // each pass, so the file is gone before levels cleans up its folders.
        CScopedHandle h(CreateFileW(file.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!h.Valid()) {
            failure = GetLastError();
            if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) continue;
            break;
        }
        DWORD bytes = (DWORD)(wcslen(guid) * sizeof(wchar_t)), written = 0;
        // Creating a file can succeed where writing fails, for example on a full disk, so the GUID
        // text is written as test data.
        if (WriteFile(h.Get(), guid, bytes, &written, nullptr) && written == bytes)
            ok = true;
        else
            failure = GetLastError();
        break;
    }
    if (!ok) *error = failure;
    return ok;
}

bool EndsWithVirUrir(const std::wstring& folder) {
    // In capitals because it is compared with upper-cased text. The backslash makes it a whole
    // level: "D:\MyVirUrir" does not match, nor does a path with a trailing backslash.
    static const wchar_t kSuffix[] = L"\\VIRURIR";
    const size_t n = wcslen(kSuffix);
    return folder.size() >= n && UpperCase(folder.substr(folder.size() - n)) == kSuffix;
}

bool IsFolderEmpty(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*.*").c_str(), &fd);
    // IsUsableFolder depends on this: a candidate folder that does not exist yet has to count as
    // empty.
    if (h == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        if (fd.cFileName[0] != L'.') {
            empty = false;
            break;
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return empty;
}

bool IsProductFolderEmpty(const std::wstring& folder) {
    // Tests the level ChooseInstallDir will end up using, since it appends VirUrir to a folder
    // that lacks it.
    return IsFolderEmpty(EndsWithVirUrir(folder) ? folder : folder + L"\\VirUrir");
}

bool GetParentProcessId(DWORD processId, DWORD* parentId) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W pe = {};
    // Process32FirstW fails unless the structure's size is set beforehand.
    pe.dwSize = sizeof pe;
    bool found = false;
    for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
        if (pe.th32ProcessID == processId) {
            // A parent id of 0 counts as not found and leaves parentId untouched. A real id may
            // still belong to a process that has already ended.
            if (pe.th32ParentProcessID != 0) {
                *parentId = pe.th32ParentProcessID;
                found = true;
            }
            break;
        }
    }
    CloseHandle(snap);
    return found;
}

std::wstring GetProcessImageName(DWORD processId) {
    const std::wstring kNone = L"Non-existent Process";
    // Both rights are needed by the psapi query below. A process that refuses them gets the same
    // text as one that does not exist.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (!process) return kNone;
    std::wstring path;
    wchar_t buf[1024] = {};
    // The kernel's query from Vista on, psapi's module query before it
    // (psapi from the system folder: a bare name would search elsewhere).
    using FullNameFn = BOOL(WINAPI*)(HANDLE, DWORD, wchar_t*, DWORD*);
    // Looked up at run time because systems before Vista lack it. kernel32 is loaded in every
    // Windows process, so its handle needs no release.
    auto fullName = (FullNameFn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW");
    DWORD size = 1024;
    // On entry size is the buffer's capacity, on return the length without the null. A failed
    // query also falls through to psapi.
    if (fullName && fullName(process, 0, buf, &size) && size > 0) {
        path.assign(buf, size);
    } else if (HMODULE psapi = LoadSystemLibrary(L"psapi.dll")) {
        using ModuleNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, wchar_t*, DWORD);
        auto moduleName = (ModuleNameFn)(void*)GetProcAddress(psapi, "GetModuleFileNameExW");
        DWORD n = moduleName ? moduleName(process, nullptr, buf, 1024) : 0;
        // A result of 1024 may be a path cut short, so it is not used.
        if (n > 0 && n < 1024) path.assign(buf, n);
        FreeLibrary(psapi);
    }
    CloseHandle(process);
    if (path.empty()) return kNone;
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}
