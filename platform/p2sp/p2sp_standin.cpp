// Stand-in for the P2SP download engine. Each task fetches one plain http
// address with a GET of its own on a thread of its own and writes the body
// to the task's save path; QueryTask reports the size, the count received
// and the state. The engine keeps a log in "zovuvadatelog" beside itself.
//
// Test build only: the [P2SP] section of the ini file that the environment
// variable ZEQ_P2SP_CONFIG names changes the engine, read again at each
// Init and StartTask. Keys (absent = default):
//   init_result     Init's result (0)
//   start_result    0: StartTask refuses every task (1)
//   never_total     1: the task never reaches its host, never learns the
//                   size and never ends (0)
//   end_state       n > 0: the task ends in state n without a request (0)
//   chunk_delay_ms  a pause after each received chunk of up to 4 KB (0)
//   linger_ms       a cancelled task's thread ends only this long after
//                   the cancel, as one caught in a blocking call would;
//                   RemoveTask waits for it (0)
//   calls_log       a file to which every entry-point call appends a line
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <process.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "p2sp_engine.h"
#include "text_convert.h"

namespace {

struct Options {
    int initResult = 0;
    int startResult = 1;
    int neverTotal = 0;
    int endState = 0;
    int chunkDelayMs = 0;
    int lingerMs = 0;
    std::wstring callsLog;
};

#ifdef ZEQ_TEST_BUILD
std::wstring ConfigPath() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ZEQ_P2SP_CONFIG", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    return path;
}
#endif

Options ReadOptions() {
    Options o;
#ifdef ZEQ_TEST_BUILD
    std::wstring file = ConfigPath();
    if (file.empty()) return o;
    const wchar_t* f = file.c_str();
    o.initResult = GetPrivateProfileIntW(L"P2SP", L"init_result", 0, f);
    o.startResult = GetPrivateProfileIntW(L"P2SP", L"start_result", 1, f);
    o.neverTotal = GetPrivateProfileIntW(L"P2SP", L"never_total", 0, f);
    o.endState = GetPrivateProfileIntW(L"P2SP", L"end_state", 0, f);
    o.chunkDelayMs = GetPrivateProfileIntW(L"P2SP", L"chunk_delay_ms", 0, f);
    o.lingerMs = GetPrivateProfileIntW(L"P2SP", L"linger_ms", 0, f);
    wchar_t log[MAX_PATH] = {};
    GetPrivateProfileStringW(L"P2SP", L"calls_log", L"", log, MAX_PATH, f);
    o.callsLog = log;
#endif
    return o;
}

CRITICAL_SECTION g_lock;
bool g_initialised = false;
bool g_loggedIn = false;
int g_nextId = 1;
HMODULE g_self = nullptr;

void AppendUtf8Line(const std::wstring& file, const std::wstring& line) {
    if (file.empty()) return;
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string bytes = WideToUtf8(line + L"\r\n");
    DWORD written = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(h);
}

