// The self-drawn controls on real windows: which frame and slice of the
// installer's pictures each state shows, read back off the screen and
// compared with the colours the art's table gives for them.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bkg_edit.h"
#include "controls_board.h"
#include "fonts.h"
#include "gdiplus_api.h"
#include "image_window.h"
#include "installer_art.h"
#include "pic_button.h"
#include "pic_progress.h"
#include "pic_static.h"
#include "render.h"
#include "render_object.h"
#include "support/paint_window.h"
#include "support/test_support.h"
#include "support/window_capture.h"
#include "window_render.h"
#include "wtl_window.h"

namespace {

using namespace controlstest;

// The first mark of the picture that lies in [x0, x1).
const Mark* MarkInColumns(unsigned id, int x0, int x1) {
    for (const Mark& m : installer_art::kMarks)
        if (m.id == id && m.x >= x0 && m.x < x1) return &m;
    return nullptr;
}

enum Drive { kNormal, kHover, kPress, kDisable };

TEST_F(Controls, ButtonStateShowsItsFrame) {
    struct Case {
        const char* name;
        int type;
        unsigned picture;
        int frames;
        int check;  // BM_SETCHECK for check boxes
        Drive drive;
        int expectedFrame;
    };
    const Case cases[] = {
        {"push normal", CPicButton::kPushButton, 207, 4, 0, kNormal, 0},
        {"push hover", CPicButton::kPushButton, 207, 4, 0, kHover, 1},
        {"push pressed", CPicButton::kPushButton, 207, 4, 0, kPress, 2},
        {"push disabled", CPicButton::kPushButton, 207, 4, 0, kDisable, 3},
        // a strip cut in three has no disabled frame: the first stands in
        {"3-cut disabled", CPicButton::kPushButton, 207, 3, 0, kDisable, 0},
        {"3-cut hover", CPicButton::kPushButton, 207, 3, 0, kHover, 1},
        {"265 3-cut pressed", CPicButton::kPushButton, 265, 3, 0, kPress, 2},
        {"265 pressed", CPicButton::kPushButton, 265, 4, 0, kPress, 2},
        {"check unchecked", CPicButton::kCheckBox, 247, 12, BST_UNCHECKED, kNormal, 0},
        {"check checked", CPicButton::kCheckBox, 247, 12, BST_CHECKED, kNormal, 4},
        {"check pressed checked", CPicButton::kCheckBox, 247, 12, BST_CHECKED, kPress, 6},
        {"check hover indeterminate", CPicButton::kCheckBox, 247, 12, BST_INDETERMINATE, kHover, 9},
        {"check hover unchecked", CPicButton::kCheckBox, 247, 12, BST_UNCHECKED, kHover, 1},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    Board board;
    ASSERT_TRUE(board.Open(620, 520));
    std::vector<std::unique_ptr<Faced<CPicButton>>> buttons;
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        int x = 10 + int(i % 2) * 300, y = 10 + int(i / 2) * 70;
        bool check = c.type == CPicButton::kCheckBox;
        // The native controls the pages' templates hold: owner-drawn push
        // buttons, three-state check boxes.
        HWND native = board.Child(L"BUTTON", check ? L"同意协议" : L"一键安装", check ? BS_AUTO3STATE : BS_OWNERDRAW,
                                  x, y, check ? 140 : 60, check ? 24 : 20, 1000 + (int)i);
        ASSERT_NE(native, nullptr);
        auto button = std::make_unique<Faced<CPicButton>>();
        button->SetDrawBkg(&board);
        ASSERT_TRUE(button->SubclassWindow(native));
        button->SetButtonType(c.type);
        button->SetNotifyWindow(board);
        if (check) {
            ASSERT_TRUE(button->LoadCheckImage());
            PostMessageW(native, BM_SETCHECK, c.check, 0);
        } else {
            ASSERT_TRUE(button->LoadImage(c.picture, c.frames)) << c.name;
            if (c.picture == 207) button->SetTextColor(RGB(0xFF, 0xFF, 0xFF));
        }
        if (c.drive == kHover) PostMessageW(native, WM_MOUSEHOVER, 0, MAKELPARAM(2, 2));
        if (c.drive == kPress) PostMessageW(native, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        if (c.drive == kDisable) button->EnableWindow(FALSE);
        buttons.push_back(std::move(button));
    }
    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"button-states");
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const installer_art::Picture* picture = FindPicture(c.picture);
        ASSERT_NE(picture, nullptr);
        HWND h = *buttons[i];
        POINT o = Origin(board, h);
        RECT client;
        GetClientRect(h, &client);
        int frameWidth = picture->width / c.frames;
        if (c.type == CPicButton::kPushButton) {
            // sized to one frame, so the frame is drawn unscaled
            EXPECT_EQ(client.right, frameWidth);
            EXPECT_EQ(client.bottom, picture->height);
        }
        int x0 = c.expectedFrame * frameWidth;
        const Mark* mark = MarkInColumns(c.picture, x0, x0 + frameWidth);
        ASSERT_NE(mark, nullptr);
        int top = c.type == CPicButton::kCheckBox ? (client.bottom - picture->height) / 2 : 0;
        COLORREF seen = At(shot, o.x + mark->x - x0, o.y + top + mark->y);
        EXPECT_EQ(Hex(seen), Hex(MarkColour(*mark))) << "frame " << c.expectedFrame << " (" << mark->part << ")";
    }
}

