// The names table of a message: field names to field indices.
#include <plexcore/msg/names.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/strutil.h>

#include "foundation/core/alloc.h"
#include "messages/msg.h"

namespace {

constexpr X_INT4 kNamesTableSize = 16;

// One entry; its name is also its key.
struct NameEntry {
    char *name;
    X_INT4 index;
};

X_INT4 FreeEntry(X_PTR, X_PTR value, X_PTR) {
    auto *entry = static_cast<NameEntry *>(value);
    X_FREE(entry->name);
    X_FREE(entry);
    return 0;
}

NameEntry *NewEntry(const char *name, X_INT4 index) {
    auto *entry = static_cast<NameEntry *>(X_CALLOC(sizeof(NameEntry)));
    if (entry == nullptr)
        return nullptr;
    entry->name = plex::msg::CopyStr(name);
    if (entry->name == nullptr) {
        X_FREE(entry);
        return nullptr;
    }
    entry->index = index;
    return entry;
}

bool Insert(XmsgNamesTable table, NameEntry *entry) {
    if (XutHashInsert(table, entry->name, entry))
        return true;
    FreeEntry(nullptr, entry, nullptr);
    return false;
}

struct IndexSearch {
    X_INT4 index;
    NameEntry *found;
};

X_INT4 FindIndex(X_PTR, X_PTR value, X_PTR arg) {
    auto *search = static_cast<IndexSearch *>(arg);
    auto *entry = static_cast<NameEntry *>(value);
    if (entry->index != search->index)
        return 0;
    search->found = entry;
    return 1;
}

struct IndexFrom {
    X_INT4 first;
    NameEntry *found;
};

X_INT4 FindFrom(X_PTR, X_PTR value, X_PTR arg) {
    auto *search = static_cast<IndexFrom *>(arg);
    auto *entry = static_cast<NameEntry *>(value);
    if (entry->index < search->first)
        return 0;
    search->found = entry;
    return 1;
}

struct CloneInto {
    XmsgNamesTable table;
    bool ok;
};

X_INT4 CopyEntry(X_PTR, X_PTR value, X_PTR arg) {
    auto *into = static_cast<CloneInto *>(arg);
    auto *entry = static_cast<NameEntry *>(value);
    NameEntry *copy = NewEntry(entry->name, entry->index);
    if (copy == nullptr || !Insert(into->table, copy)) {
        into->ok = false;
        return 1;
    }
    return 0;
}

} // namespace

namespace plex::msg {

bool NamesEnsure(Xmsg msg) noexcept {
    if (msg->names == nullptr) {
        msg->names = XutHashCreateStri(kNamesTableSize);
        if (msg->names == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return false;
        }
    }
    return true;
}

bool NamesBind(Xmsg msg, const char *name, X_INT4 index) noexcept {
    if (!NamesEnsure(msg))
        return false;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    IndexSearch search{index, nullptr};
    XutHashTraverse(msg->names, FindIndex, &search);
    XutErrNumRestore(state);
    if (search.found != nullptr) {
        if (XutStrCmpi(search.found->name, name) == 0)
            return true;
        XutHashDelete(msg->names, search.found->name);
        FreeEntry(nullptr, search.found, nullptr);
    }
    NameEntry *entry = NewEntry(name, index);
    if (entry == nullptr || !Insert(msg->names, entry)) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    return true;
}

} // namespace plex::msg

