#include <gtest/gtest.h>

#include "file_sign.h"
#include "keys.h"
#include "pe_fixture_util.h"

using namespace petest;

namespace {

constexpr uint32_t kNoCheck = 0xFFFFFFFF;

struct Outcome {
    BOOL result = FALSE;
    FileSignVerdict verdict = (FileSignVerdict)0xEE;
    FileSignatureInfo info = {};
    std::vector<unsigned char> buffer;
};

Outcome Verify(const std::wstring& path, uint32_t bufferSize = kFileSignBufferSize) {
    Outcome o;
    o.buffer.resize(bufferSize ? bufferSize : 1);
    o.info.buffer = o.buffer.data();
    o.info.bufferSize = bufferSize;
    o.result = VerifyFileSignatureW(path.c_str(), &o.verdict, &o.info);
    return o;
}

std::wstring Signed(const std::wstring& variant, const wchar_t* arch, const wchar_t* ext) {
    return Fixture(L"file_sign\\" + variant + L"-" + arch + L"." + ext);
}

// dwLength of the first certificate-table entry of type 0xF000.
uint32_t FirstF000Length(const Bytes& b) {
    Layout l(b);
    size_t at = Get32(b, l.securityEntry), end = at + Get32(b, l.securityEntry + 4);
    while (at + 8 <= end) {
        if (Get16(b, at + 6) == 0xF000) return Get32(b, at);
        at += (Get32(b, at) + 7) & ~7u;
    }
    return 0;
}

}  // namespace

// Every signed fixture: what the verifier must answer, for PE32 and PE32+.
TEST(FileSignVerify, FormsPrecedenceAndFaults) {
    struct Row {
        const wchar_t* variant;
        const wchar_t* ext;
        BOOL result;
        uint32_t verdict, kind, status;
    };
    const Row rows[] = {
        // trailer alone decides when present
        {L"trailer", L"dll", 1, 3, 4, 0},
        {L"trailer_authenticode", L"dll", 1, 3, 4, 0},
        {L"exe_trailer", L"exe", 1, 3, 4, 0},
        {L"trailer_corrupt", L"dll", 1, 1, 4, 0},
        {L"trailer_wrong_key", L"dll", 1, 1, 4, 0},
        {L"trailer_over_corrupt_cert", L"dll", 1, 3, 4, 0},
        {L"corrupt_trailer_over_cert", L"dll", 1, 1, 4, 0},
        {L"corrupt_trailer_over_resource", L"dll", 1, 1, 4, 0},
        // a trailer of version 2 is no trailer
        {L"trailer_v2_over_cert", L"dll", 1, 3, 1, 0},
        {L"trailer_v2_over_resource", L"dll", 1, 3, 3, 0},
        {L"trailer_v2_alone", L"exe", 1, 0, 0, 1},
        // certificate-table entry: kinds, expiry, faults; the first 0xF000 entry decides
        {L"cert_kind0", L"dll", 1, 0, 0, 0},
        {L"cert_kind1", L"dll", 1, 3, 1, 0},
        {L"cert_kind2", L"dll", 1, 3, 2, 0},
        {L"exe_cert", L"exe", 1, 3, 2, 0},
        {L"cert_expiry_zero", L"dll", 1, 3, 1, 0},
        {L"cert_expiry_past", L"dll", 1, 2, 1, 0},
        {L"cert_expiry_future", L"dll", 1, 3, 1, 0},
        {L"cert_bad_padding", L"dll", 1, 1, 1, 0},
        {L"cert_bad_checksum", L"dll", 1, 1, 1, 0},
        {L"cert_corrupt", L"dll", 1, 1, 1, 0},
        {L"cert_wrong_key", L"dll", 1, 1, 1, 0},
        {L"cert_lead_broken", L"dll", 1, 1, 0, 1},
        {L"cert_lead_type1", L"dll", 1, 0, 0, 0},
        {L"cert_extra_copy", L"dll", 1, 3, 1, 0},
        {L"cert_authenticode", L"dll", 1, 3, 1, 0},
        {L"cert_oversize", L"dll", 0, kNoCheck, kNoCheck, 2},
        // resource signature
        {L"resource", L"dll", 1, 3, 3, 0},
        {L"resource_corrupt", L"dll", 1, 1, 3, 0},
        {L"resource_wrong_key", L"dll", 1, 1, 3, 0},
        {L"resource_127", L"dll", 1, 0, 0, 1},
        {L"resource_129", L"dll", 1, 0, 0, 1},
    };
    for (const wchar_t* arch : {L"i686", L"x86_64"}) {
        for (const Row& r : rows) {
            std::wstring path = Signed(r.variant, arch, r.ext);
            SCOPED_TRACE(testsupport::WideToUtf8(std::wstring(r.variant) + L"-" + arch));
            ASSERT_TRUE(testsupport::Exists(path)) << "fixture missing";
            Outcome o = Verify(path);
            EXPECT_EQ(o.result, r.result);
            EXPECT_EQ(o.info.status, r.status);
            if (!r.result) {
                EXPECT_EQ(o.verdict, (FileSignVerdict)0xEE) << "no verdict is stored on an error";
                continue;
            }
            EXPECT_EQ(o.verdict, r.verdict);
            EXPECT_EQ(o.info.kind, r.kind);
        }
    }

    // The native image with the marker block, and files nobody signed.
    const struct {
        std::wstring path;
        uint32_t verdict, kind, status;
    } more[] = {
        {Signed(L"driver_trailer", L"i686", L"sys"), 3, 4, 0},
        {Signed(L"driver_cert", L"i686", L"sys"), 3, 1, 0},
        {Fixture(L"pe\\exe-i686.exe"), 0, 0, 1},
        {Fixture(L"pe\\exe-x86_64.exe"), 0, 0, 1},
        {Fixture(L"pe\\dll-i686.dll"), 1, 3, 0},  // the placeholder is no signature
        {Fixture(L"pe\\dll-x86_64.dll"), 1, 3, 0},
    };
    for (const auto& m : more) {
        SCOPED_TRACE(testsupport::WideToUtf8(m.path));
        Outcome o = Verify(m.path);
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.verdict, m.verdict);
        EXPECT_EQ(o.info.kind, m.kind);
        EXPECT_EQ(o.info.status, m.status);
    }
}

