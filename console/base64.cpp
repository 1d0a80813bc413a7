/*
 * Turns bytes into Base64 text with a hand-written encoder and back with the system's decoder. The
 * encoder packs three bytes into 24 bits and writes them as four 6-bit characters. The decoder
 * calls the system twice, once for the size and once for the bytes, and gives an empty string on
 * failure as well as for empty input.
 */
#include "base64.h"

#include <windows.h>
#include <wincrypt.h>

#include "system_dlls.h"

std::string Base64Encode(const void* data, size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over gives two characters and "==", two bytes give three and "=". The single
    // byte "M" becomes "TQ==".
    if (length - i == 1) {
        unsigned v = unsigned(p[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (length - i == 2) {
        unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string Base64Decode(const std::string& text) {
    if (text.empty()) return std::string();
    DWORD size = 0;
    if (!sysdll::CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                              nullptr) ||
        size == 0)
        return std::string();
    std::string out(size, '\0');
    if (!sysdll::CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(&out[0]), &size, nullptr, nullptr))
        return std::string();
    // The second call reports the bytes it really wrote, so the string is cut to that.
    out.resize(size);
    return out;
}
