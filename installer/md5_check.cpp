/*
 * Computes MD5 digests of files, open handles and memory, and renders or compares them as
 * hexadecimal text. Both file checks go through DigestMatches, both text forms through DigestOf,
 * and all four end in Md5Hex.
 */
#include "md5_check.h"

#include <array>
#include <cwchar>
#include <cwctype>

#include "md5.h"
#include "text_convert.h"

namespace {

// The high half of each byte comes first: 0x3A becomes "3" and then "A".
std::wstring Md5Hex(const unsigned char digest[16]) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring hex(32, L'0');
    for (int i = 0; i < 16; ++i) {
        hex[i * 2] = kDigits[digest[i] >> 4];
        hex[i * 2 + 1] = kDigits[digest[i] & 15];
    }
    return hex;
}

std::array<unsigned char, 16> DigestOf(const std::string& bytes) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, bytes.data(), bytes.size());
    std::array<unsigned char, 16> digest;
    MD5Final(digest.data(), &ctx);
    return digest;
}

bool DigestMatches(const wchar_t* expectedHex, const unsigned char digest[16]) {
    std::wstring actual = Md5Hex(digest);
    return wcslen(expectedHex) == actual.size() && _wcsicmp(expectedHex, actual.c_str()) == 0;
}

}  // namespace

bool FileMatchesMd5(const wchar_t* expectedHex, const wchar_t* file) {
    if (!expectedHex || !file) return false;
    unsigned char digest[16];
    // Zero means success here, and the short circuit keeps an unfilled digest from being compared.
    return MD5File(file, digest) == 0 && DigestMatches(expectedHex, digest);
}

bool HeldFileMatchesMd5(const wchar_t* expectedHex, HANDLE file) {
    if (!expectedHex) return false;
    unsigned char digest[16];
    return MD5FileHandle(file, digest) == 0 && DigestMatches(expectedHex, digest);
}

// Characters outside ASCII may convert to different bytes under another code page, so the same
// text can then give another digest. The temporary array lives until Md5Hex has returned.
std::wstring Md5HexOfText(const std::wstring& text) { return Md5Hex(DigestOf(WideToCodePage(text, CP_THREAD_ACP)).data()); }

std::wstring Md5HexOfBytes(const std::string& bytes) {
    std::wstring hex = Md5Hex(DigestOf(bytes).data());
    for (wchar_t& c : hex) c = (wchar_t)towlower(c);
    return hex;
}
