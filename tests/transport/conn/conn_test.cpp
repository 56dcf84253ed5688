// The connection record: defaults, setters and getters with their errors, ioctl, locks,
// the thread switch, reference counting and tear-down.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/sync.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/alloc.h"
#include "tests/support/allocfail.h"
#include "tests/support/output.h"
#include "tests/support/wait.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::ConnOnScript;
using plex::test::WriteBuffersSound;

// ---- defaults and argument checks, one table

struct Case {
    const char *name;
    // Gets a fresh connection and gives the row's verdict. Rows that test a getter compare the
    // value inside the call, so FALSE may mean a failed call or a wrong value.
    std::function<X_BOOL(Xconn)> call;
    X_BOOL unlinked;     // result without a link
    X_INT4 unlinked_err; // error without a link (X_ERR_NONE: not checked)
    X_BOOL linked;       // result with the scripted link
    // X_ERR_NONE next to an expected FALSE leaves the error unchecked. Next to an expected TRUE,
    // RunCases still demands that the call left the error number at X_ERR_NONE.
    X_INT4 linked_err;
};

// Binds a getter to the value it should deliver. The rows name T explicitly because the expected
// value alone would deduce the wrong type: 65535 is an int while XconnGetCharFormat writes an
// X_UINT2, and nullptr has a type of its own.
template <typename T> std::function<X_BOOL(Xconn)> Is(X_BOOL (*get)(Xconn, T *), T want) {
    return [get, want](Xconn c) -> X_BOOL {
        T v{};
        return get(c, &v) && v == want;
    };
}
// Text counterpart of Is: the characters are compared, since equal pointers are not promised. The
// null test has to stand before strcmp, which may not be given a null pointer.
std::function<X_BOOL(Xconn)> IsText(X_BOOL (*get)(Xconn, X_CONST_STR *), const char *want) {
    return [get, want](Xconn c) -> X_BOOL {
        X_CONST_STR v = nullptr;
        return get(c, &v) && v != nullptr && std::strcmp(v, want) == 0;
    };
}
std::function<X_BOOL(Xconn)> Timeout(X_INT4 kind) {
    return [kind](Xconn c) -> X_BOOL {
        // Starts at a value other than the expected default, so a getter that returns TRUE without
        // writing its output cannot pass for 0.0.
        X_REAL8 v = -1.0;
        return XconnGetTimeout(c, kind, &v) && v == 0.0;
    };
}

constexpr X_INT4 kNone = X_ERR_NONE;
// Expected wherever a call needs a link and the connection has none. The three socket rows expect
// it on the scripted link as well, so there it means a link of the wrong kind.
constexpr X_INT4 kNoLink = X_ERR_TYPE_MISMATCH;

