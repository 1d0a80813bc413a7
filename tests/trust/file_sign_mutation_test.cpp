#include <gtest/gtest.h>

#include <algorithm>

#include "file_sign.h"
#include "pe_fixture_util.h"

using namespace petest;

namespace {

struct Verdict {
    BOOL result;
    FileSignVerdict verdict;
    uint32_t kind;
};

Verdict VerifyBytes(const testsupport::ScratchDir& dir, const Bytes& bytes) {
    std::wstring path = dir.File(L"mutant.bin");
    EXPECT_TRUE(WriteAll(path, bytes));
    std::vector<unsigned char> buffer(kFileSignBufferSize);
    FileSignatureInfo info = {};
    info.buffer = buffer.data();
    info.bufferSize = kFileSignBufferSize;
    Verdict v = {FALSE, (FileSignVerdict)0xEE, 0xEE};
    v.result = VerifyFileSignatureW(path.c_str(), &v.verdict, &info);
    v.kind = info.kind;
    return v;
}

// About `count` offsets spread over [from, to), both ends included.
std::vector<size_t> Sample(size_t from, size_t to, size_t count) {
    std::vector<size_t> out;
    if (to <= from) return out;
    size_t step = (to - from) / count + 1;
    for (size_t o = from; o < to; o += step) out.push_back(o);
    if (out.back() != to - 1) out.push_back(to - 1);
    return out;
}

size_t CertTableOffset(const Bytes& b) { return Get32(b, Layout(b).securityEntry); }
size_t CertTableSize(const Bytes& b) { return Get32(b, Layout(b).securityEntry + 4); }

size_t Find(const Bytes& b, const std::string& text) {
    auto it = std::search(b.begin(), b.end(), text.begin(), text.end());
    return it == b.end() ? 0 : (size_t)(it - b.begin());
}

struct Sweep {
    std::wstring fixture;
    FileSignKind kind;
    std::vector<size_t> covered;   // a flip must give verdict 1
    std::vector<size_t> excluded;  // a flip must keep verdict 3
    bool fixCheckSum;              // the entry form checks CheckSum first; keep it right
};

}  // namespace

