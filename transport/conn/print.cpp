// XconnPrint: a readable dump of one connection for diagnosis, written through the
// caller's print function in a fixed order of lines.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/link.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/print.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>

#include <cstdint>

#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "transport/conn/conn.h"
#include "transport/link/link.h"

namespace {

using plex::conn::ConnHold;

// Replaces a null string with a visible marker, because a null pointer must not reach a %s
// conversion. An empty string passes through and prints as nothing.
const char *Text(const char *text) {
    return text != nullptr ? text : "(X_NULL)";
}

const char *TrueFalse(bool value) {
    return value ? "true" : "false";
}

// The tables keep small integers in the pointer itself, so nothing is dereferenced here: a pointer
// made from -11 comes back as -11.
X_INT4 KeyInt(X_PTR key) {
    return static_cast<X_INT4>(reinterpret_cast<intptr_t>(key));
}

// Visitor for CbCount. The argument has to point to a long, as the cast is unchecked.
X_INT4 CountOne(XutCbList, XutCb, X_PTR argument) {
    ++*static_cast<long *>(argument);
    return 0;
}

// Gets the number by walking the whole list, one CountOne call per callback, so the cost grows
// with the list.
long CbCount(XutCbList list) {
    long count = 0;
    XutCbListTraverse(list, CountOne, &count);
    return count;
}

// The connection's list of a kind kept by the callback layer per object, or NULL.
XutCbList ObjectList(Xconn conn, X_INT4 kind) {
    // A null type leaves nothing to look up. The result then stays null and PrintSection writes
    // its "no ..." line.
    XutCbType type = plex::conn::CbTypeIfMade(kind);
    XutCbList list = nullptr;
    // The lookup may fail after touching the output argument, so the list is set back to null on
    // failure.
    if (type != nullptr && !XutCbTypeGetCbList(type, conn, &list))
        list = nullptr;
    return list;
}

// Carries the print function through the single pointer argument of a hash traversal. It lives on
// the stack of the function that starts the walk and must not be kept after it.
struct TableWalk {
    XmsgPrintFunc print;
};

// Writes one row of a by-type table, where the key is the type number and the value a callback
// list. Type 5 with two callbacks and no name to be found gives "msg type 5 has 2 callbacks."
X_INT4 PrintTypeCount(X_PTR key, X_PTR value, X_PTR argument) {
    auto *walk = static_cast<TableWalk *>(argument);
    X_INT4 num = KeyInt(key);
    long count = CbCount(static_cast<XutCbList>(value));
    X_INT4 state[X_ERR_STATE_WORDS];
    // Looking up an unknown type may set an error, so each row puts the error state back as it
    // found it.
    XutErrNumSave(state);
    XmsgMt mt = XmsgMtLookupByNum(num);
    X_CONST_STR name = nullptr;
    if (mt != nullptr && XmsgMtGetName(mt, &name) && name != nullptr)
        walk->print("  msg type <%s> has %ld callbacks.\n", name, count);
    else
        walk->print("  msg type %d has %ld callbacks.\n", num, count);
    XutErrNumRestore(state);
    return 0;
}

// One section of the callback counts: the list line, then the by-type table's lines.
struct Section {
    // Used directly as the format, like table_count, so it must hold exactly one %ld; PrintSection
    // passes a long to both.
    const char *list_count; // "num ... = %ld\n"
    // Goes out through "%s", so a percent sign in it would be plain text.
    const char *list_none;
    const char *table_none; // NULL: the kind has no by-type table
    // May be NULL while table_none is set. The rows of the table then follow without a count line,
    // as in the decrypt section.
    const char *table_count;
};

// The two halves are independent: a missing global list does not hide the by-type table. For reads
// with no global list and two types in the table, the output is "no global read callbacks", then
// "num msg types with read callbacks = 2", then one row for each type.
void PrintSection(XmsgPrintFunc print, const Section &section, XutCbList list, XutHash table) {
    if (list != nullptr)
        print(section.list_count, CbCount(list));
    else
        print("%s", section.list_none);
    // This test comes before the one on the table, so a kind without by-type callbacks does not
    // print a misleading "no ..." line.
    if (section.table_none == nullptr)
        return;
    if (table == nullptr) {
        print("%s", section.table_none);
        return;
    }
    if (section.table_count != nullptr)
        print(section.table_count, static_cast<long>(XutHashGetSize(table)));
    TableWalk walk{print};
    XutHashTraverse(table, PrintTypeCount, &walk);
}

// The first four kinds are looked up through ObjectList; the others have their lists in the
// connection itself. The order of the calls is the order of the output.
void PrintCallbacks(Xconn conn, XmsgPrintFunc print) {
    PrintSection(print, {"num error callbacks = %ld\n", "no error callbacks\n", nullptr, nullptr},
                 ObjectList(conn, plex::conn::kCbError), nullptr);
    PrintSection(print, {"num accept callbacks = %ld\n", "no accept callbacks\n", nullptr, nullptr},
                 ObjectList(conn, plex::conn::kCbAccept), nullptr);
    PrintSection(print, {"num encode callbacks = %ld\n", "no encode callbacks\n", nullptr, nullptr},
                 ObjectList(conn, plex::conn::kCbEncode), nullptr);
    PrintSection(print, {"num decode callbacks = %ld\n", "no decode callbacks\n", nullptr, nullptr},
                 ObjectList(conn, plex::conn::kCbDecode), nullptr);
    PrintSection(print,
                 {"num global read callbacks = %ld\n", "no global read callbacks\n",
                  "no read callbacks\n", "num msg types with read callbacks = %ld\n"},
                 conn->read_cb_all, conn->read_cb_table);
    PrintSection(print,
                 {"num global write callbacks = %ld\n", "no global write callbacks\n",
                  "no write callbacks\n", "num msg types with write callbacks = %ld\n"},
                 conn->write_cb_all, conn->write_cb_table);
    {
        // The process lists change under their own lock, not the connection's.
        if (conn->process_lock != nullptr)
            XutRwMutexReadLock(conn->process_lock);
        // Both process sections are printed inside the lock, so the caller's print function runs
        // while it is held.
        PrintSection(print,
                     {"num global process callbacks = %ld\n", "no global process callbacks\n",
                      "no process callbacks\n", "num msg types with process callbacks = %ld\n"},
                     conn->process_cb_all, conn->process_cb_table);
        PrintSection(print,
                     {"num default process callbacks = %ld\n", "no default process callbacks\n",
                      nullptr, nullptr},
                     conn->default_cb, nullptr);
        if (conn->process_lock != nullptr)
            XutRwMutexUnlock(conn->process_lock);
    }
    PrintSection(print,
                 {"num global queue callbacks = %ld\n", "no global queue callbacks\n",
                  "no queue callbacks\n", "num msg types with queue callbacks = %ld\n"},
                 conn->queue_cb_all, conn->queue_cb_table);
    PrintSection(print,
                 {"num write buffer change callbacks = %ld\n", "no write buffer change callbacks\n",
                  nullptr, nullptr},
                 conn->write_buffer_change_cb, nullptr);
    PrintSection(print,
                 {"num global encrypt callbacks = %ld\n", "no global encrypt callbacks\n",
                  "no encrypt callbacks\n", "num msg types with encrypt callbacks = %ld\n"},
                 conn->encrypt_cb_all, conn->encrypt_cb_table);
    // The last field is null, so this section has no line with the number of message types.
    PrintSection(print,
                 {"num global decrypt callbacks = %ld\n", "no global decrypt callbacks\n",
                  "no decrypt callbacks\n", nullptr},
                 conn->decrypt_cb_all, conn->decrypt_cb_table);
}

// Here the key is the string and the value the packed number, the reverse of PrintNumToName.
X_INT4 PrintNameToNum(X_PTR key, X_PTR value, X_PTR argument) {
    static_cast<TableWalk *>(argument)->print(
        "  name <%s>, num %ld\n", static_cast<const char *>(key), static_cast<long>(KeyInt(value)));
    return 0;
}

X_INT4 PrintNumToName(X_PTR key, X_PTR value, X_PTR argument) {
    static_cast<TableWalk *>(argument)->print("  num %ld, name <%s>\n",
                                              static_cast<long>(KeyInt(key)),
                                              Text(static_cast<const char *>(value)));
    return 0;
}

// Unlike PrintSection, a missing or empty table prints nothing, not even its title. The line
// function must fit the table's layout: with the wrong one, a packed number would be used as a
// string pointer.
void PrintTable(XmsgPrintFunc print, XutHash table, const char *title, XutHashTraverseFunc line) {
    if (table == nullptr || XutHashGetSize(table) == 0)
        return;
    print("%s", title);
    TableWalk walk{print};
    XutHashTraverse(table, line, &walk);
}

// Queued messages are printed where they are and stay queued. Outgoing ones are rebuilt into a
// temporary deque, printed and destroyed.
void PrintMessages(Xconn conn, XmsgPrintFunc print) {
    long number = 1;
    for (XutPqNode *node = conn->queue.head; node != nullptr; node = node->next) {
        print("printing message #%ld.\n", number++);
        XmsgTestPrint(static_cast<Xmsg>(node->item), print);
    }
    XutDq unsent = nullptr;
    // Without the deque just the outgoing messages are left out; the caller goes on with the
    // remaining sections.
    if (!XutDqOpen(&unsent))
        return;
    XconnReconstructMsgs(conn, unsent);
    // Outgoing numbering starts at 0, whereas the first queued message above is #1.
    number = 0;
    // Each popped message belongs to this loop, which has to destroy it. A null from the pop ends
    // the loop.
    while (auto *msg = static_cast<Xmsg>(XutDqPop(unsent))) {
        print("printing outgoing message #%ld.\n", number);
        if (!XmsgTestPrint(msg, print) && plex::ut::CatalogWants(3))
            XutOutCat(3, plex::ut::msg::kConnPrintOutgoingFailed, number);
        XconnMsgDestroy(msg);
        number++;
    }
    XutDqClose(&unsent);
}

void PrintIdentity(Xconn conn, XmsgPrintFunc print) {
    XipcLink link = conn->link;
    print("Printing connection named <%s>.\n", Text(conn->name));
    print("logical_name = %s.\n", link != nullptr ? Text(link->name) : "none:none:none");
    // Stays -1 when there is no link, when the mode cannot be read or is neither 0 nor 6, or when
    // the source lookup fails.
    long socket = -1;
    X_INT4 mode = -1;
    if (link != nullptr && XipcLinkDriverGetMultiplexMode(link->driver, &mode) &&
        (mode == 0 || mode == 6)) {
        uintptr_t source = 0;
        if (XipcLinkGetMultiplexSource(link, &source))
            socket = static_cast<long>(static_cast<intptr_t>(source));
    }
    print("socket_fd = %ld.\n", socket);
    // The print function takes variable arguments and converts nothing by itself, so every value
    // shown with %ld is cast to long first. The "max" shown is the allocated size.
    print("read_buf: current = %ld, size = %ld, max = %ld\n",
          static_cast<long>(conn->read_buf.read_position), static_cast<long>(conn->read_buf.size),
          static_cast<long>(conn->read_buf.allocated_size));
    print("write_buf size = %ld\n", static_cast<long>(conn->write_size.load()));
    print("num_queued = %ld\n", static_cast<long>(conn->num_queued));
}

void PrintPeer(Xconn conn, XmsgPrintFunc print) {
    // No line at all means the version is 78.
    if (conn->protocol_version != 78)
        print("protocol version = %d\n", static_cast<int>(conn->protocol_version));
    X_CONST_STR name = nullptr;
    // A format that has no name is shown by its number. Cut treats a peer_int_format of -1 as a
    // byte order not known yet.
    if (XutIntFormatToStr(conn->peer_int_format, &name))
        print("int format = %s\n", name);
    else
        print("int format = %d\n", static_cast<int>(conn->peer_int_format));
    if (XutRealFormatToStr(conn->peer_real_format, &name))
        print("real format = %s\n", name);
    else
        print("real format = %d\n", static_cast<int>(conn->peer_real_format));
    print("char format = %d\n", static_cast<int>(conn->peer_char_format));
    print("unique subject = %s\n", Text(conn->unique_subject));
    print("node:user:pid = %s:%s:%ld\n", Text(conn->node), Text(conn->user),
          static_cast<long>(conn->pid));
    print("arch = %s\n", Text(conn->arch));
}

void PrintSettings(Xconn conn, XmsgPrintFunc print) {
    // "none" means there is no link, which keeps that case apart from a link whose block mode is
    // off.
    const char *block = "none";
    if (conn->link != nullptr)
        block = TrueFalse(conn->link->block_mode != 0);
    print("block mode = %s\n", block);
    print("auto flush size = %ld\n", static_cast<long>(conn->auto_flush_size));
    // Each timeout is converted and printed in one statement, so no returned text has to outlast
    // the next conversion.
    print("read timeout = %s\n", Text(XutRealToStr(conn->read_timeout)));
    print("write timeout = %s\n", Text(XutRealToStr(conn->write_timeout)));
    print("keep alive timeout = %s\n", Text(XutRealToStr(conn->keep_alive_timeout)));
    print("delivery timeout = %s\n", Text(XutRealToStr(conn->delivery_timeout)));
    print("sod sid = %s\n", conn->sod_sid);
    print("sod seq_num = %d\n", static_cast<int>(conn->sod_seq_num));
    print("gmd dir name = %s\n", Text(conn->gmd_dir_name));
    print("gmd file name = %s\n", Text(conn->gmd_base_name));
    print("auto gmd mode = %s\n", TrueFalse(conn->auto_gmd != 0));
}

// Each part is printed only if its object exists, so a connection that has none of them adds no
// lines here.
void PrintGuaranteed(Xconn conn, XmsgPrintFunc print) {
    if (conn->spool != nullptr)
        XconnSpoolPrint(conn->spool, print);
    if (conn->gmd_hsn != nullptr)
        XconnHsnPrint(conn->gmd_hsn, print);
    if (conn->ack_list != nullptr) {
        // KeepGuaranteed inserts records and AckUnlink detaches them under this same hold. Without
        // it, the walk could step onto a record that has just been freed.
        plex::conn::AckListHold hold(conn);
        // The list is circular and ack_list is its sentinel, so it is empty when the sentinel's
        // right neighbour is itself. The title is then left out.
        if (conn->ack_list->right != conn->ack_list)
            print("messages that have been read in but not acked.\n");
        for (XutDqNode *n = conn->ack_list->right; n != conn->ack_list; n = n->right) {
            // The cast from node to record depends on links being the first member of XconnAck.
            auto *rec = reinterpret_cast<XconnAck *>(n);
            print("sender = <%s>, seq num = %ld\n", Text(rec->sender),
                  static_cast<long>(rec->seq_num));
            XmsgTestPrint(rec->msg, print);
        }
    }
    if (conn->sod_hsn != nullptr)
        XconnHsnPrint(conn->sod_hsn, print);
}

// A zero count and empty tables print nothing. Both number-to-name tables share one row function
// because their layout is the same.
void PrintEncoding(Xconn conn, XmsgPrintFunc print) {
    if (conn->out_subject_count != 0)
        print("outgoing subject count = %ld\n", static_cast<long>(conn->out_subject_count));
    PrintTable(print, conn->out_name_to_num, "outgoing name to num table\n", PrintNameToNum);
    PrintTable(print, conn->out_num_to_name, "outgoing num to name table\n", PrintNumToName);
    PrintTable(print, conn->in_num_to_name, "incoming num to name table\n", PrintNumToName);
}

} // namespace

// FALSE is returned just for null arguments. The sections report nothing back, so TRUE does not
// prove that each message could be printed.
X_BOOL XconnPrint(Xconn conn, XmsgPrintFunc print) {
    if (conn == nullptr || print == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A dump reports; the lookups it makes on the way leave the caller's error alone.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    {
        // One hold spans all sections, and the print function is called with it held.
        ConnHold hold(conn);
        PrintIdentity(conn, print);
        PrintMessages(conn, print);
        PrintPeer(conn, print);
        PrintSettings(conn, print);
        PrintGuaranteed(conn, print);
        PrintCallbacks(conn, print);
        PrintEncoding(conn, print);
    }
    // Placed after the inner scope, so changes to the error state made while the hold is released
    // are undone too.
    XutErrNumRestore(state);
    return TRUE;
}
