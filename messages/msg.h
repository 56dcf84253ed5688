// Internal view of the message object: the record, the layer's thread flag and the
// helpers the field, header and names modules share.
#pragma once

#include <plexcore/msg/field.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/names.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <cstddef>
#include <cstring>

struct XmsgNameEntry;
struct XmsgRetiredBlock;

struct XmsgStruct {
    XutDqNode pool_links; // only while the record waits in a pool
    X_UINT4 magic;
    X_UINT2 header_version;
    X_UINT2 header_flags;
    X_INT4 type_num;
    X_INT4 num_fields;
    X_UINT4 seq_num;
    X_UINT4 srv_seq_num;
    X_INT2 priority;
    int8_t delivery_mode;
    int8_t resend_mode;
    X_INT4 user_prop; // travels in the packet header: 32 bits
    XutBufRec header_ext_buf;
    XutBufRec field_data_buf;
    XutBufRec variable_data_buf;
    char *sender;
    char *sender_server;
    char *dest;
    char *app;
    char **dest_server_list;
    char **dest_client_list;
    char **scope_list;
    X_INT4 num_dest_servers;
    X_INT4 num_dest_clients;
    X_INT4 num_scopes;
    X_REAL8 delivery_timeout;
    X_INT4 lb_mode;
    X_INT2 ref_count;
    X_UCHAR read_only;
    X_UCHAR fragmented;
    X_UCHAR header_encode;
    X_INT4 local_delivery;
    X_INT4 group_sender_id;
    X_INT4 *group_dest_id_list;
    X_INT4 num_group_dest_ids;
    X_UCHAR int_format;
    X_UCHAR real_format;
    X_UINT2 char_format;
    X_INT4 compression;
    XmsgNamesTable names;
    // The entry bound to each field index, NULL where none: the names table's entries seen
    // by index, kept in step with it by every names call. Only while names exists.
    XmsgNameEntry **name_at;
    X_INT4 name_at_slots;
    char *message_id;
    char *correlation_id;
    char *reply_to;
    X_REAL8 expiration;
    X_REAL8 sender_timestamp;
    X_REAL8 arrival_timestamp;
    XutMutex ref_mutex;
    // Set once a reader has handed out an address inside the descriptor buffer or the
    // variable data. Growing a pinned buffer moves its contents into new memory and keeps
    // the old block in retired until destroy, so that what was handed out stays valid.
    X_UCHAR fields_pinned;
    X_UCHAR data_pinned;
    XmsgRetiredBlock *retired;
    // The connection layer's word: the acknowledgement record of a received guaranteed
    // message. 0 in every new or pooled record; a clone never copies it.
    X_PTR conn_ack;
    // Bytes of room behind the record, in the same allocation, for the buffers of a small
    // received message: the descriptors below tail_split, the variable data up to tail_ext,
    // the header extension from there; 0 for none.
    X_INT4 tail_size;
    X_INT4 tail_split;
    X_INT4 tail_ext;
};