// The table is built on the first call and shared by both runs. Each row carries the expectations
// for a connection with and without a link, so a new row has to fill in both pairs.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        // defaults
        {"name", IsText(XconnGetName, "<NO NAME>"), TRUE, kNone, TRUE, kNone},
        {"read size", Is<X_INT4>(XconnGetReadSize, 8192), TRUE, kNone, TRUE, kNone},
        {"auto flush", Is<X_INT4>(XconnGetAutoFlushSize, 8192), TRUE, kNone, TRUE, kNone},
        {"read timeout", Timeout(0), TRUE, kNone, TRUE, kNone},
        {"write timeout", Timeout(1), TRUE, kNone, TRUE, kNone},
        {"keep alive timeout", Timeout(2), TRUE, kNone, TRUE, kNone},
        {"delivery timeout", Timeout(3), TRUE, kNone, TRUE, kNone},
        {"int format", Is<X_INT4>(XconnGetIntFormat, -1), TRUE, kNone, TRUE, kNone},
        {"real format", Is<X_INT4>(XconnGetRealFormat, -1), TRUE, kNone, TRUE, kNone},
        {"char format", Is<X_UINT2>(XconnGetCharFormat, 65535), TRUE, kNone, TRUE, kNone},
        {"pid", Is<X_INT4>(XconnGetPid, -1), TRUE, kNone, TRUE, kNone},
        {"unique subject", IsText(XconnGetUniqueSubject, "<NO UNIQUE_SUBJECT>"), TRUE, kNone, TRUE,
         kNone},
        {"node", IsText(XconnGetNode, "<NO NODE>"), TRUE, kNone, TRUE, kNone},
        {"user", IsText(XconnGetUser, "<NO USER>"), TRUE, kNone, TRUE, kNone},
        {"arch", IsText(XconnGetArch, "<NO ARCH>"), TRUE, kNone, TRUE, kNone},
        {"gmd base", IsText(XconnGetGmdBaseName, "<NO GMD>"), TRUE, kNone, TRUE, kNone},
        {"gmd dir", Is<X_CONST_STR>(XconnGetGmdDirName, nullptr), TRUE, kNone, TRUE, kNone},
        {"num queued", Is<X_INT4>(XconnGetNumQueued, 0), TRUE, kNone, TRUE, kNone},
        {"read buffer", Is<X_INT4>(XconnBufferGetReadSize, 0), TRUE, kNone, TRUE, kNone},
        {"write buffer", Is<X_INT4>(XconnBufferGetWriteSize, 0), TRUE, kNone, TRUE, kNone},
        {"write size", Is<X_INT4>(XconnGetWriteSize, 0), TRUE, kNone, TRUE, kNone},
        {"keep alive block", Is<X_INT4>(XconnGetKeepAliveBlockMode, 1), TRUE, kNone, TRUE, kNone},
        {"blocking close", Is<X_INT4>(XconnGetBlockingClose, 1), TRUE, kNone, TRUE, kNone},
        {"gmd max", Is<X_INT4>(XconnGetGmdMaxSize, 0), TRUE, kNone, TRUE, kNone},
        {"gmd pending", Is<X_INT4>(XconnGetGmdNumPending, 0), TRUE, kNone, TRUE, kNone},
        {"user prop", Is<X_PTR>(XconnGetUserProp, nullptr), TRUE, kNone, TRUE, kNone},
        {"msgs sent", Is<X_INT4>(XconnTrafficGetMsgsSent, 0), TRUE, kNone, TRUE, kNone},
        {"msgs recv", Is<X_INT4>(XconnTrafficGetMsgsRecv, 0), TRUE, kNone, TRUE, kNone},
        {"bytes sent", Is<X_INT4>(XconnTrafficGetBytesSent, 0), TRUE, kNone, TRUE, kNone},
        {"bytes recv", Is<X_INT4>(XconnTrafficGetBytesRecv, 0), TRUE, kNone, TRUE, kNone},
        // setters and their errors
        {"name NULL", [](Xconn c) { return XconnSetName(c, nullptr); }, FALSE, X_ERR_NULL_POINTER,
         FALSE, X_ERR_NULL_POINTER},
        {"link NULL", [](Xconn c) { return XconnSetLink(c, nullptr); }, FALSE, X_ERR_NULL_POINTER,
         FALSE, X_ERR_NULL_POINTER},
        {"read size 0", [](Xconn c) { return XconnSetReadSize(c, 0); }, FALSE,
         X_ERR_VALUE_TOO_SMALL, FALSE, X_ERR_VALUE_TOO_SMALL},
        {"read size 1", [](Xconn c) { return XconnSetReadSize(c, 1); }, TRUE, kNone, TRUE, kNone},
        {"block mode 2", [](Xconn c) { return XconnSetBlockMode(c, 2); }, FALSE,
         X_ERR_VALUE_INVALID, FALSE, X_ERR_VALUE_INVALID},
        {"block mode 0", [](Xconn c) { return XconnSetBlockMode(c, 0); }, FALSE, kNoLink, TRUE,
         kNone},
        {"get block mode",
         [](Xconn c) {
             // Just the result and the error matter in this row; the mode read is not compared.
             // SettersStoreWhatGettersRead checks the value itself.
             X_INT4 m;
             return XconnGetBlockMode(c, &m);
         },
         FALSE, kNoLink, TRUE, kNone},
        {"ioctl NULL list", [](Xconn c) { return XconnIoctl(c, 1, nullptr); }, FALSE,
         X_ERR_NULL_POINTER, FALSE, X_ERR_NULL_POINTER},
        {"timeout kind 4", [](Xconn c) { return XconnSetTimeout(c, 4, 1.0); }, FALSE,
         X_ERR_VALUE_INVALID, FALSE, X_ERR_VALUE_INVALID},
        {"timeout -0.5", [](Xconn c) { return XconnSetTimeout(c, 0, -0.5); }, FALSE,
         X_ERR_VALUE_TOO_SMALL, FALSE, X_ERR_VALUE_TOO_SMALL},
        {"get timeout kind -1",
         [](Xconn c) {
             // Together with the "timeout kind 4" row this fixes the range of kinds from both
             // sides: 0 to 3 are taken, -1 and 4 are refused.
             X_REAL8 t;
             return XconnGetTimeout(c, -1, &t);
         },
         FALSE, X_ERR_VALUE_INVALID, FALSE, X_ERR_VALUE_INVALID},
        {"keep alive block 2", [](Xconn c) { return XconnSetKeepAliveBlockMode(c, 2); }, FALSE,
         X_ERR_VALUE_INVALID, FALSE, X_ERR_VALUE_INVALID},
        {"auto flush -1", [](Xconn c) { return XconnSetAutoFlushSize(c, -1); }, TRUE, kNone, TRUE,
         kNone},
        {"auto flush -2", [](Xconn c) { return XconnSetAutoFlushSize(c, -2); }, FALSE,
         X_ERR_VALUE_TOO_SMALL, FALSE, X_ERR_VALUE_TOO_SMALL},
        {"gmd dir NULL", [](Xconn c) { return XconnSetGmdDirName(c, nullptr); }, FALSE,
         X_ERR_NULL_POINTER, FALSE, X_ERR_NULL_POINTER},
        {"gmd base NULL", [](Xconn c) { return XconnSetGmdBaseName(c, nullptr); }, FALSE,
         X_ERR_NULL_POINTER, FALSE, X_ERR_NULL_POINTER},
        {"blocking close 3", [](Xconn c) { return XconnSetBlockingClose(c, 3); }, FALSE,
         X_ERR_VALUE_INVALID, FALSE, X_ERR_VALUE_INVALID},
        {"gmd failure proc 2", [](Xconn c) { return XconnSetGmdFailureProc(c, 2); }, FALSE,
         X_ERR_VALUE_INVALID, FALSE, X_ERR_VALUE_INVALID},
        {"socket", [](Xconn c) { return XconnSetSocket(c, 3); }, FALSE, kNoLink, FALSE, kNoLink},
        {"get socket",
         [](Xconn c) {
             // The socket getters and the setter fail even when linked, because the scripted link
             // does not provide a socket. That is why both halves of these rows expect the same
             // error.
             int s;
             return XconnGetSocket(c, &s);
         },
         FALSE, kNoLink, FALSE, kNoLink},
        {"get xt source",
         [](Xconn c) {
             int s;
             return XconnGetXtSource(c, &s);
         },
         FALSE, kNoLink, FALSE, kNoLink},
        {"flush", [](Xconn c) { return XconnFlush(c); }, FALSE, kNoLink, TRUE, kNone},
        {"get name NULL out", [](Xconn c) { return XconnGetName(c, nullptr); }, FALSE,
         X_ERR_NULL_POINTER, FALSE, X_ERR_NULL_POINTER},
        {"get pid NULL out", [](Xconn c) { return XconnGetPid(c, nullptr); }, FALSE,
         X_ERR_NULL_POINTER, FALSE, X_ERR_NULL_POINTER},
        {"write size NULL out", [](Xconn c) { return XconnGetWriteSize(c, nullptr); }, FALSE,
         X_ERR_NULL_POINTER, FALSE, X_ERR_NULL_POINTER},
    };
    return cases;
}

