// A small XML reader for layouts and themes: elements, attributes, text,
// comments, processing instructions and CDATA; UTF-16LE (with or without
// byte-order mark) or UTF-8 input. No DTDs, no namespaces.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vistels {

struct XmlNode {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attrs;
    std::vector<std::unique_ptr<XmlNode>> children;
    std::wstring text;

    // Attribute and child lookups ignore case.
    const std::wstring* Attr(const wchar_t* key) const;
    std::wstring AttrOr(const wchar_t* key, const wchar_t* fallback = L"") const;
    const XmlNode* Child(const wchar_t* key) const;
};

bool IEquals(const std::wstring& a, const wchar_t* b);
std::wstring DecodeDocumentText(const uint8_t* data, size_t size);
// Parses a whole document; the root element goes to root.
bool ParseXml(const std::wstring& text, XmlNode* root, std::string* why);
bool ParseXmlBytes(const uint8_t* data, size_t size, XmlNode* root, std::string* why);

}  // namespace vistels
