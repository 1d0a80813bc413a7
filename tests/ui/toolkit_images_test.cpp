// The GDI+ binding, the images and the installer's pictures, drawn on real
// windows. Expected colours come from the pictures' marks (installer_art.h),
// which the art script writes beside the pictures.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gdiplus_api.h"
#include "image.h"
#include "installer_art.h"
#include "support/paint_window.h"
#include "support/test_support.h"

namespace {

using installer_art::FindMark;
using installer_art::FindPicture;
using installer_art::kMarks;
using installer_art::kPictures;
using installer_art::kTestTrack;
using testsupport::PixelAt;

// GDI+ for the whole program, as the installer's start-up has it.
class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        GetGdiplusApi().Load();
        graphics_ = std::make_unique<CGdiplusInitializer>();
    }
    void TearDown() override { graphics_.reset(); }

private:
    std::unique_ptr<CGdiplusInitializer> graphics_;
};
const auto* const kGdiplus = ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

uint32_t Rgb(const installer_art::Mark& m) { return m.Rgb(); }

// A strip's frame of an n-cut, as the controls cut it.
void DrawFrame(const CImage& image, HDC dc, int x, int y, int frames, int k) {
    int w = image.GetWidth() / frames;
    image.DrawPart(dc, x, y, w, image.GetHeight(), k * w, 0, w, image.GetHeight());
}

// The temporary folder's entries (names only, no descent).
std::set<std::wstring> TempEntries() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((std::wstring(temp) + L"*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.insert(fd.cFileName);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return names;
}

TEST(GdiplusBinding, LoadsFromTheSystemFolderAndResolvesEveryEntry) {
    GdiplusApi& api = GetGdiplusApi();
    ASSERT_TRUE(api.IsLoaded());
    EXPECT_EQ(api.Load(), 1);  // a second call keeps what the first found
    wchar_t path[MAX_PATH] = {}, system[MAX_PATH] = {};
    GetModuleFileNameW(api.module, path, MAX_PATH);
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, path, (int)wcslen(system), system, -1), CSTR_EQUAL)
        << testsupport::WideToUtf8(path);
    int missing = 0;
#define ZEQ_COUNT_MISSING(name) \
    if (!api.name) {            \
        ++missing;              \
        ADD_FAILURE() << #name; \
    }
    ZEQ_GDIPLUS_ENTRIES(ZEQ_COUNT_MISSING)
#undef ZEQ_COUNT_MISSING
    EXPECT_EQ(missing, 0);
}

// Every picture of the art loads from this program's resources (the same
// script the installer includes) with its size, and its frames are whole.
TEST(InstallerArt, EveryPictureLoadsWithItsSizeAndWholeFrames) {
    for (const auto& p : kPictures) {
        SCOPED_TRACE(p.id);
        CImage image;
        ASSERT_TRUE(image.LoadPngResource(p.id));
        EXPECT_TRUE(image.IsLoaded());
        EXPECT_NE(image.GetBitmap(), nullptr);
        EXPECT_EQ(image.GetWidth(), p.width);
        EXPECT_EQ(image.GetHeight(), p.height);
        EXPECT_EQ(image.GetSize().cx, p.width);
        EXPECT_EQ(image.GetWidth() % p.frames, 0);
        CImage again;
        EXPECT_TRUE(again.LoadResource(p.id, L"PNG"));
    }
    // both cuts of the two strips that pages cut differently
    for (unsigned id : {207u, 265u}) {
        const auto* p = FindPicture(id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->frames, 4);
        EXPECT_EQ(p->width % 4, 0) << id;
        EXPECT_EQ(p->width % 3, 0) << id;
    }
}

// The installer itself carries every picture but the tests' own, icon 128 in 16 and 32 pixels
// and string 194.
TEST(InstallerArt, TheInstallerCarriesEveryPictureTheIconAndTheTemplateFace) {
    std::wstring exe = testsupport::ModuleFolder() + L"\\ZeqInstaller.exe";
    HMODULE installer = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(installer, nullptr);
    for (const auto& p : kPictures) {
        HRSRC found = FindResourceW(installer, MAKEINTRESOURCEW(p.id), L"PNG");
        if (p.testOnly) {
            EXPECT_EQ(found, nullptr) << p.id;
            continue;
        }
        ASSERT_NE(found, nullptr) << p.id;
        EXPECT_GT(SizeofResource(installer, found), 8u);
    }
    HRSRC group = FindResourceW(installer, MAKEINTRESOURCEW(128), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(installer, group)));
    ASSERT_NE(dir, nullptr);
    int count = dir[4] | (dir[5] << 8);
    std::set<int> sizes;
    for (int i = 0; i < count; ++i) sizes.insert(dir[6 + 14 * i]);  // GRPICONDIRENTRY.bWidth
    EXPECT_EQ(sizes, (std::set<int>{16, 32}));
    wchar_t face[32] = {};
    EXPECT_GT(LoadStringW(installer, 194, face, 32), 0);
    EXPECT_STREQ(face, L"宋体");
    FreeLibrary(installer);
}

