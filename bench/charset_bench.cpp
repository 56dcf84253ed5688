// XutConvertStr over 1 KB texts (a direct table, a single-byte set through UCS-2, a
// double-byte set both ways) and UTF-8 <-> UCS-2, each against iconv(3) on the same
// input. Each run prints a checksum of its output as a counter: a conversion and its iconv
// twin print the same one when they agree.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

// Builds texts from short pieces and converts them over and over, hashing the output without its
// terminator. Library allocates and frees a result in each round, while Iconv keeps one descriptor
// and one output buffer, so allocation counts on the library's side only. The UTF-8 conversions
// call other functions and have their own loops for the library half. XutConvertStr runs need the
// mapping file variables set first, and a failed conversion ends the run with an error.
constexpr std::size_t kTextBytes = 1024;
constexpr std::uint64_t kSeed = 14695981039346656037ull;

// The mapping files of the source tree, unless the caller chose others.
void UseTheTreesMappingFiles() {
    std::string here = __FILE__;
    // Cuts the source path at its last "/bench/", so /src/bench/x.cpp gives /src. The compiler
    // must have been given a path that contains that part.
    std::string root = here.substr(0, here.rfind("/bench/"));
    setenv("ZBHOME", (root + "/zbhome").c_str(), 0);
    setenv("ZBARCH", "x86_64_linux", 0);
}

