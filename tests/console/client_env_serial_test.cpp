// The client environment against the registry and a planted product.
// These tests write the client's HKLM keys (and C:\wardmon): they run alone
// and put back what they found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_env.h"
#include "console_fixtures.h"
#include "envelope.h"
#include "reg_guard.h"
#include "http_request.h"
#include "request_params.h"
#include "team_log.h"
#include "test_seams.h"
#include "support/test_support.h"

namespace {

using consoletest::RegGuard;
namespace reg = consolereg;

std::wstring ProductFixture(const wchar_t* name) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\product\\" + name;
}

// Reads a value through the 64-bit view's path of the 32-bit one.
std::wstring ReadWow6432Node(const wchar_t* subKeyUnderSoftware, const wchar_t* name) {
    std::wstring path = std::wstring(L"SOFTWARE\\Wow6432Node\\") + subKeyUnderSoftware;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return L"";
    wchar_t data[256] = {};
    DWORD size = sizeof data - sizeof(wchar_t), type = 0;
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? data : L"";
}

TEST(ClientEnvironment, RegistryValuesInTheSharedView) {
    RegGuard guard;
    guard.Value(reg::kCoop, L"ipartner");
    guard.Value(reg::kSecurity, L"ProxyType");
    guard.Value(reg::kSecurity, L"difflocaltime");
    guard.Value(reg::kPcInfo, L"mtoken");
    guard.Key(reg::kBackUpIp);
    guard.Value(reg::kBackUpIp, ConsoleHostWide());
    guard.Key(reg::kBackUpIpOnce);

    // Both builds share one view: the 32-bit one, which is where a 64-bit
    // reader of Wow6432Node finds it.
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kCoop, L"ipartner", L"123456"));
    EXPECT_EQ(ReadWow6432Node(L"VirUrir\\Coop", L"ipartner"), L"123456");
    EXPECT_EQ(GetPartnerId(), L"10123456");
    WriteRegString(HKEY_LOCAL_MACHINE, reg::kCoop, L"ipartner", L"1234567");
    EXPECT_EQ(GetPartnerId(), L"1234567");
    EXPECT_FALSE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kCoop, L"ipartner", L"")) << "empty text is not written";
    EXPECT_EQ(GetPartnerId(), L"1234567");

    RegGuard::Delete(reg::kSecurity, L"ProxyType");
    EXPECT_FALSE(IsProxyType3());
    for (DWORD type : {DWORD(2), DWORD(3)}) {
        ASSERT_TRUE(RegGuard::SetDword(reg::kSecurity, L"ProxyType", type));
        EXPECT_EQ(IsProxyType3(), type == 3) << type;
    }

    // A 64-bit read zero-extends a DWORD and answers the default for none.
    RegGuard::Delete(reg::kSecurity, L"difflocaltime");
    EXPECT_EQ(ReadRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", 77), 77u);
    ASSERT_TRUE(WriteRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", uint64_t(-100)));
    EXPECT_EQ(int64_t(ReadRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", 0)), -100);
    EXPECT_EQ(ReadRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"ProxyType", 0), 3u);

    // The failure counter counts in its volatile key; a reset removes it.
    ResetConsoleFailCount();
    EXPECT_EQ(GetConsoleFailCount(), 0u);
    for (int i = 0; i < 3; ++i) IncrementConsoleFailCount();
    EXPECT_EQ(GetConsoleFailCount(), 3u);
    ResetConsoleFailCount();
    EXPECT_EQ(GetConsoleFailCount(), 0u);

    WriteRegString(HKEY_LOCAL_MACHINE, reg::kBackUpIp, ConsoleHostWide(), L"127.0.0.2");
    EXPECT_EQ(GetConsoleBackupIp(), "127.0.0.2");

    // Tokens from replies: the clear one only where the caller allows it,
    // the console-signed one on every road.
    const RSAPublicKey key = consoletest::FixtureKey();
    RegGuard::Delete(reg::kPcInfo, L"mtoken");
    Json::Value out;
    std::string token0 = consoletest::ReadFixture("reply_token0.json");
    std::string token1 = consoletest::ReadFixture("reply_token1.json");
    ASSERT_TRUE(DecodeResponseEnvelope(token0.c_str(), &out, &key, false));
    EXPECT_EQ(GetMtoken(), L"");
    ASSERT_TRUE(DecodeResponseEnvelope(token1.c_str(), &out, &key, false));
    EXPECT_EQ(GetMtoken(), L"signed-token");
    ASSERT_TRUE(DecodeResponseEnvelope(token0.c_str(), &out, &key, true));
    EXPECT_EQ(GetMtoken(), L"clear-token");
    ASSERT_TRUE(DecodeResponseEnvelope("{\"data\":{\"mtoken\":\"\"}}", &out, &key, true));
    EXPECT_EQ(GetMtoken(), L"clear-token") << "an empty token leaves the stored one";
}

struct LogLines {
    std::vector<std::wstring> lines;
    static void Sink(void* context, int, const wchar_t* text) {
        static_cast<LogLines*>(context)->lines.push_back(text);
    }
};

// Versions, the message-center start and its gate, first with no product
// (nothing under a drive root is read or started), then with one planted in
// a scratch folder. The caches hold for the process, so one test walks it.
TEST(ClientEnvironment, ProductVersionsAndTokenRefresh) {
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    std::wstring exeName = testsupport::ModuleFolder();
    {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        exeName = self;
        exeName = exeName.substr(exeName.find_last_of(L'\\') + 1);
    }
    const std::wstring cfgSaas = std::wstring(reg::kUpdateCfg) + L"\\saasver.dll";
    const std::wstring cfgSelf = std::wstring(reg::kUpdateCfg) + L"\\" + exeName;
    guard.Key(reg::kUpdateCfg);
    guard.Value(cfgSaas.c_str(), L"ver");
    guard.Value(cfgSelf.c_str(), L"ver");
    RegGuard::Delete(reg::kAppPaths, L"Path");
    RegGuard::Delete(cfgSaas.c_str(), L"ver");

    LogLines log;
    SetTeamHttpLogSink(&LogLines::Sink, &log);
    seam::Get().selfProtected = 1;

    // No product: a saasver.dll at the drive root is not the product's.
    CreateDirectoryW(L"C:\\wardmon", nullptr);
    bool planted = CopyFileW(ProductFixture(L"saasver.dll").c_str(), L"C:\\wardmon\\saasver.dll", TRUE) != 0;
    EXPECT_EQ(GetProductFolder(), L"");
    EXPECT_EQ(GetSaasVersion(), L"");
    EXPECT_EQ(GetProductVersion(), L"");
    seam::Get().clock = 1000;
    RefreshTokenViaMessageCenter();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], L"[通用Token拉取]Token过期，文件不存在或者签名不正确");
    if (planted) DeleteFileW(L"C:\\wardmon\\saasver.dll");
    RemoveDirectoryW(L"C:\\wardmon");

    // The product: Zeqver.dll and wardmon\saasver.dll at 5.6.7.8, and the
    // message center.
    testsupport::ScratchDir product;
    CreateDirectoryW(product.File(L"wardmon").c_str(), nullptr);
    CreateDirectoryW(product.File(L"EntAdmin").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(ProductFixture(L"saasver.dll").c_str(), product.File(L"Zeqver.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(ProductFixture(L"saasver.dll").c_str(), product.File(L"wardmon\\saasver.dll").c_str(), FALSE));
    const std::wstring center = product.File(L"EntAdmin\\ZeqEntMsgCenter.exe");
    ASSERT_TRUE(CopyFileW((testsupport::ModuleFolder() + L"\\msgcenter_probe.exe").c_str(), center.c_str(), FALSE));
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));
    // The updater's record wins over the version resource.
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, cfgSaas.c_str(), L"ver", L"7.0.0.1"));
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, cfgSelf.c_str(), L"ver", L"3.2.1.0"));

    EXPECT_EQ(GetProductFolder(), product.path());
    EXPECT_EQ(GetProductVersion(), L"5.6.7.8");
    EXPECT_EQ(GetSaasVersion(), L"7.0.0.1");
    EXPECT_EQ(GetModuleVersion(), L"3.2.1.0");
    EXPECT_EQ(ReadFileVersionResource(product.File(L"wardmon\\saasver.dll")), L"5.6.7.8");
    EXPECT_EQ(ReadVersionOf(product.File(L"notes.txt")), L"") << "no version kind";
    RegGuard::Delete(cfgSaas.c_str(), L"ver");
    EXPECT_EQ(GetSaasVersion(), L"7.0.0.1") << "a version once read stays for the process";

    // The gate: 1801 s from the last start; a clock gone back never passes.
    log.lines.clear();
    const int64_t calls[] = {1000 + 600, 1000 + 1800, 1000 + 1801, 1500, 1000 + 1801 + 1801};
    for (int64_t at : calls) {
        seam::Get().clock = at;
        RefreshTokenViaMessageCenter();
    }
    const std::wstring started = L"[通用Token拉取]Token过期，符合条件，调用前端参数/S /reload=105";
    EXPECT_EQ(log.lines, (std::vector<std::wstring>{started, started}));
    const std::wstring record = product.File(L"EntAdmin\\cmdline.txt");
    std::vector<std::wstring> lines;
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            lines = testsupport::ReadLines(record);
            return lines.size() >= 2;
        },
        testsupport::kHangGuardMs));
    for (const std::wstring& line : lines) EXPECT_EQ(line, L"\"" + center + L"\" /S /reload=105");

    SetTeamHttpLogSink(nullptr, nullptr);
    seam::Reset();
}