// Each frame of every strip drawn on its own at 1:1 shows its mark; the two
// strips some pages cut in three show, per third, the marks of the quarter
// frames it covers.
TEST(InstallerArt, StripsCutIntoWholeFramesBothWays) {
    testsupport::PaintWindow window(20, 20, 560, 60);
    struct Cut {
        unsigned id;
        int frames;
    };
    std::vector<Cut> cuts;
    for (const auto& p : kPictures)
        if (p.frames > 1) cuts.push_back({p.id, p.frames});
    cuts.push_back({207, 3});
    cuts.push_back({265, 3});
    for (const Cut& cut : cuts) {
        CImage image;
        ASSERT_TRUE(image.LoadPngResource(cut.id));
        const int fw = image.GetWidth() / cut.frames;
        for (int k = 0; k < cut.frames; ++k) {
            SCOPED_TRACE(testing::Message() << cut.id << " frame " << k << " of " << cut.frames);
            auto shot = window.Paint([&](HDC dc) { DrawFrame(image, dc, 0, 0, cut.frames, k); });
            int seen = 0;
            for (const auto& m : kMarks) {
                if (m.id != cut.id || m.Alpha() != 255 || m.x < k * fw || m.x >= (k + 1) * fw) continue;
                EXPECT_EQ(PixelAt(shot, m.x - k * fw, m.y), Rgb(m)) << m.part;
                ++seen;
            }
            EXPECT_GE(seen, 1);
            // nothing of the next frame: the column after this one is the window's
            EXPECT_EQ(PixelAt(shot, fw, image.GetHeight() / 2), 0xFFFFFFu);
        }
    }
}

// Draw at an offset, the stretched draw and the part draw put the marked
// colours where the arithmetic says; a part of no area draws nothing.
TEST(ImageDraw, WholeStretchedAndPartDrawsPlaceTheirPixels) {
    testsupport::PaintWindow window(20, 100, 420, 220);
    CImage box, line, bar;
    ASSERT_TRUE(box.LoadPngResource(227));
    ASSERT_TRUE(line.LoadPngResource(317));
    ASSERT_TRUE(bar.LoadPngResource(kTestTrack));
    const auto& top = *FindMark(227, "top");
    const auto& middle = *FindMark(227, "middle");
    const auto& bottom = *FindMark(227, "bottom");

    auto shot = window.Paint([&](HDC dc) { box.Draw(dc, 10, 20); });
    EXPECT_EQ(PixelAt(shot, 10 + top.x, 20 + top.y), Rgb(top));
    EXPECT_EQ(PixelAt(shot, 10 + middle.x, 20 + middle.y), Rgb(middle));
    EXPECT_EQ(PixelAt(shot, 10 + bottom.x, 20 + bottom.y), Rgb(bottom));
    EXPECT_EQ(PixelAt(shot, 9, 100), 0xFFFFFFu);
    EXPECT_EQ(PixelAt(shot, 200, 19), 0xFFFFFFu);

    // a 16 x 1 line stretched over 400 x 10 as a part: its colour to its edges
    const auto& lineMark = *FindMark(317, "line");
    shot = window.Paint([&](HDC dc) { line.DrawPart(dc, 0, 0, 400, 10, 0, 0, 16, 1); });
    for (int x : {0, 200, 399})
        for (int y : {0, 5, 9}) EXPECT_EQ(PixelAt(shot, x, y), Rgb(lineMark)) << x << "," << y;
    EXPECT_EQ(PixelAt(shot, 200, 10), 0xFFFFFFu);

    // the box stretched whole to 400 x 200: each band's inside keeps its colour
    shot = window.Paint([&](HDC dc) { box.DrawStretched(dc, 400, 200); });
    EXPECT_EQ(PixelAt(shot, 200, 10), Rgb(top));
    EXPECT_EQ(PixelAt(shot, 200, 110), Rgb(middle));
    EXPECT_EQ(PixelAt(shot, 200, 205), 0xFFFFFFu);
    EXPECT_EQ(PixelAt(shot, 405, 100), 0xFFFFFFu);

    // the track's middle slice stretched to 300 px, its ends as they are
    shot = window.Paint([&](HDC dc) {
        bar.DrawPart(dc, 0, 0, 5, 20, 0, 0, 5, 20);
        bar.DrawPart(dc, 5, 0, 300, 20, 5, 0, 70, 20);
        bar.DrawPart(dc, 305, 0, 5, 20, 75, 0, 5, 20);
    });
    EXPECT_EQ(PixelAt(shot, 2, 10), FindMark(kTestTrack, "left")->Rgb());
    EXPECT_EQ(PixelAt(shot, 150, 10), FindMark(kTestTrack, "middle")->Rgb());
    EXPECT_EQ(PixelAt(shot, 307, 10), FindMark(kTestTrack, "right")->Rgb());

    // no area, either side: nothing at all
    for (auto part : std::vector<std::vector<int>>{{0, 0, 0, 20, 0, 0, 5, 20},
                                                    {0, 0, -5, 20, 0, 0, 5, 20},
                                                    {0, 0, 50, 20, 0, 0, 0, 20},
                                                    {0, 0, 50, 20, 0, 0, 5, -1},
                                                    {0, 0, 50, 0, 0, 0, 5, 20}}) {
        shot = window.Paint([&](HDC dc) {
            bar.DrawPart(dc, part[0], part[1], part[2], part[3], part[4], part[5], part[6], part[7]);
        });
        for (int x = 0; x < 60; x += 3) ASSERT_EQ(PixelAt(shot, x, 10), 0xFFFFFFu) << x;
    }
    shot = window.Paint([&](HDC dc) { box.DrawStretched(dc, 0, 10); });
    EXPECT_EQ(PixelAt(shot, 5, 5), 0xFFFFFFu);
}

