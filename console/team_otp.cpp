// The client's check of the one-time codes the console's administrator
// hands out (to allow quitting or uninstalling): the settings the console
// stored, its secret unwrapped with the console key, codes computed at the
// console's time.
#include <cstdlib>
#include <string>

#include "client_env.h"
#include "clock.h"
#include "otp.h"
#include "team_http.h"

namespace {
constexpr int kOtpDigits = 8;
constexpr uint32_t kOtpKeyBits = 160;
}  // namespace

bool CTeamHttp::VerifyOtpCode(const wchar_t* code, bool quit) {
    if (!code || !*code) return false;
    // Read as a decimal: leading blanks and a sign pass, the first other
    // character ends it; an overflow lands outside the range.
    const long value = wcstol(code, nullptr, 10);
    if (value < 1 || value > 99999999) return false;

    // Read anew at every check: a new setting or time offset counts at once.
    const std::wstring config = ReadRegString(HKEY_LOCAL_MACHINE, consolereg::kSecurity, L"OtpConfig");
    const uint64_t localMinusConsole =
        ReadRegQword(HKEY_LOCAL_MACHINE, consolereg::kSecurity, L"difflocaltime", 0);
    Json::Value settings;
    if (!ParseJsonW(config.c_str(), &settings)) return false;
    const int interval = GetJsonInt(settings, "interval", 30);
    const int window = GetJsonInt(settings, "offset", 1);
    std::string wrapped;
    GetJsonString(&wrapped, settings, quit ? "quit_secret" : "uninst_secret");
    // A secret that does not unwrap stays empty and matches no code.
    std::string secret;
    DecryptString(&secret, wrapped.c_str(), 1);
    std::unique_ptr<TotpContext> context =
        TotpNew(secret.c_str(), kOtpKeyBits, HmacSha1Callback, "SHA1", kOtpDigits, interval);
    if (!secret.empty()) SecureZeroMemory(&secret[0], secret.size());
    if (!context) return false;

    // The console's clock, kept in 64 bits (not cut to 32) so that the
    // steps stay right past 2106.
    const int64_t consoleTime = int64_t(uint64_t(NowSeconds()) - localMinusConsole);
    return TotpVerify(*context, int(value), consoleTime, window) == 1;
}
