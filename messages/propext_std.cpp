// The header extension of a packet: a message's header items written as reserved entries
// (plain, or numbered through a connection's tables) followed by its properties, and read
// back into items and properties.
#include <plexcore/msg/hdrstr.h>
#include <plexcore/msg/names.h>
#include <plexcore/msg/propext.h>
#include <plexcore/ut/err.h>

#include <cstdint>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "messages/msg.h"
#include "messages/packet/wire_reader.h"
#include "messages/propext.h"

namespace {

using plex::msg::AppendEntry;
using plex::msg::wire::Entry;
using plex::msg::wire::View;

using plex::ut::Fail;

// Reserved keys.
constexpr X_INT4 kNums = -127, kServerNums = -125, kScopeNums = -123, kClientNums = -121;
// An entry stores its key in one byte and the readers widen it as a signed one, so a reserved key
// has to lie within -128 to 127: -119 is stored as 0x89.
constexpr X_INT4 kLbMode = -119, kSender = -117, kSenderServer = -116, kDest = -115, kApp = -114;
constexpr X_INT4 kServers = -113, kScopes = -112, kClients = -111, kLocal = -110;
constexpr X_INT4 kNames = -109, kIndices = -108, kGroupSender = -107, kGroupDests = -106;
constexpr X_INT4 kMessageId = -105, kCorrelationId = -104, kReplyTo = -103;
// The timeout's key is positive, unlike the other reserved ones. Only an entry of key 31 with type
// 13 is the timeout; with another type it stays a property.
constexpr X_INT4 kExpiration = -102, kSenderTime = -101, kTimeout = 31;

// The type decides where a value lies: a text and an int4 at offset 4, a real8 and the elements of
// an int4 array at offset 8, after a count.
constexpr X_INT4 kStr = 3, kStrArray = 4, kInt4 = 7, kInt4Array = 8, kReal8 = 13;

// The type a reserved key's entry has; 0 for a key read as a property.
X_INT4 ReservedType(X_INT4 key) {
    switch (key) {
    case kNums:
    case kServerNums:
    case kScopeNums:
    case kClientNums:
    case kIndices:
    case kGroupDests:
        return kInt4Array;
    // The companions take the keys between the numbers keys, -126, -124, -122 and -120, so these
    // are not free for new items.
    case kNums + 1:
    case kServerNums + 1:
    case kScopeNums + 1:
    case kClientNums + 1:
    case kServers:
    case kScopes:
    case kClients:
    case kNames:
        return kStrArray;
    case kLbMode:
    case kLocal:
    case kGroupSender:
        return kInt4;
    case kSender:
    case kSenderServer:
    case kDest:
    case kApp:
    case kMessageId:
    case kCorrelationId:
    case kReplyTo:
        return kStr;
    case kExpiration:
    case kSenderTime:
    case kTimeout:
        return kReal8;
    default:
        return 0;
    }
}

// Whether an entry is read as a property: no item's key with that type, or a companion
// without the entry it belongs to.
bool LoneProperty(X_INT4 key, X_INT4 type) {
    // The type counts as much as the key: key -127 with a text is a property. Companion keys
    // answer true even with their right type, because the passes skip a companion together with
    // its owner, and one met on its own has none.
    return ReservedType(key) != type || key == kNums + 1 || key == kServerNums + 1 ||
           key == kScopeNums + 1 || key == kClientNums + 1 || key == kIndices;
}

// An empty name counts as no name, both in writing and in reading.
bool Usable(const char *name) {
    return name != nullptr && *name != '\0';
}

// ---- Writing

// A scratch array of n items, on the stack when small.
template <typename T, int N> struct Scratch {
    T local[N];
    T *items = local;
    // To be called once, before items is used. With N = 16, 16 items stay in the local array and
    // 17 go to the heap; neither is cleared.
    bool Make(X_INT8 n) {
        if (n <= N)
            return true;
        items = static_cast<T *>(X_MALLOC(sizeof(T) * static_cast<size_t>(n)));
        return items != nullptr || Fail(X_ERR_NO_MEMORY);
    }
    ~Scratch() {
        if (items != local)
            X_FREE(items);
    }
};

// A numbers entry of n names under key and, when texts travel, their entry under key + 1.
bool PutNumbered(XutBuf buffer, X_INT4 key, char *const *names, X_INT4 n,
                 XmsgHeaderStrTables *tables) {
    Scratch<X_INT4, 16> nums;
    Scratch<X_STR, 16> texts;
    if (!nums.Make(n) || !texts.Make(n))
        return false;
    // XmsgNamesToNums works on the array it is given, so it gets a copy of the pointers and the
    // message's own list stays as it is.
    for (X_INT4 i = 0; i < n; i++)
        texts.items[i] = names[i];
    // Goes in as the number of names and comes back as the number of texts left at the front of
    // the array that must travel with the numbers.
    X_INT4 travelling = n;
    if (!XmsgNamesToNums(nums.items, texts.items, &travelling, tables))
        return false;
    // The numbers come first and their texts directly after, because the reader accepts texts only
    // from the very next entry under key + 1.
    return AppendEntry(buffer, key, kInt4Array, nums.items, n) &&
           (travelling == 0 || AppendEntry(buffer, key + 1, kStrArray, texts.items, travelling));
}

// The usable names of a list, as one str_array entry when there is one at least.
bool PutPlainList(XutBuf buffer, X_INT4 key, char *const *names, X_INT4 n) {
    if (n <= 0)
        return true;
    Scratch<X_STR, 16> kept;
    if (!kept.Make(n))
        return false;
    X_INT4 count = 0;
    // Unusable names are dropped rather than sent as gaps: "a", NULL, "b" goes out as two strings.
    for (X_INT4 i = 0; i < n; i++)
        if (Usable(names[i]))
            kept.items[count++] = names[i];
    return count == 0 || AppendEntry(buffer, key, kStrArray, kept.items, count);
}

// A missing text is a success that writes nothing, so callers can chain the items without testing
// each.
bool PutStr(XutBuf buffer, X_INT4 key, const char *text) {
    return text == nullptr || AppendEntry(buffer, key, kStr, text, 0);
}

// Writes the names first, then the single values, the named fields, and last the identifiers and
// times. It stops at the first refusal and leaves what it has written; XmsgPropExtSetStd cuts that
// off.
bool WriteItems(Xmsg msg, XutBuf buffer, XmsgHeaderStrTables *tables, X_INT4 version) {
    // Numbers are used when the message asks for them, or for versions below 69 when there are
    // tables. The caller has already reduced the version to its low 16 bits.
    bool numbered = msg->header_encode != 0 || (tables != nullptr && version < 69);
    char *const *servers = msg->dest_server_list;
    // Each run of set entries of the destination server list goes as one entry.
    auto runs = [&](auto put) {
        // A list of "a", "b", NULL, "c" gives two calls, one for "a" and "b" and one for "c". The
        // reader joins such entries into one list again.
        for (X_INT4 i = 0; i < msg->num_dest_servers;) {
            if (!Usable(servers[i])) {
                i++;
                continue;
            }
            X_INT4 start = i;
            while (i < msg->num_dest_servers && Usable(servers[i]))
                i++;
            if (!put(servers + start, i - start))
                return false;
        }
        return true;
    };
    if (numbered) {
        // The order is part of the format: the reader assigns the four by position, so unset ones
        // are passed along as NULL instead of being left out.
        char *four[4] = {msg->sender, msg->sender_server, msg->dest, msg->app};
        bool any =
            four[0] != nullptr || four[1] != nullptr || four[2] != nullptr || four[3] != nullptr;
        // Client names go through the connection's tables only from version 78. Reader::Numbered
        // makes the same choice, and both must change together.
        XmsgHeaderStrTables *client_tables = version >= 78 ? tables : nullptr;
        if ((any && !PutNumbered(buffer, kNums, four, 4, tables)) ||
            (msg->num_scopes > 0 &&
             !PutNumbered(buffer, kScopeNums, msg->scope_list, msg->num_scopes, tables)) ||
            (msg->num_dest_clients > 0 && !PutNumbered(buffer, kClientNums, msg->dest_client_list,
                                                       msg->num_dest_clients, client_tables)) ||
            !runs([&](char *const *run, X_INT4 n) {
                return PutNumbered(buffer, kServerNums, run, n, tables);
            }))
            return false;
    } else {
        if (!PutStr(buffer, kApp, msg->app) || !PutStr(buffer, kDest, msg->dest) ||
            !PutStr(buffer, kSender, msg->sender) ||
            !PutStr(buffer, kSenderServer, msg->sender_server) ||
            !PutPlainList(buffer, kScopes, msg->scope_list, msg->num_scopes) ||
            !PutPlainList(buffer, kClients, msg->dest_client_list, msg->num_dest_clients) ||
            !runs([&](char *const *run, X_INT4 n) {
                return AppendEntry(buffer, kServers, kStrArray, run, n);
            }))
            return false;
    }
    // Values that match an unset item are not written. The count of 0 is ignored for single
    // values. The delivery timeout depends on the tables instead: it is written whenever there are
    // none, even when it is zero.
    if ((msg->lb_mode != 0 && !AppendEntry(buffer, kLbMode, kInt4, &msg->lb_mode, 0)) ||
        (msg->local_delivery == 1 &&
         !AppendEntry(buffer, kLocal, kInt4, &msg->local_delivery, 0)) ||
        (msg->group_sender_id != 0 &&
         !AppendEntry(buffer, kGroupSender, kInt4, &msg->group_sender_id, 0)) ||
        (msg->num_group_dest_ids > 0 &&
         !AppendEntry(buffer, kGroupDests, kInt4Array, msg->group_dest_id_list,
                      msg->num_group_dest_ids)) ||
        (tables == nullptr && !AppendEntry(buffer, kTimeout, kReal8, &msg->delivery_timeout, 0)))
        return false;
    if (msg->names != nullptr) {
        X_STR *names = nullptr;
        X_INT4 *indices = nullptr;
        X_INT4 count = 0;
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        // Extraction also returns false when there is nothing to extract. With the error cleared
        // beforehand, a number found afterwards means a real failure, and zero means there are
        // simply no named fields to write.
        XutErrNumSet(X_ERR_NONE);
        bool extracted = XmsgNamesTableExtract(msg, &names, &indices, &count) != FALSE;
        if (extracted || XutErrNumGet() == 0)
            XutErrNumRestore(state);
        if (extracted) {
            // The indices must follow the names directly, under the next key, or NamedFields
            // refuses the packet.
            bool ok = AppendEntry(buffer, kNames, kStrArray, names, count) &&
                      AppendEntry(buffer, kIndices, kInt4Array, indices, count);
            // Both arrays are given up on success and on failure alike, before the result is acted
            // on; the strings they point to are not freed here.
            X_FREE(names);
            X_FREE(indices);
            if (!ok)
                return false;
        } else if (XutErrNumGet() != 0) {
            return false;
        }
    }
    return PutStr(buffer, kMessageId, msg->message_id) &&
           PutStr(buffer, kCorrelationId, msg->correlation_id) &&
           PutStr(buffer, kReplyTo, msg->reply_to) &&
           (!(msg->expiration > 0.0) ||
            AppendEntry(buffer, kExpiration, kReal8, &msg->expiration, 0)) &&
           (!(msg->sender_timestamp > 0.0) ||
            AppendEntry(buffer, kSenderTime, kReal8, &msg->sender_timestamp, 0));
}

// Appends the properties as they stand, with the slots of str_array entries zeroed: a read
// of such a property stored this process's addresses there.
bool PutProperties(Xmsg msg, XutBuf buffer) {
    const XutBufRec &props = msg->header_ext_buf;
    if (props.size <= 0)
        return true;
    // Held in 64 bits, so that the sum with the properties' size cannot overflow before it is
    // compared with the limit.
    X_INT8 start = buffer->size;
    if (start + props.size > plex::msg::kMaxSize ||
        !plex::msg::BufMakeRoom(buffer, start + props.size))
        return false;
    X_UCHAR *to = buffer->data + start;
    std::memcpy(to, props.data, static_cast<size_t>(props.size));
    buffer->size = static_cast<X_INT4>(start + props.size);
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    plex::msg::wire::WalkEntries(
        View(to, props.size, View::HostBig()), props.size, false, [&](const Entry &e) {
            // Only the copy in the packet is cleared, so pointers handed out earlier from the
            // message keep working. For two strings this zeroes bytes 8 to 23 of the entry.
            if (e.type == kStrArray)
                std::memset(to + e.offset + 8, 0, 8 * static_cast<size_t>(e.word4));
            return true;
        });
    XutErrNumRestore(state);
    return true;
}

// ---- Reading

// The addresses of a checked str_array entry's texts.
void TextsOf(const Entry &e, const char **out) {
    // With two strings the first text lies at 8 + 16 = 24, and each next one follows the NUL of
    // the one before. The addresses lead into the packet's bytes, so they are good only as long as
    // those stay in place.
    X_INT8 at = 8 + 8 * static_cast<X_INT8>(e.word4);
    for (X_INT4 i = 0; i < e.word4; i++) {
        out[i] = reinterpret_cast<const char *>(e.bytes.data() + at);
        at += static_cast<X_INT8>(std::strlen(out[i])) + 1;
    }
}

// Element i of an int4 array entry, after the 8-byte head: element 2 is read at offset 16.
X_INT4 NumAt(const Entry &e, X_INT4 i) {
    uint32_t v = 0;
    e.bytes.Read32(8 + 4 * static_cast<X_INT8>(i), &v);
    return static_cast<X_INT4>(v);
}

// Compares without regard to the case of ASCII letters: "Price" equals "PRICE". Other bytes must
// match exactly.
bool SameName(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

// What a read makes of the extension, held apart from the message until every step has
// succeeded; what it owns is freed unless committed.
struct Staged {
    // The flags tell an item that arrived empty from one that did not arrive: the first clears the
    // message's item, the second leaves it alone.
    bool has_item[4] = {};
    char *item[4] = {}; // sender, sender server, destination, app
    char **servers = nullptr;
    X_INT4 num_servers = 0;
    // Server names can come in several entries. The checking pass adds up their counts here, so
    // that one allocation holds them all.
    X_INT8 server_room = 0;
    bool has_scopes = false, has_clients = false;
    char **scopes = nullptr, **clients = nullptr;
    X_INT4 num_scopes = 0, num_clients = 0;
    bool has_int[3] = {};
    X_INT4 ints[3] = {}; // load-balancing mode, local delivery, group sender id
    bool has_group = false;
    X_INT4 *group = nullptr;
    X_INT4 num_group = 0;
    bool has_id[3] = {};
    char *ids[3] = {}; // message id, correlation id, reply-to
    bool has_real[3] = {};
    X_REAL8 reals[3] = {}; // expiration, sender time stamp, delivery timeout
    bool encode = false;
    X_INT8 property_bytes = 0;
    const Entry *names = nullptr; // the last -109 and its -108
    const Entry *indices = nullptr;

    // Runs after success as well. Commit sets the pointers it has moved to NULL, so only what the
    // message did not take is freed. The two entry pointers are borrowed and not freed.
    ~Staged() {
        for (char *p : item)
            X_FREE(p);
        for (char *p : ids)
            X_FREE(p);
        plex::msg::FreeStrList(servers, num_servers);
        plex::msg::FreeStrList(scopes, num_scopes);
        plex::msg::FreeStrList(clients, num_clients);
        X_FREE(group);
    }
};

// A copy of a usable name into *slot (NULL for the others); false with 30 when refused.
bool CopyName(const char *name, char **slot) {
    // The old text goes first, so when a key occurs twice the last entry wins, and an empty text
    // leaves NULL.
    X_FREE(*slot);
    *slot = nullptr;
    if (!Usable(name))
        return true;
    *slot = plex::msg::CopyStr(name);
    return *slot != nullptr || Fail(X_ERR_NO_MEMORY);
}

// Copies of the usable names into a list (append: after its count entries, with room
// already made); false with 30.
bool CopyNames(const X_STR *names, X_INT4 n, char **list, X_INT4 *count) {
    for (X_INT4 i = 0; i < n; i++) {
        if (!Usable(names[i]))
            continue;
        // The count rises only after the copy has succeeded, so after a failure it covers just the
        // strings that the destructor has to free.
        list[*count] = plex::msg::CopyStr(names[i]);
        if (list[*count] == nullptr)
            return Fail(X_ERR_NO_MEMORY);
        (*count)++;
    }
    return true;
}

bool NewList(char ***list, X_INT4 *count, X_INT4 room) {
    // Drops the list of an earlier entry, so that of two scope or client entries the later one
    // replaces the first.
    plex::msg::FreeStrList(*list, *count);
    *count = 0;
    *list =
        static_cast<char **>(X_CALLOC(sizeof(char *) * static_cast<size_t>(room > 0 ? room : 1)));
    return *list != nullptr || Fail(X_ERR_NO_MEMORY);
}

// Turns the collected entries into staged items. It reads the message only for its number of
// fields and does not change it. Pass has to run first without apply, to check and to add up
// sizes, and then with apply.
struct Reader {
    Xmsg msg;
    const Entry *entries;
    X_INT4 count;
    XmsgHeaderStrTables *tables;
    X_INT4 version;
    X_INT4 own;
    Staged *staged;

    // Whether entry i + 1 is the companion of entry i under key + 1 with the type given.
    const Entry *Follower(X_INT4 i, X_INT4 type) const {
        // The bound is tested first, so the last entry has no follower rather than a read past the
        // array.
        if (i + 1 >= count || entries[i + 1].key != entries[i].key + 1 ||
            entries[i + 1].type != type)
            return nullptr;
        return &entries[i + 1];
    }

    // One numbers entry and its texts: checked, and with apply decoded into names.
    bool Numbered(const Entry &nums, const Entry *texts, bool apply) {
        // This entry stands for the sender, sender server, destination and application, so another
        // count cannot be assigned to them.
        if (nums.key == kNums && nums.word4 != 4)
            return Fail(X_ERR_MSG_CORRUPT);
        X_INT4 n = nums.word4;
        X_INT4 negative = 0;
        // A negative number marks a name whose text travels in the companion entry: 5, -6, 7, -8
        // needs exactly two texts. Too few, too many or a missing companion make the packet
        // corrupt.
        for (X_INT4 i = 0; i < n; i++)
            negative += NumAt(nums, i) < 0;
        if (negative != (texts != nullptr ? texts->word4 : 0))
            return Fail(X_ERR_MSG_CORRUPT);
        // The checking pass stops here, before the connection's tables are involved.
        if (!apply)
            return true;
        Scratch<X_INT4, 16> values;
        Scratch<X_STR, 16> names;
        Scratch<const char *, 16> travelling;
        if (!values.Make(n) || !names.Make(n) || !travelling.Make(negative))
            return false;
        if (texts != nullptr)
            TextsOf(*texts, travelling.items);
        // The travelling texts fill the front of the array and the rest is NULL, whatever the
        // positions of the negative numbers: with 4 numbers and 1 text it starts as the text and
        // three NULLs. XmsgNumsToNames then leaves the name of number i in slot i.
        for (X_INT4 i = 0; i < n; i++) {
            values.items[i] = NumAt(nums, i);
            names.items[i] = i < negative ? const_cast<X_STR>(travelling.items[i]) : nullptr;
        }
        // The counterpart of the writer's choice: below version 78 client numbers are decoded
        // without the tables. The version arrives unreduced here, hence the mask.
        XmsgHeaderStrTables *with =
            nums.key == kClientNums && (version & 0xffff) < 78 ? nullptr : tables;
        if (!XmsgNumsToNames(names.items, values.items, n, with, own))
            return false;
        // Once committed, this makes the message write its own header names as numbers too.
        staged->encode = true;
        return Names(nums.key, names.items, n);
    }

    // The names of a numbered or plain entry into their items.
    bool Names(X_INT4 key, const X_STR *names, X_INT4 n) {
        Staged &s = *staged;
        switch (key) {
        case kNums:
            // All four are marked as arrived, so a NULL among them clears that item in the
            // message.
            for (int k = 0; k < 4; k++) {
                s.has_item[k] = true;
                if (!CopyName(names[k], &s.item[k]))
                    return false;
            }
            return true;
        case kServerNums:
        case kServers:
            // Appends to a list that XmsgPropExtGetStd made with room for the server names of all
            // entries. A new list here would lose the earlier runs.
            return CopyNames(names, n, s.servers, &s.num_servers);
        case kScopeNums:
        case kScopes:
            s.has_scopes = true;
            return NewList(&s.scopes, &s.num_scopes, n) &&
                   CopyNames(names, n, s.scopes, &s.num_scopes);
        default:
            s.has_clients = true;
            return NewList(&s.clients, &s.num_clients, n) &&
                   CopyNames(names, n, s.clients, &s.num_clients);
        }
    }

    // The names (-109) and indices (-108) of named fields: the same count, every index a
    // field of the message, no name or index twice.
    bool NamedFields(const Entry &names, const Entry *indices) {
        // The names have no meaning without their indices, so a missing companion or a different
        // count is corrupt.
        if (indices == nullptr || indices->word4 != names.word4)
            return Fail(X_ERR_MSG_CORRUPT);
        X_INT4 n = names.word4;
        Scratch<const char *, 16> texts;
        if (!texts.Make(n))
            return false;
        TextsOf(names, texts.items);
        for (X_INT4 i = 0; i < n; i++) {
            X_INT4 index = NumAt(*indices, i);
            // Ties the extension to the fields already in the message, which must therefore be in
            // place before the extension is read.
            if (index < 0 || index >= msg->num_fields)
                return Fail(X_ERR_MSG_CORRUPT);
            // Compares each pair with all earlier ones. Names that differ only in case count as
            // the same, so "Bid" and "BID" in one message are refused.
            for (X_INT4 j = 0; j < i; j++)
                if (NumAt(*indices, j) == index || SameName(texts.items[j], texts.items[i]))
                    return Fail(X_ERR_MSG_CORRUPT);
        }
        return true;
    }

    // Decodes one item that is not sent as numbers. Pass calls it only with apply, after
    // LoneProperty has made sure that the entry has the type its key calls for.
    bool Scalar(const Entry &e) {
        Staged &s = *staged;
        auto real = [&](int k) {
            uint64_t bits = 0;
            // A real8 lies at offset 8, after a count word. Its bits are read as an integer and
            // copied over, so that no conversion touches them.
            e.bytes.Read64(8, &bits);
            std::memcpy(&s.reals[k], &bits, 8);
            s.has_real[k] = true;
            return true;
        };
        auto text = [&](bool *has, char **slot) {
            *has = true;
            return CopyName(reinterpret_cast<const char *>(e.bytes.data() + 4), slot);
        };
        switch (e.key) {
        case kSender:
            return text(&s.has_item[0], &s.item[0]);
        case kSenderServer:
            return text(&s.has_item[1], &s.item[1]);
        case kDest:
            return text(&s.has_item[2], &s.item[2]);
        case kApp:
            return text(&s.has_item[3], &s.item[3]);
        case kMessageId:
            return text(&s.has_id[0], &s.ids[0]);
        case kCorrelationId:
            return text(&s.has_id[1], &s.ids[1]);
        case kReplyTo:
            return text(&s.has_id[2], &s.ids[2]);
        case kLbMode:
        case kLocal:
        case kGroupSender: {
            // The slot order is the one Commit uses: load-balancing mode, local delivery, group
            // sender id.
            int k = e.key == kLbMode ? 0 : e.key == kLocal ? 1 : 2;
            s.has_int[k] = true;
            s.ints[k] = e.word4;
            return true;
        }
        case kExpiration:
            return real(0);
        case kSenderTime:
            return real(1);
        case kTimeout:
            return real(2);
        case kGroupDests: {
            // The array of an earlier entry is given up, so the last one counts. The number stays
            // 0 until the new array is filled.
            X_FREE(s.group);
            s.has_group = true;
            s.num_group = 0;
            s.group = static_cast<X_INT4 *>(
                X_MALLOC(sizeof(X_INT4) * static_cast<size_t>(e.word4 > 0 ? e.word4 : 1)));
            if (s.group == nullptr)
                return Fail(X_ERR_NO_MEMORY);
            for (X_INT4 i = 0; i < e.word4; i++)
                s.group[i] = NumAt(e, i);
            s.num_group = e.word4;
            return true;
        }
        // The plain server, scope and client lists end up here; the names of named fields are
        // handled by Pass itself.
        default: { // a plain list
            Scratch<const char *, 16> texts;
            if (!texts.Make(e.word4))
                return false;
            TextsOf(e, texts.items);
            return Names(e.key, const_cast<X_STR *>(texts.items), e.word4);
        }
        }
    }

    // One pass over the entries: without apply only the checks, which change nothing; with
    // apply the decoding into the staged items.
    bool Pass(bool apply) {
        Staged &s = *staged;
        for (X_INT4 i = 0; i < count; i++) {
            const Entry &e = entries[i];
            // The bytes are added up in the checking pass only, or the second pass would double
            // them. The properties themselves are copied after the commit.
            if (LoneProperty(e.key, e.type)) {
                // A texts or indices entry that follows its own entry was taken with it.
                if (!apply)
                    s.property_bytes += e.size;
                continue;
            }
            switch (e.key) {
            case kNums:
            case kServerNums:
            case kScopeNums:
            case kClientNums: {
                const Entry *texts = Follower(i, kStrArray);
                if (!apply && e.key == kServerNums)
                    s.server_room += e.word4;
                // The texts are checked or decoded together with their numbers, and the index then
                // steps over them so that they are not taken for a property.
                if (!Numbered(e, texts, apply))
                    return false;
                i += texts != nullptr;
                break;
            }
            case kNames: {
                const Entry *indices = Follower(i, kInt4Array);
                // This check runs in both passes. Once it succeeds the follower exists, so the
                // step over it below needs no test.
                if (!NamedFields(e, indices))
                    return false;
                s.names = &e;
                s.indices = indices;
                i++;
                break;
            }
            default:
                // The walk has already checked the shape of a single value, so the checking pass
                // only has to count server names here.
                if (!apply) {
                    if (e.key == kServers)
                        s.server_room += e.word4;
                } else if (!Scalar(e)) {
                    return false;
                }
                break;
            }
        }
        return true;
    }
};

// Moves ownership: the old value is freed, and the source becomes NULL so that the destructor of
// Staged does not free it again.
template <typename T> void Take(T *&to, T *&from) {
    X_FREE(to);
    to = from;
    from = nullptr;
}

// Hands every staged item to the message; nothing here can fail.
void Commit(Xmsg msg, Staged &s, char **merged_servers) {
    char **items[4] = {&msg->sender, &msg->sender_server, &msg->dest, &msg->app};
    for (int k = 0; k < 4; k++)
        if (s.has_item[k])
            Take(*items[k], s.item[k]);
    char **ids[3] = {&msg->message_id, &msg->correlation_id, &msg->reply_to};
    for (int k = 0; k < 3; k++)
        if (s.has_id[k])
            Take(*ids[k], s.ids[k]);
    // The merged array already holds the message's own servers, and the new ones go behind them:
    // with 2 present and 3 staged they take slots 2 to 4. Only the two old pointer arrays are
    // freed, as their strings live on in the merged one.
    if (merged_servers != nullptr) {
        for (X_INT4 i = 0; i < s.num_servers; i++)
            merged_servers[msg->num_dest_servers + i] = s.servers[i];
        X_FREE(msg->dest_server_list);
        msg->dest_server_list = merged_servers;
        msg->num_dest_servers += s.num_servers;
        X_FREE(s.servers);
        s.servers = nullptr;
        s.num_servers = 0;
    }
    // Scopes and clients replace the message's lists, unlike servers. A list that arrived without
    // a usable name leaves NULL and 0, not an empty array.
    auto list = [](bool has, char **&from, X_INT4 &from_count, char **&to, X_INT4 &to_count) {
        if (!has)
            return;
        plex::msg::FreeStrList(to, to_count);
        to = from;
        to_count = from_count;
        from = nullptr;
        from_count = 0;
        if (to_count == 0) {
            X_FREE(to);
            to = nullptr;
        }
    };
    list(s.has_scopes, s.scopes, s.num_scopes, msg->scope_list, msg->num_scopes);
    list(s.has_clients, s.clients, s.num_clients, msg->dest_client_list, msg->num_dest_clients);
    if (s.has_int[0])
        msg->lb_mode = s.ints[0];
    if (s.has_int[1])
        msg->local_delivery = s.ints[1];
    if (s.has_int[2])
        msg->group_sender_id = s.ints[2];
    if (s.has_group) {
        Take(msg->group_dest_id_list, s.group);
        msg->num_group_dest_ids = s.num_group;
        // An empty list had one spare element allocated for it; it is released so that a count of
        // 0 goes with NULL.
        if (s.num_group == 0) {
            X_FREE(msg->group_dest_id_list);
            msg->group_dest_id_list = nullptr;
        }
    }
    X_REAL8 *reals[3] = {&msg->expiration, &msg->sender_timestamp, &msg->delivery_timeout};
    for (int k = 0; k < 3; k++)
        if (s.has_real[k])
            *reals[k] = s.reals[k];
    // The flag is only set here; an extension without numbers leaves it as it was.
    if (s.encode)
        msg->header_encode = 1;
}

// Up to this many entries are collected on the stack; a longer extension is walked a second time
// into a heap array.
constexpr int kLocalEntries = 48;

} // namespace

namespace plex::msg {

void TablesRollBack(XmsgHeaderStrTables *tables, X_INT4 last) noexcept {
    if (tables == nullptr || tables->out_last_num == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Goes from the newest number down to the one after last: with last 5 and a present number of
    // 8, the numbers 8, 7 and 6 are removed.
    for (X_INT4 num = *tables->out_last_num; num > last; num--) {
        X_PTR key = reinterpret_cast<X_PTR>(static_cast<intptr_t>(num));
        // The stored copy serves both tables: it is the value in this one and the key for the
        // other. It is therefore freed only after the second removal.
        auto *copy = static_cast<char *>(XutHashDelete(tables->out_num_to_name, key));
        if (copy != nullptr) {
            XutHashDelete(tables->out_name_to_num, copy);
            X_FREE(copy);
        }
    }
    *tables->out_last_num = last;
    XutErrNumRestore(state);
}

} // namespace plex::msg

namespace {

// Whether the one-pass read takes an entry: a text, int4 or real8 item, or a property.
// The numbered items, the lists and the named fields go the general way.
bool OnePassEntry(X_INT4 key, X_INT4 type) {
    // Not a property: the type is the one its key's item has.
    return LoneProperty(key, type) || type == kStr || type == kInt4 || type == kReal8;
}

} // namespace

namespace plex::msg {

bool PropExtGetStdFresh(Xmsg msg, XutBuf buffer, X_INT4 length, XmsgHeaderStrTables *tables,
                        X_INT4 version, X_INT4 own) noexcept {
    const X_INT4 position = buffer->read_position;
    // Positions or lengths out of range, and a message that already has properties, go the general
    // way, which also reports the errors.
    if (position < 0 || position > buffer->size || length < 0 || length % 8 != 0 ||
        length > buffer->size - position || msg->header_ext_buf.size != 0)
        return XmsgPropExtGetStd(msg, buffer, length, tables, version, own) != FALSE;
    const X_UCHAR *ext = buffer->data + position;
    // The walk of the check found every entry sound; this one only sorts them.
    X_INT8 property_bytes = 0;
    // Measures the properties and looks for entries this path does not take. The message is still
    // untouched, so handing over to the general read is possible at any point of this loop.
    for (X_INT8 at = 0; at < length;) {
        int16_t units;
        std::memcpy(&units, ext + at, 2);
        // The length is in units of 8 bytes: 3 units are 24 bytes. A unit count below 1 would keep
        // the loop from advancing, so it is turned away below.
        const X_INT8 size = static_cast<X_INT8>(units) * 8;
        if (units < 1 || size > length - at ||
            !OnePassEntry(static_cast<int8_t>(ext[at + 3]), ext[at + 2]))
            return XmsgPropExtGetStd(msg, buffer, length, tables, version, own) != FALSE;
        if (LoneProperty(static_cast<int8_t>(ext[at + 3]), ext[at + 2]))
            property_bytes += size;
        at += size;
    }
    XutBufRec &props = msg->header_ext_buf;
    // One allocation for all properties, so the second loop can append them without testing for
    // room.
    if (property_bytes > 0 && !BufMakeRoom(&props, property_bytes))
        return false;
    for (X_INT8 at = 0; at < length;) {
        const X_UCHAR *e = ext + at;
        int16_t units;
        std::memcpy(&units, e, 2);
        const X_INT8 size = static_cast<X_INT8>(units) * 8;
        at += size;
        const X_INT4 key = static_cast<int8_t>(e[3]);
        const X_INT4 type = e[2];
        if (LoneProperty(key, type)) {
            // Properties are copied byte for byte and keep the order they had in the packet.
            std::memcpy(props.data + props.size, e, static_cast<size_t>(size));
            props.size += static_cast<X_INT4>(size);
            continue;
        }
        // For an item one of the three is set, and it decides how the value is copied below.
        char **text = nullptr;
        X_INT4 *word = nullptr;
        X_REAL8 *real = nullptr;
        switch (key) {
        case kSender:
            text = &msg->sender;
            break;
        case kSenderServer:
            text = &msg->sender_server;
            break;
        case kDest:
            text = &msg->dest;
            break;
        case kApp:
            text = &msg->app;
            break;
        case kMessageId:
            text = &msg->message_id;
            break;
        case kCorrelationId:
            text = &msg->correlation_id;
            break;
        case kReplyTo:
            text = &msg->reply_to;
            break;
        case kLbMode:
            word = &msg->lb_mode;
            break;
        case kLocal:
            word = &msg->local_delivery;
            break;
        case kGroupSender:
            word = &msg->group_sender_id;
            break;
        case kExpiration:
            real = &msg->expiration;
            break;
        case kSenderTime:
            real = &msg->sender_timestamp;
            break;
        // The first loop let through only keys with a text, int4 or real8 item, and the others are
        // named above, so this is the timeout, key 31.
        default:
            real = &msg->delivery_timeout;
            break;
        }
        // Goes straight into the message without staging. CopyName frees a text stored by an
        // earlier entry of the same key, and an empty text leaves NULL.
        if (text != nullptr && !CopyName(reinterpret_cast<const char *>(e + 4), text))
            return false;
        if (word != nullptr)
            std::memcpy(word, e + 4, 4);
        if (real != nullptr)
            std::memcpy(real, e + 8, 8);
    }
    // The read position moves past the extension only when the whole of it has been taken.
    buffer->read_position = position + length;
    return true;
}

} // namespace plex::msg

// Appends the header items and then the properties to the buffer. On failure the buffer's used
// length and the connection's numbers go back to where they were.
X_BOOL XmsgPropExtSetStd(Xmsg msg, XutBuf buffer, XmsgHeaderStrTables *tables, X_INT4 version) {
    if (buffer == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    X_INT4 start = buffer->size;
    // The last number given out before this call. Names numbered while writing get higher ones,
    // and those are what a failure takes back.
    X_INT4 last = tables != nullptr && tables->out_last_num != nullptr ? *tables->out_last_num : 0;
    if (WriteItems(msg, buffer, tables, version & 0xffff) && PutProperties(msg, buffer))
        return TRUE;
    // Numbers whose texts were cut off with the entries must not stay in the tables, or a later
    // packet would send a number the receiver has never been told the name for.
    buffer->size = start;
    plex::msg::TablesRollBack(tables, last);
    return FALSE;
}

// Works in stages: collect the entries, check them all, decode them into Staged, reserve the
// memory, and only then change the message. Up to the commit a refusal leaves the message as it
// was.
X_BOOL XmsgPropExtGetStd(Xmsg msg, XutBuf buffer, X_INT4 length, XmsgHeaderStrTables *tables,
                         X_INT4 version, X_INT4 own) {
    if (buffer == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (own != 0 && own != 1)
        return Fail(X_ERR_VALUE_INVALID);
    X_INT4 position = buffer->read_position;
    // A buffer without data is accepted only for an extension of length 0.
    if (position < 0 || position > buffer->size || (buffer->data == nullptr && length != 0))
        return Fail(X_ERR_MSG_CORRUPT);
    View view(buffer->data + position, buffer->size - position, View::HostBig());

    // Every entry is checked before anything is taken in: the walk checks each one as it
    // collects it, and nothing is taken in before it has ended. The room for the usual
    // number of entries is left as it is until the walk fills it.
    union LocalEntries {
        // Being a union member, the array is not constructed, which spares setting up 48 entries
        // for an extension that has a few.
        Entry items[kLocalEntries];
        LocalEntries() {}
    } local_entries;
    Entry *local = local_entries.items;
    Entry *entries = local;
    X_INT4 count = 0;
    if (!plex::msg::wire::WalkEntries(view, length, false, [&](const Entry &e) {
            // Counting goes on past the array's end without storing: for 50 entries this walk
            // keeps 48 and reports 50, and the second walk collects all of them.
            if (count < kLocalEntries)
                local[count] = e;
            count++;
            return true;
        }))
        return FALSE;
    struct Owned {
        Entry *p = nullptr;
        ~Owned() { X_FREE(p); }
    } owned;
    if (count > kLocalEntries) {
        owned.p = static_cast<Entry *>(X_MALLOC(sizeof(Entry) * static_cast<size_t>(count)));
        if (owned.p == nullptr)
            return Fail(X_ERR_NO_MEMORY);
        entries = owned.p;
        X_INT4 at = 0;
        plex::msg::wire::WalkEntries(view, length, false, [&](const Entry &e) {
            entries[at++] = e;
            return true;
        });
    }

    Staged staged;
    Reader reader{msg, entries, count, tables, version, own, &staged};
    // Only checks and sums. The connection's tables are used in the second pass, after the last
    // entry has proved sound.
    if (!reader.Pass(false))
        return FALSE;
    X_INT8 room = staged.server_room;
    // Cleared so that the decoding pass sets them anew; the number of server names has been taken
    // out just before.
    staged.names = staged.indices = nullptr;
    // Must come before the decoding pass, which appends server names without making a list of its
    // own.
    if (room > 0 && !NewList(&staged.servers, &staged.num_servers, static_cast<X_INT4>(room)))
        return FALSE;
    if (!reader.Pass(true))
        return FALSE;

    // Room for everything the commit needs, made before the message changes.
    char **merged = nullptr;
    if (staged.num_servers > 0) {
        merged = static_cast<char **>(X_MALLOC(
            sizeof(char *) * static_cast<size_t>(msg->num_dest_servers + staged.num_servers)));
        if (merged == nullptr)
            return Fail(X_ERR_NO_MEMORY);
        // Only pointers are copied. The message keeps its old array until Commit swaps the two, so
        // a failure before that just drops the new one.
        for (X_INT4 i = 0; i < msg->num_dest_servers; i++)
            merged[i] = msg->dest_server_list[i];
    }
    XutBufRec &props = msg->header_ext_buf;
    X_INT8 props_end = props.size + staged.property_bytes;
    Scratch<X_STR, 16> names;
    Scratch<X_INT4, 16> indices;
    X_INT4 num_names = staged.names != nullptr ? staged.names->word4 : 0;
    // The last steps that can be refused before the commit: room for the properties and the
    // scratch arrays for the named fields.
    if ((staged.property_bytes > 0 &&
         (props_end > plex::msg::kMaxSize || !plex::msg::BufMakeRoom(&props, props_end))) ||
        !names.Make(num_names) || !indices.Make(num_names)) {
        // The merged array is not part of Staged, so it has to be freed by hand on this path.
        X_FREE(merged);
        if (staged.property_bytes > 0 && props_end > plex::msg::kMaxSize)
            XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }

    // From here on the message changes. The properties and named fields below use the room
    // reserved above.
    Commit(msg, staged, merged);
    // The entries that are no header item, in their order.
    for (X_INT4 i = 0; i < count; i++) {
        const Entry &e = entries[i];
        if (!LoneProperty(e.key, e.type)) {
            // Steps over companions exactly as Pass does, or the texts of a numbers entry would be
            // stored as a property. Names need no look at the follower, since Pass has refused
            // them without one.
            bool paired = (e.key == kNums || e.key == kServerNums || e.key == kScopeNums ||
                           e.key == kClientNums)
                              ? reader.Follower(i, kStrArray) != nullptr
                              : e.key == kNames;
            i += paired;
            continue;
        }
        std::memcpy(props.data + props.size, e.bytes.data(), static_cast<size_t>(e.size));
        props.size += static_cast<X_INT4>(e.size);
    }
    if (staged.names != nullptr) {
        const char **texts = const_cast<const char **>(names.items);
        // The texts still lie in the packet's buffer, so the table is filled while that buffer is
        // unchanged.
        TextsOf(*staged.names, texts);
        for (X_INT4 i = 0; i < num_names; i++)
            indices.items[i] = NumAt(*staged.indices, i);
        // The fill reports nothing but a refused allocation's error: a name lost for want
        // of memory fails the read rather than vanish.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XutErrNumSet(X_ERR_NONE);
        XmsgNamesTableFill(msg, names.items, indices.items, num_names);
        if (XutErrNumGet() == X_ERR_NO_MEMORY)
            return FALSE;
        XutErrNumRestore(state);
    }
    // Reached only on success; after a failure the buffer can still be read from the start of the
    // extension.
    buffer->read_position = position + length;
    return TRUE;
}
