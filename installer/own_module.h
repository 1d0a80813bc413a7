// This program's own file.
#pragma once
#include <windows.h>

#include <string>

std::wstring GetOwnFileName();
// Empty when the path does not fit in maxChars.
std::wstring GetOwnModulePath(DWORD maxChars = 1024);
// Started from the browser's download cache.
bool IsRunningFromInternetCache();