TEST_F(Controls, HoverNoteOnEnterAndLeave) {
    // The enabled rows move the real pointer onto the button and away: the
    // system sends hover and leave only to a button that asked it to track
    // the pointer. A disabled button gets no pointer messages at all, so
    // its rows post them.
    struct Case {
        const char* name;
        bool enabled;
        UINT message;
        bool posts;
        WPARAM wParam;
        bool pointer;
    };
    const Case cases[] = {
        {"enter enabled", true, WM_MOUSEHOVER, true, (1 << 16) | 1, true},
        {"leave enabled", true, WM_MOUSELEAVE, true, 1, true},
        {"enter disabled", false, WM_MOUSEHOVER, false, 0, false},
        {"leave disabled", false, WM_MOUSELEAVE, true, 1, false},
    };
    Board board;
    ASSERT_TRUE(board.Open(300, 60));
    HWND native = board.Child(L"BUTTON", L"", BS_OWNERDRAW, 10, 10, 60, 20, 1001);
    CPicButton button;
    button.SetDrawBkg(&board);
    ASSERT_TRUE(button.SubclassWindow(native));
    button.SetNotifyWindow(board);
    ASSERT_TRUE(button.LoadImage(331, 4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        button.EnableWindow(c.enabled);
        Pump();
        board.notes.clear();
        if (c.pointer) {
            RECT r;
            GetWindowRect(native, &r);
            if (c.message == WM_MOUSEHOVER) {
                SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                PostMessageW(native, WM_MOUSEMOVE, 0, MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2));
            } else {
                SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
            }
            // The deadline only ends a run whose note never comes.
            DWORD start = GetTickCount();
            while (board.notes.empty() && GetTickCount() - start < 10000) Pump();
        } else {
            PostMessageW(native, c.message, 0, MAKELPARAM(3, 3));
        }
        Pump();
        if (c.posts) {
            ASSERT_EQ(board.notes.size(), 1u);
            EXPECT_EQ(board.notes[0].wParam, c.wParam);
            EXPECT_EQ(board.notes[0].button, native);
        } else {
            EXPECT_TRUE(board.notes.empty());
        }
    }
}

