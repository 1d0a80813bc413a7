#include "model.h"

#include <cwctype>

namespace vistels {

namespace {

bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

std::wstring Trim(const std::wstring& s) {
    size_t a = 0, b = s.size();
    while (a < b && iswspace(s[a])) ++a;
    while (b > a && iswspace(s[b - 1])) --b;
    return s.substr(a, b - a);
}

bool Truthy(const std::wstring& v) {
    std::wstring t = Lower(Trim(v));
    return t == L"1" || t == L"true" || t == L"yes" || t == L"bold";
}

void ReadColour(const XmlNode& n, const wchar_t* key, Colour* c) {
    const std::wstring* v = n.Attr(key);
    uint32_t argb;
    if (v && ParseColour(*v, &argb)) {
        c->set = true;
        c->argb = argb;
    }
}

int ReadInt(const XmlNode& n, const wchar_t* key, int fallback, int lo, int hi) {
    const std::wstring* v = n.Attr(key);
    long long x;
    if (!v || !ParseInt(*v, &x) || x < lo || x > hi) return fallback;
    return static_cast<int>(x);
}

void ReadPart(const XmlNode& part, Style* s) {
    const std::wstring& p = part.name;
    if (IEquals(p, L"canvas")) {
        for (const wchar_t* k : {L"color", L"colour", L"bk_color", L"background"}) ReadColour(part, k, &s->canvas);
        ReadColour(part, L"block", &s->block);
        if (const std::wstring* v = part.Attr(L"image")) s->canvasImage = *v;
    } else if (IEquals(p, L"border")) {
        ReadColour(part, L"color", &s->border);
        ReadColour(part, L"colour", &s->border);
        s->borderWidth = ReadInt(part, L"width", s->border.set ? 1 : 0, 0, 64);
    } else if (IEquals(p, L"font")) {
        if (const std::wstring* v = part.Attr(L"face")) s->fontFaces = *v;
        if (const std::wstring* v = part.Attr(L"name")) s->fontFaces = *v;
        s->fontSize = ReadInt(part, L"size", s->fontSize, 1, 200);
        ReadColour(part, L"color", &s->font);
        ReadColour(part, L"colour", &s->font);
        if (const std::wstring* v = part.Attr(L"bold")) s->bold = Truthy(*v);
        if (ReadInt(part, L"weight", 0, 0, 1000) >= 600) s->bold = true;
        if (const std::wstring* v = part.Attr(L"underline")) s->underline = Truthy(*v);
    } else if (IEquals(p, L"caption")) {
        ReadColour(part, L"color", &s->caption[0]);
        ReadColour(part, L"normal", &s->caption[0]);
        ReadColour(part, L"hot", &s->caption[1]);
        ReadColour(part, L"selected", &s->caption[2]);
        ReadColour(part, L"pressed", &s->caption[2]);
        ReadColour(part, L"disabled", &s->caption[3]);
        s->captionHeight = ReadInt(part, L"height", s->captionHeight, 0, 4096);
    } else if (IEquals(p, L"shadow")) {
        if (const std::wstring* v = part.Attr(L"image")) s->shadowImage = *v;
    } else if (IEquals(p, L"block")) {
        ReadColour(part, L"color", &s->block);
        ReadColour(part, L"colour", &s->block);
    } else if (IEquals(p, L"scrollbar")) {
        if (const std::wstring* v = part.Attr(L"style")) s->scrollStyle = *v;
    } else if (IEquals(p, L"track")) {
        ReadColour(part, L"color", &s->track);
        s->trackSize = ReadInt(part, L"size", s->trackSize, 0, 200);
    } else if (IEquals(p, L"thumb")) {
        ReadColour(part, L"color", &s->thumb);
        if (const std::wstring* v = part.Attr(L"image")) s->thumbImage = *v;
    }
}

bool ParseBound(const std::wstring& text, RECT* r) {
    std::vector<long long> v;
    if (!ParseIntList(text, &v) || v.size() != 4) return false;
    for (long long x : v)
        if (x < -32767 || x > 32767) return false;
    if (v[2] < v[0] || v[3] < v[1]) return false;
    *r = RECT{(LONG)v[0], (LONG)v[1], (LONG)v[2], (LONG)v[3]};
    return true;
}

bool ParseFlags(const XmlNode& n, const wchar_t* key, ULONG* out) {
    const std::wstring* v = n.Attr(key);
    if (!v || Trim(*v).empty()) return true;
    long long x;
    if (!ParseInt(*v, &x) || x < 0 || x > 0xFFFFFFFFll) return false;
    *out = static_cast<ULONG>(x);
    return true;
}

struct KindTag {
    const wchar_t* tag;
    Kind kind;
};
const KindTag kTags[] = {{L"panel", Kind::Panel},     {L"picture", Kind::Picture}, {L"button", Kind::Button},
                         {L"static", Kind::Static},   {L"progress", Kind::Progress}, {L"text", Kind::Text}};
const KindTag kCategories[] = {{L"{ACE94411-E3FB-44C8-BD2C-FE3303CCEB3B}", Kind::Panel},
                               {L"{CD2416A2-81E2-486B-9258-E5C30A0755AA}", Kind::Button},
                               {L"{FEC1ABC6-6663-4490-BFD6-65CFAA0B0FDA}", Kind::Static},
                               {L"{8ABF4DD4-7A77-4FFA-8ADE-8E99490D0AF4}", Kind::Text}};

constexpr size_t kMaxElements = 4096;

bool ParseElement(const XmlNode& n, ElementDecl* e, size_t* count, std::string* why) {
    if (++*count > kMaxElements) return Fail(why, "too many elements");
    e->tag = n.name;
    e->kind = Kind::Panel;
    bool known = false;
    for (const KindTag& k : kTags)
        if (IEquals(n.name, k.tag)) {
            e->kind = k.kind;
            known = true;
        }
    if (!known)
        for (const KindTag& k : kCategories)
            if (IEquals(n.AttrOr(L"category"), k.tag)) e->kind = k.kind;
    std::string where = "element <";
    for (wchar_t c : n.name) where.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    where += ">: ";
    if (const std::wstring* v = n.Attr(L"id")) {
        long long x;
        if (!ParseInt(*v, &x) || x < 0 || x > 0x7FFFFFFF) return Fail(why, where + "bad id");
        e->id = static_cast<LONG>(x);
    }
    const std::wstring* b = n.Attr(L"bound");
    if (!b || !ParseBound(*b, &e->bound)) return Fail(why, where + "bad or missing bound");
    if (!ParseFlags(n, L"style", &e->style) || !ParseFlags(n, L"control_style", &e->controlStyle))
        return Fail(why, where + "bad style");
    e->theme = n.AttrOr(L"theme", L"default");
    e->title = n.AttrOr(L"title");
    e->image = n.AttrOr(L"image");
    e->bkImage = n.AttrOr(L"bk_image");
    e->foreImage = n.AttrOr(L"fore_image");
    e->lightImage = n.AttrOr(L"light_image");
    if (const std::wstring* v = n.Attr(L"min_max_range")) {
        std::vector<long long> r;
        if (!ParseIntList(*v, &r) || r.size() != 2 || r[0] >= r[1] || r[0] < -1000000 || r[1] > 1000000)
            return Fail(why, where + "bad range");
        e->minValue = (int)r[0];
        e->maxValue = (int)r[1];
    }
    if (const std::wstring* v = n.Attr(L"value")) {
        long long x;
        if (!ParseInt(*v, &x) || x < -1000000 || x > 1000000) return Fail(why, where + "bad value");
        e->value = (int)x;
    }
    if (e->value < e->minValue) e->value = e->minValue;
    if (e->value > e->maxValue) e->value = e->maxValue;
    e->frameCount = ReadInt(n, L"frame_count", 0, 0, 1000);
    e->maxLength = ReadInt(n, L"max_lenght", ReadInt(n, L"max_length", 0, 0, 1 << 24), 0, 1 << 24);
    for (const auto& c : n.children) {
        e->children.emplace_back();
        if (!ParseElement(*c, &e->children.back(), count, why)) return false;
    }
    return true;
}

bool ParseSlice(const XmlNode& n, Slice* s) {
    std::vector<long long> xs, ys;
    if (!ParseIntList(n.AttrOr(L"x_size_split", L"0,0,0"), &xs) || xs.size() != 3) return false;
    if (!ParseIntList(n.AttrOr(L"y_size_split", L"0,0,0"), &ys) || ys.size() != 3) return false;
    for (int i = 0; i < 3; ++i) {
        if (xs[i] < 0 || xs[i] > 8192 || ys[i] < 0 || ys[i] > 8192) return false;
        s->xs[i] = (int)xs[i];
        s->ys[i] = (int)ys[i];
    }
    long long f = 0;
    if (const std::wstring* v = n.Attr(L"frame_index"))
        if (!ParseInt(*v, &f) || f < 0 || f > 1000) return false;
    s->frame = (int)f;
    s->set = true;
    return true;
}

}  // namespace

const wchar_t* KindName(Kind k) {
    switch (k) {
        case Kind::Window: return L"window";
        case Kind::Panel: return L"panel";
        case Kind::Picture: return L"picture";
        case Kind::Button: return L"button";
        case Kind::Static: return L"static";
        case Kind::Progress: return L"progress";
        case Kind::Text: return L"text";
    }
    return L"?";
}

bool ParseInt(const std::wstring& text, long long* value) {
    std::wstring t = Trim(text);
    if (t.empty() || t.size() > 20) return false;
    bool neg = false;
    size_t i = 0;
    if (t[0] == L'-' || t[0] == L'+') {
        neg = t[0] == L'-';
        i = 1;
    }
    int base = 10;
    if (t.size() > i + 1 && t[i] == L'0' && (t[i + 1] == L'x' || t[i + 1] == L'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        int d;
        wchar_t c = t[i];
        if (c >= L'0' && c <= L'9') d = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f') d = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F') d = c - L'A' + 10;
        else return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFll) return false;
    }
    *value = neg ? -v : v;
    return true;
}

