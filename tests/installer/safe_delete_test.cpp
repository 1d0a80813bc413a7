// The three folder deletes over a tree with links to a folder outside it:
// whatever the links point at stays as it was, read-only attributes
// included.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resource_unpack.h"
#include "safe_delete.h"
#include "support/links.h"
#include "support/test_support.h"

namespace {

using testsupport::Exists;
using testsupport::ScratchDir;
using testsupport::WaitFor;
using testsupport::WideToUtf8;
using namespace testsupport::links;

bool WriteReadOnly(const std::wstring& path, const std::string& text) {
    return testsupport::WriteTextFile(path, text) && SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

std::string ReadText(const std::wstring& path) {
    std::vector<std::wstring> lines = testsupport::ReadLines(path);
    return lines.empty() ? "<none>" : WideToUtf8(lines[0]);
}

bool IsReadOnly(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

struct DeleteFunction {
    const char* name;
    int (*remove)(const wchar_t* folder);
    int whenGone;      // the answer once the folder is gone
    int whenLinksStay;  // the answer when only links the system cannot remove are left
};

const DeleteFunction kFunctions[] = {
    {"RemoveFolderTree", [](const wchar_t* f) { return RemoveFolderTree(f) ? 1 : 0; }, 1, 0},
    {"DeleteFolderRecursive", [](const wchar_t* f) { return DeleteFolderRecursive(f) ? 1 : 0; }, 1, 0},
    {"DeleteFolderTree", [](const wchar_t* f) { return DeleteFolderTree(f); }, 1, 1},
};

TEST(SafeDelete, LinksAreRemovedAsLinksAndWhatTheyPointAtStays) {
    for (const DeleteFunction& fn : kFunctions) {
        for (bool folderIsLink : {false, true}) {
            const std::string row = std::string(fn.name) + (folderIsLink ? ", the folder itself a junction" : "");
            ScratchDir dir;
            const std::wstring outside = dir.File(L"outside");
            ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
            ASSERT_TRUE(CreateDirectoryW((outside + L"\\sub").c_str(), nullptr));
            ASSERT_TRUE(WriteReadOnly(outside + L"\\kept.txt", "kept"));
            ASSERT_TRUE(WriteReadOnly(outside + L"\\sub\\deep.txt", "deep"));
            ASSERT_TRUE(testsupport::WriteTextFile(outside + L"\\plain.txt", "plain"));

            const std::wstring tree = dir.File(L"tree");
            std::vector<std::wstring> links;  // the links made, relative to the tree
            bool hostLinks = false;
            // An empty folder too: deleting a link by a call that follows it
            // would take that one.
            const std::wstring empty = outside + L"\\empty";
            ASSERT_TRUE(CreateDirectoryW(empty.c_str(), nullptr));
            auto link = [&](LinkKind kind, const std::wstring& at, const std::wstring& target) {
                MadeLink made = MakeFolderLink(kind, at, target);
                hostLinks = hostLinks || made.hostLink;
                return made;
            };
            if (folderIsLink) {
                MadeLink made = link(LinkKind::Junction, tree, outside);
                ASSERT_TRUE(made.made) << row << ": the junction could not be made: " << made.why;
            } else {
                ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
                ASSERT_TRUE(CreateDirectoryW((tree + L"\\sub").c_str(), nullptr));
                ASSERT_TRUE(WriteReadOnly(tree + L"\\own.txt", "own"));
                ASSERT_TRUE(WriteReadOnly(tree + L"\\sub\\own-deep.txt", "own deep"));
                ASSERT_TRUE(testsupport::WriteTextFile(tree + L"\\sub\\plain.txt", "plain"));
                MadeLink junction = link(LinkKind::Junction, tree + L"\\junction", outside);
                ASSERT_TRUE(junction.made) << row << ": the junction could not be made: " << junction.why;
                MadeLink symlink = link(LinkKind::SymbolicLink, tree + L"\\sub\\symlink", outside);
                ASSERT_TRUE(symlink.made) << row << ": the symbolic link could not be made: " << symlink.why;
                MadeLink toEmpty = link(LinkKind::Junction, tree + L"\\to-empty", empty);
                ASSERT_TRUE(toEmpty.made) << row << ": the junction could not be made: " << toEmpty.why;
                links = {L"junction", L"sub", L"sub\\symlink", L"to-empty"};  // "sub" holds a link
            }
            // Sorted names, listed as TreeNames lists them.
            std::sort(links.begin(), links.end());

            const int answer = fn.remove(tree.c_str());

            EXPECT_EQ("kept", ReadText(outside + L"\\kept.txt")) << row;
            EXPECT_EQ("deep", ReadText(outside + L"\\sub\\deep.txt")) << row;
            EXPECT_EQ("plain", ReadText(outside + L"\\plain.txt")) << row;
            EXPECT_TRUE(IsReadOnly(outside + L"\\kept.txt")) << row;
            EXPECT_TRUE(IsReadOnly(outside + L"\\sub\\deep.txt")) << row;
            EXPECT_FALSE(IsReadOnly(outside + L"\\plain.txt")) << row;
            EXPECT_TRUE(Exists(empty)) << row;

            if (!hostLinks) {
                EXPECT_FALSE(Exists(tree)) << row;
                EXPECT_EQ(fn.whenGone, answer) << row;
                continue;
            }
            // Under Wine only the host's links are left, not entered: the
            // tree's own files, read-only ones included, are gone.
            EXPECT_EQ(fn.whenLinksStay, answer) << row;
            if (folderIsLink) {
                EXPECT_TRUE(IsFolderLink(tree)) << row;
                RemoveHostLink(tree);
                continue;
            }
            EXPECT_EQ(links, testsupport::TreeNames(tree)) << row;
            for (const wchar_t* name : {L"junction", L"sub\\symlink", L"to-empty"}) RemoveHostLink(tree + L"\\" + name);
        }
    }
}

}  // namespace
