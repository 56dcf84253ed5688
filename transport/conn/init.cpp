// The init exchange: both sides send a 16-byte header and a "conn_init" message and read
// the peer's, driven by an event dispatch manager on a non-blocking link.
#include "transport/conn/init.h"

#include <plexcore/conn/conncb.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/print.h>
#include <plexcore/msg/read.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/time.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <unistd.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "transport/conn/conn.h"
#include "transport/conn/init_names.h"
#include "transport/link/link.h"

namespace cat = plex::ut::msg;

namespace {

constexpr X_INT4 kHeaderSize = 16;
constexpr X_UINT4 kOldestVersion = 65;    // this version and older ones are refused
constexpr X_UINT4 kNewestVersion = 32767; // the highest a connection can store
constexpr X_UINT4 kMaxExtraHeader = 10000;
// Sent unless the listening connection carries a protocol version of its own, see Start.
constexpr X_INT4 kSentVersion = 78;
// Seconds between the ticks of the poll and kick timers.
constexpr X_REAL8 kTick = 0.001;

// Send and receive states.
constexpr X_INT4 kSendHeader = 0, kSendQueue = 2, kSendFlush = 3, kDone = 10;
// The order of the values matters: Step treats a send or receive state below 2 as still busy with
// the fixed header, so skipping extra header bytes already belongs to its state 3.
constexpr X_INT4 kRecvFirst = 0, kRecvSecond = 1, kRecvSkip = 2, kRecvInit = 3;

// Everything one exchange needs between callbacks. Start allocates it and passes it as the
// argument of each event object; End frees it once the exchange has started, Abandon if the start
// fails. An event object pointer is null while that object isn't registered, which Remove,
// AddTimer and AddWatch rely on.
struct HandshakeData {
    Xconn conn;
    Xedm edm;
    XedmObject timeout;
    XedmObject read_watch;
    XedmObject poll_timer;
    XedmObject kick_timer;
    XedmObject write_watch;
    // Set while the driver still holds header bytes; the header counts as sent only after it is
    // cleared.
    X_BOOL header_queued;
    // Set only for an accepted connection, possibly to an empty string; null on the connecting
    // side.
    char *server_conn_gmd_base_name;
    // 0 waits for the connect, 1 runs the link's own handshake, 2 exchanges the headers and 3 the
    // "conn_init" messages.
    X_INT4 state;
    X_INT4 header_bytes_sent;
    X_INT4 send_state;
    // Counts all header bytes, including those beyond the fixed 16 that are read and dropped.
    X_INT4 bytes_received;
    X_INT4 recv_state;
    unsigned char out_header[kHeaderSize];
    unsigned char in_header[kHeaderSize];
    Xmsg out_msg;
    Xmsg in_msg;
    X_UINT2 host_char_format;
    X_REAL8 init_timeout;
    X_REAL8 connect_timeout;
    // The link's mode before the exchange, which End puts back on success.
    X_INT4 block_mode;
    X_UINT4 header_length; // the peer's, once read
};

X_INT4 Dispatch(X_PTR thing, XedmCallData *call_data, X_PTR argument);

using plex::ut::Fail;
// "Not finished yet" travels as a failure with X_ERR_WOULD_BLOCK. Dispatch keeps the exchange
// running on that error and ends it on others.
bool Wait() {
    return Fail(X_ERR_WOULD_BLOCK);
}

// Header words are 32-bit in network byte order, word i at byte 4 * i: version 78 is sent as 0, 0,
// 0, 78. memcpy avoids any alignment demand on the byte array.
X_UINT4 Word(const unsigned char *header, int index) {
    X_UINT4 w;
    std::memcpy(&w, header + 4 * index, 4);
    return ntohl(w);
}
void PutWord(unsigned char *header, int index, X_UINT4 value) {
    X_UINT4 w = htonl(value);
    std::memcpy(header + 4 * index, &w, 4);
}

const char *Name(const HandshakeData *hd) {
    return hd->conn->name;
}

// The text of the current error, copied before further calls can change it.
std::string ErrText() {
    X_STR text = XutErrStrGet();
    return text != nullptr ? text : "";
}

// A "conn_init" that cannot be taken: catalog 166 with the error's text, which stays set.
void Malformed(HandshakeData *hd) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    std::string text = ErrText();
    XutTraceCat(hd->conn->trace, 2, cat::kConnInitMalformed, Name(hd), text.c_str());
    XutErrNumRestore(state);
}

// A link failure while sending or receiving: catalog 168 with the error's text.
bool LinkFailed(HandshakeData *hd) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    std::string text = ErrText();
    XutTraceCat(hd->conn->trace, 1, cat::kConnInitLinkFailed, text.c_str());
    XutErrNumRestore(state);
    return false;
}

