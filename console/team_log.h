// The console client's log sink. Lines begin with the class and method and
// an arrow; level 1 marks failures, 0 everything else.
#pragma once
#include <string>

using TeamHttpLogSink = void (*)(void* context, int level, const wchar_t* text);

// Hosts install (or remove, with null) the sink; without one every line is
// dropped unformatted.
void SetTeamHttpLogSink(TeamHttpLogSink sink, void* context);
// printf rules on wide strings, with a line feed appended.
void TeamLogFormat(int level, const wchar_t* format, ...);
// A line without arguments, passed as it is.
void TeamLog(int level, const wchar_t* text);

// What a line shows of an address: up to its query, which carries the
// token, the machine's identifiers and the enciphered body.
std::wstring LogUrl(const std::string& url);
// What a line shows of a request body or a reply: its size. Either may
// hold a token or keys in clear.
std::wstring LogSize(const std::string& text);
