// Deep copies of messages.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/names.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/field.h"
#include "messages/msg.h"

namespace {

// A copy of a string item: an empty text gives NULL. FALSE when memory is refused.
bool CopyItem(char **to, const char *from) {
    *to = nullptr;
    // The target is cleared first, so it is defined on every path. An empty source string comes
    // back as NULL with success, so a clone may hold NULL where the source holds "".
    if (from == nullptr || *from == '\0')
        return true;
    *to = plex::msg::CopyStr(from);
    return *to != nullptr;
}

char **CopyList(char *const *list, X_INT4 count, bool *ok) {
    // The list needs zeroed memory, because NULL entries of the source are skipped below and must
    // read as NULL in the copy.
    auto *copy = static_cast<char **>(X_CALLOC(sizeof(char *) * static_cast<size_t>(count)));
    if (copy == nullptr) {
        *ok = false;
        return nullptr;
    }
    for (X_INT4 i = 0; i < count; i++) {
        if (list[i] == nullptr)
            continue;
        copy[i] = plex::msg::CopyStr(list[i]);
        if (copy[i] == nullptr) {
            // Only the i entries before the refused one are handed over for release; entry i
            // itself is NULL.
            plex::msg::FreeStrList(copy, i);
            *ok = false;
            return nullptr;
        }
    }
    return copy;
}

// A copy of a value the source owns, or NULL when memory is refused.
X_PTR CopyOwned(const XmsgFieldRec *field) {
    // The members of the union share their storage, so this one test for NULL covers the string
    // list, message and plain pointer forms alike.
    X_PTR value = field->u.fragmented_value;
    if (value == nullptr)
        return nullptr;
    switch (field->type) {
    case X_MSG_FT_STR_ARRAY:
    case X_MSG_FT_UTF8_ARRAY: {
        // The flag is not passed on: a refused list returns NULL, which RebuildValues recognises
        // because the source value was not NULL. For the two string list types the size word
        // counts entries, not bytes.
        bool ok = true;
        return CopyList(field->u.str_ptr, static_cast<X_INT4>(field->size), &ok);
    }
    case X_MSG_FT_MSG: {
        // Nested messages go through the full clone again, so the recursion is as deep as the
        // nesting. The copy is marked read-only once it exists.
        Xmsg copy = plex::msg::CloneInternal(field->u.msg_ptr, false);
        if (copy != nullptr)
            copy->read_only = 1;
        return copy;
    }
    case X_MSG_FT_MSG_ARRAY: {
        auto *from = static_cast<Xmsg *>(value);
        // The size word counts messages here. At least one slot is requested, so an empty array
        // still gives a non-NULL result and NULL keeps its one meaning, failure.
        auto *copies =
            static_cast<Xmsg *>(X_CALLOC(sizeof(Xmsg) * (field->size > 0 ? field->size : 1)));
        if (copies == nullptr)
            return nullptr;
        for (X_UINT4 i = 0; i < field->size; i++) {
            copies[i] = plex::msg::CloneInternal(from[i], false);
            if (copies[i] == nullptr) {
                // Copies made so far already carry the read-only mark, which is taken off before
                // each is destroyed. With a failure at i = 2, entries 0 and 1 are undone.
                for (X_UINT4 j = 0; j < i; j++) {
                    copies[j]->read_only = 0;
                    XmsgDestroy(copies[j]);
                }
                X_FREE(copies);
                return nullptr;
            }
            copies[i]->read_only = 1;
        }
        return copies;
    }
    case X_MSG_FT_XML:
        return XutXmlClone(static_cast<XutXml>(value));
    default: {
        // All remaining types are flat, with their size in bytes. A size of 0 still allocates one
        // byte, so NULL can only mean that memory was refused.
        X_PTR copy = X_MALLOC(field->size > 0 ? field->size : 1);
        if (copy != nullptr && field->size > 0)
            std::memcpy(copy, value, field->size);
        return copy;
    }
    }
}

// Rebuilds the values of a fragmented source in the clone, field by field.
bool RebuildValues(Xmsg source, Xmsg clone) {
    XutBufRec &var = clone->variable_data_buf;
    // Packing starts again from offset 0, so holes left in the source's variable data by deleted
    // fields do not reach the clone.
    var.size = 0;
    var.read_position = 0;
    for (X_INT4 i = 0; i < clone->num_fields; i++) {
        XmsgField field = plex::msg::FieldAt(clone, i);
        X_UCHAR location =
            field->flags & (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET | X_MSG_FIELD_BY_REF);
        // An inline value came along with the field record, and a value by reference keeps its
        // pointer, so source and clone then point at the same caller data.
        if (location & (X_MSG_FIELD_INLINE | X_MSG_FIELD_BY_REF))
            continue;
        if (location & X_MSG_FIELD_OFFSET) {
            X_INT4 align = plex::msg::PackedAlignment(field->type);
            // Rounds the end of the buffer up to the alignment, which must be a power of two: with
            // 13 bytes used and alignment 8, (13 + 7) & ~7 gives 16.
            X_INT8 at =
                (static_cast<X_INT8>(var.size) + align - 1) & ~static_cast<X_INT8>(align - 1);
            if (!plex::msg::BufMakeRoom(&var, at + field->size))
                return false;
            // The source address is taken while the record still holds the source's offset; the
            // old location flag is then dropped before PlaceValue gives the value its new place.
            const X_UCHAR *from = source->variable_data_buf.data + field->u.offset;
            field->flags &= static_cast<X_UCHAR>(~X_MSG_FIELD_OFFSET);
            X_UCHAR *to = plex::msg::PlaceValue(clone, field, align, field->size);
            if (field->size > 0)
                std::memcpy(to, from, field->size);
            continue;
        }
        field->u.fragmented_value = nullptr;
        // The value is read from the source's record, as the clone's own pointer is NULL at this
        // point. A NULL value in the source is a legal field and stays NULL.
        X_PTR copy = CopyOwned(plex::msg::FieldAt(source, i));
        if (copy == nullptr && plex::msg::FieldAt(source, i)->u.fragmented_value != nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return false;
        }
        field->u.fragmented_value = copy;
    }
    return true;
}

void CopyBuf(XutBufRec *to, const XutBufRec *from) {
    // memcpy may not be given a null pointer even for zero bytes, so an empty buffer skips it. The
    // target must already have room for the source's size, which CloneInternal requests at
    // allocation.
    if (from->size > 0)
        std::memcpy(to->data, from->data, static_cast<size_t>(from->size));
    to->size = from->size;
    to->read_position = from->read_position;
}

} // namespace

