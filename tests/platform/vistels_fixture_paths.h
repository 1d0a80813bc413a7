// Where the build puts the engine's test skin (tests/platform/vistels.cmake).
#pragma once
#include <string>

#include "support/test_support.h"

// The three paths below build on this one, which steps up one level from ModuleFolder(), so a
// moved fixture folder needs a change only here.
inline std::wstring VistelsFixtureDir() { return testsupport::ModuleFolder() + L"\\..\\fixtures\\vistels"; }
inline std::wstring VistelsThemesDir() { return VistelsFixtureDir() + L"\\themes"; }
inline std::wstring VistelsStagedDir() { return VistelsFixtureDir() + L"\\staged"; }
inline std::wstring VistelsPackagePath() { return VistelsThemesDir() + L"\\TestSkin\\TestSkin.ui"; }