// Does nothing for an object that isn't registered, and leaves the error state alone. ReadPiece
// depends on that, as it removes a timer between a failed read and the look at its error.
void Remove(HandshakeData *hd, XedmObject *object) {
    if (*object != nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XedmObjectRemove(hd->edm, *object);
        XutErrNumRestore(state);
        *object = nullptr;
    }
}

// An existing timer counts as success and keeps its interval; to change an interval, the timer has
// to be removed first, as Dispatch does with the timeout.
bool AddTimer(HandshakeData *hd, XedmObject *object, X_REAL8 interval) {
    if (*object != nullptr)
        return true;
    *object = XedmTimeoutAdd(hd->edm, interval, Dispatch, hd);
    return *object != nullptr;
}

// Callers pass check mode 0 to watch for reading and 1 for writing. As with timers, a registered
// watch is left as it is.
bool AddWatch(HandshakeData *hd, XedmObject *object, X_INT4 check_mode) {
    if (*object != nullptr)
        return true;
    *object = XedmLinkAdd(hd->edm, hd->conn->link, check_mode, Dispatch, hd);
    return *object != nullptr;
}

// ---- Sending

bool WriteHandler(HandshakeData *hd) {
    Xconn conn = hd->conn;
    XutTrace(conn->trace, 9,
             "Executing handshake write handler: state = %ld bytes = %ld (queued = %s)\n",
             static_cast<long>(hd->send_state), static_cast<long>(hd->header_bytes_sent),
             hd->header_queued ? "TRUE" : "FALSE");
    // One call makes at most one state change and, until the last state, returns through Wait, so
    // the event loop runs between the steps.
    switch (hd->send_state) {
    case kSendHeader: {
        // A partial send is resumed where it stopped: after 10 bytes the next call offers the
        // remaining 6 from offset 10.
        if (!hd->header_queued) {
            X_INT4 n = XipcLinkSend(conn->link, hd->out_header + hd->header_bytes_sent,
                                    kHeaderSize - hd->header_bytes_sent);
            if (n > 0) {
                hd->header_bytes_sent += n;
            } else if (n < 0) {
                X_INT4 err = XutErrNumGet();
                // The driver has taken the rest of the header. All 16 bytes count as sent, but
                // header_queued holds the state until XipcLinkSendQueued reports completion on a
                // later call.
                if (err == X_ERR_SEND_QUEUED_IN_DRIVER) {
                    hd->header_queued = TRUE;
                    hd->header_bytes_sent = kHeaderSize;
                } else if (err != X_ERR_WOULD_BLOCK) {
                    return LinkFailed(hd);
                }
            }
        } else if (XipcLinkSendQueued(conn->link) == TRUE) {
            hd->header_queued = FALSE;
        } else if (XutErrNumGet() != X_ERR_WOULD_BLOCK) {
            return LinkFailed(hd);
        }
        // Both conditions are needed, since a header queued in the driver already shows the full
        // byte count.
        if (hd->header_bytes_sent == kHeaderSize && !hd->header_queued)
            hd->send_state = kSendQueue;
        return Wait();
    }
    case kSendQueue:
        // A send that would block isn't a failure here; the flush state carries on with what is
        // buffered.
        if (!XconnMsgSend(conn, hd->out_msg) && XutErrNumGet() != X_ERR_WOULD_BLOCK)
            return LinkFailed(hd);
        hd->send_state = kSendFlush;
        return Wait();
    case kSendFlush:
        // A flush that would block leaves the state unchanged, so the next write event or kick
        // tick tries again.
        if (plex::conn::FlushOnce(conn)) {
            hd->send_state = kDone;
            XutTrace(conn->trace, 9, "HANDSHAKE SEND STATE COMPLETE\n");
            return true;
        }
        if (XutErrNumGet() != X_ERR_WOULD_BLOCK)
            return LinkFailed(hd);
        return Wait();
    case kDone:
        return true;
    default:
        return Fail(X_ERR_INVALID_STATE);
    }
}

// ---- Receiving