namespace plex::msg {

Xmsg CloneInternal(Xmsg source, bool tight) noexcept {
    if (!Valid(source) || !Ready(source))
        return nullptr;
    const XutBufRec &ext = source->header_ext_buf;
    const XutBufRec &fields = source->field_data_buf;
    const XutBufRec &var = source->variable_data_buf;
    // A tight clone asks only for the bytes in use, otherwise for the source's full capacity, so
    // that later appends find the same spare room.
    Xmsg clone = XmsgAllocInternal(source->type_num, tight ? fields.size : fields.allocated_size,
                                   tight ? var.size : var.allocated_size,
                                   tight ? ext.size : ext.allocated_size);
    if (clone == nullptr)
        return nullptr;
    // The chain stops at the first refused copy. From here on every step that can fail is guarded
    // by ok, and all failures meet in the one clean-up block near the end.
    bool ok = CopyItem(&clone->sender, source->sender) &&
              CopyItem(&clone->sender_server, source->sender_server) &&
              CopyItem(&clone->dest, source->dest) && CopyItem(&clone->app, source->app) &&
              CopyItem(&clone->message_id, source->message_id) &&
              CopyItem(&clone->correlation_id, source->correlation_id) &&
              CopyItem(&clone->reply_to, source->reply_to);
    clone->int_format = source->int_format;
    clone->real_format = source->real_format;
    clone->char_format = source->char_format;
    clone->header_version = source->header_version;
    clone->header_flags = source->header_flags;
    clone->seq_num = source->seq_num;
    clone->srv_seq_num = source->srv_seq_num;
    clone->priority = source->priority;
    clone->delivery_mode = source->delivery_mode;
    clone->lb_mode = source->lb_mode;
    clone->resend_mode = source->resend_mode;
    clone->header_encode = source->header_encode;
    clone->user_prop = source->user_prop;
    clone->delivery_timeout = source->delivery_timeout;
    clone->compression = source->compression;
    clone->expiration = source->expiration;
    clone->sender_timestamp = source->sender_timestamp;
    clone->arrival_timestamp = source->arrival_timestamp;
    if (ok && source->num_scopes > 0) {
        // The setter is skipped when the copy failed, so it never sees a missing list.
        char **list = CopyList(source->scope_list, source->num_scopes, &ok);
        ok = ok && XmsgSetScopeList(clone, list, source->num_scopes, 0);
    }
    if (ok && source->num_dest_clients > 0) {
        char **list = CopyList(source->dest_client_list, source->num_dest_clients, &ok);
        ok = ok && XmsgSetDestClientList(clone, list, source->num_dest_clients, 0);
    }
    if (ok && source->num_dest_servers > 0) {
        // The count is written only after the list has been copied, so it never describes a list
        // that is not there.
        clone->dest_server_list = CopyList(source->dest_server_list, source->num_dest_servers, &ok);
        if (ok)
            clone->num_dest_servers = source->num_dest_servers;
    }
    if (ok && source->num_group_dest_ids > 0)
        ok = XmsgSetGroupDestIdList(clone, source->group_dest_id_list, source->num_group_dest_ids,
                                    1);
    if (ok && source->names != nullptr)
        ok = XmsgNamesClone(source, clone);
    if (ok) {
        CopyBuf(&clone->header_ext_buf, &ext);
        CopyBuf(&clone->field_data_buf, &fields);
        clone->num_fields = source->num_fields;
        clone->fragmented = source->fragmented;
        if (source->fragmented) {
            // Nothing of the source's owned values is shared until each is copied.
            for (X_INT4 i = 0; i < clone->num_fields; i++) {
                // The records were copied bytewise and still hold the source's pointers. Clearing
                // them all before the first copy matters when RebuildValues stops halfway:
                // destroying the clone must not release values of the source.
                XmsgField field = FieldAt(clone, i);
                if ((field->flags &
                     (X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET | X_MSG_FIELD_BY_REF)) == 0)
                    field->u.fragmented_value = nullptr;
            }
            ok = RebuildValues(source, clone);
        } else {
            CopyBuf(&clone->variable_data_buf, &var);
        }
    }
    // The mutex itself is not copied; a protected source gives a clone with protection of its own.
    if (ok && source->ref_mutex != nullptr)
        ok = XmsgProtectRefCount(clone, 1);
    // This has to follow the filling of the buffers, since RebuildValues may change the size of
    // the variable data.
    if (ok && tight) {
        // The stored copy counts as full, whatever a pooled record brought.
        clone->header_ext_buf.allocated_size = clone->header_ext_buf.size;
        clone->field_data_buf.allocated_size = clone->field_data_buf.size;
        clone->variable_data_buf.allocated_size = clone->variable_data_buf.size;
    }
    if (!ok) {
        // Destroying the clone may disturb the error number, so it is kept across the call. Any
        // failure after the allocation is finally reported as X_ERR_NO_MEMORY, whichever step it
        // came from.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XmsgDestroy(clone);
        XutErrNumRestore(state);
        if (XutErrNumGet() != X_ERR_NO_MEMORY)
            XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return clone;
}

} // namespace plex::msg

Xmsg XmsgClone(Xmsg msg) {
    // The public clone keeps the spare capacity of the source's buffers.
    return plex::msg::CloneInternal(msg, false);
}
