// Layout and theme documents as the engine reads them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "model.h"
#include "package.h"
#include "vistels_fixture_paths.h"

namespace {

using vistels::ElementDecl;
using vistels::Kind;
using vistels::LayoutDoc;

// The read is checked with EXPECT_TRUE because gtest's ASSERT macros return without a value and so
// do not compile in a function that returns Bytes. After a failed read the calling test carries on
// with whatever b holds.
vistels::Bytes ReadStaged(const wchar_t* name) {
    vistels::Bytes b;
    EXPECT_TRUE(vistels::ReadDiskFile(VistelsStagedDir() + L"\\" + name, &b, 1 << 24));
    return b;
}

// Depth-first search that tests an element before its children, so the first match in document
// order wins if an id occurs twice. self is the element that owns the list, null at the top level;
// *parent is therefore null for a direct child of the window, and it is written only on a match.
// The result points into the caller's list and lives no longer than that.
const ElementDecl* FindDecl(const std::vector<ElementDecl>& list, LONG id, const ElementDecl** parent,
                            const ElementDecl* self = nullptr) {
    for (const ElementDecl& e : list) {
        if (e.id == id) {
            if (parent) *parent = self;
            return &e;
        }
        // Passing &e as self is what makes the parent right: 2011 is found in the call on the
        // children of 2010, so *parent becomes 2010.
        if (const ElementDecl* f = FindDecl(e.children, id, parent, &e)) return f;
    }
    return nullptr;
}

// UTF-16LE without a byte-order mark, as a layout may come.
std::vector<uint8_t> Utf16(const std::wstring& text) {
    std::vector<uint8_t> b;
    for (wchar_t c : text) {
        // Low byte first: L'<' becomes 3C 00 and U+4E2D becomes 2D 4E. Two bytes are enough
        // because wchar_t is 16 bits on Windows. An empty string gives an empty vector.
        b.push_back(c & 0xFF);
        b.push_back(c >> 8);
    }
    return b;
}

TEST(VistelsLayout, EveryElementOfTheTestLayoutWithBoundKindAndVisibility) {
    vistels::Bytes bytes = ReadStaged(L"Test.xml");
    // Fatal, so that a failed or short read ends the test before bytes[0] is touched.
    ASSERT_GE(bytes.size(), 2u);
    ASSERT_EQ(bytes[0], 0xFF);  // the staged layout carries a byte-order mark
    LayoutDoc doc;
    std::string why;
    // The mark is still at the front of the buffer here, so ParseLayout has to accept it itself.
    ASSERT_TRUE(vistels::ParseLayout(bytes.data(), bytes.size(), &doc, &why)) << why;
    EXPECT_EQ(doc.window.bound.right, 320);
    EXPECT_EQ(doc.window.bound.bottom, 240);
    struct Row {
        LONG id;
        Kind kind;
        RECT bound;
        bool visible;
        LONG parent;  // 0: the window
    } rows[] = {
        {2001, Kind::Panel, {0, 0, 320, 240}, true, 0},         {2002, Kind::Picture, {10, 40, 42, 72}, true, 2001},
        {2003, Kind::Button, {60, 40, 140, 70}, true, 0},       {2004, Kind::Button, {160, 40, 240, 70}, false, 0},
        {2005, Kind::Button, {160, 80, 240, 110}, true, 0},     {2006, Kind::Button, {250, 80, 310, 110}, true, 0},
        {2010, Kind::Panel, {0, 120, 320, 240}, false, 0},      {2011, Kind::Button, {10, 130, 90, 160}, true, 2010},
        {2020, Kind::Panel, {0, 120, 320, 240}, true, 0},       {2021, Kind::Static, {10, 170, 200, 190}, true, 2020},
        {2022, Kind::Progress, {10, 200, 210, 210}, true, 2020}, {2023, Kind::Progress, {10, 215, 210, 221}, true, 2020},
        {2030, Kind::Text, {220, 120, 310, 230}, true, 2020},
    };
    for (const Row& r : rows) {
        // All rows share the same check lines, so the id is needed in a failure message to tell
        // which row broke.
        SCOPED_TRACE(r.id);
        const ElementDecl* parent = nullptr;
        const ElementDecl* e = FindDecl(doc.window.children, r.id, &parent);
        // e is dereferenced below, so a missing element must stop here; this ends the whole test
        // and leaves later rows unchecked.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, r.kind);
        EXPECT_TRUE(EqualRect(&e->bound, &r.bound));
        // Compares this one bit and ignores the rest of the style. It is the element's own state,
        // not an inherited one: 2011 is expected visible although its parent 2010 is not.
        EXPECT_EQ((e->style & 0x10000000) != 0, r.visible);
        EXPECT_EQ(parent ? parent->id : 0, r.parent);
    }
    // An id that is absent makes the search walk the whole tree and still return null; a null
    // parent argument is allowed.
    EXPECT_EQ(FindDecl(doc.window.children, 9999, nullptr), nullptr);
    const ElementDecl* text = FindDecl(doc.window.children, 2021, nullptr);
    // XML does not allow a bare ampersand in an attribute value, so the plain one expected here
    // shows that the title arrives decoded.
    EXPECT_EQ(text->title, L"中文&测试");
    EXPECT_EQ(FindDecl(doc.window.children, 2005, nullptr)->style & 0x400, 0x400u);
    const vistels::ImageDecl* bar = doc.FindImage(L"idi_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->parts[1].set);
    EXPECT_EQ(bar->parts[1].frame, 1);
    EXPECT_EQ(bar->parts[1].xs[1], 16);
    EXPECT_EQ(bar->parts[0].ys[1], 6);
    EXPECT_FALSE(bar->parts[2].set);
}

TEST(VistelsLayout, LayoutWithoutByteOrderMarkAndCommentAfterTheRoot) {
    vistels::Bytes bytes = ReadStaged(L"NoMark.xml");
    // The bytes 3C 00 show that the file starts straight with a UTF-16LE '<'. If it were saved
    // again with a mark, the test would stop here instead of passing without covering its case.
    ASSERT_EQ(bytes[0], '<');
    ASSERT_EQ(bytes[1], 0);
    LayoutDoc doc;
    std::string why;
    ASSERT_TRUE(vistels::ParseLayout(bytes.data(), bytes.size(), &doc, &why)) << why;
    const ElementDecl* e = FindDecl(doc.window.children, 7, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->title, L"a<b\u4E2D");
    // Four different numbers, so that two swapped sides would show.
    RECT expected{1, 2, 3, 4};
    EXPECT_TRUE(EqualRect(&e->bound, &expected));
}

TEST(VistelsLayout, MalformedOrLyingLayoutsAreRefused) {
    // head leaves config and window open and tail closes them, so a case between the two adds just
    // one faulty piece. Cases about the root, the window or the resources spell out their own
    // document.
    const std::wstring head = L"<config><window bound=\"0,0,100,100\">";
    const std::wstring tail = L"</window></config>";
    // Some faults are easy to miss: "0,0,1O,10" has a letter O in place of a zero, "20,0,10,10"
    // puts right at 10 and left at 20, and &#x110000; is one past U+10FFFF, the last Unicode code
    // point.
    struct Case {
        const char* what;
        std::wstring text;
    } cases[] = {
        {"element without bound", head + L"<panel id=\"1\"/>" + tail},
        {"bound with three numbers", head + L"<panel id=\"1\" bound=\"0,0,10\"/>" + tail},
        {"bound with five numbers", head + L"<panel id=\"1\" bound=\"0,0,10,10,10\"/>" + tail},
        {"right left of left", head + L"<panel id=\"1\" bound=\"20,0,10,10\"/>" + tail},
        {"bottom above top", head + L"<panel id=\"1\" bound=\"0,20,10,10\"/>" + tail},
        {"bound out of range", head + L"<panel id=\"1\" bound=\"0,0,99999999,10\"/>" + tail},
        {"bound not a number", head + L"<panel id=\"1\" bound=\"0,0,1O,10\"/>" + tail},
        {"negative id", head + L"<panel id=\"-3\" bound=\"0,0,10,10\"/>" + tail},
        {"id not a number", head + L"<panel id=\"x1\" bound=\"0,0,10,10\"/>" + tail},
        {"style not a number", head + L"<panel id=\"1\" bound=\"0,0,10,10\" style=\"0xZZ\"/>" + tail},
        {"empty range", head + L"<progress id=\"1\" bound=\"0,0,10,10\" min_max_range=\"5,5\"/>" + tail},
        {"bad image slice", L"<config><resources><images><IDI_A path=\"a.png\"><image_parts><normal x_size_split=\"1,2\"/></image_parts></IDI_A></images></resources><window bound=\"0,0,9,9\"/></config>"},
        {"image without path", L"<config><resources><images><IDI_A/></images></resources><window bound=\"0,0,9,9\"/></config>"},
        {"window without bound", L"<config><window/></config>"},
        {"window of no size", L"<config><window bound=\"0,0,0,10\"/></config>"},
        {"no window", L"<config><resources/></config>"},
        {"other root", L"<layout><window bound=\"0,0,9,9\"/></layout>"},
        {"unclosed element", head + L"<panel id=\"1\" bound=\"0,0,10,10\">" + tail},
        {"mismatched end tag", head + L"</panel>" + tail},
        {"text after the root", head + tail + L"trailing"},
        {"second root", head + tail + L"<config/>"},
        {"unknown entity", head + L"<static id=\"1\" bound=\"0,0,1,1\" title=\"&nbsp;\"/>" + tail},
        {"numeric entity out of range", head + L"<static id=\"1\" bound=\"0,0,1,1\" title=\"&#x110000;\"/>" + tail},
        {"unquoted attribute", head + L"<panel id=1 bound=\"0,0,10,10\"/>" + tail},
        {"repeated attribute", head + L"<panel id=\"1\" id=\"2\" bound=\"0,0,10,10\"/>" + tail},
        {"unterminated comment", head + tail + L"<!-- no end"},
        {"document type", L"<!DOCTYPE config>" + head + tail},
        {"empty document", L""},
        {"cut in a tag", head + L"<panel id=\"1\" bou"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = Utf16(c.text);
        LayoutDoc doc;
        std::string why;
        // Not fatal, so one run reports every case that is wrongly accepted. Only the refusal is
        // checked; the text in why is free to change.
        EXPECT_FALSE(vistels::ParseLayout(b.data(), b.size(), &doc, &why));
    }
    // The same frame with a valid element passes: the cases fail for their
    // own fault only.
    std::vector<uint8_t> ok = Utf16(head + L"<panel id=\"1\" bound=\"0,0,10,10\"/>" + tail);
    LayoutDoc doc;
    std::string why;
    EXPECT_TRUE(vistels::ParseLayout(ok.data(), ok.size(), &doc, &why)) << why;
}

TEST(VistelsLayout, DeeplyNestedDocumentIsRefusedWithoutExhaustingTheStack) {
    std::wstring deep;
    // None of the tags is closed, so the document is malformed at any depth. The depth is the real
    // test: a stack overflow would end the process before the EXPECT_FALSE below could report
    // anything.
    for (int i = 0; i < 100000; ++i) deep += L"<a>";
    std::vector<uint8_t> b = Utf16(deep);
    LayoutDoc doc;
    EXPECT_FALSE(vistels::ParseLayout(b.data(), b.size(), &doc, nullptr));
}

TEST(VistelsTheme, NamedStylesByKindIgnoringCaseWithDefaultFallback) {
    vistels::Bytes bytes;
    ASSERT_TRUE(vistels::ReadDiskFile(VistelsThemesDir() + L"\\theme_test.xml", &bytes, 1 << 24));
    vistels::Theme theme;
    std::string why;
    ASSERT_TRUE(theme.Load(bytes.data(), bytes.size(), &why)) << why;
    // Kind and name are both spelled in different cases across this test: "BUTTON" here and
    // "button" at the end, "default_white" here and "default_White" there, and each pair must find
    // a style.
    const vistels::Style* white = theme.Find(L"BUTTON", L"default_white");
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->fontSize, 11);
    EXPECT_EQ(white->font.argb, 0xFFFFFFFFu);
    // The face list stays one comma-separated string in its given order; it is not split on
    // loading.
    EXPECT_EQ(white->fontFaces, L"微软雅黑,宋体,Tahoma");
    const vistels::Style* progress = theme.Find(L"progress", L"progress_test");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->canvas.argb, 0xFFD5F9DFu);
    EXPECT_EQ(progress->block.argb, 0xFF34CD5Du);
    const vistels::Style* text = theme.Find(L"text", L"text12gray33");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->borderWidth, 1);
    EXPECT_EQ(text->scrollStyle, L"text_scroll");
    EXPECT_EQ(theme.Find(L"button", L"no_such_style"), nullptr);
    // Find gives null for an unknown name, while Resolve still gives a style to read. The size 9
    // tells the fallback apart from default_white, which has 11.
    EXPECT_EQ(theme.Resolve(L"button", L"no_such_style").fontSize, 9) << "falls back to the kind's default";
    EXPECT_EQ(theme.Find(L"window", L"default")->captionHeight, 30);
    // A broken document leaves the loaded styles as they were.
    const char broken[] = "<themes><button>";
    // The array ends in a zero byte that is not part of the document, so 16 of its 17 bytes are
    // passed.
    EXPECT_FALSE(theme.Load(reinterpret_cast<const uint8_t*>(broken), sizeof broken - 1, nullptr));
    // Asks the theme again instead of reusing white, so the check is on what it holds after the
    // failed Load.
    EXPECT_NE(theme.Find(L"button", L"default_White"), nullptr);
}

}  // namespace
