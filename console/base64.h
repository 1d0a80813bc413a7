// Standard Base64 (RFC 4648 alphabet, "=" padding) as the console client
// writes and reads it.
#pragma once
#include <string>
#include <vector>

// No line breaks. Written by our own encoder: the system's encoder on XP
// has no way to leave out its CR LF line breaks.
std::string Base64Encode(const void* data, size_t length);
inline std::string Base64Encode(const std::string& bytes) { return Base64Encode(bytes.data(), bytes.size()); }
// Read by the system's decoder (CryptStringToBinaryA, after its size
// query); an empty result for text it refuses.
std::string Base64Decode(const std::string& text);
