// The theme face and font, and the sets of common fonts, by Windows version
// (the version seam stands for the system's answer).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fonts.h"
#include "gdiplus_api.h"
#include "os_facts.h"
#include "support/test_support.h"

namespace {

// GetVersionExW reports this major.minor while the object lives.
class ReportedVersion {
public:
    ReportedVersion(DWORD major, DWORD minor) {
        osversion_seam::Get().getVersionEx = [major, minor](OSVERSIONINFOEXW* info) {
            info->dwMajorVersion = major;
            info->dwMinorVersion = minor;
            return TRUE;
        };
    }
    ~ReportedVersion() { osversion_seam::Get().getVersionEx = nullptr; }
};

LOGFONTW FontOf(HFONT font) {
    LOGFONTW lf = {};
    EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), (int)sizeof lf);
    return lf;
}

TEST(Fonts, VistaOrLaterFollowsTheReportedMajorVersion) {
    struct Case {
        DWORD major, minor;
        bool vista;
    } cases[] = {{5, 1, false}, {5, 2, false}, {6, 0, true}, {6, 1, true}, {10, 0, true}};
    for (const Case& c : cases) {
        ReportedVersion told(c.major, c.minor);
        EXPECT_EQ(IsVistaOrLater(), c.vista) << c.major << "." << c.minor;
    }
}

TEST(Fonts, ThemeFaceFollowsThePreferenceOverTheFacesFound) {
    using T = CThemeManager;
    struct Case {
        WORD found;
        const wchar_t* face;
    } cases[] = {
        {0, L""},
        {T::kFoundSong, L"宋体"},
        {T::kFoundTahoma, L"Tahoma"},
        {T::kFoundSong | T::kFoundTahoma, L"Tahoma"},
        {T::kFoundYaHei, L"微软雅黑"},
        {T::kFoundYaHei | T::kFoundTahoma | T::kFoundSong, L"微软雅黑"},
    };
    for (const Case& c : cases) EXPECT_EQ(T::FaceFor(c.found), c.face) << c.found;
}

// Before Vista the face is "宋体" without a look at the installed fonts; from
// Vista on it is the preferred face among those the enumeration found. The
// font is the theme's -12 GB2312 one.
TEST(Fonts, ThemeManagerInitByVersion) {
    CThemeManager& theme = CThemeManager::GetInstance();
    EXPECT_EQ(&theme, &CThemeManager::GetInstance());
    {
        ReportedVersion xp(5, 1);
        theme.Init();
        EXPECT_EQ(theme.GetFoundFaces(), CThemeManager::kFoundSong);
        EXPECT_EQ(theme.GetFaceName(), L"宋体");
        ASSERT_NE(theme.GetFont(), nullptr);
        LOGFONTW lf = FontOf(theme.GetFont());
        EXPECT_EQ(lf.lfHeight, -12);
        EXPECT_EQ(lf.lfWeight, FW_NORMAL);
        EXPECT_EQ(lf.lfCharSet, GB2312_CHARSET);
        EXPECT_STREQ(lf.lfFaceName, L"宋体");
    }
    {
        ReportedVersion seven(6, 1);
        theme.Init();
        std::wstring preferred = CThemeManager::FaceFor(theme.GetFoundFaces());
        if (preferred.empty()) {
            // None of the preferred faces on this system (Wine lists its
            // replacements under their own names): a face GDI+ can find,
            // since it draws nothing for an empty or unknown one.
            ASSERT_FALSE(theme.GetFaceName().empty());
            ASSERT_EQ(1, GetGdiplusApi().Load());
            CGdiplusInitializer gdiplus;
            Gdiplus::GpFontFamily* family = nullptr;
            EXPECT_EQ(Gdiplus::Ok, GdiplusFlat::GdipCreateFontFamilyFromName(theme.GetFaceName().c_str(), nullptr, &family))
                << "face " << testsupport::WideToUtf8(theme.GetFaceName());
            if (family) GdiplusFlat::GdipDeleteFontFamily(family);
        } else {
            EXPECT_EQ(theme.GetFaceName(), preferred);
        }
        ASSERT_NE(theme.GetFont(), nullptr);
        EXPECT_EQ(FontOf(theme.GetFont()).lfFaceName, theme.GetFaceName());
    }
}

TEST(Fonts, CommonFontsByIndexAndVersion) {
    struct Size {
        LONG height, weight;
        BYTE underline;
    } sizes[] = {{-12, 400, 0}, {-12, 700, 0}, {-12, 400, 1}, {-9, 400, 0}, {-9, 700, 0},
                 {-16, 400, 0}, {-16, 700, 0}, {-24, 400, 0}, {-24, 700, 0}};
    for (bool vista : {false, true}) {
        ReportedVersion told(vista ? 6 : 5, 1);
        CCommonFont fonts;
        // the template's face comes from string 194
        EXPECT_STREQ(CCommonFont::TemplateFace(), L"宋体");
        for (int i = 0; i < CCommonFont::kCount; ++i) {
            SCOPED_TRACE(testing::Message() << (vista ? "vista " : "xp ") << i);
            HFONT font = fonts.GetFont(i);
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(fonts.GetFont(i), font);  // made once
            LOGFONTW lf = FontOf(font);
            EXPECT_EQ(lf.lfHeight, sizes[i].height);
            EXPECT_EQ(lf.lfWeight, sizes[i].weight);
            EXPECT_EQ(lf.lfUnderline, sizes[i].underline);
            EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
            EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
            EXPECT_EQ(lf.lfPitchAndFamily, VARIABLE_PITCH | FF_SWISS);
            EXPECT_STREQ(lf.lfFaceName, vista ? L"微软雅黑" : L"宋体");
        }
        EXPECT_EQ(fonts.GetFont(9), nullptr);
        EXPECT_EQ(fonts.GetFont(-1), nullptr);
    }
}

// The set deletes its fonts with itself.
TEST(Fonts, CommonFontsGoWithTheirSet) {
    HFONT font;
    {
        CCommonFont fonts;
        font = fonts.GetFont(CCommonFont::BIGBOLD);
        ASSERT_NE(font, nullptr);
        LOGFONTW lf;
        EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), (int)sizeof lf);
    }
    LOGFONTW lf;
    EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), 0);
}

}  // namespace