// One read of the bytes still missing of the current piece: the count read, 0 when the
// link would block, -1 on a failure (reported). *more tells that the driver holds more.
X_INT4 ReadPiece(HandshakeData *hd, void *into, X_INT4 ask, bool *more) {
    *more = false;
    X_INT4 n = XipcLinkRecv(hd->conn->link, into, ask);
    // The driver reports the piece as received although the call returned an error, so it counts
    // as a full read and the caller may go on at once.
    if (n < 0 && XutErrNumGet() == X_ERR_RECF_QUEUED_IN_DRIVER) {
        n = ask;
        *more = true;
    }
    // A full read may have left further bytes behind, so a tick is set up to bring Dispatch back
    // even if the read watch stays silent. A shorter or failed read ends the polling.
    if (n == ask) {
        if (!AddTimer(hd, &hd->poll_timer, kTick))
            return -1;
    } else {
        Remove(hd, &hd->poll_timer);
    }
    if (n < 0) {
        // Still the error of the read, because Remove restored it.
        if (XutErrNumGet() == X_ERR_WOULD_BLOCK)
            return 0;
        LinkFailed(hd);
        return -1;
    }
    return n;
}

// Checks version and length as soon as the first 8 bytes are in, because the length decides how
// much more header there is to read.
bool CheckFirstWords(HandshakeData *hd) {
    X_UINT4 version = Word(hd->in_header, 0);
    X_UINT4 length = Word(hd->in_header, 1);
    XutTraceRec trace = hd->conn->trace;
    // Together with the next test this accepts versions 66 to 32767. Version 65 passes here and is
    // refused below with a message of its own.
    if (version < kOldestVersion || version > kNewestVersion) {
        X_UINT4 bound = version < kOldestVersion ? kOldestVersion : kNewestVersion;
        XutTraceCat(trace, 1, cat::kConnInitVersionBound, Name(hd), static_cast<long>(version),
                    static_cast<long>(bound));
        return Fail(X_ERR_VALUE_INVALID);
    }
    if (version == kOldestVersion) {
        XutTraceCat(trace, 1, cat::kConnInitVersionOld);
        return Fail(X_ERR_VALUE_INVALID);
    }
    if (length < static_cast<X_UINT4>(kHeaderSize)) {
        XutTraceCat(trace, 1, cat::kConnInitHeaderShort, Name(hd), static_cast<long>(length),
                    static_cast<long>(kHeaderSize));
        return Fail(X_ERR_VALUE_INVALID);
    }
    // The test above ensures that length is at least 16, so the unsigned subtraction can't wrap.
    // The longest header accepted is 10016 bytes.
    if (length - kHeaderSize > kMaxExtraHeader) {
        XutTraceCat(trace, 1, cat::kConnInitHeaderLong, static_cast<long>(length - kHeaderSize),
                    Name(hd));
        return Fail(X_ERR_VALUE_INVALID);
    }
    // Fits the 16-bit field because of the upper bound checked above.
    hd->conn->protocol_version = static_cast<X_INT2>(version);
    hd->header_length = length;
    return true;
}

// Both format words are checked before anything is stored, so a refused header leaves the
// connection's format fields unchanged.
bool CheckFormats(HandshakeData *hd) {
    X_UINT4 int_format = Word(hd->in_header, 2);
    X_UINT4 real_format = Word(hd->in_header, 3);
    Xconn conn = hd->conn;
    if (int_format > 1) {
        XutTraceCat(conn->trace, 1, cat::kConnInitIntFormat, Name(hd),
                    static_cast<long>(int_format));
        return Fail(X_ERR_VALUE_INVALID);
    }
    if (real_format > 3) {
        XutTraceCat(conn->trace, 1, cat::kConnInitRealFormat, Name(hd),
                    static_cast<long>(real_format));
        return Fail(X_ERR_VALUE_INVALID);
    }
    conn->peer_int_format = static_cast<X_INT4>(int_format);
    conn->peer_real_format = static_cast<X_INT4>(real_format);
    // The header carries no character format; it is derived from the real format: 3 gives 37,
    // while 0, 1 and 2 give 437.
    conn->peer_char_format = real_format == 3 ? 37 : 437;
    conn->char_converter = const_cast<XutCharFormatDriver *>(
        XutCharFormatDriverLookup(conn->peer_char_format, hd->host_char_format));
    return true;
}

// Replaces a text field of the connection by a copy; a NULL text keeps the field.
bool TakeText(char **field, X_STR text) {
    if (text == nullptr)
        return true;
    // Copied before the old text is freed, so a failed allocation leaves the field as it was.
    char *copy = plex::core::CopyN(text, std::strlen(text));
    if (copy == nullptr)
        return false;
    X_FREE(*field);
    *field = copy;
    return true;
}