// Flips sampled bytes of each form's signed ranges, and bytes each form
// leaves out.
TEST(FileSignMutation, SignedBytesAreCoveredExcludedBytesAreNot) {
    std::vector<Sweep> sweeps;
    for (const wchar_t* arch : {L"i686", L"x86_64"}) {
        const std::wstring a = arch;
        {
            // Trailer: everything in front of the trailer's end but the
            // CheckSum, the security entry and the signature itself; not the
            // certificate table behind it, here an Authenticode stand-in.
            std::wstring path = Fixture(L"file_sign\\exe_trailer-" + a + L".exe");
            Bytes b = ReadAll(path);
            ASSERT_FALSE(b.empty());
            Layout l(b);
            size_t trailer = b.size() - CertTableSize(b) - kSignatureTrailerSize;
            Sweep s{path, FileSignKindTrailer, {}, {}, false};
            s.covered = Sample(l.sections[0].pointerToRawData, trailer, 40);
            for (size_t o : {(size_t)0x40, (size_t)0x7F, l.lfanew + 8, trailer + 4, trailer + 140, trailer + 657})
                s.covered.push_back(o);
            s.excluded = {l.checkSum, l.checkSum + 3};
            ASSERT_EQ(CertTableSize(b), 16u);
            for (size_t o = b.size() - 6; o < b.size(); ++o) s.excluded.push_back(o);
            sweeps.push_back(s);
        }
        {
            // Certificate entry: the whole file but the CheckSum, the
            // security entry and the 0xF000 entries, plus the entry's
            // attribute records; another 0xF000 entry is left out.
            std::wstring path = Fixture(L"file_sign\\exe_cert_extra-" + a + L".exe");
            Bytes b = ReadAll(path);
            ASSERT_FALSE(b.empty());
            Layout l(b);
            size_t table = CertTableOffset(b);
            uint32_t signedLength = Get32(b, table);
            Sweep s{path, FileSignKindCertType2, {}, {}, true};
            s.covered = Sample(0x40, table, 50);
            s.covered.erase(std::remove_if(s.covered.begin(), s.covered.end(), [&](size_t o) {
                                return o >= l.lfanew && o < l.sectionTable + 40 * l.sections.size();
                            }),
                            s.covered.end());
            s.covered.push_back(l.lfanew + 8);  // TimeDateStamp
            // The value of record 8, the first attribute record.
            ASSERT_EQ(Get16(b, table + 140), 8);
            for (size_t o = table + 144; o < table + 152; o += 3) s.covered.push_back(o);
            size_t second = table + ((signedLength + 7) & ~7u);
            ASSERT_EQ(Get16(b, second + 6), 0xF000);
            for (size_t o : Sample(second + 8, second + ((Get32(b, second) + 7) & ~7u), 6)) s.excluded.push_back(o);
            sweeps.push_back(s);
        }
        {
            // Resource: the bytes in front of the resource directory; the
            // resource data behind it are not covered.
            std::wstring path = Fixture(L"file_sign\\resource-" + a + L".dll");
            Bytes b = ReadAll(path);
            ASSERT_FALSE(b.empty());
            Layout l(b);
            size_t directory = l.Find(".rsrc")->pointerToRawData;
            Sweep s{path, FileSignKindResource, {}, {}, false};
            s.covered = Sample(0x40, directory, 40);
            s.covered.erase(std::remove_if(s.covered.begin(), s.covered.end(),
                                           [&](size_t o) { return o >= l.lfanew && o < l.sectionTable + 40 * l.sections.size(); }),
                            s.covered.end());
            s.covered.push_back(l.lfanew + 8);  // TimeDateStamp
            size_t data = Find(b, "fixture data");
            ASSERT_NE(data, 0u);
            s.excluded = {l.checkSum, l.checkSum + 2, data, data + 5};
            sweeps.push_back(s);
        }
    }
    {
        // The native image with the marker block: the block is left out of the trailer's digest.
        std::wstring path = Fixture(L"file_sign\\driver_trailer-i686.sys");
        Bytes b = ReadAll(path);
        ASSERT_FALSE(b.empty());
        Layout l(b);
        size_t trailer = b.size() - CertTableSize(b) - kSignatureTrailerSize;
        Sweep s{path, FileSignKindTrailer, Sample(l.sections[0].pointerToRawData, trailer, 30), {}, false};
        s.covered.push_back(0x7F);
        s.excluded = Sample(128 + 4, 128 + 144, 12);
        s.excluded.push_back(l.checkSum + 1);
        sweeps.push_back(s);
    }

    testsupport::ScratchDir dir;
    for (const Sweep& s : sweeps) {
        SCOPED_TRACE(testsupport::WideToUtf8(s.fixture));
        const Bytes original = ReadAll(s.fixture);
        Verdict base = VerifyBytes(dir, original);
        ASSERT_TRUE(base.result);
        ASSERT_EQ(base.verdict, FileSignValid);
        ASSERT_EQ(base.kind, (uint32_t)s.kind);
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<size_t>& offsets = pass == 0 ? s.covered : s.excluded;
            for (size_t offset : offsets) {
                SCOPED_TRACE(testing::Message() << (pass == 0 ? "covered " : "excluded ") << "0x" << std::hex
                                                << offset);
                Bytes b = original;
                b[offset] ^= 0xFF;
                if (s.fixCheckSum) FixCheckSum(b);
                Verdict v = VerifyBytes(dir, b);
                ASSERT_TRUE(v.result);
                EXPECT_EQ(v.verdict, pass == 0 ? FileSignInvalid : FileSignValid);
                EXPECT_EQ(v.kind, (uint32_t)s.kind);
            }
        }
    }
}