TEST(ImageLifetime, EmptyAndReleasedImagesDrawNothingAndReportNoSize) {
    testsupport::PaintWindow window(20, 340, 100, 60);
    CImage image;
    EXPECT_FALSE(image.IsLoaded());
    image.Release();  // nothing to release
    EXPECT_FALSE(image.IsLoaded());
    EXPECT_EQ(image.GetBitmap(), nullptr);
    ASSERT_TRUE(image.LoadPngResource(318));
    image.Release();
    EXPECT_FALSE(image.IsLoaded());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_EQ(image.GetBitmap(), nullptr);
    auto shot = window.Paint([&](HDC dc) {
        image.Draw(dc, 0, 0);
        image.DrawStretched(dc, 50, 50);
    });
    EXPECT_EQ(PixelAt(shot, 8, 8), 0xFFFFFFu);
    // missing resources leave the image empty, and so does a failed reload
    ASSERT_TRUE(image.LoadPngResource(318));
    EXPECT_FALSE(image.LoadPngResource(4321));
    EXPECT_FALSE(image.IsLoaded());
    EXPECT_FALSE(image.LoadResource(318, L"NOTPNG"));
    EXPECT_FALSE(image.LoadMemory("not a picture", 13));
    EXPECT_FALSE(image.IsLoaded());

    CImage item;
    ASSERT_TRUE(LoadDefaultItemImage(&item));
    EXPECT_EQ(item.GetWidth(), 16);
    EXPECT_FALSE(LoadDefaultItemImage(nullptr));
}

// Loading and releasing every picture, again and again, writes nothing into
// the temporary folder; nor do icons read from files.
TEST(ImageLifetime, LoadingAndReleasingAddsNoFileToTheTemporaryFolder) {
    // A temporary folder of this process's own: other tests' programs write
    // into the shared one meanwhile.
    testsupport::ScratchDir scratch;
    std::wstring temp = scratch.File(L"temp");
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    wchar_t oldTmp[MAX_PATH] = {}, oldTemp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", oldTemp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    wchar_t reported[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, reported);
    EXPECT_EQ(std::wstring(reported), temp + L"\\");
    const std::set<std::wstring> before = TempEntries();
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<CImage>> images;
        for (const auto& p : kPictures) {
            images.push_back(std::make_unique<CImage>());
            ASSERT_TRUE(images.back()->LoadPngResource(p.id));
        }
        CImage item;
        ASSERT_TRUE(LoadDefaultItemImage(&item));
        for (auto& image : images) image->Release();
    }
    EXPECT_EQ(TempEntries(), before);
    EXPECT_EQ(before, (std::set<std::wstring>{L".", L".."}));
    SetEnvironmentVariableW(L"TMP", oldTmp);
    SetEnvironmentVariableW(L"TEMP", oldTemp);
}