// A click that reaches the native button still toggles a check box and
// still tells the owner; the picture follows the native check.
TEST_F(Controls, CheckBoxClickGoesOnToTheNativeButton) {
    Board board;
    ASSERT_TRUE(board.Open(200, 60));
    HWND native = board.Child(L"BUTTON", L"组件", BS_AUTOCHECKBOX, 10, 10, 120, 24, 2403);
    Faced<CPicButton> box;
    box.SetDrawBkg(&board);
    ASSERT_TRUE(box.SubclassWindow(native));
    box.SetButtonType(CPicButton::kCheckBox);
    ASSERT_TRUE(box.LoadCheckImage());
    PostMessageW(native, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 10));
    PostMessageW(native, WM_LBUTTONUP, 0, MAKELPARAM(4, 10));
    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"check-box");
    EXPECT_EQ(SendMessageW(native, BM_GETCHECK, 0, 0), BST_CHECKED);
    const Mark* checked = FindMark(247, "frame4");
    ASSERT_NE(checked, nullptr);
    POINT o = Origin(board, native);
    EXPECT_EQ(Hex(At(shot, o.x + checked->x - 4 * 16, o.y + 4 + checked->y)), Hex(MarkColour(*checked)));
}

TEST_F(Controls, ProgressFillEndsAtItsWidth) {
    // Range 0 to 100 on 200 pixels: the fill width d is twice the position.
    struct Case {
        float position;
        int d;
    };
    const Case cases[] = {{0.0f, 0}, {4.5f, 9}, {5.0f, 10}, {90.0f, 180}};
    const int width = 200, height = 20;
    Board board;
    ASSERT_TRUE(board.Open(width + 20, 4 * 40 + 20));
    std::vector<std::unique_ptr<CPicProgressCtrl>> bars;
    for (size_t i = 0; i < 4; ++i) {
        HWND native = board.Child(PROGRESS_CLASSW, L"", 0, 10, 10 + 40 * (int)i, width, height, 1013);
        ASSERT_NE(native, nullptr);
        SendMessageW(native, PBM_SETRANGE32, 0, 100);
        auto bar = std::make_unique<CPicProgressCtrl>();
        bar->SetDrawBkg(&board);
        ASSERT_TRUE(bar->SubclassWindow(native));
        ASSERT_TRUE(bar->LoadTrackImage(kTestTrack));
        ASSERT_TRUE(bar->LoadFillImage(kTestFill));
        bar->SetPos(cases[i].position);
        ASSERT_EQ(bar->FillWidth(width), cases[i].d);
        bars.push_back(std::move(bar));
    }
    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"progress-fills");
    auto colour = [](unsigned id, const char* part) { return Hex(MarkColour(*FindMark(id, part))); };
    for (size_t i = 0; i < 4; ++i) {
        const int d = cases[i].d;
        SCOPED_TRACE("d = " + std::to_string(d));
        POINT o = Origin(board, *bars[i]);
        const int y = o.y + FindMark(kTestFill, "middle")->y;
        auto at = [&](int x) { return Hex(At(shot, o.x + x, y)); };
        if (d < 10) {
            // nothing filled: the track's own ends and middle
            for (int x = 0; x < 5; ++x) EXPECT_EQ(at(x), colour(kTestTrack, "left")) << x;
            EXPECT_EQ(at(d), d < 5 ? colour(kTestTrack, "left") : colour(kTestTrack, "middle"));
            continue;
        }
        for (int x = 0; x < 5; ++x) EXPECT_EQ(at(x), colour(kTestFill, "left")) << x;
        for (int x = d - 5; x < d; ++x) EXPECT_EQ(at(x), colour(kTestFill, "right")) << x;
        if (d > 10) {
            EXPECT_EQ(at(d / 2), colour(kTestFill, "middle"));
            // the seam after the left end: no column of the track shows through
            EXPECT_EQ(at(5), colour(kTestFill, "middle"));
        }
        EXPECT_EQ(at(d), colour(kTestTrack, "middle"));
        for (int x = width - 5; x < width; ++x) EXPECT_EQ(at(x), colour(kTestTrack, "right")) << x;
    }
}

