// Whether a drive is a solid-state disk, asked of the disk itself, then by
// its model name, then of the storage management service.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Each opens a detector scope around the query.
bool IsSsdVolume(wchar_t letter);
bool HasOtherSsdVolume(wchar_t letter);

bool IsSsdDrive(wchar_t letter);

// Whether the volume of the letter sits on the USB bus; false for letter 0
// and for every failure.
bool IsUsbDrive(wchar_t letter);
// Whether the shell reports the drive ("D" or "D:") BitLocker-protected
// (property System.Volume.BitLockerProtection 1, 3 or 5). Before Vista the
// shell has no such property; every failure is false.
bool IsBitLockerProtected(const std::wstring& drive);
bool IsSsdModel(const std::wstring& model);

// What the identify paths report of one disk.
struct IdentifySummary {
    bool trim = false;
    bool nonRotating = false;
    uint16_t rotationRate = 0;  // 1: non-rotating; 0x0401..0xFFFE: revolutions per minute
    int ataMajorVersion = 0;
};

// The 512-byte IDENTIFY DEVICE block. ParseIdentifyData is true when the
// block reports a rotation rate (non-rotating included).
bool ParseIdentifyData(const unsigned char* data, IdentifySummary* out);
int AtaMajorVersion(uint16_t word80);
bool IdentifyReportsNonRotating(const unsigned char* data);
// Model number from words 27..46, in the thread's ANSI code page, trimmed.
std::wstring ModelFromIdentifyData(const unsigned char* data);

// A disk on USB (7) or IEEE 1394 (4) is never taken for an SSD; when the
// bus could not be asked the disk counts as local.
bool IsLocalBusType(bool busQueried, unsigned long busType);

bool IsLocalFixedHardDisk(wchar_t letter);
bool GetPhysicalDriveNumber(wchar_t letter, unsigned long* number);
bool IdentifyModelAndRotation(unsigned long disk, std::wstring* model);
bool GetDriveModelByWmi(wchar_t letter, std::wstring* model);
bool GetIdentifySummary(unsigned long disk, IdentifySummary* summary);
bool IsNonRotatingDisk(unsigned long disk, IdentifySummary* summary);
bool QueryStorageMediaType(unsigned long disk, bool* isSsd);
bool AnySsdOnOtherDisk(wchar_t letter);

// The ways of asking a disk, in the order IsSsdDrive tries them; the
// defaults are the real ones above.
struct DiskProbes {
    std::function<bool(wchar_t)> isLocalFixedHardDisk = IsLocalFixedHardDisk;
    std::function<bool(wchar_t, unsigned long*)> getPhysicalDriveNumber = GetPhysicalDriveNumber;
    std::function<bool(unsigned long, std::wstring*)> identifyModelAndRotation = IdentifyModelAndRotation;
    std::function<bool(wchar_t, std::wstring*)> getDriveModelByWmi = GetDriveModelByWmi;
    std::function<bool(const std::wstring&)> isSsdModel = IsSsdModel;
    std::function<bool(unsigned long, IdentifySummary*)> isNonRotatingDisk = IsNonRotatingDisk;
    std::function<bool(unsigned long, bool*)> queryStorageMediaType = QueryStorageMediaType;
};
bool IsSsdDriveWith(wchar_t letter, const DiskProbes& probes);

// Walks the letters in order; diskOf gives the disk number of a letter
// that is a local fixed hard disk (false for any other). True when a disk
// other than ownDisk answers non-rotating; a disk is not asked again right
// after it was asked.
bool AnyNonRotatingOtherDisk(unsigned long ownDisk, const std::wstring& letters,
                             const std::function<bool(wchar_t, unsigned long*)>& diskOf,
                             const std::function<bool(unsigned long)>& isNonRotating);