// Runs the table once, with or without the scripted link, and picks the matching half of each row.
// The EXPECT checks let the remaining rows run after a mismatch, and the row name in the message
// tells which one failed.
void RunCases(bool linked) {
    for (const Case &c : Cases()) {
        // A new connection per row keeps rows independent. Otherwise "read size 1" would leave its
        // setting behind for rows that expect the defaults.
        ConnOnScript on(linked);
        ASSERT_NE(on.conn, nullptr);
        // Cleared after the connection is made and right before the call, so that whatever is read
        // afterwards was set by the call under test and not by set-up or an earlier row.
        XutErrNumSet(X_ERR_NONE);
        X_BOOL result = c.call(on.conn);
        X_BOOL want = linked ? c.linked : c.unlinked;
        X_INT4 err = linked ? c.linked_err : c.unlinked_err;
        EXPECT_EQ(result, want) << c.name;
        if (err != kNone) {
            EXPECT_EQ(XutErrNumGet(), err) << c.name;
        } else if (want) {
            // Success must leave the error number alone. For "read size 1" the expected result is
            // TRUE with kNone, so the number set to X_ERR_NONE above has to be unchanged here.
            EXPECT_EQ(XutErrNumGet(), X_ERR_NONE) << c.name << ": success changed the error";
        }
    }
}

TEST(ConnRecord, DefaultsAndArgumentChecksWithoutLink) {
    RunCases(false);
}

TEST(ConnRecord, DefaultsAndArgumentChecksOnScriptedLink) {
    RunCases(true);
}

