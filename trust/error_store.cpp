#include "error_store.h"

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Every module of the process that links this library shares one store, so
// the layouts below are an interface between separately built modules: the
// field order never changes, and on i686 the sizes are fixed.

namespace {

constexpr uint32_t kMarkerMagic1 = 0x20120919;
constexpr uint32_t kMarkerMagic2 = 0x58781234;
constexpr uint32_t kMarkerSizeTag = 16;
const wchar_t kMutexNameBase[] = L"1830B7BD-F7A3-4c4d-989B-C004DE465EDE";
constexpr size_t kErrorPartSize = 1440;

struct ThreadErrorRecord {
    uint32_t threadId;
    uint32_t unused;
    unsigned char errorPart[kErrorPartSize];  // starts with a ThreadErrorPart
    ThreadErrorRecord* next;
    ThreadErrorRecord* prev;
};

struct ThreadErrorStore {
    HANDLE mutex;
    DWORD tlsIndex;
    ThreadErrorRecord sentinel;
    ThreadErrorRecord* cursor;
    uint32_t refCount;
};

struct ThreadErrorStoreMarker {
    uint32_t magic1;
    uint32_t magic2;
    uint32_t sizeTag;
    ThreadErrorStore* store;
};

static_assert(offsetof(ThreadErrorRecord, errorPart) == 8, "error part at record offset 8");
static_assert(sizeof(ThreadErrorPart) <= kErrorPartSize, "error part fits the record");
#if defined(__i386__)
static_assert(sizeof(ThreadErrorRecord) == 1456, "record layout");
static_assert(offsetof(ThreadErrorRecord, next) == 1448 && offsetof(ThreadErrorRecord, prev) == 1452,
              "record links");
static_assert(sizeof(ThreadErrorStore) == 1472, "store layout");
static_assert(offsetof(ThreadErrorStore, sentinel) == 8 && offsetof(ThreadErrorStore, cursor) == 1464 &&
                  offsetof(ThreadErrorStore, refCount) == 1468,
              "store fields");
static_assert(sizeof(ThreadErrorStoreMarker) == 16, "marker layout");
#endif

// This module's view of the store, and the marker it published if it was
// the one that made the store.
ThreadErrorStore* g_store = nullptr;
ThreadErrorStoreMarker* g_publishedMarker = nullptr;

// The thread that is allocating a record while holding the store's mutex.
// Recording the allocation failure looks the record up again on that same
// thread; the nested lookup must give up instead of trying to allocate.
DWORD g_threadMakingRecord = 0;

bool IsMarker(const PROCESS_HEAP_ENTRY& entry) {
    const WORD excluded = PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE | PROCESS_HEAP_ENTRY_MOVEABLE |
                          PROCESS_HEAP_ENTRY_DDESHARE;
    if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) || (entry.wFlags & excluded)) return false;
    if (entry.cbData < sizeof(ThreadErrorStoreMarker) || !entry.lpData) return false;
    const auto* m = static_cast<const ThreadErrorStoreMarker*>(entry.lpData);
    return m->magic1 == kMarkerMagic1 && m->magic2 == kMarkerMagic2 && m->sizeTag == kMarkerSizeTag &&
           m->store != nullptr;
}

// The caller holds the heap lock.
ThreadErrorStoreMarker* WalkForMarker(HANDLE heap) {
    PROCESS_HEAP_ENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    entry.lpData = nullptr;
    while (HeapWalk(heap, &entry)) {
        if (IsMarker(entry)) return static_cast<ThreadErrorStoreMarker*>(entry.lpData);
    }
    return nullptr;
}

ThreadErrorStore* FindThreadErrorStore() {
    HANDLE heap = GetProcessHeap();
    if (!HeapLock(heap)) return nullptr;
    ThreadErrorStoreMarker* marker = WalkForMarker(heap);
    ThreadErrorStore* store = marker ? marker->store : nullptr;
    HeapUnlock(heap);
    return store;
}

