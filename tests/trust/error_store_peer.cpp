// A second module for the error-store tests: a DLL that links the trust
// library on its own, so it makes or joins the process's store when it is
// loaded and leaves it when it is unloaded.
#include <cstdint>

#include "error_store.h"

extern "C" __declspec(dllexport) uint32_t PeerSetLibraryError(uint32_t code) { return SetLibraryError(code); }

extern "C" __declspec(dllexport) uint32_t PeerCaptureSystemError(const char* tag) {
    return CaptureSystemError(tag);
}

extern "C" __declspec(dllexport) void* PeerErrorPart() { return GetThreadErrorRecord(); }
