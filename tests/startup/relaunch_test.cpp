#include <gtest/gtest.h>

#include <windows.h>

#include "check_mutex.h"
#include "command_parser.h"
#include "fonts.h"
#include "gdiplus_api.h"
#include "relaunch.h"
#include "test_seams.h"

namespace {

struct RelaunchCase {
    const char* name;
    int member, needs;            // M, E
    const wchar_t* line;          // the installer's switches
    int canWrite;                 // write test answer, -1 not expected to be asked
    int credResult;               // -1: no dialog expected
    const wchar_t* credAccount;
    bool launchOk;
    // expected
    bool mustEnd;
    const wchar_t* launchKind;    // "" none
    const wchar_t* launchLine;
    const wchar_t* launchAccount;
    const wchar_t* launchPassword;
    bool box;
    // a logon relaunch's domain; nullptr: the account's own
    const wchar_t* launchDomain = nullptr;
};

const RelaunchCase kCases[] = {
    // administrator without UAC: go on, with or without /admin
    {"admin no uac", 1, 0, L"/X=1", -1, -1, L"", true, false, L"", L"", L"", L"", false},
    {"admin no uac gen1", 1, 0, L"/admin=1", -1, -1, L"", true, false, L"", L"", L"", L"", false},
    // limited token: elevate through the shell, generation 1
    {"uac limited", 1, 1, L"/X=1", -1, -1, L"", true, true, L"runas", L"/admin=1 /X=1", L"", L"", false},
    {"standard user", 0, 0, L"/X", -1, -1, L"", true, true, L"runas", L"/admin=1 /X", L"", L"", false},
    {"standard user gen0", 0, 0, L"/admin=0", -1, -1, L"", true, true, L"runas", L"/admin=1", L"", L"", false},
    // generation 1 still without rights: credential dialog, then a logon relaunch
    {"gen1 prompt", 0, 0, L"/admin=1", -1, 0, L"CORP\\alice", true, true, L"logon", L"/admin=2", L"alice",
     L"secret", false, L"CORP"},
    {"gen1 prompt cancelled", 0, 0, L"/admin=1", -1, ERROR_CANCELLED, L"", true, true, L"", L"", L"", L"", false},
    {"gen1 prompt logon fails", 0, 0, L"/admin=1", -1, 0, L"bob", false, true, L"logon", L"/admin=2", L"bob",
     L"secret", true, L"."},
    // generation 2 and later: the write test decides
    {"gen2 can write", 0, 0, L"/admin=2", 1, -1, L"", true, false, L"", L"", L"", L"", false},
    {"gen2 cannot write", 0, 0, L"/admin=2", 0, -1, L"", true, true, L"", L"", L"", L"", true},
    {"member limited gen1 can write", 1, 1, L"/admin=1", 1, -1, L"", true, false, L"", L"", L"", L"", false},
    {"member limited gen1 cannot write", 1, 1, L"/admin=1", 0, -1, L"", true, true, L"", L"", L"", L"", true},
    // account on the line: one logon relaunch, no credential or /admin switch passed on
    {"user and password", 0, 0, L"/USER=ops /PASSWORD=pw1 /DOMAIN=corp /X=1", -1, -1, L"", true, true, L"logon",
     L"/X=1", L"ops", L"pw1", false, L"corp"},
    {"user and password with admin", 0, 0, L"/admin=1 /USER=ops /PASSWORD=pw1", -1, -1, L"", true, true,
     L"logon", L"/admin=1", L"ops", L"pw1", false},
    // "cHcy" is Base64 of "pw2"
    {"encoded password", 0, 0, L"/USER=ops /PASSWORDENC=cHcy", -1, -1, L"", true, true, L"logon", L"", L"ops",
     L"pw2", false},
    {"plain password wins over encoded", 0, 0, L"/USER=ops /PASSWORD=pw1 /PASSWORDENC=cHcy", -1, -1, L"", true,
     true, L"logon", L"", L"ops", L"pw1", false},
    // an undecodable password is empty: the shell road, no credentials passed on
    {"bad encoded password", 0, 0, L"/USER=ops /PASSWORDENC=abc", -1, -1, L"", true, true, L"runas",
     L"/admin=1", L"", L"", false},
    {"runas fails", 0, 0, L"/X", -1, -1, L"", false, true, L"runas", L"/admin=1 /X", L"", L"", true},
    {"runas fails silent", 0, 0, L"/S", -1, -1, L"", false, true, L"runas", L"/admin=1 /S", L"", L"", false},
};

TEST(Relaunch, DecisionTable) {
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring ownDomain, ownName;
    ASSERT_TRUE(GetCurrentAccountName(&ownDomain, &ownName));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        seam::Reset();
        seam::Facts& f = seam::Get();
        f.adminGroupMember = c.member;
        f.needsElevation = c.needs;
        f.canWriteUninstallKey = c.canWrite < 0 ? 1 : c.canWrite;
        if (c.credResult >= 0) {
            f.credentialAnswerSet = true;
            f.credentialResult = (unsigned long)c.credResult;
            f.credentialAccount = c.credAccount;
            f.credentialPassword = L"secret";
        }
        f.launch = [&](const seam::LaunchRecord&) { return c.launchOk; };
        f.messageBoxAnswers = {IDCANCEL, IDCANCEL};

        g_CommandParser.Parse(c.line);
        EXPECT_EQ(RelaunchIfNotElevated(), c.mustEnd);

        if (*c.launchKind) {
            EXPECT_EQ(f.launches.size(), 1u);
            if (f.launches.size() != 1) continue;
            EXPECT_EQ(f.launches[0].kind, c.launchKind);
            EXPECT_EQ(f.launches[0].program, self) << "the new copy is this program";
            EXPECT_EQ(f.launches[0].line, c.launchLine);
            if (f.launches[0].kind == L"logon") {
                EXPECT_EQ(f.launches[0].account, c.launchAccount);
                EXPECT_EQ(f.launches[0].password, c.launchPassword);
                EXPECT_EQ(f.launches[0].domain, c.launchDomain ? c.launchDomain : ownDomain);
            }
            // no credential ever travels on the new copy's line
            for (const wchar_t* k : {L"/USER", L"/PASSWORD", L"/PASSWORDENC", L"/DOMAIN"})
                EXPECT_FALSE(g_CommandParser.Has(k)) << k;
        } else {
            EXPECT_TRUE(f.launches.empty());
        }
        EXPECT_EQ(f.credentialPrompts, c.credResult >= 0 ? 1 : 0);
        EXPECT_EQ(f.messageBoxLog.size(), c.box ? 1u : 0u);
        if (c.box && !f.messageBoxLog.empty()) {
            EXPECT_EQ(f.messageBoxLog[0].rfind(L"msgbox|提权失败，请以管理员权限安装", 0), 0u);
            EXPECT_NE(f.messageBoxLog[0].find(L"||确定"), std::wstring::npos);
        }
    }
    g_CommandParser.Parse(L"");
}

