// The names table of a message: field names to field indices.
#include <plexcore/msg/names.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/strutil.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/msg.h"

// One entry; its name is also its key, and the message's name_at slot of its index
// points at it.
struct XmsgNameEntry {
    // A copy owned by the entry and also passed to the hash as the key, so Unbind takes the entry
    // out of the hash before freeing it.
    char *name;
    // Must equal the position of the slot that points at this entry; whoever moves an entry
    // changes both.
    X_INT4 index;
};

namespace {

using NameEntry = XmsgNameEntry;

constexpr X_INT4 kNamesTableSize = 16;
constexpr X_INT4 kFirstSlots = 16;

// Shaped as a hash callback so that XutHashDestroy can run it on each entry; direct callers pass
// null for the two unused arguments.
X_INT4 FreeEntry(X_PTR, X_PTR value, X_PTR) {
    auto *entry = static_cast<NameEntry *>(value);
    X_FREE(entry->name);
    X_FREE(entry);
    return 0;
}

// Null means that nothing is left allocated; setting the error is the caller's part.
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

// Takes the entry over in either case: after a refusal it is already freed and must not be
// touched.
bool Insert(XmsgNamesTable table, NameEntry *entry) {
    if (XutHashInsert(table, entry->name, entry))
        return true;
    FreeEntry(nullptr, entry, nullptr);
    return false;
}

// Gives the message's index array a slot for index; the slots added are empty. FALSE with
// 30 when memory is refused, the array as it was.
bool SlotFor(Xmsg msg, X_INT4 index) {
    if (index < msg->name_at_slots)
        return true;
    // Takes the largest of 16, double the present size and index + 1, in 64 bits so that doubling
    // cannot overflow. From 16 slots, index 16 gives 32 and index 99 gives 100.
    X_INT8 slots = std::max<X_INT8>(
        {kFirstSlots, 2 * static_cast<X_INT8>(msg->name_at_slots), static_cast<X_INT8>(index) + 1});
    // The slot count is stored as an X_INT4, so the doubled size is capped before the cast.
    slots = std::min<X_INT8>(slots, INT_MAX);
    auto *grown =
        static_cast<NameEntry **>(X_CALLOC(sizeof(NameEntry *) * static_cast<size_t>(slots)));
    if (grown == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    if (msg->name_at != nullptr) {
        std::memcpy(grown, msg->name_at,
                    sizeof(NameEntry *) * static_cast<size_t>(msg->name_at_slots));
        X_FREE(msg->name_at);
    }
    msg->name_at = grown;
    msg->name_at_slots = static_cast<X_INT4>(slots);
    return true;
}

// Takes an entry out of the table and the index array and frees it.
void Unbind(Xmsg msg, NameEntry *entry) {
    // The slot is cleared only while it still points at this entry, so one already given to
    // another name is left alone.
    if (entry->index >= 0 && entry->index < msg->name_at_slots &&
        msg->name_at[entry->index] == entry)
        msg->name_at[entry->index] = nullptr;
    XutHashDelete(msg->names, entry->name);
    FreeEntry(nullptr, entry, nullptr);
}

// What CopyEntry fills during the traversal. The two pointers become the destination's only if ok
// is still true at the end.
struct CloneInto {
    XmsgNamesTable table;
    NameEntry **at;
    bool ok;
};

X_INT4 CopyEntry(X_PTR, X_PTR value, X_PTR arg) {
    auto *into = static_cast<CloneInto *>(arg);
    auto *entry = static_cast<NameEntry *>(value);
    NameEntry *copy = NewEntry(entry->name, entry->index);
    if (copy == nullptr || !Insert(into->table, copy)) {
        // XmsgNamesClone learns of the failure from this flag, as it does not look at the
        // traversal's result.
        into->ok = false;
        return 1;
    }
    // In range without a test: the new array has as many slots as the source's, and each source
    // entry has a slot there.
    into->at[copy->index] = copy;
    return 0;
}

} // namespace

namespace plex::msg {

// Does nothing when the table exists, so callers may ask for it freely.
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

// Replaces whatever name the index has. The caller must first make sure that the name is not bound
// to a different index, which is not tested here.
bool NamesBind(Xmsg msg, const char *name, X_INT4 index) noexcept {
    if (index < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    // The slot is secured before the entry is made, so nothing can fail once the hash has taken
    // the entry.
    if (!NamesEnsure(msg) || !SlotFor(msg, index))
        return false;
    NameEntry *old = msg->name_at[index];
    // A name that XutStrCmpi finds equal keeps the old entry and its spelling.
    if (old != nullptr && XutStrCmpi(old->name, name) == 0)
        return true;
    // The new entry goes in before the old one goes, so a refusal keeps the old name.
    NameEntry *entry = NewEntry(name, index);
    if (entry == nullptr || !Insert(msg->names, entry)) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    if (old != nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        Unbind(msg, old);
        XutErrNumRestore(state);
    }
    msg->name_at[index] = entry;
    return true;
}

} // namespace plex::msg

// The copy is built aside and handed over only when complete, so a refusal leaves the
// destination's names as they were. A source without a names table is refused with the null
// pointer error.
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
    X_INT4 slots = source->name_at_slots;
    NameEntry **at = nullptr;
    // No slots means no entries, so CopyEntry does not run and the null array is not written to.
    if (slots > 0) {
        at = static_cast<NameEntry **>(X_CALLOC(sizeof(NameEntry *) * static_cast<size_t>(slots)));
        if (at == nullptr) {
            XutHashDestroy(table, FreeEntry, nullptr);
            XutErrNumSet(X_ERR_NO_MEMORY);
            return FALSE;
        }
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    CloneInto into{table, at, true};
    XutHashTraverse(source->names, CopyEntry, &into);
    XutErrNumRestore(state);
    if (!into.ok) {
        // Frees the copies already in the table as well; the array only points at them, so it is
        // freed by itself.
        XutHashDestroy(table, FreeEntry, nullptr);
        if (at != nullptr)
            X_FREE(at);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    XmsgNamesTableDestroy(destination);
    destination->names = table;
    destination->name_at = at;
    destination->name_at_slots = slots;
    return TRUE;
}

// Leaves the message as if it had no names yet, ready for NamesEnsure and SlotFor to start again.
// Entries are freed through the table, not through the array.
void XmsgNamesTableDestroy(Xmsg msg) {
    if (msg == nullptr)
        return;
    if (msg->names != nullptr)
        XutHashDestroy(msg->names, FreeEntry, nullptr);
    msg->names = nullptr;
    if (msg->name_at != nullptr)
        X_FREE(msg->name_at);
    msg->name_at = nullptr;
    msg->name_at_slots = 0;
}

// Drops the names of the fields from index on and keeps those below; a negative index drops them
// all.
void XmsgNamesDelete(Xmsg msg, X_INT4 index) {
    if (msg == nullptr || msg->names == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Every entry has a slot, so the slots from index on hold all that go.
    for (X_INT4 i = std::max<X_INT4>(index, 0); i < msg->name_at_slots; i++)
        if (msg->name_at[i] != nullptr)
            Unbind(msg, msg->name_at[i]);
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

// An index outside the slots gives null just as an empty slot does, so callers need no range test.
NameEntry *EntryAt(Xmsg msg, X_INT4 index) {
    if (msg->names == nullptr || index < 0 || index >= msg->name_at_slots)
        return nullptr;
    return msg->name_at[index];
}

// The arrays run in step: names[i] and indices[i] come from the same entry.
struct ExtractInto {
    X_STR *names;
    X_INT4 *indices;
    X_INT4 next;
};

X_INT4 ExtractEntry(X_PTR, X_PTR value, X_PTR arg) {
    auto *into = static_cast<ExtractInto *>(arg);
    auto *entry = static_cast<NameEntry *>(value);
    // The string is lent, not copied, so it lasts only as long as its entry.
    into->names[into->next] = entry->name;
    into->indices[into->next] = entry->index;
    into->next++;
    return 0;
}

} // namespace

namespace plex::msg {

// Gives -1 for a missing table or a null name too, and sets no error, so each caller picks its
// own.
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

// Only the name goes; the field stays and no other index changes.
X_BOOL XmsgFieldNameDelete(Xmsg msg, X_CONST_STR name) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    NameEntry *entry = EntryOf(msg, name);
    if (entry == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    Unbind(msg, entry);
    return TRUE;
}

// Lowers each name above index by one, as needed once the field at index is gone: with names at 0,
// 2 and 3 and index 1, they end at 0, 1 and 2.
X_BOOL XmsgNamesTableUpdate(Xmsg msg, X_INT4 index) {
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (msg->names == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // A slot holds one entry: where a name is still bound at the index (or, for a negative
    // index, at 0), the name lowered onto it replaces it, so a field keeps one name and no
    // entry is left without a field.
    for (X_INT8 i = std::max<X_INT8>(static_cast<X_INT8>(index) + 1, 0); i < msg->name_at_slots;
         i++) {
        NameEntry *entry = msg->name_at[i];
        if (entry == nullptr)
            continue;
        // Emptied before the next name up is lowered onto it; going upwards keeps that name from
        // displacing this one.
        msg->name_at[i] = nullptr;
        // Reached only with a negative index; a name at 0 has no lower slot and is removed.
        if (i == 0) {
            Unbind(msg, entry);
            continue;
        }
        if (msg->name_at[i - 1] != nullptr)
            Unbind(msg, msg->name_at[i - 1]);
        entry->index = static_cast<X_INT4>(i - 1);
        msg->name_at[i - 1] = entry;
    }
    XutErrNumRestore(state);
    return TRUE;
}

void XmsgNamesTableFill(Xmsg msg, X_STR *names, X_INT4 *indices, X_INT4 count) {
    if (msg == nullptr || msg->magic != X_MSG_MAGIC || names == nullptr || indices == nullptr)
        return;
    // The arrays come from the wire: an entry that would give a name two fields or a field
    // two names, or that names no field, is left out.
    for (X_INT4 i = 0; i < count; i++) {
        // The test on the index matters because NamesBind would replace the name there: of two
        // names sent for field 0, the first is kept.
        if (names[i] == nullptr || indices[i] < 0 || indices[i] >= msg->num_fields ||
            EntryOf(msg, names[i]) != nullptr || EntryAt(msg, indices[i]) != nullptr)
            continue;
        // A refused bind ends the fill, and the names bound so far stay.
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
    // An empty table gives FALSE with *count 0 and the array pointers unwritten.
    if (entries < 1)
        return FALSE;
    // On success both arrays pass to the caller; each has room for one item per entry.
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
