// The machine's network: a direct way out, its addresses.
#pragma once
#include <string>
#include <vector>

// Whether the official home page answers, asked once per process.
bool IsDirectInternet();
bool GetLocalIPv4Addresses(std::vector<std::wstring>* out);
// Four dotted decimal parts of 0 to 255, with nothing after them checked.
bool IsIPv4String(const wchar_t* text);
