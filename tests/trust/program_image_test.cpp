// The built programs' load configuration, read back from their files: the
// flags the loader takes for the search of the programs' static imports.
#include <gtest/gtest.h>

#include <windows.h>

#include "pe_fixture_util.h"

namespace {

using petest::Get16;
using petest::Get32;

struct LoadConfig {
    uint32_t directorySize = 0;
    petest::Bytes bytes;  // the structure, as long as its Size says
};

// The structure the data directory names, or nothing when it names none
// (or one outside the file).
bool ReadLoadConfig(const petest::Bytes& file, LoadConfig* out) {
    petest::Layout layout(file);
    uint32_t rva = Get32(file, layout.loadConfigEntry);
    out->directorySize = Get32(file, layout.loadConfigEntry + 4);
    size_t offset = rva ? layout.RvaToOffset(rva) : 0;
    if (!offset || offset + 4 > file.size()) return false;
    uint32_t size = Get32(file, offset);
    if (size < 4 || offset + size > file.size()) return false;
    out->bytes.assign(file.begin() + offset, file.begin() + offset + size);
    return true;
}

// Both programs run elevated, and the loader resolves their static imports
// before their first instruction: their dependent-load flags keep those to
// the system folder (Windows 10 1607 and later). The
// structure must be one XP still loads: on x86 the data directory says 64
// bytes and no SafeSEH table is named, so every handler stays valid. Nothing
// else is set: no global or heap flags, no security cookie (the C runtime
// keeps none).
TEST(ProgramImage, BothProgramsNameTheSystemFolderForTheirDependentLoads) {
    auto check = [](const wchar_t* program) {
        SCOPED_TRACE(testsupport::WideToUtf8(program));
        petest::Bytes file = petest::ReadAll(testsupport::ModuleFolder() + L"\\" + program);
        ASSERT_GT(file.size(), 4096u);
        const bool pe32Plus = petest::Layout(file).pe32Plus;
#ifdef _WIN64
        EXPECT_TRUE(pe32Plus);
#else
        EXPECT_FALSE(pe32Plus);
#endif
        LoadConfig config;
        ASSERT_TRUE(ReadLoadConfig(file, &config)) << "no load configuration";
        const size_t flagsAt = pe32Plus ? 78 : 54;
        ASSERT_GE(config.bytes.size(), flagsAt + 2) << "its Size does not reach DependentLoadFlags";
        EXPECT_EQ(Get16(config.bytes, flagsAt), 0x800) << "LOAD_LIBRARY_SEARCH_SYSTEM32";
        if (pe32Plus) {
            EXPECT_EQ(config.directorySize, config.bytes.size());
        } else {
            EXPECT_EQ(config.directorySize, 64u) << "the size XP requires";
        }
        for (size_t i = 4; i < config.bytes.size(); ++i)
            if (i != flagsAt && i != flagsAt + 1) EXPECT_EQ(config.bytes[i], 0) << "byte " << i << " of the structure";
    };
    check(L"ZeqInstaller.exe");
    check(L"Covenview.exe");
}

}  // namespace