// Accepts message type -10 with exactly five fields, in the order BuildInit appends them: subject,
// node, user, process id, architecture. The connection's fields are touched only after all five
// were read and the subject, if there is one, was found valid.
bool ParseInit(HandshakeData *hd, Xmsg msg) {
    Xconn conn = hd->conn;
    XutTrace(conn->trace, 9, "Parsing conn init message.\n");
    X_INT4 type = 0, count = 0, pid = 0;
    X_STR subject = nullptr, node = nullptr, user = nullptr, arch = nullptr;
    bool ok = true;
    if (!XmsgGetTypeNum(msg, &type) || !XmsgGetNumFields(msg, &count) || type != -10 ||
        count != 5) {
        ok = Fail(X_ERR_MSG_INVALID);
    } else if (!XmsgNextStr(msg, &subject) || !XmsgNextStr(msg, &node) ||
               !XmsgNextStr(msg, &user) || !XmsgNextInt4(msg, &pid) || !XmsgNextStr(msg, &arch)) {
        ok = false;
    } else if (subject != nullptr && !XsubjectValid(subject)) {
        // The claimed unique subject names the peer's guaranteed-delivery files.
        ok = Fail(X_ERR_INVALID_SUBJECT);
    } else if (!TakeText(&conn->unique_subject, subject) || !TakeText(&conn->node, node) ||
               !TakeText(&conn->user, user) || !TakeText(&conn->arch, arch)) {
        ok = Fail(X_ERR_NO_MEMORY);
    }
    if (ok) {
        // Stored last, once every text field has been taken.
        conn->pid = pid;
        return true;
    }
    Malformed(hd);
    // Printing the refused message could change the error that ReadInit reads next.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XmsgTestPrint(msg, XutOut);
    XutErrNumRestore(state);
    return false;
}

bool ReadInit(HandshakeData *hd) {
    Xconn conn = hd->conn;
    Remove(hd, &hd->poll_timer);
    // Both idle clocks of the connection restart here, with the same value.
    conn->last_read_time = XutGetWallTime();
    conn->last_write_time = conn->last_read_time;
    X_INT4 read_size = conn->read_size;
    // The smaller read size applies to this one call and is put back before any return, so later
    // reads use the connection's own.
    conn->read_size = 40;
    // A zero timeout takes a message if one is complete and doesn't wait for one.
    Xmsg msg = XconnMsgNext(conn, 0.0);
    conn->read_size = read_size;
    if (msg == nullptr) {
        X_INT4 err = XutErrNumGet();
        // An incomplete message isn't a failure; the receive state stays and the next event tries
        // again.
        if (err == X_ERR_TIMEOUT || err == X_ERR_WOULD_BLOCK)
            return Wait();
        XutTraceCat(conn->trace, 1, cat::kConnInitNoMessage);
        return Fail(err);
    }
    if (!ParseInit(hd, msg)) {
        // Taken before the message is destroyed and the trace line is written, then set again, so
        // the caller sees the parser's error.
        X_INT4 err = XutErrNumGet();
        XconnMsgDestroy(msg);
        XutTraceCat(conn->trace, 1, cat::kConnInitBadMessage);
        return Fail(err);
    }
    // Kept until End, which destroys it.
    hd->in_msg = msg;
    hd->recv_state = kDone;
    XutTrace(conn->trace, 9, "HANDSHAKE RECV STATE COMPLETE\n");
    return true;
}

bool ReadHandler(HandshakeData *hd) {
    XutTrace(hd->conn->trace, 9, "Executing handshake read handler: state = %ld bytes = %ld\n",
             static_cast<long>(hd->recv_state), static_cast<long>(hd->bytes_received));
    // Goes round again only if the driver said it holds more; otherwise one read is made per call
    // and the event loop decides when to return.
    for (;;) {
        bool more = false;
        switch (hd->recv_state) {
        case kRecvFirst:
        case kRecvSecond: {
            // Goals are totals from the start of the header, so the second piece continues at byte
            // 8. With 5 bytes received toward the goal of 8, the next read asks for 3.
            X_INT4 goal = hd->recv_state == kRecvFirst ? 8 : kHeaderSize;
            X_INT4 n =
                ReadPiece(hd, hd->in_header + hd->bytes_received, goal - hd->bytes_received, &more);
            if (n < 0)
                return false;
            hd->bytes_received += n;
            if (hd->bytes_received == goal) {
                if (hd->recv_state == kRecvFirst) {
                    if (!CheckFirstWords(hd))
                        return false;
                    hd->recv_state = kRecvSecond;
                } else {
                    if (!CheckFormats(hd))
                        return false;
                    // A longer header than ours is tolerated: the first 16 bytes are used and the
                    // rest is read and dropped.
                    if (hd->header_length > static_cast<X_UINT4>(kHeaderSize)) {
                        XutTraceCat(hd->conn->trace, 2, cat::kConnInitHeaderExtra,
                                    static_cast<long>(hd->header_length - kHeaderSize));
                        hd->recv_state = kRecvSkip;
                    } else {
                        hd->recv_state = kRecvInit;
                    }
                }
            }
            break;
        }
        case kRecvSkip: {
            unsigned char scratch[1024];
            // The excess is read in pieces of at most 1024 bytes. For a header of 1116 bytes, 1100
            // are left after the fixed part: 1024 are asked for first, then 76.
            X_UINT4 left = hd->header_length - static_cast<X_UINT4>(hd->bytes_received);
            X_INT4 ask = static_cast<X_INT4>(left < sizeof scratch ? left : sizeof scratch);
            X_INT4 n = ReadPiece(hd, scratch, ask, &more);
            if (n < 0)
                return false;
            hd->bytes_received += n;
            if (static_cast<X_UINT4>(hd->bytes_received) == hd->header_length)
                hd->recv_state = kRecvInit;
            break;
        }
        case kRecvInit:
            return ReadInit(hd);
        case kDone:
            return true;
        default:
            return Fail(X_ERR_INVALID_STATE);
        }
        if (!more)
            return Wait();
    }
}