// The nine pieces over a picture whose every piece has its own colour, on
// a board whose every pixel has its own colour.
TEST_F(Controls, NineGridKeepsCornersStretchesEdgesLeavesCentre) {
    // 12 x 12 in pieces of 3 | 6 | 3 both ways.
    const int L = 3, T = 3, R = 9, B = 9, W = 12, H = 12;
    const COLORREF pieces[3][3] = {{RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200)},
                                   {RGB(200, 200, 0), RGB(255, 255, 255), RGB(0, 200, 200)},
                                   {RGB(200, 0, 200), RGB(90, 90, 90), RGB(250, 130, 10)}};
    auto band = [](int v, int a, int b) { return v < a ? 0 : v < b ? 1 : 2; };
    HDC screen = GetDC(nullptr);
    HBITMAP source = CreateCompatibleBitmap(screen, W, H);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, source);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) SetPixel(memory, x, y, pieces[band(y, T, B)][band(x, L, R)]);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    Gdiplus::GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdiplusFlat::GdipCreateBitmapFromHBITMAP(source, nullptr, &bitmap), Gdiplus::Ok);
    DeleteObject(source);

    const RECT dest{20, 30, 120, 90};  // 100 x 60
    const RECT split{L, T, R, B};
    Board board;
    ASSERT_TRUE(board.Open(140, 110));
    board.painters.push_back([&](HDC dc) {
        Gdiplus::GpGraphics* graphics = nullptr;
        if (GdiplusFlat::GdipCreateFromHDC(dc, &graphics) != Gdiplus::Ok) return;
        CRender::DrawNineGrid(bitmap, graphics, dest, split);
        GdiplusFlat::GdipDeleteGraphics(graphics);
    });
    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"nine-grid");
    // Corners at their own size: the piece ends exactly 3 pixels in. The
    // stretched pieces are read away from their seams, where GDI+'s
    // filtering blends in the neighbouring piece over one scaled source
    // pixel.
    struct Probe {
        const char* what;
        int x, y;
        int row, column;  // -1: the board shows through
    };
    const int l = dest.left, t = dest.top, r = dest.right - 1, b = dest.bottom - 1;
    const Probe probes[] = {
        {"top-left corner", l, t, 0, 0},          {"top-left corner's end", l + 2, t + 2, 0, 0},
        {"top edge past its source width", l + 25, t, 0, 1},      {"top edge stretched", l + 50, t + 1, 0, 1},
        {"top edge near its end", r - 25, t + 1, 0, 1},    {"top-right corner", r - 2, t, 0, 2},
        {"top-right end", r, t + 2, 0, 2},        {"left edge", l + 1, t + 30, 1, 0},
        {"left edge near its end", l, b - 14, 1, 0},       {"right edge", r - 1, t + 30, 1, 2},
        {"bottom-left corner", l, b - 2, 2, 0},   {"bottom-left end", l + 2, b, 2, 0},
        {"bottom edge", l + 50, b, 2, 1},         {"bottom-right corner", r - 2, b - 2, 2, 2},
        {"bottom-right end", r, b, 2, 2},         {"centre", l + 50, t + 30, -1, -1},
        {"centre's corner", l + 3, t + 3, -1, -1}, {"centre's far corner", r - 3, b - 3, -1, -1},
        {"outside", l - 1, t - 1, -1, -1},         {"outside right", r + 1, t + 30, -1, -1},
    };
    for (const Probe& p : probes) {
        COLORREF expected = p.row < 0 ? Board::Background(p.x, p.y) : pieces[p.row][p.column];
        EXPECT_EQ(Hex(At(shot, p.x, p.y)), Hex(expected)) << p.what;
    }
    // A destination smaller than the corners draws no piece mirrored: the
    // edges' sizes would be negative, and only the corners show.
    board.painters.clear();
    const RECT tiny{20, 30, 24, 34};
    board.painters.push_back([&](HDC dc) {
        Gdiplus::GpGraphics* graphics = nullptr;
        if (GdiplusFlat::GdipCreateFromHDC(dc, &graphics) != Gdiplus::Ok) return;
        CRender::DrawNineGrid(bitmap, graphics, tiny, split);
        GdiplusFlat::GdipDeleteGraphics(graphics);
    });
    shot = board.Shot();
    EXPECT_EQ(Hex(At(shot, 18, 30)), Hex(Board::Background(18, 30)));  // nothing left of the destination
    EXPECT_EQ(Hex(At(shot, 20, 36)), Hex(Board::Background(20, 36)));  // nor below it
    board.painters.clear();
    GdiplusFlat::GdipDisposeImage(bitmap);
}

