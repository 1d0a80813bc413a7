/*
 * Converts, folds, trims and formats strings, keeping no state between calls. The UTF-8 and ANSI
 * helpers go through the two code page functions, which call the system once for the length and
 * once to fill the string. A failed length call gives an empty text, just as empty input does.
 */
#include "text_convert.h"

std::wstring CodePageToWide(const std::string& text, UINT codePage) {
    if (text.empty()) return {};
    // With an explicit length n counts no terminating NUL, so the string is exactly n characters
    // long.
    int n = MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), &wide[0], n);
    return wide;
}

std::string WideToCodePage(const std::wstring& text, UINT codePage) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(codePage, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string narrow(n, '\0');
    WideCharToMultiByte(codePage, 0, text.data(), (int)text.size(), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

std::wstring Utf8ToWide(const std::string& text) { return CodePageToWide(text, CP_UTF8); }
std::string WideToUtf8(const std::wstring& text) { return WideToCodePage(text, CP_UTF8); }
std::wstring AnsiToWide(const std::string& text) { return CodePageToWide(text, CP_ACP); }

std::wstring UpperCase(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(&text[0], (DWORD)text.size());
    return text;
}

std::wstring WideFormat(const std::wstring& format) {
    std::wstring out;
    out.reserve(format.size() + 8);
    for (size_t i = 0; i < format.size(); ++i) {
        out += format[i];
        if (format[i] != L'%' || i + 1 >= format.size()) continue;
        // Both signs are taken together: "%%s" stays as it is, where its second sign would
        // otherwise start a "%s".
        if (format[i + 1] == L'%') {
            out += L'%';
            ++i;
        } else if (format[i + 1] == L's') {
            out += L'l';
        }
    }
    return out;
}

std::wstring TrimSpaces(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) return {};
    // For " a b " first is 1 and the last match 3, so 3 characters remain.
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

std::string HexLower(const void* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    // Unsigned, so that the shift below gives 0 to 15: 0x9f becomes "9f".
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string hex(2 * length, '0');
    for (size_t i = 0; i < length; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return hex;
}

std::string TrimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