void RemoveMarker() {
    HANDLE heap = GetProcessHeap();
    bool removed = false;
    if (HeapLock(heap)) {
        if (ThreadErrorStoreMarker* marker = WalkForMarker(heap)) {
            // Cleared first, so that a walk can never find a freed block that
            // still looks like a marker.
            marker->magic1 = 0;
            if (marker == g_publishedMarker) g_publishedMarker = nullptr;
            HeapFree(heap, 0, marker);
            removed = true;
        }
        HeapUnlock(heap);
    }
    if (!removed && g_publishedMarker) {
        g_publishedMarker->magic1 = 0;
        HeapFree(heap, 0, g_publishedMarker);
    }
    g_publishedMarker = nullptr;
}

void DestroyStore(ThreadErrorStore* store) {
    HANDLE heap = GetProcessHeap();
    if (store->tlsIndex != TLS_OUT_OF_INDEXES) TlsFree(store->tlsIndex);
    if (store->mutex) CloseHandle(store->mutex);
    ThreadErrorRecord* sentinel = &store->sentinel;
    if (sentinel->next) {
        for (ThreadErrorRecord* r = sentinel->next; r && r != sentinel;) {
            ThreadErrorRecord* next = r->next;
            HeapFree(heap, 0, r);
            r = next;
        }
    }
    HeapFree(heap, 0, store);
}

void CreateOrJoinStore() {
    wchar_t name[64];
    swprintf(name, 64, L"%ls %u", kMutexNameBase, (unsigned)GetCurrentProcessId());

    HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
    if (!mutex) return;  // the module runs without a store
    if (GetLastError() == ERROR_ALREADY_EXISTS) WaitForSingleObject(mutex, INFINITE);

    if (ThreadErrorStore* found = FindThreadErrorStore()) {
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&found->refCount));
        g_store = found;
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return;
    }

    HANDLE heap = GetProcessHeap();
    auto* store = static_cast<ThreadErrorStore*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(ThreadErrorStore)));
    if (store) {
        store->mutex = mutex;
        store->tlsIndex = TlsAlloc();
        store->sentinel.next = store->sentinel.prev = &store->sentinel;
        if (store->tlsIndex != TLS_OUT_OF_INDEXES) {
            auto* marker =
                static_cast<ThreadErrorStoreMarker*>(HeapAlloc(heap, 0, sizeof(ThreadErrorStoreMarker)));
            if (marker) {
                marker->magic1 = kMarkerMagic1;
                marker->magic2 = kMarkerMagic2;
                marker->sizeTag = kMarkerSizeTag;
                marker->store = store;
                g_publishedMarker = marker;
                InterlockedIncrement(reinterpret_cast<volatile LONG*>(&store->refCount));
                g_store = store;
                ReleaseMutex(mutex);
                return;
            }
        }
    }

    RemoveMarker();
    ReleaseMutex(mutex);
    if (store)
        DestroyStore(store);  // closes the mutex handle with it
    else
        CloseHandle(mutex);
}

void ReleaseStore() {
    ThreadErrorStore* store = g_store;
    if (!store) return;
    g_store = nullptr;
    if (InterlockedDecrement(reinterpret_cast<volatile LONG*>(&store->refCount)) == 0) {
        RemoveMarker();
        DestroyStore(store);
    }
}

// The store exists before this module's other static objects are made and
// goes after they are gone, so that their errors are recorded too.
struct StoreLifetime {
    StoreLifetime() {
        DWORD lastError = GetLastError();
        int savedErrno = errno;
        CreateOrJoinStore();
        errno = savedErrno;
        SetLastError(lastError);
    }
    ~StoreLifetime() { ReleaseStore(); }
};
StoreLifetime g_storeLifetime __attribute__((init_priority(200)));

void ClearPart(ThreadErrorPart* part) { std::memset(part, 0, kErrorPartSize); }

[[noreturn]] void RaiseSystemError(const char* sourceTag) {
    throw static_cast<THREADERRORTYPE>(CaptureSystemError(sourceTag));
}

void Unlink(ThreadErrorStore* store, ThreadErrorRecord* r) {
    if (store->cursor == r) store->cursor = r->next;
    r->prev->next = r->next;
    r->next->prev = r->prev;
}