// A skin file as the product writes it: UTF-16LE with its byte-order mark.
void WriteSkin(const std::wstring& path, const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(h);
}

// A skin file's version: the updater's registry text first, then the
// trailer comment in the file's last 256 bytes, then the product folder's
// updatecfg.ini.
TEST(ClientEnvironment, SkinVersionsFromTrailerRegistryAndIni) {
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    guard.Key(reg::kUpdateCfg);
    const wchar_t* names[] = {L"trailer.ui", L"early.ui", L"registry.xml", L"long.uiz", L"unclosed.ui", L"absent.ui"};
    for (const wchar_t* name : names) {
        const std::wstring key = std::wstring(reg::kUpdateCfg) + L"\\" + name;
        guard.Value(key.c_str(), L"ver");
        RegGuard::Delete(key.c_str(), L"ver");
    }
    testsupport::ScratchDir product;
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));

    const std::wstring body(300, L'x');
    WriteSkin(product.File(L"trailer.ui"),
              body + L"<!--Zeqskin ver=\"1.0.0.1\"--><!--Zeqskin ver=\"2.3.4.5\"-->\r\n");
    // The comment ends 300 characters before the end: outside the last 256 bytes.
    WriteSkin(product.File(L"early.ui"), L"<!--Zeqskin ver=\"6.6.6.6\"-->" + body);
    WriteSkin(product.File(L"registry.xml"), L"<x/><!--Zeqskin ver=\"1.1.1.1\"-->");
    WriteSkin(product.File(L"long.uiz"), L"<!--Zeqskin ver=\"1.2.3.4.5.6\"-->");
    WriteSkin(product.File(L"unclosed.ui"), L"<!--Zeqskin ver=\"3.3.3.3-->");
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, (std::wstring(reg::kUpdateCfg) + L"\\registry.xml").c_str(),
                               L"ver", L"8.0.0.8"));
    ASSERT_TRUE(testsupport::WriteTextFile(product.File(L"updatecfg.ini"),
                                           "[early.ui]\r\nver=9.0.0.9\r\n[long.uiz]\r\nver=4.4.4.4\r\n"
                                           "[absent.ui]\r\nver=5.5.5.5\r\n[plain.dll]\r\nver=7.7.7.7\r\n"));

    const struct {
        const wchar_t* name;
        size_t size;
        const wchar_t* version;  // nullptr: none
    } rows[] = {
        {L"trailer.ui", 260, L"2.3.4.5"},   // the last comment wins
        {L"trailer.ui", 7, nullptr},         // "2.3.4.5" does not fit 7 characters with its end
        {L"trailer.ui", 8, L"2.3.4.5"},
        {L"early.ui", 260, L"9.0.0.9"},      // from the ini
        {L"registry.xml", 260, L"8.0.0.8"},  // the updater's record wins over the file
        {L"long.uiz", 8, L"4.4.4.4"},        // too long for the buffer: the ini
        {L"unclosed.ui", 260, nullptr},      // no closing quote and no ini section
        {L"absent.ui", 260, nullptr},        // no file to open: the ini is not asked
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testsupport::WideToUtf8(row.name) + " " + std::to_string(row.size));
        std::wstring version = L"untouched";
        EXPECT_EQ(ReadSkinVersion(product.File(row.name), row.size, &version), row.version != nullptr);
        if (row.version) EXPECT_EQ(version, row.version);
        EXPECT_EQ(ReadVersionOf(product.File(row.name), row.size), row.version ? row.version : L"");
    }

    // The ini serves only when asked for; the version rule never asks.
    std::wstring version;
    EXPECT_FALSE(ReadUpdateCfgVer(L"plain.dll", &version));
    EXPECT_TRUE(ReadUpdateCfgVer(L"plain.dll", &version, true));
    EXPECT_EQ(version, L"7.7.7.7");
    EXPECT_EQ(ReadVersionOf(product.File(L"plain.dll")), L"");
}

