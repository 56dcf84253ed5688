// Security managers: the module's set-up, opening and closing, the decisions with and
// without a driver device, and the asynchronous requests through the processor thread.
#include <gtest/gtest.h>

#include <plexcore/conn/edm.h>
#include <plexcore/ipc/sm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/allocfail.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

// An in-process driver. Credentials of type 1 are accepted; type 99 makes authenticate
// wait at the gate until a test opens it. Each result is resource * 10 + raid.
struct DriverState {
    std::atomic<int> live_devices{0};
    std::atomic<int> created{0};
    std::atomic<bool> create_fails{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool at_gate = false;
    bool gate_open = false;
    std::thread::id last_thread;
} drv;

int device_word = 0;

X_BOOL CreateDevice(X_PTR *handle) {
    if (drv.create_fails) {
        XutErrNumSet(X_ERR_SERVER_DENIED_ACCESS);
        return FALSE;
    }
    ++drv.created;
    ++drv.live_devices;
    *handle = &device_word;
    return TRUE;
}

X_BOOL Authenticate(X_PTR handle, XsmCredentials credentials) {
    std::unique_lock<std::mutex> hold(drv.mutex);
    drv.last_thread = std::this_thread::get_id();
    if (credentials != nullptr && credentials->type == 99) {
        drv.at_gate = true;
        drv.cv.notify_all();
        drv.cv.wait(hold, [] { return drv.gate_open; });
        return TRUE;
    }
    if (handle != &device_word || credentials == nullptr || credentials->type != 1) {
        XutErrNumSet(X_ERR_SERVER_DENIED_ACCESS);
        return FALSE;
    }
    return TRUE;
}

X_BOOL Authorize(X_PTR handle, X_INT4 count, X_INT4 *resources, X_INT4 *raids, XsmCredentials,
                 X_INT4 *results) {
    {
        std::lock_guard<std::mutex> hold(drv.mutex);
        drv.last_thread = std::this_thread::get_id();
    }
    if (handle != &device_word)
        return FALSE;
    for (X_INT4 i = 0; i < count; ++i)
        results[i] = resources[i] * 10 + raids[i];
    return TRUE;
}

X_BOOL DestroyDevice(X_PTR *handle) {
    --drv.live_devices;
    *handle = nullptr;
    return TRUE;
}

void SetBool(const char *name, X_BOOL value) {
    XutOption option = XutOptionLookup(name);
    ASSERT_NE(option, nullptr) << name;
    ASSERT_TRUE(XutOptionSetBool(option, value));
}

// XsmInit and the test driver, and a fresh manager that the test's end destroys.
class SecurityManager : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XsmInit());
        XsmDriver found = nullptr;
        if (!XsmDriverLookup("t_drv", &found)) {
            ASSERT_TRUE(
                XsmDriverCreate("t_drv", CreateDevice, Authenticate, Authorize, DestroyDevice));
        }
        ASSERT_TRUE(XsmCreate(&sm));
    }
    void TearDown() override {
        if (sm != nullptr)
            XsmDestroy(&sm);
    }
    static XsmCredentials Credentials(X_UINT4 type) {
        XsmCredentials made = nullptr;
        EXPECT_TRUE(XsmCredentialsCreate(type, "abc", 3, &made));
        return made;
    }
    Xsm sm = nullptr;
};