ThreadErrorRecord* MakeRecord(ThreadErrorStore* store, DWORD self) {
    auto* r = static_cast<ThreadErrorRecord*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadErrorRecord)));
    if (!r) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        RaiseSystemError("");
    }
    std::memset(r, 0, sizeof *r);
    ThreadErrorRecord* sentinel = &store->sentinel;
    r->prev = sentinel;
    r->next = sentinel->next;
    sentinel->next->prev = r;
    sentinel->next = r;
    r->threadId = self;
    return r;
}

void ReportProbeFailure() {
    // 32-bit Wine under qemu cannot dispatch the debug-print exception, so
    // the line goes out only when someone is there to read it.
    if (IsDebuggerPresent()) OutputDebugStringW(L"****** 其它错误 ******\n");
}

// The caller holds the store's mutex. Frees the records of threads that
// have ended on the way.
ThreadErrorRecord* WalkRecords(ThreadErrorStore* store, DWORD self) {
    ThreadErrorRecord* sentinel = &store->sentinel;
    ThreadErrorRecord* mine = nullptr;
    for (ThreadErrorRecord* r = sentinel->next; r != sentinel;) {
        ThreadErrorRecord* next = r->next;
        if (r->threadId == self) {
            if (!mine) mine = r;
        } else {
            // Not inheritable: a process started meanwhile must not get a
            // handle to one of our threads.
            HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, r->threadId);
            if (thread) {
                CloseHandle(thread);
            } else if (GetLastError() == ERROR_INVALID_PARAMETER) {
                Unlink(store, r);
                HeapFree(GetProcessHeap(), 0, r);
            } else {
                ReportProbeFailure();
            }
        }
        r = next;
    }
    return mine;
}

ThreadErrorRecord* LookUpRecord() {
    ThreadErrorStore* store = g_store;
    if (!store) return nullptr;
    if (store->tlsIndex != TLS_OUT_OF_INDEXES) {
        if (auto* r = static_cast<ThreadErrorRecord*>(TlsGetValue(store->tlsIndex))) return r;
    }
    if (WaitForSingleObject(store->mutex, INFINITE) == WAIT_FAILED) return nullptr;

    DWORD self = GetCurrentThreadId();
    if (g_threadMakingRecord == self) {
        ReleaseMutex(store->mutex);
        return nullptr;
    }

    ThreadErrorRecord* record = WalkRecords(store, self);
    bool made = false;
    if (!record) {
        g_threadMakingRecord = self;
        try {
            record = MakeRecord(store, self);
            made = true;
        } catch (THREADERRORTYPE) {
            record = nullptr;
        }
        g_threadMakingRecord = 0;
    }
    if (record && (store->tlsIndex == TLS_OUT_OF_INDEXES || !TlsSetValue(store->tlsIndex, record))) {
        if (made) {
            Unlink(store, record);
            HeapFree(GetProcessHeap(), 0, record);
        }
        record = nullptr;
    }
    ReleaseMutex(store->mutex);
    return record;
}

}  // namespace

void* GetThreadErrorRecord() {
    DWORD lastError = GetLastError();
    int savedErrno = errno;
    ThreadErrorRecord* record = LookUpRecord();
    errno = savedErrno;
    SetLastError(lastError);
    return record ? record->errorPart : nullptr;
}

uint32_t SetLibraryError(uint32_t code) {
    auto* part = static_cast<ThreadErrorPart*>(GetThreadErrorRecord());
    if (!part) return THREADERROR_NO_RECORD;
    ClearPart(part);
    part->code = code;
    part->type = THREADERROR_LIBRARY;
    return THREADERROR_LIBRARY;
}

uint32_t CaptureSystemError(const char* sourceTag) {
    DWORD lastError = GetLastError();
    int savedErrno = errno;
    auto* part = static_cast<ThreadErrorPart*>(GetThreadErrorRecord());
    if (!part) return THREADERROR_NO_RECORD;
    ClearPart(part);
    if (sourceTag && std::strcmp(sourceTag, "__crt") == 0) {
        part->code = static_cast<uint32_t>(savedErrno);
        part->type = THREADERROR_CRT;
        errno = savedErrno;
    } else {
        part->code = lastError;
        part->type = THREADERROR_WIN32;
        SetLastError(lastError);
    }
    return part->type;
}