TEST(ConnRecord, NullConnectionIsRefusedEverywhere) {
    X_INT4 i = 0;
    X_REAL8 r = 0;
    X_CONST_STR s = nullptr;
    // A real list is passed to XconnIoctl so that the connection is the one null argument; a null
    // list gives the same error and would hide which check fired.
    XutProperties props = XutPropertiesCreate();
    std::vector<std::function<X_BOOL()>> calls = {
        [&] { return XconnSetName(nullptr, "a"); },
        [&] { return XconnSetReadSize(nullptr, 5); },
        [&] { return XconnSetTimeout(nullptr, 0, 1.0); },
        [&] { return XconnSetUserProp(nullptr, nullptr); },
        [&] { return XconnIoctl(nullptr, 1, props); },
        [&] { return XconnGetName(nullptr, &s); },
        [&] { return XconnGetTimeout(nullptr, 0, &r); },
        [&] { return XconnGetNumQueued(nullptr, &i); },
        [&] { return XconnLock(nullptr); },
        [&] { return XconnDestroy(nullptr); },
        [&] { return XconnRelease(nullptr); },
        [&] { return XconnFlush(nullptr); },
        [&] { return XconnFlushEx(nullptr, 10); },
        [&] { return XconnSetGmdMaxSize(nullptr, 10); },
    };
    for (size_t k = 0; k < calls.size(); k++) {
        // Reset before every call, since all of them expect the same error and a leftover from the
        // previous one would satisfy the check.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(calls[k]()) << k;
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER) << k;
    }
    XutErrNumSet(X_ERR_NONE);
    // Kept out of the table and judged by the error number alone, as its return value plays no
    // part here.
    XconnSetWriteSize(nullptr, 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutPropertiesDestroy(props);
}

TEST(ConnRecord, SettersStoreWhatGettersRead) {
    ConnOnScript on;
    ASSERT_TRUE(XconnSetName(on.conn, "peer"));
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XconnGetName(on.conn, &name));
    EXPECT_STREQ(name, "peer");
    // Gives each kind its own value, 1.5, 2.5, 3.5 and 4.5. These are exact in binary floating
    // point, so comparing with EXPECT_EQ is sound.
    for (X_INT4 kind = 0; kind < 4; kind++) {
        ASSERT_TRUE(XconnSetTimeout(on.conn, kind, 1.5 + kind));
        X_REAL8 t = 0;
        ASSERT_TRUE(XconnGetTimeout(on.conn, kind, &t));
        EXPECT_EQ(t, 1.5 + kind);
    }
    // The address of a local serves as an opaque pointer: it is stored and handed back, and the
    // test compares it without reading through it.
    int word = 0;
    ASSERT_TRUE(XconnSetUserProp(on.conn, &word));
    X_PTR prop = nullptr;
    ASSERT_TRUE(XconnGetUserProp(on.conn, &prop));
    EXPECT_EQ(prop, &word);
    ASSERT_TRUE(XconnSetBlockMode(on.conn, 0));
    // Looks at the device behind the link, which shows that the setter passes the mode on and does
    // not merely remember it in the connection.
    EXPECT_EQ(on.device->block_mode, 0);
    X_INT4 mode = -1;
    ASSERT_TRUE(XconnGetBlockMode(on.conn, &mode));
    EXPECT_EQ(mode, 0);
    XipcLink link = nullptr;
    ASSERT_TRUE(XconnGetLink(on.conn, &link));
    EXPECT_EQ(link, on.link);
}

// The counters stay in the range 0 to 2147483647 and never turn negative. One past the top gives
// 0, and 2147483000 + 1000 = 2147484000, less 2147483648, leaves 352.
TEST(ConnRecord, TrafficCountersWrapAtTwoToTheThirtyOne) {
    X_INT4 counter = 2147483647;
    plex::conn::TrafficAdd(&counter, 1);
    EXPECT_EQ(counter, 0);
    counter = 2147483000;
    plex::conn::TrafficAdd(&counter, 1000);
    EXPECT_EQ(counter, 352);
}

TEST(ConnRecord, ReadSizeOptionIsClamped) {
    XutOption opt = XutOptionLookup("_conn_read_size_init");
    ASSERT_NE(opt, nullptr);
    // Three cases: 0.0 is raised to the minimum of 1, 5e12 is cut to 1 << 29 (536870912), and 64.9
    // loses its fraction to become 64.
    for (auto [value, want] : {std::pair<double, X_INT4>{0.0, 1}, {5e12, 1 << 29}, {64.9, 64}}) {
        ASSERT_TRUE(XutOptionSetNum(opt, value));
        // Made after the option is set, because the initial read size is taken when the connection
        // is created.
        ConnOnScript on(false);
        X_INT4 size = 0;
        ASSERT_TRUE(XconnGetReadSize(on.conn, &size));
        EXPECT_EQ(size, want) << value;
        // The read buffer is allocated at twice the read size. At the upper clamp that is 1 << 30,
        // which still fits a signed 32-bit integer, so raising the clamp would affect this product
        // too.
        EXPECT_EQ(on.conn->read_buf.allocated_size, 2 * want);
    }
}