// ---- The state machine

bool Step(HandshakeData *hd, bool write_fired) {
    Xconn conn = hd->conn;
    XutTrace(conn->trace, 9, "Executing conn handshake handler: state = %ld\n",
             static_cast<long>(hd->state));
    // A state change returns through Wait, so that Dispatch can adjust the watches and timers
    // before the next state runs. A true result means the exchange is complete.
    switch (hd->state) {
    case 0:
        // A connect is finished only once the link was seen writable.
        if (!write_fired)
            return Wait();
        if (!XipcLinkConnectComplete(conn->link, 0.0))
            return false;
        if (!XipcLinkSetBlockMode(conn->link, 0))
            return false;
        hd->state = 1;
        return Wait();
    case 1:
        // A link type without a handshake of its own answers X_ERR_UNSUPPORTED, which counts as
        // done. On other errors the state stays at 1; Dispatch waits if the call would block and
        // ends the exchange otherwise.
        if (XipcLinkHandshake(conn->link) || XutErrNumGet() == X_ERR_UNSUPPORTED) {
            hd->state = 2;
            return Wait();
        }
        return false;
    case 2: {
        bool write_ok = true, read_ok = true;
        // Sending and receiving the headers advance side by side in each call, so neither peer has
        // to wait for the other's header before sending its own.
        if (hd->send_state < 2) {
            write_ok = WriteHandler(hd);
            if (!write_ok && XutErrNumGet() != X_ERR_WOULD_BLOCK)
                return false;
            // The header is out and nothing else is written in this state, so the write watch
            // isn't needed until state 3.
            if (hd->header_bytes_sent == kHeaderSize && !hd->header_queued)
                Remove(hd, &hd->write_watch);
        }
        if (hd->recv_state < 2) {
            read_ok = ReadHandler(hd);
            if (!read_ok && XutErrNumGet() != X_ERR_WOULD_BLOCK)
                return false;
        }
        // The own "conn_init" isn't queued before this point, so it goes out only after the peer's
        // fixed header has arrived and passed its checks.
        if (hd->send_state >= 2 && hd->recv_state >= 2) {
            hd->state = 3;
            return Wait();
        }
        return write_ok && read_ok ? true : Wait();
    }
    case 3: {
        bool result = true;
        // Here a would-block result from writing doesn't stop the step; reading still gets its
        // turn below.
        if (hd->send_state != kDone) {
            result = WriteHandler(hd);
            if (!result && XutErrNumGet() != X_ERR_WOULD_BLOCK)
                return false;
        }
        // The read handler's result when it ran: the own "conn_init" is in the write
        // buffers by then at least, and what is left of it goes with the next flush.
        if (hd->recv_state != kDone) {
            result = ReadHandler(hd);
            if (!result && XutErrNumGet() != X_ERR_WOULD_BLOCK)
                return false;
        }
        return result;
    }
    default:
        return Fail(X_ERR_INVALID_STATE);
    }
}

