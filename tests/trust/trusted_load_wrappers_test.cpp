#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "file_sign.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "trusted_load.h"

namespace {

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\trusted_load\\" + name;
}

// A text file and a missing path, next to the signed libraries.
class TrustFiles : public ::testing::Test {
protected:
    void SetUp() override {
        text_ = dir_.File(L"notes.txt");
        ASSERT_TRUE(testsupport::WriteTextFile(text_, "not a program"));
        missing_ = dir_.File(L"missing.dll");
        for (const wchar_t* f : {L"marker_trailer.dll", L"marker_resource.dll", L"marker_damaged.dll"})
            ASSERT_TRUE(testsupport::Exists(Fixture(f))) << testsupport::WideToUtf8(Fixture(f));
    }
    testsupport::ScratchDir dir_;
    std::wstring text_, missing_;
};

TEST_F(TrustFiles, WrapperAnswersForEachKindOfFile) {
    struct Row {
        std::wstring path;
        int kind;             // QueryFileSignature's kind
        BOOL trusted;         // IsFileSignatureTrusted
        BOOL resourceOnly;    // its out flag
        BOOL trustedIfExists; // VerifyFileTrust(path, 1, 0)
        BOOL trustedIfPE;     // VerifyFileTrust(path, 0, 1)
        BOOL plain;           // VerifyFileTrust(path, 0, 0)
        BOOL pe;              // IsPeFile
    } rows[] = {
        {Fixture(L"marker_trailer.dll"), FileSignKindTrailer, TRUE, FALSE, TRUE, TRUE, TRUE, TRUE},
        {Fixture(L"marker_cert.dll"), FileSignKindCertType2, TRUE, FALSE, TRUE, TRUE, TRUE, TRUE},
        // expiry is not held against a file
        {Fixture(L"marker_expired.dll"), FileSignKindCertType2, TRUE, FALSE, TRUE, TRUE, TRUE, TRUE},
        // a first record of type 1 is no acceptable signature
        {Fixture(L"marker_kind0.dll"), -1, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE},
        // the resource form verifies but is never trusted
        {Fixture(L"marker_resource.dll"), FileSignKindResource, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE},
        {Fixture(L"marker_damaged.dll"), -1, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE},
        {Fixture(L"marker_unsigned.dll"), -1, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE},
        // what is not there, or is no program, passes only when the caller says so
        {missing_, -1, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE},
        {text_, -1, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testsupport::WideToUtf8(r.path));
        int kind = 99;
        BOOL q = QueryFileSignature(r.path.c_str(), &kind);
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(q, r.kind != -1);
        BOOL resourceOnly = 7;
        EXPECT_EQ(IsFileSignatureTrusted(r.path.c_str(), &resourceOnly), r.trusted);
        EXPECT_EQ(resourceOnly, r.resourceOnly);
        EXPECT_EQ(IsFileSignatureTrusted(r.path.c_str(), nullptr), r.trusted);
        EXPECT_EQ(VerifyFileTrust(r.path.c_str(), TRUE, FALSE, nullptr), r.trustedIfExists);
        EXPECT_EQ(VerifyFileTrust(r.path.c_str(), FALSE, TRUE, nullptr), r.trustedIfPE);
        EXPECT_EQ(VerifyFileTrust(r.path.c_str(), FALSE, FALSE, nullptr), r.plain);
        EXPECT_EQ(IsPeFile(r.path.c_str()), r.pe);

        // The same answers through a held handle, wherever its position is.
        CHeldFile held(r.path.c_str());
        ASSERT_EQ(held.IsHeld(), r.path != missing_);
        if (!held.IsHeld()) continue;
        LARGE_INTEGER none = {};
        ASSERT_TRUE(SetFilePointerEx(held.Handle(), none, nullptr, FILE_END));
        kind = 99;
        EXPECT_EQ(QueryHeldFileSignature(held.Handle(), &kind), r.kind != -1);
        EXPECT_EQ(kind, r.kind);
        resourceOnly = 7;
        EXPECT_EQ(IsHeldFileSignatureTrusted(held.Handle(), &resourceOnly), r.trusted);
        EXPECT_EQ(resourceOnly, r.resourceOnly);
        EXPECT_EQ(VerifyHeldFileTrust(held.Handle(), TRUE, nullptr), r.trustedIfPE);
        EXPECT_EQ(VerifyHeldFileTrust(held.Handle(), FALSE, nullptr), r.plain);
        EXPECT_EQ(IsHeldPeFile(held.Handle()), r.pe);
    }
}

