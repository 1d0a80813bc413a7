// The client's one-time-code check against the settings the console stores
// in HKLM ("OtpConfig", "difflocaltime"), at a clock the test fixes. The
// secrets are chunk texts signed with the console's key at build time
// (otp_secrets.json). These tests write the client's HKLM key: they run
// alone and put back what they found.
#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>
#include <string>

#include "client_env.h"
#include "console_fixtures.h"
#include "otp.h"
#include "reg_guard.h"
#include "team_http.h"
#include "test_seams.h"

namespace {

using consoletest::RegGuard;
namespace reg = consolereg;

constexpr long long kClock = 1111111111;  // 1 s into step 37037037

class TeamOtp : public ::testing::Test {
protected:
    void SetUp() override {
        guard_.Value(reg::kSecurity, L"OtpConfig");
        guard_.Value(reg::kSecurity, L"difflocaltime");
        RegGuard::Delete(reg::kSecurity, L"OtpConfig");
        RegGuard::Delete(reg::kSecurity, L"difflocaltime");
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(consoletest::ReadFixture("otp_secrets.json"));
        ASSERT_TRUE(Json::parseFromStream(builder, in, &secrets_, &errors)) << errors;
        seam::Get().clock = kClock;
    }

    ITeamHttp& Client() { return *GetTeamHttp(GetModuleHandleW(nullptr), 1); }

    std::string Chunks(const std::string& name) {
        EXPECT_TRUE(secrets_.isMember(name)) << name;
        return secrets_[name]["chunks"].asString();
    }

    // The code of a named secret's plain text at a step.
    std::wstring CodeOf(const std::string& name, long long step) {
        auto context = TotpNew(secrets_[name]["plain"].asCString(), 160, HmacSha1Callback, "SHA1", 8, 30);
        std::string text;
        EXPECT_NE(OtpGenerate(*context, step, &text), 0);
        return std::wstring(text.begin(), text.end());
    }

    // Members written as given; "{name}" inside a text is that secret's
    // chunk text.
    void WriteConfig(const std::string& json) {
        std::string text = json;
        for (const std::string& name : secrets_.getMemberNames()) {
            const std::string mark = "{" + name + "}";
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), Chunks(name));
        }
        ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kSecurity, L"OtpConfig",
                                   std::wstring(text.begin(), text.end())));
    }

    RegGuard guard_;
    Json::Value secrets_;
};