TEST(ConnRecord, SodNumberStartsAtZbsodsno) {
    struct Row {
        const char *value;
        X_UINT4 want;
    };
    // The text is reduced to 32 unsigned bits: 4294967301 is 2 to the 32nd plus 5 and yields 5,
    // "-1" yields all bits set, and text without a number yields 0.
    for (Row row : {Row{"41", 41}, Row{"abc", 0}, Row{"4294967301", 5}, Row{"-1", 0xffffffffu}}) {
        setenv("ZBSODSNO", row.value, 1);
        // Created inside the loop, after setenv, since the variable is read while a connection is
        // being made.
        ConnOnScript on(false);
        EXPECT_EQ(on.conn->sod_seq_num, row.want) << row.value;
    }
    // Removed so that later connections do not inherit the last row's value, and to check that an
    // absent variable starts the number at 0.
    unsetenv("ZBSODSNO");
    ConnOnScript on(false);
    EXPECT_EQ(on.conn->sod_seq_num, 0u);
}

// ---- ioctl

TEST(ConnIoctl, ConnectionKeysAreTakenOutOfTheList) {
    ConnOnScript on;
    XutProperties props = XutPropertiesCreate();
    XutPropertiesSet(props, "conn.auto_sod", "TRUE");
    ASSERT_TRUE(XconnIoctl(on.conn, 1, props));
    EXPECT_EQ(on.conn->auto_sod, 1);
    // The device still holds -1, its mark for no ioctl yet. Once the connection has taken its own
    // key nothing is left for the link, so the call ends there with success.
    EXPECT_EQ(on.device->ioctl_operation, -1) << "the link was called";
    X_INT4 count = -1;
    XutPropertiesGetCount(props, &count);
    EXPECT_EQ(count, 0);

    // The flag is 1 from the step before, so "yes" turning it to 0 is a visible change: this text
    // does not count as true.
    XutPropertiesSet(props, "conn.auto_sod", "yes");
    XutPropertiesSet(props, "conn.protocol_version", "65613");
    XutPropertiesSet(props, "link.other", "1");
    ASSERT_TRUE(XconnIoctl(on.conn, 1, props));
    EXPECT_EQ(on.conn->auto_sod, 0);
    // 65613 is 65536 + 77, so keeping 16 bits leaves 77.
    EXPECT_EQ(on.conn->protocol_version, 77); // the low 16 bits
    EXPECT_EQ(on.device->ioctl_operation, 1);
    // The link receives a list from which both connection keys are gone, leaving the single key
    // that the connection does not handle itself.
    ASSERT_EQ(on.device->ioctl_props.size(), 1u);
    EXPECT_EQ(on.device->ioctl_props[0].first, "link.other");

    // Other operations go to the link whole.
    XutPropertiesSet(props, "conn.auto_sod", "true");
    ASSERT_TRUE(XconnIoctl(on.conn, 0, props));
    EXPECT_EQ(on.device->ioctl_operation, 0);
    // The list said "true", yet the flag keeps its 0: the connection reads its own keys for
    // operation 1 and leaves them alone for operation 0.
    EXPECT_EQ(on.conn->auto_sod, 0);
    XutPropertiesDestroy(props);

    ConnOnScript unlinked(false);
    // Even an empty list needs a link here, so the unlinked connection answers with the type
    // mismatch.
    props = XutPropertiesCreate();
    EXPECT_FALSE(XconnIoctl(unlinked.conn, 1, props));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    XutPropertiesDestroy(props);
}

// ---- guaranteed-delivery settings