// The held forms read the file behind the handle, not whatever the path
// names by then: a handle that allows renaming shows it.
TEST_F(TrustFiles, HeldChecksReadTheOpenFileNotThePath) {
    std::wstring path = dir_.File(L"swapped.dll");
    ASSERT_TRUE(CopyFileW(Fixture(L"marker_trailer.dll").c_str(), path.c_str(), FALSE));
    HANDLE open = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(MoveFileW(path.c_str(), dir_.File(L"aside.dll").c_str()));
    ASSERT_TRUE(CopyFileW(text_.c_str(), path.c_str(), FALSE));

    int kind = -1;
    EXPECT_TRUE(QueryHeldFileSignature(open, &kind));
    EXPECT_EQ(kind, FileSignKindTrailer);
    EXPECT_TRUE(IsHeldPeFile(open));
    EXPECT_FALSE(IsFileSignatureTrusted(path.c_str(), nullptr));
    EXPECT_FALSE(IsPeFile(path.c_str()));
    CloseHandle(open);
}

// Between the check and the load another process tries to change the
// file; every attempt fails while the loader holds it, and the library
// loaded is the one checked.
TEST_F(TrustFiles, ACheckedLibraryIsHeldAgainstOtherProcessesUntilLoaded) {
    struct Row {
        const char* what;
        HMODULE (*load)(const wchar_t*);
    } rows[] = {{"LoadLibraryTrusted", LoadLibraryTrusted}, {"SafeLoadLibrary", SafeLoadLibrary}};
    int index = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::wstring path = dir_.File(L"held" + std::to_wstring(index++) + L".dll");
        ASSERT_TRUE(CopyFileW(Fixture(L"marker_trailer.dll").c_str(), path.c_str(), FALSE));
        std::vector<std::wstring> checked, reports;
        seam::Get().heldFileChecked = [&](const std::wstring& p) {
            checked.push_back(p);
            reports.push_back(testsupport::ProbeHeldFile(p, Fixture(L"marker_unsigned.dll")));
        };
        HMODULE m = r.load(path.c_str());
        seam::Get().heldFileChecked = nullptr;
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(checked, std::vector<std::wstring>{path});
        EXPECT_EQ(reports[0], testsupport::kHeldFileUntouched);
        wchar_t loadedFrom[MAX_PATH] = {};
        GetModuleFileNameW(m, loadedFrom, MAX_PATH);
        EXPECT_EQ(_wcsicmp(loadedFrom, path.c_str()), 0) << testsupport::WideToUtf8(loadedFrom);
        EXPECT_TRUE(IsFileSignatureTrusted(path.c_str(), nullptr)) << "the file is still the signed one";
        FreeLibrary(m);
    }
}

// A library that passed an earlier check and was then replaced is checked
// again by the loader, and refused.
TEST_F(TrustFiles, ALibrarySwappedAfterAnEarlierCheckIsNotLoaded) {
    SetEnvironmentVariableW(L"ZEQ_MARKER_RAN", nullptr);
    struct Row {
        const char* what;
        const wchar_t* replacement;
        HMODULE (*load)(const wchar_t*);
    } rows[] = {
        {"unsigned, SafeLoadLibrary", L"marker_unsigned.dll", SafeLoadLibrary},
        {"damaged, SafeLoadLibrary", L"marker_damaged.dll", SafeLoadLibrary},
        // LoadLibraryTrusted ends the process for a damaged file (the
        // process tests); the resource form it refuses quietly.
        {"resource form, LoadLibraryTrusted", L"marker_resource.dll", LoadLibraryTrusted},
    };
    int index = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::wstring path = dir_.File(L"swap" + std::to_wstring(index++) + L".dll");
        ASSERT_TRUE(CopyFileW(Fixture(L"marker_trailer.dll").c_str(), path.c_str(), FALSE));
        ASSERT_TRUE(IsFileSignatureTrusted(path.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(Fixture(r.replacement).c_str(), path.c_str(), FALSE));
        EXPECT_EQ(r.load(path.c_str()), nullptr);
        EXPECT_EQ(GetEnvironmentVariableW(L"ZEQ_MARKER_RAN", nullptr, 0), 0u) << "the replacement's code ran";
    }
}

