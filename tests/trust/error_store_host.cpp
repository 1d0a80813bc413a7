// A program without the trust library of its own that loads the peer DLL,
// so the DLL is the only module of the process that uses the error store.
//   error_store_host plain|squat RESULTFILE
// "squat" first takes the store's mutex name with an event, so that the
// DLL cannot create its mutex. What happened goes to RESULTFILE as
// key=value lines.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "error_store.h"
#include "error_store_layout.h"

using SetFn = uint32_t (*)(uint32_t);
using CaptureFn = uint32_t (*)(const char*);
using PartFn = void* (*)();

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    std::wstring mode = argv[1];
    FILE* out = _wfopen(argv[2], L"w");
    if (!out) return 3;

    HANDLE squatter = nullptr;
    if (mode == L"squat") {
        squatter = CreateEventW(nullptr, TRUE, FALSE, errorstore::MutexName().c_str());
        fprintf(out, "squatted=%d\n", squatter && GetLastError() != ERROR_ALREADY_EXISTS ? 1 : 0);
    }

    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll = path;
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"error_store_peer.dll";
    HMODULE peer = LoadLibraryW(dll.c_str());
    fprintf(out, "loaded=%d\n", peer ? 1 : 0);
    if (!peer) {
        fclose(out);
        return 4;
    }
    auto set = reinterpret_cast<SetFn>(GetProcAddress(peer, "PeerSetLibraryError"));
    auto capture = reinterpret_cast<CaptureFn>(GetProcAddress(peer, "PeerCaptureSystemError"));
    auto part = reinterpret_cast<PartFn>(GetProcAddress(peer, "PeerErrorPart"));
    if (!set || !capture || !part) {
        fclose(out);
        return 5;
    }

    std::vector<errorstore::MarkerView*> markers = errorstore::FindMarkers();
    fprintf(out, "markers_loaded=%u\n", (unsigned)markers.size());
    if (markers.size() == 1) fprintf(out, "refs_loaded=%u\n", markers[0]->store->refCount);

    SetLastError(ERROR_ACCESS_DENIED);
    errno = EDOM;
    fprintf(out, "set=%u\n", set(0x77));
    fprintf(out, "capture=%u\n", capture("__crt"));
    DWORD lastError = GetLastError();
    int err = errno;
    auto* p = static_cast<ThreadErrorPart*>(part());
    fprintf(out, "part=%d\n", p ? 1 : 0);
    if (p) fprintf(out, "code=%u\ntype=%u\n", p->code, p->type);
    fprintf(out, "last_error=%lu\nerrno=%d\n", lastError, err);

    FreeLibrary(peer);
    fprintf(out, "markers_unloaded=%u\n", (unsigned)errorstore::FindMarkers().size());
    if (squatter) CloseHandle(squatter);
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, errorstore::MutexName().c_str());
    fprintf(out, "mutex_unloaded=%d\n", mutex ? 1 : 0);
    if (mutex) CloseHandle(mutex);
    fclose(out);
    return 0;
}
