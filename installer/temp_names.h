// Fresh names for temporary files and folders.
#pragma once
#include <string>

int MakeGuidString(wchar_t* out /* 128 characters */);
bool MakeUniqueTempPath(std::wstring* out);
// A fresh "{GUID}.tmp" name under folder, retried while the name is taken,
// at most 10 names; after the tenth, lastAnyway says whether to fail or to
// hand out the last name regardless.
bool MakeUniquePathUnder(const std::wstring& folder, bool lastAnyway, std::wstring* out);
// The user's temporary folder as GetTempPathW gives it, ending in "\".
std::wstring TempFolderWithSlash();
