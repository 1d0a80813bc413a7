// The real Windows version, read once per process. A program without a
// compatibility manifest, one under a compatibility shim and a 32-bit
// program on 64-bit Windows are all told an older version by some of the
// system's answers; the record takes the best of GetVersionExW,
// RtlGetVersion and the kernel file's version resource.
#pragma once
#include <windows.h>

#include "static_singleton.h"

class COSVersionCheck : public static_singleton_base<COSVersionCheck> {
public:
    // Where the version came from.
    enum Source : LONG {
        kNotRead = -1,
        kVersionFunctions = 0,
        kKernelFile = 1,  // the kernel file's version resource raised it
    };

    // The process-wide record, read on the first call.
    static COSVersionCheck& GetInstance();
    static bool IsWow64();

    // Reads the version into out; always 1.
    int Init(OSVERSIONINFOEXW* out);
    // Copies the record into out, at most out->dwOSVersionInfoSize bytes;
    // the caller's size field stays as the caller set it.
    bool GetVersionInfo(OSVERSIONINFOEXW* out);

    LONG source() const { return source_; }
    const OSVERSIONINFOEXW& version() const { return version_; }

    ~COSVersionCheck() override = default;

private:
    COSVersionCheck();

    LONG source_;
    OSVERSIONINFOEXW version_;
};

// The record through the process-wide pointer: the first caller reads it,
// callers that arrive meanwhile wait for it.
COSVersionCheck* GetOSVersionCheck();

#ifdef ZEQ_TEST_BUILD
#include <functional>
#include <string>

// The system's answers as tests fix them; an empty function asks the system.
namespace osversion_seam {
struct Sources {
    std::function<BOOL(OSVERSIONINFOEXW*)> getVersionEx;
    // Returns false when ntdll has no RtlGetVersion.
    std::function<bool(OSVERSIONINFOEXW*)> rtlGetVersion;
    // -2: IsWow64Process missing, -1: it fails, 0/1: its answer.
    std::function<int()> isWow64;
    std::function<UINT(wchar_t*, UINT)> windowsDirectory;
    // The kernel file's fixed version for the path; false: none to be had.
    std::function<bool(const std::wstring& path, VS_FIXEDFILEINFO*)> kernelFileVersion;
};
Sources& Get();
}  // namespace osversion_seam
#endif