// The store reads each file into memory: the file and its folder can go at
// once and the bitmap still draws; an id added twice is replaced.
TEST(CommonImage, KeepsNoFileOpenAndReplacesByIdInPlace) {
    auto scratch = std::make_unique<testsupport::ScratchDir>();
    std::wstring folder = scratch->File(L"icons");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    auto writePicture = [&](unsigned id) {
        HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"PNG");
        const void* bytes = LockResource(LoadResource(nullptr, found));
        std::wstring path = folder + L"\\" + std::to_wstring(id) + L".png";
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, bytes, SizeofResource(nullptr, found), &written, nullptr);
        CloseHandle(f);
        return path;
    };
    std::wstring item = writePicture(318), box = writePicture(228), ask = writePicture(231);

    CCommonImage store;
    Gdiplus::GpBitmap* first = store.AddImage(7, item.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(store.AddImage(9, box.c_str()), nullptr);
    EXPECT_EQ(store.AddImage(11, (folder + L"\\missing.png").c_str()), nullptr);
    EXPECT_EQ(store.Count(), 2u);
    Gdiplus::GpBitmap* replaced = store.AddImage(7, ask.c_str());
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(store.Count(), 2u);
    EXPECT_EQ(store.GetImage(7), replaced);
    EXPECT_EQ(store.GetImage(11), nullptr);

    // every file deleted, the folder too: nothing holds them
    for (const auto& path : {item, box, ask}) EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
    scratch.reset();

    testsupport::PaintWindow window(140, 340, 80, 60);
    const auto& face = *FindMark(231, "face");
    auto shot = window.Paint([&](HDC dc) {
        Gdiplus::GpGraphics* g = nullptr;
        ASSERT_EQ(GdiplusFlat::GdipCreateFromHDC(dc, &g), Gdiplus::Ok);
        GdiplusFlat::GdipDrawImageRectI(g, store.GetImage(7), 0, 0, 48, 48);
        GdiplusFlat::GdipDeleteGraphics(g);
    });
    EXPECT_EQ(PixelAt(shot, face.x, face.y), face.Rgb());
    store.Clear();
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.GetImage(9), nullptr);
}

