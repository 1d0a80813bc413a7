// The console tests' fixture files, made at build time into
// bin/../fixtures/console by make_cipher_fixtures.py.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto.h"
#include "support/test_support.h"

namespace consoletest {

inline std::wstring FixturePath(const std::string& name) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\console\\" + testsupport::Utf8ToWide(name);
}

inline std::string ReadFixture(const std::string& name) {
    std::string data;
    FILE* f = _wfopen(FixturePath(name).c_str(), L"rb");
    if (!f) {
        ADD_FAILURE() << "missing fixture " << name;
        return data;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
}

inline void WriteFixture(const std::string& name, const std::string& data) {
    FILE* f = _wfopen(FixturePath(name).c_str(), L"wb");
    ASSERT_TRUE(f) << name;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// The console stand-in key whose private half openssl holds.
inline RSAPublicKey FixtureKey() {
    RSAPublicKey key = {};
    std::string data = ReadFixture("rsa1024.rec");
    EXPECT_EQ(data.size(), sizeof key);
    if (data.size() == sizeof key) std::memcpy(&key, data.data(), sizeof key);
    return key;
}

}  // namespace consoletest
