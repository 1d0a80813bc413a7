// The per-thread error record of the code-signature library, kept in one
// store that every module of the process linking the library shares.
#pragma once
#include <cstdint>

enum THREADERRORTYPE : uint32_t {
    THREADERROR_WIN32 = 1,
    THREADERROR_CRT = 2,
    THREADERROR_LIBRARY = 3,
    THREADERROR_NO_RECORD = 5,
};

// The error part of the calling thread's record (the record from offset 8),
// or null. Never changes GetLastError or errno.
void* GetThreadErrorRecord();

// Return the type recorded, or THREADERROR_NO_RECORD.
uint32_t SetLibraryError(uint32_t code);
// Tag "__crt": errno, type 2; anything else: GetLastError, type 1. The
// captured value is set back so the caller still sees it.
uint32_t CaptureSystemError(const char* sourceTag);

// Layout of the error part that GetThreadErrorRecord returns.
struct ThreadErrorPart {
    uint32_t cleared;  // record offset 8
    uint32_t code;     // record offset 12
    uint32_t type;     // record offset 16, a THREADERRORTYPE
};