TEST_F(Controls, EditFrameEndsAndTheEditInside) {
    Board board;
    ASSERT_TRUE(board.Open(400, 80));
    HWND edit = board.Child(L"EDIT", L"C:\\Program Files\\Zeq", ES_AUTOHSCROLL, 0, 0, 50, 20, 1045);
    ASSERT_NE(edit, nullptr);
    CBkgEdit frame;
    const RECT rect{20, 20, 348, 52};  // 328 x 32, the startup page's size
    EXPECT_EQ(frame.Attach(board, 1045, 0, rect), 1);
    board.painters.push_back([&](HDC dc) { frame.Draw(dc); });
    const bool vista = IsVistaOrLater();
    RECT inside;
    GetWindowRect(edit, &inside);
    MapWindowPoints(nullptr, board, (POINT*)&inside, 2);
    EXPECT_EQ(inside.left, rect.left + 8);
    EXPECT_EQ(inside.right - inside.left, 328 - 12);
    EXPECT_EQ(inside.top, rect.top + (vista ? 6 : 7));
    EXPECT_EQ(inside.bottom - inside.top, 32 - (vista ? 11 : 13));
    // A second attach moves nothing.
    EXPECT_EQ(frame.Attach(board, 1045, 0, RECT{0, 0, 100, 40}), 1);
    RECT again;
    GetWindowRect(edit, &again);
    MapWindowPoints(nullptr, board, (POINT*)&again, 2);
    EXPECT_EQ(again.left, inside.left);
    EXPECT_EQ(again.top, inside.top);

    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"edit-frame");
    const Mark* left = FindMark(313, "left");
    const Mark* right = FindMark(313, "right");
    const Mark* middle = FindMark(313, "middle");
    ASSERT_TRUE(left && right && middle);
    const int y = rect.top + left->y;  // the frame is the picture's height: unscaled downwards
    // The 4-pixel ends at their own size at both edges, the middle between.
    EXPECT_EQ(Hex(At(shot, rect.left + left->x, y)), Hex(MarkColour(*left)));
    EXPECT_EQ(Hex(At(shot, rect.right - 40 + right->x, y)), Hex(MarkColour(*right)));
    EXPECT_EQ(Hex(At(shot, rect.left + 5, y)), Hex(MarkColour(*middle)));
    EXPECT_EQ(Hex(At(shot, rect.right, y)), Hex(Board::Background(rect.right, y)));
}

// A label and a picture window show the board beneath them, taken from
// their own place on it.
TEST_F(Controls, LabelAndPictureStandOnTheOwnersBackground) {
    Board board;
    ASSERT_TRUE(board.Open(300, 100));
    HWND label = board.Child(L"STATIC", L"", 0, 37, 21, 200, 24, 1039);
    Faced<CPicStatic> text;
    text.SetDrawBkg(&board);
    ASSERT_TRUE(text.SubclassWindow(label));
    text.SetText(L"安装位置：");
    EXPECT_EQ(text.GetText(), L"安装位置：");
    text.AutoSize();
    RECT sized;
    GetClientRect(label, &sized);
    EXPECT_GT(sized.right, 0);
    EXPECT_LT(sized.right, 200);

    CImageWindow picture;
    picture.SetDrawBkg(&board);
    RECT place{150, 50, 160, 60};
    ASSERT_NE(picture.Create(board, &place), nullptr);
    ASSERT_TRUE(picture.LoadImage());
    RECT client;
    picture.GetClientRect(&client);
    EXPECT_EQ(client.right, FindPicture(305)->width);
    EXPECT_EQ(client.bottom, FindPicture(305)->height);

    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"label-picture");
    POINT o = Origin(board, label);
    // the label's top-left pixel: no glyph there, the board's pixel of that place
    EXPECT_EQ(Hex(At(shot, o.x, o.y)), Hex(Board::Background(o.x, o.y)));
    int dark = 0;
    for (int x = 0; x < sized.right; ++x)
        for (int y = 0; y < sized.bottom; ++y)
            if (At(shot, o.x + x, o.y + y) == RGB(0, 0, 0)) ++dark;
    EXPECT_GT(dark, 0) << "the text in black";
    const Mark* logo = FindMark(305, "logo");
    EXPECT_EQ(Hex(At(shot, 150 + logo->x, 50 + logo->y)), Hex(MarkColour(*logo)));
    EXPECT_EQ(Hex(At(shot, 150, 50)), Hex(Board::Background(150, 50)));  // the picture's clear corner
}

