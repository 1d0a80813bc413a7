// The installer's switches: a case-insensitive, ordered map from switch name
// (slash included) to value, plus the silent flag.
#pragma once
#include <cwchar>
#include <map>
#include <string>

struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
};

class CCommandParser {
public:
    using SwitchMap = std::map<std::wstring, std::wstring, NoCaseLess>;

    CCommandParser() = default;
    virtual ~CCommandParser() = default;

    void Parse(const wchar_t* line);
    std::wstring BuildCommandLine() const;
    bool Has(const std::wstring& key) const;
    void Remove(const std::wstring& key);
    // The first value of a key wins; later ones are ignored.
    void Set(const std::wstring& key, const std::wstring& value);

    // Untrimmed lookups; null when the key is absent.
    const std::wstring* Find(const std::wstring& key) const;
    void Replace(const std::wstring& key, const std::wstring& value);

    bool Silent() const { return silent_ != 0; }
    const SwitchMap& Switches() const { return switches_; }

private:
    int silent_ = 0;
    SwitchMap switches_;
};

// The installer's own command line, parsed once at start-up.
extern CCommandParser g_CommandParser;

bool IsSilentInstall();
void SetSwitchInt(const std::wstring& key, int value);
int GetSwitchInt(const std::wstring& key, int defaultValue);
std::wstring GetSwitchString(const std::wstring& key, const std::wstring& defaultValue);

std::wstring TrimLeftSpaces(const std::wstring& s);
std::wstring TrimRightSpaces(const std::wstring& s);
// Any white space, where base's TrimSpaces takes blanks only.
inline std::wstring TrimWhiteSpace(const std::wstring& s) { return TrimRightSpaces(TrimLeftSpaces(s)); }
