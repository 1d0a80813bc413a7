// What the engine reads from a theme document and a layout document.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xml.h"

namespace vistels {

enum class Kind { Window, Panel, Picture, Button, Static, Progress, Text };
const wchar_t* KindName(Kind k);

struct Colour {
    bool set = false;
    uint32_t argb = 0;
};

// One named style of one element kind.
struct Style {
    Colour canvas, border, block;
    std::wstring canvasImage;
    int borderWidth = 0;
    std::wstring fontFaces;
    int fontSize = 0;  // points; 0: the engine's 9
    bool bold = false, underline = false;
    Colour font;
    Colour caption[4];  // text colour when normal, hot, selected, disabled
    int captionHeight = 0;
    std::wstring shadowImage;
    std::wstring scrollStyle;  // text: the scrollbar style by name
    int trackSize = 0;
    Colour track, thumb;
    std::wstring thumbImage;   // an image name of the layout, or a path
};

class Theme {
public:
    // Replaces what was loaded before; false when the document is refused.
    bool Load(const uint8_t* data, size_t size, std::string* why);
    // The named style of a kind (names ignore case); null when absent.
    const Style* Find(const std::wstring& kind, const std::wstring& name) const;
    // Find, else the kind's "default", else an empty style.
    const Style& Resolve(const std::wstring& kind, const std::wstring& name) const;
    bool empty() const { return styles_.empty(); }

private:
    std::map<std::wstring, std::map<std::wstring, Style>> styles_;  // lower-case keys
};

struct Slice {
    bool set = false;
    int xs[3] = {0, 0, 0};
    int ys[3] = {0, 0, 0};
    int frame = 0;
};

struct ImageDecl {
    std::wstring name;  // IDI_...
    std::wstring path;  // as written in the layout
    Slice parts[4];     // normal, hot, selected, disabled
};

struct ElementDecl {
    Kind kind = Kind::Panel;
    std::wstring tag;
    LONG id = 0;
    RECT bound{};
    ULONG style = 0, controlStyle = 0;
    std::wstring theme, title, image, bkImage, foreImage, lightImage;
    int minValue = 0, maxValue = 100, value = 0;
    int frameCount = 0;
    int maxLength = 0;
    std::vector<ElementDecl> children;
};

struct LayoutDoc {
    std::vector<ImageDecl> images;
    ElementDecl window;  // kind Window; its children are the elements
    const ImageDecl* FindImage(const std::wstring& name) const;
};

// Reads a layout; every number is range-checked, and a layout with a bad
// bound, id or value is refused as a whole.
bool ParseLayout(const uint8_t* data, size_t size, LayoutDoc* doc, std::string* why);

// Number helpers shared with the theme: decimal or 0x hexadecimal.
bool ParseInt(const std::wstring& text, long long* value);
bool ParseIntList(const std::wstring& text, std::vector<long long>* values);
bool ParseColour(const std::wstring& text, uint32_t* argb);

}  // namespace vistels
