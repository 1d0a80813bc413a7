// The error store as another module of the process sees it: the marker
// block on the process heap, the store it points to and the records. The
// tests read the store only through this layout, never through the
// library's own definitions, so that a layout change shows.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "error_store.h"

namespace errorstore {

struct RecordView {
    uint32_t threadId;
    uint32_t unused;
    unsigned char part[1440];
    RecordView* next;
    RecordView* prev;
};

struct StoreView {
    HANDLE mutex;
    DWORD tlsIndex;
    RecordView sentinel;
    RecordView* cursor;
    uint32_t refCount;
};

struct MarkerView {
    uint32_t magic1;
    uint32_t magic2;
    uint32_t sizeTag;
    StoreView* store;
};

#if defined(__i386__)
static_assert(sizeof(RecordView) == 1456 && offsetof(RecordView, next) == 1448 &&
                  offsetof(RecordView, prev) == 1452,
              "record layout");
static_assert(sizeof(StoreView) == 1472 && offsetof(StoreView, sentinel) == 8 &&
                  offsetof(StoreView, cursor) == 1464 && offsetof(StoreView, refCount) == 1468,
              "store layout");
static_assert(sizeof(MarkerView) == 16, "marker layout");
#endif

inline std::wstring MutexName() {
    wchar_t name[64];
    swprintf(name, 64, L"1830B7BD-F7A3-4c4d-989B-C004DE465EDE %u", (unsigned)GetCurrentProcessId());
    return name;
}

// Every busy heap block that looks like a marker, walked under the heap lock.
inline std::vector<MarkerView*> FindMarkers() {
    std::vector<MarkerView*> found;
    HANDLE heap = GetProcessHeap();
    if (!HeapLock(heap)) return found;
    PROCESS_HEAP_ENTRY e = {};
    const WORD excluded = PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE | PROCESS_HEAP_ENTRY_MOVEABLE |
                          PROCESS_HEAP_ENTRY_DDESHARE;
    while (HeapWalk(heap, &e)) {
        if (!(e.wFlags & PROCESS_HEAP_ENTRY_BUSY) || (e.wFlags & excluded) || e.cbData < sizeof(MarkerView))
            continue;
        auto* m = static_cast<MarkerView*>(e.lpData);
        if (m->magic1 == 0x20120919 && m->magic2 == 0x58781234 && m->sizeTag == 16 && m->store)
            found.push_back(m);
    }
    HeapUnlock(heap);
    return found;
}

// The records in list order, read under the store's mutex.
inline std::vector<RecordView*> Records(StoreView* store) {
    std::vector<RecordView*> out;
    WaitForSingleObject(store->mutex, INFINITE);
    for (RecordView* r = store->sentinel.next; r != &store->sentinel && out.size() < 10000; r = r->next)
        out.push_back(r);
    ReleaseMutex(store->mutex);
    return out;
}

inline size_t CountRecordsOf(StoreView* store, DWORD threadId) {
    size_t n = 0;
    for (RecordView* r : Records(store))
        if (r->threadId == threadId) ++n;
    return n;
}

inline RecordView* RecordOf(StoreView* store, DWORD threadId) {
    for (RecordView* r : Records(store))
        if (r->threadId == threadId) return r;
    return nullptr;
}

// The calling thread's error part.
inline ThreadErrorPart* Part() { return static_cast<ThreadErrorPart*>(GetThreadErrorRecord()); }

// Runs fn on a thread of its own and waits until that thread has ended and
// no handle to it is left, so that the system knows its id no more.
// Returns the thread's id, 0 when it could not be started.
template <class Fn>
DWORD RunOnEndedThread(Fn fn) {
    struct Box {
        Fn* fn;
        static DWORD WINAPI Run(void* p) {
            (*static_cast<Box*>(p)->fn)();
            return 0;
        }
    } box{&fn};
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, &Box::Run, &box, 0, &id);
    if (!t) return 0;
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    return id;
}

}  // namespace errorstore
