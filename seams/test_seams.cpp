/*
 * Holds the one set of facts that a test build uses in place of real system answers, and writes
 * the log a test reads afterwards. LoadFromEnvironment fills the shared Facts object from a
 * key=value file, and the other functions read that object through Get. Log drops its line until a
 * log file is named there, so loading has to come before anything that is to be logged. Pause and
 * ProgramStarted both report through Log. Three settings stay in environment variables, and the
 * DLL search road in a plain pointer, outside Facts.
 */
#ifdef ZEQ_TEST_BUILD
#include "test_seams.h"

#include "dll_search_seam.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace seam {

namespace {

// The seams lie under base/ and convert their UTF-8 file lines and log
// lines themselves.
std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    // The explicit length leaves out the terminator, so n counts text units only: the two bytes of
    // an e-acute give n = 1. A length of 0 would make the call fail, hence the early return for
    // empty text.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], n);
    return wide;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string narrow(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

}  // namespace

Facts& Get() {
    // Built on the first call, so it needs the C runtime; code that runs earlier must not come
    // here.
    static Facts facts;
    return facts;
}

void Reset() {
    Get() = Facts();
    // This switch lives in the process environment, so assigning fresh Facts does not clear it.
    SetLacksDefaultDllDirectories(false);
}

namespace {
const wchar_t kLacksDefaultDllDirectories[] = L"ZEQ_TEST_NO_DEFAULT_DLL_DIRECTORIES";
}

namespace {
// Constant-initialised, so a road noted before the C runtime starts is not overwritten by later
// initialisation.
const wchar_t* g_dllSearchRoad = nullptr;
}

// Keeps the pointer and not a copy, so the text must outlive the process's last log call, as a
// literal does.
void NoteDllSearchRoad(const wchar_t* road) { g_dllSearchRoad = road; }

void LogDllSearchRoadIfAsked() {
    wchar_t value[4] = {};
    DWORD n = GetEnvironmentVariableW(L"ZEQ_TEST_LOG_DLL_SEARCH", value, 4);
    if (n == 1 && value[0] == L'1') Log(std::wstring(L"dll-search|") + (g_dllSearchRoad ? g_dllSearchRoad : L"none"));
}

bool LacksDefaultDllDirectories() {
    wchar_t value[4] = {};
    // On success n is the length without the terminator, so only the exact value "1" passes; "10"
    // gives 2.
    DWORD n = GetEnvironmentVariableW(kLacksDefaultDllDirectories, value, 4);
    return n == 1 && value[0] == L'1';
}

void SetLacksDefaultDllDirectories(bool lacks) {
    // A null value deletes the variable.
    SetEnvironmentVariableW(kLacksDefaultDllDirectories, lacks ? L"1" : nullptr);
}

bool FolderSddlFromEnvironment(std::wstring* sddl) {
    wchar_t value[512] = {};
    const DWORD n = GetEnvironmentVariableW(L"ZEQ_TEST_FOLDER_SDDL", value, 512);
    // When the buffer is too small the call returns the size needed, so 512 or more means the text
    // was not delivered.
    if (n == 0 || n >= 512) return false;
    *sddl = value;
    return true;
}

void LoadFromEnvironment() {
    wchar_t path[1024];
    DWORD n = GetEnvironmentVariableW(L"ZEQ_TEST_SEAMS", path, 1024);
    if (n == 0 || n >= 1024) return;
    std::ifstream in(path);
    std::string raw;
    Facts& f = Get();
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // Splits at the first '=', so a value may contain more of them; lines without one are
        // skipped.
        size_t eq = raw.find('=');
        if (eq == std::string::npos) continue;
        std::string key = raw.substr(0, eq);
        std::wstring value = FromUtf8(raw.substr(eq + 1));
        // Text without a leading number gives 0, so an empty value fixes a fact at 0, while a
        // missing key leaves its default.
        int iv = _wtoi(value.c_str());
        if (key == "admin_group_member") f.adminGroupMember = iv;
        else if (key == "needs_elevation") f.needsElevation = iv;
        else if (key == "elevated") f.elevated = iv;
        else if (key == "ui_unpack_fails") f.uiUnpackFails = iv != 0;
        else if (key == "can_write_uninstall_key") f.canWriteUninstallKey = iv;
        else if (key == "clock") f.clock = _wtoi64(value.c_str());
        else if (key == "free_bytes") f.freeBytes = _wtoi64(value.c_str());
        else if (key == "os_version" && value == L"none") f.osMajor = -2;
        else if (key == "os_version") {
            // The conversion stops at the dot: "6.1" gives major 6 and minor 1, "10" gives 10 and
            // 0.
            f.osMajor = iv;
            size_t dot = value.find(L'.');
            f.osMinor = dot == std::wstring::npos ? 0 : _wtoi(value.c_str() + dot + 1);
        } else if (key == "message_box_answers") {
            std::wstringstream ss(value);
            std::wstring item;
            while (std::getline(ss, item, L',')) f.messageBoxAnswers.push_back(_wtoi(item.c_str()));
        } else if (key == "log") f.logFile = value;
        else if (key == "package_timeout_seconds") f.packageTimeoutSeconds = iv;
        else if (key == "self_protected") f.selfProtected = iv;
        else if (key == "bitlocker_drives") {
            // The flag makes an empty list count as an answer, namely no drives.
            f.bitLockerDrivesSet = true;
            f.bitLockerDrives = value;
        } else if (key == "usb_drives") {
            f.usbDrivesSet = true;
            f.usbDrives = value;
        } else if (key == "protection_service") f.protectionServiceRunning = iv;
        else if (key == "no_default_dll_directories") SetLacksDefaultDllDirectories(iv != 0);
        else if (key == "registry_read_as_xp") f.registryReadAsXp = iv != 0;
        else if (key == "record_shell_opens") f.recordShellOpens = iv != 0;
        else if (key == "portable_digests") f.portableDigests = iv != 0;
        else if (key == "force_update_reply") {
            f.forceUpdateSet = true;
            f.forceUpdateReply = value;
        } else if (key == "force_update_fail") {
            f.forceUpdateSet = true;
            f.forceUpdateFail = value;
        }
        else if (key == "record_launches" && iv) {
            // Returning true reports a successful launch; the log line carries neither account nor
            // password.
            f.launch = [](const LaunchRecord& r) {
                Log(L"launch|" + r.kind + L"|" + r.line);
                Pause(L"launch|" + r.kind);
                return true;
            };
        } else if (key == "credential_answer") {
            // "account|password": the credential prompt's answer
            size_t bar = value.find(L'|');
            f.credentialAnswerSet = true;
            f.credentialResult = 0;
            // Only the first bar separates: "bob|a|b" gives account bob and password a|b. Without
            // a bar the whole value is the account.
            f.credentialAccount = value.substr(0, bar);
            f.credentialPassword = bar == std::wstring::npos ? L"" : value.substr(bar + 1);
        } else if (key == "pause_event") f.pauseEvent = value;
    }
}

