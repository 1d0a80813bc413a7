// A carried network library whose signature no longer matches its bytes is
// extracted but never loaded, and every later attempt fails as well.
#include <gtest/gtest.h>

#include <windows.h>

#include "netbase.h"
#include "netbase_support.h"

using namespace testsupport;
using namespace netbasetest;

TEST(NetBaseCarriedTampered, TamperedCopyIsRefused) {
    ScratchDir temp;
    SetEnvironmentVariableW(L"TMP", temp.path().c_str());
    EXPECT_FALSE(ExtractAndLoadNetBase());
    // It was the check that refused it: the file is there.
    std::vector<std::wstring> folders = TmpFolders(temp.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(Exists(folders[0] + L"\\ZeqNetBase.dll"));
    EXPECT_EQ(LoadedModulesNamed(L"ZeqNetBase.dll"), 0);
    CNetBaseLoader* loader = CNetBaseLoader::GetInstance();
    EXPECT_EQ(loader->GetState(), CNetBaseLoader::kFailed);
    EXPECT_EQ(loader->Table().easy_init, nullptr);

    // A failed call leaves the next one to extract again; the load stays
    // failed.
    EXPECT_FALSE(ExtractAndLoadNetBase());
    EXPECT_EQ(TmpFolders(temp.path()).size(), 2u);
    EXPECT_FALSE(loader->Load((ModuleFolder() + L"\\ZeqNetBase.dll").c_str()));
    EXPECT_EQ(LoadedModulesNamed(L"ZeqNetBase.dll"), 0);
}
