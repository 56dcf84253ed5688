// Lexing throughput over a command file and a text message file, from a string and from
// a file, before and after the thread switch (chunk reads and reserved-word lookups then
// take the process mutex), against a pass that only classifies the same bytes.
//
// The thread switch cannot be undone, so the benchmarks run in registration order: every
// "Threads" benchmark comes after the others.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Generates two inputs of about 1 MiB, lexes them whole in each iteration, and times number
// parsing separately on a short list of literals. Input and InputFile build their data on first
// use and keep it, so Lex can fetch text, file name and reserved words before its timed loop
// starts. The generators stop after the first whole record that reaches the size limit, so no
// input ends inside a token. The BM_ functions are thin entries that choose the source and, for
// the thread runs, make the switch first.
std::string CommandFile() {
    std::string s;
    for (int i = 0; s.size() < (1 << 20); i++) {
        s += "// option block " + std::to_string(i) + "\n";
        s += "setopt server_names \"tcp:host" + std::to_string(i % 17) + ":5555\"\n";
        s += "setopt server_read_timeout " + std::to_string(i % 300) + ".5 (* seconds *)\n";
        s += "alias l" + std::to_string(i) + " sh dir; help setopt\n";
    }
    return s;
}

std::string MessageFile() {
    std::string s;
    // The remainders make names recur while the counts keep growing: record 1000 has dest
    // "/prices/eq/30", count 1000, price 1000.25e-2 and sym "S0".
    for (int i = 0; s.size() < (1 << 20); i++) {
        s += "msg quote {\n  dest \"/prices/eq/" + std::to_string(i % 97) + "\";\n";
        s += "  int4 count " + std::to_string(i) + ";\n  real8 price " + std::to_string(i) +
             ".25e-2;\n  string sym \"S" + std::to_string(i % 1000) + "\";\n}\n";
    }
    return s;
}

const std::string &Input(int which) {
    // Both texts are built on the first call, whichever is asked for, and live until the program
    // exits, so references and c_str() pointers taken from them stay valid.
    static const std::string command = CommandFile();
    static const std::string message = MessageFile();
    return which == 0 ? command : message;
}

// Writes the input to a file once, for the file form.
const char *InputFile(int which) {
    static std::string names[2];
    if (names[which].empty()) {
        // mkstemp overwrites the six X characters in place, so this must be a writable array, and
        // the name is copied only after the call.
        char name[] = "/tmp/plexcore66-lexbench-XXXXXX";
        int fd = mkstemp(name);
        const std::string &text = Input(which);
        (void)!write(fd, text.data(), text.size());
        close(fd);
        names[which] = name;
    }
    return names[which].c_str();
}

void AddWords() {
    // The benchmark library may call a benchmark function several times, and several benchmarks
    // share Lex, so the flag keeps the words from being added again.
    static bool done = false;
    if (done)
        return;
    done = true;
    const char *words[] = {"setopt", "alias", "help", "msg", "dest", "int4", "real8", "string"};
    for (int i = 0; i < 8; i++)
        XutLexAddReservedWord(words[i], i + 1);
}

void Lex(benchmark::State &state, bool from_file) {
    AddWords();
    int which = static_cast<int>(state.range(0));
    const std::string &text = Input(which);
    const char *file = from_file ? InputFile(which) : nullptr;
    long checksum = 0;
    for (auto _ : state) {
        XutLex lex = file != nullptr ? XutLexCreate(X_LEX_FILE_NAME, file, 0)
                                     : XutLexCreate(X_LEX_STRING, text.c_str(), 0);
        // A new lexer already holds its first token, so kind is read before any accept. Passing
        // the current kind back accepts whatever token is there and moves on to the next. The
        // checksum adds up over all iterations and therefore grows with their number.
        while (lex->kind != X_LEX_EOF) {
            checksum += lex->kind + lex->token_len;
            XutLexAccept(lex, lex->kind);
        }
        XutLexDestroy(lex);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["checksum"] = static_cast<double>(checksum);
}

void BM_LexString(benchmark::State &state) {
    Lex(state, false);
}
void BM_LexFile(benchmark::State &state) {
    Lex(state, true);
}

// The floor: one table lookup per byte, no tokens.
void BM_ClassifyOnly(benchmark::State &state) {
    static unsigned char table[256];
    // Letters map to 1, digits to 2, space and newline to 3 and the rest to 4, so "a1 " adds 6.
    for (int c = 0; c < 256; c++)
        table[c] = static_cast<unsigned char>((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 1
                                              : (c >= '0' && c <= '9')                         ? 2
                                              : (c == ' ' || c == '\n')                        ? 3
                                                                                               : 4);
    const std::string &text = Input(static_cast<int>(state.range(0)));
    long checksum = 0;
    for (auto _ : state) {
        long sum = 0;
        for (unsigned char c : text)
            sum += table[c];
        benchmark::DoNotOptimize(sum);
        checksum += sum;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["checksum"] = static_cast<double>(checksum);
}

void BM_LexStringThreads(benchmark::State &state) {
    XutInitThreads();
    Lex(state, false);
}
void BM_LexFileThreads(benchmark::State &state) {
    XutInitThreads();
    Lex(state, true);
}

// Arg 0: command file, 1: text message file.
BENCHMARK(BM_ClassifyOnly)->Arg(0)->Arg(1);
BENCHMARK(BM_LexString)->Arg(0)->Arg(1);
BENCHMARK(BM_LexFile)->Arg(0)->Arg(1);
BENCHMARK(BM_LexStringThreads)->Arg(0)->Arg(1);
BENCHMARK(BM_LexFileThreads)->Arg(0)->Arg(1);

// ---- number accepts against std::from_chars --------------------------------------------

const char *const kNumbers[] = {"0", "7", "-42", "2147483647", "3.25", "-1.5e-3", "12.", ".5"};
// Must equal the length of kNumbers. The 1000 literals in each text are then 125 full rounds of
// the list.
constexpr int kNumberCount = 8;

void BM_AcceptSignedReal(benchmark::State &state) {
    std::string text;
    for (int i = 0; i < 1000; i++)
        text += std::string(kNumbers[i % kNumberCount]) + " ";
    double checksum = 0;
    for (auto _ : state) {
        XutLex lex = XutLexCreate(X_LEX_STRING, text.c_str(), 0);
        while (lex->kind != X_LEX_EOF) {
            XutLexAcceptSignedReal(lex);
            checksum += lex->num_value;
        }
        XutLexDestroy(lex);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["checksum"] = checksum;
}
BENCHMARK(BM_AcceptSignedReal);

void BM_FromChars(benchmark::State &state) {
    std::string text;
    for (int i = 0; i < 1000; i++)
        text += std::string(kNumbers[i % kNumberCount]) + " ";
    double checksum = 0;
    for (auto _ : state) {
        const char *p = text.data();
        const char *end = p + text.size();
        while (p < end) {
            double v = 0;
            auto r = std::from_chars(p, end, v);
            checksum += v;
            // r.ptr is at the space after the number, and from_chars does not skip leading spaces.
            // Without the extra step it would consume nothing there and the loop would not
            // advance. The text ends with a space, so p lands exactly on end.
            p = r.ptr + 1;
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["checksum"] = checksum;
}
BENCHMARK(BM_FromChars);

} // namespace
