// A link driver whose device is an in-memory script, for connection tests, fuzz targets
// and benchmarks: its send captures the bytes (or only counts them) and answers what the
// script says next; its check answers ready or a timeout; its block mode and the
// properties its ioctl got are recorded.
#pragma once

#include <plexcore/conn/link.h>
#include <plexcore/xtypes.h>

#include <deque>
#include <string>
#include <vector>

namespace plex::test {

// One scripted answer of the driver's send.
struct SendStep {
    enum Kind {
        kTake,       // takes at most count bytes and returns how many it took
        kWouldBlock, // -1 with X_ERR_WOULD_BLOCK
        kQueued,     // takes the whole chunk into its own queue: -1 with 523
        kTooLong,    // -1 with socket error 10040 when the chunk is above count bytes
        kError,      // -1 with the error number count (X_ERR_SOCKET: socket error 10054)
        kZero,       // 0
    };
    Kind kind;
    X_INT4 count = 0;
};

// One scripted answer of the driver's receive.
struct RecvStep {
    enum Kind {
        kData,       // hands over data, at most the length asked; the rest stays for the next
        kWouldBlock, // -1 with X_ERR_WOULD_BLOCK
        kMore,       // fills the whole length asked from data, -1 with 524 (more is waiting)
        kEnd,        // -1 with X_ERR_END_OF_FILE: the peer closed
        kError,      // -1 with the error number err
    };
    Kind kind;
    std::string data;
    X_INT4 err = 0;
};

struct ScriptDevice {
    std::string sent;             // every byte the link took, in order
    std::string held;             // taken by a 523 answer, sent by send_queued
    long long bytes = 0;          // bytes taken, also when discarding
    bool discard = false;         // count the bytes without keeping them
    std::deque<SendStep> steps;   // the answers of the next sends; empty: take everything
    std::vector<X_INT4> chunks;   // the length of every send asked for
    bool ready = true;            // what check answers (false: X_ERR_TIMEOUT)
    std::vector<X_REAL8> checks;  // the timeouts check was asked with
    int block_mode = 1;           // the last set_block_mode
    std::vector<int> block_modes; // every set_block_mode
    int send_queued_calls = 0;
    bool send_queued_fails = false;
    int ioctl_operation = -1;
    std::vector<std::pair<std::string, std::string>> ioctl_props; // the list ioctl got
    int *destroyed = nullptr;                                     // counted up by destroy when set
    std::deque<RecvStep> recvs; // the answers of the next receives; empty: see feed
    std::string feed;           // served in order once recvs is empty (would block at its end)
    size_t feed_at = 0;
    bool feed_cycle = false; // start the feed again at its end
    int recv_calls = 0;
};

// Registers the driver "script" once per process (multiplex mode 2).
void ScriptDriverRegister();
// A new client link of the script driver, with its device.
XipcLink ScriptLinkCreate(ScriptDevice **device);
ScriptDevice *ScriptDeviceOf(XipcLink link);

} // namespace plex::test
