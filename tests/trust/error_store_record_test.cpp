#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "error_store.h"
#include "error_store_layout.h"

using namespace errorstore;

namespace {

StoreView* TheStore() {
    std::vector<MarkerView*> markers = FindMarkers();
    return markers.size() == 1 ? markers[0]->store : nullptr;
}


}  // namespace

TEST(ErrorStore, FirstErrorMakesTheThreadsRecordBehindTheMarker) {
    std::vector<MarkerView*> markers = FindMarkers();
    ASSERT_EQ(1u, markers.size());
    StoreView* store = markers[0]->store;
    EXPECT_EQ(1u, store->refCount);  // only the test program links the library here
    EXPECT_NE(TLS_OUT_OF_INDEXES, store->tlsIndex);
    ASSERT_NE(nullptr, store->mutex);

    HANDLE named = OpenMutexW(SYNCHRONIZE, FALSE, MutexName().c_str());
    EXPECT_NE(nullptr, named) << "the store's mutex carries the process id in its name";
    if (named) CloseHandle(named);

    DWORD self = GetCurrentThreadId();
    EXPECT_EQ(0u, CountRecordsOf(store, self));
    EXPECT_EQ(nullptr, TlsGetValue(store->tlsIndex));

    EXPECT_EQ(3u, SetLibraryError(0x1234));

    ASSERT_EQ(1u, CountRecordsOf(store, self));
    RecordView* r = RecordOf(store, self);
    EXPECT_EQ(r, store->sentinel.next) << "a new record goes right after the sentinel";
    EXPECT_EQ(r, r->next->prev);
    EXPECT_EQ(r, r->prev->next);
    EXPECT_EQ(r, TlsGetValue(store->tlsIndex));
    EXPECT_EQ(static_cast<void*>(r->part), GetThreadErrorRecord());

    uint32_t words[3];
    std::memcpy(words, r->part, sizeof words);
    EXPECT_EQ(0u, words[0]);
    EXPECT_EQ(0x1234u, words[1]);
    EXPECT_EQ(3u, words[2]);
    for (size_t i = 12; i < sizeof r->part; ++i) ASSERT_EQ(0, r->part[i]) << "record offset " << i + 8;

    // A second error overwrites the same record.
    EXPECT_EQ(3u, SetLibraryError(7));
    EXPECT_EQ(1u, CountRecordsOf(store, self));
    EXPECT_EQ(7u, Part()->code);
}

TEST(ErrorStore, RecordsLibraryAndSystemErrorsAndKeepsTheValues) {
    enum Op { Library, Capture };
    struct Case {
        const char* what;
        Op op;
        const char* tag;
        DWORD lastError;
        int err;
        uint32_t wantType;
        uint32_t wantCode;
    };
    const Case cases[] = {
        {"library code", Library, nullptr, ERROR_ACCESS_DENIED, EDOM, 3, 0xC0DE},
        {"empty tag", Capture, "", ERROR_FILE_NOT_FOUND, ERANGE, 1, ERROR_FILE_NOT_FOUND},
        {"__crt", Capture, "__crt", ERROR_ACCESS_DENIED, EACCES, 2, EACCES},
        {"tag longer than __crt", Capture, "__crt_", ERROR_SHARING_VIOLATION, EACCES, 1, ERROR_SHARING_VIOLATION},
        {"tag in capitals", Capture, "__CRT", ERROR_SHARING_VIOLATION, EACCES, 1, ERROR_SHARING_VIOLATION},
        {"tag prefix", Capture, "__cr", ERROR_INVALID_DATA, ENOENT, 1, ERROR_INVALID_DATA},
        {"no tag", Capture, nullptr, ERROR_INVALID_DATA, ENOENT, 1, ERROR_INVALID_DATA},
        {"errno zero", Capture, "__crt", ERROR_INVALID_DATA, 0, 2, 0},
    };
    ASSERT_NE(nullptr, Part());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadErrorPart* part = Part();
        part->cleared = 0xA5A5A5A5;
        part->code = 0xDDDDDDDD;
        part->type = 0xEEEEEEEE;

        SetLastError(c.lastError);
        errno = c.err;
        uint32_t type = c.op == Library ? SetLibraryError(0xC0DE) : CaptureSystemError(c.tag);
        DWORD lastErrorAfter = GetLastError();
        int errAfter = errno;

        EXPECT_EQ(c.wantType, type);
        EXPECT_EQ(c.wantType, part->type);
        EXPECT_EQ(c.wantCode, part->code);
        EXPECT_EQ(0u, part->cleared);
        EXPECT_EQ(c.lastError, lastErrorAfter);
        EXPECT_EQ(c.err, errAfter);
    }
}

TEST(ErrorStore, LookupsLeaveLastErrorAndErrnoAlone) {
    StoreView* store = TheStore();
    ASSERT_NE(nullptr, store);
    ASSERT_EQ(3u, SetLibraryError(1));  // a living thread's record for the probe to find

    // A record of an ended thread makes the next lookup free it, and the
    // probe's own failure must not leak out.
    DWORD ended = RunOnEndedThread([] { SetLibraryError(2); });
    ASSERT_NE(0u, ended);
    ASSERT_EQ(1u, CountRecordsOf(store, ended));

    struct Seen {
        void* first = nullptr;
        void* second = nullptr;
        DWORD lastError[2] = {};
        int err[2] = {};
    } seen;
    DWORD newcomer = RunOnEndedThread([&seen] {
        SetLastError(0xBEEF);
        errno = EILSEQ;
        seen.first = GetThreadErrorRecord();  // made under the mutex
        seen.lastError[0] = GetLastError();
        seen.err[0] = errno;
        SetLastError(ERROR_BROKEN_PIPE);
        errno = EXDEV;
        seen.second = GetThreadErrorRecord();  // through the thread's slot
        seen.lastError[1] = GetLastError();
        seen.err[1] = errno;
    });
    ASSERT_NE(0u, newcomer);
    EXPECT_NE(nullptr, seen.first);
    EXPECT_EQ(seen.first, seen.second);
    EXPECT_EQ(0xBEEFu, seen.lastError[0]);
    EXPECT_EQ(EILSEQ, seen.err[0]);
    EXPECT_EQ((DWORD)ERROR_BROKEN_PIPE, seen.lastError[1]);
    EXPECT_EQ(EXDEV, seen.err[1]);
    if (ended != newcomer) {
        EXPECT_EQ(0u, CountRecordsOf(store, ended));
    }
}
