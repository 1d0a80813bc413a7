// The cabinet library against the system's Cabinet.dll, with archives that
// tests/installer/cabinet_fixtures.py writes at build time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cab_extract.h"
#include "support/links.h"
#include "support/test_support.h"

using namespace testsupport;

namespace {

// Extracts prepared archives through the Cabinet library and compares the files on disk, the error
// codes and the printed report with fixed expectations. A typical test takes an archive path from
// Fixture, extracts into a ScratchDir and passes the target to ExpectFiles, which rebuilds the
// contents with Pattern and lists the result with Tree. Tests that need an error code, a callback
// or an override drive CExtract directly: callbacks are set first, CreateFdiContext runs on the
// owning thread, then ExtractFile. The throwing callbacks share g_thrown, which must be set before
// the run that reads it.
std::wstring Fixture(const wchar_t* name) { return ModuleFolder() + L"\\..\\fixtures\\cabinet\\" + name; }

// Mirrors pattern() of the fixture script.
std::string Pattern(uint32_t seed, size_t size) {
    std::string out(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits, which the sequence relies on. Seed 1 gives
        // 1103527590 (0x41C67EA6) after one step, and bits 16 to 23 make the first byte 0xC6.
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>((x >> 16) & 0xFF);
    }
    return out;
}

// Returns false when the file cannot be opened and then leaves *out untouched. An empty file gives
// true and an empty string, so a missing file and an empty one stay distinguishable. Binary mode
// keeps line ends and 0x1A bytes as they are.
bool ReadBytes(const std::wstring& path, std::string* out) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return false;
    out->clear();
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
}

bool IsFile(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Every file under a folder, as paths relative to it.
void ListTree(const std::wstring& root, const std::wstring& rel, std::set<std::wstring>* out) {
    // rel is either empty or ends in a backslash, so it can be joined without a separator: root
    // "r" and rel "dir\" search "r\dir\*", and a folder "sub" found there recurses with
    // "dir\sub\".
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + L"\\" + rel + L"*").c_str(), &fd);
    // A missing root adds nothing and reports nothing, so the caller sees an empty set.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = fd.cFileName;
        // Following these two entries would recurse into the same folder or its parent without
        // end.
        if (name == L"." || name == L"..") continue;
        // Folders are entered but not recorded, so an empty folder left in a target does not show
        // up in any comparison made with Tree.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListTree(root, rel + name + L"\\", out);
        else
            out->insert(rel + name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

// The set makes comparisons independent of the order in which the file system returns names. A
// folder that does not exist gives the same empty set as an empty one.
std::set<std::wstring> Tree(const std::wstring& root) {
    std::set<std::wstring> files;
    ListTree(root, L"", &files);
    return files;
}

SYSTEMTIME LocalWriteTime(const std::wstring& path) {
    // The zeroed value is what a failed query returns. Its year 0 matches no expected time, so the
    // failure shows up as a time mismatch.
    SYSTEMTIME st = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    // FileTimeToLocalFileTime applies the zone's present offset to any date, summer or winter. The
    // stored time comes back unchanged only if the file's time was set with that same offset.
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
        FileTimeToLocalFileTime(&data.ftLastWriteTime, &local))
        FileTimeToSystemTime(&local, &st);
    return st;
}

struct Expected {
    // Relative to the target and written with backslashes, because it is compared as text with the
    // names from Tree.
    const wchar_t* path;
    uint32_t seed;
    size_t size;
    // The comparison narrows this further to the read-only, hidden and system bits: 0x21 is
    // compared as 0x01, and 0x06 stays 0x06.
    DWORD attributes;  // of the extracted file, masked with 0x27
    // Cabinet entries hold DOS times, which count seconds in steps of two, so an expected second
    // has to be even, as 6 and 56 are here.
    WORD time[6];      // y, m, d, h, min, s as stored (local)
};

// Both the folder and the file name are outside ASCII, so the two path components test name
// decoding. The escapes keep the value independent of the encoding the source is compiled with.
const wchar_t kChineseName[] = L"\u4e2d\u6587\\\u540d\u5b57.txt";

// The content set every fixture of stored.cab / mszip.cab carries.
const std::vector<Expected> kContent = {
    {L"top.txt", 1, 10, 0x20, {2001, 2, 3, 4, 5, 6}},
    {L"dir\\sub\\deep.bin", 2, 100000, 0x20, {2001, 2, 3, 4, 5, 6}},
    {kChineseName, 3, 700, 0x20, {2001, 2, 3, 4, 5, 6}},
    // Stored with the "run after extraction" bit, which is not a file attribute.
    {L"readonly.txt", 4, 40000, 0x21, {2010, 6, 15, 12, 34, 56}},
    {L"hidden.txt", 5, 5, 0x06, {2001, 2, 3, 4, 5, 6}},
    {L"empty.txt", 6, 0, 0, {2001, 2, 3, 4, 5, 6}},
};

