#include "command_parser.h"

#include <windows.h>
#include <shellapi.h>

#include <cwctype>

#include "own_module.h"

CCommandParser g_CommandParser;

std::wstring TrimLeftSpaces(const std::wstring& s) {
    size_t i = 0;
    while (i < s.size() && iswspace(s[i])) ++i;
    return s.substr(i);
}

std::wstring TrimRightSpaces(const std::wstring& s) {
    size_t n = s.size();
    while (n > 0 && iswspace(s[n - 1])) --n;
    return s.substr(0, n);
}

void CCommandParser::Parse(const wchar_t* line) {
    switches_.clear();
    std::wstring trimmed = TrimWhiteSpace(line ? line : L"");
    int argc = 0;
    // An empty line makes the splitter yield the program's own path, which
    // then stands in the map as a key without a value.
    LPWSTR* argv = CommandLineToArgvW(trimmed.c_str(), &argc);
    if (argv) {
        for (int i = 0; i < argc; ++i) {
            std::wstring arg = TrimWhiteSpace(argv[i]);
            std::wstring key, value;
            size_t eq = arg.find(L'=');
            if (eq == std::wstring::npos) {
                key = arg;
            } else {
                key = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            Set(key, value);
            if (_wcsicmp(key.c_str(), L"/S") == 0) silent_ = 1;
        }
        for (int i = 0; i < argc; ++i) SecureZeroMemory(argv[i], wcslen(argv[i]) * sizeof(wchar_t));
        LocalFree(argv);
    }
    if (!silent_) {
        std::wstring own = GetOwnFileName();
        if (own.size() >= 2 && _wcsnicmp(own.c_str(), L"S_", 2) == 0) silent_ = 1;
    }
}

std::wstring CCommandParser::BuildCommandLine() const {
    std::wstring line;
    for (const auto& kv : switches_) {
        line += L' ';
        line += kv.first;
        if (!kv.second.empty()) {
            line += L'=';
            line += kv.second;
        }
    }
    return TrimWhiteSpace(line);
}

bool CCommandParser::Has(const std::wstring& key) const {
    return switches_.count(TrimWhiteSpace(key)) != 0;
}

void CCommandParser::Remove(const std::wstring& key) {
    auto it = switches_.find(TrimWhiteSpace(key));
    if (it == switches_.end()) return;
    // Removed values are credentials on the relaunch road: overwrite them
    // before the memory goes back to the heap.
    SecureZeroMemory(&it->second[0], it->second.size() * sizeof(wchar_t));
    switches_.erase(it);
}

void CCommandParser::Set(const std::wstring& key, const std::wstring& value) {
    switches_.emplace(TrimWhiteSpace(key), value);
}

const std::wstring* CCommandParser::Find(const std::wstring& key) const {
    auto it = switches_.find(key);
    return it == switches_.end() ? nullptr : &it->second;
}

void CCommandParser::Replace(const std::wstring& key, const std::wstring& value) {
    auto it = switches_.find(key);
    if (it == switches_.end())
        switches_.emplace(key, value);
    else
        it->second = value;
}

bool IsSilentInstall() { return g_CommandParser.Silent(); }

void SetSwitchInt(const std::wstring& key, int value) {
    g_CommandParser.Replace(key, std::to_wstring(value));
}

int GetSwitchInt(const std::wstring& key, int defaultValue) {
    const std::wstring* v = g_CommandParser.Find(key);
    return v ? _wtoi(v->c_str()) : defaultValue;
}

std::wstring GetSwitchString(const std::wstring& key, const std::wstring& defaultValue) {
    const std::wstring* v = g_CommandParser.Find(key);
    return v ? *v : defaultValue;
}