bool TakeMessageBoxAnswer(int* answer) {
    auto& queue = Get().messageBoxAnswers;
    if (queue.empty()) return false;
    *answer = queue.front();
    // Each answer serves one message box, in the order listed.
    queue.pop_front();
    return true;
}

void Log(const std::wstring& line) {
    const Facts& f = Get();
    if (f.logFile.empty()) return;
    // Opened and closed for each line, so the line has left the program's buffers before a pause
    // or exit; binary mode keeps the bare newline.
    FILE* out = _wfopen(f.logFile.c_str(), L"ab");
    if (!out) return;
    std::string s = ToUtf8(line) + "\n";
    std::fwrite(s.data(), 1, s.size(), out);
    std::fclose(out);
}

void HeldFileChecked(const std::wstring& path) {
    if (Get().heldFileChecked) Get().heldFileChecked(path);
}

void SetupMutexSeen() {
    if (Get().setupMutexSeen) Get().setupMutexSeen();
}

void Pause(const std::wstring& where) {
    // Logged before the wait, so a test can see where the program stopped before it sets the
    // event.
    Log(L"pause|" + where);
    if (Get().pauseEvent.empty()) return;
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, Get().pauseEvent.c_str());
    if (!event) return;
    // A hang guard only: the test sets the event or ends the program.
    WaitForSingleObject(event, 5 * 60 * 1000);
    CloseHandle(event);
}

void ProgramStarted(const ProgramStart& start) {
    Get().programStarts.push_back(start);
    Log(L"start|" + start.function + L"|" + start.application + L"|" + start.line + L"|" + start.folder);
}

}  // namespace seam
#endif
