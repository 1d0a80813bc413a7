// The policy and report requests the client offers its hosts: a plug-in's
// network policy, a task's outcome, a plug-in's pulled policy. Each names
// the machine by its partner id and identifier and goes on the POST road to
// a URL the host gives.
#include <cstring>
#include <string>

#include "client_env.h"
#include "console_config.h"
#include "envelope.h"
#include "team_http.h"
#include "team_log.h"
#include "text_convert.h"

namespace {

constexpr int kAttempts = 3;

std::string Ansi(const std::wstring& text) { return WideToCodePage(text, CP_ACP); }

// Narrow texts of a log line: the thread's code page, as the sink gets
// them from every road.
std::wstring LogText(const std::string& text) { return CodePageToWide(text, CP_THREAD_ACP); }
std::wstring LogText(const char* text) { return LogText(std::string(text ? text : "")); }
const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }

// "pin" and "m2" as every body carries them.
struct MachineNames {
    std::string pin;
    std::string m2;
    bool Complete() const { return !pin.empty() && !m2.empty(); }
};

MachineNames ReadMachineNames() { return {Ansi(GetPartnerId()), Ansi(GetBaseM2())}; }

std::string CompactBody(const Json::Value& body) {
    std::string text;
    CTeamHttp::Instance().JsonToString(&text, body);
    return text;
}

// A plain-http reply stores no token of any type, as on every other road:
// anyone on the way could have written or replayed it.
bool DecodeReply(const std::string& reply, const char* url, Json::Value* out) {
    const bool plainHttp = !url || IsPlainHttpUrl(url);
    return DecodeResponseEnvelope(reply.c_str(), out, &ConsoleKeyMain, !plainHttp, !plainHttp);
}

bool HasData(const Json::Value& value) { return value.isObject() && value.isMember("data"); }

}  // namespace

void CTeamHttp::QueryNetPolicy(std::wstring* result, const char* url, const wchar_t* plugin, int timeout, int gzip) {
    if (!result) return;
    result->clear();
    if (!plugin || !*plugin) {
        TeamLog(1, L"CTeamHttp::QueryNetPolicy() -> Plugin name is empty!");
        return;
    }
    const MachineNames names = ReadMachineNames();
    if (!names.Complete()) {
        TeamLogFormat(1, L"CTeamHttp::QueryNetPolicy() -> Get PinCode or m2 failed! pin[%ls], m2[%ls]",
                      LogText(names.pin).c_str(), LogText(names.m2).c_str());
        return;
    }
    Json::Value body(Json::objectValue);
    body["m2"] = names.m2;
    body["pin"] = names.pin;
    body["plugin"] = Ansi(plugin);
    const std::string text = CompactBody(body);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string reply;
        RequestWithDefaults(&reply, url, text.c_str(), timeout, gzip);
        Json::Value decoded;
        if (DecodeReply(reply, url, &decoded) && HasData(decoded)) {
            // The console writes its policies in UTF-8; read as ANSI they
            // came out garbled beyond ASCII.
            *result = Utf8ToWide(WriteJsonStyled(decoded["data"]));
            return;
        }
        Sleep(0);
    }
}