// Before XsmInit every manager call fails with 27001 and changes nothing.
TEST(SecurityManagerModule, EveryManagerCallNeedsTheModule) {
    Xsm sm = reinterpret_cast<Xsm>(0x1);
    X_INT4 words[1] = {7};
    X_INT4 size = 5;
    struct Case {
        const char *what;
        X_BOOL (*call)(Xsm *, X_INT4 *, X_INT4 *);
    } cases[] = {
        {"create", [](Xsm *s, X_INT4 *, X_INT4 *) { return XsmCreate(s); }},
        {"open", [](Xsm *s, X_INT4 *, X_INT4 *) { return XsmOpen(*s, nullptr); }},
        {"authenticate", [](Xsm *s, X_INT4 *, X_INT4 *) { return XsmAuthenticate(*s, nullptr); }},
        {"authorize",
         [](Xsm *s, X_INT4 *w, X_INT4 *) { return XsmAuthorize(*s, 1, w, w, nullptr, w); }},
        {"authorize ex",
         [](Xsm *s, X_INT4 *w, X_INT4 *) {
             return XsmAuthorizeEx(*s, 1, w, w, nullptr, w, nullptr, nullptr, nullptr);
         }},
        {"challenge", [](Xsm *s, X_INT4 *, X_INT4 *z) { return XsmChallenge(*s, nullptr, 0, z); }},
        {"close", [](Xsm *s, X_INT4 *, X_INT4 *) { return XsmClose(*s); }},
        {"destroy", [](Xsm *s, X_INT4 *, X_INT4 *) { return XsmDestroy(s); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call(&sm, words, &size));
        EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NOT_INITIALIZED);
    }
    EXPECT_EQ(sm, reinterpret_cast<Xsm>(0x1));
    EXPECT_EQ(words[0], 7);
    EXPECT_EQ(size, 5);
}

// XsmInit registers the ten texts and the options with their defaults, once.
TEST(SecurityManagerModule, InitRegistersTextsAndOptions) {
    ASSERT_TRUE(XsmInit());
    ASSERT_TRUE(XsmInit());
    EXPECT_STREQ(XutErrNumToStr(X_ERR_SM_NOT_OPENED), "SM not opened");
    EXPECT_STREQ(XutErrNumToStr(X_ERR_SM_NO_BOUND_DEVICE), "No bound device");
    EXPECT_STREQ(XutErrNumToStr(X_ERR_SM_INCOMPATIBLE_VERSION), "Incompatible driver version");
    for (const char *name : {"_sm_auto_auth", "sm_accept_null_credentials"}) {
        XutOption option = XutOptionLookup(name);
        ASSERT_NE(option, nullptr) << name;
        X_INT4 value = FALSE;
        EXPECT_TRUE(XutOptionGetBool(option, &value));
        EXPECT_EQ(value, TRUE) << name;
    }
    for (const char *name : {"_trace_level_sm", "_trace_file_sm", "sm_security_driver"})
        EXPECT_NE(XutOptionLookup(name), nullptr) << name;
}

// Without a device the two options decide, for credentials and for their absence; the
// result words of an authorization stay 0 whatever the outcome.
TEST_F(SecurityManager, WithoutADeviceTheOptionsDecide) {
    struct Case {
        X_BOOL auto_auth, accept_null, with_credentials;
        X_BOOL result;
        X_INT4 error;
    } cases[] = {
        {TRUE, TRUE, TRUE, TRUE, X_ERR_NONE},
        {TRUE, TRUE, FALSE, TRUE, X_ERR_NONE},
        {FALSE, TRUE, TRUE, FALSE, X_ERR_SM_NO_BOUND_DEVICE},
        {FALSE, TRUE, FALSE, TRUE, X_ERR_NONE},
        {TRUE, FALSE, TRUE, TRUE, X_ERR_NONE},
        {TRUE, FALSE, FALSE, FALSE, X_ERR_VALUE_INVALID},
        {FALSE, FALSE, FALSE, FALSE, X_ERR_VALUE_INVALID},
    };
    XsmCredentials credentials = Credentials(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "auto " << c.auto_auth << " null " << c.accept_null
                                          << " credentials " << c.with_credentials);
        SetBool("_sm_auto_auth", c.auto_auth);
        SetBool("sm_accept_null_credentials", c.accept_null);
        ASSERT_TRUE(XsmOpen(sm, nullptr)); // each open reads the options again
        XsmCredentials given = c.with_credentials ? credentials : nullptr;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XsmAuthenticate(sm, given), c.result);
        EXPECT_EQ(XutErrNumGet(), c.error);
        X_INT4 resources[2] = {1, 2}, raids[2] = {3, 4}, results[2] = {-1, -1};
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XsmAuthorize(sm, 2, resources, raids, given, results), c.result);
        EXPECT_EQ(XutErrNumGet(), c.error);
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], 0);
        ASSERT_TRUE(XsmClose(sm));
    }
    XsmCredentialsDestroy(&credentials);
}

