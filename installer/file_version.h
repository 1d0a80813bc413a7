// Four-part file versions ("a.b.c.d").
#pragma once
#include <cstdint>
#include <string>

bool GetFileVersionString(const wchar_t* file, std::wstring* out);
// Missing parts count as 0; each part keeps its low 16 bits.
bool ParseVersion(const wchar_t* text, uint32_t* high, uint32_t* low);
// -1, 0 or 1 as a is older than, equal to or newer than b.
int CompareVersions(const wchar_t* a, const wchar_t* b);