namespace plex::msg {

// XmsgAllocInternal for a message whose data buffers are filled once (a received packet):
// a new record carries small buffers behind itself in the same allocation, marked as
// memory they must neither grow in place nor free, so that the message costs one
// allocation. Growing one moves it to memory of its own, as for the caller's memory.
Xmsg AllocWithTail(X_INT4 type_num, X_INT4 field_size, X_INT4 var_size, X_INT4 ext_size) noexcept;
// Moves a buffer held in its record's tail into memory of its own (one that leaves the
// record); false with X_ERR_NO_MEMORY when memory is refused, the buffer unchanged.
bool OwnTailBuf(Xmsg msg, XutBufRec *buf) noexcept;

// 0 until XmsgInitThreads has switched the layer, then 1 for the life of the process.
extern std::atomic<int> thread_mode;
inline bool ThreadMode() noexcept {
    return thread_mode.load(std::memory_order_acquire) != 0;
}

constexpr X_INT4 kFieldSize = 16;
constexpr X_INT8 kMaxSize = 0x7fffffff;

// The connection layer's word of a message (no check).
inline X_PTR ConnAck(Xmsg msg) noexcept {
    return msg->conn_ack;
}
inline void SetConnAck(Xmsg msg, X_PTR record) noexcept {
    msg->conn_ack = record;
}
// Called when the last reference of a message holding a connection word goes, before the
// record is freed; the connection layer installs it to unlink its acknowledgement record.
using ConnAckHook = void (*)(Xmsg msg) noexcept;
void SetConnAckHook(ConnAckHook hook) noexcept;

// Puts the field cursor back on the first field; unlike XmsgSetCurrent it cannot fail,
// also on a message without fields.
inline void Rewind(Xmsg msg) noexcept {
    msg->field_data_buf.read_position = 0;
}

// Sets the error of a message that failed validation and returns false.
bool Invalid(Xmsg msg) noexcept;

// Validates a message: NULL 3, bad magic 507; writable also refuses read-only with 28.
inline bool Valid(Xmsg msg) noexcept {
    return (msg != nullptr && msg->magic == X_MSG_MAGIC) || Invalid(msg);
}
inline bool Writable(Xmsg msg) noexcept {
    return (msg != nullptr && msg->magic == X_MSG_MAGIC && !msg->read_only) || Invalid(msg);
}
// Uncompresses a compressed message before its fields are touched; FALSE with the error.
inline bool Ready(Xmsg msg) noexcept {
    return (msg->header_flags & X_MSG_HEADER_COMPRESSED) == 0 || XmsgUncompress(msg);
}

// The descriptor of a field index (no check).
inline XmsgField FieldAt(Xmsg msg, X_INT4 index) noexcept {
    return reinterpret_cast<XmsgField>(msg->field_data_buf.data) + index;
}

// memset through the C library: for the few hundred bytes of a record its vector code is
// several times faster than the string instruction the compiler would put in its place.
inline void Zero(void *to, size_t size) noexcept {
    asm("" : "+r"(size));
    std::memset(to, 0, size);
}

// A copy of a string by the checked allocator, NULL when refused (or for NULL).
char *CopyStr(const char *text) noexcept;
// Frees count strings of a list and the list.
void FreeStrList(char **list, X_INT4 count) noexcept;

// Binds a name to a field index of the message's names table (made on demand): an entry
// of another name at that index is removed first; the same name changes nothing. FALSE
// with error 30 when memory is refused.
bool NamesBind(Xmsg msg, const char *name, X_INT4 index) noexcept;
// The index bound to a name, -1 when the message has no such name.
X_INT4 NamesIndexOf(Xmsg msg, const char *name) noexcept;
// Makes the message's names table when it has none; false with 30 when refused.
bool NamesEnsure(Xmsg msg) noexcept;

// Checks one received descriptor (already in this platform's byte order) against the
// variable data of var_len bytes; FALSE when it may not be taken in.
bool ReceivedFieldValid(const XmsgFieldRec *field, const X_UCHAR *var, X_INT8 var_len) noexcept;
// Where the value of an inline or offset descriptor lies, NULL when any byte it holds
// would lie outside its descriptor or the variable data of var_len bytes: the size word
// (signed) and the offset (unsigned), a NUL inside every text, the blocks of string and
// message arrays and the nested packets' lengths, read in the field's own byte order.
const X_UCHAR *ValueInside(const XmsgFieldRec *field, const X_UCHAR *var, X_INT8 var_len) noexcept;
// The bytes a scalar type holds (char 1 ... real16 and guid 16); 0 for the other types.
X_INT4 ScalarSize(X_INT4 code) noexcept;

// Blanks the credentials of a handshake message written to a traffic log, in place: the
// binary field 1 of "client_open_call" becomes zeros of its length, the str field 6 of
// "connect_call_74" an empty text, and another type at that index unknown. False (error
// set) when the fields cannot be read.
bool BlankCredentials(Xmsg msg) noexcept;

// A deep copy of a message; with tight, its buffers are only as large as the source's
// used lengths (the copy a msg field stores). NULL with the error set.
Xmsg CloneInternal(Xmsg source, bool tight) noexcept;

// The buffer growth step of XmsgExpand: room for needed bytes in all, through XutBufGrow;
// a buffer that does not own its memory is copied into owned memory first.
bool BufMakeRoom(XutBuf buffer, X_INT8 needed) noexcept;
// BufMakeRoom for one of the message's two field buffers: a pinned buffer moves into new
// memory and its old block is kept until destroy. FALSE with 30 when memory is refused.
bool FieldBufMakeRoom(Xmsg msg, XutBuf buffer, X_INT8 needed) noexcept;
// Keeps an owned block of the message's until destroy; FALSE with 30 when refused.
bool Retire(Xmsg msg, X_UCHAR *block) noexcept;
// Frees the blocks kept by Retire.
void FreeRetired(Xmsg msg) noexcept;

} // namespace plex::msg