// The message center is held from its check to its start: in between
// nobody can write, rename or delete it, so what starts is what was checked.
TEST(ClientEnvironment, TheMessageCenterIsHeldFromItsCheckToItsStart) {
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    testsupport::ScratchDir product;
    ASSERT_TRUE(CreateDirectoryW(product.File(L"EntAdmin").c_str(), nullptr));
    const std::wstring center = product.File(L"EntAdmin\\ZeqEntMsgCenter.exe");
    ASSERT_TRUE(CopyFileW((testsupport::ModuleFolder() + L"\\msgcenter_probe.exe").c_str(), center.c_str(), FALSE));
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", product.path()));
    seam::Get().selfProtected = 1;
    seam::Get().clock = 5000;
    struct {
        bool checked = false;
        DWORD writeError = 0;
        bool deleted = false, renamed = false;
    } seen;
    seam::Get().heldFileChecked = [&](const std::wstring& path) {
        seen.checked = path == center;
        HANDLE h = CreateFileW(center.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        seen.writeError = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        seen.deleted = DeleteFileW(center.c_str()) != FALSE;
        seen.renamed = MoveFileW(center.c_str(), (center + L".old").c_str()) != FALSE;
    };
    RefreshTokenViaMessageCenter();
    seam::Get().heldFileChecked = nullptr;
    EXPECT_TRUE(seen.checked);
    EXPECT_EQ(seen.writeError, DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(seen.deleted);
    EXPECT_FALSE(seen.renamed);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return !testsupport::ReadLines(product.File(L"EntAdmin\\cmdline.txt")).empty(); }, testsupport::kHangGuardMs))
        << "the checked program was started";
    seam::Reset();
}

