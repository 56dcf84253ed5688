// Internal view of a connection: its record, the layer's process-wide state and the
// helpers the connection modules share.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/hdrstr.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/trace.h>

#include <atomic>

// One write buffer. Every packet in it begins with its total length in host order;
// packet_start is where the packet holding the first unsent byte (current) starts.
struct XconnWbufNode {
    XutDqNode links;
    XutBufRec wbuf;
    X_INT4 packet_start;
};

struct XconnTraffic {
    X_INT4 msgs_sent;
    X_INT4 msgs_recv;
    X_INT4 bytes_sent;
    X_INT4 bytes_recv;
};

// The acknowledgement record of a received guaranteed message.
struct XconnAck {
    XutDqNode links;
    Xconn conn;
    Xmsg msg;
    char *sender;
    const char *sod_sid;
    X_UINT4 seq_num;
    X_INT4 resend;
};

struct XconnStruct {
    char *name;
    XutMutex read_lock;
    XutBufRec read_buf;
    XutPq queue;
    X_INT4 num_queued;
    // Nodes of taken messages kept for the next ones queued, under the read lock.
    XutPqNode *spare_nodes;
    X_INT4 num_spare_nodes;
    X_INT4 reading;
    XutHash read_cb_table;
    XutCbList read_cb_all;
    XutHash queue_cb_table;
    XutCbList queue_cb_all;
    XutCbList write_buffer_change_cb;
    XutDq ack_list; // guarded by the resource lock keyed on &ack_list
    XconnHsn gmd_hsn;
    X_INT4 auto_sod;
    XconnHsn sod_hsn;
    X_UINT4 sod_seq_num;
    char sod_sid[256];
    X_REAL8 last_read_time;
    XutHash in_num_to_name;
    XutMutex write_lock;
    XutDq wbufs;
    std::atomic<X_INT4> write_size; // queued bytes; written under the write lock
    X_INT4 avg_packet_size;
    X_REAL8 write_scaling;
    X_INT4 write_buf_initial;
    X_INT4 write_buf_max;
    XutDq free_list;
    X_INT4 free_list_max;
    X_INT4 free_list_len;
    XutHash write_cb_table;
    XutCbList write_cb_all;
    XconnSpool spool;
    X_REAL8 last_write_time;
    XutHash out_name_to_num;
    XutHash out_num_to_name;
    X_INT4 out_subject_count;
    std::atomic<X_INT4> send_queued; // written under the write lock
    X_INT4 read_size;
    X_INT4 auto_flush_size;
    X_PTR user_prop;
    char *gmd_dir_name;
    char *gmd_base_name;
    X_INT4 auto_gmd;
    X_REAL8 delivery_timeout;
    X_REAL8 read_timeout;
    X_REAL8 write_timeout;
    X_REAL8 keep_alive_timeout;
    X_INT4 keep_alive_in_progress;
    X_INT4 keep_alive_block_mode;
    XconnTraffic *msg_traffic;
    XutRwMutex process_lock;
    XutCbList process_cb_all;
    XutHash process_cb_table;
    XutCbList default_cb;
    XipcLink link;
    X_INT2 protocol_version;
    X_INT4 peer_int_format;
    X_INT4 peer_real_format;
    X_UINT2 peer_char_format;
    char *unique_subject;
    char *node;
    char *user;
    X_INT4 pid;
    char *arch;
    X_PTR char_converter;
    X_INT4 blocking_close;
    XutHash encrypt_cb_table;
    XutHash decrypt_cb_table;
    XutCbList encrypt_cb_all;
    XutCbList decrypt_cb_all;
    XutTraceRec trace;
    X_INT4 ref_count;
    XutMutex ref_lock;
    XutHash filter_table;
    X_INT4 seq_table_lock_word; // the address keys the sequence tables' resource lock
    X_INT4 gmd_checking;        // the timeout walk runs (under the write lock)
    // The tables handed to serialisation: the three hashes above and the subject count.
    XmsgHeaderStrTables hdr_tables;
    // Set when a peer's packet was corrupt: input stays closed until a new link comes.
    std::atomic<X_INT4> input_closed;
    std::atomic<X_INT4> spool_installed; // set once, under the write lock, with spool
};

namespace plex::conn {

// The number and name of each callback kind.
constexpr X_INT4 kCbError = -200;
constexpr X_INT4 kCbAccept = -201;
constexpr X_INT4 kCbRead = -202;
constexpr X_INT4 kCbWrite = -203;
constexpr X_INT4 kCbProcess = -204;
constexpr X_INT4 kCbQueue = -205;
constexpr X_INT4 kCbEncode = -206;
constexpr X_INT4 kCbDecode = -207;
constexpr X_INT4 kCbEncrypt = -209;
constexpr X_INT4 kCbDecrypt = -210;
constexpr X_INT4 kCbConnect = -211;
constexpr X_INT4 kCbWriteBufferChange = -212;

// Whether XconnInitThreads has switched the layer.
bool ThreadMode() noexcept;

// A new connection owning the link; NULL for a NULL link, and NULL with the link destroyed
// (the error of the failed creation kept) when the connection cannot be made.
Xconn AdoptLink(XipcLink link) noexcept;
// The callback-type mutex (NULL before XconnInit).
XutMutex CbTypeMutex() noexcept;
// The mutex the GMD directory is built under (NULL before XconnInit).
XutMutex GmdDirMutex() noexcept;
// The callback type of a kind, made on first use under the callback-type mutex with the
// layer's flags; NULL with the error when it cannot be made.
XutCbType CbTypeEnsure(X_INT4 number) noexcept;
// The type of a kind when some registration made it, else NULL (no error set).
XutCbType CbTypeIfMade(X_INT4 number) noexcept;

// Holds the read lock and then the write lock of a connection for a scope (none on a
// connection made before the thread switch).
class ConnHold {
  public:
    explicit ConnHold(Xconn conn) noexcept : conn_(conn) { XconnLock(conn_); }
    ~ConnHold() { XconnUnlock(conn_); }
    ConnHold(const ConnHold &) = delete;
    ConnHold &operator=(const ConnHold &) = delete;

