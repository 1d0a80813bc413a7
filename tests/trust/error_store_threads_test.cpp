#include <gtest/gtest.h>

#include <set>

#include "error_store.h"
#include "error_store_layout.h"
#include "support/hang_guard.h"

using namespace errorstore;

namespace {

struct Worker {
    uint32_t code = 0;      // recorded by the thread; 0: records nothing
    HANDLE ready = nullptr;  // set once the thread has recorded its error
    HANDLE go = nullptr;     // the thread ends once this is set
    uint32_t seenCode = 0;   // what the thread read back just before ending
    uint32_t seenType = 0;
    HANDLE thread = nullptr;
    DWORD id = 0;

    static DWORD WINAPI Run(void* p) {
        auto* w = static_cast<Worker*>(p);
        if (w->code) SetLibraryError(w->code);
        SetEvent(w->ready);
        WaitForSingleObject(w->go, INFINITE);
        if (w->code) {
            auto* part = static_cast<ThreadErrorPart*>(GetThreadErrorRecord());
            if (part) {
                w->seenCode = part->code;
                w->seenType = part->type;
            }
        }
        return 0;
    }
    bool Start(uint32_t c) {
        code = c;
        ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, &Run, this, 0, &id);
        return thread && WaitForSingleObject(ready, testsupport::kHangGuardMs) == WAIT_OBJECT_0;
    }
    // Ends the thread and drops every handle to it, so that its id is gone.
    void End() {
        SetEvent(go);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = nullptr;
    }
    ~Worker() {
        if (thread) End();
        CloseHandle(ready);
        CloseHandle(go);
    }
};

}  // namespace

TEST(ErrorStoreThreads, OneRecordPerRecordingThreadAndEndedOnesAreFreedByTheNext) {
    std::vector<MarkerView*> markers = FindMarkers();
    ASSERT_EQ(1u, markers.size());
    StoreView* store = markers[0]->store;
    DWORD self = GetCurrentThreadId();
    ASSERT_EQ(3u, SetLibraryError(1));

    Worker recorders[3], survivor, idle;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(recorders[i].Start(100 + i));
    ASSERT_TRUE(survivor.Start(200));
    ASSERT_TRUE(idle.Start(0));

    std::vector<RecordView*> list = Records(store);
    ASSERT_EQ(5u, list.size());
    EXPECT_EQ(survivor.id, list.front()->threadId) << "new records go right after the sentinel";
    EXPECT_EQ(self, list.back()->threadId);
    EXPECT_EQ(list.back(), store->sentinel.prev);
    EXPECT_EQ(1u, CountRecordsOf(store, self));
    for (auto& w : recorders) EXPECT_EQ(1u, CountRecordsOf(store, w.id));
    EXPECT_EQ(1u, CountRecordsOf(store, survivor.id));
    EXPECT_EQ(0u, CountRecordsOf(store, idle.id)) << "a thread that records nothing has no record";

    std::set<DWORD> ended;
    for (auto& w : recorders) {
        w.End();
        ended.insert(w.id);
        EXPECT_EQ(w.code, w.seenCode) << "each thread keeps its own error";
        EXPECT_EQ(3u, w.seenType);
    }
    // Threads that already have a record never walk the list.
    ASSERT_EQ(3u, SetLibraryError(2));
    EXPECT_EQ(5u, Records(store).size());

    Worker newcomer;
    ASSERT_TRUE(newcomer.Start(300));
    size_t endedLeft = 0;
    for (RecordView* r : Records(store))
        if (ended.count(r->threadId) && r->threadId != newcomer.id) ++endedLeft;
    EXPECT_EQ(0u, endedLeft);
    EXPECT_EQ(1u, CountRecordsOf(store, newcomer.id));
    EXPECT_EQ(1u, CountRecordsOf(store, survivor.id)) << "a living thread keeps its record";
    EXPECT_EQ(1u, CountRecordsOf(store, self));
    EXPECT_EQ(3u, Records(store).size());

    survivor.End();
    EXPECT_EQ(200u, survivor.seenCode);
    newcomer.End();
    EXPECT_EQ(300u, newcomer.seenCode);
}
