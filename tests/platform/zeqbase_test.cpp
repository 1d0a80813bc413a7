// Our ZeqBase.dll stand-in through the callers' interface, and the base
// library helper's signature-kind query on top of it.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <string>

#include "md5.h"
#include "crypto.h"
#include "support/test_support.h"
#include "trusted_load.h"
#include "zeqbase_api.h"

namespace {

using CountersFn = void(WINAPI*)(LONG* created, LONG* released, LONG* entry10Calls);

struct Counters {
    LONG created = 0, released = 0, entry10Calls = 0;
};

// Each test writes its own [ZeqBase] section and loads the library once;
// ctest runs every test in a process of its own, so the counters start at 0.
class ZeqBaseStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = dir_.File(L"zeqbase.ini");
        SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", config_.c_str());
        library_ = testsupport::ModuleFolder() + L"\\ZeqBase.dll";
        ASSERT_TRUE(testsupport::Exists(library_));
    }
    void TearDown() override { SetEnvironmentVariableW(L"ZEQ_BASE_CONFIG", nullptr); }

    void Configure(const std::string& lines) {
        ASSERT_TRUE(testsupport::WriteTextFile(config_, "[ZeqBase]\r\n" + lines));
    }
    // Through the trusted loader, as the console client loads it: the
    // build's signature must be accepted.
    HMODULE Load() {
        HMODULE m = SafeLoadLibrary(library_.c_str());
        EXPECT_NE(m, nullptr);
        return m;
    }
    Counters Read(HMODULE m) {
        Counters c;
        auto fn = reinterpret_cast<CountersFn>(reinterpret_cast<void*>(GetProcAddress(m, "StandInCounters")));
        EXPECT_NE(fn, nullptr);
        if (fn) fn(&c.created, &c.released, &c.entry10Calls);
        return c;
    }

    testsupport::ScratchDir dir_;
    std::wstring config_, library_;
};

// Direct calls through the header's types: one fixture, every object.
class ZeqBaseObjects : public ZeqBaseStandIn {
protected:
    void SetUp() override {
        ZeqBaseStandIn::SetUp();
        Configure("m2=4f2a-m2\r\nmid=MID-0001\r\n");
        module_ = Load();
        ASSERT_NE(module_, nullptr);
        auto init = reinterpret_cast<zeqbase::InitLibsFn>(reinterpret_cast<void*>(GetProcAddress(module_, "InitLibs")));
        create_ = reinterpret_cast<zeqbase::CreateObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "CreateObject")));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(create_, nullptr);
        block_.count = 256;
        ASSERT_EQ(init(&block_), 0);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
        ZeqBaseStandIn::TearDown();
    }
    template <class I>
    I* Make(const GUID& id) {
        void* p = nullptr;
        EXPECT_EQ(create_(&id, &p), S_OK);
        return static_cast<I*>(p);
    }

    HMODULE module_ = nullptr;
    zeqbase::CreateObjectFn create_ = nullptr;
    zeqbase::ExportBlock block_ = {};
};

TEST_F(ZeqBaseObjects, InitLibsWithoutEntry10LeavesItEmpty) {
    EXPECT_EQ(block_.count, 256u);
    EXPECT_EQ(block_.entries[zeqbase::kExportFileSignKind], 0u);
}

TEST_F(ZeqBaseObjects, DigestObjectGivesMd5OfDataAndFile) {
    auto* d = Make<zeqbase::IDigest>(zeqbase::CLSID_Digest);
    ASSERT_NE(d, nullptr);
    const char data[] = "message digest";
    unsigned char out[16] = {};
    uint32_t len = 16;
    ASSERT_EQ(d->DigestData(data, 14, 1, 0, out, &len), 0);
    EXPECT_EQ(len, 16u);
    // RFC 1321's test vector for "message digest".
    const unsigned char expected[16] = {0xf9, 0x6b, 0x69, 0x7d, 0x7c, 0xb7, 0x93, 0x8d,
                                        0x52, 0x5a, 0x2f, 0x31, 0xaa, 0xf1, 0x61, 0xd0};
    EXPECT_EQ(memcmp(out, expected, 16), 0);
    uint32_t shortLen = 8;
    EXPECT_NE(d->DigestData(data, 14, 1, 0, out, &shortLen), 0);

    std::wstring file = dir_.File(L"data.bin");
    ASSERT_TRUE(testsupport::WriteTextFile(file, "message digest"));
    unsigned char fileOut[16] = {};
    len = 16;
    ASSERT_EQ(d->DigestFile(file.c_str(), 1, 0, fileOut, &len, 0), 0);
    EXPECT_EQ(memcmp(fileOut, expected, 16), 0);
    EXPECT_NE(d->DigestFile(dir_.File(L"missing.bin").c_str(), 1, 0, fileOut, &len, 0), 0);
    d->Release();
}

