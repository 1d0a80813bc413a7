#include "console_host_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "support/hang_guard.h"

namespace testsupport {
namespace {

bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool SendAll(SOCKET s, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        int n = send(s, data.data() + at, static_cast<int>(data.size() - at), 0);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// "{"ok": true, ..." : the host writes its verdict first.
bool SaysOk(const HostReply& r) { return r.status == 200 && r.body.compare(0, 11, "{\"ok\": true") == 0; }

}  // namespace

int ConsoleHost::Port() {
    char value[16] = {};
    DWORD n = GetEnvironmentVariableA("ZEQ_CONSOLE_HOST_PORT", value, sizeof(value));
    return n > 0 && n < sizeof(value) ? std::atoi(value) : 0;
}

ConsoleHost ConsoleHost::NewSession() {
    static std::atomic<unsigned> counter{0};
    char name[64];
    std::snprintf(name, sizeof(name), "p%lu-%u-%lu", GetCurrentProcessId(), counter.fetch_add(1),
                  GetTickCount());
    return ConsoleHost(name);
}

ConsoleHost ConsoleHost::DefaultSession() { return ConsoleHost("default"); }

std::string ConsoleHost::Url(const std::string& scheme, const std::string& route) const {
    std::string url = scheme + "://localhost:" + std::to_string(Port());
    if (session_ != "default") url += "/t/" + session_;
    return url + route;
}

HostReply ConsoleHost::Exchange(const std::string& address, const std::string& method, const std::string& target,
                                const std::string& body, DWORD timeoutMs) {
    HostReply reply;
    if (!StartWinsock() || Port() == 0) return reply;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return reply;
    DWORD timeout = timeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(Port()));
    to.sin_addr.s_addr = inet_addr(address.c_str());
    std::string raw;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
        SendAll(s, method + " " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(Port()) +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                       body)) {
        // To the end of the announced body, or to the host's close.
        char buf[16384];
        int n;
        size_t want = std::string::npos;
        while (raw.size() < want && (n = recv(s, buf, sizeof(buf), 0)) > 0) {
            raw.append(buf, static_cast<size_t>(n));
            size_t end = raw.find("\r\n\r\n");
            if (want == std::string::npos && end != std::string::npos) {
                size_t at = raw.find("\r\nContent-Length: ");
                if (at != std::string::npos && at < end) want = end + 4 + std::strtoul(raw.c_str() + at + 18, nullptr, 10);
            }
        }
    }
    closesocket(s);
    size_t end = raw.find("\r\n\r\n");
    size_t line = raw.find("\r\n");
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return reply;
    reply.status = std::atoi(raw.c_str() + 9);
    reply.headers = raw.substr(line + 2, end + 2 - (line + 2));
    reply.body = raw.substr(end + 4);
    return reply;
}

HostReply ConsoleHost::Control(const std::string& method, const std::string& call, const std::string& args,
                               const std::string& body, DWORD timeoutMs) const {
    return Exchange("127.0.0.1", method, "/__control/" + call + "?session=" + session_ + args, body, timeoutMs);
}

bool ConsoleHost::LoadScript(const std::string& stepsJson, bool append) {
    std::string body = std::string("{\"append\": ") + (append ? "true" : "false") + ", \"steps\": " + stepsJson + "}";
    return SaysOk(Control("POST", "script", "", body, testsupport::kHangGuardMs));
}

bool ConsoleHost::OpenGate(const std::string& gate) {
    return SaysOk(Control("POST", "gate", "&name=" + gate, "", testsupport::kHangGuardMs));
}

bool ConsoleHost::Wait(const std::string& args, DWORD deadlineMs, std::string* json) const {
    HostReply r = Control("GET", "wait", args + "&deadline=" + std::to_string(deadlineMs), "", deadlineMs + 10000);
    if (json) *json = r.body;
    return SaysOk(r);
}

bool ConsoleHost::WaitSeen(int requests, DWORD deadlineMs, std::string* json) const {
    return Wait("&seen=" + std::to_string(requests), deadlineMs, json);
}

bool ConsoleHost::WaitDone(int requests, DWORD deadlineMs, std::string* json) const {
    return Wait("&done=" + std::to_string(requests), deadlineMs, json);
}

bool ConsoleHost::WaitHeld(const std::string& gate, int requests, DWORD deadlineMs, std::string* json) const {
    return Wait("&gate=" + gate + "&held=" + std::to_string(requests), deadlineMs, json);
}

std::string ConsoleHost::Log() const { return Control("GET", "log", "", "", testsupport::kHangGuardMs).body; }

bool ConsoleHost::OpenEnvelope(const std::string& requestJson, std::string* json) const {
    HostReply r = Control("POST", "envelope", "", requestJson, testsupport::kHangGuardMs);
    if (json) *json = r.body;
    return SaysOk(r);
}

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace testsupport