// The single end of a started exchange, for success, failure and timeout alike. It frees hd, so a
// caller must not touch hd afterwards.
void End(HandshakeData *hd, bool success, X_INT4 err) {
    Xconn conn = hd->conn;
    if (success && hd->server_conn_gmd_base_name != nullptr) {
        // The accepted connection's guaranteed-delivery files are named after the peer.
        std::string name = std::string(hd->server_conn_gmd_base_name) + ":" +
                           (conn->unique_subject != nullptr ? conn->unique_subject : "");
        // A base name "srv" and a peer subject "A.B" claim "srv:A.B". A refused claim turns the
        // success into a failure before anyone has been told of the result.
        if (!plex::conn::GmdNameClaim(conn, name.c_str())) {
            success = false;
            err = XutErrNumGet();
            Malformed(hd);
        }
    }
    if (success) {
        XutTraceCat(conn->trace, 6, cat::kConnInitResult, "SUCCESS", "");
    } else {
        // Sets the error first, because ErrText reads the text of the current one.
        XutErrNumSet(err);
        std::string text = ErrText();
        XutTraceCat(conn->trace, 6, cat::kConnInitResult, "FAILURE: ", text.c_str());
    }
    X_FREE(hd->server_conn_gmd_base_name);
    hd->server_conn_gmd_base_name = nullptr;
    // The extra reference keeps the connection alive in case the completion callback gives up its
    // own.
    XconnAddref(conn);
    // The objects carry hd as their argument, so they must be gone before it is freed.
    for (XedmObject *object :
         {&hd->read_watch, &hd->write_watch, &hd->timeout, &hd->poll_timer, &hd->kick_timer})
        Remove(hd, object);
    if (hd->out_msg != nullptr)
        XmsgDestroy(hd->out_msg);
    if (hd->in_msg != nullptr)
        XconnMsgDestroy(hd->in_msg);
    hd->out_msg = hd->in_msg = nullptr;
    // After a failure the connection stays non-blocking.
    if (success)
        XconnSetBlockMode(conn, hd->block_mode);
    // Called after the events are unregistered and the messages destroyed, so the callback finds
    // no trace of the exchange on the event manager.
    XconnConnectCbCall(conn, success ? 1 : 0, success ? X_ERR_NONE : err);
    XconnRelease(&conn);
    X_FREE(hd);
    // Set once more as the last step, since the calls above may have changed the error.
    XutErrNumSet(success ? X_ERR_NONE : err);
}

// The callback of every object of the exchange.
X_INT4 Dispatch(X_PTR, XedmCallData *call_data, X_PTR argument) {
    auto *hd = static_cast<HandshakeData *>(argument);
    XutTrace(hd->conn->trace, 9, "Executing handshake dispatch function: state = %ld\n",
             static_cast<long>(hd->state));
    // Only the timeout and, while connecting, the write watch are told apart. The read watch and
    // both tick timers simply cause another step.
    XedmObject fired = call_data != nullptr ? call_data->object : nullptr;
    if (fired != nullptr && fired == hd->timeout) {
        XutTrace(hd->conn->trace, 9, "Received timeout from edm.\n");
        End(hd, false, X_ERR_TIMEOUT);
        return 0;
    }
    X_INT4 before = hd->state;
    bool result;
    if (before == 0) {
        result = Step(hd, fired != nullptr && fired == hd->write_watch);
        // The connect has just finished. The connect timeout is removed before the init timeout is
        // added, as AddTimer would keep an existing timer; by default the limit changes from 5 to
        // 30 seconds.
        if (!result && XutErrNumGet() == X_ERR_WOULD_BLOCK && hd->state == 1) {
            Remove(hd, &hd->timeout);
            if (!AddWatch(hd, &hd->read_watch, 0) ||
                !AddTimer(hd, &hd->timeout, hd->init_timeout)) {
                End(hd, false, XutErrNumGet());
                return 0;
            }
            // Registering the objects may have changed the error, and the test below must still
            // see "would block".
            XutErrNumSet(X_ERR_WOULD_BLOCK);
        }
    } else {
        result = Step(hd, false);
    }
    X_INT4 err = XutErrNumGet();
    if (!result && err != X_ERR_WOULD_BLOCK) {
        End(hd, false, err);
        return 0;
    }
    bool added = true;
    // While the link's own handshake goes on, the write watch is dropped. Once that handshake is
    // over, it is registered so that the header can be sent.
    if (before == 1) {
        if (hd->state == 1)
            Remove(hd, &hd->write_watch);
        else
            added = AddWatch(hd, &hd->write_watch, 1);
    }
    // With everything sent, neither writability nor the kick tick has any more to trigger.
    if (hd->send_state == kDone) {
        Remove(hd, &hd->write_watch);
        Remove(hd, &hd->kick_timer);
    } else if (hd->state == 3) {
        // Step removed the write watch after the header, so it comes back for the "conn_init"
        // message. The tick pushes the sending along as well.
        added = added && AddWatch(hd, &hd->write_watch, 1) && AddTimer(hd, &hd->kick_timer, kTick);
    }
    if (hd->recv_state == kDone)
        Remove(hd, &hd->read_watch);
    if (!added) {
        End(hd, false, XutErrNumGet());
        return 0;
    }
    // Comes last, because End frees hd.
    if (result)
        End(hd, true, X_ERR_NONE);
    return 0;
}