TEST_F(ZeqBaseObjects, ValueObjectsAnswerConfiguredTexts) {
    struct Row {
        const GUID* id;
        const wchar_t* text;
    } rows[] = {{&zeqbase::CLSID_ValueM2, L"4f2a-m2"}, {&zeqbase::CLSID_ValueMid, L"MID-0001"}};
    for (const Row& r : rows) {
        auto* v = Make<zeqbase::IValue>(*r.id);
        ASSERT_NE(v, nullptr);
        wchar_t buffer[260];
        wmemset(buffer, L'#', 260);
        EXPECT_GE(v->GetValue(buffer, 260), 0);
        EXPECT_STREQ(buffer, r.text);
        v->Release();
    }
    // A value the configuration does not give is a failed query.
    Configure("m2=only\r\n");
    auto* mid = Make<zeqbase::IValue>(zeqbase::CLSID_ValueMid);
    ASSERT_NE(mid, nullptr);
    wchar_t buffer[260] = {};
    EXPECT_LT(mid->GetValue(buffer, 260), 0);
    mid->Release();
}

TEST_F(ZeqBaseObjects, PublishSignNeedsBothOptionsThenGivesSha256) {
    auto* p = Make<zeqbase::IPublishSign>(zeqbase::CLSID_PublishSign);
    ASSERT_NE(p, nullptr);
    const char data[] = "abc";
    unsigned char out[32] = {};
    uint32_t len = 32;
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    ASSERT_EQ(p->SetOption(3, &on), 0);
    EXPECT_NE(p->Sign(data, 3, 8, 0, out, &len), 0) << "signed with option 4 unset";
    ASSERT_EQ(p->SetOption(4, &on), 0);
    ASSERT_EQ(p->Sign(data, 3, 8, 0, out, &len), 0);
    EXPECT_EQ(len, 32u);
    // FIPS 180-4's example for "abc".
    const unsigned char expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                        0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                        0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(memcmp(out, expected, 32), 0);
    p->Release();
}

TEST_F(ZeqBaseObjects, RefusedObjectsAndReleaseCounts) {
    Configure("create_fails_digest=1\r\ncreate_fails_filesign=1\r\n");
    for (const GUID* id : {&zeqbase::CLSID_Digest, &zeqbase::CLSID_FileSignInfo}) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_TRUE(FAILED(create_(id, &p)));
        EXPECT_EQ(p, nullptr);
    }
    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* p = nullptr;
    EXPECT_TRUE(FAILED(create_(&unknown, &p)));

    auto* v = Make<zeqbase::IValue>(zeqbase::CLSID_ValueM2);
    ASSERT_NE(v, nullptr);
    v->AddRef();
    v->Release();
    Counters mid = Read(module_);
    EXPECT_EQ(mid.created, 1);
    EXPECT_EQ(mid.released, 0) << "freed while a reference remained";
    v->Release();
    Counters end = Read(module_);
    EXPECT_EQ(end.released, 1);
}

TEST_F(ZeqBaseStandIn, InitLibsRefusesWrongCountAndReportsConfiguredFailure) {
    Configure("init_result=7\r\n");
    HMODULE m = Load();
    ASSERT_NE(m, nullptr);
    auto init = reinterpret_cast<zeqbase::InitLibsFn>(reinterpret_cast<void*>(GetProcAddress(m, "InitLibs")));
    ASSERT_NE(init, nullptr);
    zeqbase::ExportBlock block = {};
    block.count = 256;
    EXPECT_EQ(init(&block), 7);
    Configure("offer_entry10=1\r\n");
    block.count = 12;
    EXPECT_NE(init(&block), 0);
    block.count = 256;
    EXPECT_EQ(init(&block), 0);
    EXPECT_NE(block.entries[zeqbase::kExportFileSignKind], 0u);
    FreeLibrary(m);
}

// ---- the helper's signature-kind query ----

TEST_F(ZeqBaseStandIn, AttachLoadedKeepsNothingWhenInitLibsFails) {
    Configure("init_result=1\r\n");
    CZeqBaseExportFuncs helper;
    EXPECT_FALSE(helper.AttachLoaded(Load()));
    EXPECT_EQ(helper.Module(), nullptr);
    EXPECT_EQ(helper.CreateObject(), nullptr);
    EXPECT_EQ(GetModuleHandleW(library_.c_str()), nullptr) << "the failed library was not freed";
    int kind = 5;
    EXPECT_FALSE(helper.GetFileSignKind(library_.c_str(), &kind));

    // Tried once: a later, healthy library is not taken (and not leaked).
    Configure("");
    EXPECT_FALSE(helper.AttachLoaded(Load()));
    EXPECT_EQ(helper.Module(), nullptr);
    EXPECT_EQ(GetModuleHandleW(library_.c_str()), nullptr);
}