// A closed manager refuses every request with 27002, the authorization after clearing
// its result words; closing it fails the same way.
TEST_F(SecurityManager, AClosedManagerRefusesRequests) {
    X_INT4 resources[3] = {1, 2, 3}, raids[3] = {0, 0, 0}, results[3] = {9, 9, 9};
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticate(sm, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NOT_OPENED);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthorize(sm, 3, resources, raids, nullptr, results));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NOT_OPENED);
    EXPECT_EQ(std::vector<X_INT4>(results, results + 3), std::vector<X_INT4>(3, 0));
    results[1] = 9;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(
        XsmAuthorizeEx(sm, 3, resources, raids, nullptr, results, nullptr, nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NOT_OPENED);
    EXPECT_EQ(results[1], 0);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticateEx(sm, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NOT_OPENED);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmClose(sm));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NOT_OPENED);
}

// With a device the driver decides, NULL credentials included, and writes the results;
// closing destroys the device and a new open binds a new one.
TEST_F(SecurityManager, ADeviceAnswersAndGoesWithTheClose) {
    SetBool("_sm_auto_auth", FALSE);
    int before = drv.live_devices;
    ASSERT_TRUE(XsmOpen(sm, "T_DRV"));
    EXPECT_EQ(drv.live_devices, before + 1);
    XsmCredentials good = Credentials(1), bad = Credentials(2);
    EXPECT_TRUE(XsmAuthenticate(sm, good));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticate(sm, bad));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_DENIED_ACCESS);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticate(sm, nullptr)); // the driver, not the options
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_DENIED_ACCESS);
    X_INT4 resources[2] = {4, 5}, raids[2] = {1, 2}, results[2] = {0, 0};
    EXPECT_TRUE(XsmAuthorize(sm, 2, resources, raids, good, results));
    EXPECT_EQ(results[0], 41);
    EXPECT_EQ(results[1], 52);
    ASSERT_TRUE(XsmClose(sm));
    EXPECT_EQ(drv.live_devices, before);
    ASSERT_TRUE(XsmOpen(sm, "t_drv"));
    EXPECT_EQ(drv.live_devices, before + 1);
    XsmCredentialsDestroy(&good);
    XsmCredentialsDestroy(&bad);
}

// Opening an open manager changes nothing, even with another driver's name.
TEST_F(SecurityManager, OpeningAnOpenManagerKeepsItAsItIs) {
    SetBool("_sm_auto_auth", FALSE);
    ASSERT_TRUE(XsmOpen(sm, nullptr));
    int before = drv.created;
    SetBool("_sm_auto_auth", TRUE);
    EXPECT_TRUE(XsmOpen(sm, "t_drv"));
    EXPECT_EQ(drv.created, before);
    XsmCredentials credentials = Credentials(1);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticate(sm, credentials)); // still no device, flags as read first
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NO_BOUND_DEVICE);
    XsmCredentialsDestroy(&credentials);
}

// The configured driver is bound when the caller names none: here a driver module loaded
// on first lookup.
TEST_F(SecurityManager, TheConfiguredDriverIsBoundWhenNoneIsNamed) {
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("sm_security_driver"), "fixture"));
    ASSERT_TRUE(XsmOpen(sm, nullptr));
    XsmCredentials secret = nullptr;
    ASSERT_TRUE(XsmCredentialsCreate(1, "secret", 6, &secret));
    EXPECT_TRUE(XsmAuthenticate(sm, secret)); // the fixture module's driver accepts it
    EXPECT_FALSE(XsmAuthenticate(sm, nullptr));
    XsmCredentialsDestroy(&secret);
}