// A failed ASSERT here leaves this function but not the calling test: the remaining files and the
// tree comparison are skipped, and the caller carries on.
void ExpectFiles(const std::wstring& target, const std::vector<Expected>& files) {
    std::set<std::wstring> names;
    for (const Expected& e : files) {
        SCOPED_TRACE(WideToUtf8(e.path));
        names.insert(e.path);
        std::wstring path = target + L"\\" + e.path;
        std::string data;
        ASSERT_TRUE(ReadBytes(path, &data));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 100000 binary bytes;
        // the size is usually enough to tell a short file from a wrong one.
        EXPECT_TRUE(data == Pattern(e.seed, e.size)) << "content differs, size " << data.size();
        // Wine reports the archive bit on every file: compare the others.
        EXPECT_EQ(GetFileAttributesW(path.c_str()) & 0x07u, e.attributes & 0x07u);
        SYSTEMTIME st = LocalWriteTime(path);
        // The day of the week and the milliseconds are left out, since the table has no value for
        // them.
        WORD got[6] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
        EXPECT_EQ(std::vector<WORD>(got, got + 6), std::vector<WORD>(e.time, e.time + 6));
    }
    // Catches files that should not be there, which the loop over the expected names cannot
    // notice.
    EXPECT_EQ(Tree(target), names);
}

// Three of the archives must yield the same kContent, so a difference in just one of them points
// at how that archive is read rather than at the table.
TEST(CabinetExtract, ArchivesExtractWithNamesAttributesAndTimes) {
    struct Case {
        const wchar_t* archive;
        std::vector<Expected> files;
    } cases[] = {
        {L"stored.cab", kContent},
        {L"mszip.cab", kContent},
        {L"lzx\\content.cab", kContent},
        {L"slashes.cab",
         {{L"a\\b\\c.txt", 7, 30, 0x20, {2001, 2, 3, 4, 5, 6}}, {L"a\\d.txt", 8, 31, 0x20, {2001, 2, 3, 4, 5, 6}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.archive));
        ScratchDir dir;
        // The target and its parents do not exist yet.
        std::wstring target = dir.File(L"new\\target");
        ASSERT_TRUE(Cabinet::ExtractCabToFolder(Fixture(c.archive).c_str(), target.c_str()));
        ExpectFiles(target, c.files);
    }
}

// MSZIP blocks may refer back into the previous block: the writer does so
// (the cabinet is about one file's size, not two) and the reader follows.
TEST(CabinetExtract, MszipBlocksReferBackIntoThePreviousBlock) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(Fixture(L"history.cab").c_str(), GetFileExInfoStandard, &data));
    // The two files are identical, 60000 bytes together, and Pattern output hardly compresses by
    // itself. MSZIP cuts data into blocks of 32768 bytes: the first holds a.bin and 2768 bytes of
    // b.bin, the second the remaining 27232. Those repeat data 30000 bytes back, so a size under
    // 36000 needs matches that cross the block boundary.
    EXPECT_LT(data.nFileSizeLow, 36000u);
    ScratchDir dir;
    std::wstring target = dir.File(L"t");
    ASSERT_TRUE(Cabinet::ExtractCabToFolder(Fixture(L"history.cab").c_str(), target.c_str()));
    ExpectFiles(target, {{L"a.bin", 14, 30000, 0x20, {2001, 2, 3, 4, 5, 6}},
                         {L"b.bin", 14, 30000, 0x20, {2001, 2, 3, 4, 5, 6}}});
}

// Each LZX fixture extracts to exactly the files the fixture script wrote
// beside it.
TEST(CabinetExtract, LzxFoldersExtractByteForByte) {
    const wchar_t* cases[] = {
        L"content",  L"frame_less", L"frame",       L"frame_more", L"tiny",     L"empty",
        L"random",   L"calls",      L"repeats",     L"past_window", L"window16", L"window21",
    };
    for (const wchar_t* name : cases) {
        SCOPED_TRACE(WideToUtf8(name));
        const std::wstring expected = Fixture((std::wstring(L"lzx\\") + name).c_str());
        // The list of names comes from disk, so a file added to a fixture folder is checked
        // without a change here.
        const std::set<std::wstring> files = Tree(expected);
        // Without this, a missing fixture folder would give an empty set, and an extraction that
        // produced nothing would compare equal to it.
        ASSERT_FALSE(files.empty());
        ScratchDir dir;
        std::wstring target = dir.File(L"t");
        ASSERT_TRUE(Cabinet::ExtractCabToFolder((expected + L".cab").c_str(), target.c_str()));
        EXPECT_EQ(Tree(target), files);
        for (const std::wstring& file : files) {
            SCOPED_TRACE(WideToUtf8(file));
            std::string want, got;
            ASSERT_TRUE(ReadBytes(expected + L"\\" + file, &want));
            ASSERT_TRUE(ReadBytes(target + L"\\" + file, &got));
            // Checked apart from the content so that a failure prints both sizes.
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want) << "content differs";
        }
    }
}

