// Security drivers: the registry, loading security driver modules on first lookup, and
// driver devices.
#include <gtest/gtest.h>

#include <plexcore/ipc/sm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/sync.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/allocfail.h"

namespace {

// What the fixture modules told the test program: "load <tag>" from their constructor and
// "init <tag> <version> <challenge length> <response length>" from their entry point.
std::mutex events_mutex;
// Guarded by events_mutex, because a module may be loaded from any thread that does a lookup.
// Entries are only appended, so their order is the order of the calls.
std::vector<std::string> events;

// Returns a copy made under the lock, which the caller can then walk without holding it.
std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(events_mutex);
    return events;
}

} // namespace

// The modules call back by this plain name, so it needs C linkage, default visibility and a place
// outside the unnamed namespace, where it would have internal linkage and could not be found from
// a module.
extern "C" __attribute__((visibility("default"))) void
plexTestSecurityModuleLoaded(const char *tag) {
    std::lock_guard<std::mutex> hold(events_mutex);
    events.push_back(std::string("load ") + tag);
}

// The numbers are joined in parameter order: version 1, challenge length 0 and response length 256
// from the module "recorded" become "init recorded 1 0 256".
extern "C" __attribute__((visibility("default"))) void
plexTestSecurityModuleInit(const char *tag, int version, int challenge_length,
                           int response_length) {
    std::lock_guard<std::mutex> hold(events_mutex);
    events.push_back(std::string("init ") + tag + " " + std::to_string(version) + " " +
                     std::to_string(challenge_length) + " " + std::to_string(response_length));
}

