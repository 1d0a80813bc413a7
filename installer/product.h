// The installer's record of what is installed and where the installation
// goes: the installed product, the online package's Setup.ini values, the
// download folder, the HTTP proxy and the free-space thresholds; the choice
// of the install drive and a few process and service queries.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

class CProduct {
public:
    // Places the download folder; makes it only when the process is not
    // elevated.
    CProduct();
    virtual ~CProduct() = default;
    CProduct(const CProduct&) = delete;
    CProduct& operator=(const CProduct&) = delete;

    // downloadFolder: "{5D71384B-...}\DownLoad" under the temporary folder
    // as it is now, both levels made when make is set.
    void PlaceDownloadFolder(bool make);

    // Start-up, in this order.
    bool DetectInstalled();
    bool InitProxy();
    int ChooseInstallDir();

    bool PickInstallDrive(std::wstring* folder);
    int LoadSetupIni(const std::wstring& path);
    DWORD ReadIniString(const wchar_t* section, const wchar_t* key, std::wstring* out);
    bool SetDownloadUrl(const std::wstring& address);
    bool IsInstalledNewer() const;

    // InitProxy with the installer's file name given; InitProxy passes
    // GetOwnFileName.
    bool InitProxyFrom(const std::wstring& ownFileName);

    std::wstring name;
    std::wstring product;
    std::wstring setupUrl;
    std::wstring productId;
    std::wstring slideShowImage;
    std::wstring setupParam;
    std::wstring setupProductId;
    std::wstring slideShowResourceUrl;
    std::wstring packageVersion;
    std::wstring from;
    std::wstring targetFolder;
    std::wstring defaultFolder;
    std::wstring productKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe";
    std::wstring productValue = L"Path";
    std::wstring productExe = L"Virurir.exe";
    HKEY productRoot = HKEY_LOCAL_MACHINE;
    std::wstring editionVersion;
    uint32_t installed = 0;
    int32_t beta = 0;
    std::wstring setupFileId;
    std::wstring downloadFolder;
    std::wstring iniPath;
    std::wstring iniDefault;
    int32_t iniBufferSize = 1024;
    std::wstring expectedMd5;
    int32_t requiredSpace = 100;
    int64_t minFreeSpace = 2048;  // megabytes
    uint16_t proxyPort = 0;
    std::wstring proxyHost;
    uint32_t proxyFromRegistry = 0;
};

extern CProduct g_Product;

// The proxy forms, parsed: the updater's "customhttp" value ("host;port;")
// and the installer's file name ("...[host-port]...").
bool ParseRegistryProxy(const std::wstring& text, std::wstring* host, uint16_t* port);
bool ParseFileNameProxy(const std::wstring& fileName, std::wstring* host, uint16_t* port);
// True when the host is one of this machine's IPv4 addresses.
bool IsLocalProxyHost(const std::wstring& host);

bool GetProxyHostPort(std::wstring* host, uint16_t* port);
bool IsRegistryProxy();
std::wstring MakeTempFileName();
bool IsProtectionServiceRunning();
// Elevated, a folder counts as writable only when it can also be the
// install folder as it stands (IsInstallFolderSafe); the error is then
// ERROR_ACCESS_DENIED. The levels the probe makes are made admin-only too;
// every level is held from its making or finding until the probe has gone
// (CHeldLevels), and the made ones are removed through their handles.
bool IsFolderWritable(const std::wstring& folder, DWORD* error);
// The setup program, whose services run as SYSTEM, fills the install folder,
// and later runs load the product's libraries from there. Elevated, the
// folder may lie only where no user can change it (IsAdminOnlyFolderPath:
// no link on its path, a volume that keeps ACLs under a root that keeps
// users from removing what others made, each found level left to
// administrators); the installed product's own folder is taken as the
// product left it, with no link on its path and, outside Program Files, the
// same volume and root (IsProductFolderPathSafe). Unelevated, any folder is.
bool IsInstallFolderSafe(const std::wstring& folder);
// The same for a full path (FullPathOf) that the caller normalised once.
bool IsInstallFullPathSafe(const std::wstring& full);
// Before the setup program starts: elevated, the missing levels of the
// install folder outside the system's Program Files folders are made with
// an admin-only DACL and those found must pass (CreateAdminOnlyFolder); the
// product's own folder must still pass IsProductFolderPathSafe. True with
// nothing done unelevated.
bool PrepareInstallFolder(const std::wstring& folder);
// Right before the setup program starts, once its levels are made:
// elevated, every level is checked again through a handle and held
// (CFolderLevelsHold; the product's own folder as it is) until the caller
// lets go, once the program has started. True with nothing held
// unelevated.
class CFolderLevelsHold;
bool HoldInstallFolder(const std::wstring& folder, CFolderLevelsHold* hold);
// The folder's last level is "VirUrir", in any case.
bool EndsWithVirUrir(const std::wstring& folder);
// True when the folder has no entry whose name does not begin with '.', or
// cannot be listed (missing included).
bool IsFolderEmpty(const std::wstring& folder);
// IsFolderEmpty of the folder when it ends in "\VirUrir", else of its
// "VirUrir" sub-folder.
bool IsProductFolderEmpty(const std::wstring& folder);
bool GetParentProcessId(DWORD processId, DWORD* parentId);
std::wstring GetProcessImageName(DWORD processId);
