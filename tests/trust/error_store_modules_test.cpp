#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "error_store.h"
#include "error_store_layout.h"
#include "support/test_support.h"

using namespace errorstore;

namespace {

using SetFn = uint32_t (*)(uint32_t);
using CaptureFn = uint32_t (*)(const char*);
using PartFn = void* (*)();

struct Peer {
    HMODULE module = nullptr;
    SetFn set = nullptr;
    CaptureFn capture = nullptr;
    PartFn part = nullptr;

    bool Load() {
        module = LoadLibraryW((testsupport::ModuleFolder() + L"\\error_store_peer.dll").c_str());
        if (!module) return false;
        set = reinterpret_cast<SetFn>(GetProcAddress(module, "PeerSetLibraryError"));
        capture = reinterpret_cast<CaptureFn>(GetProcAddress(module, "PeerCaptureSystemError"));
        part = reinterpret_cast<PartFn>(GetProcAddress(module, "PeerErrorPart"));
        return set && capture && part;
    }
    void Unload() {
        if (module) FreeLibrary(module);
        module = nullptr;
    }
    ~Peer() { Unload(); }
};


// Runs the host program in one mode and returns its key=value lines.
std::map<std::wstring, long long> RunHost(const std::wstring& mode) {
    std::map<std::wstring, long long> values;
    testsupport::ScratchDir dir;
    std::wstring results = dir.File(L"results.txt");
    testsupport::Child child;
    EXPECT_TRUE(child.Start(testsupport::ModuleFolder() + L"\\error_store_host.exe", mode + L" \"" + results + L"\""));
    testsupport::ChildResult r = child.Wait(testsupport::kHangGuardMs);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(0u, r.exitCode);
    for (const std::wstring& line : testsupport::ReadLines(results)) {
        size_t eq = line.find(L'=');
        if (eq != std::wstring::npos) values[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
    }
    return values;
}

}  // namespace

TEST(ErrorStoreModules, DllJoinsTheProgramsStoreAndSharesEachThreadsRecord) {
    std::vector<MarkerView*> markers = FindMarkers();
    ASSERT_EQ(1u, markers.size());
    StoreView* store = markers[0]->store;
    ASSERT_EQ(1u, store->refCount);

    Peer peer;
    ASSERT_TRUE(peer.Load());
    markers = FindMarkers();
    ASSERT_EQ(1u, markers.size()) << "the DLL joins instead of publishing a store of its own";
    EXPECT_EQ(store, markers[0]->store);
    EXPECT_EQ(2u, store->refCount);

    // The DLL records, the program reads: one record for the thread.
    EXPECT_EQ(3u, peer.set(0x51));
    ASSERT_NE(nullptr, Part());
    EXPECT_EQ(peer.part(), Part());
    EXPECT_EQ(0x51u, Part()->code);
    EXPECT_EQ(3u, Part()->type);
    // And the other way round.
    errno = ENOENT;
    EXPECT_EQ(2u, CaptureSystemError("__crt"));
    auto* seenByPeer = static_cast<ThreadErrorPart*>(peer.part());
    EXPECT_EQ((uint32_t)ENOENT, seenByPeer->code);
    EXPECT_EQ(2u, seenByPeer->type);
    EXPECT_EQ(1u, CountRecordsOf(store, GetCurrentThreadId()));

    struct Seen {
        DWORD id = 0;
        uint32_t programCode = 0, peerCode = 0;
        void* programPart = nullptr;
        void* peerPart = nullptr;
    } seen;
    ASSERT_NE(0u, RunOnEndedThread([&] {
        seen.id = GetCurrentThreadId();
        peer.set(0x52);
        seen.programCode = Part() ? Part()->code : 0;
        SetLastError(ERROR_WRITE_PROTECT);
        CaptureSystemError("");
        auto* p = static_cast<ThreadErrorPart*>(peer.part());
        seen.peerCode = p ? p->code : 0;
        seen.programPart = Part();
        seen.peerPart = peer.part();
    }));
    EXPECT_EQ(0x52u, seen.programCode);
    EXPECT_EQ((uint32_t)ERROR_WRITE_PROTECT, seen.peerCode);
    EXPECT_EQ(seen.programPart, seen.peerPart);
    EXPECT_NE(seen.programPart, static_cast<void*>(Part()));
    EXPECT_EQ(2u, Part()->type) << "another thread's errors leave this thread's record alone";

    peer.Unload();
    markers = FindMarkers();
    ASSERT_EQ(1u, markers.size()) << "the store stays while a module still uses it";
    EXPECT_EQ(store, markers[0]->store);
    EXPECT_EQ(1u, store->refCount);
    EXPECT_EQ((uint32_t)ENOENT, Part()->code);
    EXPECT_EQ(3u, SetLibraryError(0x53));
    EXPECT_EQ(0x53u, Part()->code);
}

TEST(ErrorStoreModules, LastModuleToLeaveRemovesMarkerAndMutex) {
    auto v = RunHost(L"plain");
    EXPECT_EQ(1, v[L"loaded"]);
    EXPECT_EQ(1, v[L"markers_loaded"]);
    EXPECT_EQ(1, v[L"refs_loaded"]);
    EXPECT_EQ(3, v[L"set"]);
    EXPECT_EQ(2, v[L"capture"]);
    EXPECT_EQ(1, v[L"part"]);
    EXPECT_EQ(EDOM, v[L"code"]);
    EXPECT_EQ(2, v[L"type"]);
    EXPECT_EQ(ERROR_ACCESS_DENIED, v[L"last_error"]);
    EXPECT_EQ(EDOM, v[L"errno"]);
    EXPECT_EQ(0, v[L"markers_unloaded"]);
    EXPECT_EQ(0, v[L"mutex_unloaded"]) << "the store's mutex handle is closed with the store";
}

TEST(ErrorStoreModules, WithoutItsMutexAModuleRecordsNothing) {
    auto v = RunHost(L"squat");
    ASSERT_EQ(1, v[L"squatted"]);
    EXPECT_EQ(1, v[L"loaded"]);
    EXPECT_EQ(0, v[L"markers_loaded"]);
    EXPECT_EQ(5, v[L"set"]);
    EXPECT_EQ(5, v[L"capture"]);
    EXPECT_EQ(0, v[L"part"]);
    EXPECT_EQ(0, v.count(L"code"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, v[L"last_error"]);
    EXPECT_EQ(EDOM, v[L"errno"]);
    EXPECT_EQ(0, v[L"markers_unloaded"]);
}