bool CTeamHttp::ReportExecResult(const char* url, const wchar_t* plugin, const wchar_t* command, int taskId,
                                 int taskState, const wchar_t* errorText, int timeout, int gzip,
                                 const char* product) {
    const std::wstring urlText = LogUrl(url ? url : "");
    if (!url || !*url || !plugin || !*plugin || !command || !*command || taskState < 1 || taskState > 5) {
        TeamLogFormat(1,
                      L"CTeamHttp::ReportExecResult() -> Invalid param, url[%ls], PluginName[%ls], Cmd[%ls], "
                      L"TaskID[%d], TaskState[%d], ErrInfo[%ls]",
                      urlText.c_str(), OrEmpty(plugin), OrEmpty(command), taskId, taskState, OrEmpty(errorText));
        return false;
    }
    const MachineNames names = ReadMachineNames();
    if (!names.Complete()) {
        TeamLogFormat(1, L"CTeamHttp::ReportExecResult() -> Get PinCode or m2 failed! pin[%ls], m2[%ls], TaskID[%d]",
                      LogText(names.pin).c_str(), LogText(names.m2).c_str(), taskId);
        return false;
    }
    Json::Value body(Json::objectValue);
    body["cmd"] = WideToUtf8(command);
    body["combo"] = WideToUtf8(plugin);
    body["fail_reason"] = WideToUtf8(OrEmpty(errorText));
    body["m2"] = names.m2;
    body["pin"] = names.pin;
    body["product"] = product ? product : "";
    body["result"] = Json::UInt(taskState);
    body["task_id"] = Json::Int(taskId);
    const std::string text = CompactBody(body);

    int code = -1;
    std::wstring message = L"网络请求失败";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string reply;
        RequestWithDefaults(&reply, url, text.c_str(), timeout, gzip);
        reply = TrimBlanks(reply);
        Json::Value parsed;
        if (!reply.empty() && ParseJson(reply.c_str(), &parsed)) {
            code = GetJsonInt(parsed, "errno", -1);
            GetJsonWString(&message, parsed, "errmsg", true);
            break;
        }
        Sleep(0);
    }
    if (code == 0) {
        TeamLogFormat(0,
                      L"CTeamHttp::ReportExecResult() -> Report success, Cmd[%ls], TaskID[%d], TaskState[%d], "
                      L"ErrInfo[%ls], url[%ls], PluginName[%ls]",
                      command, taskId, taskState, OrEmpty(errorText), urlText.c_str(), plugin);
        return true;
    }
    TeamLogFormat(1,
                  L"CTeamHttp::ReportExecResult() -> Report fail, errcode=%d, errmsg=%ls, Cmd[%ls], TaskID[%d], "
                  L"TaskState[%d], ErrInfo[%ls], url[%ls], PluginName[%ls]",
                  code, message.c_str(), command, taskId, taskState, OrEmpty(errorText), urlText.c_str(), plugin);
    return false;
}

void CTeamHttp::PullPluginPolicy(std::wstring* result, const char* url, const wchar_t* policy,
                                 const wchar_t* nameVersions, const wchar_t* token, int allowProxy, int timeout,
                                 int gzip) {
    if (!result) return;
    result->clear();
    if (!policy || !nameVersions) {
        // The misspelt name is the line's own: log readers search for it.
        TeamLog(1, L"CTeamHttp::PullPluginPolciy() -> policy name is NULL or namevers is NULL!");
        return;
    }
    const MachineNames names = ReadMachineNames();
    if (!names.Complete()) {
        TeamLogFormat(1, L"CTeamHttp::PullPluginPolicy() -> pin or m2 failed! pin[%ls], m2[%ls]",
                      LogText(names.pin).c_str(), LogText(names.m2).c_str());
        return;
    }
    Json::Value body(Json::objectValue);
    body["m2"] = names.m2;
    body["name"] = Ansi(policy);
    body["namevers"] = Ansi(nameVersions);
    body["pin"] = names.pin;
    std::string reply;
    Request(&reply, url, CompactBody(body).c_str(), token, timeout, gzip, allowProxy);
    Json::Value decoded;
    if (!DecodeReply(reply, url, &decoded)) return;
    if (HasData(decoded)) *result = Utf8ToWide(WriteJsonCompact(decoded["data"]));
    // Error 100: the console token given has expired. The refresh only
    // starts the message center; the new token comes to a later request.
    if (!token || !*token || !decoded.isObject()) return;
    const Json::Value error = decoded.get("errno", Json::Value());
    if (IsJsonIntLiteral(error) && error.asInt() == 100) RefreshTokenViaMessageCenter();
}

void CTeamHttp::PullPluginPolicyNoToken(std::wstring* result, const char* url, const wchar_t* policy,
                                        const wchar_t* nameVersions, int allowProxy, int timeout, int gzip) {
    PullPluginPolicy(result, url, policy, nameVersions, nullptr, allowProxy, timeout, gzip);
}
