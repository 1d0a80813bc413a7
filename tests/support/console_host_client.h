// A winsock client of the loopback console host (tests/hosts/consolehost.py)
// for tests under Wine: its control calls (scripts, gates, waits, the
// envelope opener) and raw exchanges. Test support, not code under test:
// plain HTTP/1.1 to 127.0.0.1 on ZEQ_CONSOLE_HOST_PORT, which the fixture
// "console_host" sets (zeq_use_console_host).
#pragma once
#include <windows.h>

#include <string>

namespace testsupport {

struct HostReply {
    int status = 0;       // 0: no answer (no host, a reset, a closed connection)
    std::string headers;  // the header block as it came, without the status line
    std::string body;
};

class ConsoleHost {
public:
    // A session of a name no other test uses: its own script queue, records
    // and gates, reached through the path prefix /t/{name}/.
    static ConsoleHost NewSession();
    // The session of every path outside /t/: the fixed force-update path.
    // Tests that use it run alone.
    static ConsoleHost DefaultSession();
    static int Port();  // ZEQ_CONSOLE_HOST_PORT; 0 when the fixture is not set

    const std::string& session() const { return session_; }
    // scheme "https" or "http": "scheme://localhost:PORT/t/{session}" + route
    // (no prefix in the default session).
    std::string Url(const std::string& scheme, const std::string& route) const;

    // stepsJson: a JSON array of steps (the host's module text describes
    // them). Without append the session starts afresh (queue, records, gates).
    bool LoadScript(const std::string& stepsJson, bool append = false);
    bool OpenGate(const std::string& gate);
    // The waits return the host's verdict ("ok") and its JSON answer, whose
    // "requests" are the session's records. The deadline is the host's; the
    // call itself allows it 10 s more.
    bool WaitSeen(int requests, DWORD deadlineMs, std::string* json = nullptr) const;
    bool WaitDone(int requests, DWORD deadlineMs, std::string* json = nullptr) const;
    bool WaitHeld(const std::string& gate, int requests, DWORD deadlineMs, std::string* json = nullptr) const;
    std::string Log() const;  // the records now, without waiting; "" without an answer
    // requestJson: {"skey": ..., "data": ..., "rsa": ..., "key": "console"|"epp"}
    bool OpenEnvelope(const std::string& requestJson, std::string* json) const;

    // One exchange with the host on one of its addresses ("127.0.0.1" or
    // "127.0.0.2"), plain http, the connection closed after it.
    static HostReply Exchange(const std::string& address, const std::string& method, const std::string& target,
                              const std::string& body, DWORD timeoutMs);

private:
    explicit ConsoleHost(std::string session) : session_(std::move(session)) {}
    HostReply Control(const std::string& method, const std::string& call, const std::string& args,
                      const std::string& body, DWORD timeoutMs) const;
    bool Wait(const std::string& args, DWORD deadlineMs, std::string* json) const;

    std::string session_;
};

// A JSON string literal of the text (for scripts built in tests).
std::string JsonQuote(const std::string& text);

}  // namespace testsupport
