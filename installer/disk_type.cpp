#include "disk_type.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <wbemidl.h>
#include <shobjidl.h>
#include <propidl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "com_ref.h"
#include "paths.h"
#include "scoped_handle.h"
#include "test_seams.h"
#include "text_convert.h"

namespace {

// Model names are compared in upper case; an entry matches wherever it
// occurs, and its trailing blanks belong to it.
const wchar_t* const kSeagateSsdModels[] = {
    L"ST9200011FS", L"ST9100011FS", L"ST950011FS", L"ST400FM0012", L"ST200FM0012", L"ST100FM0012",
    L"ST400FM0052", L"ST200FM0052", L"ST100FM0062", L"ST800FM0002", L"ST800FM0032", L"ST400FM0002",
    L"ST400FM0042", L"ST200FM0002", L"ST200FM0042", L"ST100FM0002", L"ST100FM0052", L"ST800FM0012",
    L"ST800FM0042", L"ST800FM0022", L"ST400FX0002", L"ST200FX0002", L"ST100FX0002", L"ST400FX0012",
    L"ST400FM0093", L"ST200FM0093", L"ST100FM0093", L"ST400FM0103", L"ST200FM0103", L"ST100FM0103",
    L"ST400FM0113", L"ST200FM0113", L"ST100FM0113", L"ST400FM0123", L"ST200FM0123", L"ST100FM0123",
    L"ST800FM0043", L"ST400FM0053", L"ST200FM0053", L"ST800FM0053", L"ST400FM0073", L"ST200FM0073",
    L"ST800FM0063", L"ST800FM0013", L"ST400FM0013", L"ST200FM0013", L"ST800FM0023", L"ST400FM0033",
    L"ST200FM0033", L"ST800FM0033", L"ST400FM0063", L"ST200FM0063", L"ST400FM0083", L"ST200FM0083",
    L"ST400FM0023", L"ST200FM0023", L"ST400FM0043", L"ST200FM0043", L"ST480FP0001", L"ST400FP0001",
    L"ST240FP0001", L"ST200FP0001", L"ST120FP0001", L"ST100FP0001", L"ST480FP0021", L"ST400FP0021",
    L"ST240FP0021", L"ST200FP0021", L"ST120FP0021", L"ST100FP0021", L"ST480HM000", L"ST240HM000",
    L"ST120HM000", L"ST480HM001", L"ST240HM001", L"ST120HM001",
};
const wchar_t* const kWdSsdModels[] = {
    L"SSC-D0256SC-2100", L"SSC-D0128SC-2100", L"SSC-D0064SC-2100", L"WDC WDS",
};
const wchar_t* const kSamsungSsdModels[] = {
    L"SSD ", L"SSD 470", L"SSD 650", L"SSD 750", L"SSD 830", L"SSD 840", L"SSD 850", L"SSD 950",
    L"SSD 960", L"MZ-7", L"MZ-V", L"MZMPC", L"MZ7", L"MZ8", L"MZA", L"MZF", L"MZH", L"MZM", L"MZN",
    L"MZS", L"MZV", L"MZY", L"MMC", L"MMD", L"MBG4GC", L"MCG8GC", L"NGFF", L"SED", L"SSD PM80",
    L"SSD PM81", L"SSD PM83", L"SSD PM84", L"SSD PM85", L"SSD PB22", L"PM851", L"PM852", L"CM871",
    L"SM841", L"SM84 ",
};
const wchar_t* const kToshibaSsdModels[] = {
    L"THNS0", L"THNS1", L"THNSF", L"THNSN", L"Q100", L"Q200", L"Q300", L"064GEA",
};
const wchar_t* const kFujitsuSsdModels[] = {
    L"F100", L"F200", L"F300", L"F500",
};
const wchar_t* const kRaidAndVirtualDisks[] = {
    L"ADAPTEC", L"AMD-RAID ARRAY", L"DELL PERC", L"IBM SERVERAID", L"INTEL RAID", L"LENOVO_RAID",
    L"LSI MEGA", L"LSI MR92", L"LSILOGIC", L"MARVELL RAID", L"MICROSOFT", L"MSFT VIRTUAL",
    L"PROMISE 1+0", L"QEMU HARDDISK", L"VBOX HARDDISK", L"VMWARE", L"XEN ", L"XENSRC ", L"RAID0",
    L"RAID0", L"RAID1", L"RAID5", L"RAID10", L"RAID ARRAY", L"RAM DISK", L"RAM-DISK", L"RAMDISK",
    L"RED HAT VIRTIO", L"ISCSI", L"VIRTUAL DISK", L"VIRTUAL HD", L"VIRTUAL SCSI", L"虚拟磁盘",
};
const wchar_t* const kBrandMarkersAtStart[] = {
    L"INTEL", L"CORSAIR", L"KINGSTON", L"OCZ", L"G.SKILL", L"APACER", L"PNY", L"ADAT ", L"ADATA ",
    L"CRUCIAL", L"M4-CT", L"V4-CT", L"MTFD", L"PLEXTOR", L"EDGE", L"RUNCORE", L"MKNSSDC",
    L"SANDIS ", L"LITEON", L"LITEONIT", L"MICRON_M", L"MICRON ", L"GALAX", L"PLEXTO  PX-",
    L"PLEXTO PX-", L"PLEXTOR PX-", L"ATA KINGSTON", L"COLORFUL", L"KINGFAST", L"TECLAS ",
    L"TECLAST", L"HYNIX", L"GENERIC NCARD", L"ANUCELL ", L"APACER ", L"ASIN ", L"ASINT ",
    L"ASGARD ", L"BIOSTA ", L"BIOSTAR ", L"CABOFIT", L"DRAGONDI", L"DERLER", L"DOMON",
    L"EAGET SS D", L"EEKOO", L"EVTRAN", L"FASPEED", L"FASPEE ", L"FASTDISK", L"FORSA", L"GLOWA ",
    L"GLOWAY", L"GAINWARD", L"GALA ", L"GALAIRD ", L"GAMER", L"GEIL ZENITH", L"GOWE ", L"HIGHX",
    L"HISTOR ", L"HY SDEED ", L"HY SPEED ", L"I-FLASH", L"IFOUND", L"IFUNK", L"INTE", L"JUNSHI ",
    L"KDATA", L"KINGDIAN", L"KINGDING", L"KINGBANK", L"KINGRICH", L"KINGSAND", L"KING SHA RE",
    L"KING  SHARE", L"KING SHARE", L"KINGSHAR E", L"KINGSHARE ", L"KINGSPEC", L"ACJC2M", L"ACSC2M",
    L"ACSC4M", L"KINGSSD_", L"KINGSTEK", L"KUAIKA", L"LANSHI", L"LENOVO  S", L"LENOVO S",
    L"MACMEMOR ", L"MAXSUN", L"MERELAIR ", L"MICROFLAS ", L"MICROFLASH ", L"MICROFLA SH ",
    L"NETAC  S", L"NETAC SS", L"POWERSSD ", L"QIDAN ", L"RAMSTA S ", L"RUNENG ", L"REEINN ",
    L"REEINNO ", L"SAMSWEET", L"SHINEDISK", L"SHINEDIS ", L"SHINEDOE ", L"SPCC ", L"STARRAM ",
    L"STARSWAY", L"SUPERSSP", L"TAISU SS D", L"TEELKOOU", L"TEKISM ", L"TURXUN ", L"TXRUI ",
    L"TYH ", L"UKINGS ", L"VASEKY ", L"XS TAK ", L"XSTAR ", L"ZENFAS ", L"ZENFAST", L"ZOTAC ",
    L"战驰", L"120G ", L"120GB ", L"128G ", L"128GB ", L"240GB ", L"256G ", L"256GB ",
};
const wchar_t* const kBrandMarkersAnywhere[] = {
    L" ADATA ", L"SANDISK ", L"NVME ", L" SSD ", L" COLORFUL ", L" 128G ", L" 128GB ", L" 256G ",
    L" 256GB ", L"BR60G ", L"BR120G ", L"BR128G ", L"BR240G ", L"IM2S313",
};

const wchar_t kDetectorKey[] = L"SOFTWARE\\VirUrir\\softmgr\\dio";

// Opens the detector's registry key for the length of one top-level query;
// model checks inside the query write their findings there.
class CDiskDetectorScope {
public:
    CDiskDetectorScope() : previous_(current_) {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDetectorKey, 0, nullptr, 0,
                            KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                            &key_, nullptr) != ERROR_SUCCESS)
            key_ = nullptr;
        current_ = this;
    }
    ~CDiskDetectorScope() {
        current_ = previous_;
        if (key_) RegCloseKey(key_);
    }
    CDiskDetectorScope(const CDiskDetectorScope&) = delete;
    CDiskDetectorScope& operator=(const CDiskDetectorScope&) = delete;

    static CDiskDetectorScope* Current() { return current_; }

    void MarkRaid() {
        if (!key_) return;
        DWORD one = 1;
        RegSetValueExW(key_, L"raid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    }

private:
    static CDiskDetectorScope* current_;
    CDiskDetectorScope* previous_;
    HKEY key_ = nullptr;
};

CDiskDetectorScope* CDiskDetectorScope::current_ = nullptr;

class CVariant {
public:
    CVariant() { VariantInit(&v_); }
    ~CVariant() { VariantClear(&v_); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    VARIANT* Out() {
        VariantClear(&v_);
        return &v_;
    }
    const VARIANT& Get() const { return v_; }

private:
    VARIANT v_;
};

bool VariantInteger(const VARIANT& v, long long* out) {
    switch (V_VT(&v)) {
    case VT_I1: *out = V_I1(&v); return true;
    case VT_UI1: *out = V_UI1(&v); return true;
    case VT_I2: *out = V_I2(&v); return true;
    case VT_UI2: *out = V_UI2(&v); return true;
    case VT_I4: *out = V_I4(&v); return true;
    case VT_UI4: *out = V_UI4(&v); return true;
    case VT_INT: *out = V_INT(&v); return true;
    case VT_UINT: *out = V_UINT(&v); return true;
    case VT_I8: *out = V_I8(&v); return true;
    case VT_UI8: *out = static_cast<long long>(V_UI8(&v)); return true;
    default: return false;
    }
}

const CLSID kClsidWbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const LONG kWbemConnectUseMaxWait = 128;
const LONG kWbemQueryFlags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY;
const LONG kWbemNextWaitMs = 2000;

// One connection to a WMI namespace; COM is the caller's.
bool ConnectWmi(const wchar_t* ns, LONG flags, CComRef<IWbemServices>* services) {
    CComRef<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(kClsidWbemLocator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                                reinterpret_cast<void**>(locator.Out()))))
        return false;
    CBstr name(ns);
    if (FAILED(locator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, flags, nullptr, nullptr,
                                      services->Out())))
        return false;
    if (FAILED(CoSetProxyBlanket(services->Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        services->Reset();
        return false;
    }
    return true;
}

bool RunWql(IWbemServices* services, const std::wstring& query, CComRef<IEnumWbemClassObject>* rows) {
    CBstr language(L"WQL");
    CBstr text(query.c_str());
    return SUCCEEDED(services->ExecQuery(language.Get(), text.Get(), kWbemQueryFlags, nullptr, rows->Out())) &&
           *rows;
}

// Hands each object of the answer to take until take says it has what it
// wanted; a wait longer than kWbemNextWaitMs for one object ends the walk.
void ForEachRow(IEnumWbemClassObject* rows, const std::function<bool(IWbemClassObject*)>& take) {
    for (;;) {
        CComRef<IWbemClassObject> row;
        ULONG returned = 0;
        HRESULT hr = rows->Next(kWbemNextWaitMs, 1, row.Out(), &returned);
        if (FAILED(hr) || returned == 0 || !row) return;
        if (take(row.Get())) return;
    }
}

bool GetTextProperty(IWbemClassObject* row, const wchar_t* name, std::wstring* out) {
    CVariant v;
    if (FAILED(row->Get(name, 0, v.Out(), nullptr, nullptr))) return false;
    if (V_VT(&v.Get()) != VT_BSTR || !V_BSTR(&v.Get())) return false;
    *out = V_BSTR(&v.Get());
    return true;
}

bool GetIntegerProperty(IWbemClassObject* row, const wchar_t* name, long long* out) {
    CVariant v;
    if (FAILED(row->Get(name, 0, v.Out(), nullptr, nullptr))) return false;
    return VariantInteger(v.Get(), out);
}

// The disk drive that holds a letter, by the two association queries
// (logical disk -> partition -> disk drive). True once the second query
// ran, whether or not it returned a drive; each drive row goes to take.
bool WalkDiskDrivesOfLetter(wchar_t letter, const std::function<bool(IWbemClassObject*)>& take) {
    CComRef<IWbemServices> services;
    if (!ConnectWmi(L"ROOT\\CIMV2", kWbemConnectUseMaxWait, &services)) return false;
    wchar_t device[3] = {letter, L':', 0};
    CComRef<IEnumWbemClassObject> partitions;
    if (!RunWql(services.Get(),
                std::wstring(L"ASSOCIATORS OF {Win32_LogicalDisk.DeviceID='") + device +
                    L"'} where ResultClass = Win32_DiskPartition",
                &partitions))
        return false;
    std::wstring partitionId;
    ForEachRow(partitions.Get(), [&](IWbemClassObject* row) { return GetTextProperty(row, L"DeviceID", &partitionId); });
    if (partitionId.empty()) return false;
    CComRef<IEnumWbemClassObject> drives;
    if (!RunWql(services.Get(),
                L"ASSOCIATORS OF {Win32_DiskPartition.DeviceID='" + partitionId +
                    L"'} where ResultClass = Win32_DiskDrive",
                &drives))
        return false;
    ForEachRow(drives.Get(), take);
    return true;
}

HANDLE OpenPhysicalDrive(unsigned long disk) {
    wchar_t name[64];
    swprintf(name, 64, L"\\\\.\\PHYSICALDRIVE%d", static_cast<int>(disk));
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenVolume(wchar_t letter, DWORD access, DWORD share) {
    wchar_t name[16];
    swprintf(name, 16, L"\\\\.\\%lc:", letter);
    return CreateFileW(name, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

uint16_t IdentifyWord(const unsigned char* data, int index) {
    return static_cast<uint16_t>(data[index * 2] | (data[index * 2 + 1] << 8));
}

const BYTE kIdentifyDevice = 0xEC;
const DWORD kIdentifySize = 512;

BYTE DriveHeadFor(unsigned long disk) { return (disk & 1) ? 0xB0 : 0xA0; }

void FillIdentifyRequest(SENDCMDINPARAMS* in, unsigned long disk) {
    in->cBufferSize = kIdentifySize;
    in->irDriveRegs.bSectorCountReg = 1;
    in->irDriveRegs.bSectorNumberReg = 1;
    in->irDriveRegs.bDriveHeadReg = DriveHeadFor(disk);
    in->irDriveRegs.bCommandReg = kIdentifyDevice;
    in->bDriveNumber = static_cast<BYTE>(disk);
}

const size_t kSendCmdInSize = sizeof(SENDCMDINPARAMS) - 1;
const size_t kSendCmdOutHeader = offsetof(SENDCMDOUTPARAMS, bBuffer);
static_assert(kSendCmdInSize == 32 && kSendCmdOutHeader == 16, "SMART request layout");
static_assert(sizeof(SRB_IO_CONTROL) == 28, "miniport control header");

bool IdentifyBySmart(HANDLE disk, unsigned long number, std::vector<unsigned char>* data) {
    SENDCMDINPARAMS in = {};
    FillIdentifyRequest(&in, number);
    std::vector<unsigned char> out(kSendCmdOutHeader + kIdentifySize);
    DWORD got = 0;
    if (!DeviceIoControl(disk, SMART_RCV_DRIVE_DATA, &in, kSendCmdInSize, out.data(), (DWORD)out.size(), &got,
                         nullptr))
        return false;
    data->assign(out.begin() + kSendCmdOutHeader, out.end());
    return true;
}

// The request, a filler that keeps the data where the drivers of the
// 32-bit system expect it, and the data.
struct AtaIdentifyRequest {
    ATA_PASS_THROUGH_EX request;
    ULONG filler;
    UCHAR data[kIdentifySize];
};
#if defined(__i386__)
static_assert(sizeof(ATA_PASS_THROUGH_EX) == 40, "ATA pass-through request");
static_assert(offsetof(AtaIdentifyRequest, data) == 44 && sizeof(AtaIdentifyRequest) == 556,
              "ATA pass-through identify layout");
#endif

void FillTaskFile(UCHAR* taskFile, BYTE driveHead) {
    taskFile[5] = driveHead;
    taskFile[6] = kIdentifyDevice;
}

bool IdentifyByAtaPassThrough(HANDLE disk, unsigned long number, std::vector<unsigned char>* data) {
    AtaIdentifyRequest req = {};
    req.request.Length = sizeof(ATA_PASS_THROUGH_EX);
    req.request.AtaFlags = ATA_FLAGS_DATA_IN;
    req.request.DataTransferLength = kIdentifySize;
    req.request.TimeOutValue = 5;
    req.request.DataBufferOffset = offsetof(AtaIdentifyRequest, data);
    FillTaskFile(req.request.CurrentTaskFile, DriveHeadFor(number));
    DWORD got = 0;
    if (!DeviceIoControl(disk, IOCTL_ATA_PASS_THROUGH, &req, sizeof(req), &req, sizeof(req), &got, nullptr))
        return false;
    data->assign(req.data, req.data + kIdentifySize);
    return true;
}

const ULONG kScsiMiniportIdentify = 1770753;  // IOCTL_SCSI_MINIPORT_IDENTIFY

bool IdentifyByScsiMiniport(HANDLE disk, unsigned long number, std::vector<unsigned char>* data) {
    const size_t dataOffset = sizeof(SRB_IO_CONTROL) + kSendCmdOutHeader;
    std::vector<unsigned char> buf(sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDOUTPARAMS) + kIdentifySize);
    auto* control = reinterpret_cast<SRB_IO_CONTROL*>(buf.data());
    control->HeaderLength = sizeof(SRB_IO_CONTROL);
    memcpy(control->Signature, "SCSIDISK", 8);
    control->Timeout = 2;
    control->ControlCode = kScsiMiniportIdentify;
    control->Length = sizeof(SENDCMDOUTPARAMS) + kIdentifySize;
    SENDCMDINPARAMS in = {};
    FillIdentifyRequest(&in, number);
    memcpy(buf.data() + sizeof(SRB_IO_CONTROL), &in, kSendCmdInSize);
    DWORD got = 0;
    if (!DeviceIoControl(disk, IOCTL_SCSI_MINIPORT, buf.data(), (DWORD)buf.size(), buf.data(), (DWORD)buf.size(),
                         &got, nullptr))
        return false;
    data->assign(buf.begin() + dataOffset, buf.begin() + dataOffset + kIdentifySize);
    // Some miniports answer the call without filling the block.
    return IdentifyWord(data->data(), 0) != 0;
}

std::wstring Trim(const std::wstring& s) {
    const wchar_t* blanks = L" \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::wstring::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.compare(0, wcslen(prefix), prefix) == 0; }
bool Contains(const std::wstring& s, const wchar_t* part) { return s.find(part) != std::wstring::npos; }

template <size_t N>
bool ContainsAny(const std::wstring& s, const wchar_t* const (&table)[N]) {
    for (const wchar_t* entry : table)
        if (Contains(s, entry)) return true;
    return false;
}

template <size_t N>
bool StartsWithAny(const std::wstring& s, const wchar_t* const (&table)[N]) {
    for (const wchar_t* entry : table)
        if (StartsWith(s, entry)) return true;
    return false;
}

bool IsSsdModelIn(std::wstring name, CDiskDetectorScope* scope) {
    name = Trim(UpperCase(name));
    for (const wchar_t* prefix : {L"APPLE HDD ", L"ASDK ", L"AVD ", L"ATA "}) {
        if (StartsWith(name, prefix)) name = Trim(name.substr(wcslen(prefix)));
    }

    bool ssd;
    if (StartsWith(name, L"ST") || StartsWith(name, L"SEAGATE"))
        ssd = ContainsAny(name, kSeagateSsdModels);
    else if (StartsWith(name, L"WD"))
        ssd = ContainsAny(name, kWdSsdModels);
    else if (StartsWith(name, L"SAMSUNG") || StartsWith(name, L"SAMSUN ") || StartsWith(name, L"SAMSUNG1") ||
             StartsWith(name, L"SAMXUNG "))
        ssd = ContainsAny(name, kSamsungSsdModels);
    else if (Contains(name, L"TOSHIBA") || StartsWith(name, L"TOSHIB "))
        ssd = ContainsAny(name, kToshibaSsdModels);
    else if (Contains(name, L"FUJITSU"))
        ssd = ContainsAny(name, kFujitsuSsdModels);
    else
        ssd = StartsWithAny(name, kBrandMarkersAtStart) || ContainsAny(name, kBrandMarkersAnywhere);

    // A RAID set hides its members' models, so it is never taken for an
    // SSD; the mark lets the product know such a controller is present.
    if (Contains(name, L"RAID")) {
        scope->MarkRaid();
        ssd = false;
    }
    if (ContainsAny(name, kRaidAndVirtualDisks)) ssd = false;
    return ssd;
}

}  // namespace

bool IsSsdModel(const std::wstring& model) {
    if (CDiskDetectorScope* scope = CDiskDetectorScope::Current()) return IsSsdModelIn(model, scope);
    CDiskDetectorScope scope;
    return IsSsdModelIn(model, &scope);
}

int AtaMajorVersion(uint16_t word80) {
    if (word80 == 0 || word80 == 0xFFFF) return 0;
    for (int bit = 14; bit >= 1; --bit)
        if (word80 & (1u << bit)) return bit;
    return 0;
}

bool ParseIdentifyData(const unsigned char* data, IdentifySummary* out) {
    *out = IdentifySummary();
    out->ataMajorVersion = AtaMajorVersion(IdentifyWord(data, 80));
    out->trim = (IdentifyWord(data, 169) & 1) != 0;
    uint16_t rate = IdentifyWord(data, 217);
    if (rate == 1) {
        out->nonRotating = true;
        out->rotationRate = 1;
        return true;
    }
    if (rate >= 0x0401 && rate <= 0xFFFE) {
        out->rotationRate = rate;
        return true;
    }
    return false;
}

bool IdentifyReportsNonRotating(const unsigned char* data) { return IdentifyWord(data, 217) == 1; }

std::wstring ModelFromIdentifyData(const unsigned char* data) {
    char model[41] = {};
    for (int i = 0; i < 20; ++i) {
        model[i * 2] = static_cast<char>(data[(27 + i) * 2 + 1]);
        model[i * 2 + 1] = static_cast<char>(data[(27 + i) * 2]);
    }
    std::string text(model, strnlen(model, 40));
    return Trim(CodePageToWide(text, CP_THREAD_ACP));
}

bool IsLocalBusType(bool busQueried, unsigned long busType) {
    if (!busQueried) return true;
    return busType != BusType1394 && busType != BusTypeUsb;
}

bool IsLocalFixedHardDisk(wchar_t letter) {
    wchar_t root[4] = {letter, L':', L'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_FIXED) return false;

    // A substituted drive or a RAM disk has a device of another name.
    wchar_t device[3] = {letter, L':', 0};
    wchar_t target[MAX_PATH * 2] = {};
    if (QueryDosDeviceW(device, target, MAX_PATH * 2)) {
        const wchar_t prefix[] = L"\\Device\\Harddisk";
        if (_wcsnicmp(target, prefix, wcslen(prefix)) != 0) return false;
    }

    CScopedHandle volume(OpenVolume(letter, READ_CONTROL, FILE_SHARE_READ));
    if (!volume.Valid()) return false;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    alignas(8) unsigned char answer[1024] = {};
    DWORD got = 0;
    bool queried = DeviceIoControl(volume.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), answer,
                                   sizeof(answer), &got, nullptr) != FALSE &&
                   got >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE);
    unsigned long bus = queried ? reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(answer)->BusType : 0;
    return IsLocalBusType(queried, bus);
}

bool GetPhysicalDriveNumber(wchar_t letter, unsigned long* number) {
    {
        CScopedHandle volume(OpenVolume(letter, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
        STORAGE_DEVICE_NUMBER dn = {};
        DWORD got = 0;
        if (volume.Valid() && DeviceIoControl(volume.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &dn,
                                              sizeof(dn), &got, nullptr)) {
            *number = dn.DeviceNumber;
            return true;
        }
    }

    wchar_t mountPoint[4] = {letter, L':', L'\\', 0};
    wchar_t volumeName[MAX_PATH] = {};
    if (GetVolumeNameForVolumeMountPointW(mountPoint, volumeName, MAX_PATH)) {
        size_t len = wcslen(volumeName);
        if (len && volumeName[len - 1] == L'\\') volumeName[len - 1] = 0;
        CScopedHandle volume(CreateFileW(volumeName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        if (volume.Valid()) {
            std::vector<unsigned char> buf(sizeof(VOLUME_DISK_EXTENTS));
            DWORD got = 0;
            BOOL ok = DeviceIoControl(volume.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf.data(),
                                      (DWORD)buf.size(), &got, nullptr);
            if (!ok && GetLastError() == ERROR_MORE_DATA) {
                DWORD extents = reinterpret_cast<VOLUME_DISK_EXTENTS*>(buf.data())->NumberOfDiskExtents;
                if (extents > 1) {
                    buf.assign(offsetof(VOLUME_DISK_EXTENTS, Extents) + extents * sizeof(DISK_EXTENT), 0);
                    ok = DeviceIoControl(volume.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                         buf.data(), (DWORD)buf.size(), &got, nullptr);
                }
            }
            auto* answer = reinterpret_cast<VOLUME_DISK_EXTENTS*>(buf.data());
            if (ok && answer->NumberOfDiskExtents > 0) {
                *number = answer->Extents[0].DiskNumber;
                return true;
            }
        }
    }

    unsigned long index = 0;
    bool ran = WalkDiskDrivesOfLetter(letter, [&](IWbemClassObject* drive) {
        long long value = 0;
        if (!GetIntegerProperty(drive, L"Index", &value)) return false;
        index = static_cast<unsigned long>(value);
        return true;
    });
    if (!ran) return false;
    *number = index;
    return true;
}

bool IdentifyModelAndRotation(unsigned long disk, std::wstring* model) {
    CScopedHandle drive(OpenPhysicalDrive(disk));
    if (!drive.Valid()) return false;
    // The direct form hands the driver our buffer; a page is aligned for
    // every adapter's alignment mask.
    void* data = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!data) return false;
    ATA_PASS_THROUGH_DIRECT req = {};
    req.Length = sizeof(req);
    req.AtaFlags = ATA_FLAGS_DATA_IN;
    req.DataTransferLength = kIdentifySize;
    req.TimeOutValue = 5;
    req.DataBuffer = data;
    req.CurrentTaskFile[5] = 0xE0;
    req.CurrentTaskFile[6] = kIdentifyDevice;
    DWORD got = 0;
    bool ok = DeviceIoControl(drive.Get(), IOCTL_ATA_PASS_THROUGH_DIRECT, &req, sizeof(req), &req, sizeof(req),
                              &got, nullptr) != FALSE;
    bool nonRotating = false;
    if (ok) {
        const auto* block = static_cast<const unsigned char*>(data);
        *model = ModelFromIdentifyData(block);
        nonRotating = IdentifyReportsNonRotating(block);
    }
    VirtualFree(data, 0, MEM_RELEASE);
    return nonRotating;
}
#if defined(__i386__)
static_assert(sizeof(ATA_PASS_THROUGH_DIRECT) == 40, "ATA pass-through direct request");
#endif

bool GetDriveModelByWmi(wchar_t letter, std::wstring* model) {
    std::wstring found;
    bool ran = WalkDiskDrivesOfLetter(letter, [&](IWbemClassObject* drive) {
        return GetTextProperty(drive, L"Model", &found);
    });
    if (!ran || found.empty()) return false;
    *model = found;
    return true;
}

bool GetIdentifySummary(unsigned long disk, IdentifySummary* summary) {
    CScopedHandle drive(OpenPhysicalDrive(disk));
    if (!drive.Valid()) return false;
    using Path = bool (*)(HANDLE, unsigned long, std::vector<unsigned char>*);
    for (Path path : {IdentifyBySmart, IdentifyByAtaPassThrough, IdentifyByScsiMiniport}) {
        std::vector<unsigned char> data;
        if (path(drive.Get(), disk, &data) && data.size() == kIdentifySize && ParseIdentifyData(data.data(), summary))
            return true;
    }
    return false;
}

bool IsNonRotatingDisk(unsigned long disk, IdentifySummary* summary) {
    return GetIdentifySummary(disk, summary) && summary->nonRotating;
}

bool QueryStorageMediaType(unsigned long disk, bool* isSsd) {
    *isSsd = false;
    CComRef<IWbemServices> services;
    if (!ConnectWmi(L"Root\\Microsoft\\Windows\\Storage", 0, &services)) return false;
    wchar_t query[96];
    swprintf(query, 96, L"SELECT * FROM MSFT_PhysicalDisk WHERE DeviceId='%d'", static_cast<int>(disk));
    CComRef<IEnumWbemClassObject> rows;
    if (!RunWql(services.Get(), query, &rows)) return false;
    ForEachRow(rows.Get(), [&](IWbemClassObject* row) {
        long long mediaType = 0;
        if (!GetIntegerProperty(row, L"MediaType", &mediaType)) return false;
        *isSsd = mediaType == 4;
        return true;
    });
    return true;
}

bool IsSsdDriveWith(wchar_t letter, const DiskProbes& p) {
    unsigned long disk = 0;
    if (!p.isLocalFixedHardDisk(letter) || !p.getPhysicalDriveNumber(letter, &disk)) return false;
    std::wstring model;
    if (p.identifyModelAndRotation(disk, &model)) return true;
    if (model.empty()) p.getDriveModelByWmi(letter, &model);
    if (!model.empty() && p.isSsdModel(model)) return true;
    IdentifySummary summary;
    if (p.isNonRotatingDisk(disk, &summary)) return true;
    bool ssd = false;
    if (p.queryStorageMediaType(disk, &ssd)) return ssd;
    return false;
}

bool IsSsdDrive(wchar_t letter) {
#ifdef ZEQ_TEST_BUILD
    const seam::Facts& facts = seam::Get();
    if (facts.ssdDrivesSet) return facts.ssdDrives.find(towupper(letter)) != std::wstring::npos;
#endif
    return IsSsdDriveWith(letter, DiskProbes());
}

bool AnyNonRotatingOtherDisk(unsigned long ownDisk, const std::wstring& letters,
                             const std::function<bool(wchar_t, unsigned long*)>& diskOf,
                             const std::function<bool(unsigned long)>& isNonRotating) {
    bool examinedAny = false;
    unsigned long previous = 0;
    for (wchar_t letter : letters) {
        unsigned long disk = 0;
        if (!diskOf(letter, &disk) || disk == ownDisk || (examinedAny && disk == previous)) continue;
        examinedAny = true;
        previous = disk;
        if (isNonRotating(disk)) return true;
    }
    return false;
}

bool AnySsdOnOtherDisk(wchar_t letter) {
    unsigned long own = 0;
    if (!GetPhysicalDriveNumber(letter, &own)) return false;
    std::wstring letters;
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i)
        if (mask & (1u << i)) letters += static_cast<wchar_t>(L'A' + i);
    return AnyNonRotatingOtherDisk(
        own, letters,
        [](wchar_t d, unsigned long* n) { return IsLocalFixedHardDisk(d) && GetPhysicalDriveNumber(d, n); },
        [](unsigned long n) {
            std::wstring model;
            return IdentifyModelAndRotation(n, &model);
        });
}

bool IsSsdVolume(wchar_t letter) {
    CDiskDetectorScope scope;
    return IsSsdDrive(letter);
}

bool HasOtherSsdVolume(wchar_t letter) {
    CDiskDetectorScope scope;
    return AnySsdOnOtherDisk(letter);
}

static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40 && offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28,
              "the device descriptor the bus test reads");

bool IsUsbDrive(wchar_t letter) {
    if (!letter) return false;
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().usbDrivesSet) return seam::Get().usbDrives.find((wchar_t)towupper(letter)) != std::wstring::npos;
#endif
    CScopedHandle volume(OpenVolume(letter, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!volume.Valid()) return false;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_DEVICE_DESCRIPTOR descriptor = {};
    descriptor.Size = sizeof descriptor;
    DWORD got = 0;
    return DeviceIoControl(volume.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                           sizeof descriptor, &got, nullptr) != FALSE &&
           descriptor.BusType == BusTypeUsb;
}

bool IsBitLockerProtected(const std::wstring& drive) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().bitLockerDrivesSet)
        return !drive.empty() && seam::Get().bitLockerDrives.find((wchar_t)towupper(drive[0])) != std::wstring::npos;
#endif
    // The UI thread has COM already; this call only makes sure of it and
    // is never balanced.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring name = drive;
    if (name.find(L':') == std::wstring::npos) name += L':';

    // Both exports exist from Vista on only.
    using CreateItemFn = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);
    using KeyFromNameFn = HRESULT(WINAPI*)(PCWSTR, PROPERTYKEY*);
    HMODULE shell = LoadLibraryW(SystemFolderPath(L"Shell32.dll").c_str());
    auto createItem = shell ? reinterpret_cast<CreateItemFn>(
                                  reinterpret_cast<void*>(GetProcAddress(shell, "SHCreateItemFromParsingName")))
                            : nullptr;
    if (!createItem) return false;
    CComRef<IShellItem2> item;
    if (FAILED(createItem(name.c_str(), nullptr, __uuidof(IShellItem2), item.OutVoid())) || !item) return false;
    HMODULE propsys = LoadLibraryW(SystemFolderPath(L"Propsys.dll").c_str());
    auto keyFromName = propsys ? reinterpret_cast<KeyFromNameFn>(
                                     reinterpret_cast<void*>(GetProcAddress(propsys, "PSGetPropertyKeyFromName")))
                               : nullptr;
    PROPERTYKEY key = {};
    if (!keyFromName || FAILED(keyFromName(L"System.Volume.BitLockerProtection", &key))) return false;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(item->GetProperty(key, &value))) return false;
    long long protection = -1;
    switch (value.vt) {
        case VT_I4: protection = value.lVal; break;
        case VT_UI4: protection = value.ulVal; break;
        case VT_I2: protection = value.iVal; break;
        case VT_UI2: protection = value.uiVal; break;
        default: break;
    }
    PropVariantClear(&value);
    return protection == 1 || protection == 3 || protection == 5;
}
