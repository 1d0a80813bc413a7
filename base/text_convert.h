// Text conversion between UTF-16 and the narrow code pages, and case folding.
#pragma once
#include <windows.h>

#include <string>

// Whole strings, embedded NULs included; an empty text gives an empty text.
std::wstring CodePageToWide(const std::string& text, UINT codePage);
std::string WideToCodePage(const std::wstring& text, UINT codePage);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// From the system ANSI code page.
std::wstring AnsiToWide(const std::string& text);

// Upper case as Windows folds it (CharUpperBuffW), the way the file system
// compares names.
std::wstring UpperCase(std::wstring text);

// A format text of the string table for the wide printf family of this
// runtime, which reads "%s" as a narrow string: each "%s" becomes "%ls"
// ("%%" stays).
std::wstring WideFormat(const std::wstring& format);

// The text without the blanks (U+0020 only) at either end.
std::wstring TrimSpaces(const std::wstring& text);
// The text without blanks, tabs, CR and LF at either end: a reply body as
// the console's peers pad it.
std::string TrimBlanks(const std::string& text);
// Two lowercase hexadecimal digits per byte, as digests are written.
std::string HexLower(const void* data, size_t length);