  private:
    Xconn conn_;
};

// Holds the read lock for a scope, taken with a timeout (none on a connection made before
// the thread switch); the release keeps the thread's error state.
class ReadHold {
  public:
    ReadHold(Xconn conn, X_REAL8 timeout) noexcept : lock_(conn->read_lock) {
        held_ = lock_ == nullptr || XutMutexLock(lock_, timeout);
    }
    ~ReadHold() {
        if (held_ && lock_ != nullptr) {
            // One look-up of the thread's record serves the save and the restore.
            X_INT4 state[X_ERR_STATE_WORDS];
            struct XutLibTsdStruct *tsd = XutErrNumSaveTsd(state);
            XutMutexUnlock(lock_);
            if (tsd == nullptr || !XutErrNumRestoreTsd(state, tsd))
                XutErrNumRestore(state);
        }
    }
    ReadHold(const ReadHold &) = delete;
    ReadHold &operator=(const ReadHold &) = delete;
    bool held() const noexcept { return held_; }

  private:
    XutMutex lock_;
    bool held_;
};

// A timeout that is neither -1.0 (for ever) nor at least 0.0.
inline bool BadTimeout(X_REAL8 timeout) noexcept {
    return timeout != -1.0 && !(timeout >= 0.0);
}

// Holds the resource lock that guards a connection's acknowledgement list.
class AckListHold {
  public:
    explicit AckListHold(Xconn conn) noexcept : key_(&conn->ack_list) { XutResourceLock(key_); }
    ~AckListHold() { XutResourceUnlock(key_); }
    AckListHold(const AckListHold &) = delete;
    AckListHold &operator=(const AckListHold &) = delete;

  private:
    X_PTR key_;
};

// Holds the resource lock that guards a connection's two sequence tables.
class SeqTableHold {
  public:
    explicit SeqTableHold(Xconn conn) noexcept : key_(&conn->seq_table_lock_word) {
        XutResourceLock(key_);
    }
    ~SeqTableHold() { XutResourceUnlock(key_); }
    SeqTableHold(const SeqTableHold &) = delete;
    SeqTableHold &operator=(const SeqTableHold &) = delete;

  private:
    X_PTR key_;
};

// Adds to a traffic counter, kept modulo 2^31 in unsigned arithmetic.
inline void TrafficAdd(X_INT4 *counter, X_INT4 amount) noexcept {
    X_UINT4 sum = static_cast<X_UINT4>(*counter) + static_cast<X_UINT4>(amount);
    *counter = static_cast<X_INT4>(sum & 0x7fffffffu);
}

// Releases a write buffer: off its list when asked, then onto the free list while it is
// shorter than its maximum, else freed.
void WbufRelease(Xconn conn, XconnWbufNode *node, bool unlink) noexcept;

// The check worker, write mode: waits until the link is writable within what is left of
// the write timeout (or the timeout given); its expiry is X_ERR_FAILURE_DETECTED with
// blocking close 0 and the error callbacks.
bool CheckWrite(Xconn conn, X_REAL8 timeout) noexcept;

// The largest packet a peer may send (option "_conn_max_packet_size", read by XconnInit).
X_INT4 MaxPacketSize() noexcept;
// The acknowledgement-message mutex (NULL before XconnInit).
XutMutex AckMsgMutex() noexcept;
// Whether a guaranteed message is acknowledged automatically, and at its first destroy.
bool AutoAck() noexcept;
bool AckAtFirstDestroy() noexcept;
// The check worker, read mode.
bool CheckRead(Xconn conn, X_REAL8 timeout) noexcept;
// The internal read, under the read lock.
bool Read(Xconn conn, X_REAL8 timeout) noexcept;
// Unlinks a message's acknowledgement record and frees it, without acknowledging.
void AckUnlink(Xmsg msg) noexcept;
// Flushes before a read when the write lock is free at once; false when the flush failed.
bool FlushBeforeRead(Xconn conn) noexcept;

// Appends the bytes of a packet serialised elsewhere (its length word first, in this
// process's formats) to the write buffers as they stand: no callbacks, no numbering, no
// spooling, no flush. A relay hands the same bytes to many connections this way.
// X_ERR_NULL_POINTER, X_ERR_VALUE_INVALID (a length that is not the packet's),
// X_ERR_VALUE_TOO_LARGE, X_ERR_NO_MEMORY; nothing is queued then.
bool QueuePacket(Xconn conn, const X_UCHAR *packet, X_INT4 length) noexcept;

// The connection's gmd_failure process callback, as registered at creation.
XutCb GmdFailureCbLookup(Xconn conn) noexcept;

} // namespace plex::conn