TEST_F(TrustFiles, ProtectedProcessTrustsEverythingUnread) {
    seam::Get().selfProtected = 1;
    BOOL out = 5;
    EXPECT_TRUE(VerifyFileTrust(Fixture(L"marker_damaged.dll").c_str(), FALSE, FALSE, &out));
    EXPECT_TRUE(VerifyFileTrust(text_.c_str(), FALSE, FALSE, &out));
    EXPECT_EQ(out, 5);  // left as the caller set it
    // and the load that asks the device takes a library with no signature
    std::wstring copy = dir_.File(L"unsigned.dll");
    ASSERT_TRUE(CopyFileW(Fixture(L"marker_unsigned.dll").c_str(), copy.c_str(), FALSE));
    HMODULE loaded = SafeLoadLibrary(copy.c_str());
    EXPECT_NE(loaded, nullptr);
    if (loaded) FreeLibrary(loaded);
    SetEnvironmentVariableW(L"ZEQ_MARKER_RAN", nullptr);
    // without the seam the device does not exist here: no vouching
    seam::Get().selfProtected = -1;
    EXPECT_EQ(QuerySelfProtection(GetCurrentProcessId(), 0), 0u);
    EXPECT_EQ(QuerySelfProtection(GetCurrentProcessId(), 9), 1u);
}

TEST_F(TrustFiles, ResourceOnlyFileIsRefusedSilently) {
    EXPECT_FALSE(EnsureFileTrusted(Fixture(L"marker_resource.dll").c_str(), FALSE));
    EXPECT_EQ(LoadLibraryTrusted(Fixture(L"marker_resource.dll").c_str()), nullptr);
    EXPECT_TRUE(seam::Get().messageBoxLog.empty());
    EXPECT_EQ(GetEnvironmentVariableW(L"ZEQ_MARKER_RAN", nullptr, 0), 0u);
}

TEST_F(TrustFiles, TrustedLoadRunsACheckedLibraryAndReleasesTheFile) {
    std::wstring copy = dir_.File(L"marker.dll");
    ASSERT_TRUE(CopyFileW(Fixture(L"marker_trailer.dll").c_str(), copy.c_str(), FALSE));
    HMODULE m = LoadLibraryTrusted(copy.c_str());
    ASSERT_NE(m, nullptr);
    using AnswerFn = int(WINAPI*)();
    auto answer = (AnswerFn)(void*)GetProcAddress(m, "MarkerAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    FreeLibrary(m);
    // a library that is missing at load time is not loaded
    EXPECT_EQ(LoadLibraryTrusted(missing_.c_str()), nullptr);
    EXPECT_EQ(EnsureFileTrusted(missing_.c_str(), FALSE), TRUE);
}

TEST_F(TrustFiles, SafeLoadReusesALoadedModuleAndChecksTheRest) {
    HMODULE k = SafeLoadLibrary(L"kernel32.dll");  // loaded already: no check
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k, GetModuleHandleW(L"kernel32.dll"));
    FreeLibrary(k);
    EXPECT_EQ(SafeLoadLibrary(Fixture(L"marker_unsigned.dll").c_str()), nullptr);
    EXPECT_EQ(SafeLoadLibrary(Fixture(L"marker_resource.dll").c_str()), nullptr);
    HMODULE m = SafeLoadLibrary(Fixture(L"marker_cert.dll").c_str());
    EXPECT_NE(m, nullptr);
    if (m) FreeLibrary(m);
}

TEST(TrustHelpers, LibraryHoldersStartEmptyWithRoomFor256Exports) {
    EXPECT_EQ(g_ZeqBaseExportFuncs.Module(), nullptr);
    EXPECT_EQ(g_ZeqBaseExportFuncs.ExportCount(), 256u);
    EXPECT_EQ(g_ZeqConfExportFuncs.ExportCount(), 256u);
    EXPECT_EQ(g_ZeqUtilExportFuncs.ExportCount(), 256u);
    int kind = 5;
    EXPECT_FALSE(g_ZeqBaseExportFuncs.GetFileSignKind(L"C:\\x.dll", &kind));  // base library not loaded
    EXPECT_EQ(std::wstring(GetConsumerProductName()), L"Zeq安全卫士");
    // no consumer product on this machine: beta
    EXPECT_TRUE(IsConsumerBetaVersion());
}

}  // namespace
