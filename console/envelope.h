// The console's envelopes: RSA chunk text (1024-bit blocks of at most 117
// plaintext bytes, each written as 172 Base64 characters, joined by a
// separator, "|&|" on every road) and the decoder of reply envelopes.
#pragma once
#include <json/json.h>

#include <string>

#include "crypto.h"

constexpr char kChunkSeparator[] = "|&|";

// 0 with the chunk text in out; 1 for a null key, a key whose modulus is
// not 12 to 128 bytes, or empty data; an RSA error code otherwise (out then
// holds the blocks made before it, each followed by the separator).
int RsaEncryptChunks(std::string* out, const void* data, size_t length, const char* separator,
                     const RSAPublicKey* key);
// Block type 1 (the console signs its chunks). 0 with the concatenated
// plaintext in out; 1 for a null or unusable key; an RSA error code
// otherwise, RE_LEN for a token that decodes to more than one block.
int RsaDecryptChunks(std::string* out, const std::string& text, const char* separator, const RSAPublicKey* key);
// The same with the console's main key: secrets the console signed into
// configuration.
int RsaDecryptChunksConsoleKey(std::string* out, const std::string& text, const char* separator);

// Parses a reply and puts its payload, decoded, into out["data"]:
// type 0 (or absent, or not an integer literal) in clear, 1 as chunk text
// signed with key, 2 as AES data with its key in "skey" chunks. A
// non-empty "data"."mtoken" is stored as the console token; storeClearToken
// false leaves out that write for type 0, whose data anyone on the road
// could have written, storeSignedToken false for types 1 and 2.
bool DecodeResponseEnvelope(const char* text, Json::Value* out, const RSAPublicKey* key,
                            bool storeClearToken = true, bool storeSignedToken = true);

// True for a JSON integer literal within the signed 32-bit range. The
// reader's isInt() would take 1.0 too.
bool IsJsonIntLiteral(const Json::Value& value);
// As above within the signed 64-bit range.
bool IsJsonInt64Literal(const Json::Value& value);