// A failed open leaves the manager closed with the error of the lookup or of the driver.
TEST_F(SecurityManager, AFailedOpenLeavesItClosed) {
    struct Case {
        const char *driver;
        bool create_fails;
        X_INT4 error;
    } cases[] = {
        {"no_such_driver", false, X_ERR_SM_MODULE_MISSING},
        {"noentry", false, X_ERR_SM_INVALID_MODULE},
        {"t_drv", true, X_ERR_SERVER_DENIED_ACCESS},
        {"../t_drv", false, X_ERR_VALUE_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.driver);
        drv.create_fails = c.create_fails;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XsmOpen(sm, c.driver));
        EXPECT_EQ(XutErrNumGet(), c.error);
        drv.create_fails = false;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XsmAuthenticate(sm, nullptr));
        EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NOT_OPENED);
    }
}

TEST_F(SecurityManager, ChallengeRefusesAnyChallenge) {
    char challenge[4] = {};
    X_INT4 size = 17;
    EXPECT_TRUE(XsmChallenge(sm, nullptr, 12, &size)); // the size is not examined
    EXPECT_EQ(size, 0);
    size = 17;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmChallenge(nullptr, challenge, 0, &size));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_CHALLENGE_REFUSED);
    EXPECT_EQ(size, 17);
}

// Destroying an open manager closes it (its device goes); a manager never opened is freed
// all the same, leaving 27002 set.
TEST_F(SecurityManager, DestroyClosesAndFrees) {
    int before = drv.live_devices;
    ASSERT_TRUE(XsmOpen(sm, "t_drv"));
    EXPECT_TRUE(XsmDestroy(&sm));
    EXPECT_EQ(sm, nullptr);
    EXPECT_EQ(drv.live_devices, before);
    Xsm other = nullptr;
    ASSERT_TRUE(XsmCreate(&other));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_TRUE(XsmDestroy(&other));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SM_NOT_OPENED);
}

// Outside thread mode the Ex forms answer at once and no completion is ever posted.
TEST_F(SecurityManager, ExFormsOutsideThreadModeAnswerAtOnce) {
    ASSERT_TRUE(XsmOpen(sm, "t_drv"));
    Xedm edm = XedmCreate("caller");
    ASSERT_NE(edm, nullptr);
    static int completions = 0;
    auto on_auth = [](Xsm, XsmAuthenticateCompletionData, X_PTR) { ++completions; };
    auto on_authz = [](Xsm, XsmAuthorizeCompletionData, X_PTR) { ++completions; };
    XsmCredentials good = Credentials(1);
    EXPECT_TRUE(XsmAuthenticateEx(sm, good, edm, on_auth, nullptr));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticateEx(sm, nullptr, edm, on_auth, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_DENIED_ACCESS);
    X_INT4 resources[1] = {3}, raids[1] = {4}, results[1] = {0};
    EXPECT_TRUE(XsmAuthorizeEx(sm, 1, resources, raids, good, results, edm, on_authz, nullptr));
    EXPECT_EQ(results[0], 34); // the synchronous call writes the caller's array
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XedmDispatch(edm, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(completions, 0);
    XsmCredentialsDestroy(&good);
    XedmDestroy(edm);
}

// The completion data keeps copies of its own: the caller may change or free its arrays
// and credentials after the call.
TEST(SecurityManagerCompletionData, KeepsCopiesOfItsOwn) {
    X_INT4 resources[2] = {1, 2}, raids[2] = {3, 4}, results[2] = {5, 6};
    XsmCredentials credentials = nullptr;
    ASSERT_TRUE(XsmCredentialsCreate(8, "key", 3, &credentials));
    XsmAuthorizeCompletionData data = nullptr;
    ASSERT_TRUE(XsmAuthorizeCompletionDataCreate(nullptr, 2, resources, raids, credentials, results,
                                                 nullptr, &resources, &data));
    resources[0] = raids[0] = results[0] = 0;
    XsmCredentialsDestroy(&credentials);
    EXPECT_EQ(data->status, 0);
    EXPECT_EQ(data->error, 0);
    EXPECT_EQ(data->count, 2);
    EXPECT_EQ(data->resources[0], 1);
    EXPECT_EQ(data->raids[1], 4);
    EXPECT_EQ(data->results[0], 5);
    ASSERT_NE(data->credentials, nullptr);
    EXPECT_EQ(data->credentials->type, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data->credentials->data), 3), "key");
    EXPECT_EQ(data->argument, static_cast<X_PTR>(&resources));
    EXPECT_TRUE(XsmAuthorizeCompletionDataDestroy(&data));
    EXPECT_EQ(data, nullptr);

    XsmAuthenticateCompletionData auth = nullptr;
    ASSERT_TRUE(XsmAuthenticateCompletionDataCreate(nullptr, nullptr, nullptr, nullptr, &auth));
    EXPECT_EQ(auth->credentials, nullptr);
    EXPECT_TRUE(XsmAuthenticateCompletionDataDestroy(&auth));
    EXPECT_EQ(auth, nullptr);

    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthorizeCompletionDataCreate(nullptr, -1, resources, raids, nullptr, results,
                                                  nullptr, nullptr, &data));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

