// A readable dump of one connection for diagnosis: identity, buffers, queued and unsent
// messages, peer formats, settings, guaranteed-delivery state, callback counts and the
// header string encoding tables, in a fixed order of lines.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/print.h>
#include <plexcore/ut/catalog.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>

#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "transport/conn/conn.h"
#include "transport/link/link.h"

namespace {

using Print = XmsgPrintFunc;

const char *Text(const char *text) {
    return text != nullptr ? text : "(X_NULL)";
}

X_INT4 CountOne(XutCbList, XutCb, X_PTR arg) {
    ++*static_cast<long *>(arg);
    return 0;
}

long CountCbs(XutCbList list) {
    long n = 0;
    XutCbListTraverse(list, CountOne, &n);
    return n;
}

struct TypeLines {
    Print print;
};

// "  msg type <name> has N callbacks." for one entry of a by-type table.
X_INT4 PrintTypeLine(X_PTR key, X_PTR value, X_PTR arg) {
    Print print = static_cast<TypeLines *>(arg)->print;
    auto number = static_cast<X_INT4>(reinterpret_cast<intptr_t>(key));
    long count = CountCbs(static_cast<XutCbList>(value));
    X_CONST_STR name = nullptr;
    XmsgMt mt = XmsgMtLookupByNum(number);
    if (mt != nullptr && XmsgMtGetName(mt, &name) && name != nullptr)
        print("  msg type <%s> has %ld callbacks.\n", name, count);
    else
        print("  msg type %d has %ld callbacks.\n", static_cast<int>(number), count);
    return 0;
}

X_INT4 CountEntry(X_PTR, X_PTR, X_PTR arg) {
    ++*static_cast<long *>(arg);
    return 0;
}

long Entries(XutHash table) {
    long n = 0;
    if (table != nullptr)
        XutHashTraverse(table, CountEntry, &n);
    return n;
}

// One section of the callback counts: the list line, then the by-type table's lines.
struct Section {
    const char *present;     // with the list's count
    const char *missing;     // without a list
    const char *no_table;    // NULL: the section has no table
    const char *table_count; // NULL: no count line before the per-type lines
};

void PrintSection(Print print, const Section &s, XutCbList list, XutHash table) {
    if (list != nullptr)
        print(s.present, CountCbs(list));
    else
        print("%s", s.missing);
    if (s.no_table == nullptr)
        return;
    if (table == nullptr) {
        print("%s", s.no_table);
        return;
    }
    if (s.table_count != nullptr)
        print(s.table_count, Entries(table));
    TypeLines lines{print};
    XutHashTraverse(table, PrintTypeLine, &lines);
}

// The connection's list of a callback type kept per object, or NULL.
XutCbList ObjectList(Xconn conn, X_INT4 kind) {
    XutCbType type = plex::conn::CbTypeIfMade(kind);
    XutCbList list = nullptr;
    if (type == nullptr || !XutCbTypeGetCbList(type, conn, &list))
        return nullptr;
    return list;
}

void PrintCallbacks(Xconn conn, Print print) {
    using namespace plex::conn;
    const Section error{"num error callbacks = %ld\n", "no error callbacks\n", nullptr, nullptr};
    const Section accept{"num accept callbacks = %ld\n", "no accept callbacks\n", nullptr, nullptr};
    const Section encode{"num encode callbacks = %ld\n", "no encode callbacks\n", nullptr, nullptr};
    const Section decode{"num decode callbacks = %ld\n", "no decode callbacks\n", nullptr, nullptr};
    const Section read{"num global read callbacks = %ld\n", "no global read callbacks\n",
                       "no read callbacks\n", "num msg types with read callbacks = %ld\n"};
    const Section write{"num global write callbacks = %ld\n", "no global write callbacks\n",
                        "no write callbacks\n", "num msg types with write callbacks = %ld\n"};
    const Section process{"num global process callbacks = %ld\n", "no global process callbacks\n",
                          "no process callbacks\n", "num msg types with process callbacks = %ld\n"};
    const Section by_default{"num default process callbacks = %ld\n",
                             "no default process callbacks\n", nullptr, nullptr};
    const Section queue{"num global queue callbacks = %ld\n", "no global queue callbacks\n",
                        "no queue callbacks\n", "num msg types with queue callbacks = %ld\n"};
    const Section buffer{"num write buffer change callbacks = %ld\n",
                         "no write buffer change callbacks\n", nullptr, nullptr};
    const Section encrypt{"num global encrypt callbacks = %ld\n", "no global encrypt callbacks\n",
                          "no encrypt callbacks\n", "num msg types with encrypt callbacks = %ld\n"};
    const Section decrypt{"num global decrypt callbacks = %ld\n", "no global decrypt callbacks\n",
                          "no decrypt callbacks\n", nullptr};
    PrintSection(print, error, ObjectList(conn, kCbError), nullptr);
    PrintSection(print, accept, ObjectList(conn, kCbAccept), nullptr);
    PrintSection(print, encode, ObjectList(conn, kCbEncode), nullptr);
    PrintSection(print, decode, ObjectList(conn, kCbDecode), nullptr);
    PrintSection(print, read, conn->read_cb_all, conn->read_cb_table);
    PrintSection(print, write, conn->write_cb_all, conn->write_cb_table);
    PrintSection(print, process, conn->process_cb_all, conn->process_cb_table);
    PrintSection(print, by_default, conn->default_cb, nullptr);
    PrintSection(print, queue, conn->queue_cb_all, conn->queue_cb_table);
    PrintSection(print, buffer, conn->write_buffer_change_cb, nullptr);
    PrintSection(print, encrypt, conn->encrypt_cb_all, conn->encrypt_cb_table);
    PrintSection(print, decrypt, conn->decrypt_cb_all, conn->decrypt_cb_table);
}

X_INT4 PrintNameToNum(X_PTR key, X_PTR value, X_PTR arg) {
    static_cast<TypeLines *>(arg)->print("  name <%s>, num %ld\n", Text(static_cast<char *>(key)),
                                         static_cast<long>(reinterpret_cast<intptr_t>(value)));
    return 0;
}

X_INT4 PrintNumToName(X_PTR key, X_PTR value, X_PTR arg) {
    static_cast<TypeLines *>(arg)->print("  num %ld, name <%s>\n",
                                         static_cast<long>(reinterpret_cast<intptr_t>(key)),
                                         Text(static_cast<char *>(value)));
    return 0;
}

void PrintEncodingTables(Xconn conn, Print print) {
    if (conn->out_subject_count != 0)
        print("outgoing subject count = %ld\n", static_cast<long>(conn->out_subject_count));
    TypeLines lines{print};
    struct Table {
        XutHash table;
        const char *title;
        XutHashTraverseFunc line;
    } const tables[] = {
        {conn->out_name_to_num, "outgoing name to num table\n", PrintNameToNum},
        {conn->out_num_to_name, "outgoing num to name table\n", PrintNumToName},
        {conn->in_num_to_name, "incoming num to name table\n", PrintNumToName},
    };
    for (const Table &t : tables) {
        if (Entries(t.table) == 0)
            continue;
        print("%s", t.title);
        XutHashTraverse(t.table, t.line, &lines);
    }
}

void PrintFormat(Print print, const char *what, X_INT4 format,
                 X_BOOL (*to_str)(X_INT4, X_CONST_STR *)) {
    X_CONST_STR name = nullptr;
    if (to_str(format, &name) && name != nullptr)
        print("%s format = %s\n", what, name);
    else
        print("%s format = %d\n", what, static_cast<int>(format));
}

void PrintMessages(Xconn conn, Print print) {
    long n = 1;
    for (XutPqNode *node = conn->queue.head; node != nullptr; node = node->next, n++) {
        print("printing message #%ld.\n", n);
        XmsgTestPrint(static_cast<Xmsg>(node->item), print);
    }
    XutDq unsent = nullptr;
    if (!XutDqOpen(&unsent))
        return;
    XconnReconstructMsgs(conn, unsent);
    n = 0;
    while (auto msg = static_cast<Xmsg>(XutDqPop(unsent))) {
        print("printing outgoing message #%ld.\n", n++);
        if (!XmsgTestPrint(msg, print))
            XutOutCat(3, plex::ut::msg::kConnPrintOutgoingFailed);
        XconnMsgDestroy(msg);
    }
    XutDqClose(&unsent);
}

void PrintAcks(Xconn conn, Print print) {
    plex::conn::AckListHold hold(conn);
    if (XutDqFirst(conn->ack_list) == nullptr)
        return;
    print("messages that have been read in but not acked.\n");
    for (XutDqNode *n = conn->ack_list->right; n != conn->ack_list; n = n->right) {
        auto *rec = reinterpret_cast<XconnAck *>(n);
        print("sender = <%s>, seq num = %ld\n", Text(rec->sender), static_cast<long>(rec->seq_num));
        XmsgTestPrint(rec->msg, print);
    }
}

} // namespace