// A base library that offers its objects but has no InitLibs stays loaded,
// and the helper answers through those objects.
TEST_F(ZeqBaseStandIn, ALibraryWithCreateObjectButNoInitLibsIsKept) {
    library_ = testsupport::ModuleFolder() + L"\\..\\fixtures\\zeqbase-noinit\\ZeqBase.dll";
    ASSERT_TRUE(testsupport::Exists(library_));
    Configure("attr4=0x2000\r\n");
    HMODULE m = Load();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(GetProcAddress(m, "InitLibs"), nullptr);
    CZeqBaseExportFuncs helper;
    EXPECT_TRUE(helper.AttachLoaded(m));
    EXPECT_EQ(helper.Module(), m);
    EXPECT_NE(helper.CreateObject(), nullptr);
    EXPECT_EQ(GetModuleHandleW(library_.c_str()), m) << "the library was freed";
    int kind = 99;
    EXPECT_TRUE(helper.GetFileSignKind(library_.c_str(), &kind));
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(Read(m).created, 1);
}

TEST_F(ZeqBaseStandIn, Entry10AnswersWhenOffered) {
    Configure("offer_entry10=1\r\nentry10_kind=3\r\nentry10_result=1\r\nattr4=0x2000\r\n");
    CZeqBaseExportFuncs helper;
    ASSERT_TRUE(helper.AttachLoaded(Load()));
    EXPECT_NE(helper.CreateObject(), nullptr);
    int kind = -7;
    EXPECT_TRUE(helper.GetFileSignKind(library_.c_str(), &kind));
    EXPECT_EQ(kind, 3);  // entry 10's answer, not the object's attribute 4
    Configure("offer_entry10=1\r\nentry10_kind=0\r\nentry10_result=0\r\n");
    EXPECT_FALSE(helper.GetFileSignKind(library_.c_str(), &kind));
    Counters c = Read(helper.Module());
    EXPECT_EQ(c.entry10Calls, 2);
    EXPECT_EQ(c.created, 0) << "the object road was taken although entry 10 exists";
}

TEST_F(ZeqBaseStandIn, ObjectRoadReadsAttributesInOrder) {
    struct Row {
        const char* attrs;
        BOOL result;
        int kind;
    } rows[] = {
        {"attr4=0x2000\r\n", TRUE, 1},
        {"attr4=0xFFFF3FFF\r\nattr5=0x30000\r\nattr3=0x300\r\n", TRUE, 1},  // attribute 4 wins
        {"attr4=0x1000\r\nattr5=0x30000\r\nattr3=0x300\r\n", TRUE, 4},      // then 5
        {"attr4=0x4000\r\nattr5=0x20000\r\nattr3=0x300\r\n", TRUE, 3},      // then 3
        {"attr5=0x30000\r\n", TRUE, 4},                                     // a failed query does not match
        {"attr3=0xF3FF\r\n", TRUE, 3},
        {"attr4=0x3000000\r\nattr5=0x300\r\nattr3=0x30\r\n", FALSE, -1},    // right nibbles in wrong bits
        {"", FALSE, -1},                                                    // every query fails
    };
    CZeqBaseExportFuncs helper;
    Configure("");
    ASSERT_TRUE(helper.AttachLoaded(Load()));
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.attrs);
        Configure(r.attrs);
        int kind = 99;
        EXPECT_EQ(helper.GetFileSignKind(library_.c_str(), &kind), r.result);
        EXPECT_EQ(kind, r.kind);
        ++n;
        Counters c = Read(helper.Module());
        EXPECT_EQ(c.created, n);
        EXPECT_EQ(c.released, n) << "object kept";
    }
}

TEST_F(ZeqBaseStandIn, ObjectRoadFailures) {
    CZeqBaseExportFuncs helper;
    // A short export table hides entry 10 even when the library offers it.
    Configure("offer_entry10=1\r\nexport_count=10\r\n");
    ASSERT_TRUE(helper.AttachLoaded(Load()));
    EXPECT_EQ(helper.ExportCount(), 10u);

    Configure("open_fails=1\r\nattr4=0x2000\r\n");
    int kind = 99;
    EXPECT_FALSE(helper.GetFileSignKind(library_.c_str(), &kind));
    EXPECT_EQ(kind, -1);
    Counters c = Read(helper.Module());
    EXPECT_EQ(c.entry10Calls, 0);
    EXPECT_EQ(c.created, 1);
    EXPECT_EQ(c.released, 1) << "object kept after a failed open";

    Configure("create_fails_filesign=1\r\nattr4=0x2000\r\n");
    EXPECT_FALSE(helper.GetFileSignKind(library_.c_str(), &kind));
    EXPECT_EQ(Read(helper.Module()).created, 1);
}

}  // namespace