// The fallback is used if the option is unknown, isn't a number or is negative; zero is taken as
// given. The caller's error state isn't affected.
X_REAL8 OptionSeconds(const char *name, X_REAL8 fallback) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOption option = XutOptionLookup(name);
    X_REAL8 value = 0.0;
    bool known = option != nullptr && XutOptionGetNum(option, &value) && value >= 0.0;
    XutErrNumRestore(state);
    return known ? value : fallback;
}

// The order and number of fields must match what ParseInit expects. The caller owns the returned
// message; null means failure, with the error left set.
Xmsg BuildInit(X_CONST_STR unique_subject) {
    XmsgMt mt = XmsgMtLookupByNum(-10);
    if (mt == nullptr)
        return nullptr;
    Xmsg msg = XmsgCreate(mt);
    if (msg == nullptr)
        return nullptr;
    char node[256] = {}, user[256] = {};
    X_STR node_name = XutGetNodeName(node);
    X_STR user_name = XutGetUserName(user);
    if (!XmsgAppendStr(msg, unique_subject) || !XmsgAppendStr(msg, node_name) ||
        !XmsgAppendStr(msg, user_name) || !XmsgAppendInt4(msg, static_cast<X_INT4>(getpid())) ||
        !XmsgAppendStr(msg, XutGetArch())) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XmsgDestroy(msg);
        XutErrNumRestore(state);
        return nullptr;
    }
    return msg;
}

// Undoes a start that stopped part-way, keeping its error.
bool Abandon(HandshakeData *hd, XutCb cb) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Unlike End, this doesn't call the completion callback: the caller learns of the failure from
    // the return value, and the callback record is destroyed below.
    for (XedmObject *object :
         {&hd->read_watch, &hd->write_watch, &hd->timeout, &hd->poll_timer, &hd->kick_timer})
        Remove(hd, object);
    if (hd->out_msg != nullptr)
        XmsgDestroy(hd->out_msg);
    X_FREE(hd->server_conn_gmd_base_name);
    X_FREE(hd);
    if (cb != nullptr)
        XutCbDestroy(cb);
    XutErrNumRestore(state);
    return false;
}

} // namespace

