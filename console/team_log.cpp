#include "team_log.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <string>
#include <utility>

#include "text_convert.h"

namespace {

// Sink and context change together.
struct Sink {
    TeamHttpLogSink fn;
    void* context;
};
std::atomic<Sink*> g_sink{nullptr};

}  // namespace

void SetTeamHttpLogSink(TeamHttpLogSink sink, void* context) {
    // The old record is kept: a line on another thread may still use it.
    g_sink.store(sink ? new Sink{sink, context} : nullptr);
}

void TeamLogFormat(int level, const wchar_t* format, ...) {
    Sink* sink = g_sink.load();
    if (!sink || !format) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = _vscwprintf(format, copy);
    va_end(copy);
    std::wstring text;
    if (n > 0) {
        text.resize(size_t(n) + 1);
        _vsnwprintf(&text[0], text.size(), format, args);
        text.resize(size_t(n));
    }
    va_end(args);
    text += L"\n";
    sink->fn(sink->context, level, text.c_str());
}

std::wstring LogUrl(const std::string& url) {
    const size_t query = url.find_first_of("?#");
    std::wstring shown = CodePageToWide(url.substr(0, query), CP_THREAD_ACP);
    if (query != std::string::npos) shown += L"?(left out)";
    return shown;
}

std::wstring LogSize(const std::string& text) { return std::to_wstring(text.size()) + L" bytes"; }

void TeamLog(int level, const wchar_t* text) {
    Sink* sink = g_sink.load();
    if (sink && text) sink->fn(sink->context, level, text);
}