// A library without one entry: only what goes through it does nothing, with
// no crash, and the forwarder says NotImplemented rather than Ok.
TEST(GdiplusBinding, AClearedEntryMakesItsCallsDoNothing) {
    GdiplusApi& api = GetGdiplusApi();
    testsupport::PaintWindow window(240, 340, 200, 60);
    CImage image;
    // A filled face: white is what the window shows where nothing is drawn.
    const int picture = 207;
    ASSERT_TRUE(image.LoadPngResource(picture));
    const auto& frame0 = *FindMark(picture, "frame0");
    // stretched at the top left, the part beside it, the whole below
    auto drawAll = [&](HDC dc) {
        image.DrawStretched(dc, 96, 28);
        image.DrawPart(dc, 100, 0, 96, 28, 0, 0, 96, 28);
        image.Draw(dc, 0, 30);
    };
    auto shot = window.Paint(drawAll);
    ASSERT_NE(PixelAt(shot, frame0.x / 4, frame0.y), 0xFFFFFFu);
    ASSERT_EQ(PixelAt(shot, 100 + frame0.x, frame0.y), frame0.Rgb());
    ASSERT_EQ(PixelAt(shot, frame0.x, 30 + frame0.y), frame0.Rgb());

    auto cleared = [&](auto member, const char* name, auto check) {
        SCOPED_TRACE(name);
        auto saved = api.*member;
        api.*member = nullptr;
        check();
        api.*member = saved;
    };
    // every draw goes through the graphics: nothing drawn without it
    cleared(&GdiplusApi::GdipCreateFromHDC, "GdipCreateFromHDC", [&] {
        Gdiplus::GpGraphics* g = reinterpret_cast<Gdiplus::GpGraphics*>(1);
        EXPECT_EQ(GdiplusFlat::GdipCreateFromHDC(GetDC(window.hwnd()), &g), Gdiplus::NotImplemented);
        auto s = window.Paint(drawAll);
        EXPECT_EQ(PixelAt(s, frame0.x / 4, frame0.y), 0xFFFFFFu);
        EXPECT_EQ(PixelAt(s, 100 + frame0.x, frame0.y), 0xFFFFFFu);
        EXPECT_EQ(PixelAt(s, frame0.x, 30 + frame0.y), 0xFFFFFFu);
    });
    // the part draws and the whole draw; the stretched one still draws
    cleared(&GdiplusApi::GdipDrawImageRectRectI, "GdipDrawImageRectRectI", [&] {
        auto s = window.Paint(drawAll);
        EXPECT_NE(PixelAt(s, frame0.x / 4, frame0.y), 0xFFFFFFu);
        EXPECT_EQ(PixelAt(s, 100 + frame0.x, frame0.y), 0xFFFFFFu);
        EXPECT_EQ(PixelAt(s, frame0.x, 30 + frame0.y), 0xFFFFFFu);
    });
    // no attributes: a scaled part is still drawn
    cleared(&GdiplusApi::GdipCreateImageAttributes, "GdipCreateImageAttributes", [&] {
        auto s = window.Paint([&](HDC dc) { image.DrawPart(dc, 100, 0, 60, 28, 0, 0, 96, 28); });
        EXPECT_EQ(PixelAt(s, 130, frame0.y), frame0.Rgb());
    });
    // the stretched draw alone
    cleared(&GdiplusApi::GdipDrawImageRectI, "GdipDrawImageRectI", [&] {
        auto s = window.Paint(drawAll);
        EXPECT_EQ(PixelAt(s, frame0.x / 4, frame0.y), 0xFFFFFFu);
        EXPECT_EQ(PixelAt(s, 100 + frame0.x, frame0.y), frame0.Rgb());
    });
    // no bitmap, no size: the load stops and the image stays empty
    cleared(&GdiplusApi::GdipCreateBitmapFromStream, "GdipCreateBitmapFromStream", [&] {
        CImage other;
        EXPECT_FALSE(other.LoadPngResource(picture));
        EXPECT_FALSE(other.IsLoaded());
    });
    cleared(&GdiplusApi::GdipGetImageHeight, "GdipGetImageHeight", [&] {
        CImage other;
        EXPECT_FALSE(other.LoadPngResource(picture));
        EXPECT_EQ(other.GetWidth(), 0);
    });
    cleared(&GdiplusApi::GdipAlloc, "GdipAlloc", [&] { EXPECT_EQ(GdiplusFlat::GdipAlloc(16), nullptr); });
    cleared(&GdiplusApi::GdipFree, "GdipFree", [&] { GdiplusFlat::GdipFree(nullptr); });

    // with the entries back it draws again
    shot = window.Paint(drawAll);
    EXPECT_EQ(PixelAt(shot, 100 + frame0.x, frame0.y), frame0.Rgb());
    EXPECT_EQ(PixelAt(shot, frame0.x, 30 + frame0.y), frame0.Rgb());
}

// Every picture on one window, for a person to look at.
TEST(InstallerArt, ScreenshotOfEveryPicture) {
    testsupport::PaintWindow window(0, 0, 1240, 900);
    std::vector<std::unique_ptr<CImage>> images;
    for (const auto& p : kPictures) {
        images.push_back(std::make_unique<CImage>());
        ASSERT_TRUE(images.back()->LoadPngResource(p.id));
    }
    auto shot = window.Paint([&](HDC dc) {
        HBRUSH page = CreateSolidBrush(RGB(0xDD, 0xE2, 0xE8));
        RECT all = {0, 0, 1240, 900};
        FillRect(dc, &all, page);
        DeleteObject(page);
        int x = 10, y = 10, rowHeight = 0;
        for (auto& image : images) {
            // the two backgrounds at half size, to leave room for the rest
            int scale = image->GetWidth() >= 600 ? 2 : 1;
            int w = image->GetWidth() / scale, h = image->GetHeight() / scale;
            if (x + w > 1230) {
                x = 10;
                y += rowHeight + 10;
                rowHeight = 0;
            }
            image->DrawPart(dc, x, y, w, h, 0, 0, image->GetWidth(), image->GetHeight());
            x += w + 10;
            rowHeight = std::max(rowHeight, h);
        }
    });
    testsupport::SaveScreenshot(L"toolkit-art", shot);
    // the first picture, the main background, at its place and half size
    const auto& header = *FindMark(kPictures[0].id, "header");
    EXPECT_EQ(PixelAt(shot, 10 + header.x / 2, 10 + header.y / 2), header.Rgb());
}

}  // namespace