TEST_F(TeamOtp, SettingsAndSteps) {
    const struct {
        const char* what;
        const char* config;
        long long diff;     // "difflocaltime"; 0 also writes none
        const char* coder;  // whose code is given
        long long delta;    // the code's step, from the console's current one
        bool quit;
        bool expected;
    } rows[] = {
        {"current step", R"({"quit_secret": "{rfc}"})", 0, "rfc", 0, true, true},
        {"previous step", R"({"quit_secret": "{rfc}"})", 0, "rfc", -1, true, true},
        {"next step", R"({"quit_secret": "{rfc}"})", 0, "rfc", 1, true, false},
        {"two steps back", R"({"quit_secret": "{rfc}"})", 0, "rfc", -2, true, false},
        {"window 1 as given", R"({"offset": 1, "interval": 30, "quit_secret": "{rfc}"})", 0, "rfc", -1, true, true},
        {"offset 0, current", R"({"offset": 0, "quit_secret": "{rfc}"})", 0, "rfc", 0, true, true},
        {"offset 0, previous", R"({"offset": 0, "quit_secret": "{rfc}"})", 0, "rfc", -1, true, false},
        {"offset -1", R"({"offset": -1, "quit_secret": "{rfc}"})", 0, "rfc", 0, true, false},
        {"offset 2, two back", R"({"offset": 2, "quit_secret": "{rfc}"})", 0, "rfc", -2, true, true},
        {"lower-case secret", R"({"quit_secret": "{rfc_lower}"})", 0, "rfc", 0, true, false},
        {"blank-split secret", R"({"quit_secret": "{rfc_blanks}"})", 0, "rfc", 0, true, true},
        {"secret not wrapped", R"({"quit_secret": "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"})", 0, "rfc", 0, true, false},
        {"no secret", R"({"uninst_secret": "{rfc}"})", 0, "rfc", 0, true, false},
        {"uninstall secret", R"({"quit_secret": "{rfc}", "uninst_secret": "{other}"})", 0, "other", 0, false,
         true},
        {"quit code for uninstall", R"({"quit_secret": "{rfc}", "uninst_secret": "{other}"})", 0, "rfc", 0, false,
         false},
        {"uninstall code for quit", R"({"quit_secret": "{rfc}", "uninst_secret": "{other}"})", 0, "other", 0, true,
         false},
        // The local clock 2 minutes ahead: 4 steps past the console's.
        {"local clock 120 s ahead", R"({"quit_secret": "{rfc}"})", 120, "rfc", 0, true, true},
        {"local clock 120 s ahead, local step", R"({"quit_secret": "{rfc}"})", 120, "rfc", 4, true, false},
        {"local clock 120 s behind", R"({"quit_secret": "{rfc}"})", -120, "rfc", 0, true, true},
        {"local clock 120 s behind, local step", R"({"quit_secret": "{rfc}"})", -120, "rfc", -4, true, false},
        {"interval 60", R"({"interval": 60, "quit_secret": "{rfc}"})", 0, "rfc", 0, true, false},
        {"not JSON", R"({"quit_secret": )", 0, "rfc", 0, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WriteConfig(row.config);
        if (row.diff)
            ASSERT_TRUE(WriteRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", uint64_t(row.diff)));
        else
            RegGuard::Delete(reg::kSecurity, L"difflocaltime");
        const long long consoleStep = (kClock - row.diff) / 30;
        EXPECT_EQ(Client().VerifyOtpCode(CodeOf(row.coder, consoleStep + row.delta).c_str(), row.quit),
                  row.expected);
    }
}

TEST_F(TeamOtp, IntervalBelowOneFails) {
    // Such an interval left every time on step 0: its code opened for ever.
    for (const char* interval : {"0", "-1", "\"none\""}) {
        SCOPED_TRACE(interval);
        WriteConfig(std::string(R"({"interval": )") + interval + R"(, "quit_secret": "{rfc}"})");
        for (long long at : {kClock, 59LL, 2000000000LL}) {
            seam::Get().clock = at;
            EXPECT_FALSE(Client().VerifyOtpCode(CodeOf("rfc", 0).c_str(), true)) << at;
        }
    }
    // The same setting with a whole interval works at the same clock.
    WriteConfig(R"({"interval": 1, "quit_secret": "{rfc}"})");
    seam::Get().clock = kClock;
    EXPECT_TRUE(Client().VerifyOtpCode(CodeOf("rfc", kClock).c_str(), true));
}

TEST_F(TeamOtp, CodeTexts) {
    WriteConfig(R"({"quit_secret": "{rfc}"})");
    const std::wstring current = CodeOf("rfc", kClock / 30);
    ASSERT_EQ(current, L"14050471");
    // The RFC's code with a leading zero, at its own time.
    seam::Get().clock = 1111111109;
    EXPECT_TRUE(Client().VerifyOtpCode(L"07081804", true));
    EXPECT_TRUE(Client().VerifyOtpCode(L"7081804", true));
    seam::Get().clock = kClock;
    const struct {
        const wchar_t* code;
        bool expected;
    } rows[] = {{L"14050471", true}, {L"  14050471", true}, {L"+14050471", true}, {L"14050471 and more", true},
                {L"0", false},       {L"00000000", false},  {L"100000000", false}, {L"114050471", false},
                {L"-14050471", false}, {L"", false},        {L"x14050471", false}, {L"99999999999", false}};
    for (const auto& row : rows) EXPECT_EQ(Client().VerifyOtpCode(row.code, true), row.expected) << row.code;
    EXPECT_FALSE(Client().VerifyOtpCode(nullptr, true));

    // Without settings no code verifies.
    RegGuard::Delete(reg::kSecurity, L"OtpConfig");
    EXPECT_FALSE(Client().VerifyOtpCode(current.c_str(), true));
    WriteConfig("{}");
    EXPECT_FALSE(Client().VerifyOtpCode(current.c_str(), true));
}

TEST_F(TeamOtp, SettingsReadAtEveryCheck) {
    WriteConfig(R"({"quit_secret": "{rfc}"})");
    const std::wstring current = CodeOf("rfc", kClock / 30);
    EXPECT_TRUE(Client().VerifyOtpCode(current.c_str(), true));
    WriteConfig(R"({"quit_secret": "{other}"})");
    EXPECT_FALSE(Client().VerifyOtpCode(current.c_str(), true));
    EXPECT_TRUE(Client().VerifyOtpCode(CodeOf("other", kClock / 30).c_str(), true));
    ASSERT_TRUE(WriteRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", 3600));
    EXPECT_FALSE(Client().VerifyOtpCode(CodeOf("other", kClock / 30).c_str(), true));
    EXPECT_TRUE(Client().VerifyOtpCode(CodeOf("other", (kClock - 3600) / 30).c_str(), true));
}

}  // namespace