TEST(Relaunch, ElevationErrorTextCarriesTheSystemMessage) {
    seam::Get().messageBoxAnswers = {IDCANCEL};
    g_CommandParser.Parse(L"/X");
    // this box comes before start-up prepares the drawing, so it does that itself
    EXPECT_EQ(CThemeManager::GetInstance().GetFont(), nullptr);
    ShowElevationError(ERROR_ACCESS_DENIED);
    EXPECT_NE(CThemeManager::GetInstance().GetFont(), nullptr);
    EXPECT_TRUE(GetGdiplusApi().IsLoaded());
    ASSERT_EQ(seam::Get().messageBoxLog.size(), 1u);
    const std::wstring& text = seam::Get().messageBoxLog[0];
    EXPECT_NE(text.find(L"提权失败，请以管理员权限安装,错误代码：5("), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L'\n'), std::wstring::npos);
    EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
    // cancelled, busy lock and success show nothing
    for (DWORD code : {(DWORD)0, (DWORD)ERROR_CANCELLED, (DWORD)-2}) ShowElevationError(code);
    EXPECT_EQ(seam::Get().messageBoxLog.size(), 1u);
    EXPECT_EQ(FormatSystemError((DWORD)-1), L"");
    g_CommandParser.Parse(L"");
}

TEST(Relaunch, CredentialPromptSplitsTheDomainAndHonoursItsLock) {
    seam::Facts& f = seam::Get();
    f.credentialAnswerSet = true;
    std::wstring account, domain, password;

    f.credentialAccount = L"CORP\\alice";
    f.credentialPassword = L"pw";
    ASSERT_EQ(PromptAdminCredentials(L"p", &account, &domain, &password), 0u);
    EXPECT_EQ(account, L"alice");
    EXPECT_EQ(domain, L"CORP");
    EXPECT_EQ(password, L"pw");

    f.credentialAccount = L"bob";
    ASSERT_EQ(PromptAdminCredentials(L"p", &account, &domain, &password), 0u);
    EXPECT_EQ(account, L"bob");
    EXPECT_EQ(domain, L".");

    // another copy prompting: -1 with last error -2, and no dialog
    HANDLE other = CreateMutexW(nullptr, TRUE, L"PZeqEntInstall_UserIdentity");
    ASSERT_NE(other, nullptr);
    int before = f.credentialPrompts;
    EXPECT_EQ(PromptAdminCredentials(L"p", &account, &domain, &password), (DWORD)-1);
    EXPECT_EQ(GetLastError(), (DWORD)-2);
    EXPECT_EQ(f.credentialPrompts, before);
    CloseHandle(other);

    f.credentialResult = ERROR_CANCELLED;
    EXPECT_EQ(PromptAdminCredentials(L"p", &account, &domain, &password), (DWORD)ERROR_CANCELLED);
}

