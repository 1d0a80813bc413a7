// Start-up services of the agreement viewer: its two switches, the
// document, the program's folder and the process-wide settings it makes.
#pragma once
#include <windows.h>

#include <string>

extern std::wstring g_strTitle;        // window title and title element text
extern std::wstring g_strContentPath;  // the document to show

std::wstring GetTitle();

// Reads /Title= and /Content= from the command line as wWinMain receives
// it (without the program's own path); everything else is ignored and the
// last of repeated switches wins.
void ParseCommandLine(const wchar_t* commandLine);
// Removes a switch value's surrounding blanks and then its surrounding
// double quotes.
std::wstring TrimSwitchValue(const std::wstring& value);

// The document as one wide string: UTF-8 up to its first NUL byte; empty
// when there is no document or it cannot be read.
std::wstring LoadContentText();
std::wstring Utf8ToWide(const char* text);

std::wstring GetExeDirectory();
bool CreateDirectoryRecursive(const wchar_t* path);
bool IsWin81OrLater();

// Tells the Program Compatibility Assistant that it has dealt with this
// program already, when the user's Persisted key exists.
void MarkCompatAssistantPersisted();

// System DPI awareness through Shcore (8.1 and later) and User32; the
// entry points found stay with the program.
class CDpiAwareness {
public:
    using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int value);
    using SetProcessDPIAwareFn = BOOL(WINAPI*)();
    void Enable();
    SetProcessDpiAwarenessFn setProcessDpiAwareness = nullptr;
    SetProcessDPIAwareFn setProcessDPIAware = nullptr;
};
extern CDpiAwareness g_dpiAwareness;
void EnableDpiAwareness();