// The console's time and the backup address, as the request roads use them.
// Inside the product folder counts as the file system compares names:
// case-blind, each character for itself. Folders whose names a linguistic
// comparison takes for the product's (the Kelvin sign for a K; "ß" for
// "ss" with a soft hyphen it passes over) are other folders, and so is one
// whose name only begins with it. The process counts as protected, so the
// folder alone decides.
TEST(ClientEnvironment, InsideTheProductFolderAsTheFileSystemComparesNames) {
    RegGuard guard;
    guard.Value(reg::kAppPaths, L"Path");
    testsupport::ScratchDir dir;
    ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, reg::kAppPaths, L"Path", dir.File(L"Kass")));
    seam::Get().selfProtected = 1;
    const struct {
        const wchar_t* file;  // under the scratch folder
        bool trusted;
    } rows[] = {
        {L"Kass\\EntAdmin\\ZeqEntMsgCenter.exe", true},
        {L"KASS\\x.exe", true},
        {L"\u212Aass\\x.exe", false},
        {L"Ka\u00DF\\\u00ADx.exe", false},
        {L"Kassx\\x.exe", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsTrustedProductFile(dir.File(row.file)), row.trusted) << testsupport::WideToUtf8(row.file);
    seam::Reset();
}

TEST(ClientEnvironment, TimeOffsetAndBackupAddress) {
    RegGuard guard;
    guard.Value(reg::kSecurity, L"difflocaltime");
    guard.Value(reg::kSecurity, L"ProxyType");
    guard.Key(reg::kBackUpIp);
    guard.Value(reg::kBackUpIp, ConsoleHostWide());
    guard.Key(reg::kBackUpIpOnce);
    seam::Get().clock = 1700000100;
    struct {
        const char* reply;
        bool stored;
    } rows[] = {
        {"{\"timestamp\":\"1700000000\"}", true},
        {"{\"timestamp\":1700000000}", true},
        {"{\"timestamp\":0}", false},
        {"{\"timestamp\":-5}", false},
        {"{\"timestamp\":\"-5\"}", false},
        {"{\"timestamp\":1700000000000}", false},  // milliseconds
        {"{\"timestamp\":1700000000.0}", false},
        {"{\"timestamp\":true}", false},
        {"[1700000000]", false},
        {"", false},
    };
    for (const auto& row : rows) {
        RegGuard::Delete(reg::kSecurity, L"difflocaltime");
        EXPECT_EQ(UpdateServerTimeOffset(row.reply), row.stored) << row.reply;
        uint64_t stored = ReadRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", 12345);
        EXPECT_EQ(stored, row.stored ? 100u : 12345u) << row.reply;
    }
    // A console clock ahead of ours gives a negative offset.
    seam::Get().clock = 1699999900;
    EXPECT_TRUE(UpdateServerTimeOffset("{\"timestamp\":1700000000}"));
    EXPECT_EQ(int64_t(ReadRegQword(HKEY_LOCAL_MACHINE, reg::kSecurity, L"difflocaltime", 0)), -100);
    seam::Reset();

    RegGuard::Delete(reg::kSecurity, L"ProxyType");
    ResetConsoleFailCount();
    WriteRegString(HKEY_LOCAL_MACHINE, reg::kBackUpIp, ConsoleHostWide(), L"127.0.0.2");
    const std::string host = testsupport::WideToUtf8(ConsoleHostWide());
    CHttpRequest request(5, 5);
    // Failures count only against the console host, and only without a
    // resolve entry.
    CountConsoleFailure(request, "https://elsewhere.invalid/x");
    EXPECT_EQ(GetConsoleFailCount(), 0u);
    for (int i = 0; i < 3; ++i) {
        ApplyBackupIp(&request, "https://" + host + "/api");
        EXPECT_TRUE(request.resolveEntries.empty()) << i;
        CountConsoleFailure(request, "https://" + host + "/api");
    }
    EXPECT_EQ(GetConsoleFailCount(), 3u);
    struct {
        std::string url, entry;
    } urls[] = {
        {"https://" + host + "/api", host + ":443:127.0.0.2"},
        {"http://" + host + "/api", host + ":80:127.0.0.2"},
        {"https://" + host + ":8443/api", host + ":8443:127.0.0.2"},  // the port the URL names
    };
    for (const auto& u : urls) {
        request.resolveEntries.clear();
        ApplyBackupIp(&request, u.url);
        EXPECT_EQ(request.resolveEntries, std::vector<std::string>{u.entry}) << u.url;
    }
    CountConsoleFailure(request, urls[0].url);
    EXPECT_EQ(GetConsoleFailCount(), 3u) << "a resolved request does not count";
    WriteRegString(HKEY_LOCAL_MACHINE, reg::kBackUpIp, ConsoleHostWide(), L"10.0.0.256");
    request.resolveEntries.clear();
    ApplyBackupIp(&request, urls[0].url);
    EXPECT_TRUE(request.resolveEntries.empty()) << "no dotted address, no entry";
    // Proxy type 3 switches it all off and clears the count.
    ASSERT_TRUE(RegGuard::SetDword(reg::kSecurity, L"ProxyType", 3));
    ApplyBackupIp(&request, urls[0].url);
    EXPECT_EQ(GetConsoleFailCount(), 0u);
    ResetConsoleFailCount();
}

}  // namespace
