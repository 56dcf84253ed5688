// The link driver registry: driver records, default definitions, the built-in drivers
// and plug-in loading.
#include <gtest/gtest.h>

#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "transport/link/registry.h"

namespace {

using plex::test::EnvOverride;
using plex::test::OutputCapture;

// These operations exist to pass the null checks of driver creation. They touch neither link nor
// data, so tests may register them without a network.
X_BOOL Create(XipcLink, X_CONST_STR, X_CONST_STR) {
    return TRUE;
}
X_BOOL Accept(XipcLink, XipcLink) {
    return TRUE;
}
X_BOOL Destroy(XipcLink) {
    return TRUE;
}
X_BOOL Check(XipcLink, X_INT4, X_REAL8) {
    return TRUE;
}
X_INT4 Send(XipcLink, const void *, X_INT4) {
    return 0;
}
X_INT4 Recv(XipcLink, void *, X_INT4) {
    return 0;
}
X_BOOL SetBlockMode(XipcLink, X_INT4) {
    return TRUE;
}
X_BOOL GetSource(XipcLink, uintptr_t *) {
    return TRUE;
}
// Returns TRUE where the default stub returns FALSE, so a call through the driver shows which of
// the two is installed.
X_BOOL ConnectBegin(XipcLink, X_CONST_STR, X_CONST_STR) {
    return TRUE;
}

// A complete set of valid arguments for XipcLinkDriverCreate. A test takes a copy and changes the
// fields it wants refused, so an error can be traced to those fields.
struct Ops {
    const char *name = "mine";
    X_INT4 mode = 0, flag = 0;
    XipcLinkCreateFunc server = Create, client = Create;
    XipcLinkAcceptFunc accept = Accept;
    XipcLinkDestroyFunc destroy = Destroy;
    XipcLinkCheckFunc check = Check;
    XipcLinkSendFunc send = Send;
    XipcLinkRecvFunc recv = Recv;
    XipcLinkSetBlockModeFunc block = SetBlockMode;
    XipcLinkGetMultiplexSourceFunc source = GetSource;
};

// The last two arguments, the multiplex setter and the window message, are passed as null and 0.
// Creation accepts that, unlike a null in one of the operations held in Ops.
XipcLinkDriver Make(const Ops &o) {
    return XipcLinkDriverCreate(o.name, o.mode, o.flag, o.server, o.client, o.accept, o.destroy,
                                o.check, o.send, o.recv, o.block, o.source, nullptr, 0);
}

// The checks of XipcLinkDriverCreate come in order: name, then mode and flag, then the
// operations, then a duplicate in any case.
TEST(LinkDriverRegistry, CreateChecksItsArgumentsInOrder) {
    // Some rows carry two faults on purpose. The error that comes back shows which check ran
    // first, so the order itself is tested and not just the single checks.
    struct Case {
        const char *what;
        Ops ops;
        X_INT4 error;
    } cases[] = {
        {"NULL name",
         [] {
             Ops o;
             o.name = nullptr;
             // Mode 9 is out of range as well, yet the expected error is the one for the null
             // name.
             o.mode = 9;
             return o;
         }(),
         X_ERR_NULL_POINTER},
        {"mode 8",
         [] {
             Ops o;
             // Mode 8 is one above the highest accepted value, as the driver with mode 7 at the
             // end of this test shows. The null recv must not be reported first.
             o.mode = 8;
             o.recv = nullptr;
             return o;
         }(),
         X_ERR_VALUE_INVALID},
        {"mode -1",
         [] {
             Ops o;
             o.mode = -1;
             return o;
         }(),
         X_ERR_VALUE_INVALID},
        {"flag 2",
         [] {
             Ops o;
             // The flag takes 0 or 1. As with mode 8, the null recv beside it shows that ranges
             // are checked before operations.
             o.flag = 2;
             o.recv = nullptr;
             return o;
         }(),
         X_ERR_VALUE_INVALID},
        {"NULL recv",
         [] {
             Ops o;
             o.recv = nullptr;
             // The name is already registered, but the null operation is found before the search
             // for duplicates.
             o.name = "tcp";
             return o;
         }(),
         X_ERR_NULL_POINTER},
        {"NULL create_server",
         [] {
             Ops o;
             o.server = nullptr;
             return o;
         }(),
         X_ERR_NULL_POINTER},
        {"NULL get_multiplex_source",
         [] {
             Ops o;
             o.source = nullptr;
             return o;
         }(),
         X_ERR_NULL_POINTER},
        {"tcp again",
         [] {
             Ops o;
             o.name = "tcp";
             return o;
         }(),
         X_ERR_ALREADY_EXISTS},
        {"Tcp again",
         [] {
             Ops o;
             // Protocol names are compared without regard to case, so "Tcp" collides with the
             // built-in "tcp".
             o.name = "Tcp";
             return o;
         }(),
         X_ERR_ALREADY_EXISTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(Make(c.ops), nullptr);
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    Ops ok;
    ok.mode = 7;
    ok.flag = 1;
    // A value that creation would not set by itself, so finding it unchanged shows that success
    // does not touch the error number.
    XutErrNumSet(X_ERR_TIMEOUT);
    XipcLinkDriver driver = Make(ok);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(XipcLinkDriverLookup("MINE"), driver);
    // The name must leave the registry, because other tests register "mine" again and a name still
    // in use would be refused as a duplicate.
    EXPECT_TRUE(XipcLinkDriverDestroy(driver));
    EXPECT_EQ(XipcLinkDriverLookup("mine"), nullptr);
}

// Creation fills the optional operations with stubs, so code that calls them needs no null check.
// A stub checks its pointers first and reports X_ERR_NULL_POINTER; with valid pointers it reports
// X_ERR_UNSUPPORTED.
TEST(LinkDriverRegistry, OptionalOperationsStartAsFailingStubs) {
    XipcLinkDriver driver = Make(Ops{});
    ASSERT_NE(driver, nullptr);
    int dummy = 0;
    // The address of an int stands in for a link. That works because the stubs compare the pointer
    // with null and read nothing behind it.
    auto link = reinterpret_cast<XipcLink>(&dummy);
    X_PTR list = &dummy;
    // Clears the error number before the call, so that an error left by the previous check cannot
    // satisfy this one.
    auto run = [&](const char *what, const std::function<X_BOOL()> &call, X_INT4 error) {
        SCOPED_TRACE(what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(call());
        EXPECT_EQ(XutErrNumGet(), error);
    };
    // The operations are held in atomics, hence the load before the call. A setter can then
    // replace one while another thread reads it.
    run(
        "connect_begin", [&] { return driver->connect_begin.load()(link, "n", "a"); },
        X_ERR_UNSUPPORTED);
    run(
        "connect_begin no node", [&] { return driver->connect_begin.load()(link, nullptr, "a"); },
        X_ERR_NULL_POINTER);
    run(
        "connect_complete", [&] { return driver->connect_complete.load()(link, 1.0); },
        X_ERR_UNSUPPORTED);
    run(
        "connect_complete no link", [&] { return driver->connect_complete.load()(nullptr, 1.0); },
        X_ERR_NULL_POINTER);
    run(
        "send_queued", [&] { return driver->send_queued.load()(link); }, X_ERR_UNSUPPORTED);
    run(
        "send_queued no link", [&] { return driver->send_queued.load()(nullptr); },
        X_ERR_NULL_POINTER);
    run(
        "handshake", [&] { return driver->handshake.load()(link); }, X_ERR_UNSUPPORTED);
    run(
        "handshake no link", [&] { return driver->handshake.load()(nullptr); }, X_ERR_NULL_POINTER);
    run(
        "ioctl", [&] { return driver->ioctl.load()(link, 0, list); }, X_ERR_UNSUPPORTED);
    run(
        "ioctl no argument", [&] { return driver->ioctl.load()(link, 0, nullptr); },
        X_ERR_NULL_POINTER);
    run(
        "ioctl no link", [&] { return driver->ioctl.load()(nullptr, 0, list); },
        X_ERR_NULL_POINTER);

    // A setter replaces the stub; NULL puts it back.
    ASSERT_TRUE(XipcLinkDriverSetConnectBeginFunc(driver, ConnectBegin));
    EXPECT_TRUE(driver->connect_begin.load()(link, "n", "a"));
    // Null is a valid function argument here and means going back to the stub, so a driver's
    // optional operation is never left empty.
    ASSERT_TRUE(XipcLinkDriverSetConnectBeginFunc(driver, nullptr));
    run(
        "connect_begin again", [&] { return driver->connect_begin.load()(link, "n", "a"); },
        X_ERR_UNSUPPORTED);
    XipcLinkDriverDestroy(driver);
}

// Null is refused for the driver, name, address and output pointers alike. The lambdas turn
// pointer results into a comparison with null, so one loop can treat the different return types
// the same way.
TEST(LinkDriverRegistry, SettersAndAccessorsRefuseNull) {
    XipcLinkDriver driver = XipcLinkDriverLookup("tcp");
    ASSERT_NE(driver, nullptr);
    X_PTR prop = nullptr;
    X_CONST_STR name = nullptr;
    X_INT4 mode = -1;
    // The setter rows pass null for both arguments, and it is the null driver that is refused: a
    // null function alone would restore the stub.
    const std::pair<const char *, std::function<X_BOOL()>> calls[] = {
        {"SetConnectBegin", [] { return XipcLinkDriverSetConnectBeginFunc(nullptr, nullptr); }},
        {"SetConnectComplete",
         [] { return XipcLinkDriverSetConnectCompleteFunc(nullptr, nullptr); }},
        {"SetSendQueued", [] { return XipcLinkDriverSetSendQueuedFunc(nullptr, nullptr); }},
        {"SetHandshake", [] { return XipcLinkDriverSetHandshakeFunc(nullptr, nullptr); }},
        {"SetIoctl", [] { return XipcLinkDriverSetIoctlFunc(nullptr, nullptr); }},
        {"SetUserProp", [] { return XipcLinkDriverSetUserProp(nullptr, nullptr); }},
        {"GetUserProp no driver", [&] { return XipcLinkDriverGetUserProp(nullptr, &prop); }},
        {"GetUserProp no out", [&] { return XipcLinkDriverGetUserProp(driver, nullptr); }},
        {"GetName no driver", [&] { return XipcLinkDriverGetName(nullptr, &name); }},
        {"GetName no out", [&] { return XipcLinkDriverGetName(driver, nullptr); }},
        {"GetMultiplexMode no driver",
         [&] { return XipcLinkDriverGetMultiplexMode(nullptr, &mode); }},
        {"GetMultiplexMode no out",
         [&] { return XipcLinkDriverGetMultiplexMode(driver, nullptr); }},
        {"Destroy", [] { return XipcLinkDriverDestroy(nullptr); }},
        {"Lookup", [] { return XipcLinkDriverLookup(nullptr) != nullptr; }},
        {"Traverse", [] { return XipcLinkDriverTraverse(nullptr, nullptr); }},
        {"DefaultCreate no driver",
         [] { return XipcLinkDefaultCreate(nullptr, "a", "b") != nullptr; }},
        {"DefaultCreate no name",
         [&] { return XipcLinkDefaultCreate(driver, nullptr, "b") != nullptr; }},
        {"DefaultCreate no address",
         [&] { return XipcLinkDefaultCreate(driver, "a", nullptr) != nullptr; }},
        {"DefaultLookup no driver", [] { return XipcLinkDefaultLookup(nullptr, "a") != nullptr; }},
        {"DefaultLookup no name",
         [&] { return XipcLinkDefaultLookup(driver, nullptr) != nullptr; }},
    };
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(call());
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
    int word = 0;
    // A driver starts with a null user property, and reading it is a success. The result of the
    // call, not the value, tells whether it worked.
    ASSERT_TRUE(XipcLinkDriverGetUserProp(driver, &prop));
    EXPECT_EQ(prop, nullptr);
    ASSERT_TRUE(XipcLinkDriverSetUserProp(driver, &word));
    ASSERT_TRUE(XipcLinkDriverGetUserProp(driver, &prop));
    // The property is the pointer itself; the test gets back the address it stored and not a copy
    // of the integer.
    EXPECT_EQ(prop, &word);
}

// Names of default definitions are compared with their case, unlike protocol names: "Srv" and
// "SRV" are two definitions of one driver. A second "Srv" is refused even though its address
// differs, and the first one stays.
TEST(LinkDriverRegistry, DefaultDefinitionsAreCaseSensitiveAndUnique) {
    XipcLinkDriver driver = Make(Ops{});
    XipcLinkDefault def = XipcLinkDefaultCreate(driver, "Srv", "1");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(XipcLinkDefaultLookup(driver, "Srv"), def);
    EXPECT_EQ(XipcLinkDefaultCreate(driver, "Srv", "2"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_EQ(XipcLinkDefaultLookup(driver, "SRV"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_NE(XipcLinkDefaultCreate(driver, "SRV", "3"), nullptr);
    XipcLinkDriverDestroy(driver);
}

// Fills the two create slots of the probe driver below, which is compared but not used to make
// links.
X_BOOL CreateNothing(XipcLink, X_CONST_STR, X_CONST_STR) {
    return FALSE;
}

// One row of expected values for a built-in driver. connect covers both the begin and the complete
// operation, which a driver has together or not at all. A null pellmoor means that the driver has
// no such definition.
struct Builtin {
    const char *name;
    X_INT4 mode, flag;
    bool set_multiplex;
    X_UINT4 message;
    bool connect, ioctl;
    const char *reridira, *pellmoor;
};

// Compares a built-in driver with its row. It can run again for the same driver because it leaves
// the registry as it found it.
void ExpectBuiltin(const Builtin &b) {
    SCOPED_TRACE(b.name);
    XipcLinkDriver d = XipcLinkDriverLookup(b.name);
    ASSERT_NE(d, nullptr);
    X_CONST_STR name = nullptr;
    XipcLinkDriverGetName(d, &name);
    EXPECT_STREQ(name, b.name);
    X_INT4 mode = -1;
    XipcLinkDriverGetMultiplexMode(d, &mode);
    EXPECT_EQ(mode, b.mode);
    EXPECT_EQ(d->flag, b.flag);
    EXPECT_EQ(d->set_multiplex != nullptr, b.set_multiplex);
    EXPECT_EQ(d->window_message, b.message);
    // The optional operations a driver sets are its own; the others are the stubs, which a
    // driver registered without any of its own shows.
    XipcLinkDriver bare = XipcLinkDriverCreate(
        "bare_probe", 0, 0, CreateNothing, CreateNothing, XipcLinkSocketAcceptClient,
        XipcLinkSocketDestroy, XipcLinkSocketCheck, XipcLinkSocketSend, XipcLinkSocketRecv,
        XipcLinkSocketSetBlockMode, XipcLinkSocketGetMultiplexSource, nullptr, 0);
    ASSERT_NE(bare, nullptr);
    // An operation that differs from the probe's is the driver's own; an equal one is the stub.
    // Comparing pointers avoids calling operations that would need a real link.
    EXPECT_EQ(d->connect_begin.load() != bare->connect_begin.load(), b.connect);
    EXPECT_EQ(d->connect_complete.load() != bare->connect_complete.load(), b.connect);
    EXPECT_EQ(d->ioctl.load() != bare->ioctl.load(), b.ioctl);
    // None of the built-in drivers has its own queued send or handshake, so these are compared for
    // equality without a column in the table.
    EXPECT_EQ(d->send_queued.load(), bare->send_queued.load());
    EXPECT_EQ(d->handshake.load(), bare->handshake.load());
    // Removed at once, since the next call registers the same name, and the list of names checked
    // later must hold the built-in drivers alone.
    XipcLinkDriverDestroy(bare);
    XipcLinkDefault r = XipcLinkDefaultLookup(d, "REridira");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->address, b.reridira);
    EXPECT_EQ(r->driver, d);
    XipcLinkDefault p = XipcLinkDefaultLookup(d, "Pellmoor");
    if (b.pellmoor == nullptr) {
        EXPECT_EQ(p, nullptr);
    } else {
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->address, b.pellmoor);
    }
}

TEST(LinkDriverRegistry, BuiltinDriversAndTheirDefaults) {
    // The node name goes into the SNA default address. "hostseven" is cut to its first five
    // characters, which gives "KNhosts.VODOZ001" in the table.
    EnvOverride node("ZB_FORCE_NODE_NAME", "hostseven");
    const Builtin builtins[] = {
        {"tcp", 0, 1, true, 0x7000, true, true, "5101", "2493"},
        {"local", 0, 0, true, 0x7000, false, true, "RERIDIRA", "PELLMOOR"},
        {"decnet", 0, 1, false, 0, false, false, "RERIDIRA", nullptr},
        {"sna", 5, 1, true, 0x7002, false, false, "KNhosts.VODOZ001", nullptr},
        {"udp_broadcast", 0, 0, false, 0, false, false, "5101", nullptr},
    };
    for (const Builtin &b : builtins)
        ExpectBuiltin(b);
    std::set<std::string> names;
    // A lambda converted to a function pointer cannot capture, so the set travels through the
    // argument pointer. Returning 0 keeps the walk going.
    XipcLinkDriverTraverse(
        [](X_CONST_STR name, XipcLinkDriver, X_PTR arg) {
            static_cast<std::set<std::string> *>(arg)->insert(name);
            return 0;
        },
        &names);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    // The whole set is compared, so an extra driver fails the test just as a missing one does.
    EXPECT_EQ(names, (std::set<std::string>{"decnet", "local", "sna", "tcp", "udp_broadcast"}));
    // A non-zero result from the callback ends the walk and becomes the return value, here 5 at
    // "sna".
    EXPECT_EQ(XipcLinkDriverTraverse([](X_CONST_STR name, XipcLinkDriver,
                                        X_PTR) { return std::string(name) == "sna" ? 5 : 0; },
                                     nullptr),
              5);
    // A second registration changes nothing.
    EXPECT_FALSE(XipcLinkDriverTcpInit());
    EXPECT_FALSE(XipcLinkDriverSnaInit());
    EXPECT_FALSE(XipcLinkDriverLocalInit());
    EXPECT_FALSE(XipcLinkDriverDecnetInit());
    EXPECT_FALSE(XipcLinkDriverUdpBroadcastInit());
    // A repeated registration leaves X_ERR_NULL_POINTER, not X_ERR_ALREADY_EXISTS. The check reads
    // the error of the last call above.
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    for (const Builtin &b : builtins)
        ExpectBuiltin(b);
}

// A node name shorter than five characters is used whole and is not padded: "ab" gives
// "KNab.VODOZ001". The protocol is looked up as "SNA" to use the case-blind match as well.
TEST(LinkDriverRegistry, SnaDefaultOfAShortNodeName) {
    EnvOverride node("ZB_FORCE_NODE_NAME", "ab");
    XipcLinkDefault def = XipcLinkDefaultLookup(XipcLinkDriverLookup("SNA"), "REridira");
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->address, "KNab.VODOZ001");
}

// The loader runs at every lookup of a protocol that is not registered.
TEST(LinkDriverLoader, RunsAtEveryLookupOfAnUnknownProtocol) {
    // A lookup before the counter is read keeps work done at the first use out of the difference.
    XipcLinkDriverLookup("tcp");
    int before = plex::conn::DriverLoaderRuns();
    // A failed lookup is not remembered: three tries give three loader runs. A plug-in that is put
    // in place later can therefore still be found without a restart.
    for (int i = 0; i < 3; i++) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XipcLinkDriverLookup("nolibrary"), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    }
    EXPECT_EQ(plex::conn::DriverLoaderRuns(), before + 3);
    // A registered protocol is answered from the registry, in whatever case it is written, and the
    // loader count stays at three.
    EXPECT_NE(XipcLinkDriverLookup("TCP"), nullptr);
    EXPECT_EQ(plex::conn::DriverLoaderRuns(), before + 3);
}

// A word that cannot name a plug-in of ours tries no file.
TEST(LinkDriverLoader, RefusedWordsTryNoFile) {
    XipcLinkDriverLookup("tcp");
    int before = plex::conn::DriverLoaderRuns();
    // The word becomes part of a file name, so path separators, blanks, control characters, ".."
    // and the empty word are refused as invalid. A word of 256 characters gets its own error,
    // X_ERR_VALUE_TOO_LARGE.
    struct Case {
        std::string word;
        X_INT4 error;
    } cases[] = {
        {"../x", X_ERR_VALUE_INVALID},  {"a/b", X_ERR_VALUE_INVALID},
        {"a b", X_ERR_VALUE_INVALID},   {"a\tb", X_ERR_VALUE_INVALID},
        {"a\x01", X_ERR_VALUE_INVALID}, {"", X_ERR_VALUE_INVALID},
        {"..", X_ERR_VALUE_INVALID},    {std::string(256, 'a'), X_ERR_VALUE_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(XipcLinkDriverLookup(c.word.c_str()), nullptr);
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    // The counter has not moved, so the words were turned down before the loader ran.
    EXPECT_EQ(plex::conn::DriverLoaderRuns(), before);
    // A registered driver is found under any name.
    Ops odd;
    // The registry is searched before the word is judged. This name has a blank and a slash, which
    // the loader would refuse, yet it is found because no file is needed.
    odd.name = "odd name/x";
    XipcLinkDriver d = Make(odd);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(XipcLinkDriverLookup("ODD NAME/X"), d);
}

TEST(LinkDriverLoader, LoadsAPluginThatRegistersItsDriver) {
    // The lookup loads the plug-in, whose entry point registers the driver and its definition, and
    // then returns that driver. The definition is in place by the time the lookup returns.
    XipcLinkDriver d = XipcLinkDriverLookup("testdrv");
    ASSERT_NE(d, nullptr) << XutErrNumGet();
    XipcLinkDefault def = XipcLinkDefaultLookup(d, "REridira");
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->address, "7777");
    // Taken after the load, so the equal count below shows that the second lookup used the
    // registered driver.
    int before = plex::conn::DriverLoaderRuns();
    EXPECT_EQ(XipcLinkDriverLookup("TESTDRV"), d);
    EXPECT_EQ(plex::conn::DriverLoaderRuns(), before);
}

TEST(LinkDriverLoader, APluginWithoutItsEntryPointIsWarnedAbout) {
    // The capture must exist before the lookup, because the warning is written while the plug-in
    // is being loaded.
    OutputCapture out;
    EXPECT_EQ(XipcLinkDriverLookup("nosym"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_NE(out.text().find("Did not find func\n"), std::string::npos) << out.text();
}

TEST(LinkDriverLoader, APluginThatRegistersNothingIsNotFound) {
    // Loading a plug-in is not enough for success. What counts is whether the protocol is
    // registered once its entry point has run.
    EXPECT_EQ(XipcLinkDriverLookup("noreg"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
}

TEST(LinkDriverLoader, TwoThreadsLoadingOneProtocolBothGetTheDriver) {
    ASSERT_TRUE(XipcLinkInitThreads());
    // The second call also returns TRUE, so separate parts of a program may each turn thread
    // support on.
    EXPECT_TRUE(XipcLinkInitThreads());
    XipcLinkDriverLookup("tcp");
    std::atomic<int> ready{0};
    XipcLinkDriver got[2] = {nullptr, nullptr};
    auto look = [&](int i) {
        ready.fetch_add(1);
        // Each thread counts itself in and spins until both have arrived. The two lookups then
        // start close together, which makes it likely that both find the protocol unregistered.
        while (ready.load() < 2) {
        }
        // Each thread writes its own slot, and the slots are read after both joins, so the array
        // needs no lock.
        got[i] = XipcLinkDriverLookup("testdrv");
    };
    std::thread a(look, 0);
    std::thread b(look, 1);
    a.join();
    b.join();
    ASSERT_NE(got[0], nullptr);
    // Equal pointers show that the two lookups ended at a single registration, whichever thread
    // did the loading.
    EXPECT_EQ(got[0], got[1]);
}

// Counts finished expansions. The expander thread adds to it and the plug-in's pause watches it,
// so it is how the two threads signal each other.
std::atomic<int> expansions{0};
std::atomic<bool> paused{false};

} // namespace

// The slow plug-in's entry point calls this after it registered its driver and before it
// adds its definitions: it returns once another thread has used the driver.
extern "C" void plexTestLinkPluginPause() {
    // Tells the test that the plug-in really came through here. Without this check the test could
    // pass with no overlap at all.
    paused.store(true);
    int start = expansions.load();
    // Waits for more than 20 further expansions, counted from the value on entry, so the other
    // thread is well into its loop when the plug-in goes on to add definitions.
    plex::test::WaitFor([&] { return expansions.load() > start + 20; });
}

namespace {

// An overload of the Accept used as a driver operation; the function type that the expansion
// expects picks this one. It returns 1 for whatever expansion it is given and reads nothing from
// it.
X_INT4 Accept(XipcLinkDriver, XipcLinkNameExpandInfo *, X_PTR) {
    return 1;
}

// While a plug-in's entry point still adds definitions, another thread expands names of
// its protocol: the default table is read under the same lock it is written under.
TEST(LinkDriverLoader, ExpansionWhileAPluginAddsItsDefinitions) {
    ASSERT_TRUE(XipcLinkInitThreads());
    XipcLinkDriverLookup("tcp");
    std::atomic<bool> stop{false};
    // The expander starts once the driver is registered; a lookup before would wait for
    // the loading plug-in itself.
    auto registered = [] {
        // Walks the registered drivers and returns 1 once "slowdrv" is among them. A traversal
        // does not start the loader, so it can be asked again and again while the plug-in is
        // loading.
        return XipcLinkDriverTraverse([](X_CONST_STR name, XipcLinkDriver,
                                         X_PTR) { return std::string(name) == "slowdrv" ? 1 : 0; },
                                      nullptr) == 1;
    };
    std::thread expander([&] {
        while (!stop.load()) {
            // Until the driver appears the thread just asks again, and these rounds are not
            // counted as expansions.
            if (!registered())
                continue;
            // Expanding by the service name "name63" makes the library read the driver's default
            // table while the plug-in is adding to it. The result is ignored, because the
            // definition may not be there yet.
            XipcLinkNameExpandTraverse("slowdrv:hosta", "name63", nullptr, Accept, nullptr);
            expansions.fetch_add(1);
        }
    });
    // The plug-in's entry point runs inside this call, including its pause, so the call returns
    // after the expander has done its share.
    XipcLinkDriver d = XipcLinkDriverLookup("slowdrv");
    stop.store(true);
    // The thread is stopped and joined before the first ASSERT that follows. Leaving the test with
    // a joinable std::thread would end the whole program.
    expander.join();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(paused.load());
    EXPECT_GT(expansions.load(), 20);
    // Once the load is over the definition can be found, so the reads during the load did not keep
    // it from being added.
    EXPECT_NE(XipcLinkDefaultLookup(d, "name63"), nullptr);
}

} // namespace