// The cast keeps bytes from 0x80 up from being sign-extended into the high bits of the sum. The
// multiplication wraps modulo 2^64, which is well defined for an unsigned type.
std::uint64_t Mix(std::uint64_t sum, const char *p, std::size_t n) {
    for (std::size_t i = 0; i < n; i++)
        sum = (sum ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    return sum;
}

// A text of about kTextBytes made of the given pieces in turn.
std::string Repeat(const std::vector<std::string> &pieces) {
    std::string s;
    // Stops before the first piece that would not fit, so no multibyte character is cut. The
    // kPc437 pieces take 25 bytes a turn: 40 turns make 1000, four more pieces make 1022, and the
    // next 3 bytes would pass 1024. The list must not be empty, as its size is the divisor.
    for (std::size_t i = 0; s.size() + pieces[i % pieces.size()].size() <= kTextBytes; i++)
        s += pieces[i % pieces.size()];
    return s;
}

// The last piece is split into two literals because 5 is a hex digit and would otherwise be read
// as part of the \x9c escape.
const std::vector<std::string> kPc437 = {"The ", "quick ", "\x82t\x82 ", "M\x81nchen ",
                                         "\x9c"
                                         "5 "};
const std::vector<std::string> kCp1252 = {"The ", "quick ", "\xe9t\xe9 ", "M\xfcnchen ",
                                          "se\xf1or "};
// Hiragana, kanji and ASCII in SJIS.
const std::vector<std::string> kSjis = {"\x82\xa0\x82\xa2", "\x93\xfa\x96\x7b", "abc ", "\x8c\xea",
                                        "\xb1\xb2"};
// Mixes sequences of one, two and three bytes. None has four, so each character fits in a single
// UCS-2 unit.
const std::vector<std::string> kUtf8 = {"caf\xc3\xa9 ", "\xe2\x82\xac", "plain ",
                                        "\xe6\x97\xa5\xe6\x9c\xac"};

std::string Ucs2Of(const std::string &text, XutCharFormat from) {
    X_STR out = nullptr;
    if (!XutConvertStr(text.c_str(), from, &out, 25000))
        std::abort();
    // The extra 2 bytes keep the UCS-2 terminator, since the string adds only one zero byte of its
    // own.
    std::string s(out, XutStrLenByte(out, 25000) + 2);
    XutFree(out);
    return s;
}

void Library(benchmark::State &state, const std::string &text, XutCharFormat from,
             XutCharFormat to) {
    UseTheTreesMappingFiles();
    std::uint64_t sum = 0;
    for (auto _ : state) {
        X_STR out = nullptr;
        if (!XutConvertStr(text.c_str(), from, &out, to)) {
            state.SkipWithError("conversion failed");
            return;
        }
        // Starts again from the seed in each round, so the checksum doesn't depend on the number
        // of iterations.
        sum = Mix(kSeed, out, XutStrLenByte(out, to));
        XutFree(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // The remainder is far below 2^53, so the double holds it exactly.
    state.counters["checksum"] = static_cast<double>(sum % 1000000007ull);
}

void Iconv(benchmark::State &state, const std::string &text, const char *from, const char *to) {
    // iconv_open takes the target set first, the reverse of this function's parameters.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string in = text;
    // Four times the input leaves slack: the largest growth among these conversions is double,
    // from one-byte characters to UCS-2.
    std::vector<char> out(text.size() * 4 + 16);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        // Null arguments put the descriptor back into its initial state, so no round depends on
        // the one before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves both pointers and lowers both counts, so they are set anew each round; the
        // distance op has moved is the output length.
        char *ip = in.data(), *op = out.data();
        std::size_t il = in.size(), ol = out.size();
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
            state.SkipWithError("iconv failed");
            // Leaves the loop without returning, so that the descriptor is still closed.
            break;
        }
        sum = Mix(kSeed, out.data(), static_cast<std::size_t>(op - out.data()));
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["checksum"] = static_cast<double>(sum % 1000000007ull);
}

void BM_Direct437To37(benchmark::State &state) {
    Library(state, Repeat(kPc437), 437, 37);
}
void BM_Direct437To37_Iconv(benchmark::State &state) {
    Iconv(state, Repeat(kPc437), "IBM437", "IBM037");
}

void BM_SingleByte1252To850(benchmark::State &state) {
    Library(state, Repeat(kCp1252), 1252, 850);
}
void BM_SingleByte1252To850_Iconv(benchmark::State &state) {
    Iconv(state, Repeat(kCp1252), "CP1252", "IBM850");
}

void BM_SjisToUcs2(benchmark::State &state) {
    Library(state, Repeat(kSjis), 25014, 25000);
}
void BM_SjisToUcs2_Iconv(benchmark::State &state) {
    Iconv(state, Repeat(kSjis), "SJIS", "UCS-2LE");
}

void BM_Ucs2ToSjis(benchmark::State &state) {
    // Needed before Library makes the same call, because Ucs2Of converts while the arguments are
    // being built.
    UseTheTreesMappingFiles();
    Library(state, Ucs2Of(Repeat(kSjis), 25014), 25000, 25014);
}
void BM_Ucs2ToSjis_Iconv(benchmark::State &state) {
    UseTheTreesMappingFiles();
    std::string ucs2 = Ucs2Of(Repeat(kSjis), 25014);
    // iconv works by length and would convert the terminator as a character, adding bytes to the
    // hash that the library's side leaves out.
    Iconv(state, ucs2.substr(0, ucs2.size() - 2), "UCS-2LE", "SJIS");
}

void BM_Utf8ToUcs2(benchmark::State &state) {
    std::string text = Repeat(kUtf8);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        X_UINT2 *out = nullptr;
        if (!XutConvertUtf8ToUcs2(text.c_str(), &out)) {
            state.SkipWithError("conversion failed");
            return;
        }
        sum = Mix(kSeed, reinterpret_cast<const char *>(out),
                  XutStrLenByte(reinterpret_cast<const char *>(out), 25000));
        XutFree(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["checksum"] = static_cast<double>(sum % 1000000007ull);
}
void BM_Utf8ToUcs2_Iconv(benchmark::State &state) {
    Iconv(state, Repeat(kUtf8), "UTF-8", "UCS-2LE");
}

std::string Utf8AsUcs2() {
    std::string text = Repeat(kUtf8);
    X_UINT2 *out = nullptr;
    if (!XutConvertUtf8ToUcs2(text.c_str(), &out))
        std::abort();
    std::string s(reinterpret_cast<const char *>(out),
                  XutStrLenByte(reinterpret_cast<const char *>(out), 25000) + 2);
    XutFree(out);
    return s;
}

void BM_Ucs2ToUtf8(benchmark::State &state) {
    std::string ucs2 = Utf8AsUcs2();
    std::vector<X_UINT2> units(ucs2.size() / 2);
    // Copies into X_UINT2 elements to get properly aligned units, with the terminator included.
    std::memcpy(units.data(), ucs2.data(), ucs2.size());
    std::uint64_t sum = 0;
    for (auto _ : state) {
        X_STR out = nullptr;
        if (!XutConvertUcs2ToUtf8(units.data(), &out)) {
            state.SkipWithError("conversion failed");
            return;
        }
        sum = Mix(kSeed, out, std::strlen(out));
        XutFree(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ucs2.size()));
    state.counters["checksum"] = static_cast<double>(sum % 1000000007ull);
}
void BM_Ucs2ToUtf8_Iconv(benchmark::State &state) {
    std::string ucs2 = Utf8AsUcs2();
    Iconv(state, ucs2.substr(0, ucs2.size() - 2), "UCS-2LE", "UTF-8");
}

BENCHMARK(BM_Direct437To37);
BENCHMARK(BM_Direct437To37_Iconv);
BENCHMARK(BM_SingleByte1252To850);
BENCHMARK(BM_SingleByte1252To850_Iconv);
BENCHMARK(BM_SjisToUcs2);
BENCHMARK(BM_SjisToUcs2_Iconv);
BENCHMARK(BM_Ucs2ToSjis);
BENCHMARK(BM_Ucs2ToSjis_Iconv);
BENCHMARK(BM_Utf8ToUcs2);
BENCHMARK(BM_Utf8ToUcs2_Iconv);
BENCHMARK(BM_Ucs2ToUtf8);
BENCHMARK(BM_Ucs2ToUtf8_Iconv);

} // namespace
