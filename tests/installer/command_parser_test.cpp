#include <gtest/gtest.h>

#include "command_parser.h"
#include "own_module.h"

namespace {

struct ParseCase {
    const wchar_t* line;
    bool silent;
    const wchar_t* rebuilt;
};

TEST(CommandParser, ParsesAndRebuildsTheSwitchTable) {
    const ParseCase cases[] = {
        // silent in any case and with any value
        {L"/S", true, L"/S"},
        {L"/s=0", true, L"/s=0"},
        {L"  /S   /corp=1  ", true, L"/corp=1 /S"},
        // first value of a key wins, whatever the case of the later one
        {L"/D=a /D=b", false, L"/D=a"},
        {L"/D=a /d=b", false, L"/D=a"},
        // an empty value is rebuilt without "="
        {L"/X=", false, L"/X"},
        // further "=" belong to the value
        {L"/K=a=b=c", false, L"/K=a=b=c"},
        // values with blanks come back unquoted; map order is case-insensitive
        {L"/b=2 \"/Path=C:\\Program Files\\Zeq\" /A=1", false, L"/A=1 /b=2 /Path=C:\\Program Files\\Zeq"},
        // the key keeps the case of its first occurrence
        {L"/admin=1 /ADMIN=2 /Admin", false, L"/admin=1"},
    };
    for (const auto& c : cases) {
        CCommandParser p;
        p.Parse(c.line);
        EXPECT_EQ(p.Silent(), c.silent) << testing::PrintToString(std::wstring(c.line));
        EXPECT_EQ(p.BuildCommandLine(), std::wstring(c.rebuilt)) << testing::PrintToString(std::wstring(c.line));
    }
}

TEST(CommandParser, EmptyLineLeavesTheProgramPathAsAKey) {
    CCommandParser p;
    p.Parse(L"");
    std::wstring own = GetOwnModulePath(1024);
    ASSERT_EQ(p.Switches().size(), 1u);
    EXPECT_EQ(_wcsicmp(p.Switches().begin()->first.c_str(), own.c_str()), 0);
    EXPECT_TRUE(p.Switches().begin()->second.empty());
    EXPECT_FALSE(p.Silent());
}

TEST(CommandParser, ProgramPathSortsAfterSlashSwitchesWhenRebuilt) {
    CCommandParser p;
    p.Parse(L"");
    std::wstring own = p.Switches().begin()->first;
    p.Set(L"/A", L"1");
    // "/" sorts before letters, so switches come first, the path unquoted last
    EXPECT_EQ(p.BuildCommandLine(), L"/A=1 " + own);
}

TEST(CommandParser, LookupsTrimAndSetKeepsTheFirstValue) {
    CCommandParser p;
    p.Parse(L"/USER=bob /X=1");
    EXPECT_TRUE(p.Has(L"  /user "));
    p.Set(L" /x ", L"2");
    EXPECT_EQ(*p.Find(L"/X"), L"1");
    p.Remove(L" /USER\t");
    EXPECT_FALSE(p.Has(L"/USER"));
    EXPECT_EQ(p.BuildCommandLine(), L"/X=1");
}

TEST(CommandParser, ParseClearsTheMapButNeverTheSilentFlag) {
    CCommandParser p;
    p.Parse(L"/S /A=1");
    p.Parse(L"/B=2");
    EXPECT_TRUE(p.Silent());
    EXPECT_FALSE(p.Has(L"/A"));
    EXPECT_TRUE(p.Has(L"/B"));
}

TEST(CommandParser, GlobalSwitchAccessors) {
    g_CommandParser.Parse(L"/corp=1 /empty= /neg=x /USER=me");
    EXPECT_EQ(GetSwitchInt(L"/corp", 7), 1);
    EXPECT_EQ(GetSwitchInt(L"/CORP", 7), 1);
    EXPECT_EQ(GetSwitchInt(L"/empty", 7), 0);
    EXPECT_EQ(GetSwitchInt(L"/missing", 7), 7);
    // lookups are not trimmed
    EXPECT_EQ(GetSwitchInt(L" /corp", 7), 7);
    EXPECT_EQ(GetSwitchString(L"/empty", L"d"), L"");
    EXPECT_EQ(GetSwitchString(L"/nothing", L"d"), L"d");
    SetSwitchInt(L"/corp", -5);
    SetSwitchInt(L"/admin", 2);
    EXPECT_EQ(GetSwitchString(L"/corp", L""), L"-5");
    EXPECT_EQ(GetSwitchInt(L"/admin", 0), 2);
    g_CommandParser.Parse(L"");
}

TEST(CommandParser, TrimHelpersUseIswspace) {
    EXPECT_EQ(TrimLeftSpaces(L" \t\r\n x y "), L"x y ");
    EXPECT_EQ(TrimRightSpaces(L" x y \t\r\n"), L" x y");
    EXPECT_EQ(TrimWhiteSpace(L"   "), L"");
}

}  // namespace
