/*
 * Checks the error state, which is the library's number plus a C, an OS and a socket detail,
 * through its setters, its save and restore pairs, the printed texts and the number table. Put
 * loads an exact state and Current reads it back for comparison. The library's number is one word
 * for the process until XutInitThreads is called and one per thread after that, so tests of the
 * time before the switch need a process where it has not happened. Printed text is caught by
 * OutputCapture, or goes to Trample, which spoils the state on purpose.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "foundation/core/err.h"
#include "tests/support/output.h"

using plex::test::OutputCapture;

namespace {

struct ErrState {
    X_INT4 num, c, os, sock;
    bool operator==(const ErrState &) const = default;
};

std::ostream &operator<<(std::ostream &os, const ErrState &s) {
    return os << "{" << s.num << ", " << s.c << ", " << s.os << ", " << s.sock << "}";
}

ErrState Current() {
    // Read errno first: the other reads keep it, but make no promise about it themselves.
    X_INT4 c = XutErrNumGetC();
    return {XutErrNumGet(), c, XutErrNumGetOs(), XutErrNumGetSocket()};
}

// Puts every word exactly, zeros included.
void Put(const ErrState &s) {
    // The setters and the plain restore keep the old detail when given 0, so the Tsd pair is used
    // to load zeros. The save into scratch is made just for the record pointer it returns.
    X_INT4 state[X_ERR_STATE_WORDS] = {s.num, s.c, s.os, s.sock};
    X_INT4 scratch[X_ERR_STATE_WORDS];
    // A failed ASSERT returns only from Put; the calling test goes on.
    ASSERT_TRUE(XutErrNumRestoreTsd(state, XutErrNumSaveTsd(scratch)));
}

TEST(ErrNum, BeforeTheSwitchOneProcessWord) {
    // The pointer leads to the live word: the 5 written through it is what XutErrNumGet reads
    // next. Another thread gets the same address, so its 44 is still there after the join.
    X_INT4 *word = XutErrNumGetPtr();
    XutErrNumSet(X_ERR_VALUE_UNKNOWN);
    EXPECT_EQ(*word, 12);
    *word = 5;
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    std::thread([&] {
        EXPECT_EQ(XutErrNumGetPtr(), word);
        XutErrNumSet(44);
    }).join();
    EXPECT_EQ(XutErrNumGet(), 44);
}

TEST(ErrNum, AfterTheSwitchEachThreadHasItsOwn) {
    // A nonzero number in the main thread, so that the 0 each worker finds first shows that
    // nothing is inherited.
    XutErrNumSet(X_ERR_ALREADY_EXISTS);
    XutInitThreads();
    std::barrier both(2);
    auto worker = [&](X_INT4 num, X_INT4 c, X_INT4 os, X_INT4 sock) {
        EXPECT_EQ(XutErrNumGet(), X_ERR_NONE); // a new thread starts at 0
        // The details go first because each of these setters also stores a number of its own, 1, 2
        // or 29. XutErrNumSet comes last, or num would be overwritten.
        XutErrNumSetC(c);
        XutErrNumSetOs(os);
        XutErrNumSetSocket(sock);
        XutErrNumSet(num);
        EXPECT_EQ(Current(), (ErrState{num, c, os, sock}));
        // Both have set theirs before either reads again. (The barrier's own waiting may
        // change errno, so only the library's words are read after it.)
        both.arrive_and_wait();
        EXPECT_EQ(XutErrNumGet(), num);
        EXPECT_EQ(*XutErrNumGetPtr(), num);
        EXPECT_EQ(XutErrNumGetOs(), os);
        EXPECT_EQ(XutErrNumGetSocket(), sock);
    };
    std::thread a(worker, 31, EACCES, 5, 10054);
    std::thread b(worker, 32, ENOENT, 183, 10061);
    a.join();
    b.join();
    EXPECT_NE(XutErrNumGetPtr(), nullptr);
    XutErrNumSet(X_ERR_TIMEOUT);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
}

// Each setter's number, and the detail it leaves; a detail of 0 keeps the one there.
void CheckSetters() {
    // The details start nonzero, so a kept one can be told from a cleared one. Setting OS 5 gives
    // {2, EPERM, 5, 10054}, while OS 0 changes only the number and 77 stays. The Vms setter also
    // reports 2, but its first argument lands in the C word.
    const ErrState before{0, EPERM, 77, 10054};
    struct Case {
        const char *name;
        std::function<X_INT4()> set;
        ErrState after;
    } cases[] = {
        {"C 13", [] { return XutErrNumSetC(13); }, {1, 13, 77, 10054}},
        {"C 0", [] { return XutErrNumSetC(0); }, {1, EPERM, 77, 10054}},
        {"Os 5", [] { return XutErrNumSetOs(5); }, {2, EPERM, 5, 10054}},
        {"Os 0", [] { return XutErrNumSetOs(0); }, {2, EPERM, 77, 10054}},
        {"Socket 10061", [] { return XutErrNumSetSocket(X_SOCK_ERR_CONN_REFUSED); }, {29, EPERM, 77, 10061}},
        {"Socket 0", [] { return XutErrNumSetSocket(0); }, {29, EPERM, 77, 10054}},
        {"Vms 22", [] { return XutErrNumSetVms(22, 9); }, {2, 22, 77, 10054}},
        {"Set 505", [] { return XutErrNumSet(X_ERR_MSG_CORRUPT); }, {505, EPERM, 77, 10054}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Put(before);
        X_INT4 result = c.set();
        EXPECT_EQ(Current(), c.after);
        EXPECT_EQ(result, c.after.num);
    }
}

TEST(ErrNum, SettersBeforeTheSwitch) { CheckSetters(); }

TEST(ErrNum, SettersAfterTheSwitch) {
    XutInitThreads();
    CheckSetters();
    // A thread's first lookup makes its record; the details survive that too.
    std::thread([] { CheckSetters(); }).join();
}

TEST(ErrSave, PairsDifferOnASavedDetailOfZero) {
    // The pass without threads must come first, since the second pass makes the switch.
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads);
        if (threads)
            XutInitThreads();
        Put({7, 0, 0, 0});
        X_INT4 plain[X_ERR_STATE_WORDS], tsd_state[X_ERR_STATE_WORDS];
        ASSERT_TRUE(XutErrNumSave(plain));
        XutLibTsd *tsd = XutErrNumSaveTsd(tsd_state);
        ASSERT_NE(tsd, nullptr);
        EXPECT_EQ(tsd, XutGetLibTsdValue());

        // The plain restore takes a saved 0 as no detail: the number goes back to 7, but 13, 5 and
        // 10054 stay. The Tsd restore further down writes the zeros too and gives {7, 0, 0, 0}.
        Put({9, 13, 5, 10054});
        ASSERT_TRUE(XutErrNumRestore(plain));
        EXPECT_EQ(Current(), (ErrState{7, 13, 5, 10054}));

        Put({9, 13, 5, 10054});
        ASSERT_TRUE(XutErrNumRestoreTsd(tsd_state, tsd));
        EXPECT_EQ(Current(), (ErrState{7, 0, 0, 0}));
    }
}

TEST(ErrSave, NullRecordIsRefused) {
    X_INT4 state[X_ERR_STATE_WORDS] = {};
    // Each call is reduced to a bool because failure shows as FALSE in some and as a NULL record
    // in SaveTsd. The RestoreTsd rows pass one NULL each, so either argument is refused on its
    // own.
    struct Case {
        const char *name;
        std::function<bool()> call;
    } cases[] = {
        {"Save", [] { return XutErrNumSave(nullptr) != FALSE; }},
        {"Restore", [] { return XutErrNumRestore(nullptr) != FALSE; }},
        {"SaveTsd", [] { return XutErrNumSaveTsd(nullptr) != nullptr; }},
        {"RestoreTsd state", [] { return XutErrNumRestoreTsd(nullptr, XutGetLibTsdValue()) != FALSE; }},
        {"RestoreTsd record", [&] { return XutErrNumRestoreTsd(state, nullptr) != FALSE; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
}

// An output function that tramples on every word of the error state.
int Trample(X_CONST_STR, va_list) {
    // The number is set last, as the OS and socket setters overwrite it. None of these values
    // occurs in the states of the next test, so a word that is not put back shows up.
    errno = EBADF;
    XutErrNumSetOs(1234);
    XutErrNumSetSocket(X_SOCK_ERR_NOT_SOCKET);
    XutErrNumSet(99);
    return 0;
}

TEST(ErrSave, TextAndPrintCallsLeaveTheWholeStateAsItWas) {
    XutSetOutputFunc(Trample);
    struct Case {
        const char *name;
        ErrState state;
        X_INT4 perror_enabled;
        std::function<void()> call;
    } cases[] = {
        {"ToStr first use", {3, 0, 0, 0}, 0, [] { XutErrNumToStr(3); }},
        {"ToStr unknown", {22, EACCES, 0, 10061}, 0, [] { XutErrNumToStr(22); }},
        {"ErrStrGet", {4009, 0, 0, 0}, 0, [] { XutErrStrGet(); }},
        {"Perror off", {1, EACCES, 5, 10054}, 0, [] { XutPerror("p"); }},
        {"Perror C", {1, 0, 0, 0}, 1, [] { XutPerror("p"); }},
        {"Perror socket", {29, 0, 0, 10061}, 1, [] { XutPerror("p"); }},
        {"Perror other number", {7, 0, 0, 0}, 1, [] { XutPerror("p"); }},
        {"Out", {505, 0, 0, 0}, 0, [] { XutOut("x %d\n", 1); }},
        {"Out with details", {1, EACCES, 5, 10054}, 0, [] { XutOut("y\n"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before Put, so that whatever this call does to the error state is overwritten
        // before the call under test.
        XutPerrorSetEnable(c.perror_enabled);
        Put(c.state);
        c.call();
        EXPECT_EQ(Current(), c.state);
    }
    XutSetOutputFunc(nullptr);
}

TEST(Perror, PrintsTheCurrentErrorTextAfterThePrefix) {
    // The number picks the word to print: 1 the C word, 2 the OS word, 29 the socket word. The
    // rows with 7 and 0 print nothing, yet the call succeeds. The low 16 bits of an OS value are
    // read as signed, so 0xFFFF shows as -1. Socket values without a text of their own are shown
    // less 10000, as 10017 becomes 17, while 9999 and 10095 fall outside that range.
    struct Case {
        X_INT4 enabled;
        ErrState state;
        const char *line; // nullptr: nothing is printed
    } cases[] = {
        {0, {1, EACCES, 0, 0}, nullptr},
        {1, {1, EACCES, 0, 0}, "pfx: Permission denied\n"},
        {1, {1, 0, 0, 0}, "pfx: Error 0\n"},
        {1, {1, -4, 0, 0}, "pfx: Error -4\n"},
        {1, {1, 100000, 0, 0}, "pfx: Error 100000\n"},
        {1, {2, 0, 0, 0}, "pfx: Error 0\n"},
        {1, {2, 0, ENOENT, 0}, "pfx: No such file or directory\n"},
        {1, {2, 0, 0x10000 + ENOENT, 0}, "pfx: No such file or directory\n"}, // low 16 bits
        {1, {2, 0, 0x10000, 0}, "pfx: Error 0\n"},
        {1, {2, 0, 183, 0}, "pfx: The object already exists.\n"},
        {1, {2, 0, 1060, 0}, "pfx: The service does not exist.\n"},
        {1, {2, 0, 4000, 0}, "pfx: Unknown Windows error number (4000)\n"},
        {1, {2, 0, 0xFFFF, 0}, "pfx: Unknown Windows error number (-1)\n"},
        {1, {2, 0, 0, 10061}, "pfx: Error 0\n"}, // error 2 reads the OS word
        {1, {29, 0, 5, 0}, "pfx: Error 0\n"},    // error 29 the socket word
        {1, {29, 0, 0, 10061}, "pfx: Connection refused\n"},
        {1, {29, 0, 0, 10000}, "pfx: 0: No error\n"},
        {1, {29, 0, 0, 10017}, "pfx: 17: Unknown Error\n"},
        {1, {29, 0, 0, 10093}, "pfx: WSANOTINITIALIZED - WSAStartup has not been called.\n"},
        {1, {29, 0, 0, 10094}, "pfx: 94: Unknown Error\n"},
        {1, {29, 0, 0, 10095}, "pfx: Unknown Windows error number (10095)\n"},
        {1, {29, 0, 0, 9999}, "pfx: Unknown Windows error number (9999)\n"},
        {1, {7, EACCES, 5, 10054}, nullptr},
        {1, {0, EACCES, 5, 10054}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << " " << c.state);
        ASSERT_TRUE(XutPerrorSetEnable(c.enabled));
        OutputCapture out;
        Put(c.state);
        EXPECT_TRUE(XutPerror("pfx"));
        EXPECT_EQ(out.text(), c.line ? c.line : "");
    }
}

TEST(Perror, ArgumentsAreChecked) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutPerror(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // Starts at 5 so that the 0 must have been written by the call; printing is off until it is
    // enabled.
    X_INT4 flag = 5;
    EXPECT_TRUE(XutPerrorGetEnable(&flag));
    EXPECT_EQ(flag, 0);
    for (X_INT4 bad : {2, -1}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutPerrorSetEnable(bad));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_TRUE(XutPerrorSetEnable(1));
    EXPECT_TRUE(XutPerrorGetEnable(&flag));
    EXPECT_EQ(flag, 1);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutPerrorGetEnable(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Perror, LineEndTrimCutsOnlyTheEnd) {
    // A mixed run of line ends goes as a whole: "text\n\r\n" loses three characters. A break with
    // text after it stays.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"text\r\n", "text"}, {"text\n\r\n", "text"}, {"\r\n", ""},
        {"a\r\nb", "a\r\nb"}, {"", ""},               {"plain", "plain"},
    };
    for (const Case &c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        plex::ut::TrimLineEnd(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(ErrText, RowsAndTheNumbersBetweenThem) {
    // Rows stand next to unused numbers, such as 22 and 23 between 21 and 24, to catch a lookup
    // that settles for the nearest row. 0, -1 and the largest 32-bit value must reach the same
    // fallback text.
    struct Case {
        X_INT4 num;
        const char *text;
    } cases[] = {
        {1, "C"},
        {3, "NULL pointer"},
        {8, "doesn't exist"},
        {21, "type unknown"},
        {22, "unknown error 22"},
        {23, "unknown error 23"},
        {24, "file corrupt"},
        {34, "session abandoned"},
        {35, "unknown error 35"},
        {499, "unknown error 499"},
        {500, "connection initialization failed"},
        {501, "unknown error 501"},
        {524, "recf queued in driver"},
        {4008, "unknown error 4008"},
        {4022, "server creation rejected"},
        {8002, "no encrypt key"},
        {24003, "proxy server error"},
        {24004, "unknown error 24004"},
        {0, "unknown error 0"},
        {-1, "unknown error -1"},
        {2147483647, "unknown error 2147483647"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(XutErrNumToStr(c.num), c.text) << c.num;
    XutErrNumSet(X_ERR_MSG_CORRUPT);
    EXPECT_STREQ(XutErrStrGet(), "message corrupt");
}

TEST(ErrText, CreateAddsANewNumberAndKeepsAnExistingText) {
    OutputCapture out;
    // Static because the table keeps the pointer and not a copy, so the text has to outlive the
    // test.
    static const char kNew[] = "application failure";
    XutErrNumSet(X_ERR_NONE);
    EXPECT_TRUE(XutErrStrCreate(70001, kNew));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND); // the insert looked the new number up first
    EXPECT_EQ(XutErrNumToStr(70001), kNew); // the pointer itself is kept
    EXPECT_EQ(out.text(), "");

    // Creating a number that exists still gives TRUE, but the old text stays and a warning is
    // printed; both warnings are checked together further down.
    EXPECT_TRUE(XutErrStrCreate(3, "replaced?"));
    EXPECT_STREQ(XutErrNumToStr(3), "NULL pointer");
    EXPECT_TRUE(XutErrStrCreate(70001, "again"));
    EXPECT_EQ(XutErrNumToStr(70001), kNew);
    EXPECT_EQ(out.text(), "VES-VT-0000-W XutHashInsert: key 3 already exists in hash table\n"
                          "VES-VT-0000-W XutHashInsert: key 70001 already exists in hash table\n");

    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutErrStrCreate(70002, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_STREQ(XutErrNumToStr(70002), "unknown error 70002");
}

TEST(ErrText, UnknownTextsOfTwoThreadsAreTheirOwn) {
    XutInitThreads();
    std::barrier both(2);
    auto worker = [&](X_INT4 num) {
        // The fallback text is formatted into the calling thread's own record, so the pointer
        // equals buf1 there and the other thread's text does not replace it.
        const char *text = XutErrNumToStr(num);
        both.arrive_and_wait(); // the other thread has formatted its own meanwhile
        EXPECT_EQ(text, XutGetLibTsdValue()->buf1);
        EXPECT_EQ(std::string(text), "unknown error " + std::to_string(num));
    };
    std::thread a(worker, 90001);
    std::thread b(worker, 90002);
    a.join();
    b.join();
}

TEST(DebugFlags, OneProcessWideArrayStartingAtZero) {
    // Needs a process where no flag has been set yet. Indexes run from 0 to 255, and a flag
    // written through one pointer is seen through the next one fetched.
    X_UCHAR *flags = XutGetDebugFlags();
    ASSERT_NE(flags, nullptr);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(flags[i], 0) << i;
    flags[3] = 1;
    flags[255] = 1;
    EXPECT_EQ(XutGetDebugFlags()[3], 1);
    EXPECT_EQ(XutGetDebugFlags(), flags);
}

} // namespace

// Every X_ERR_ constant of the public header, with the text its comment gives, is a row of
// the error table, and every row of the table has its constant.
TEST(ErrText, EveryConstantIsARowAndEveryRowAConstant) {
    std::ifstream header(std::string(PLEXCORE66_SOURCE_DIR) + "/include/plexcore/ut/err.h");
    ASSERT_TRUE(header.good());
    // The groups are the constant, its number and the quoted text. A line in another form is
    // skipped silently, so the count of 75 below is what reveals a row that no longer matches.
    const std::regex row(R"re(^#define (X_ERR_\w+) (\d+) /\* "(.*)" \*/$)re");
    std::map<X_INT4, std::string> named;
    std::string line;
    while (std::getline(header, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        X_INT4 num = std::stoi(m[2]);
        EXPECT_TRUE(named.emplace(num, m[1]).second) << m[1] << " repeats " << num;
        EXPECT_STREQ(XutErrNumToStr(num), m[3].str().c_str()) << m[1];
    }
    EXPECT_EQ(named.size(), 75u);
    // The other direction: a number whose text is not the fallback has a row and so must have a
    // constant. Numbers above 30000 are not looked at, which keeps ones added at run time, such as
    // 70001, out of the check.
    for (X_INT4 num = 0; num <= 30000; num++) {
        std::string unknown = "unknown error " + std::to_string(num);
        if (XutErrNumToStr(num) != unknown) {
            EXPECT_EQ(named.count(num), 1u) << num << " \"" << XutErrNumToStr(num) << "\" has no name";
        }
    }
}
