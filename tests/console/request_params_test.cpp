// The query text and signature of console requests.
#include <gtest/gtest.h>

#include <cstdio>

#include "client_env.h"
#include "md5.h"
#include "request_params.h"

namespace {

std::string Md5Hex(const void* data, size_t length) { return MD5HexLower(data, length); }

TEST(RequestParams, EscapeTable) {
    struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"AZaz09!'()*-./:_~%", "AZaz09!'()*-./:_~%"},
        {"a+b=c|d&e", "a%2bb%3dc%7cd%26e"},
        {" \xe4\xb8\xad", "%20%e4%b8%ad"},
        {"K9/+w==|&|Zz", "K9/%2bw%3d%3d%7c%26%7cZz"},
    };
    for (const auto& row : rows) EXPECT_EQ(EscapeQueryValue(row.in), row.out) << row.in;
}

TEST(RequestParams, OrderJoinAndSignedText) {
    SetDigestFallback(&Md5Hex);
    ParamMap map = {{"src", "pc_app"}, {"mid", "M"}, {"m3", "T"}, {"q", "a+b="}, {"m2", "X"}, {"ver", ""}};
    // Byte order: digits before letters, so "m3" before "mid".
    EXPECT_EQ(JoinParams(map, false), "m2=X&m3=T&mid=M&q=a+b=&src=pc_app&ver=");
    EXPECT_EQ(JoinParams(map, true), "m2=X&m3=T&mid=M&src=pc_app&ver=");
    EXPECT_EQ(JoinParams(ParamMap(), false), "");

    const std::string salt = "0123456789abcdef0123456789abcdef";
    // GET: every pair, "q" unescaped, then the salt.
    std::string get = "m2=X&m3=T&mid=M&q=a+b=&src=pc_app&ver=" + salt;
    EXPECT_EQ(SignParams(map, "", salt), Md5Hex(get.data(), get.size()));
    // POST: the pairs without "q", the wrapped key, the "q" value, the salt.
    std::string post = "m2=X&m3=T&mid=M&src=pc_app&ver=WRAPPEDa+b=" + salt;
    EXPECT_EQ(SignParams(map, "WRAPPED", salt), Md5Hex(post.data(), post.size()));
    // A GET without parameters signs no "q".
    map.erase("q");
    std::string bare = "m2=X&m3=T&mid=M&src=pc_app&ver=" + salt;
    EXPECT_EQ(SignParams(map, "", salt), Md5Hex(bare.data(), bare.size()));
    SetDigestFallback(nullptr);
    EXPECT_EQ(SignParams(map, "", salt), "") << "no digest without the base library or the host";
}

}  // namespace
