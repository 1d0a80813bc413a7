// Theme packages: what a good package holds, and that a truncated or lying
// one is refused before anything of it is mounted.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "package.h"
#include "vistels_fixture_paths.h"

namespace {

using vistels::Bytes;
using vistels::PackageInfo;
using vistels::ParsePackage;

// Gives back the whole file. The check is an EXPECT because a fatal ASSERT can't be used in a
// function that returns a value, so after a failed read the caller still goes on with whatever b
// holds.
Bytes ReadAll(const std::wstring& path) {
    Bytes b;
    EXPECT_TRUE(vistels::ReadDiskFile(path, &b, 1 << 26)) << testsupport::WideToUtf8(path);
    return b;
}

// Reads the low byte first, as ZIP stores its numbers: bytes 50 4B give 0x4B50. There is no bounds
// check, so at + 1 must be inside b.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// The upper half is widened to uint32_t before the shift; as a promoted int, a half of 0x8000 or
// more would shift into the sign bit.
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16); }
// Keeps just the low 16 bits of v, so a count of 0xFFFF raised by one would be written as 0.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// Where the good package's structures are; found independently of the
// reader under test.
struct Layout {
    size_t end = 0, central = 0, local = 0, nameLen = 0, data = 0;
};
// Walks backwards from the end of the file: the end record gives the central directory, whose
// first entry gives the first member's local header. All the fields except end and central
// therefore describe the first member alone. The signature checks fail if the trailer's length
// ever changes, since end is computed from it and not searched for.
Layout Locate(const Bytes& b) {
    Layout l;
    // 38 UTF-16 units of two bytes each, so the end record starts 22 + 76 = 98 bytes before the
    // end of the file.
    const size_t commentLen = 76;
    l.end = b.size() - 22 - commentLen;
    EXPECT_EQ(Get32(b, l.end), 0x06054b50u);
    l.central = Get32(b, l.end + 16);
    EXPECT_EQ(Get32(b, l.central), 0x02014b50u);
    l.local = Get32(b, l.central + 42);
    l.nameLen = Get16(b, l.central + 28);
    // The name and extra lengths come from the local header, because its extra field may differ in
    // length from the central one.
    l.data = l.local + 30 + Get16(b, l.local + 26) + Get16(b, l.local + 28);
    return l;
}

TEST(VistelsPackage, BuiltPackageHoldsTheFolderStoredWithFolderEntriesAndTheSkinTrailer) {
    Bytes pkg = ReadAll(VistelsPackagePath());
    PackageInfo info;
    std::string why;
    ASSERT_TRUE(ParsePackage(pkg.data(), pkg.size(), &info, &why)) << why;

    struct Expect {
        const wchar_t* name;
        bool folder;
        const wchar_t* staged;  // the file the member must equal
    } expected[] = {
        {L"NoMark.xml", false, L"NoMark.xml"},       {L"Test.xml", false, L"Test.xml"},
        {L"Images/", true, nullptr},                 {L"Images/bar.png", false, L"Images\\bar.png"},
        {L"Images/btn.png", false, L"Images\\btn.png"}, {L"Images/green.png", false, L"Images\\green.png"},
    };
    // Fatal, because the loop indexes expected with the member's number. Members are compared by
    // position, so their order in the package is checked too.
    ASSERT_EQ(info.members.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < info.members.size(); ++i) {
        const auto& m = info.members[i];
        SCOPED_TRACE(testsupport::WideToUtf8(m.name));
        EXPECT_EQ(m.name, expected[i].name);
        EXPECT_EQ(m.folder, expected[i].folder);
        // Stored: the member's bytes are the file's bytes, in place.
        if (expected[i].staged) {
            Bytes file = ReadAll(VistelsStagedDir() + L"\\" + expected[i].staged);
            // The sizes must agree before memcmp, which would otherwise read past the end of the
            // shorter buffer.
            ASSERT_EQ(m.size, file.size());
            EXPECT_EQ(0, memcmp(pkg.data() + m.offset, file.data(), file.size()));
        } else {
            EXPECT_EQ(m.size, 0u);
        }
    }
    // Every entry says "stored" in both headers.
    Layout l = Locate(pkg);
    // Steps through the central entries: 46 fixed bytes, then name, extra field and comment. The
    // ten letters of NoMark.xml alone make the first step at least 56.
    size_t c = l.central;
    for (size_t i = 0; i < info.members.size(); ++i) {
        EXPECT_EQ(Get16(pkg, c + 10), 0) << "central method of member " << i;
        EXPECT_EQ(Get16(pkg, Get32(pkg, c + 42) + 8), 0) << "local method of member " << i;
        c += 46 + Get16(pkg, c + 28) + Get16(pkg, c + 30) + Get16(pkg, c + 32);
    }
    // The comment: 76 bytes of UTF-16LE, no byte-order mark.
    const wchar_t* text = L"<!--Zeqskin ver=\"1.0.0.1011\" crc=\"\"-->";
    ASSERT_EQ(info.comment.size(), 76u);
    for (size_t i = 0; i < 38; ++i) {
        // The low byte of each unit comes first. The text is plain ASCII, so each high byte has to
        // be 0.
        EXPECT_EQ(info.comment[2 * i], static_cast<uint8_t>(text[i] & 0xFF)) << i;
        EXPECT_EQ(info.comment[2 * i + 1], static_cast<uint8_t>(text[i] >> 8)) << i;
    }
}

