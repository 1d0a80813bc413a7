// The real Windows version, read once per process. A program without a
// compatibility manifest, one under a compatibility shim and a 32-bit
// program on 64-bit Windows are all told an older version by some of the
// system's answers; the record takes the best of GetVersionExW,
// RtlGetVersion and the kernel file's version resource.
#pragma once
#include <windows.h>

#include "os_facts.h"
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