// The list's items and the frame routines, painted onto one board.
TEST_F(Controls, RenderObjectsAndFramesDrawWhereTheySay) {
    CImage strip;
    ASSERT_TRUE(strip.LoadPngResource(331));  // 4 frames
    const installer_art::Picture* stripPicture = FindPicture(331);
    const int frameWidth = stripPicture->width / 4;
    CItemImages images(nullptr);  // no description images: the default icon
    CImageRender* none = CImageRender::Create(&images);
    CImageRender* icon = CImageRender::Create(&images);
    CExImageRender* separator = CExImageRender::Create();
    CTextRender* text = CTextRender::Create();
    ASSERT_TRUE(none && icon && separator && text);
    none->SetRect(RECT{200, 100, 240, 120});  // no id: nothing even with a rectangle
    icon->SetImageId(5);
    icon->SetRect(RECT{20, 100, 60, 120});
    ASSERT_TRUE(separator->LoadSeparatorImage());
    separator->SetRect(RECT{100, 130, 116, 131});
    text->SetText(CStringItem(L"安全组件", CCommonFont::SMALL, RGB(0, 0, 0)));
    text->SetRect(RECT{120, 140, 220, 152});

    RECT measured{};
    EXPECT_EQ(text->Measure(&measured, 0), 1);
    EXPECT_EQ(measured.left, 120);
    EXPECT_EQ(measured.top, 140);
    EXPECT_GT(measured.right, 120);
    RECT kept{};
    text->GetRect(&kept);
    EXPECT_EQ(kept.right, 220);  // not applied
    EXPECT_EQ(text->Measure(nullptr, 0), 0);
    EXPECT_EQ(text->Measure(nullptr, 1), 1);
    text->GetRect(&kept);
    EXPECT_EQ(kept.right, measured.right);
    EXPECT_EQ(kept.bottom, measured.bottom);

    Board board;
    ASSERT_TRUE(board.Open(300, 170));
    board.painters.push_back([&](HDC dc) {
        CRender::DrawCImageFrame(10, 10, dc, frameWidth, stripPicture->height, strip, 4, 7);    // past the end
        CRender::DrawImageFrame(10 + frameWidth + 10, 10, dc, strip.GetBitmap(), 4, -2);       // before the start
        CRender::DrawImageFrame(200, 10, dc, strip.GetBitmap(), 0, 1);                         // no frames: nothing
        for (IRenderObject* item : {(IRenderObject*)none, (IRenderObject*)icon, (IRenderObject*)separator,
                                    (IRenderObject*)text})
            item->Draw(dc);
    });
    testsupport::Capture shot = board.Shot();
    SaveShot(shot, L"render-objects");
    const Mark* last = FindMark(331, "frame3");
    const Mark* first = FindMark(331, "frame0");
    EXPECT_EQ(Hex(At(shot, 10 + last->x - 3 * frameWidth, 10 + last->y)), Hex(MarkColour(*last)));
    EXPECT_EQ(Hex(At(shot, 10 + frameWidth + 10 + first->x, 10 + first->y)), Hex(MarkColour(*first)));
    EXPECT_EQ(Hex(At(shot, 200 + first->x, 10 + first->y)), Hex(Board::Background(200 + first->x, 10 + first->y)));
    // the default icon at its size, centred: ((20 + 60 - 16) / 2, (100 + 120 - 16) / 2)
    const Mark* face = FindMark(318, "face");
    EXPECT_EQ(Hex(At(shot, 32 + face->x, 102 + face->y)), Hex(MarkColour(*face)));
    for (int x = 200; x < 240; x += 3)
        EXPECT_EQ(Hex(At(shot, x, 110)), Hex(Board::Background(x, 110))) << "no id, no icon at " << x;
    const Mark* line = FindMark(317, "line");
    EXPECT_EQ(Hex(At(shot, 100 + line->x, 130 + line->y)), Hex(MarkColour(*line)));
    int ink = 0;
    for (int y = kept.top; y < kept.bottom; ++y)
        for (int x = kept.left; x < kept.right; ++x)
            if (At(shot, x, y) != Board::Background(x, y)) ++ink;
    EXPECT_GT(ink, 0) << "the text drawn in its box";
    board.painters.clear();
    for (IRenderObject* item : {(IRenderObject*)none, (IRenderObject*)icon, (IRenderObject*)separator,
                                (IRenderObject*)text})
        item->Release();
}

