// Signing of download addresses, checked by the download server.
#pragma once
#include <string>

// source may carry a "prefix|" before the address, which is kept. The host
// component alone is replaced by replacementHost (when not empty); the
// signature covers the address after the host and the time.
bool BuildSignedDownloadUrl(const std::wstring& source, const std::wstring& replacementHost,
                            std::wstring* out);
