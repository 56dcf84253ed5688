// Header items of a message: the list items.
#include <plexcore/msg/header.h>
#include <plexcore/ut/err.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/msg.h"

namespace {

// The checks every list setter makes before it touches the old list.
bool ListChecks(Xmsg msg, X_INT4 count, X_INT4 copy) {
    if (!plex::msg::Writable(msg))
        return false;
    if (count < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return false;
    }
    if (copy != 0 && copy != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    return true;
}

// Replaces a list of strings. The new list is copied before the old one is freed, so a
// caller may pass back the message's own list.
X_BOOL SetStrList(Xmsg msg, char ***slot, X_INT4 *slot_count, X_STR *list, X_INT4 count,
                  X_INT4 copy, bool null_is_empty) {
    if (!ListChecks(msg, count, copy))
        return FALSE;
    if (copy == 0 && list != nullptr && list == *slot)
        return TRUE; // the message's own array: nothing changes hands
    char **fresh = nullptr;
    bool refused = false;
    if (count > 0 && list != nullptr) {
        if (copy == 1) {
            fresh = static_cast<char **>(X_CALLOC(sizeof(char *) * static_cast<size_t>(count)));
            refused = fresh == nullptr;
            for (X_INT4 i = 0; !refused && i < count; i++) {
                if (list[i] == nullptr)
                    continue;
                fresh[i] = plex::msg::CopyStr(list[i]);
                if (fresh[i] == nullptr) {
                    plex::msg::FreeStrList(fresh, i);
                    fresh = nullptr;
                    refused = true;
                }
            }
        } else {
            fresh = list;
        }
    }
    if (refused) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    plex::msg::FreeStrList(*slot, *slot_count);
    *slot = fresh;
    *slot_count = fresh != nullptr ? count : 0;
    if (count > 0 && list == nullptr && !null_is_empty) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return TRUE;
}

} // namespace

X_BOOL XmsgSetScopeList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy) {
    return SetStrList(msg, &msg->scope_list, &msg->num_scopes, list, count, copy, false);
}

X_BOOL XmsgSetDestClientList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy) {
    return SetStrList(msg, &msg->dest_client_list, &msg->num_dest_clients, list, count, copy, true);
}

X_BOOL XmsgSetGroupDestIdList(Xmsg msg, X_INT4 *list, X_INT4 count, X_INT4 copy) {
    if (!ListChecks(msg, count, copy))
        return FALSE;
    if (copy == 0 && list != nullptr && list == msg->group_dest_id_list)
        return TRUE;
    X_INT4 *fresh = nullptr;
    if (count > 0 && list != nullptr) {
        if (copy == 1) {
            fresh = static_cast<X_INT4 *>(X_MALLOC(sizeof(X_INT4) * static_cast<size_t>(count)));
            if (fresh == nullptr) {
                XutErrNumSet(X_ERR_NO_MEMORY);
                return FALSE;
            }
            std::memcpy(fresh, list, sizeof(X_INT4) * static_cast<size_t>(count));
        } else {
            fresh = list;
        }
    }
    if (msg->group_dest_id_list != nullptr)
        X_FREE(msg->group_dest_id_list);
    msg->group_dest_id_list = fresh;
    msg->num_group_dest_ids = fresh != nullptr ? count : 0;
    if (count > 0 && list == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return TRUE;
}
