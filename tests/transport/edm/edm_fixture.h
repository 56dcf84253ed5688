// Shared pieces of the event dispatch manager tests: a fake wait driver that records its
// calls and reports the readiness a test sets, callbacks that record their runs, and the
// manager's window.
#pragma once

#include <gtest/gtest.h>

#include <plexcore/conn/edm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/time.h>

#include <algorithm>
#include <functional>
#include <plexcore/conn/link.h>
#include <string>
#include <vector>

#include "transport/edm/edm.h"
#include "transport/link/link.h"

namespace plex::test {

// A wait driver that never waits: its block reports the objects a test marked ready
// (flag 4) or a timeout (flag 1). Everything it is asked is recorded in order.
struct FakeDriver {
    static inline std::vector<std::string> calls;
    static inline std::vector<XedmObject> ready;
    static inline int blocks = 0;
    static inline int wake_ups = 0;
    static inline X_INT4 fail_enable = 0;             // error of the next enable(1), 0 for none
    static inline std::function<void(Xedm)> on_block; // runs inside each block
    static inline bool record = true;                 // off where allocations are counted

    static X_BOOL Create(Xedm) { return TRUE; }
    static X_BOOL Block(Xedm edm, X_REAL8, X_INT4 *flags) {
        ++blocks;
        if (on_block) {
            std::function<void(Xedm)> hook = on_block; // the hook may clear itself
            hook(edm);
        }
        *flags |= ready.empty() ? X_EDM_BLOCK_TIMED_OUT : X_EDM_BLOCK_READY;
        return TRUE;
    }
    static X_BOOL WakeUp(Xedm) {
        ++wake_ups;
        return TRUE;
    }
    static X_BOOL Enable(Xedm, XedmObject object, X_BOOL enable) {
        if (record)
            calls.push_back(std::string(enable ? "enable " : "disable ") + Name(object));
        if (enable && fail_enable != 0) {
            XutErrNumSet(fail_enable);
            fail_enable = 0;
            return FALSE;
        }
        return TRUE;
    }
    static X_BOOL IsReady(Xedm, XedmObject object) {
        return std::find(ready.begin(), ready.end(), object) != ready.end();
    }
    static X_BOOL OnDispatch(Xedm, XedmObject object) {
        if (record)
            calls.push_back("rearm " + Name(object));
        ready.erase(std::remove(ready.begin(), ready.end(), object), ready.end());
        return TRUE;
    }
    static X_BOOL Print(Xedm, XedmPrintFunc) { return TRUE; }
    static X_BOOL Destroy(Xedm) { return TRUE; }

    // A test's objects are named by their argument, a text; others are "?".
    static std::string Name(XedmObject object) {
        const char *name = static_cast<const char *>(object->argument);
        return name != nullptr ? name : "?";
    }
    static void Install() {
        static const XedmWaitDriver table = {Create,  Block,      WakeUp, Enable,
                                             IsReady, OnDispatch, Print,  Destroy};
        plex::conn::SetWaitDriverForTests(&table);
    }
};

// What the recording callbacks saw, in order: the argument's text for each run.
inline std::vector<std::string> &Runs() {
    static std::vector<std::string> runs;
    return runs;
}

inline X_INT4 Record(X_PTR, XedmCallData *, X_PTR argument) {
    Runs().push_back(static_cast<const char *>(argument));
    return 0;
}

// A do-nothing set-multiplex for raw sources under the fake driver.
inline X_BOOL NoMultiplex(XipcLink, X_PTR, X_INT4, X_PTR, X_BOOL, X_UINT4) {
    return TRUE;
}

// Sets the test wall time to seconds (and microseconds).
inline void SetWallTime(X_INT8 seconds, X_INT4 microseconds = 0) {
    XutTimeStruct t{seconds, microseconds};
    ASSERT_TRUE(XutSetTestWallTimeStruct(&t));
}

// The manager's hidden window (the async-select driver's second word).
inline void *WindowOf(Xedm edm) {
    return edm->driver_word[1];
}

// What a reading callback took from its link, and how many times it ran.
struct Reader {
    std::string got;
    int runs = 0;
    int per_run = 1;   // bytes read at most per run
    bool eof = false;  // the peer closed
    bool skip = false; // this run reads nothing more
    std::function<void()> during;
};

inline X_INT4 ReadSome(X_PTR thing, XedmCallData *data, X_PTR argument) {
    auto *reader = static_cast<Reader *>(argument);
    EXPECT_EQ(data->check_mode, 0);
    ++reader->runs;
    if (reader->during)
        reader->during();
    if (reader->skip) {
        reader->skip = false;
        return 0;
    }
    char buf[256];
    int want = reader->per_run < 256 ? reader->per_run : 256;
    X_INT4 n = XipcLinkRecv(static_cast<XipcLink>(thing), buf, want);
    if (n > 0)
        reader->got.append(buf, static_cast<size_t>(n));
    else if (n < 0 && XutErrNumGet() == X_ERR_END_OF_FILE)
        reader->eof = true;
    return 0;
}

inline X_INT4 Count(X_PTR, XedmCallData *, X_PTR argument) {
    ++*static_cast<int *>(argument);
    return 0;
}

} // namespace plex::test