// Each case puts one lie into a fresh copy of the good package, then tries it twice: in memory
// through ParsePackage, and from disk through MountPackage.
TEST(VistelsPackage, LyingPackagesAreRefused) {
    const Bytes good = ReadAll(VistelsPackagePath());
    const Layout l = Locate(good);
    auto patchName = [&](Bytes& b, bool local, bool central, const char* name) {
        // Replacement names must keep the old length, so that offsets and lengths stay true and
        // the name is the sole lie. A failure here leaves just the lambda; the copy is then
        // unchanged and the comparison with good in the loop stops the test.
        ASSERT_EQ(strlen(name), l.nameLen);
        if (local) memcpy(&b[l.local + 30], name, l.nameLen);
        if (central) memcpy(&b[l.central + 46], name, l.nameLen);
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> mutate;
    } cases[] = {
        {"comment longer than the file", [&](Bytes& b) { Put16(b, l.end + 20, 77); }},
        {"comment shorter than the file", [&](Bytes& b) { Put16(b, l.end + 20, 74); }},
        {"directory starts past the end", [&](Bytes& b) { Put32(b, l.end + 16, (uint32_t)b.size()); }},
        {"directory size too large", [&](Bytes& b) { Put32(b, l.end + 12, Get32(b, l.end + 12) + 1); }},
        {"directory size too small", [&](Bytes& b) { Put32(b, l.end + 12, Get32(b, l.end + 12) - 1); }},
        {"one member more than listed", [&](Bytes& b) {
             // Both counts are raised together so that they still agree, and only walking the
             // directory can show the lie. A later case makes them disagree.
             Put16(b, l.end + 8, Get16(b, l.end + 8) + 1);
             Put16(b, l.end + 10, Get16(b, l.end + 10) + 1);
         }},
        {"one member fewer than listed", [&](Bytes& b) {
             Put16(b, l.end + 8, Get16(b, l.end + 8) - 1);
             Put16(b, l.end + 10, Get16(b, l.end + 10) - 1);
         }},
        {"member counts disagree", [&](Bytes& b) { Put16(b, l.end + 8, Get16(b, l.end + 8) + 1); }},
        {"second disk", [&](Bytes& b) { Put16(b, l.end + 4, 1); }},
        {"compressed member", [&](Bytes& b) {
             // Both headers name the same method, so the refusal can't come from a mismatch
             // between them; the next case covers that.
             Put16(b, l.central + 10, 8);
             Put16(b, l.local + 8, 8);
         }},
        {"compressed in the local header only", [&](Bytes& b) { Put16(b, l.local + 8, 8); }},
        {"encrypted member", [&](Bytes& b) { Put16(b, l.central + 8, Get16(b, l.central + 8) | 1); }},
        {"stored sizes disagree", [&](Bytes& b) { Put32(b, l.central + 20, Get32(b, l.central + 20) + 1); }},
        {"member runs past the directory", [&](Bytes& b) {
             // Both sizes get the same huge value, which keeps them equal as stored data requires
             // and leaves the range as what is wrong.
             Put32(b, l.central + 20, 0x7FFFFFF0);
             Put32(b, l.central + 24, 0x7FFFFFF0);
         }},
        {"local header past the directory", [&](Bytes& b) { Put32(b, l.central + 42, Get32(b, l.end + 16)); }},
        {"local header offset beyond the file", [&](Bytes& b) { Put32(b, l.central + 42, 0xFFFFFFF0u); }},
        {"local header offset off by one", [&](Bytes& b) { Put32(b, l.central + 42, (uint32_t)l.local + 1); }},
        {"local name length lies", [&](Bytes& b) { Put16(b, l.local + 26, 0xFFFF); }},
        {"central name length lies", [&](Bytes& b) { Put16(b, l.central + 28, 0xFFFF); }},
        {"name climbs out of the folder", [&](Bytes& b) { patchName(b, true, true, "../ark.xml"); }},
        {"absolute name", [&](Bytes& b) { patchName(b, true, true, "/NoMark.xm"); }},
        {"drive name", [&](Bytes& b) { patchName(b, true, true, "C:oMark.xm"); }},
        {"local and central names differ", [&](Bytes& b) { patchName(b, true, false, "NoMarx.xml"); }},
        {"member bytes changed", [&](Bytes& b) { b[l.data] ^= 0x20; }},
        {"no end record", [&](Bytes& b) { Put32(b, l.end, 0); }},
    };
    testsupport::ScratchDir scratch;
    // Numbers a folder for each case, so that nothing mounted for one case can be found by the
    // next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        c.mutate(b);
        // Guards the table itself: a mutation that changed nothing would test the good package.
        ASSERT_NE(b, good);
        PackageInfo info;
        std::string why;
        EXPECT_FALSE(ParsePackage(b.data(), b.size(), &info, &why));
        EXPECT_FALSE(why.empty());
        // Mounted from disk: refused, and nothing of it appears.
        std::wstring dir = scratch.File(L"p" + std::to_wstring(n++));
        CreateDirectoryW(dir.c_str(), nullptr);
        std::wstring path = dir + L"\\Bad.ui";
        // The string is built from a range, so zero bytes in the package are written too and don't
        // end it early.
        ASSERT_TRUE(testsupport::WriteTextFile(path, std::string(b.begin(), b.end())));
        EXPECT_TRUE(FAILED(vistels::Vfs::Get().MountPackage(path)));
        Bytes out;
        // The header cases edit the first member, NoMark.xml. Looking for Test.xml and Images
        // shows whether the other members slipped in after a bad one.
        EXPECT_FALSE(vistels::Vfs::Get().Read(dir + L"\\Test.xml", &out));
        EXPECT_FALSE(vistels::Vfs::Get().IsMounted(dir + L"\\Images"));
    }
}