TEST(Relaunch, BusyLogonLockMeansNoStartAndNoBox) {
    seam::Facts& f = seam::Get();
    f.adminGroupMember = 0;
    f.needsElevation = 0;
    f.launch = [](const seam::LaunchRecord&) { return true; };
    HANDLE other = CreateMutexW(nullptr, TRUE, L"PZeqEntInstall_CreateProcessWithLogin");
    ASSERT_NE(other, nullptr);
    g_CommandParser.Parse(L"/USER=ops /PASSWORD=pw");
    EXPECT_TRUE(RelaunchIfNotElevated());
    EXPECT_TRUE(f.launches.empty());
    EXPECT_TRUE(f.messageBoxLog.empty());
    CloseHandle(other);
    g_CommandParser.Parse(L"");
}

TEST(CheckMutex, SecondLockOfAHeldNameIsBusyUntilUnlocked) {
    CCheckMutex& locks = CCheckMutex::Instance();
    EXPECT_EQ(locks.TryLock(nullptr), 0);
    EXPECT_EQ(locks.Unlock(nullptr), 0);
    ASSERT_EQ(locks.TryLock(L"ZeqTest_Lock_A"), 0);
    EXPECT_EQ(locks.TryLock(L"ZeqTest_Lock_A"), 1);
    EXPECT_EQ(locks.Unlock(L"ZeqTest_Lock_A"), 1);
    EXPECT_EQ(locks.TryLock(L"ZeqTest_Lock_A"), 0);
    EXPECT_EQ(locks.Unlock(L"ZeqTest_Lock_A"), 1);
}

TEST(Base64, DecodesStandardAlphabetOnly) {
    struct Case {
        const char* in;
        const char* out;  // null: rejected
    } cases[] = {
        {"cHcy", "pw2"},     {"YQ==", "a"},       {"YWI=", "ab"},  {"YWJj", "abc"},
        {"", nullptr},       {"abc", nullptr},    {"YW*j", nullptr}, {"YW-j", nullptr},
        {"Pz8/", "???"},     {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> r = Base64DecodeBytes(c.in);
        if (!c.out) {
            EXPECT_TRUE(r.empty()) << c.in;
            continue;
        }
        ASSERT_FALSE(r.empty()) << c.in;
        EXPECT_EQ(r.back(), 0) << "terminated";
        EXPECT_EQ(std::string(r.begin(), r.end() - 1), std::string(c.out)) << c.in;
    }
}

TEST(Relaunch, RealTokenUnderWineIsAnElevatedAdministrator) {
    // The real road: no seams. Wine runs every process as an elevated
    // administrator, so this copy goes on.
    g_CommandParser.Parse(L"/X=1");
    EXPECT_TRUE(IsAdminGroupMember());
    EXPECT_FALSE(NeedsElevation(GetCurrentProcess()));
    EXPECT_FALSE(RelaunchIfNotElevated());
    EXPECT_TRUE(CanWriteUninstallKey());
    g_CommandParser.Parse(L"");
}

}  // namespace