// A refused allocation of the manager's own records fails the create with error 30 and
// leaves the out word alone; refusals during the open and the completion data's copies fail
// them cleanly (the leak check of the asan build sees the rest).
TEST_F(SecurityManager, RefusedMemoryFailsCleanly) {
    // Only the first three allocations, the manager's own: a run past them allocates
    // nothing and ends the sweep.
    Xsm made = nullptr;
    int runs = 0;
    plex::test::AllocSweep([&] { return ++runs > 3 || XsmCreate(&made) != FALSE; },
                           [&](bool refused) { EXPECT_TRUE(!refused || made == nullptr); });
    EXPECT_EQ(runs, 4);
    plex::test::AllocSweep([&] { return XsmOpen(sm, "t_drv") != FALSE; },
                           [&](bool refused) {
                               XutErrNumSet(X_ERR_NONE);
                               if (refused)
                                   EXPECT_FALSE(XsmClose(sm)); // still closed
                               else
                                   EXPECT_TRUE(XsmClose(sm));
                           });
    X_INT4 words[2] = {1, 2};
    XsmCredentials credentials = Credentials(3);
    XsmAuthorizeCompletionData data = nullptr;
    plex::test::AllocSweep(
        [&] {
            return XsmAuthorizeCompletionDataCreate(nullptr, 2, words, words, credentials, words,
                                                    nullptr, nullptr, &data) != FALSE;
        },
        [&](bool refused) {
            if (refused)
                EXPECT_EQ(data, nullptr);
            else
                XsmAuthorizeCompletionDataDestroy(&data);
        });
    XsmCredentialsDestroy(&credentials);
}

// The manager's trace follows "_trace_level_sm" and "_trace_file_sm" and writes a line for
// each step at level 9.
TEST_F(SecurityManager, TraceLinesFollowTheManagersOptions) {
    plex::test::TempDir dir;
    std::string file = dir.file("sm.trace");
    SetBool("sm_accept_null_credentials", TRUE);
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("_trace_level_sm"), "debug"));
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("_trace_file_sm"), file.c_str()));
    ASSERT_TRUE(XsmOpen(sm, nullptr));
    ASSERT_TRUE(XsmOpen(sm, nullptr));
    ASSERT_TRUE(XsmAuthenticate(sm, nullptr));
    ASSERT_TRUE(XsmClose(sm));
    XsmClose(sm);
    XsmDestroy(&sm); // lets the trace file go
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    for (const char *line : {"<OPEN> - SM open was  successful", "<OPEN> - SM already open",
                             "<AUTHENTICATE> - SM authentication was  successful",
                             "<CLOSE> - SM closed successfully", "<CLOSE> - SM not opened"})
        EXPECT_NE(all.find(line), std::string::npos) << line << " in\n" << all;
}

// ---- Thread mode.

class SecurityManagerThreads : public SecurityManager {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XsmInitThreads());
        SecurityManager::SetUp();
        caller = XedmCreate("caller");
        ASSERT_NE(caller, nullptr);
    }
    void TearDown() override {
        SecurityManager::TearDown();
        XedmDestroy(caller);
    }
    // Dispatches the caller's manager until the condition holds; the completions arrive
    // as its events.
    void DispatchUntil(const std::function<bool()> &done) {
        while (!done())
            XedmDispatch(caller, -1.0);
    }
    Xedm caller = nullptr;
};