// The mixin's paint: the four hooks in order on one memory DC the size of
// the client area, one copy to the screen, no erase.
class Painted : public wtl::CWindowImpl<Painted, wtl::CWindow, wtl::CWinTraits<WS_CHILD | WS_VISIBLE, 0>>,
                public CWindowRender {
public:
    std::vector<std::string> calls;
    std::vector<HDC> dcs;
    RECT seen{};
    HDC screenDc = nullptr;
    HWND GetHWND() override { return m_hWnd; }
    void BeforePaint(HDC dc, const RECT& c) override { Note("before", dc, c); }
    void PaintBackground(HDC dc, const RECT& c) override {
        Note("background", dc, c);
        HBRUSH brush = CreateSolidBrush(RGB(10, 120, 30));
        FillRect(dc, &c, brush);
        DeleteObject(brush);
    }
    void PaintContent(HDC dc, const RECT& c) override {
        Note("content", dc, c);
        RECT half{0, 0, c.right / 2, c.bottom};
        HBRUSH brush = CreateSolidBrush(RGB(200, 40, 90));
        FillRect(dc, &half, brush);
        DeleteObject(brush);
    }
    void AfterPaint(HDC dc, const RECT& c) override { Note("after", dc, c); }

    BEGIN_MSG_MAP(Painted)
        CHAIN_WINDOW_RENDER()
    END_MSG_MAP()

private:
    void Note(const char* what, HDC dc, const RECT& c) {
        calls.push_back(what);
        dcs.push_back(dc);
        seen = c;
    }
};

TEST_F(Controls, WindowRenderPaintsThroughItsHooksInOrder) {
    Board board;
    ASSERT_TRUE(board.Open(200, 100));
    Painted window;
    RECT place{10, 10, 90, 50};
    ASSERT_NE(window.Create(board, &place), nullptr);
    HDC dc = GetDC(window);
    EXPECT_EQ(SendMessageW(window, WM_ERASEBKGND, (WPARAM)dc, 0), 1);
    ReleaseDC(window, dc);
    testsupport::Capture shot = board.Shot();
    ASSERT_GE(window.calls.size(), 4u);
    std::vector<std::string> last(window.calls.end() - 4, window.calls.end());
    EXPECT_EQ(last, (std::vector<std::string>{"before", "background", "content", "after"}));
    std::vector<HDC> dcs(window.dcs.end() - 4, window.dcs.end());
    for (HDC dc : dcs) EXPECT_EQ(dc, dcs[0]);
    EXPECT_EQ(window.seen.right, 80);
    EXPECT_EQ(window.seen.bottom, 40);
    EXPECT_EQ(Hex(At(shot, 10 + 20, 30)), Hex(RGB(200, 40, 90)));
    EXPECT_EQ(Hex(At(shot, 10 + 60, 30)), Hex(RGB(10, 120, 30)));
    EXPECT_EQ(Hex(At(shot, 95, 30)), Hex(Board::Background(95, 30)));
}

}  // namespace