X_BOOL XmsgNamesClone(Xmsg source, Xmsg destination) {
    if (source == nullptr || destination == nullptr || source->names == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!plex::msg::Valid(source) || !plex::msg::Valid(destination))
        return FALSE;
    XmsgNamesTable table = XutHashCreateStri(kNamesTableSize);
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    CloneInto into{table, true};
    XutHashTraverse(source->names, CopyEntry, &into);
    XutErrNumRestore(state);
    if (!into.ok) {
        XutHashDestroy(table, FreeEntry, nullptr);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    XmsgNamesTableDestroy(destination);
    destination->names = table;
    return TRUE;
}

void XmsgNamesTableDestroy(Xmsg msg) {
    if (msg == nullptr || msg->names == nullptr)
        return;
    XutHashDestroy(msg->names, FreeEntry, nullptr);
    msg->names = nullptr;
}

void XmsgNamesDelete(Xmsg msg, X_INT4 index) {
    if (msg == nullptr || msg->names == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // One entry per walk: the table may not lose other entries while it is walked, and
    // nothing is allocated, so the cut always completes.
    for (;;) {
        IndexFrom search{index, nullptr};
        XutHashTraverse(msg->names, FindFrom, &search);
        if (search.found == nullptr)
            break;
        XutHashDelete(msg->names, search.found->name);
        FreeEntry(nullptr, search.found, nullptr);
    }
    XutErrNumRestore(state);
}

namespace {

// The entry of a name, NULL when the message has none.
NameEntry *EntryOf(Xmsg msg, const char *name) {
    if (msg->names == nullptr || name == nullptr)
        return nullptr;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    auto *entry = static_cast<NameEntry *>(XutHashLookup(msg->names, const_cast<char *>(name)));
    XutErrNumRestore(state);
    return entry;
}

NameEntry *EntryAt(Xmsg msg, X_INT4 index) {
    if (msg->names == nullptr)
        return nullptr;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    IndexSearch search{index, nullptr};
    XutHashTraverse(msg->names, FindIndex, &search);
    XutErrNumRestore(state);
    return search.found;
}

X_INT4 LowerAbove(X_PTR, X_PTR value, X_PTR arg) {
    auto *entry = static_cast<NameEntry *>(value);
    if (entry->index > *static_cast<X_INT4 *>(arg))
        entry->index--;
    return 0;
}

struct ExtractInto {
    X_STR *names;
    X_INT4 *indices;
    X_INT4 next;
};

X_INT4 ExtractEntry(X_PTR, X_PTR value, X_PTR arg) {
    auto *into = static_cast<ExtractInto *>(arg);
    auto *entry = static_cast<NameEntry *>(value);
    into->names[into->next] = entry->name;
    into->indices[into->next] = entry->index;
    into->next++;
    return 0;
}

} // namespace

namespace plex::msg {

X_INT4 NamesIndexOf(Xmsg msg, const char *name) noexcept {
    NameEntry *entry = EntryOf(msg, name);
    return entry != nullptr ? entry->index : -1;
}

} // namespace plex::msg

X_BOOL XmsgGetNameIndex(Xmsg msg, X_INT4 index, X_STR *name) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    NameEntry *entry = EntryAt(msg, index);
    if (entry == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    *name = entry->name;
    return TRUE;
}

X_BOOL XmsgFieldNameDelete(Xmsg msg, X_CONST_STR name) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    NameEntry *entry = EntryOf(msg, name);
    if (entry == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    XutHashDelete(msg->names, entry->name);
    FreeEntry(nullptr, entry, nullptr);
    return TRUE;
}

X_BOOL XmsgNamesTableUpdate(Xmsg msg, X_INT4 index) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (msg->names == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutHashTraverse(msg->names, LowerAbove, &index);
    XutErrNumRestore(state);
    return TRUE;
}

void XmsgNamesTableFill(Xmsg msg, X_STR *names, X_INT4 *indices, X_INT4 count) {
    if (msg == nullptr || msg->magic != X_MSG_MAGIC || names == nullptr || indices == nullptr)
        return;
    // The arrays come from the wire: an entry that would give a name two fields or a field
    // two names, or that names no field, is left out.
    for (X_INT4 i = 0; i < count; i++) {
        if (names[i] == nullptr || indices[i] < 0 || indices[i] >= msg->num_fields ||
            EntryOf(msg, names[i]) != nullptr || EntryAt(msg, indices[i]) != nullptr)
            continue;
        if (!plex::msg::NamesBind(msg, names[i], indices[i]))
            return;
    }
}

X_BOOL XmsgNamesTableExtract(Xmsg msg, X_STR **names, X_INT4 **indices, X_INT4 *count) {
    if (msg == nullptr || msg->magic != X_MSG_MAGIC || msg->names == nullptr)
        return FALSE;
    if (names == nullptr || indices == nullptr || count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT4 entries = XutHashGetSize(msg->names);
    *count = entries;
    if (entries < 1)
        return FALSE;
    ExtractInto into{static_cast<X_STR *>(X_MALLOC(sizeof(X_STR) * static_cast<size_t>(entries))),
                     static_cast<X_INT4 *>(X_MALLOC(sizeof(X_INT4) * static_cast<size_t>(entries))),
                     0};
    if (into.names == nullptr || into.indices == nullptr) {
        if (into.names != nullptr)
            X_FREE(into.names);
        if (into.indices != nullptr)
            X_FREE(into.indices);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutHashTraverse(msg->names, ExtractEntry, &into);
    XutErrNumRestore(state);
    *names = into.names;
    *indices = into.indices;
    return TRUE;
}