struct AuthSeen {
    int calls = 0;
    X_INT4 status = -1, error = -1;
    std::thread::id thread;
    Xsm sm = nullptr;
};

void OnAuthenticate(Xsm sm, XsmAuthenticateCompletionData data, X_PTR argument) {
    auto *seen = static_cast<AuthSeen *>(argument);
    ++seen->calls;
    seen->status = data->status;
    seen->error = data->error;
    seen->thread = std::this_thread::get_id();
    seen->sm = sm;
}

// A posted authentication runs in the processor thread and completes in the caller's.
TEST_F(SecurityManagerThreads, AnExRequestCompletesInTheCallersThread) {
    ASSERT_TRUE(XsmOpen(sm, "t_drv"));
    XsmCredentials good = Credentials(1), bad = Credentials(2);
    AuthSeen accepted, refused;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticateEx(sm, good, caller, OnAuthenticate, &accepted));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
    XsmCredentialsDestroy(&good); // the request has its own clone
    EXPECT_FALSE(XsmAuthenticateEx(sm, bad, caller, OnAuthenticate, &refused));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
    DispatchUntil([&] { return accepted.calls > 0 && refused.calls > 0; });
    EXPECT_EQ(accepted.calls, 1);
    EXPECT_EQ(accepted.status, TRUE);
    EXPECT_EQ(accepted.error, 0);
    EXPECT_EQ(accepted.thread, std::this_thread::get_id());
    EXPECT_EQ(accepted.sm, sm);
    EXPECT_EQ(refused.status, FALSE);
    EXPECT_EQ(refused.error, X_ERR_SERVER_DENIED_ACCESS);
    {
        std::lock_guard<std::mutex> hold(drv.mutex);
        EXPECT_NE(drv.last_thread, std::this_thread::get_id());
    }
    XsmCredentialsDestroy(&bad);
}

// A posted authorization leaves the caller's results at 0 and gives the driver's results
// in the completion data.
TEST_F(SecurityManagerThreads, AnExAuthorizationAnswersInItsOwnResults) {
    ASSERT_TRUE(XsmOpen(sm, "t_drv"));
    X_INT4 resources[3] = {1, 2, 3}, raids[3] = {7, 8, 9}, results[3] = {-1, -1, -1};
    struct Seen {
        bool done = false;
        X_INT4 status = -1;
        std::vector<X_INT4> results;
    } seen;
    auto on_done = [](Xsm, XsmAuthorizeCompletionData data, X_PTR argument) {
        auto *s = static_cast<Seen *>(argument);
        s->done = true;
        s->status = data->status;
        s->results.assign(data->results, data->results + data->count);
    };
    EXPECT_FALSE(XsmAuthorizeEx(sm, 3, resources, raids, nullptr, results, caller, on_done, &seen));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
    DispatchUntil([&] { return seen.done; });
    EXPECT_EQ(seen.status, TRUE);
    EXPECT_EQ(seen.results, (std::vector<X_INT4>{17, 28, 39}));
    EXPECT_EQ(std::vector<X_INT4>(results, results + 3), std::vector<X_INT4>(3, 0));
}

