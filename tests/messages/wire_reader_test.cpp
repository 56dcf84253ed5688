// The bounded wire reader and its walker over header-extension entries, fed bytes laid
// out by hand in either byte order, each hostile layout in an allocation of its own size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messages/packet/wire_reader.h"

namespace {

using plex::msg::wire::Entry;
using plex::msg::wire::View;
using plex::msg::wire::WalkEntries;

// Writes entries as the layout gives them: size word (units of 8), type, key, word 4, then
// the payload, padded to a multiple of 8 unless a size word is forced.
struct ExtWriter {
    bool big;
    std::vector<uint8_t> bytes;
    // Byte i of v, counted from its low end, lands at i in little order and at width - 1 - i in
    // big order. So 0x0102 with width 2 is written 01 02 when big and 02 01 when little. The bytes
    // must already exist, which is why Add resizes before it calls this.
    void Put(size_t at, uint64_t v, int width) {
        for (int i = 0; i < width; i++)
            bytes[at + static_cast<size_t>(big ? width - 1 - i : i)] =
                static_cast<uint8_t>(v >> (8 * i));
    }
    void Add(int type, int key, uint32_t word4, const std::vector<uint8_t> &payload,
             int units = -1) {
        size_t start = bytes.size();
        // Rounds header plus payload up to a multiple of 8: no payload gives 15 & ~7 = 8, four
        // bytes give 19 & ~7 = 16, and eight bytes give 23 & ~7 = 16.
        size_t size = (8 + payload.size() + 7) & ~size_t(7);
        bytes.resize(start + size, 0);
        // A forced size word changes only what the entry claims, not how many bytes are laid out:
        // units 2 on an empty payload claims 16 bytes where 8 exist.
        Put(start, static_cast<uint16_t>(units >= 0 ? units : static_cast<int>(size / 8)), 2);
        bytes[start + 2] = static_cast<uint8_t>(type);
        // Only the low eight bits of the key are kept, so 200 is stored as 0xc8 and reads back as
        // the signed value -56.
        bytes[start + 3] = static_cast<uint8_t>(static_cast<int8_t>(key));
        Put(start + 4, word4, 4);
        if (!payload.empty())
            std::memcpy(bytes.data() + start + 8, payload.data(), payload.size());
    }
};

// Walks the bytes from an allocation of exactly their size; the entries' keys, or -1000
// for a refusal (which must be 505 and visit nothing).
std::vector<int> Walk(const std::vector<uint8_t> &bytes, bool big, long length = -1) {
    // There is no slack after the data, so a read even one byte past the view leaves the
    // allocation. Empty input gets one byte, while the view is still told 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty())
        std::memcpy(exact.get(), bytes.data(), bytes.size());
    View view(exact.get(), static_cast<X_INT8>(bytes.size()), big);
    std::vector<int> keys;
    // A negative length stands for the whole buffer; any other value is passed on as given, so a
    // row can claim a length that disagrees with the bytes.
    bool ok = WalkEntries(view, length < 0 ? static_cast<X_INT8>(bytes.size()) : length, true,
                          [&](const Entry &e) {
                              keys.push_back(e.key);
                              return true;
                          });
    // A refused walk must not have visited anything, so a bad entry late in the block has to be
    // found before the first visit. -1000 is outside the range of a signed byte and cannot be
    // mistaken for a key.
    if (!ok) {
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        EXPECT_TRUE(keys.empty());
        return {-1000};
    }
    return keys;
}

TEST(WireReader, ItemsInBothByteOrders) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    View big(bytes, 8, true), little(bytes, 8, false);
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    uint16_t v16 = 0;
    ASSERT_TRUE(big.Read32(0, &v32));
    EXPECT_EQ(v32, 0x12345678u);
    ASSERT_TRUE(little.Read32(4, &v32));
    EXPECT_EQ(v32, 0xf0debc9au);
    ASSERT_TRUE(big.Read64(0, &v64));
    EXPECT_EQ(v64, 0x123456789abcdef0ull);
    ASSERT_TRUE(little.Read16(6, &v16));
    EXPECT_EQ(v16, 0xf0deu);
    // Four bytes from offset 5 would end at 9 in a view of 8. The item would start inside the
    // view, so checking the offset alone is not enough.
    EXPECT_FALSE(big.Read32(5, &v32));
    EXPECT_FALSE(big.Read16(-1, &v16));
    // 4 + INT64_MAX does not fit in a signed 64-bit integer, so the range has to be refused
    // without relying on that sum.
    EXPECT_FALSE(big.Has(4, INT64_MAX));
}