TEST(ConnGmd, NamesAreRefusedOnceTheSpoolIsOpen) {
    ConnOnScript on;
    // The base name has to be set before the maximum size, because setting the size opens the
    // spool and from then on both names are fixed.
    ASSERT_TRUE(XconnSetGmdBaseName(on.conn, "base"));
    ASSERT_TRUE(XconnSetGmdMaxSize(on.conn, 5000));
    X_INT4 max = 0;
    ASSERT_TRUE(XconnGetGmdMaxSize(on.conn, &max));
    EXPECT_EQ(max, 5000);
    EXPECT_FALSE(XconnSetGmdBaseName(on.conn, "other"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_IN_USE);
    EXPECT_FALSE(XconnSetGmdDirName(on.conn, "dir"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_IN_USE);
    X_CONST_STR name = nullptr;
    // Reads the name back to show that the refused setter left the earlier one in place.
    XconnGetGmdBaseName(on.conn, &name);
    EXPECT_STREQ(name, "base");
    // The spool is already open at this point, so an explicit create reports that it exists and
    // does not start a second one.
    EXPECT_FALSE(XconnGmdFileCreate(on.conn));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
}

TEST(ConnGmd, MaxSizeWithoutAutomaticDeliveryIsRefused) {
    ConnOnScript on;
    // Written straight into the record to put the connection into this state. The refusal must
    // also come before any spool is made, which the null check below confirms.
    on.conn->auto_gmd = 0;
    EXPECT_FALSE(XconnSetGmdMaxSize(on.conn, 10));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(on.conn->spool, nullptr);
}

// ---- locks, with two threads

class ConnLocks : public ::testing::Test {
  protected:
    // The switch has to come before the first connection of the process: one made without it, even
    // if since destroyed, makes the switch fail. The locks themselves are made with each
    // connection, so it must also precede the fixture in every test.
    void SetUp() override { ASSERT_TRUE(XconnInitThreads()); }
};

// Runs call in another thread while this one holds a lock; true when the call finished
// before the lock was released.
bool FinishesWhileHeld(const std::function<void()> &take, const std::function<void()> &release,
                       const std::function<void()> &call) {
    // Taken on this thread while the call runs on another, so the two really compete for the lock.
    take();
    std::atomic<bool> done{false};
    std::thread other([&] {
        call();
        done = true;
    });
    // A call that does not wait ends at once; one that waits is still waiting after it.
    bool finished = plex::test::WaitFor([&] { return done.load(); });
    // The call is still blocked, so the lock must be released before the join; joining first would
    // leave both threads waiting for each other.
    if (!finished) {
        release();
        other.join();
        return false;
    }
    // The call has already ended, so the order matters less here, but the lock must be given up
    // before the caller's connection goes away.
    release();
    other.join();
    return true;
}

TEST_F(ConnLocks, LockedAccessorWaitsForXconnLock) {
    ConnOnScript on;
    XconnLock(on.conn);
    std::atomic<bool> started{false}, done{false};
    std::thread other([&] {
        X_INT4 size = 0;
        // Raised just before the accessor, so the main thread starts its check when the other
        // thread is about to enter and not while it is still being created.
        started = true;
        XconnGetReadSize(on.conn, &size);
        done = true;
    });
    // Once the other thread runs, it stays in the accessor until the lock is released.
    ASSERT_TRUE(plex::test::WaitFor([&] { return started.load(); }));
    // Hands the processor over repeatedly, so that an accessor that did not wait would have time
    // to finish and set done before the check.
    for (int i = 0; i < 100; i++)
        std::this_thread::yield();
    EXPECT_FALSE(done.load());
    // Has to come before the join, since the other thread can leave the accessor only after this
    // release.
    XconnUnlock(on.conn);
    other.join();
    EXPECT_TRUE(done.load());
}

TEST_F(ConnLocks, UnlockedGettersAndWriteLookupDoNotWaitForTheReadLock) {
    ConnOnScript on;
    // Locks the read lock directly and not through XconnLock, so that the read lock is the one
    // thing held and a wait can be blamed on it.
    auto take = [&] { XutMutexLock(on.conn->read_lock, -1.0); };
    auto release = [&] { XutMutexUnlock(on.conn->read_lock); };
    // All calls share one thread run, so a single one that waited would keep the whole body from
    // finishing. TRUE therefore clears every call in the list at once.
    EXPECT_TRUE(FinishesWhileHeld(take, release, [&] {
        X_INT4 v;
        X_PTR p;
        X_CONST_STR s;
        XipcLink l;
        XconnGetIntFormat(on.conn, &v);
        XconnGetWriteSize(on.conn, &v);
        XconnGetUserProp(on.conn, &p);
        XconnGetUniqueSubject(on.conn, &s);
        XconnGetLink(on.conn, &l);
        XconnSetUserProp(on.conn, nullptr);
        XconnWriteCbLookup(
            on.conn, nullptr, [](X_PTR, X_PTR, X_PTR) {}, nullptr);
    }));
}

TEST_F(ConnLocks, SendingAndFlushingDoNotWaitForTheReadLock) {
    ConnOnScript on;
    auto take = [&] { XutMutexLock(on.conn->read_lock, -1.0); };
    auto release = [&] { XutMutexUnlock(on.conn->read_lock); };
    EXPECT_TRUE(FinishesWhileHeld(take, release, [&] {
        // The message is made and destroyed on the sending thread, so the main thread shares
        // nothing but the connection with it.
        Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-18));
        XconnMsgSend(on.conn, msg);
        XconnFlush(on.conn);
        XmsgDestroy(msg);
    }));
    // Proves that data reached the device, since calls that gave up early would also have finished
    // in time. It is read after the helper has joined the thread, so there is no race.
    EXPECT_FALSE(on.device->sent.empty());
}