// A name already in the target, a file of any attributes or a link to a
// file or a folder elsewhere, is never written through: the run fails and
// what was there, and what a link points at, stays as it was.
TEST(CabinetExtract, NothingAlreadyInTheTargetIsWrittenThrough) {
    // The names planted below all lead to entries of stored.cab: readonly.txt and top.txt are
    // files in it, and dir is the folder above sub\deep.bin.
    enum Plant { kReadOnlyFile, kFileLink, kFolderLink };
    for (Plant plant : {kReadOnlyFile, kFileLink, kFolderLink}) {
        SCOPED_TRACE(plant);
        ScratchDir dir;
        const std::wstring target = dir.File(L"target"), outside = dir.File(L"outside");
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
        const std::wstring kept = outside + L"\\system.dll";
        ASSERT_TRUE(WriteTextFile(kept, "old content that is longer than the new one"));
        // Declared outside the branches because the end of the loop still needs to know how the
        // link was made.
        links::MadeLink link;
        if (plant == kReadOnlyFile) {
            ASSERT_TRUE(WriteTextFile(target + L"\\readonly.txt", "old content"));
            ASSERT_TRUE(SetFileAttributesW((target + L"\\readonly.txt").c_str(),
                                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        } else if (plant == kFileLink) {
            link = links::MakeFileLink(target + L"\\top.txt", kept);
            ASSERT_TRUE(link.made) << link.why;
        } else {
            link = links::MakeFolderLink(links::LinkKind::Junction, target + L"\\dir", outside);
            ASSERT_TRUE(link.made) << link.why;
        }
        // The class is used instead of ExtractCabToFolder because the test needs the error code,
        // which the function's plain result does not carry.
        Cabinet::CExtract x;
        ASSERT_TRUE(x.CreateFdiContext());
        EXPECT_FALSE(x.ExtractFile(Fixture(L"stored.cab").c_str(), target.c_str(), nullptr));
        EXPECT_EQ(x.GetLastErrorCode(), Cabinet::kTargetFileFailed);
        x.CleanUp();
        std::string data;
        ASSERT_TRUE(ReadBytes(kept, &data));
        EXPECT_EQ(data, "old content that is longer than the new one");
        // Had the junction been followed, sub\deep.bin would have been created in this folder, so
        // its listing must still hold the one original file.
        EXPECT_EQ(TreeNames(outside), std::vector<std::wstring>{L"system.dll"});
        if (plant == kReadOnlyFile) {
            ASSERT_TRUE(ReadBytes(target + L"\\readonly.txt", &data));
            EXPECT_EQ(data, "old content");
            // Windows refuses to delete a read-only file, so the attribute has to go before the
            // scratch folder is cleared.
            SetFileAttributesW((target + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        if (link.hostLink) links::RemoveHostLink(plant == kFileLink ? target + L"\\top.txt" : target + L"\\dir");
    }
}

// The user pointer is the last argument of ExtractFile. The cast has no check, so a run using this
// callback must pass a vector of std::wstring there.
BOOL RecordOffered(const Cabinet::CopyFileInfo& info) {
    static_cast<std::vector<std::wstring>*>(info.user)->push_back(info.storedName);
    return TRUE;
}

TEST(CabinetExtract, UnsafeStoredNamesAreSkippedAndTheRestExtract) {
    // These sit close to refused forms: con_tents merely begins with a device name, a..b has the
    // dots inside a component, COM10 goes past the reserved single digits and lpt has no digit.
    const std::set<std::wstring> safe = {L"ok.txt",    L"dir\\ok2.txt", L"con_tents.txt",
                                         L"a..b.txt", L"COM10.txt",   L"lpt.txt"};
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    // None of these may exist after the run. The check looks at presence alone, so a file left
    // there by an earlier failed run also makes it fail.
    const std::wstring outside[] = {L"C:\\zeqcab-abs.txt", L"C:\\zeqcab-abs2.txt", L"C:\\zeqcab-drive.txt",
                                    std::wstring(windows) + L"\\zeqcab-rel.txt"};

    // Straight through the class: the check does not depend on a callback.
    {
        ScratchDir dir;
        std::wstring target = dir.File(L"t");
        std::vector<std::wstring> offered;
        Cabinet::CExtract x;
        Cabinet::Callbacks cb;
        cb.beforeCopyFile = RecordOffered;
        x.SetCallbacks(cb);
        ASSERT_TRUE(x.CreateFdiContext());
        // Skipped names do not count as a failure: the run still reports success.
        ASSERT_TRUE(x.ExtractFile(Fixture(L"unsafe.cab").c_str(), target.c_str(), &offered))
            << WideToUtf8(x.GetLastErrorText());
        EXPECT_EQ(std::set<std::wstring>(offered.begin(), offered.end()), safe);
        // The set above folds repeats together, so the count is what shows that no name was
        // offered twice.
        EXPECT_EQ(offered.size(), safe.size());
        EXPECT_EQ(Tree(target), safe);
        // Counts from the scratch folder, one level above the target, so a name that climbed out
        // with ".." would raise the number.
        EXPECT_EQ(Tree(dir.path()).size(), safe.size()) << "a file landed beside the target";
        std::string data;
        // Reading the text back shows that COM10.txt became an ordinary file with its own data.
        ASSERT_TRUE(ReadBytes(target + L"\\COM10.txt", &data));
        EXPECT_EQ(data, "safe 4");
        for (const std::wstring& p : outside) EXPECT_FALSE(IsFile(p)) << WideToUtf8(p);
    }
    // The installer's entry also skips every name with "..".
    {
        ScratchDir dir;
        std::wstring target = dir.File(L"t");
        ASSERT_TRUE(Cabinet::ExtractCabToFolder(Fixture(L"unsafe.cab").c_str(), target.c_str()));
        std::set<std::wstring> expected = safe;
        expected.erase(L"a..b.txt");
        EXPECT_EQ(Tree(target), expected);
        EXPECT_EQ(Tree(dir.path()).size(), expected.size());
    }
}

TEST(CabinetExtract, StoredNameRules) {
    struct Case {
        const wchar_t* name;
        bool safe;
    } cases[] = {
        {L"a.txt", true},        {L"dir\\sub\\a.txt", true}, {L"a..b", true},       {L"..a", true},
        {L"con_tents", true},    {L"COM10", true},          {L"LPT0.txt", true},  {L"console.txt", true},
        {L"\u4e2d\u6587", true}, {L"", false},              {L"..", false},       {L"a\\..\\..\\b", false},
        {L"a\\..", false},       {L"...", false},           {L".. ", false},      {L".", false},
        {L"\\a", false},         {L"\\\\srv\\s\\a", false}, {L"C:\\a", false},    {L"C:a", false},
        {L"a:b", false},         {L"a\\", false},           {L"a\\\\b", false},   {L"CON", false},
        {L"con.txt", false},     {L"dir\\Nul\\x", false},   {L"aux .log", false}, {L"COM1", false},
        {L"lpt9.a.b", false},    {L"com\u00b9", false},     {L"CONIN$", false},   {L"prn", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cabinet::IsSafeStoredName(c.name), c.safe) << WideToUtf8(c.name);
}

TEST(CabinetExtract, FailuresCarryTheirCodes) {
    // An archive listed with both steps must give the same code from the check alone and from a
    // full extraction.
    enum Step { kIsCabinet, kExtract };
    struct Case {
        const wchar_t* archive;
        Step step;
        int code;
    } cases[] = {
        {L"cryp.cab", kIsCabinet, Cabinet::kEncryptedNoKey},
        {L"cryp.cab", kExtract, Cabinet::kEncryptedNoKey},
        {L"notcab.bin", kIsCabinet, Cabinet::kNotACabinet},
        {L"notcab.bin", kExtract, Cabinet::kNotACabinet},
        {L"missing.cab", kIsCabinet, Cabinet::kCabinetNotFound},
        {L"truncated.cab", kExtract, Cabinet::kCorruptCabinet},
        {L"truncated_lzx.cab", kExtract, Cabinet::kCorruptCabinet},
        {L"selfloop.cab", kExtract, Cabinet::kWrongCabinet},
        {L"nextout.cab", kExtract, Cabinet::kWrongCabinet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.archive) + (c.step == kIsCabinet ? " IsCabinet" : " ExtractFile"));
        ScratchDir dir;
        Cabinet::CExtract x;
        ASSERT_TRUE(x.CreateFdiContext());
        FDICABINETINFO info = {};
        bool ok = c.step == kIsCabinet ? x.IsCabinet(Fixture(c.archive).c_str(), &info)
                                       : x.ExtractFile(Fixture(c.archive).c_str(), dir.path().c_str(), nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(x.GetLastErrorCode(), c.code);
        std::wstring text = x.GetLastErrorText();
        // Only the beginning is compared, because the text may go on after the fixed part, for
        // instance with a system error. A text shorter than the fixed part also fails.
        EXPECT_EQ(text.compare(0, wcslen(Cabinet::ErrorCodeText(c.code)), Cabinet::ErrorCodeText(c.code)), 0)
            << WideToUtf8(text);
    }
}

TEST(CabinetExtract, FailedRunsKeepFinishedFilesAndDropThePartOne) {
    // Files finished before the failure stay; the one being written is removed and later ones
    // never appear.
    struct Case {
        const wchar_t* archive;
        std::set<std::wstring> left;
    } cases[] = {
        // Cut inside the data of dir\sub\deep.bin.
        {L"truncated.cab", {L"top.txt"}},
        // The part names itself as the next one: its file comes out once.
        {L"selfloop.cab", {L"loop.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.archive));
        ScratchDir dir;
        std::wstring target = dir.File(L"t");
        EXPECT_FALSE(Cabinet::ExtractCabToFolder(Fixture(c.archive).c_str(), target.c_str()));
        // Tree ignores folders, so a dir\sub created for the dropped file would not affect this
        // comparison.
        EXPECT_EQ(Tree(target), c.left);
    }
}

TEST(CabinetExtract, MultiPartSetIsFollowed) {
    ScratchDir dir;
    // Only the first part is named. The library has to find the following one itself, and a run
    // that stopped after part1.cab without both complete files would fail below.
    ASSERT_TRUE(Cabinet::ExtractCabToFolder(Fixture(L"part1.cab").c_str(), dir.path().c_str()));
    ExpectFiles(dir.path(), {{L"one.txt", 9, 3000, 0x20, {2001, 2, 3, 4, 5, 6}},
                             {L"two.txt", 10, 3000, 0x20, {2001, 2, 3, 4, 5, 6}}});
}

// A held cabinet is read through the caller's handle alone: another file
// put under its name meanwhile is not what gets extracted, and the handle
// serves one run after another whatever its own position.
TEST(CabinetExtract, AHeldCabinetIsReadThroughItsHandleNotItsName) {
    ScratchDir dir;
    const std::wstring cabinet = dir.File(L"package.cab");
    ASSERT_TRUE(CopyFileW(Fixture(L"mszip.cab").c_str(), cabinet.c_str(), TRUE));
    // FILE_SHARE_DELETE is what allows the rename below while this handle stays open; without it
    // MoveFileW would fail with a sharing violation.
    HANDLE held = CreateFileW(cabinet.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(MoveFileW(cabinet.c_str(), dir.File(L"moved.cab").c_str()));
    // The replacement holds a.bin and b.bin, so reading through the name would leave files that
    // ExpectFiles rejects against kContent.
    ASSERT_TRUE(CopyFileW(Fixture(L"history.cab").c_str(), cabinet.c_str(), TRUE));
    // The run name is also the target folder, which keeps the runs apart. The second one starts
    // with the file position wherever the first left it.
    for (const wchar_t* run : {L"first", L"second"}) {
        SCOPED_TRACE(WideToUtf8(run));
        const std::wstring target = dir.File(run);
        EXPECT_TRUE(Cabinet::ExtractHeldCabToFolder(held, cabinet.c_str(), target.c_str()));
        ExpectFiles(target, kContent);
    }
    CloseHandle(held);
    // A readable cabinet still exists under this name, so the failure shows that the library does
    // not fall back to opening it by name.
    EXPECT_FALSE(Cabinet::ExtractHeldCabToFolder(INVALID_HANDLE_VALUE, cabinet.c_str(), dir.File(L"none").c_str()));
}

TEST(CabinetExtract, ParametersAreChecked) {
    // The rows cover an empty and a relative target, a cabinet path without a folder, and one that
    // starts at a root but names no drive. The last path has 3 + 300 + 6 = 309 characters, beyond
    // MAX_PATH (260), and must be reported as too long rather than as not found.
    struct Case {
        std::wstring cabinet;
        std::wstring target;
        int code;
    } cases[] = {
        {Fixture(L"stored.cab"), L"", Cabinet::kInvalidParameters},
        {Fixture(L"stored.cab"), L"a", Cabinet::kInvalidParameters},
        {L"stored.cab", L"C:\\t", Cabinet::kInvalidParameters},
        {L"\\stored.cab", L"C:\\t", Cabinet::kInvalidParameters},
        {L"C:\\" + std::wstring(300, L'a') + L"\\x.cab", L"C:\\t", Cabinet::kPathTooLong},
    };
    for (const Case& c : cases) {
        Cabinet::CExtract x;
        ASSERT_TRUE(x.CreateFdiContext());
        EXPECT_FALSE(x.ExtractFile(c.cabinet.c_str(), c.target.c_str(), nullptr)) << WideToUtf8(c.cabinet);
        EXPECT_EQ(x.GetLastErrorCode(), c.code) << WideToUtf8(c.cabinet);
    }
    Cabinet::CExtract x;
    // A zero length is accepted with or without a pointer, and no context is needed for the call.
    // A key with a length is refused.
    EXPECT_TRUE(x.SetDecryptKey("", 0));
    EXPECT_TRUE(x.SetDecryptKey(nullptr, 0));
    EXPECT_FALSE(x.SetDecryptKey("key", 3)) << "enciphered cabinets are not supported";
}

TEST(CabinetExtract, WriteFailureTextCarriesTheSystemError) {
    ScratchDir dir;
    // A file where the target folder should go.
    ASSERT_TRUE(WriteTextFile(dir.File(L"blocker"), "x"));
    Cabinet::CExtract x;
    ASSERT_TRUE(x.CreateFdiContext());
    // blocker is a file, so a folder cannot be created beneath it and the run fails before any
    // content is written.
    EXPECT_FALSE(x.ExtractFile(Fixture(L"slashes.cab").c_str(), dir.File(L"blocker\\t").c_str(), nullptr));
    EXPECT_EQ(x.GetLastErrorCode(), Cabinet::kTargetFileFailed);
    // Must hold before the next lines, which build the expected text from this number.
    ASSERT_NE(x.GetLastWin32Error(), 0u);
    std::wstring prefix = L"Failure writing to target file\nError " + std::to_wstring(x.GetLastWin32Error()) + L": ";
    std::wstring text = x.GetLastErrorText();
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << WideToUtf8(text);
    // Something has to follow the prefix, namely the description of the error.
    EXPECT_GT(text.size(), prefix.size());
}

TEST(CabinetExtract, InstanceIsBoundToItsThread) {
    ScratchDir dir;
    // The instance belongs to the thread that constructs it, not to the first one that calls it:
    // the call from the other thread below comes first and is still refused.
    Cabinet::CExtract x;
    // Each thread is joined at once, so x is never used from two threads at the same moment and
    // the outcome does not depend on timing.
    std::thread([&] {
        EXPECT_FALSE(x.CreateFdiContext());
        EXPECT_EQ(x.GetLastErrorCode(), Cabinet::kWrongThread);
    }).join();
    ASSERT_TRUE(x.CreateFdiContext());
    std::thread([&] {
        FDICABINETINFO info = {};
        EXPECT_FALSE(x.IsCabinet(Fixture(L"stored.cab").c_str(), &info));
        EXPECT_EQ(x.GetLastErrorCode(), Cabinet::kWrongThread);
        EXPECT_FALSE(x.ExtractFile(Fixture(L"stored.cab").c_str(), dir.path().c_str(), nullptr));
        EXPECT_EQ(x.GetLastErrorCode(), Cabinet::kWrongThread);
    }).join();
    EXPECT_TRUE(Tree(dir.path()).empty());
    // The refused calls must leave the context usable for its owner.
    EXPECT_TRUE(x.ExtractFile(Fixture(L"stored.cab").c_str(), dir.path().c_str(), nullptr));
    ExpectFiles(dir.path(), kContent);
}

TEST(CabinetExtract, OneLiveInstancePerThread) {
    ScratchDir dir;
    Cabinet::CExtract first;
    ASSERT_TRUE(first.CreateFdiContext());
    Cabinet::CExtract second;
    // Two objects may exist together on one thread; the limit applies to the context, so it is
    // this call that fails and not the constructor.
    EXPECT_FALSE(second.CreateFdiContext());
    EXPECT_EQ(second.GetLastErrorCode(), Cabinet::kInstancePerThread);
    // Another thread is free to hold its own.
    std::thread([&] {
        Cabinet::CExtract other;
        EXPECT_TRUE(other.CreateFdiContext());
    }).join();
    // CleanUp gives up the thread's place although first is still in scope. second can then retry
    // on the same object that was refused before.
    first.CleanUp();
    ASSERT_TRUE(second.CreateFdiContext());
    EXPECT_TRUE(second.ExtractFile(Fixture(L"mszip.cab").c_str(), dir.path().c_str(), nullptr));
    ExpectFiles(dir.path(), kContent);
}

TEST(CabinetExtract, ThreadsExtractAtTheSameTime) {
    ScratchDir dir;
    const wchar_t* archives[] = {L"stored.cab", L"mszip.cab", L"stored.cab", L"mszip.cab"};
    // Every thread writes its own element, which needs no lock for a plain array of bool;
    // std::vector<bool> packs its elements and would not allow this.
    bool results[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. It
        // also selects the target folder, so the two threads reading the same archive do not write
        // to the same files.
        threads.emplace_back([&, i] {
            results[i] = Cabinet::ExtractCabToFolder(Fixture(archives[i]).c_str(),
                                                     dir.File(std::to_wstring(i)).c_str());
        });
    }
    // Joining first makes the results visible here and finishes the extraction before the folders
    // are compared.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i]);
        ExpectFiles(dir.File(std::to_wstring(i)), kContent);
    }
}

// Exceptions from code FDI calls back into. Each case throws while
// dir\sub\deep.bin is being extracted.
enum class Thrown { kBadAlloc, kOutOfMemoryText, kOther };

void Throw(Thrown what) {
    switch (what) {
    case Thrown::kBadAlloc: throw std::bad_alloc();
    // Throws a const char*, which a handler for std::exception does not catch. The tests expect
    // this text to be reported as a memory failure, like std::bad_alloc.
    case Thrown::kOutOfMemoryText: throw "Fatal error: Out of memory!";
    case Thrown::kOther: throw std::runtime_error("callback failed");
    }
}

// Tells the callbacks and ThrowingWrite what to throw. It is a plain global without
// synchronisation, so it must not change while a run is going on.
Thrown g_thrown;

bool IsDeep(const wchar_t* storedName) { return wcscmp(storedName, L"dir\\sub\\deep.bin") == 0; }

BOOL ThrowBefore(const Cabinet::CopyFileInfo& info) {
    if (IsDeep(info.storedName)) Throw(g_thrown);
    return TRUE;
}

void ThrowInProgress(const Cabinet::ProgressInfo& info) {
    // Waiting for written to pass zero makes the exception arrive when part of the file has been
    // written, so the test also covers removal of the partial file.
    if (IsDeep(info.storedName) && info.written > 0) Throw(g_thrown);
}

void ThrowAfter(const wchar_t* fullPath, void*) {
    size_t n = wcslen(fullPath);
    // This callback receives the full path and not the stored name, so just the last 8 characters
    // are compared. The length test keeps the pointer from going before the start of a shorter
    // path.
    if (n >= 8 && wcscmp(fullPath + n - 8, L"deep.bin") == 0) Throw(g_thrown);
}

// Puts the exception inside the file-writing hook, which the other throwing functions cannot reach
// because they are plain callbacks.
class ThrowingWrite : public Cabinet::CExtract {
protected:
    UINT Write(INT_PTR handle, const void* buffer, UINT count) override {
        written_ += count;
        // The count runs over all files of the instance. top.txt adds 10 bytes, so the limit is
        // passed within the 100000 bytes of deep.bin, and the block that passes it is not written.
        // The count is never reset, so a run needs a new object.
        if (written_ > 20000) Throw(g_thrown);
        return CExtract::Write(handle, buffer, count);
    }

private:
    size_t written_ = 0;
};

TEST(CabinetExtract, ExceptionsFromCallbacksEndTheRunAndDoNotEscape) {
    enum Where { kBefore, kProgress, kAfter, kWrite };
    struct Case {
        Where where;
        Thrown what;
        // Both memory cases must become kMemoryFailed and the other exception kUserAborted,
        // wherever it was thrown.
        int code;
        bool deepLeft;  // the file was complete when the exception came
    } cases[] = {
        {kBefore, Thrown::kBadAlloc, Cabinet::kMemoryFailed, false},
        {kBefore, Thrown::kOutOfMemoryText, Cabinet::kMemoryFailed, false},
        {kProgress, Thrown::kBadAlloc, Cabinet::kMemoryFailed, false},
        {kProgress, Thrown::kOther, Cabinet::kUserAborted, false},
        {kAfter, Thrown::kBadAlloc, Cabinet::kMemoryFailed, true},
        {kWrite, Thrown::kOutOfMemoryText, Cabinet::kMemoryFailed, false},
        {kWrite, Thrown::kOther, Cabinet::kUserAborted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ScratchDir dir;
        std::wstring target = dir.File(L"t");
        g_thrown = c.what;
        // An exception that got past the library would fail this test (or
        // crash it, unwinding through Cabinet.dll).
        ThrowingWrite throwing;
        Cabinet::CExtract plain;
        // Both objects exist, but just the chosen one creates a context, which respects the limit
        // of one per thread.
        Cabinet::CExtract& x = c.where == kWrite ? throwing : plain;
        Cabinet::Callbacks cb;
        if (c.where == kBefore) cb.beforeCopyFile = ThrowBefore;
        if (c.where == kProgress) cb.progress = ThrowInProgress;
        if (c.where == kAfter) cb.afterCopyFile = ThrowAfter;
        // With no interval between reports, a fast extraction cannot finish deep.bin before a
        // report is due.
        cb.progressIntervalMs = 0;
        x.SetCallbacks(cb);
        ASSERT_TRUE(x.CreateFdiContext());
        bool result = x.ExtractFile(Fixture(L"mszip.cab").c_str(), target.c_str(), nullptr);
        int code = x.GetLastErrorCode();
        EXPECT_FALSE(result);
        EXPECT_EQ(code, c.code);
        // top.txt comes before deep.bin in the cabinet and is complete by the time anything is
        // thrown.
        std::set<std::wstring> left = {L"top.txt"};
        if (c.deepLeft) left.insert(L"dir\\sub\\deep.bin");
        EXPECT_EQ(Tree(target), left);
    }
}

// Captures what the library writes to standard output.
class StdoutCapture {
public:
    // The current handle is saved before it is replaced. SetStdHandle works for the whole process
    // but affects code that asks for the handle afterwards; the C runtime's stdout keeps the one
    // it took at startup.
    explicit StdoutCapture(const std::wstring& path) : path_(path), saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
        file_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        SetStdHandle(STD_OUTPUT_HANDLE, file_);
    }
    std::vector<std::wstring> Finish() {
        // The old handle goes back before the file is closed, so standard output never refers to a
        // closed handle. A second call finds file_ already invalid and does not close it again.
        SetStdHandle(STD_OUTPUT_HANDLE, saved_);
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        return ReadLines(path_);
    }
    // Restores standard output when a failed ASSERT leaves the test before Finish is called.
    ~StdoutCapture() { Finish(); }

private:
    std::wstring path_;
    // Borrowed from the process and never closed here, unlike file_.
    HANDLE saved_;
    HANDLE file_;
};

TEST(CabinetExtract, ReportLinesOnStandardOutput) {
    ScratchDir dir;
    {
        // Declared after dir, so the capture file is closed before the scratch folder is
        // destroyed.
        StdoutCapture capture(dir.File(L"out1.txt"));
        std::wstring cab = Fixture(L"stored.cab");
        ASSERT_TRUE(Cabinet::ExtractCabToFolder(cab.c_str(), dir.File(L"t").c_str()));
        std::vector<std::wstring> lines = capture.Finish();
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(cab.c_str(), GetFileExInfoStandard, &data));
        // The whole output is compared, including spacing, spelling and the closing blank line.
        // The set ID is printed in decimal, 0x5A51 as 23121, and the file count of 6 matches the
        // entries of kContent.
        std::vector<std::wstring> expected = {
            L"CAB filesize:        " + std::to_wstring(data.nFileSizeLow) + L" Bytes",
            L"Folder count in CAB: 1",
            L"File   count in CAB: 6",
            L"Set ID:              " + std::to_wstring(0x5A51),
            L"CAB Index:           0",
            L"Has additional header data:          false",
            L"Has predecessor in splitted Cabinet: false",
            L"Has successor   in splitted Cabinet: false",
            L"",
        };
        EXPECT_EQ(lines, expected);
    }
    {
        StdoutCapture capture(dir.File(L"out2.txt"));
        std::wstring notCab = Fixture(L"notcab.bin");
        EXPECT_FALSE(Cabinet::ExtractCabToFolder(notCab.c_str(), dir.File(L"t2").c_str()));
        std::vector<std::wstring> lines = capture.Finish();
        // The error is the entire output: no report lines are printed for a file that is not a
        // cabinet, and the target folder is not created either.
        EXPECT_EQ(lines, std::vector<std::wstring>{L"Extract ERROR: The file is not a valid Cabinet: " + notCab});
        EXPECT_FALSE(Exists(dir.File(L"t2")));
    }
    {
        StdoutCapture capture(dir.File(L"out3.txt"));
        EXPECT_FALSE(Cabinet::ExtractCabToFolder(Fixture(L"truncated.cab").c_str(), dir.File(L"t3").c_str()));
        std::vector<std::wstring> lines = capture.Finish();
        // Guards the index below: size() is unsigned, so with fewer than two lines size() - 2
        // would wrap to a huge value.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], L"Extract ERROR: Not all files could be extracted:");
        EXPECT_EQ(lines.back(), L"Corrupt cabinet");
    }
}

TEST(CabinetExtract, FolderChainIsCreated) {
    ScratchDir dir;
    std::wstring deep = dir.File(L"a\\b\\c\\");
    // The result is a Win32 error code, with 0 for success. The trailing backslash in the path is
    // accepted.
    EXPECT_EQ(Cabinet::CreateFolderTree(deep.c_str()), 0u);
    DWORD a = GetFileAttributesW(deep.c_str());
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_DIRECTORY);
    // A chain that already exists counts as success, so callers need not check for it first.
    EXPECT_EQ(Cabinet::CreateFolderTree(deep.c_str()), 0u);
    // A path without a drive is refused instead of being created under the current folder.
    EXPECT_EQ(Cabinet::CreateFolderTree(L"zeqcab-no-such-folder"), static_cast<DWORD>(ERROR_INVALID_DRIVE));
}

}  // namespace
