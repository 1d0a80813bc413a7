// The installer's string table.
#pragma once
#include <windows.h>

#include <string>

std::wstring LoadPlainString(UINT id);
// With the product name (string 167) replaced by the brand (string 1503)
// where both are present.
std::wstring LoadBrandedString(UINT id);