TEST_F(ConnLocks, AddrefAndDestroyFromTwoThreads) {
    // The test holds this first reference throughout. Every worker adds one before dropping one,
    // so the count stays at 1 or more and no XconnDestroy in the loops can be the last.
    Xconn conn = XconnCreate();
    ASSERT_NE(conn, nullptr);
    constexpr int kRounds = 2000;
    auto work = [conn] {
        for (int i = 0; i < kRounds; i++) {
            XconnAddref(conn);
            XconnDestroy(conn);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads make 2000 balanced pairs each, so a single lost update among the 8000 changes
    // would leave a count other than 1.
    EXPECT_EQ(conn->ref_count, 1);
    EXPECT_TRUE(XconnDestroy(conn));
}

// ---- the thread switch

TEST(ConnThreadSwitch, AfterAConnectionIsFatal) {
    // In this style GoogleTest starts the binary afresh for the child process, which avoids
    // forking a process that may have other threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child process, so its environment setting and error stream do not touch
    // the other tests. The connection is destroyed before the switch on purpose: having made one
    // is enough, it need not be alive.
    EXPECT_DEATH(
        {
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);
            XutSetFatalErrorFile(stderr);
            Xconn conn = XconnCreate();
            XconnDestroy(conn);
            XconnInitThreads();
        },
        "Trying to initialize threads AFTER creating one or more connections");
}

TEST(ConnThreadSwitch, AfterAConnectionFailsWhenTheFatalPathReturns) {
    // Makes the fatal path return, so the error code can be checked in this process. It is removed
    // at the end so that fatal errors stop the program again.
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    Xconn conn = XconnCreate();
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XconnInitThreads());
    EXPECT_EQ(XutErrNumGet(), X_ERR_INVALID_STATE);
    // The connection made before keeps working without locks.
    EXPECT_EQ(conn->read_lock, nullptr);
    // Locking succeeds although there is no lock to take, so callers can bracket their work the
    // same way in both modes.
    EXPECT_TRUE(XconnLock(conn));
    EXPECT_TRUE(XconnSetName(conn, "still"));
    EXPECT_TRUE(XconnUnlock(conn));
    EXPECT_TRUE(XconnDestroy(conn));
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

TEST(ConnThreadSwitch, ConnectionsAfterTheSwitchHaveLocksAndTypes) {
    ASSERT_TRUE(XconnInitThreads());
    // A repeated switch succeeds and does no harm, unlike one that follows a connection made
    // without it.
    ASSERT_TRUE(XconnInitThreads());
    // Looked up before any connection is made here, so the callback types must come from the
    // switch and not from XconnCreate.
    for (X_INT4 number : {-202, -203, -204, -205, -209, -210, -212})
        EXPECT_NE(XutCbTypeNumLookup(number), nullptr) << number;
    ConnOnScript on;
    EXPECT_NE(on.conn->read_lock, nullptr);
    EXPECT_NE(on.conn->write_lock, nullptr);
    EXPECT_NE(on.conn->process_lock, nullptr);
    EXPECT_NE(on.conn->ref_lock, nullptr);
}

// ---- tear-down

XutCbFunc Nothing() {
    return [](X_PTR, X_PTR, X_PTR) {};
}

// A connection holding something of every kind: buffers and a free list, callbacks of
// every kind, the tables, a spool with a message, and its link.
void FillEverything(Xconn conn) {
    // The assertions need a void function, as they leave it by a plain return. A failure here
    // therefore ends the filling but not the calling test.
    XmsgMt mt = XmsgMtLookupByNum(-18);
    XutCbFunc f = Nothing();
    ASSERT_NE(XconnErrorCbCreate(conn, f, nullptr), nullptr);
    ASSERT_NE(XconnConnectCbCreate(conn, f, nullptr), nullptr);
    ASSERT_NE(XconnAcceptCbCreate(conn, f, nullptr), nullptr);
    ASSERT_NE(XconnEncodeCbCreate(conn, f, nullptr), nullptr);
    ASSERT_NE(XconnDecodeCbCreate(conn, f, nullptr), nullptr);
    ASSERT_NE(XconnDefaultCbCreate(conn, f, nullptr), nullptr);
    ASSERT_NE(XconnWriteBufferChangeCbCreate(conn, f, nullptr), nullptr);
    for (auto create : {XconnReadCbCreate, XconnWriteCbCreate, XconnQueueCbCreate,
                        XconnEncryptCbCreate, XconnDecryptCbCreate, XconnProcessCbCreate}) {
        // Each of these kinds is registered twice, once for a message type and once without one,
        // so tear-down meets both the per-type and the general entries.
        ASSERT_NE(create(conn, mt, f, nullptr), nullptr);
        ASSERT_NE(create(conn, nullptr, f, nullptr), nullptr);
    }
    ASSERT_TRUE(XconnSetAutoFlushSize(conn, -1));
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-19));
    ASSERT_TRUE(XmsgSetDest(msg, "/some/where"));
    // The delivery mode leads the send to the spool, which LastReferenceFreesEverything then
    // expects to find on the connection.
    ASSERT_TRUE(XmsgSetDeliveryMode(msg, 1));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(XconnMsgSend(conn, msg));
    // Destroyed before the flush: sending leaves this handle with the caller, and what is queued
    // must not depend on it.
    XmsgDestroy(msg);
    ASSERT_TRUE(XconnFlush(conn));
    msg = XmsgCreate(mt);
    // Sent after the flush and not followed by another, so the connection does not go into
    // tear-down with everything already flushed.
    ASSERT_TRUE(XconnMsgSend(conn, msg));
    XmsgDestroy(msg);
}

