#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk_type.h"

namespace {

const wchar_t kDetectorKey[] = L"SOFTWARE\\VirUrir\\softmgr\\dio";

// The "raid" value under the detector key: -1 when absent.
long ReadRaidValue() {
    DWORD value = 0, size = sizeof(value), type = 0;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDetectorKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return -1;
    LSTATUS rc = RegQueryValueExW(key, L"raid", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return -1;
    return type == REG_DWORD ? (long)value : -2;
}

void DeleteRaidValue() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDetectorKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"raid");
        RegCloseKey(key);
    }
}

struct ModelCase {
    const wchar_t* name;
    bool ssd;
    bool raid;  // writes "raid" = 1
};

TEST(SsdModel, MakerTablesMarkersAndExclusions) {
    const ModelCase cases[] = {
        // brand markers, at the start and anywhere
        {L"INTEL SSDSC2BW240A4", true, false},
        {L"SANDISK SDSSDA240G", true, false},
        {L"HGST HTS721010A9E630", false, false},
        {L"\x6218\x9A70 240G", true, false},  // a marker in Chinese
        // maker tables: the maker's table alone decides
        {L"ST1000DM003", false, false},
        {L"ST240HM000-1G5152", true, false},
        {L"SEAGATE ST100FM0012", true, false},
        {L"WDC WD10EZEX-08WN4A0", false, false},
        {L"WDC WDS100T2B0A", true, false},
        {L"SAMSUNG MZ7LN256HCHP", true, false},
        {L"SAMSUNG HD103SJ", false, false},
        {L"SAMSUNG SSD", false, false},  // the table's "SSD " keeps its blank
        {L"TOSHIBA THNSNJ256GCSU", true, false},
        {L"TOSHIBA MQ01ABD100", false, false},
        {L"TOSHIB Q300", true, false},
        {L"FUJITSU MHZ2250BH", false, false},
        {L"FUJITSU F200", true, false},
        // case, blanks and the leading words some adapters add
        {L"  samsung ssd 850 evo 250gb  ", true, false},
        {L"ATA ST240HM000-1G5152", true, false},
        {L"APPLE HDD  WDC WDS100T2B0A", true, false},
        {L"APPLE HDD ATA INTEL SSDSC2BW240A4", true, false},
        // RAID sets and virtual disks never count
        {L"LSI MR9260 RAID", false, true},
        {L"INTEL RAID 1 VOLUME", false, true},
        {L"VBOX HARDDISK", false, false},
        {L"QEMU HARDDISK", false, false},
        {L"KINGSTON VIRTUAL DISK", false, false},
        {L"\x6218\x9A70 \x865A\x62DF\x78C1\x76D8", false, false},
    };
    DeleteRaidValue();
    for (const ModelCase& c : cases) {
        EXPECT_EQ(IsSsdModel(c.name), c.ssd) << c.name;
        EXPECT_EQ(ReadRaidValue(), c.raid ? 1 : -1) << c.name;
        DeleteRaidValue();
    }
}

// A 512-byte IDENTIFY DEVICE block with the words a test sets.
struct IdentifyBlock {
    unsigned char bytes[512] = {};
    void Word(int index, uint16_t value) {
        bytes[index * 2] = value & 0xFF;
        bytes[index * 2 + 1] = value >> 8;
    }
    // The drive stores two characters per word, the first in the high byte.
    void Model(const char* text, size_t len) {
        char field[40];
        memset(field, ' ', 40);
        memcpy(field, text, len);
        for (int i = 0; i < 20; ++i) {
            bytes[(27 + i) * 2] = field[i * 2 + 1];
            bytes[(27 + i) * 2 + 1] = field[i * 2];
        }
    }
};

TEST(IdentifyData, RotationRate) {
    struct Case {
        uint16_t word217;
        bool reported, nonRotating;
        uint16_t rate;
    } cases[] = {
        {1, true, true, 1},        {7200, true, false, 7200}, {0x0401, true, false, 0x0401},
        {0xFFFE, true, false, 0xFFFE}, {0x0400, false, false, 0}, {0xFFFF, false, false, 0},
        {0, false, false, 0},      {2, false, false, 0},
    };
    for (const Case& c : cases) {
        IdentifyBlock b;
        b.Word(217, c.word217);
        IdentifySummary s;
        EXPECT_EQ(ParseIdentifyData(b.bytes, &s), c.reported) << c.word217;
        EXPECT_EQ(s.nonRotating, c.nonRotating) << c.word217;
        EXPECT_EQ(s.rotationRate, c.rate) << c.word217;
        EXPECT_EQ(IdentifyReportsNonRotating(b.bytes), c.word217 == 1) << c.word217;
    }
}

