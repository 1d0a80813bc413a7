// The transport's reply buffer in process: how it grows and where it stops.
// The end-to-end row of the cap is in http_request_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http_request.h"

namespace {

TEST(ReplyBuffer, GrowsByWhatAChunkNeedsPlus10240) {
    // {chunk, capacity after it}: the first chunk gets 10240 bytes, a chunk
    // that fits the headroom keeps the buffer, one that does not gets a new
    // buffer of exactly size + chunk + 10240.
    const struct {
        size_t chunk;
        uint32_t capacity;
    } rows[] = {
        {100, 10240}, {10140, 10240},  // full to the byte, still no growth
        {1, 20481},   {16384, 36865}, {10240, 36865}, {1, 47106},
    };
    ReplyBuffer buffer;
    std::string expected;
    char next = 'a';
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chunk);
        std::string chunk(row.chunk, next++);
        ASSERT_EQ(buffer.Append(chunk.data(), chunk.size()), ReplyBuffer::kAppended);
        expected += chunk;
        EXPECT_EQ(buffer.Capacity(), row.capacity);
        ASSERT_EQ(buffer.Size(), expected.size());
    }
    EXPECT_EQ(std::string(buffer.Data(), buffer.Size()), expected);
    // The headroom past the data is zeroed, as each new buffer is.
    for (uint32_t i = buffer.Size(); i < buffer.Capacity(); ++i) ASSERT_EQ(buffer.Data()[i], 0) << i;
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.Capacity(), 0u);
    EXPECT_EQ(buffer.Data(), nullptr);
}

TEST(ReplyBuffer, TakesExactly10MiBAndRefusesTheByteAfterUntouched) {
    // 1 MiB chunks reach the cap in ten growths; libcurl's 16 KiB pieces
    // take the same path 640 times.
    const size_t piece = 1 << 20;
    ReplyBuffer buffer;
    std::string chunk(piece, '\0');
    for (size_t i = 0; i < kReplyCap / piece; ++i) {
        memset(&chunk[0], 'A' + int(i), piece);
        ASSERT_EQ(buffer.Append(chunk.data(), piece), ReplyBuffer::kAppended) << i;
    }
    ASSERT_EQ(buffer.Size(), kReplyCap);
    // The last growth left 10240 bytes of headroom: the cap holds anyway,
    // for one byte as for a chunk larger than the headroom.
    EXPECT_GT(buffer.Capacity(), kReplyCap);
    const char* before = buffer.Data();
    for (size_t n : {size_t(1), size_t(10240), size_t(16384)}) {
        SCOPED_TRACE(n);
        std::string more(n, 'z');
        EXPECT_EQ(buffer.Append(more.data(), n), ReplyBuffer::kOverCap);
        EXPECT_EQ(buffer.Size(), kReplyCap);
        EXPECT_EQ(buffer.Data(), before);
    }
    for (size_t i = 0; i < kReplyCap / piece; ++i) {
        ASSERT_EQ(buffer.Data()[i * piece], 'A' + int(i)) << i;
        ASSERT_EQ(buffer.Data()[i * piece + piece - 1], 'A' + int(i)) << i;
    }
    EXPECT_EQ(buffer.Data()[kReplyCap], 0);

    // One chunk larger than the cap is refused on an empty buffer too.
    ReplyBuffer fresh;
    std::string huge(kReplyCap + 1, 'h');
    EXPECT_EQ(fresh.Append(huge.data(), huge.size()), ReplyBuffer::kOverCap);
    EXPECT_EQ(fresh.Size(), 0u);
}

}  // namespace
