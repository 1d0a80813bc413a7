// Appends one UTF-8 line to a file: how our stand-ins of outside programs
// tell the tests what they saw.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

#include "text_convert.h"

inline bool AppendUtf8Line(const std::wstring& file, const std::wstring& line) {
    std::string text = WideToUtf8(line) + '\n';
    FILE* f = _wfopen(file.c_str(), L"ab");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}