// The engine's own log beside its file; its folder is made by the host.
void EngineLog(const std::wstring& line) {
    wchar_t self[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(g_self, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring folder(self);
    folder.resize(folder.find_last_of(L'\\') + 1);
    std::wstring log = folder + L"zovuvadatelog";
    if (GetFileAttributesW(log.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    AppendUtf8Line(log + L"\\P2SP_Zeqinstaller.log", line);
}

void LogCall(const std::wstring& line) {
    // read afresh: a test may name its calls log after the engine started
    AppendUtf8Line(ReadOptions().callsLog, line);
    EngineLog(line);
}

struct Task {
    int id = 0;
    std::wstring url;
    std::wstring savePath;
    Options options;
    volatile uint64_t total = 0;
    volatile uint64_t received = 0;
    volatile LONG state = 0;  // 0 created, 7 running, then a final state
    HANDLE cancel = nullptr;  // manual-reset
    HANDLE thread = nullptr;
    SOCKET socket = INVALID_SOCKET;
};

// State of a task that runs; no value the installer acts on.
constexpr LONG kRunning = 7;

// Receive sizes: the body's, and the head's and a slowed task's.
constexpr int kReceiveSize = 512 * 1024;
constexpr int kSmallReceive = 4096;

std::map<int, Task*> g_tasks;

Task* FindTask(int id) {
    auto it = g_tasks.find(id);
    return it == g_tasks.end() ? nullptr : it->second;
}

struct ParsedUrl {
    std::string host;
    std::string port = "80";
    std::string path = "/";
};

bool ParseHttpUrl(const std::wstring& url, ParsedUrl* out) {
    if (_wcsnicmp(url.c_str(), L"http://", 7) != 0) return false;
    std::string rest = WideToUtf8(url.c_str() + 7);
    if (rest.empty()) return false;
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) out->path = rest.substr(slash);
    size_t colon = authority.find(':');
    out->host = authority.substr(0, colon);
    if (colon != std::string::npos) out->port = authority.substr(colon + 1);
    return !out->host.empty() && !out->port.empty();
}

// Waits out a pause; false when the task was removed meanwhile.
bool Pause(Task* t, DWORD ms) { return WaitForSingleObject(t->cancel, ms) == WAIT_TIMEOUT; }

bool Cancelled(Task* t) { return WaitForSingleObject(t->cancel, 0) == WAIT_OBJECT_0; }

SOCKET Connect(Task* t, const ParsedUrl& u) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(u.host.c_str(), u.port.c_str(), &hints, &found) != 0 || !found) return INVALID_SOCKET;
    SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (s != INVALID_SOCKET) {
        EnterCriticalSection(&g_lock);
        t->socket = s;  // RemoveTask closes it to cut a blocked receive short
        LeaveCriticalSection(&g_lock);
        if (connect(s, found->ai_addr, (int)found->ai_addrlen) != 0) s = INVALID_SOCKET;
    }
    freeaddrinfo(found);
    return s;
}

// One GET; the body goes to the save path. Returns the final state.
LONG Fetch(Task* t) {
    ParsedUrl u;
    if (!ParseHttpUrl(t->url, &u)) return P2SP_STATE_ERROR;
    SOCKET s = Connect(t, u);
    if (s == INVALID_SOCKET) return P2SP_STATE_ERROR;
    std::string request = "GET " + u.path + " HTTP/1.1\r\nHost: " + u.host + ":" + u.port +
                          "\r\nUser-Agent: ZeqP2SP/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    if (send(s, request.data(), (int)request.size(), 0) != (int)request.size()) return P2SP_STATE_ERROR;

    // Large receives for the body: each one is a system call, and under
    // some hosts a costly one. A slowed task keeps to chunks of 4 KB with
    // its pause after each.
    const int chunk = t->options.chunkDelayMs > 0 ? kSmallReceive : kReceiveSize;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk]);
    if (!buffer) return P2SP_STATE_ERROR;
    char* buf = buffer.get();
    std::string head;
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        int n = recv(s, buf, kSmallReceive, 0);
        if (n <= 0) return P2SP_STATE_ERROR;
        head.append(buf, n);
        headEnd = head.find("\r\n\r\n");
        if (head.size() > 65536) return P2SP_STATE_ERROR;
    }
    std::string body = head.substr(headEnd + 4);
    head.resize(headEnd + 2);
    int status = 0;
    if (sscanf(head.c_str(), "HTTP/%*d.%*d %d", &status) != 1) return P2SP_STATE_ERROR;
    EngineLog(L"status|" + std::to_wstring(status));
    if (status < 200 || status > 299) return P2SP_STATE_ERROR;

    bool lengthKnown = false;
    uint64_t length = 0;
    for (size_t pos = head.find("\r\n") + 2; pos < head.size();) {
        size_t eol = head.find("\r\n", pos);
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (_strnicmp(line.c_str(), "Content-Length:", 15) == 0) {
            length = _strtoui64(line.c_str() + 15, nullptr, 10);
            lengthKnown = true;
        } else if (_strnicmp(line.c_str(), "Transfer-Encoding:", 18) == 0 &&
                   strstr(line.c_str() + 18, "chunked")) {
            return P2SP_STATE_ERROR;  // the engine's peers never send chunked bodies
        }
    }
    if (lengthKnown) t->total = length;

    HANDLE file = CreateFileW(t->savePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return P2SP_STATE_FAILED_4;
    LONG result = P2SP_STATE_FINISHED;
    auto put = [&](const char* data, size_t n) {
        DWORD written = 0;
        if (!WriteFile(file, data, (DWORD)n, &written, nullptr) || written != n) return false;
        t->received = t->received + n;
        return true;
    };
    if (!body.empty() && !put(body.data(), body.size())) result = P2SP_STATE_FAILED_4;
    while (result == P2SP_STATE_FINISHED && (!lengthKnown || t->received < length)) {
        if (t->options.chunkDelayMs > 0 && !Pause(t, t->options.chunkDelayMs)) {
            result = P2SP_STATE_STOPPED;
            break;
        }
        int n = recv(s, buf, chunk, 0);
        if (n == 0 && !lengthKnown) break;
        if (n <= 0) {
            result = Cancelled(t) ? P2SP_STATE_STOPPED : P2SP_STATE_FAILED_4;  // cut short
            break;
        }
        if (!put(buf, n)) result = P2SP_STATE_FAILED_4;
    }
    CloseHandle(file);
    if (result == P2SP_STATE_FINISHED && !lengthKnown) t->total = t->received;
    return result;
}

unsigned __stdcall TaskThread(void* arg) {
    Task* t = static_cast<Task*>(arg);
    LONG state;
    if (t->options.neverTotal) {
        WaitForSingleObject(t->cancel, INFINITE);
        state = P2SP_STATE_STOPPED;
    } else if (t->options.endState > 0) {
        state = t->options.endState;
    } else {
        state = Fetch(t);
    }
    if (t->options.lingerMs > 0 && Cancelled(t)) Sleep(t->options.lingerMs);
    EnterCriticalSection(&g_lock);
    if (t->socket != INVALID_SOCKET) closesocket(t->socket);
    t->socket = INVALID_SOCKET;
    LeaveCriticalSection(&g_lock);
    InterlockedExchange(&t->state, state);
    EngineLog(L"task-end|" + std::to_wstring(t->id) + L"|" + std::to_wstring(state));
    return 0;
}

}  // namespace