bool ParseIntList(const std::wstring& text, std::vector<long long>* values) {
    values->clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(L',', start);
        long long v;
        if (!ParseInt(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start), &v))
            return false;
        values->push_back(v);
        if (comma == std::wstring::npos) return true;
        if (values->size() > 16) return false;
        start = comma + 1;
    }
}

bool ParseColour(const std::wstring& text, uint32_t* argb) {
    std::wstring t = Trim(text);
    if (!t.empty() && t[0] == L'#') t = L"0x" + t.substr(1);
    long long v;
    if (!ParseInt(t, &v) || v < 0) return false;
    // Six hexadecimal digits mean an opaque colour.
    bool shortForm = t.size() <= 8 && (t.rfind(L"0x", 0) == 0 || t.rfind(L"0X", 0) == 0);
    *argb = static_cast<uint32_t>(v) | (shortForm ? 0xFF000000u : 0);
    return true;
}

bool Theme::Load(const uint8_t* data, size_t size, std::string* why) {
    XmlNode root;
    if (!ParseXmlBytes(data, size, &root, why)) return false;
    if (!IEquals(root.name, L"themes")) return Fail(why, "theme root is not <themes>");
    std::map<std::wstring, std::map<std::wstring, Style>> styles;
    for (const auto& kind : root.children) {
        auto& section = styles[Lower(kind->name)];
        for (const auto& st : kind->children) {
            std::wstring name = IEquals(st->name, L"style") ? st->AttrOr(L"name") : st->name;
            if (name.empty()) continue;
            Style s;
            for (const auto& part : st->children) ReadPart(*part, &s);
            section[Lower(name)] = s;
        }
    }
    styles_.swap(styles);
    return true;
}