TEST(WireReader, WalksGoodEntries) {
    for (bool big : {false, true}) {
        ExtWriter w{big, {}};
        w.Add(7, -119, 3, {});
        w.Add(3, -117, 0x61626300, {}); // "abc" from offset 4 would overrun: written below
        // The second entry starts at 8 and its word 4 at 12. Writing "abc" and its NUL as plain
        // bytes replaces the number put there, which in little order would have been stored
        // reversed. The NUL is the entry's last byte.
        std::memcpy(w.bytes.data() + 8 + 4, "abc", 4);
        w.Add(8, -108, 2, {1, 0, 0, 0, 2, 0, 0, 0});
        std::vector<uint8_t> texts(16, 0);
        std::vector<uint8_t> block = texts;
        // Two slots of eight bytes, then the texts "x" and "yz" with their NULs: 21 bytes, which
        // Add pads to an entry of 32.
        block.insert(block.end(), {'x', 0, 'y', 'z', 0});
        w.Add(4, -109, 2, block);
        w.Add(2, 5, 3, {2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'});
        w.Add(77, 200, 9, {});
        // Only keys are compared, so payload numbers laid out in little order serve for the
        // big-order pass too.
        EXPECT_EQ(Walk(w.bytes, big), (std::vector<int>{-119, -117, -108, -109, 5, -56}));
    }
}

TEST(WireReader, RefusesHostileEntries) {
    struct Row {
        const char *what;
        std::function<void(ExtWriter &)> build;
        long length;
    } rows[] = {
        {"size 0", [](ExtWriter &w) { w.Add(7, 1, 0, {}, 0); }, -1},
        {"negative size", [](ExtWriter &w) { w.Add(7, 1, 0, {}, 0xffff); }, -1},
        {"past the extension", [](ExtWriter &w) { w.Add(7, 1, 0, {}, 2); }, -1},
        {"unknown type", [](ExtWriter &w) { w.Add(15, 1, 0, {}); }, -1},
        {"int8 without its value", [](ExtWriter &w) { w.Add(9, 1, 1, {}); }, -1},
        {"text without its NUL",
         [](ExtWriter &w) {
             // Word 4 and the payload fill offsets 4 to 15 with letters, and the entry is exactly
             // 16 bytes, so no padding zero can end the text.
             w.Add(3, 1, 0x61616161, {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'});
         },
         -1},
        {"array count too large",
         [](ExtWriter &w) {
             // The entry is padded to 16 bytes, leaving room for two four-byte elements after the
             // header; a third would end at 20.
             w.Add(8, 1, 3, {1, 0, 0, 0});
         },
         -1},
        {"array count negative", [](ExtWriter &w) { w.Add(8, 1, 0x80000000u, {}); }, -1},
        {"str_array slots past the entry",
         [](ExtWriter &w) {
             w.Add(4, 1, 2, {0, 0, 0, 0});
         },
         -1},
        {"str_array text past the entry",
         [](ExtWriter &w) {
             // The text fills offsets 16 to 23 of a 24-byte entry, so it reaches the end with no
             // NUL.
             w.Add(4, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
         },
         -1},
        {"binary data past the entry",
         [](ExtWriter &w) {
             // The entry is padded to 24 bytes, so eight bytes are left from offset 16 while nine
             // are claimed.
             w.Add(2, 1, 9, {2, 0, 0, 0, 9, 0, 0, 0, 'a'});
         },
         -1},
        {"length not a multiple of 8", [](ExtWriter &w) { w.Add(7, 1, 0, {}); }, 4},
        {"length past the buffer", [](ExtWriter &w) { w.Add(7, 1, 0, {}); }, 16},
        {"a good entry, then a bad one",
         [](ExtWriter &w) {
             w.Add(7, 1, 0, {});
             w.Add(7, 2, 0, {}, 0);
         },
         -1},
    };
    for (const Row &row : rows)
        for (bool big : {false, true}) {
            SCOPED_TRACE(row.what);
            ExtWriter w{big, {}};
            row.build(w);
            EXPECT_EQ(Walk(w.bytes, big, row.length), std::vector<int>{-1000});
        }
    // An empty block is a valid one with no entries, which is a different result from the -1000 of
    // a refusal.
    EXPECT_EQ(Walk({}, false), std::vector<int>{});
}

} // namespace