namespace {

// An in-process driver that records how it is called.
struct Calls {
    // Counts successful creations; a call refused through create_fails returns before the
    // increment. There is one record for all drivers made by Register(), so a test that reads it
    // first assigns an empty one.
    int created = 0;
    bool create_fails = false;
    X_PTR *destroyed_slot = nullptr;
    X_INT4 count = 0;
    // Kept to compare addresses with the caller's arrays. The driver functions here neither read
    // nor fill those arrays.
    X_INT4 *resources = nullptr, *raids = nullptr, *results = nullptr;
    XsmCredentials credentials = nullptr;
} calls;

// Its address is what counts, not its value. Authenticate and Authorize compare the handle with
// that address, so a device passing on anything else would fail.
int device_word = 0; // the devices' handle

X_BOOL CreateDevice(X_PTR *handle) {
    // The failing path leaves the handle unwritten and sets an error number that the caller of
    // XsmDriverDeviceCreate is expected to see.
    if (calls.create_fails) {
        XutErrNumSet(X_ERR_SERVER_DENIED_ACCESS);
        return FALSE;
    }
    calls.created++;
    *handle = &device_word;
    return TRUE;
}
// Records the credentials before judging them, then accepts any that are not null as long as the
// handle is right.
X_BOOL Authenticate(X_PTR handle, XsmCredentials credentials) {
    calls.credentials = credentials;
    return handle == &device_word && credentials != nullptr;
}
X_BOOL Authorize(X_PTR handle, X_INT4 count, X_INT4 *resources, X_INT4 *raids,
                 XsmCredentials credentials, X_INT4 *results) {
    calls.count = count;
    calls.resources = resources;
    calls.raids = raids;
    calls.credentials = credentials;
    calls.results = results;
    return handle == &device_word;
}
// Fails with an error the caller must not see.
X_BOOL DestroyDevice(X_PTR *handle) {
    calls.destroyed_slot = handle;
    XutErrNumSet(X_ERR_TIMEOUT);
    return FALSE;
}

// Every driver made here shares the same four functions and differs by name alone. The name stays
// taken, in any case, until XsmDriverDestroy removes it.
X_BOOL Register(const char *name) {
    return XsmDriverCreate(name, CreateDevice, Authenticate, Authorize, DestroyDevice);
}

// A marker, not to be dereferenced: a failed lookup has to replace it with null.
XsmDriver const kUntouchedDriver = reinterpret_cast<XsmDriver>(0x5a5a);

// Checks come in order: the name, then the operations, then a name taken in any case.
TEST(SecurityDriverRegistry, CreateChecksItsArgumentsInOrder) {
    // Registered first so that the rows with a NULL operation also clash by name. Their
    // X_ERR_VALUE_INVALID, not X_ERR_ALREADY_EXISTS, proves that operations are checked before the
    // name is looked for.
    ASSERT_TRUE(Register("Taken"));
    struct Case {
        const char *what;
        const char *name;
        XsmDriverCreateDeviceFunc create;
        XsmDriverAuthenticateFunc authenticate;
        XsmDriverAuthorizeFunc authorize;
        XsmDriverDestroyDeviceFunc destroy;
        X_INT4 error;
    } cases[] = {
        {"NULL name before NULL operations", nullptr, nullptr, nullptr, nullptr, nullptr,
         X_ERR_NULL_POINTER},
        {"NULL create_device", "Taken", nullptr, Authenticate, Authorize, DestroyDevice,
         X_ERR_VALUE_INVALID},
        {"NULL authenticate", "Taken", CreateDevice, nullptr, Authorize, DestroyDevice,
         X_ERR_VALUE_INVALID},
        {"NULL authorize", "Taken", CreateDevice, Authenticate, nullptr, DestroyDevice,
         X_ERR_VALUE_INVALID},
        {"NULL destroy_device", "Taken", CreateDevice, Authenticate, Authorize, nullptr,
         X_ERR_VALUE_INVALID},
        {"same name", "Taken", CreateDevice, Authenticate, Authorize, DestroyDevice,
         X_ERR_ALREADY_EXISTS},
        {"name in another case", "tAKEN", CreateDevice, Authenticate, Authorize, DestroyDevice,
         X_ERR_ALREADY_EXISTS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, or the number left by the previous row could pass for this one's.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XsmDriverCreate(c.name, c.create, c.authenticate, c.authorize, c.destroy));
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
}

// A registered driver is found in any case, and its module is never loaded.
TEST(SecurityDriverRegistry, ARegisteredDriverIsFoundWithoutLoading) {
    ASSERT_TRUE(Register("Recorded"));
    XsmDriver first = nullptr, second = nullptr;
    ASSERT_TRUE(XsmDriverLookup("recorded", &first));
    ASSERT_TRUE(XsmDriverLookup("RECORDED", &second));
    // Two null results would compare equal, so one of them is checked on its own first.
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // A module named "recorded" does exist, as the next test shows, so a needless load would leave
    // an entry here.
    EXPECT_TRUE(Events().empty());
}

// The same name unregistered: its module is loaded once, its entry point called with
// version 1, an empty challenge and room for a 256-byte response.
TEST(SecurityDriverRegistry, AnUnregisteredDriverIsLoadedOnce) {
    // Needs a process in which "recorded" has not been registered. The test above registers that
    // name and does not remove it, so the two hold only when run in separate processes.
    XsmDriver first = nullptr, second = nullptr;
    ASSERT_TRUE(XsmDriverLookup("recorded", &first));
    ASSERT_TRUE(XsmDriverLookup("Recorded", &second));
    EXPECT_EQ(first, second);
    // Two lookups, yet one load and one init. The load comes first because a library's
    // constructors run while it is being opened, before its entry point can be called.
    EXPECT_EQ(Events(), (std::vector<std::string>{"load recorded", "init recorded 1 0 256"}));
}

TEST(SecurityDriverRegistry, ALoadedDriverServesItsDevices) {
    XsmDriver driver = nullptr;
    ASSERT_TRUE(XsmDriverLookup("fixture", &driver)); // registered as "FIXTURE"
    XsmDriverDevice device = nullptr;
    ASSERT_TRUE(XsmDriverDeviceCreate(driver, &device));
    ASSERT_NE(device, nullptr);
    XsmCredentials good = nullptr, bad = nullptr;
    ASSERT_TRUE(XsmCredentialsCreate(1, "secret", 6, &good));
    // Same type and length as the good record and different in one letter's case, so only a
    // comparison of the bytes can tell them apart.
    ASSERT_TRUE(XsmCredentialsCreate(1, "secreT", 6, &bad));
    EXPECT_TRUE(XsmDriverDeviceAuthenticate(device, good));
    EXPECT_FALSE(XsmDriverDeviceAuthenticate(device, bad));
    EXPECT_FALSE(XsmDriverDeviceAuthenticate(device, nullptr));
    X_INT4 resources[] = {10, 20, 30}, raids[] = {1, 2, 3}, results[] = {0, 0, 0};
    EXPECT_TRUE(XsmDriverDeviceAuthorize(device, 3, resources, raids, good, results));
    // Each result is the sum of the entries at the same index, 10 + 1, 20 + 2 and 30 + 3, so a
    // shifted index or a short count would show.
    EXPECT_EQ(results[0], 11);
    EXPECT_EQ(results[1], 22);
    EXPECT_EQ(results[2], 33);
    EXPECT_TRUE(XsmDriverDeviceDestroy(&device));
    EXPECT_EQ(device, nullptr);
    XsmCredentialsDestroy(&good);
    XsmCredentialsDestroy(&bad);
}

TEST(SecurityDriverRegistry, ALookupThatFailsSaysWhyAndStoresNull) {
    // The rows follow a lookup through its stages: no loadable library, no entry point, a failed
    // challenge, a module that did not register the wanted name, and an entry point that reports
    // its own error. Each stage has its own number, so a caller can tell how far the lookup got.
    struct Case {
        const char *name;
        X_INT4 error;
    } cases[] = {
        {"absent", X_ERR_SM_MODULE_MISSING},
        {"notelf", X_ERR_SM_MODULE_MISSING}, // libxsd_notelf50.so is no shared library
        {"noentry", X_ERR_SM_INVALID_MODULE},
        {"challenge", X_ERR_SM_MODULE_CHALLENGE_FAILED},
        {"othername", X_ERR_SM_DRIVER_NOT_REGISTERED},
        {"refuses", X_ERR_VERIFY_FAILED}, // the entry point's own error
        // Not plain names: refused before any module name is made of them.
        {"../plugins/fixture", X_ERR_VALUE_INVALID},
        {"fixture/", X_ERR_VALUE_INVALID},
        {"", X_ERR_VALUE_INVALID},
        {"..", X_ERR_VALUE_INVALID},
        {"fix ture", X_ERR_VALUE_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XsmDriver driver = kUntouchedDriver;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XsmDriverLookup(c.name, &driver));
        EXPECT_EQ(XutErrNumGet(), c.error);
        EXPECT_EQ(driver, nullptr);
    }
    // A null name also stores null, so after any of these failures the output holds no stale
    // driver.
    XsmDriver driver = kUntouchedDriver;
    EXPECT_FALSE(XsmDriverLookup(nullptr, &driver));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(driver, nullptr);
    XutErrNumSet(X_ERR_NONE);
    // "fixture" is a name that can be loaded, so the missing output is the one reason to fail.
    EXPECT_FALSE(XsmDriverLookup("fixture", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// A registered name need not be a plain one: only a module's name must be.
TEST(SecurityDriverRegistry, AnyRegisteredNameIsFound) {
    // This name has a space and a slash, which the rows above show to be refused for a module.
    // Finding it means that the registry is searched before the name is judged.
    ASSERT_TRUE(Register("my driver/v2"));
    XsmDriver driver = nullptr;
    EXPECT_TRUE(XsmDriverLookup("MY DRIVER/V2", &driver));
    EXPECT_NE(driver, nullptr);
}

TEST(SecurityDriverRegistry, DestroyRemovesTheDriverFromTheRegistry) {
    // Calling this first is allowed but not required: the other tests register without it.
    ASSERT_TRUE(XsmDriverInit());
    ASSERT_TRUE(Register("gone"));
    XsmDriver driver = nullptr;
    ASSERT_TRUE(XsmDriverLookup("gone", &driver));
    EXPECT_TRUE(XsmDriverDestroy(&driver));
    EXPECT_EQ(driver, nullptr);
    // With the registry entry gone, the lookup goes on to look for a module of that name, hence
    // the error about a missing module.
    EXPECT_FALSE(XsmDriverLookup("gone", &driver));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_MODULE_MISSING);
    EXPECT_TRUE(Register("GONE")); // the name is free again
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmDriverDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    driver = nullptr;
    // A null driver is an error here, whereas XsmDriverDeviceDestroy and XsmCredentialsDestroy
    // accept the address of a null variable.
    EXPECT_FALSE(XsmDriverDestroy(&driver));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(SecurityDriverDevice, CallsItsDriverWithTheArgumentsInOrder) {
    calls = {};
    ASSERT_TRUE(Register("inproc"));
    XsmDriver driver = nullptr;
    ASSERT_TRUE(XsmDriverLookup("inproc", &driver));
    XsmDriverDevice device = nullptr;
    ASSERT_TRUE(XsmDriverDeviceCreate(driver, &device));
    EXPECT_EQ(calls.created, 1);

    XsmCredentials credentials = nullptr;
    ASSERT_TRUE(XsmCredentialsCreate(2, "pw", 2, &credentials));
    EXPECT_TRUE(XsmDriverDeviceAuthenticate(device, credentials));
    EXPECT_EQ(calls.credentials, credentials);
    // Three separate arrays, so that two swapped arguments would be seen when the recorded
    // addresses are compared.
    X_INT4 resources[2] = {}, raids[2] = {}, results[2] = {};
    EXPECT_TRUE(XsmDriverDeviceAuthorize(device, 2, resources, raids, credentials, results));
    EXPECT_EQ(calls.count, 2);
    EXPECT_EQ(calls.resources, resources);
    EXPECT_EQ(calls.raids, raids);
    EXPECT_EQ(calls.results, results);
    EXPECT_EQ(calls.credentials, credentials);

    // destroy_device gets the address of the device's handle word; its failure is ignored
    // and its error number does not leak out.
    XutErrNumSet(X_ERR_EMPTY);
    EXPECT_TRUE(XsmDriverDeviceDestroy(&device));
    EXPECT_EQ(XutErrNumGet(), X_ERR_EMPTY);
    EXPECT_NE(calls.destroyed_slot, nullptr);
    EXPECT_EQ(device, nullptr);
    XsmDriverDevice none = nullptr;
    EXPECT_TRUE(XsmDriverDeviceDestroy(&none));
    XsmCredentialsDestroy(&credentials);

    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list could not be looped over.
    for (auto call :
         {+[] { return XsmDriverDeviceAuthenticate(nullptr, nullptr); },
          +[] { return XsmDriverDeviceAuthorize(nullptr, 0, nullptr, nullptr, nullptr, nullptr); },
          +[] { return XsmDriverDeviceDestroy(nullptr); }}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(call());
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
}

TEST(SecurityDriverDevice, AFailedCreateLeavesOutUnchanged) {
    calls = {};
    // Has to follow the reset, which would clear it. It stays set until the next reset, which is
    // one more reason to start a device test with an empty record.
    calls.create_fails = true;
    ASSERT_TRUE(Register("failing"));
    XsmDriver driver = nullptr;
    ASSERT_TRUE(XsmDriverLookup("failing", &driver));
    auto untouched = reinterpret_cast<XsmDriverDevice>(0x5a5a);
    XsmDriverDevice device = untouched;
    EXPECT_FALSE(XsmDriverDeviceCreate(driver, &device));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_DENIED_ACCESS); // the driver's own error
    // A failed device creation leaves the output alone, unlike a failed lookup, which stores null.
    EXPECT_EQ(device, untouched);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmDriverDeviceCreate(nullptr, &device));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XsmDriverDeviceCreate(driver, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(device, untouched);
}

TEST(SecurityDriverRegistry, ARefusedAllocationRegistersNothing) {
    plex::test::AllocSweep([] { return Register("swept") != FALSE; },
                           [](bool refused) {
                               XsmDriver driver = nullptr;
                               bool found = XsmDriverLookup("swept", &driver) != FALSE;
                               EXPECT_EQ(found, !refused);
                               // Frees the name after a successful run. If it stayed registered, a
                               // further Register("swept") would fail as a duplicate and not for
                               // lack of memory.
                               if (found)
                                   XsmDriverDestroy(&driver);
                           });
    calls = {};
    ASSERT_TRUE(Register("device"));
    XsmDriver driver = nullptr;
    ASSERT_TRUE(XsmDriverLookup("device", &driver));
    XsmDriverDevice device = nullptr;
    plex::test::AllocSweep([&] { return XsmDriverDeviceCreate(driver, &device) != FALSE; },
                           [&](bool refused) {
                               // The variable is null before each run: it starts so, and the
                               // destroy below leaves it so. That destroy accepts null and needs
                               // no branch for the refused runs.
                               EXPECT_EQ(device == nullptr, refused);
                               XsmDriverDeviceDestroy(&device);
                           });
    // Only the successful run of the sweep reached the driver, so the device record is allocated
    // before create_device is called. A refusal thus leaves no driver handle to release.
    EXPECT_EQ(calls.created, 1); // a refused record calls no create_device
}

// After the thread switch, threads register and look up at once, one of them loading a
// module whose entry point registers from inside the lookup.
TEST(SecurityDriverRegistry, ThreadsRegisterAndLookUpAtOnce) {
    // Must come before the threads start, since it is what prepares the library for use by several
    // threads.
    ASSERT_TRUE(XutInitThreads());
    constexpr int kNames = 200;
    // One slot per thread, read only after both have been joined, so the slots need no lock.
    XsmDriver loaded[2] = {};
    auto work = [&](int t) {
        // Both threads race for the first load. The one that loses must get the same driver, not
        // load the module a second time.
        XsmDriverLookup("fixture", &loaded[t]);
        for (int i = 0; i < kNames; i++) {
            // The thread number is part of the name, so t0_0 to t0_199 and t1_0 to t1_199 are 400
            // different names and no registration can fail as a duplicate.
            std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_TRUE(Register(name.c_str())) << name;
            XsmDriver found = nullptr;
            EXPECT_TRUE(XsmDriverLookup(name.c_str(), &found)) << name;
            // The other thread's name may be there yet or not.
            std::string other = "t" + std::to_string(1 - t) + "_" + std::to_string(i);
            // The result is ignored because either answer is right. The call is there to read the
            // registry while the other thread adds to it.
            XsmDriverLookup(other.c_str(), &found);
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_NE(loaded[0], nullptr);
    EXPECT_EQ(loaded[0], loaded[1]);
    std::vector<std::string> seen = Events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "load fixture"), 1);
    for (int t = 0; t < 2; t++)
        for (int i = 0; i < kNames; i++) {
            // The capital T makes this a lookup in another case too. With both threads finished,
            // all 400 names must be present, so a registration lost to the race would show here.
            std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
            XsmDriver found = nullptr;
            EXPECT_TRUE(XsmDriverLookup(name.c_str(), &found)) << name;
        }
}

} // namespace