const Style* Theme::Find(const std::wstring& kind, const std::wstring& name) const {
    auto k = styles_.find(Lower(kind));
    if (k == styles_.end()) return nullptr;
    auto s = k->second.find(Lower(name));
    return s == k->second.end() ? nullptr : &s->second;
}

const Style& Theme::Resolve(const std::wstring& kind, const std::wstring& name) const {
    static const Style empty;
    if (const Style* s = Find(kind, name)) return *s;
    if (const Style* s = Find(kind, L"default")) return *s;
    return empty;
}

const ImageDecl* LayoutDoc::FindImage(const std::wstring& name) const {
    for (const ImageDecl& d : images)
        if (_wcsicmp(d.name.c_str(), name.c_str()) == 0) return &d;
    return nullptr;
}

bool ParseLayout(const uint8_t* data, size_t size, LayoutDoc* doc, std::string* why) {
    *doc = LayoutDoc();
    XmlNode root;
    if (!ParseXmlBytes(data, size, &root, why)) return false;
    if (!IEquals(root.name, L"config")) return Fail(why, "layout root is not <config>");
    if (const XmlNode* res = root.Child(L"resources")) {
        if (const XmlNode* images = res->Child(L"images")) {
            for (const auto& im : images->children) {
                ImageDecl d;
                d.name = _wcsnicmp(im->name.c_str(), L"IDI_", 4) == 0 ? im->name : im->AttrOr(L"id", im->AttrOr(L"name").c_str());
                d.path = im->AttrOr(L"path", im->AttrOr(L"file").c_str());
                if (d.name.empty() || d.path.empty()) return Fail(why, "image without name or path");
                if (const XmlNode* parts = im->Child(L"image_parts")) {
                    const wchar_t* states[4] = {L"normal", L"hot", L"selected", L"disabled"};
                    for (int i = 0; i < 4; ++i)
                        if (const XmlNode* s = parts->Child(states[i]))
                            if (!ParseSlice(*s, &d.parts[i])) return Fail(why, "bad image slice");
                }
                doc->images.push_back(std::move(d));
            }
        }
    }
    const XmlNode* window = root.Child(L"window");
    if (!window) return Fail(why, "layout without <window>");
    ElementDecl& w = doc->window;
    w.kind = Kind::Window;
    w.tag = L"window";
    const std::wstring* b = window->Attr(L"bound");
    if (!b || !ParseBound(*b, &w.bound) || w.bound.right - w.bound.left < 1 || w.bound.bottom - w.bound.top < 1 ||
        w.bound.right - w.bound.left > 8192 || w.bound.bottom - w.bound.top > 8192)
        return Fail(why, "window: bad or missing bound");
    if (!ParseFlags(*window, L"style", &w.style)) return Fail(why, "window: bad style");
    w.theme = window->AttrOr(L"theme", L"default");
    w.title = window->AttrOr(L"title");
    size_t count = 0;
    for (const auto& c : window->children) {
        w.children.emplace_back();
        if (!ParseElement(*c, &w.children.back(), &count, why)) return false;
    }
    return true;
}

}  // namespace vistels