extern "C" {

__declspec(dllexport) int Init(int reserved) {
    Options o = ReadOptions();
    LogCall(L"Init|" + std::to_wstring(reserved));
    if (o.initResult != 0) return o.initResult;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return -1;
    EnterCriticalSection(&g_lock);
    g_initialised = true;
    LeaveCriticalSection(&g_lock);
    return 0;
}

__declspec(dllexport) int Login() {
    LogCall(L"Login");
    EnterCriticalSection(&g_lock);
    g_loggedIn = g_initialised;
    LeaveCriticalSection(&g_lock);
    return g_loggedIn ? 0 : -1;
}

__declspec(dllexport) int Uninit() {
    LogCall(L"Uninit");
    return 0;
}

__declspec(dllexport) int CreateP2SPTask(int reserved, const wchar_t* url, const wchar_t* savePath) {
    LogCall(std::wstring(L"CreateP2SPTask|") + std::to_wstring(reserved) + L"|" + (url ? url : L"") + L"|" +
            (savePath ? savePath : L""));
    if (!url || !savePath) return -1;
    Task* t = new Task;
    t->url = url;
    t->savePath = savePath;
    t->cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EnterCriticalSection(&g_lock);
    t->id = g_nextId++;
    g_tasks[t->id] = t;
    LeaveCriticalSection(&g_lock);
    return t->id;
}

__declspec(dllexport) int StartTask(int taskId) {
    LogCall(L"StartTask|" + std::to_wstring(taskId));
    Options o = ReadOptions();
    EnterCriticalSection(&g_lock);
    Task* t = FindTask(taskId);
    int result = 0;
    if (t && g_initialised && !t->thread && o.startResult != 0) {
        t->options = o;
        t->state = kRunning;
        t->thread = (HANDLE)_beginthreadex(nullptr, 0, TaskThread, t, 0, nullptr);
        result = t->thread ? 1 : 0;
    }
    LeaveCriticalSection(&g_lock);
    return result;
}

__declspec(dllexport) int QueryTask(int taskId, P2SPTaskInfo* info) {
    if (!info) return 0;
    EnterCriticalSection(&g_lock);
    Task* t = FindTask(taskId);
    if (t) {
        info->totalBytes = t->total;
        info->receivedBytes = t->received;
        info->state = (uint8_t)t->state;
    }
    LeaveCriticalSection(&g_lock);
    return t ? 1 : 0;
}

__declspec(dllexport) int StopTask(int taskId) {
    LogCall(L"StopTask|" + std::to_wstring(taskId));
    EnterCriticalSection(&g_lock);
    Task* t = FindTask(taskId);
    if (t) SetEvent(t->cancel);
    LeaveCriticalSection(&g_lock);
    return t ? 1 : 0;
}

__declspec(dllexport) int StopSeed(int taskId) {
    LogCall(L"StopSeed|" + std::to_wstring(taskId));
    return 1;
}

__declspec(dllexport) int GetFinishMessage(int taskId, wchar_t* buffer, int chars) {
    if (!buffer || chars <= 0) return 0;
    buffer[0] = 0;
    P2SPTaskInfo info = {};
    if (!QueryTask(taskId, &info)) return 0;
    swprintf(buffer, chars, L"%d|%llu|%llu", (int)info.state, (unsigned long long)info.totalBytes,
             (unsigned long long)info.receivedBytes);
    return 1;
}

__declspec(dllexport) int RemoveTask(int taskId) {
    LogCall(L"RemoveTask|" + std::to_wstring(taskId));
    EnterCriticalSection(&g_lock);
    Task* t = FindTask(taskId);
    if (t) {
        g_tasks.erase(taskId);
        SetEvent(t->cancel);
        if (t->socket != INVALID_SOCKET) shutdown(t->socket, SD_BOTH);
    }
    LeaveCriticalSection(&g_lock);
    if (!t) return 0;
    if (t->thread) {
        // a thread that never lets go keeps its record: freeing it under the
        // thread would be worse than the leak
        if (WaitForSingleObject(t->thread, 10000) != WAIT_OBJECT_0) return 1;
        CloseHandle(t->thread);
    }
    CloseHandle(t->cancel);
    delete t;
    return 1;
}

__declspec(dllexport) int SetConfigInfo(const wchar_t* key, const wchar_t* value) {
    LogCall(std::wstring(L"SetConfigInfo|") + (key ? key : L"") + L"|" + (value ? value : L""));
    return 1;
}

__declspec(dllexport) int UpdateRegInfo() {
    LogCall(L"UpdateRegInfo");
    return 1;
}

__declspec(dllexport) int SetP2spOption(int option, int value) {
    LogCall(L"SetP2spOption|" + std::to_wstring(option) + L"|" + std::to_wstring(value));
    return 1;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        InitializeCriticalSection(&g_lock);
    }
    return TRUE;
}
