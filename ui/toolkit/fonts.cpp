#include "fonts.h"

#include <cwchar>

#include "gdiplus_api.h"
#include "os_facts.h"
#include "string_table.h"

namespace {

constexpr UINT kStrTemplateFace = 194;

const wchar_t kYaHei[] = L"微软雅黑";
const wchar_t kTahoma[] = L"Tahoma";
const wchar_t kSong[] = L"宋体";
const wchar_t kMingLiU[] = L"新細明體";

void CopyFace(LOGFONTW* font, const wchar_t* face) {
    wcsncpy(font->lfFaceName, face, LF_FACESIZE - 1);
    font->lfFaceName[LF_FACESIZE - 1] = 0;
}

int CALLBACK NoteFoundFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
    WORD* found = reinterpret_cast<WORD*>(param);
    const wchar_t* name = reinterpret_cast<const ENUMLOGFONTW*>(font)->elfFullName;
    if (wcscmp(name, kYaHei) == 0) *found |= CThemeManager::kFoundYaHei;
    if (wcscmp(name, kTahoma) == 0) *found |= CThemeManager::kFoundTahoma;
    if (wcscmp(name, kSong) == 0 || wcscmp(name, kMingLiU) == 0) *found |= CThemeManager::kFoundSong;
    constexpr WORD kAll = CThemeManager::kFoundYaHei | CThemeManager::kFoundTahoma | CThemeManager::kFoundSong;
    return (*found & kAll) == kAll ? 0 : 1;
}

int CALLBACK TakeFirstFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
    if (font->lfFaceName[0] == L'@') return 1;  // a vertical variant
    *reinterpret_cast<std::wstring*>(param) = font->lfFaceName;
    return 0;
}

// A family installed here that has the simplified Chinese glyphs, by the
// name GDI+ finds it under.
std::wstring InstalledChineseFace(HDC screen) {
    LOGFONTW wanted = {};
    wanted.lfCharSet = GB2312_CHARSET;
    std::wstring face;
    EnumFontFamiliesExW(screen, &wanted, TakeFirstFace, reinterpret_cast<LPARAM>(&face), 0);
    return face;
}

std::wstring SystemMessageFace() {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return {};
    return metrics.lfMessageFont.lfFaceName;
}

struct FontSize {
    LONG height;
    LONG weight;
};
constexpr FontSize kSizes[CCommonFont::kCount] = {
    {-12, FW_NORMAL}, {-12, FW_BOLD}, {-12, FW_NORMAL}, {-9, FW_NORMAL},  {-9, FW_BOLD},
    {-16, FW_NORMAL}, {-16, FW_BOLD}, {-24, FW_NORMAL}, {-24, FW_BOLD},
};

// The one template every set starts from; its face comes from the string
// table the first time a set is made.
LOGFONTW& SharedTemplate() {
    static LOGFONTW font = [] {
        LOGFONTW f = {};
        f.lfCharSet = DEFAULT_CHARSET;
        f.lfOutPrecision = OUT_STRING_PRECIS;
        f.lfClipPrecision = CLIP_STROKE_PRECIS;
        f.lfQuality = PROOF_QUALITY;
        f.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
        return f;
    }();
    return font;
}

}  // namespace

CThemeManager& CThemeManager::GetInstance() {
    static CThemeManager instance;
    return instance;
}

CThemeManager::~CThemeManager() {
    if (font_) DeleteObject(font_);
}

std::wstring CThemeManager::FaceFor(WORD found) {
    // Each later choice overrides the earlier.
    std::wstring face;
    if (found & kFoundSong) face = kSong;
    if (found & kFoundTahoma) face = kTahoma;
    if (found & kFoundYaHei) face = kYaHei;
    return face;
}

void CThemeManager::Init() {
    try {
        HDC screen = GetDC(nullptr);
        WORD found = 0;
        if (IsVistaOrLater()) {
            EnumFontFamiliesW(screen, nullptr, NoteFoundFace, reinterpret_cast<LPARAM>(&found));
        } else {
            found = kFoundSong;
        }
        foundFaces_ = found;
        faceName_ = FaceFor(found);
        // GDI+ draws no text at all for an empty face, nor for a name only
        // GDI's substitutions know: a system with none of the preferred
        // faces takes an installed family with Chinese glyphs, else the face
        // it shows its own messages in.
        if (faceName_.empty()) faceName_ = InstalledChineseFace(screen);
        if (faceName_.empty()) faceName_ = SystemMessageFace();
        ReleaseDC(nullptr, screen);
        LOGFONTW lf = {};
        lf.lfHeight = -12;
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = GB2312_CHARSET;
        lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
        lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
        lf.lfQuality = DEFAULT_QUALITY;
        lf.lfPitchAndFamily = FF_SWISS;
        CopyFace(&lf, faceName_.c_str());
        HFONT font = CreateFontIndirectW(&lf);
        if (font_) DeleteObject(font_);
        font_ = font;
    } catch (...) {
        // A failed string or enumeration leaves the system's choice of face.
    }
}

CCommonFont::CCommonFont() {
    LOGFONTW& shared = SharedTemplate();
    if (shared.lfFaceName[0] == 0) {
        CopyFace(&shared, LoadPlainString(kStrTemplateFace).c_str());
    }
}

CCommonFont::~CCommonFont() {
    for (HFONT& font : fonts_) {
        if (font) DeleteObject(font);
        font = nullptr;
    }
}

const wchar_t* CCommonFont::TemplateFace() { return SharedTemplate().lfFaceName; }

HFONT CCommonFont::GetFont(int index) {
    if (index < 0 || index >= kCount) return nullptr;
    if (!fonts_[index]) {
        LOGFONTW font = SharedTemplate();
        font.lfHeight = kSizes[index].height;
        font.lfWeight = kSizes[index].weight;
        font.lfUnderline = index == NORMALUNDERLINE ? TRUE : FALSE;
        if (IsVistaOrLater()) CopyFace(&font, kYaHei);
        fonts_[index] = CreateFontIndirectW(&font);
    }
    return fonts_[index];
}

void StartDrawing(std::optional<CGdiplusInitializer>* graphics) {
    CThemeManager::GetInstance().Init();
    GetGdiplusApi().Load();
    graphics->emplace();
}
