#include "host_test_support.h"

#include <cstdio>

namespace hosttest {
namespace {

uint32_t Crc32(const unsigned char* data, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Be32(std::string* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(char((v >> s) & 0xFF));
}

void Chunk(std::string* png, const char* kind, const std::string& data) {
    Be32(png, (uint32_t)data.size());
    std::string body = std::string(kind, 4) + data;
    png->append(body);
    Be32(png, Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

}  // namespace

// An RGB PNG whose deflate stream is made of stored blocks: no compressor
// needed, and any viewer reads it.
void Pixels::Save(const std::wstring& name) const {
    std::string raw;
    raw.reserve(size_t(h_) * (size_t(w_) * 3 + 1));
    for (int y = 0; y < h_; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < w_; ++x) {
            uint32_t v = px_[size_t(y) * w_ + x];
            raw.push_back(char((v >> 16) & 0xFF));
            raw.push_back(char((v >> 8) & 0xFF));
            raw.push_back(char(v & 0xFF));
        }
    }
    std::string z = "\x78\x01";
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t at = 0; at < raw.size() || at == 0;) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        bool last = at + n >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(char(n & 0xFF));
        z.push_back(char(n >> 8));
        z.push_back(char(~n & 0xFF));
        z.push_back(char((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        at += n;
        if (last) break;
    }
    Be32(&z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    Be32(&header, (uint32_t)w_);
    Be32(&header, (uint32_t)h_);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    Chunk(&png, "IHDR", header);
    Chunk(&png, "IDAT", z);
    Chunk(&png, "IEND", "");

    std::wstring folder = testsupport::ModuleFolder() + L"\\..\\screenshots";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L"\\host-" + name + (sizeof(void*) == 8 ? L"-x86_64" : L"-i686") + L".png";
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return;
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);
}

}  // namespace hosttest