TEST(FileSignVerify, TheResultRecord) {
    // Attribute texts point into the caller's buffer; size is the entry's.
    const std::wstring kind1 = Signed(L"cert_kind1", L"x86_64", L"dll");
    Outcome o = Verify(kind1);
    ASSERT_TRUE(o.result);
    ASSERT_EQ(o.verdict, FileSignValid);
    EXPECT_EQ(o.info.size, FirstF000Length(ReadAll(kind1)));
    ASSERT_NE(o.info.text4, nullptr);
    ASSERT_NE(o.info.text7, nullptr);
    EXPECT_STREQ(o.info.text4, L"Zeq");
    EXPECT_STREQ(o.info.text7, L"Fixture");
    EXPECT_EQ(o.info.text5, nullptr);
    EXPECT_EQ(o.info.text6, nullptr);
    const unsigned char* begin = o.buffer.data();
    EXPECT_GE((const unsigned char*)o.info.text4, begin);
    EXPECT_LT((const unsigned char*)o.info.text7, begin + o.info.size);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t signedAt = ((uint64_t)o.info.time8.dwHighDateTime << 32) | o.info.time8.dwLowDateTime;
    uint64_t current = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
    EXPECT_GT(signedAt, current - 365ull * 86400 * 10000000) << "record 8 holds the signing time";
    EXPECT_LE(signedAt, current + 86400ull * 10000000);
    EXPECT_EQ(o.info.expiry.dwHighDateTime | o.info.expiry.dwLowDateTime, 0u);

    Outcome future = Verify(Signed(L"cert_expiry_future", L"i686", L"dll"));
    ASSERT_TRUE(future.result);
    uint64_t expiry = ((uint64_t)future.info.expiry.dwHighDateTime << 32) | future.info.expiry.dwLowDateTime;
    EXPECT_GT(expiry, current);

    // The same record reused: kind to expiry start from zero in every call.
    FileSignVerdict verdict;
    ASSERT_TRUE(VerifyFileSignatureW(Signed(L"trailer", L"i686", L"dll").c_str(), &verdict, &o.info));
    EXPECT_EQ(o.info.kind, (uint32_t)FileSignKindTrailer);
    EXPECT_EQ(o.info.text4, nullptr);
    EXPECT_EQ(o.info.time8.dwLowDateTime | o.info.time8.dwHighDateTime, 0u);

    // Caller's buffer too small: status 2 and the size needed.
    Outcome small = Verify(kind1, 100);
    EXPECT_FALSE(small.result);
    EXPECT_EQ(small.info.status, (uint32_t)FileSignStatusBufferTooSmall);
    EXPECT_EQ(small.info.size, FirstF000Length(ReadAll(kind1)));
    EXPECT_EQ(ErrorPart()->type, (uint32_t)THREADERROR_LIBRARY);
    EXPECT_EQ(ErrorPart()->code, 5u);
    Outcome oversize = Verify(Signed(L"cert_oversize", L"i686", L"dll"));
    EXPECT_EQ(oversize.info.size, 8200u);

    // No buffer, or one of size 0: status 3.
    FileSignatureInfo none = {};
    EXPECT_FALSE(VerifyFileSignatureW(kind1.c_str(), &verdict, &none));
    EXPECT_EQ(none.status, (uint32_t)FileSignStatusNoBuffer);
    Outcome empty = Verify(kind1, 0);
    EXPECT_FALSE(empty.result);
    EXPECT_EQ(empty.info.status, (uint32_t)FileSignStatusNoBuffer);
}

