// The fonts of the self-drawn controls: the process's theme face and font,
// and per-use sets of the nine named sizes.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "os_facts.h"  // IsVistaOrLater

class CGdiplusInitializer;

// What drawing needs before the first window: the theme font chosen
// (CThemeManager::Init), the GDI+ table loaded and GDI+ started, which
// stays started while *graphics lives.
void StartDrawing(std::optional<CGdiplusInitializer>* graphics);

// The face the controls draw text in and the font given to the native
// controls of the pages. Init runs once at start-up, before any window.
class CThemeManager {
public:
    enum FoundFace : WORD {
        kFoundYaHei = 0x1,   // "微软雅黑"
        kFoundTahoma = 0x10,
        kFoundSong = 0x100,  // "宋体" or "新細明體"
    };

    static CThemeManager& GetInstance();
    virtual ~CThemeManager();
    CThemeManager(const CThemeManager&) = delete;
    CThemeManager& operator=(const CThemeManager&) = delete;

    // Chooses the face ("微软雅黑", else "Tahoma", else "宋体"; before Vista
    // "宋体" without looking) and creates the font, height -12. A second
    // call replaces the font.
    void Init();

    // The face for the found-face flags: "微软雅黑", else "Tahoma", else
    // "宋体"; empty for none.
    static std::wstring FaceFor(WORD foundFaces);

    // Null until Init; owned.
    HFONT GetFont() const { return font_; }
    // Empty until Init, and when none of the faces is installed.
    const std::wstring& GetFaceName() const { return faceName_; }
    WORD GetFoundFaces() const { return foundFaces_; }

private:
    CThemeManager() = default;
    HFONT font_ = nullptr;
    std::wstring faceName_;
    WORD foundFaces_ = 0;
};

// Nine GDI fonts, made on first request and deleted with the set.
class CCommonFont {
public:
    enum Index {
        NORMAL = 0,
        NORMALBOLD,
        NORMALUNDERLINE,
        SMALL,
        SMALLBOLD,
        BIG,
        BIGBOLD,
        HUGE,
        HUGEBOLD,
        kCount
    };

    CCommonFont();
    virtual ~CCommonFont();
    CCommonFont(const CCommonFont&) = delete;
    CCommonFont& operator=(const CCommonFont&) = delete;

    // Null for an index above 8; the same handle for every request of one
    // index. Vista and later draw in "微软雅黑", earlier systems in the
    // template's face (string 194).
    HFONT GetFont(int index);

    // The face every set starts from.
    static const wchar_t* TemplateFace();

private:
    HFONT fonts_[kCount] = {};
};
