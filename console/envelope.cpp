#include "envelope.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "aes128.h"
#include "base64.h"
#include "client_env.h"
#include "console_config.h"
#include "text_convert.h"

namespace {

// Modulus bytes of a key the chunk code can use: RSAPublicEncrypt needs
// room for 11 padding bytes and one data byte, and the record holds 128.
unsigned KeyBytes(const RSAPublicKey* key) {
    unsigned k = (key->bits + 7u) / 8u;
    return k >= 12 && k <= sizeof key->modulus ? k : 0;
}

int DecryptToken(std::string* out, const std::string& token, const RSAPublicKey* key, unsigned k) {
    std::string block = Base64Decode(token);
    // A token longer than one block would not fit the block buffer.
    if (block.size() > k) return RE_LEN;
    std::vector<unsigned char> plain(k);
    unsigned int length = k;
    int rc = RSAPublicDecrypt(plain.data(), &length, reinterpret_cast<const unsigned char*>(block.data()),
                              unsigned(block.size()), key);
    if (rc != 0) return rc;
    out->append(reinterpret_cast<const char*>(plain.data()), length);
    return 0;
}

bool ParseJsonText(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

std::string UpToFirstZero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

bool IsJsonIntLiteral(const Json::Value& value) {
    if (value.type() == Json::intValue)
        return value.asLargestInt() >= std::numeric_limits<int32_t>::min() &&
               value.asLargestInt() <= std::numeric_limits<int32_t>::max();
    if (value.type() == Json::uintValue) return value.asLargestUInt() <= uint64_t(std::numeric_limits<int32_t>::max());
    return false;
}

bool IsJsonInt64Literal(const Json::Value& value) {
    if (value.type() == Json::intValue) return true;
    if (value.type() == Json::uintValue) return value.asLargestUInt() <= uint64_t(std::numeric_limits<int64_t>::max());
    return false;
}

int RsaEncryptChunks(std::string* out, const void* data, size_t length, const char* separator,
                     const RSAPublicKey* key) {
    if (!out || !key) return 1;
    out->clear();
    // A modulus outside 12 to 128 bytes leaves no room for a chunk, or
    // more than the record holds.
    unsigned k = KeyBytes(key);
    if (k == 0) return 1;
    if (!data || length == 0) return 1;
    const size_t chunk = k - 11;
    const char* sep = separator ? separator : "";
    std::vector<unsigned char> block(k);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Offset below the length, never equal to it only: a length that is not
    // a multiple of the chunk size would otherwise step past the end.
    for (size_t offset = 0; offset < length; offset += chunk) {
        std::fill(block.begin(), block.end(), 0);
        // Every chunk gets padding from a seeding of its own.
        RandomStruct random;
        RandomSeedFromClock(&random);
        unsigned int outLength = 0;
        size_t n = std::min(chunk, length - offset);
        int rc = RSAPublicEncrypt(block.data(), &outLength, bytes + offset, unsigned(n), key, &random);
        SecureZeroMemory(&random, sizeof random);
        if (rc != 0) return rc;
        *out += Base64Encode(block.data(), outLength);
        *out += sep;
    }
    out->resize(out->size() - strlen(sep));
    return 0;
}

int RsaDecryptChunks(std::string* out, const std::string& text, const char* separator, const RSAPublicKey* key) {
    if (!out || !key) return 1;
    unsigned k = KeyBytes(key);
    if (k == 0) return 1;
    const std::string sep = separator ? separator : "";
    size_t at = 0;
    if (!sep.empty()) {
        for (;;) {
            size_t found = text.find(sep, at);
            if (found == std::string::npos || found == at) break;  // none left, or an empty token
            int rc = DecryptToken(out, text.substr(at, found - at), key, k);
            if (rc != 0) return rc;
            at = found + sep.size();
        }
    }
    std::string rest = text.substr(at);
    if (!rest.empty()) return DecryptToken(out, rest, key, k);
    return 0;
}

int RsaDecryptChunksConsoleKey(std::string* out, const std::string& text, const char* separator) {
    return RsaDecryptChunks(out, text, separator, &ConsoleKeyMain);
}

bool DecodeResponseEnvelope(const char* text, Json::Value* out, const RSAPublicKey* key, bool storeClearToken,
                            bool storeSignedToken) {
    if (!text || !*text || !out) return false;
    if (!ParseJsonText(text, out) || out->isNull() || !out->isObject()) return false;
    // Reads go through a const view: a missing member must not be added.
    const Json::Value& root = *out;
    const Json::Value& typeValue = root["type"];
    int type = IsJsonIntLiteral(typeValue) ? typeValue.asInt() : 0;
    if (type != 0) {
        const Json::Value& data = root["data"];
        if (!data.isString() || data.asString().empty()) return false;
    }
    if (type == 1) {
        std::string plain;
        if (RsaDecryptChunks(&plain, root["data"].asString(), kChunkSeparator, key) != 0 || plain.empty())
            return false;
        Json::Value payload;
        if (!ParseJsonText(UpToFirstZero(plain), &payload)) return false;
        (*out)["data"] = payload;
    } else if (type == 2) {
        if (!root["skey"].isString()) return false;
        std::string keyText;
        if (RsaDecryptChunks(&keyText, root["skey"].asString(), kChunkSeparator, key) != 0 || keyText.empty())
            return false;
        Json::Value keyIv;
        if (!ParseJsonText(keyText, &keyIv) || !keyIv.isObject()) return false;
        const Json::Value& keyMember = keyIv.get("key", Json::Value());
        const Json::Value& ivMember = keyIv.get("iv", Json::Value());
        if (!keyMember.isString() || !ivMember.isString()) return false;
        std::string aesKey = Base64Decode(keyMember.asString());
        std::string iv = Base64Decode(ivMember.asString());
        std::string data = Base64Decode(root["data"].asString());
        if (aesKey.size() < 16 || iv.size() < 16 || data.empty()) return false;
        data.resize((data.size() + 15) / 16 * 16, '\0');
        Aes128Context ctx;
        Aes128SetKeyIv(&ctx, reinterpret_cast<const unsigned char*>(aesKey.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
        Aes128CbcDecrypt(&ctx, reinterpret_cast<unsigned char*>(&data[0]), data.size());
        SecureZeroMemory(&ctx, sizeof ctx);
        unsigned char pad = static_cast<unsigned char>(data.back());
        // Only a last byte smaller than the text's length counts as padding:
        // a one-block text ending in 16 keeps its bytes and is read up to
        // its first zero byte.
        if (pad >= 1 && pad <= 16 && pad < data.size()) data.resize(data.size() - pad);
        Json::Value payload;
        if (!ParseJsonText(UpToFirstZero(data), &payload)) return false;
        (*out)["data"] = payload;
    }
    if (type == 0 ? !storeClearToken : !storeSignedToken) return true;
    const Json::Value& data = root["data"];
    if (data.isObject() && data.isMember("mtoken") && data["mtoken"].isString()) {
        std::wstring token = AnsiToWide(data["mtoken"].asString());
        if (!token.empty()) WriteRegString(HKEY_LOCAL_MACHINE, consolereg::kPcInfo, L"mtoken", token);
    }
    return true;
}