TEST(FileSignVerify, ErrorsLeaveTheRecordAsTheCallerSetIt) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(testsupport::WriteTextFile(dir.File(L"notes.txt"), "These notes are not a program.\r\n"));
    const struct {
        std::wstring path;
        uint32_t type, code;
    } cases[] = {
        {dir.File(L"notes.txt"), THREADERROR_LIBRARY, 1},
        {dir.File(L"missing.dll"), THREADERROR_WIN32, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.path));
        unsigned char buffer[64];
        FileSignatureInfo info = {};
        info.status = 9;
        info.kind = 0x77;
        info.text5 = L"caller";
        info.size = 12;
        info.buffer = buffer;
        info.bufferSize = sizeof buffer;
        FileSignVerdict verdict = (FileSignVerdict)0xEE;
        EXPECT_FALSE(VerifyFileSignatureW(c.path.c_str(), &verdict, &info));
        EXPECT_EQ(verdict, (FileSignVerdict)0xEE);
        EXPECT_EQ(info.status, (uint32_t)FileSignStatusNothing);
        EXPECT_EQ(info.kind, 0x77u);
        EXPECT_STREQ(info.text5, L"caller");
        EXPECT_EQ(ErrorPart()->type, c.type);
        EXPECT_EQ(ErrorPart()->code, c.code);
    }
}

// Without a record the verifier uses an 8,192-byte buffer of its own.
TEST(FileSignVerify, WithoutARecord) {
    const struct {
        const wchar_t* variant;
        BOOL result;
        FileSignVerdict verdict;
    } cases[] = {
        {L"trailer", 1, FileSignValid},
        {L"cert_kind2", 1, FileSignValid},
        {L"cert_expiry_past", 1, FileSignExpired},
        {L"resource_corrupt", 1, FileSignInvalid},
        {L"cert_oversize", 0, FileSignNoSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.variant));
        File file(Signed(c.variant, L"i686", L"dll"));
        ASSERT_TRUE(file.ok());
        FileSignVerdict verdict = (FileSignVerdict)0xEE;
        EXPECT_EQ(VerifyFileSignature(file.get(), &verdict, nullptr, &FileSignKeyPrimary, &FileSignKeyResource),
                  c.result);
        if (c.result) {
            EXPECT_EQ(verdict, c.verdict);
        }
    }
    // The keys are the caller's: the resource key in the primary's place fails the entry.
    File file(Signed(L"cert_kind1", L"x86_64", L"dll"));
    FileSignVerdict verdict;
    ASSERT_TRUE(VerifyFileSignature(file.get(), &verdict, nullptr, &FileSignKeyResource, &FileSignKeyResource));
    EXPECT_EQ(verdict, FileSignInvalid);
}