TEST(IdentifyData, MajorVersionAndTrim) {
    const std::pair<uint16_t, int> versions[] = {
        {0x0000, 0}, {0xFFFF, 0}, {0x01F0, 8}, {0x0002, 1}, {0x7FFE, 14}, {0x8000, 0}, {0x0001, 0}, {0x8010, 4},
    };
    for (const auto& v : versions) EXPECT_EQ(AtaMajorVersion(v.first), v.second) << std::hex << v.first;

    IdentifyBlock b;
    b.Word(80, 0x03F0);
    b.Word(169, 0x0001);
    b.Word(217, 1);
    IdentifySummary s;
    ASSERT_TRUE(ParseIdentifyData(b.bytes, &s));
    EXPECT_EQ(s.ataMajorVersion, 9);
    EXPECT_TRUE(s.trim);

    b.Word(169, 0xFFFE);
    b.Word(217, 0);
    EXPECT_FALSE(ParseIdentifyData(b.bytes, &s));
    EXPECT_FALSE(s.trim);
    EXPECT_EQ(s.ataMajorVersion, 9);  // read even when no rate is reported
}

TEST(IdentifyData, ModelNumber) {
    IdentifyBlock b;
    const char padded[] = "Samsung SSD 850 EVO 250GB";
    b.Model(padded, strlen(padded));
    EXPECT_EQ(ModelFromIdentifyData(b.bytes), L"Samsung SSD 850 EVO 250GB");

    const char full[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";  // 40 characters, no end mark
    b.Model(full, 40);
    b.Word(47, 0x4141);  // the word after the field is not part of the model
    EXPECT_EQ(ModelFromIdentifyData(b.bytes), std::wstring(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ"));

    const char cut[] = "  ST1000DM003\0TAIL";
    b.Model(cut, sizeof(cut) - 1);
    EXPECT_EQ(ModelFromIdentifyData(b.bytes), L"ST1000DM003");

    IdentifyBlock empty;
    EXPECT_EQ(ModelFromIdentifyData(empty.bytes), L"");
}

TEST(BusType, UsbAndFirewireNeverLocal) {
    const std::pair<unsigned long, bool> buses[] = {
        {7, false} /* USB */, {4, false} /* IEEE 1394 */, {3, true} /* ATA */, {11, true} /* SATA */,
        {17, true} /* NVMe */, {8, true} /* RAID */, {0, true},
    };
    for (const auto& b : buses) EXPECT_EQ(IsLocalBusType(true, b.first), b.second) << b.first;
    EXPECT_TRUE(IsLocalBusType(false, 7));  // an unanswered query says nothing against the disk
}

// Fake disk answers; records which probes IsSsdDriveWith asked.
struct FakeDisk {
    bool localFixed = true;
    bool hasNumber = true;
    unsigned long number = 3;
    bool identifyNonRotating = false;
    std::wstring identifyModel;
    std::wstring wmiModel;
    bool nonRotatingBySmart = false;
    bool mediaQueryRan = false, mediaIsSsd = false;
    std::vector<std::wstring> asked;

    DiskProbes Probes() {
        DiskProbes p;
        p.isLocalFixedHardDisk = [this](wchar_t) { asked.push_back(L"fixed"); return localFixed; };
        p.getPhysicalDriveNumber = [this](wchar_t, unsigned long* n) {
            asked.push_back(L"number");
            if (hasNumber) *n = number;
            return hasNumber;
        };
        p.identifyModelAndRotation = [this](unsigned long n, std::wstring* m) {
            EXPECT_EQ(n, number);
            asked.push_back(L"identify");
            *m = identifyModel;
            return identifyNonRotating;
        };
        p.getDriveModelByWmi = [this](wchar_t, std::wstring* m) {
            asked.push_back(L"wmi");
            *m = wmiModel;
            return !wmiModel.empty();
        };
        p.isNonRotatingDisk = [this](unsigned long n, IdentifySummary* s) {
            EXPECT_EQ(n, number);
            asked.push_back(L"smart");
            s->nonRotating = nonRotatingBySmart;
            return nonRotatingBySmart;
        };
        p.queryStorageMediaType = [this](unsigned long n, bool* ssd) {
            EXPECT_EQ(n, number);
            asked.push_back(L"media");
            *ssd = mediaIsSsd;
            return mediaQueryRan;
        };
        return p;
    }
    std::wstring Asked() const {
        std::wstring s;
        for (const auto& a : asked) s += (s.empty() ? L"" : L",") + a;
        return s;
    }
};

TEST(SsdDriveDecision, OrderOfQuestions) {
    struct Case {
        const char* what;
        void (*setup)(FakeDisk&);
        bool ssd;
        const wchar_t* asked;
    } cases[] = {
        // a USB or IEEE 1394 disk is not a local fixed disk: its identify data is never asked
        {"not local", [](FakeDisk& d) { d.localFixed = false; d.identifyNonRotating = true; }, false, L"fixed"},
        {"no number", [](FakeDisk& d) { d.hasNumber = false; }, false, L"fixed,number"},
        {"non-rotating", [](FakeDisk& d) { d.identifyNonRotating = true; }, true, L"fixed,number,identify"},
        {"model from identify",
         [](FakeDisk& d) { d.identifyModel = L"INTEL SSDSC2BW240A4"; d.wmiModel = L"ST1000DM003"; }, true,
         L"fixed,number,identify"},
        {"model from wmi", [](FakeDisk& d) { d.wmiModel = L"INTEL SSDSC2BW240A4"; }, true,
         L"fixed,number,identify,wmi"},
        // a 7200-rpm disk with a hard-disk model falls through every question
        {"rotating hard disk", [](FakeDisk& d) { d.identifyModel = L"ST1000DM003"; }, false,
         L"fixed,number,identify,smart,media"},
        {"non-rotating by smart", [](FakeDisk& d) { d.identifyModel = L"ST1000DM003"; d.nonRotatingBySmart = true; },
         true, L"fixed,number,identify,smart"},
        {"media type ssd", [](FakeDisk& d) { d.mediaQueryRan = true; d.mediaIsSsd = true; }, true,
         L"fixed,number,identify,wmi,smart,media"},
        {"media type hdd", [](FakeDisk& d) { d.mediaQueryRan = true; }, false,
         L"fixed,number,identify,wmi,smart,media"},
        {"raid model", [](FakeDisk& d) { d.wmiModel = L"LSI MR9260 RAID"; }, false,
         L"fixed,number,identify,wmi,smart,media"},
    };
    for (const Case& c : cases) {
        FakeDisk d;
        c.setup(d);
        EXPECT_EQ(IsSsdDriveWith(L'E', d.Probes()), c.ssd) << c.what;
        EXPECT_EQ(d.Asked(), c.asked) << c.what;
    }
    DeleteRaidValue();
}

TEST(OtherSsdDisk, EachOtherDiskAskedOnceNeverOwn) {
    // C: and F: on disk 0 (the letter's own), D: and E: on disk 1, G: on disk 2, H: not a local disk.
    auto diskOf = [](wchar_t letter, unsigned long* n) {
        switch (letter) {
        case L'C': case L'F': *n = 0; return true;
        case L'D': case L'E': *n = 1; return true;
        case L'G': *n = 2; return true;
        default: return false;
        }
    };
    struct Case {
        std::vector<unsigned long> nonRotating;
        bool found;
        std::vector<unsigned long> asked;
    } cases[] = {
        {{}, false, {1, 2}},
        {{2}, true, {1, 2}},
        {{1, 2}, true, {1}},
        {{0}, false, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned long> asked;
        bool found = AnyNonRotatingOtherDisk(0, L"CDEFGH", diskOf, [&](unsigned long n) {
            asked.push_back(n);
            for (unsigned long s : c.nonRotating)
                if (s == n) return true;
            return false;
        });
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(asked, c.asked);
    }
}

// Wine answers none of the identify control codes and has no SSD media
// type, so the real road must end quietly with "not an SSD". C: is on a
// disk everywhere (Wine's mount manager numbers it 0, partition 1), and the
// management service names that disk's model.
TEST(SsdDrive, RealRoadEndsQuietly) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    unsigned long disk = 77;
    EXPECT_TRUE(GetPhysicalDriveNumber(L'C', &disk));
    EXPECT_EQ(disk, 0u);
    std::wstring systemModel;
    EXPECT_TRUE(GetDriveModelByWmi(L'C', &systemModel));
    EXPECT_FALSE(systemModel.empty());
    EXPECT_FALSE(IsSsdVolume(L'C'));
    EXPECT_FALSE(HasOtherSsdVolume(L'C'));
    EXPECT_FALSE(IsSsdVolume(L'Q'));  // no such drive
    EXPECT_FALSE(IsLocalFixedHardDisk(L'Q'));
    unsigned long n = 77;
    EXPECT_FALSE(GetPhysicalDriveNumber(L'Q', &n));
    std::wstring model;
    EXPECT_FALSE(IdentifyModelAndRotation(99, &model));
    IdentifySummary s;
    EXPECT_FALSE(GetIdentifySummary(99, &s));
    CoUninitialize();
    DeleteRaidValue();
}

}  // namespace
