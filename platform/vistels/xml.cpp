/*
 * Turns document bytes into wide text and parses that in one forward pass into a tree of XmlNode.
 * ParseXml keeps the open elements on an explicit stack: a start tag adds a node to the top
 * element, an end tag pops it. Character data gathers in a buffer that is flushed to the top
 * element before the next markup is handled, which keeps text in document order. The first error
 * stops the parse with a short reason and may leave a partial tree in root. Tag and attribute
 * lookups ignore case, but end tags must match exactly.
 */
#include "xml.h"

#include <windows.h>

#include <cwctype>

#include "text_convert.h"

namespace vistels {

namespace {

// Counts open elements, the root included: a child is refused when 128 are already open, even if
// it is an empty tag.
constexpr size_t kMaxDepth = 128;
constexpr size_t kMaxNodes = 200000;

bool Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// Looser than XML: a name may start with a digit, and every character above 0x7F is accepted,
// surrogate halves included.
bool IsNameChar(wchar_t c) {
    return iswalnum(c) || c == L'_' || c == L'-' || c == L'.' || c == L':' || c > 0x7F;
}
bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

void AppendCodePoint(std::wstring* out, unsigned long cp) {
    if (cp < 0x10000) {
        out->push_back(static_cast<wchar_t>(cp));
    } else {
        // Builds a surrogate pair. 0x1F600 becomes 0xF600, whose upper bits 0x3D give 0xD83D and
        // whose lower ten bits 0x200 give 0xDE00.
        cp -= 0x10000;
        out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Replaces the five named entities and numeric references.
bool DecodeEntities(const wchar_t* p, size_t n, std::wstring* out) {
    out->clear();
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != L'&') {
            out->push_back(p[i]);
            continue;
        }
        // The search for the semicolon is bounded, so a name has at most 10 characters, enough for
        // "#x0010FFFF". A bare "&" fails the whole text.
        size_t semi = i + 1;
        while (semi < n && semi - i <= 10 && p[semi] != L';') ++semi;
        if (semi >= n || p[semi] != L';') return false;
        std::wstring name(p + i + 1, semi - i - 1);
        if (name == L"lt") out->push_back(L'<');
        else if (name == L"gt") out->push_back(L'>');
        else if (name == L"amp") out->push_back(L'&');
        else if (name == L"quot") out->push_back(L'"');
        else if (name == L"apos") out->push_back(L'\'');
        else if (name.size() > 1 && name[0] == L'#') {
            bool hex = name[1] == L'x' || name[1] == L'X';
            const wchar_t* digits = name.c_str() + (hex ? 2 : 1);
            if (!*digits) return false;
            wchar_t* stop = nullptr;
            unsigned long cp = wcstoul(digits, &stop, hex ? 16 : 10);
            // Trailing junk, zero, values past the Unicode range and lone surrogates are refused,
            // so a reference cannot put a terminator or half a pair into the text.
            if (*stop || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            AppendCodePoint(out, cp);
        } else {
            return false;
        }
        // Continues after the semicolon without rescanning the result, so "&amp;lt;" yields "&lt;"
        // and not "<".
        i = semi;
    }
    return true;
}

}  // namespace

bool IEquals(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

// The pointer leads into this node's attrs and is good only while they are unchanged.
const std::wstring* XmlNode::Attr(const wchar_t* key) const {
    for (const auto& a : attrs)
        if (IEquals(a.first, key)) return &a.second;
    return nullptr;
}

// The fallback stands in for a missing attribute only; one that is present but empty gives an
// empty string.
std::wstring XmlNode::AttrOr(const wchar_t* key, const wchar_t* fallback) const {
    const std::wstring* v = Attr(key);
    return v ? *v : std::wstring(fallback);
}

// Looks at direct children only and returns the first match in document order.
const XmlNode* XmlNode::Child(const wchar_t* key) const {
    for (const auto& c : children)
        if (IEquals(c->name, key)) return c.get();
    return nullptr;
}

// Byte order marks are tested before the zero-byte guess, and what matches none of the tests is
// read as UTF-8.
std::wstring DecodeDocumentText(const uint8_t* data, size_t size) {
    if (!data || size == 0) return {};
    bool utf16 = false;
    size_t skip = 0;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        utf16 = true;
        skip = 2;
    } else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        skip = 3;
    } else if (size >= 2 && data[1] == 0 && data[0] != 0) {
        utf16 = true;  // "<" followed by a zero byte: UTF-16LE without a mark
    }
    if (utf16) {
        // An odd last byte is dropped: 7 bytes with a mark give 2 characters.
        size_t n = (size - skip) / 2;
        std::wstring w(n, L'\0');
        for (size_t i = 0; i < n; ++i) w[i] = static_cast<wchar_t>(data[skip + 2 * i] | (data[skip + 2 * i + 1] << 8));
        return w;
    }
    return Utf8ToWide(std::string(reinterpret_cast<const char*>(data + skip), size - skip));
}

bool ParseXml(const std::wstring& doc, XmlNode* root, std::string* why) {
    *root = XmlNode();
    const wchar_t* s = doc.c_str();
    const size_t n = doc.size();
    size_t i = 0;
    if (i < n && s[i] == 0xFEFF) ++i;
    // These raw pointers stay valid while children vectors grow, because each child is a separate
    // heap object owned by its parent.
    std::vector<XmlNode*> stack;
    bool haveRoot = false;
    size_t nodes = 0;
    std::wstring text;

    auto startsWith = [&](const wchar_t* lit) {
        size_t k = 0;
        while (lit[k]) {
            if (i + k >= n || s[i + k] != lit[k]) return false;
            ++k;
        }
        return true;
    };
    // Moves i just past the literal, or leaves it alone when the literal is not found.
    auto skipPast = [&](const wchar_t* lit) {
        size_t len = wcslen(lit);
        for (size_t k = i; k + len <= n; ++k)
            if (wcsncmp(s + k, lit, len) == 0) {
                i = k + len;
                return true;
            }
        return false;
    };
    // Outside the root only white space passes. Inside, runs are joined, so "a<b/>c" gives the
    // parent the text "ac".
    auto flushText = [&]() -> bool {
        if (text.empty()) return true;
        if (stack.empty()) {
            for (wchar_t c : text)
                if (!IsSpace(c)) return false;
        } else {
            std::wstring decoded;
            if (!DecodeEntities(text.data(), text.size(), &decoded)) return false;
            stack.back()->text += decoded;
        }
        text.clear();
        return true;
    };

    while (i < n) {
        if (s[i] != L'<') {
            size_t start = i;
            while (i < n && s[i] != L'<') ++i;
            text.append(s + start, i - start);
            continue;
        }
        if (startsWith(L"<!--")) {
            if (!flushText()) return Fail(why, "text outside the root");
            // Skips the opening first, so that its own dashes cannot serve as part of the closing
            // mark.
            i += 4;
            if (!skipPast(L"-->")) return Fail(why, "unterminated comment");
            continue;
        }
        if (startsWith(L"<![CDATA[")) {
            if (stack.empty()) return Fail(why, "CDATA outside the root");
            // Earlier text must go in before the CDATA content, which is appended undecoded:
            // "&lt;" stays four characters here.
            if (!flushText()) return Fail(why, "bad entity");
            size_t start = i + 9;
            i = start;
            if (!skipPast(L"]]>")) return Fail(why, "unterminated CDATA");
            stack.back()->text.append(s + start, i - 3 - start);
            continue;
        }
        if (startsWith(L"<?")) {
            if (!flushText()) return Fail(why, "text outside the root");
            i += 2;
            if (!skipPast(L"?>")) return Fail(why, "unterminated declaration");
            continue;
        }
        // Must come after the comment and CDATA tests, which share this prefix. With no
        // declarations, the built-in entity names are the only ones.
        if (startsWith(L"<!")) return Fail(why, "document type declarations are not read");
        if (!flushText()) return Fail(why, stack.empty() ? "text outside the root" : "bad entity");
        if (startsWith(L"</")) {
            i += 2;
            size_t start = i;
            while (i < n && IsNameChar(s[i])) ++i;
            std::wstring name(s + start, i - start);
            while (i < n && IsSpace(s[i])) ++i;
            if (i >= n || s[i] != L'>') return Fail(why, "bad end tag");
            ++i;
            if (stack.empty() || stack.back()->name != name) return Fail(why, "mismatched end tag");
            stack.pop_back();
            continue;
        }
        // A start tag.
        ++i;
        size_t start = i;
        while (i < n && IsNameChar(s[i])) ++i;
        if (i == start) return Fail(why, "bad tag name");
        XmlNode* node;
        if (stack.empty()) {
            // haveRoot stays set after the root closes, so "<a/><b/>" is refused although the
            // stack is empty at "<b/>".
            if (haveRoot) return Fail(why, "more than one root element");
            haveRoot = true;
            node = root;
        } else {
            if (stack.size() >= kMaxDepth) return Fail(why, "elements nested too deep");
            stack.back()->children.push_back(std::make_unique<XmlNode>());
            node = stack.back()->children.back().get();
        }
        if (++nodes > kMaxNodes) return Fail(why, "too many elements");
        node->name.assign(s + start, i - start);
        bool closed = false;
        for (;;) {
            while (i < n && IsSpace(s[i])) ++i;
            if (i >= n) return Fail(why, "unterminated tag");
            if (s[i] == L'>') {
                ++i;
                break;
            }
            if (s[i] == L'/') {
                if (i + 1 >= n || s[i + 1] != L'>') return Fail(why, "bad empty tag");
                i += 2;
                closed = true;
                break;
            }
            size_t an = i;
            while (i < n && IsNameChar(s[i])) ++i;
            if (i == an) return Fail(why, "bad attribute name");
            std::wstring key(s + an, i - an);
            while (i < n && IsSpace(s[i])) ++i;
            if (i >= n || s[i] != L'=') return Fail(why, "attribute without value");
            ++i;
            while (i < n && IsSpace(s[i])) ++i;
            if (i >= n || (s[i] != L'"' && s[i] != L'\'')) return Fail(why, "unquoted attribute");
            wchar_t quote = s[i++];
            size_t vs = i;
            while (i < n && s[i] != quote) {
                // Also stops a missing closing quote at the next tag instead of letting the value
                // swallow it.
                if (s[i] == L'<') return Fail(why, "'<' in an attribute");
                ++i;
            }
            if (i >= n) return Fail(why, "unterminated attribute");
            std::wstring value;
            // Decoded only after the closing quote is found, so "&quot;" can stand inside a
            // double-quoted value.
            if (!DecodeEntities(s + vs, i - vs, &value)) return Fail(why, "bad entity");
            ++i;
            // Attr ignores case, so "id" and "ID" on one element clash; otherwise the second could
            // never be looked up.
            if (node->Attr(key.c_str())) return Fail(why, "repeated attribute");
            node->attrs.emplace_back(std::move(key), std::move(value));
        }
        // An empty tag is complete already and must not wait on the stack for an end tag.
        if (!closed) stack.push_back(node);
    }
    // Handles what follows the last tag: white space after the root passes, other text fails.
    if (!flushText()) return Fail(why, "text outside the root");
    if (!stack.empty()) return Fail(why, "unclosed element");
    if (!haveRoot) return Fail(why, "no root element");
    return true;
}

// Null or empty input decodes to an empty string and fails with "no root element".
bool ParseXmlBytes(const uint8_t* data, size_t size, XmlNode* root, std::string* why) {
    return ParseXml(DecodeDocumentText(data, size), root, why);
}

}  // namespace vistels