// Requests queued when the manager closes each complete exactly once: with the driver's
// answer when they ran before the close marked the manager, else refused with 27002. The
// close waits for the request the processor is running.
TEST_F(SecurityManagerThreads, RequestsQueuedAtCloseCompleteOnce) {
    ASSERT_TRUE(XsmOpen(sm, "t_drv"));
    XsmCredentials held = Credentials(99), plain = Credentials(1);
    AuthSeen first, queued[3];
    ASSERT_FALSE(XsmAuthenticateEx(sm, held, caller, OnAuthenticate, &first));
    {
        std::unique_lock<std::mutex> hold(drv.mutex);
        drv.cv.wait(hold, [] { return drv.at_gate; });
    }
    for (AuthSeen &q : queued)
        ASSERT_FALSE(XsmAuthenticateEx(sm, plain, caller, OnAuthenticate, &q));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_TRUE(XsmClose(sm));
        closed = true;
    });
    EXPECT_FALSE(closed.load()); // held up by the request at the gate
    {
        std::lock_guard<std::mutex> hold(drv.mutex);
        drv.gate_open = true;
    }
    drv.cv.notify_all();
    closer.join();
    DispatchUntil([&] {
        return first.calls > 0 && queued[0].calls > 0 && queued[1].calls > 0 && queued[2].calls > 0;
    });
    EXPECT_EQ(first.status, TRUE);
    for (AuthSeen &q : queued) {
        EXPECT_EQ(q.calls, 1);
        if (q.status == FALSE)
            EXPECT_EQ(q.error, X_ERR_SM_NOT_OPENED);
        else
            EXPECT_EQ(q.status, TRUE);
    }
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XedmDispatch(caller, 0.0)); // nothing completes twice
    for (AuthSeen &q : queued)
        EXPECT_EQ(q.calls, 1);
    XsmCredentialsDestroy(&held);
    XsmCredentialsDestroy(&plain);
}

// Posting needs the caller's manager and completion; nothing is posted without them.
TEST_F(SecurityManagerThreads, APostNeedsAnEdmAndACompletion) {
    ASSERT_TRUE(XsmOpen(sm, nullptr));
    AuthSeen seen;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticateEx(sm, nullptr, nullptr, OnAuthenticate, &seen));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticateEx(sm, nullptr, caller, nullptr, &seen));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XsmClose(sm));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XedmDispatch(caller, 0.0));
    EXPECT_EQ(seen.calls, 0);
}

// A manager opened before the thread switch has no processor thread: its Ex forms answer
// at once until it is opened again.
TEST_F(SecurityManager, OpenedBeforeTheSwitchAnswersAtOnce) {
    ASSERT_TRUE(XsmOpen(sm, nullptr));
    ASSERT_TRUE(XsmInitThreads());
    Xedm edm = XedmCreate("caller");
    ASSERT_NE(edm, nullptr);
    AuthSeen seen;
    EXPECT_TRUE(XsmAuthenticateEx(sm, nullptr, edm, OnAuthenticate, &seen));
    ASSERT_TRUE(XsmClose(sm));
    ASSERT_TRUE(XsmOpen(sm, nullptr));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmAuthenticateEx(sm, nullptr, edm, OnAuthenticate, &seen));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
    while (seen.calls == 0)
        XedmDispatch(edm, -1.0);
    EXPECT_EQ(seen.status, TRUE);
    ASSERT_TRUE(XsmDestroy(&sm));
    XedmDestroy(edm);
}

// Many threads ask at once while the manager is closed and opened again: every posted
// request completes exactly once.
TEST_F(SecurityManagerThreads, ConcurrentRequestsAndReopens) {
    ASSERT_TRUE(XsmOpen(sm, nullptr));
    constexpr int kThreads = 4, kEach = 25;
    std::atomic<int> posted{0}, answered_at_once{0};
    struct Counter {
        std::atomic<int> completions{0};
    } counter;
    auto on_done = [](Xsm, XsmAuthenticateCompletionData, X_PTR argument) {
        ++static_cast<Counter *>(argument)->completions;
    };
    std::vector<std::thread> askers;
    for (int t = 0; t < kThreads; ++t)
        askers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                if (XsmAuthenticateEx(sm, nullptr, caller, on_done, &counter))
                    ++answered_at_once;
                else if (XutErrNumGet() == X_ERR_OPERATION_PENDING)
                    ++posted;
            }
        });
    for (int i = 0; i < 5; ++i) {
        XsmClose(sm);
        XsmOpen(sm, nullptr);
    }
    for (std::thread &t : askers)
        t.join();
    ASSERT_TRUE(XsmClose(sm));
    DispatchUntil([&] { return counter.completions.load() == posted.load(); });
    EXPECT_EQ(answered_at_once, 0); // an open manager in thread mode always posts
    EXPECT_EQ(counter.completions.load(), posted.load());
}

} // namespace
