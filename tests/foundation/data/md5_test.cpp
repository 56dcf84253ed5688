// MD5: known answers, and the same digest however the input is cut.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the MD5 calls against known digests, against themselves with the input cut up, and for
// what they leave behind. A digest takes one context through init, any number of updates and
// final, in that order, and is then turned into 32 lower-case hex digits for comparison. The known
// answers establish the single-update path, which then serves as the reference for uneven pieces.
std::string Hex(const X_UCHAR digest[16]) {
    std::string s;
    char part[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(part, sizeof part, "%02x", digest[i]);
        s += part;
    }
    return s;
}

// The whole text goes in as one update. Its length is narrowed to X_UINT4, so longer texts than
// that type can count would need several updates.
std::string Digest(const std::string &text) {
    XutMD5Context ctx;
    XutMD5Init(&ctx);
    XutMD5Update(&ctx, text.data(), static_cast<X_UINT4>(text.size()));
    X_UCHAR d[16];
    XutMD5Final(d, &ctx);
    return Hex(d);
}

TEST(MD5, KnownAnswers) {
    struct Row {
        std::string text;
        const char *digest;
    };
    // The 62-byte text leaves no room for padding in its own block, and the million bytes fill
    // exactly 15625 blocks, so there the padding needs a block of its own.
    const Row rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(Digest(r.text), r.digest) << r.text.size() << " bytes";
}

TEST(MD5, UnevenPiecesGiveTheDigestOfOnePiece) {
    std::string text;
    // The factor 131 is odd, so the bytes run through all 256 values before repeating, starting 7,
    // 138, 13; a misplaced piece changes the digest.
    for (int i = 0; i < 3000; ++i)
        text += static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string whole = Digest(text);
    // Piece lengths around the 64-byte block and the 56-byte padding edge.
    const std::vector<std::size_t> pieces[] = {
        {1}, {63, 1}, {64}, {65}, {55, 1, 8}, {56}, {57, 127}, {0, 3, 0, 200}, {1000},
    };
    for (const auto &cut : pieces) {
        XutMD5Context ctx;
        XutMD5Init(&ctx);
        std::size_t at = 0, turn = 0;
        while (at < text.size()) {
            // The lengths are used in rotation and the last piece is cut to what is left: {57,
            // 127} gives 57, 127, 57 and so on. Zero lengths test that an empty update changes
            // nothing, but each list needs one nonzero length or the loop would not end.
            const std::size_t n = std::min(cut[turn++ % cut.size()], text.size() - at);
            XutMD5Update(&ctx, text.data() + at, static_cast<X_UINT4>(n));
            at += n;
        }
        X_UCHAR d[16];
        XutMD5Final(d, &ctx);
        EXPECT_EQ(Hex(d), whole) << "pieces starting " << cut[0];
    }
}

TEST(MD5, FinalClearsTheContext) {
    XutMD5Context ctx;
    XutMD5Init(&ctx);
    // Six bytes do not fill a block, so they are still waiting in the context when final is
    // called.
    XutMD5Update(&ctx, "secret", 6);
    X_UCHAR d[16];
    XutMD5Final(d, &ctx);
    const XutMD5Context zero{};
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

} // namespace
