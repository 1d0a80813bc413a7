// MD5 digests as 32 hexadecimal digits.
#pragma once
#include <windows.h>

#include <string>

// A file's against an expected value (any case; false when the file cannot
// be read). The held form reads the whole file through the caller's
// handle, whatever its position.
bool FileMatchesMd5(const wchar_t* expectedHex, const wchar_t* file);
bool HeldFileMatchesMd5(const wchar_t* expectedHex, HANDLE file);
// A text's bytes in the thread's ANSI code page, in upper case.
std::wstring Md5HexOfText(const std::wstring& text);
// Bytes, in lower case.
std::wstring Md5HexOfBytes(const std::string& bytes);
