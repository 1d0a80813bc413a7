#include <gtest/gtest.h>

#include <windows.h>

#include "file_sign.h"
#include "seams/test_seams.h"
#include "support/test_support.h"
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
    }
}

TEST_F(TrustFiles, ProtectedProcessTrustsEverythingUnread) {
    seam::Get().selfProtected = 1;
    BOOL out = 5;
    EXPECT_TRUE(VerifyFileTrust(Fixture(L"marker_damaged.dll").c_str(), FALSE, FALSE, &out));
    EXPECT_TRUE(VerifyFileTrust(text_.c_str(), FALSE, FALSE, &out));
    EXPECT_EQ(out, 5);  // left as the caller set it
    EXPECT_TRUE(IsCurrentProcessSelfProtected());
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

TEST(TrustHelpers, BareNameLoadsComeFromTheSystemFolder) {
    HMODULE m = LoadSystemLibrary(L"Cabinet.dll");
    ASSERT_NE(m, nullptr);
    wchar_t path[MAX_PATH] = {}, sys[MAX_PATH] = {};
    GetModuleFileNameW(m, path, MAX_PATH);
    GetSystemDirectoryW(sys, MAX_PATH);
    EXPECT_EQ(_wcsnicmp(path, sys, wcslen(sys)), 0) << testsupport::WideToUtf8(path);
    FreeLibrary(m);
}

}  // namespace
