// A HEAD request that tells whether an address answers with content.
#pragma once
#include <string>

// True when the address (http or https) answers 200 or 206 and does not
// announce a zero length.
bool ProbeUrl(const std::wstring& url);