X_BOOL XconnPrint(Xconn conn, XmsgPrintFunc print) {
    if (conn == nullptr || print == nullptr)
        return plex::ut::Fail(X_ERR_NULL_POINTER);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    plex::conn::ConnHold hold(conn);
    XipcLink link = conn->link;
    print("Printing connection named <%s>.\n", Text(conn->name));
    print("logical_name = %s.\n", link != nullptr ? Text(link->name) : "none:none:none");
    int socket = -1;
    if (link != nullptr && !XconnGetSocket(conn, &socket))
        socket = -1;
    print("socket_fd = %ld.\n", static_cast<long>(socket));
    print("read_buf: current = %ld, size = %ld, max = %ld\n",
          static_cast<long>(conn->read_buf.read_position), static_cast<long>(conn->read_buf.size),
          static_cast<long>(conn->read_buf.allocated_size));
    print("write_buf size = %ld\n", static_cast<long>(conn->write_size.load()));
    print("num_queued = %ld\n", static_cast<long>(conn->num_queued));
    PrintMessages(conn, print);
    if (conn->protocol_version != 78)
        print("protocol version = %d\n", static_cast<int>(conn->protocol_version));
    PrintFormat(print, "int", conn->peer_int_format, XutIntFormatToStr);
    PrintFormat(print, "real", conn->peer_real_format, XutRealFormatToStr);
    print("char format = %d\n", static_cast<int>(conn->peer_char_format));
    print("unique subject = %s\n", Text(conn->unique_subject));
    print("node:user:pid = %s:%s:%ld\n", Text(conn->node), Text(conn->user),
          static_cast<long>(conn->pid));
    print("arch = %s\n", Text(conn->arch));
    X_INT4 block = 0;
    print("block mode = %s\n", link == nullptr                                    ? "none"
                               : XipcLinkGetBlockMode(link, &block) && block != 0 ? "true"
                                                                                  : "false");
    print("auto flush size = %ld\n", static_cast<long>(conn->auto_flush_size));
    // The number text is shared: one at a time.
    print("read timeout = %s\n", XutRealToStr(conn->read_timeout));
    print("write timeout = %s\n", XutRealToStr(conn->write_timeout));
    print("keep alive timeout = %s\n", XutRealToStr(conn->keep_alive_timeout));
    print("delivery timeout = %s\n", XutRealToStr(conn->delivery_timeout));
    print("sod sid = %s\n", conn->sod_sid);
    print("sod seq_num = %d\n", static_cast<int>(conn->sod_seq_num));
    print("gmd dir name = %s\n", Text(conn->gmd_dir_name));
    print("gmd file name = %s\n", Text(conn->gmd_base_name));
    print("auto gmd mode = %s\n", conn->auto_gmd != 0 ? "true" : "false");
    if (conn->spool != nullptr)
        XconnSpoolPrint(conn->spool, print);
    if (conn->gmd_hsn != nullptr)
        XconnHsnPrint(conn->gmd_hsn, print);
    PrintAcks(conn, print);
    if (conn->sod_hsn != nullptr)
        XconnHsnPrint(conn->sod_hsn, print);
    PrintCallbacks(conn, print);
    PrintEncodingTables(conn, print);
    XutErrNumRestore(state);
    return TRUE;
}