TEST(ConnDestroy, LastReferenceFreesEverything) {
    int destroyed = 0;
    Xconn conn = XconnCreate();
    plex::test::ScriptDevice *device = nullptr;
    XipcLink link = plex::test::ScriptLinkCreate(&device);
    // The counter lives outside the device because the device goes away with its link; after the
    // last XconnDestroy the device pointer must not be used.
    device->destroyed = &destroyed;
    XconnSetLink(conn, link);
    FillEverything(conn);
    EXPECT_NE(conn->spool, nullptr);
    // With two references the first XconnDestroy just drops one and the link stays, hence the
    // count of 0. The setter between the two calls shows the connection still works.
    XconnAddref(conn);
    EXPECT_TRUE(XconnDestroy(conn));
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(XconnSetBlockingClose(conn, 0));
    EXPECT_TRUE(XconnDestroy(conn));
    EXPECT_EQ(destroyed, 1); // asan reports anything left behind
}

} // namespace

// ---- refused allocations

namespace {

TEST(ConnAlloc, CreateFailsWholeOnEveryRefusal) {
    // The process-wide tables (options, types) are made first: the sweep is about the
    // connection's own allocations. A trace's option bindings still swallow some refusals
    // of the utility layer, so a creation may succeed past one; a failed creation must
    // fail with 30 and leave nothing behind (asan).
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    XconnDestroy(XconnCreate());
    plex::test::OutputCapture quiet;
    // Refuses the first allocation, then the second, and so on until a creation runs through
    // untouched. If a creation made three allocations, n = 1 to 3 would be refused and n = 4 would
    // end the loop.
    for (long n = 1;; n++) {
        plex::core::FailNthAllocation(n);
        XutErrNumSet(X_ERR_NONE);
        Xconn conn = XconnCreate();
        // Passing 0 switches the refusal off and tells whether it was hit. This has to come before
        // the checks, whose own messages allocate memory.
        bool refused = plex::core::FailNthAllocation(0);
        if (conn == nullptr) {
            EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY) << "allocation " << n;
            continue;
        }
        XconnDestroy(conn);
        // Success alone does not end the sweep, since a refusal may have been absorbed. It ends
        // when n lies beyond the last allocation made.
        if (!refused)
            break;
    }
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

TEST(ConnAlloc, SendLeavesTheQueueAsItWas) {
    // A memory spool: the fallback's report prints through calls that absorb a refusal.
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("ipc_gmd_type"), "memory"));
    ConnOnScript on;
    XconnSetAutoFlushSize(on.conn, -1);
    Xmsg msg = plex::test::StrMsg(3000);
    XmsgSetDeliveryMode(msg, 3);
    Xmsg guaranteed = plex::test::StrMsg(3000);
    XmsgSetDeliveryMode(guaranteed, 2);
    for (Xmsg m : {msg, guaranteed}) {
        X_INT4 before = 0;
        X_INT4 pending_before = 0;
        // The first function takes the state and sends; the second checks the outcome, told
        // whether an allocation was refused during that round.
        plex::test::AllocSweep(
            [&] {
                // Both values are read anew in each round. The queue is emptied after a round but
                // the pending count is not, so a send that succeeded earlier moves the baseline.
                before = on.conn->write_size.load();
                XconnGetGmdNumPending(on.conn, &pending_before);
                return XconnMsgSend(on.conn, m) == TRUE;
            },
            [&](bool refused) {
                EXPECT_TRUE(WriteBuffersSound(on.conn));
                if (refused) {
                    // A refused send must undo itself fully: no part of the message stays queued,
                    // and no guaranteed message is counted as pending that was never sent.
                    EXPECT_EQ(on.conn->write_size.load(), before);
                    X_INT4 pending = 0;
                    XconnGetGmdNumPending(on.conn, &pending);
                    EXPECT_EQ(pending, pending_before);
                }
                // Empties the queue so that rounds do not pile up data and each send starts under
                // the same conditions.
                XconnSetWriteSize(on.conn, 0);
            });
    }
    XmsgDestroy(msg);
    XmsgDestroy(guaranteed);
}

} // namespace