TEST(VistelsPackage, EveryTruncationIsRefusedAndCorruptionNeverReachesOutside) {
    const Bytes good = ReadAll(VistelsPackagePath());
    // Tries each shorter length from 0 up to one byte less than the whole. The null last argument
    // means the reader has to cope without a place for its reason.
    for (size_t len = 0; len < good.size(); ++len) {
        PackageInfo info;
        ASSERT_FALSE(ParsePackage(good.data(), len, &info, nullptr)) << "accepted " << len << " of " << good.size();
    }
    // Single corrupted bytes anywhere: whatever the reader accepts must lie
    // inside the bytes it was given.
    uint32_t seed = 12345;
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes b = good;
        seed = seed * 1103515245u + 12345u;
        // Takes the position from the upper bits, since the low bits of such a generator repeat
        // after short cycles.
        size_t at = (seed >> 8) % b.size();
        seed = seed * 1103515245u + 12345u;
        // Flips exactly one bit, so the byte is sure to differ from the original.
        b[at] ^= static_cast<uint8_t>(1u << ((seed >> 16) % 8));
        PackageInfo info;
        if (ParsePackage(b.data(), b.size(), &info, nullptr)) {
            ++accepted;
            for (const auto& m : info.members) {
                // The offset is checked first, so that the subtraction in the next check can't
                // wrap below zero. Crc32 may read the range only after both have held.
                ASSERT_LE(m.offset, b.size());
                ASSERT_LE(m.size, b.size() - m.offset);
                ASSERT_EQ(vistels::Crc32(b.data() + m.offset, m.size), m.crc);
            }
        }
    }
    // Most flips land in checked fields or member data; a few (times,
    // attributes, the comment's text) do not matter.
    EXPECT_LT(accepted, 3000);
}

TEST(VistelsPackage, MountedMembersAreFoundAtThePackageFolderIgnoringCaseAndSlashes) {
    ASSERT_TRUE(SUCCEEDED(vistels::Vfs::Get().MountPackage(VistelsPackagePath())));
    const std::wstring base = VistelsThemesDir() + L"\\TestSkin";
    Bytes green = ReadAll(VistelsStagedDir() + L"\\Images\\green.png");
    // The last form must be reduced first: \.\Images\..\Images\green.png comes down to
    // \Images\green.png.
    for (const wchar_t* rel : {L"\\Images\\green.png", L"/IMAGES/GREEN.PNG", L"\\images/Green.png", L"\\.\\Images\\..\\Images\\green.png"}) {
        SCOPED_TRACE(testsupport::WideToUtf8(rel));
        Bytes got;
        ASSERT_TRUE(vistels::Vfs::Get().Read(base + rel, &got));
        EXPECT_EQ(got, green);
    }
    // Nothing of the package exists on disk there: the layout is only
    // inside it.
    EXPECT_EQ(GetFileAttributesW((base + L"\\Test.xml").c_str()), INVALID_FILE_ATTRIBUTES);
    Bytes got;
    EXPECT_TRUE(vistels::Vfs::Get().Read(base + L"\\test.XML", &got));
    EXPECT_FALSE(vistels::Vfs::Get().Read(base + L"\\Images", &got)) << "a folder is no file";
    // A folder entry can be asked about but not read, which is why this succeeds where the Read
    // above fails.
    EXPECT_TRUE(vistels::Vfs::Get().IsMounted(base + L"\\Images"));
    EXPECT_FALSE(vistels::Vfs::Get().Read(base + L"\\Images\\absent.png", &got));
    // A package's members belong to its own folder only.
    EXPECT_FALSE(vistels::Vfs::Get().Read(VistelsThemesDir() + L"\\Test.xml", &got));
}

}  // namespace
