// Loading a set's mapping file: fixture files in a temporary ZBHOME.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/foundation/data/charset_iconv.h"
#include "tests/support/tempdir.h"

using namespace plex::test;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Builds mapping files byte by byte, stores them in a temporary home directory and checks what
// XutConvertStr makes of them. MappingFile lays out the bytes with PutWord, the fixture's Write
// puts them where the loader looks, and Fails, ToUcs2 or FromUcs2 then run a conversion that needs
// the set. The file must therefore be written before the conversion. A failed load is tried again
// by the next conversion, so one test can replace a bad file with another.
void PutWord(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// The layout is the name line, a 32-bit little-endian count, one zero byte, then eight bytes per
// pair. Passing count overrides the true number of pairs, so a file can claim 129 entries while
// holding 128.
std::string MappingFile(const std::string &name_line, const Pairs &pairs,
                        std::optional<uint32_t> count = std::nullopt) {
    std::string s = name_line + "\n";
    PutWord(s, count.value_or(static_cast<uint32_t>(pairs.size())));
    s.push_back('\0');
    for (auto [native, ucs2] : pairs) {
        PutWord(s, native);
        PutWord(s, ucs2);
    }
    return s;
}

class CharsetLoader : public ::testing::Test {
  protected:
    CharsetLoader() : env_("ZBHOME", home_.path()) {
        env_.set("ZBARCH", "x86_64_linux");
        std::filesystem::create_directories(dir());
    }
    std::string dir() const { return home_.path() + "/lib/x86_64_linux"; }
    void Write(const std::string &file, const std::string &bytes) {
        WriteFile(dir() + "/" + file, bytes);
    }
    // The error number of a failed conversion, 0 when it succeeds.
    X_INT4 Fails(const std::string &text, XutCharFormat from, XutCharFormat to) {
        // Starts as a non-null junk value, so the null check below proves that a failed conversion
        // writes the output pointer.
        X_STR out = reinterpret_cast<X_STR>(1);
        if (XutConvertStr(text.c_str(), from, &out, to)) {
            XutFree(out);
            return 0;
        }
        EXPECT_EQ(out, nullptr);
        return XutErrNumGet();
    }

    // The order matters: env_ is constructed from home_.path(), and members are built in the order
    // they are declared.
    TempDir home_;
    EnvOverride env_;
};

const Pairs kAscii = [] {
    Pairs p;
    for (uint32_t b = 0; b < 128; b++)
        p.emplace_back(b, b);
    return p;
}();

TEST_F(CharsetLoader, BadFilesFailTheSourceOrTheDestination) {
    const struct {
        const char *what;
        std::string bytes;
    } bad[] = {
        {"another set's name", MappingFile("CP01251", kAscii)},
        {"a name with more after it", MappingFile("CP01252X", kAscii)},
        {"a name line past 127 bytes", MappingFile(std::string(200, 'C'), kAscii)},
        {"a count past the end", MappingFile("CP01252", kAscii, 129)},
        {"a count that wraps", MappingFile("CP01252", kAscii, 0xFFFFFFFFu)},
        {"a cut pair", MappingFile("CP01252", kAscii).substr(0, 8 + 5 + 127 * 8 + 3)},
        {"no count", std::string("CP01252\n\x01")},
        {"nothing", ""},
    };
    // An unloadable set gives 5004 as the source and 5005 as the destination. The cut pair keeps
    // the 8-byte name line, 5 bytes of count and zero, 127 whole pairs and 3 bytes of the last
    // one.
    for (const auto &b : bad) {
        Write("cp01252.bin", b.bytes);
        EXPECT_EQ(Fails("abc", 1252, 25000), 5004) << b.what;
        EXPECT_EQ(Fails(Ucs2Bytes(u"abc"), 25000, 1252), 5005) << b.what;
        EXPECT_EQ(XutCharFormatInfoLookup(1252)->entry_count, 0u) << b.what;
    }
}

TEST_F(CharsetLoader, AFailedLoadIsTriedAgainLater) {
    EXPECT_EQ(Fails("abc", 1252, 25000), 5004) << "no file";
    Write("cp01252.bin", MappingFile("CP01251", kAscii));
    EXPECT_EQ(Fails("abc", 1252, 25000), 5004);
    Write("cp01252.bin", MappingFile("CP01252", kAscii));
    EXPECT_EQ(ToUcs2("abc", 1252), std::u16string(u"abc"));
    // The file holds 128 pairs, but a single-byte set counts a slot for every byte value.
    EXPECT_EQ(XutCharFormatInfoLookup(1252)->entry_count, 256u);
}

// Cut to a byte, 0x141 would land on 0x41 and 0xFFFF on 0xFF, overwriting the real entries. The
// result "BD" shows that they are ignored, and the unmapped byte 0x01 becomes U+FFFD.
TEST_F(CharsetLoader, SingleByteFilesHaveSlotsOnlyForBytes) {
    Write("cp01252.bin",
          MappingFile(
              "CP01252",
              {{0x141, 0x263A}, {0x41, 0x42}, {0xFFFF, 0x263B}, {0x100, 0x263C}, {0xFF, 0x44}}));
    EXPECT_EQ(ToUcs2("A\xff\x01", 1252), std::u16string(u"BD\uFFFD"));
    // The codes that had no slot are not in the set the other way either.
    EXPECT_EQ(FromUcs2(u"\u263A\u263B\u263CBD", 1252), std::string("A\xff"));
}

// The pairs are given out of order on purpose. 0xA442 and the letter B have no entry, so they come
// out as U+FFFD and 0x1A.
TEST_F(CharsetLoader, DoubleByteFilesAreSortedAndCounted) {
    Write("big5.bin", MappingFile("BIG5", {{0xA440, 0x4E00}, {0x41, 0x41}, {0xA441, 0x4E59}}));
    EXPECT_EQ(ToUcs2("A\xa4\x41\xa4\x40\xa4\x42", 25001), std::u16string(u"A\u4E59\u4E00\uFFFD"));
    EXPECT_EQ(FromUcs2(u"\u4E00A\u4E59\u0042", 25001), std::string("\xa4\x40"
                                                                   "A\xa4\x41\x1a"));
    EXPECT_EQ(XutCharFormatInfoLookup(25001)->entry_count, 3u);
}

// The count 0x20000000 times 8 bytes per pair is exactly 2^32, which would be 0 in 32-bit
// arithmetic.
TEST_F(CharsetLoader, DoubleByteFilesWithoutEntriesOrWithTooLargeCountsFail) {
    const std::string bad[] = {
        MappingFile("BIG5", {}),
        MappingFile("BIG5", {{0x41, 0x41}}, 2),
        MappingFile("BIG5", {{0x41, 0x41}}, 0x20000000u),
    };
    for (const std::string &b : bad) {
        Write("big5.bin", b);
        EXPECT_EQ(Fails("A", 25001, 25000), 5004);
    }
}

TEST_F(CharsetLoader, APartnerThatCannotLoadFailsTheFamily) {
    Write("gb1988.bin", MappingFile("GB-1988", kAscii));
    EXPECT_EQ(Fails("A", 25018, 25000), 5004) << "GB-2312 is missing";
    Write("gb2312.bin", MappingFile("GB-2312", {{0x5650, 0x4E2D}}));
    EXPECT_EQ(ToUcs2("A\x1b$(A\x56\x50", 25018), std::u16string(u"A\u4E2D"));
}

// Each override lasts for its own block, so the last conversion runs with both variables set again
// and must succeed.
TEST_F(CharsetLoader, ZbhomeAndZbarchMustBothBeSet) {
    Write("cp01252.bin", MappingFile("CP01252", kAscii));
    {
        EnvOverride unset("ZBARCH", std::nullopt);
        EXPECT_EQ(Fails("abc", 1252, 25000), 5004);
    }
    {
        EnvOverride unset("ZBHOME", std::nullopt);
        EXPECT_EQ(Fails(Ucs2Bytes(u"abc"), 25000, 1252), 5005);
    }
    {
        EnvOverride other("ZBARCH", "i86_w32");
        EXPECT_EQ(Fails("abc", 1252, 25000), 5004);
    }
    EXPECT_EQ(Fails("abc", 1252, 25000), 0);
}

} // namespace