namespace plex::conn {

namespace {

// Returns false in every case. A started exchange is recognised by X_ERR_OPERATION_PENDING, and
// from then on its outcome comes through the callback; with any other error nothing stays
// registered and the callback isn't called.
bool Start(Xconn listening, Xconn conn, Xedm edm, X_CONST_STR unique_subject, X_INT4 initial_state,
           XutCbFunc callback, X_PTR argument, XutCb *handle, HandshakeData **started) {
    if (conn == nullptr || edm == nullptr || unique_subject == nullptr || callback == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (conn->link == nullptr || conn->link->name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (initial_state != kInitConnecting && initial_state != kInitConnected)
        return Fail(X_ERR_VALUE_INVALID);
    if (!InitName(listening, conn))
        return false;
    XutCb cb = XconnConnectCbCreate(conn, callback, argument);
    if (cb == nullptr)
        return false;
    auto *hd = static_cast<HandshakeData *>(X_CALLOC(sizeof(HandshakeData)));
    if (hd == nullptr) {
        XutCbDestroy(cb);
        return plex::core::OutOfMemory(false);
    }
    hd->conn = conn;
    hd->edm = edm;
    hd->init_timeout = OptionSeconds("_conn_init_timeout", 30.0);
    hd->connect_timeout = OptionSeconds("socket_connect_timeout", 5.0);
    // An accepted connection announces the listening connection's version if that is set. The step
    // through the unsigned 16-bit type prevents sign extension: -1 would become 65535, not
    // 4294967295.
    X_UINT4 version = kSentVersion;
    if (listening != nullptr && listening->protocol_version != 0)
        version = static_cast<X_UINT4>(static_cast<X_UINT2>(listening->protocol_version));
    PutWord(hd->out_header, 0, version);
    PutWord(hd->out_header, 1, kHeaderSize);
    PutWord(hd->out_header, 2, static_cast<X_UINT4>(XutGetIntFormat()));
    PutWord(hd->out_header, 3, static_cast<X_UINT4>(XutGetRealFormat()));
    hd->host_char_format = XutGetCharFormatSystemDefault();
    hd->out_msg = BuildInit(unique_subject);
    if (hd->out_msg == nullptr)
        return Abandon(hd, cb);
    if (listening != nullptr) {
        // A missing base name becomes an empty string, because a null field in hd would mark the
        // connecting side and End would skip the claim.
        const char *base = listening->gmd_base_name != nullptr ? listening->gmd_base_name : "";
        hd->server_conn_gmd_base_name = plex::core::CopyN(base, std::strlen(base));
        if (hd->server_conn_gmd_base_name == nullptr)
            return Abandon(hd, cb);
    }
    // Must be read before the connection is made non-blocking below, or End would restore the
    // wrong mode.
    hd->block_mode = conn->link->block_mode;
    XutTrace(conn->trace, 9, "Initialized handshake data.\n");
    hd->state = initial_state;
    if (!XconnSetBlockMode(conn, 0))
        return Abandon(hd, cb);
    // On a connected link nothing may be readable yet, so a kick tick causes the first step. While
    // connecting, it is writability that shows the connect is over, so the write watch and the
    // shorter default timeout are used.
    bool added =
        initial_state == kInitConnected
            ? AddTimer(hd, &hd->timeout, hd->init_timeout) && AddWatch(hd, &hd->read_watch, 0) &&
                  AddTimer(hd, &hd->kick_timer, kTick)
            : AddTimer(hd, &hd->timeout, hd->connect_timeout) && AddWatch(hd, &hd->write_watch, 1);
    if (!added)
        return Abandon(hd, cb);
    if (handle != nullptr)
        *handle = cb;
    // Valid only until End frees it.
    if (started != nullptr)
        *started = hd;
    XutTrace(conn->trace, 9, "Starting edm level handshake.\n");
    return Fail(X_ERR_OPERATION_PENDING);
}

// The record of a blocking exchange, filled by its completion callback.
struct Outcome {
    bool done = false;
    X_INT4 success = 0;
    X_INT4 err = 0;
};

// Runs from End on the thread that waits in InitExchangeRunEx, so plain fields are enough to pass
// the result.
void Completed(X_PTR, X_PTR call_data, X_PTR argument) {
    auto *outcome = static_cast<Outcome *>(argument);
    auto *data = static_cast<XconnConnectCbData *>(call_data);
    outcome->done = true;
    outcome->success = data->outcome;
    outcome->err = data->err_num;
}

} // namespace

bool InitExchangeStart(Xconn listening, Xconn conn, Xedm edm, X_CONST_STR unique_subject,
                       X_INT4 initial_state, XutCbFunc callback, X_PTR argument,
                       XutCb *handle) noexcept {
    return Start(listening, conn, edm, unique_subject, initial_state, callback, argument, handle,
                 nullptr);
}

// Runs the exchange to its end on an event manager of its own. *started tells a failure to start,
// where no exchange took place, from an exchange that ran and failed.
bool InitExchangeRunEx(Xconn listening, Xconn conn, X_CONST_STR edm_name, X_INT4 initial_state,
                       bool *started) noexcept {
    *started = false;
    Xedm edm = XedmCreate(edm_name);
    if (edm == nullptr)
        return false;
    Outcome outcome;
    XutCb cb = nullptr;
    HandshakeData *hd = nullptr;
    // Start returns false even when it succeeds, so the error number decides.
    if (!Start(listening, conn, edm, XsubjectGetUnique(), initial_state, Completed, &outcome, &cb,
               &hd) &&
        XutErrNumGet() != X_ERR_OPERATION_PENDING) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XedmDestroy(edm);
        XutErrNumRestore(state);
        return false;
    }
    *started = true;
    // The wait has no limit of its own; the exchange's timeout object ends it. A dispatch that
    // merely timed out is repeated. Testing done again before calling End matters, because a
    // dispatch that completed the exchange has already freed hd.
    while (!outcome.done) {
        // A manager that cannot wait any more ends the exchange with its error.
        if (!XedmDispatch(edm, -1.0) && XutErrNumGet() != X_ERR_TIMEOUT && !outcome.done)
            End(hd, false, XutErrNumGet());
    }
    // The callback's record lives only for this call.
    XutCbDestroy(cb);
    XedmDestroy(edm);
    // Sets the exchange's error again, as destroying the callback record and the manager may have
    // replaced it.
    return outcome.success ? true : Fail(outcome.err);
}

bool InitExchangeRun(Xconn listening, Xconn conn, X_CONST_STR edm_name,
                     X_INT4 initial_state) noexcept {
    bool started = false;
    return InitExchangeRunEx(listening, conn, edm_name, initial_state, &started);
}

} // namespace plex::conn
