// Registry reads that Windows XP can do too.
#pragma once
#include <windows.h>

// A REG_SZ value (a REG_EXPAND_SZ one comes expanded) of the 32-bit view of
// the registry, as RegGetValueW(root, subKey, name, RRF_RT_REG_SZ |
// RRF_SUBKEY_WOW6432KEY, nullptr, data, bytes) reads it. RegGetValueW is used
// where the system has it (Vista and later); on XP, which lacks it, the same
// read is made with RegOpenKeyExW and RegQueryValueExW. data receives the
// string with its terminating NUL; *bytes is the buffer's size in bytes on
// entry and the size written (or needed, with ERROR_MORE_DATA) on return.
// Returns ERROR_SUCCESS or the error: ERROR_FILE_NOT_FOUND for a missing key
// or value, ERROR_UNSUPPORTED_TYPE for a value that is not a string,
// ERROR_MORE_DATA when the buffer is too small.
LSTATUS ReadRegistryString32(HKEY root, const wchar_t* subKey, const wchar_t* name, wchar_t* data, DWORD* bytes);
