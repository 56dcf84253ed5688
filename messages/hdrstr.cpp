// Numbering of repeated header strings through a connection's tables.
#include <plexcore/msg/hdrstr.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>

#include <climits>
#include <cstdint>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "messages/hdrstr.h"
#include "messages/msg.h"

namespace {

// The smallest 32-bit value marks a name sent without tables, whose text must travel beside it. It
// is negative like the first announcement of a number, but it has no positive counterpart, so it
// has to be tested before any code negates a number.
constexpr X_INT4 kUnnumbered = INT32_MIN;

using plex::ut::Fail;

// Numbers are keys sign-extended to the table's word, the same way everywhere.
X_PTR Key(X_INT4 num) {
    return reinterpret_cast<X_PTR>(static_cast<intptr_t>(num));
}

// A look-up that leaves the caller's error number alone.
X_PTR Find(XutHash table, X_PTR key) {
    // A miss is an ordinary answer for the callers, so whatever the look-up does to the error
    // number is undone before returning.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    X_PTR value = XutHashLookup(table, key);
    XutErrNumRestore(state);
    return value;
}

// Only the value is freed: in the tables torn down with this function the key is a number cast to
// a pointer, not memory.
X_INT4 FreeValue(X_PTR, X_PTR value, X_PTR) {
    X_FREE(value);
    return 0;
}

// The name of a number, borrowed from the tables or the travelling text; *consumed tells
// whether the text was taken. NULL for no name; false with the error on failure.
bool Decode(X_INT4 num, const char *text, XmsgHeaderStrTables *tables, X_INT4 own,
            const char **name, bool *consumed) {
    *name = nullptr;
    *consumed = false;
    // Without tables only a negative number takes a text; a positive one cannot be resolved and
    // gives a NULL name, still as success.
    if (tables == nullptr) {
        if (num < 0) {
            *name = text;
            *consumed = true;
        }
        return true;
    }
    if (num == 0)
        return true;
    // Here -3 and 3 lead to the same entry, and no travelling text is taken.
    if (own == 1) {
        // Every number is the outgoing table's own; one sent unnumbered is none of them.
        if (num != kUnnumbered)
            *name =
                static_cast<const char *>(Find(tables->out_num_to_name, Key(num < 0 ? -num : num)));
        return true;
    }
    // A positive number brings no text; if the table does not hold it, the name is NULL and the
    // call still succeeds.
    if (num > 0) {
        *name = static_cast<const char *>(Find(tables->in_num_to_name, Key(num)));
        return true;
    }
    *consumed = true;
    if (text == nullptr)
        return Fail(X_ERR_MSG_CORRUPT);
    // This must come before the negations below, which would overflow for this value. The text is
    // lent out as it is and enters no table.
    if (num == kUnnumbered) {
        *name = text;
        return true;
    }
    // A number announced again keeps the text it was first given.
    const char *known = static_cast<const char *>(Find(tables->in_num_to_name, Key(-num)));
    if (known != nullptr) {
        *name = known;
        return true;
    }
    char *copy = plex::msg::CopyStr(text);
    if (copy == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    // The entry goes under the positive number, so a text announced with -5 is found when 5
    // arrives later. The table owns the copy only once the insert succeeds.
    if (!XutHashInsert(tables->in_num_to_name, Key(-num), copy)) {
        X_FREE(copy);
        return Fail(X_ERR_NO_MEMORY);
    }
    *name = copy;
    return true;
}

bool ValidOwn(X_INT4 own) {
    return own == 0 || own == 1 || Fail(X_ERR_VALUE_INVALID);
}

} // namespace

namespace plex::msg {

// The counter is borrowed and must outlive the record; numbering continues from the value it
// holds.
bool HeaderStrTablesInit(XmsgHeaderStrTables *tables, X_INT4 *counter) noexcept {
    tables->in_num_to_name = XutHashCreateInt(4);
    tables->out_name_to_num = XutHashCreateStri(4);
    tables->out_num_to_name = XutHashCreateInt(4);
    tables->out_last_num = counter;
    if (tables->in_num_to_name != nullptr && tables->out_name_to_num != nullptr &&
        tables->out_num_to_name != nullptr)
        return true;
    // Freeing skips tables that were never created, so a partial set-up is handled too. The error
    // is set afterwards so that the teardown cannot replace it.
    HeaderStrTablesFree(tables);
    XutErrNumSet(X_ERR_NO_MEMORY);
    return false;
}

// A second call on the same record finds only null pointers and does nothing. The counter is let
// go, not freed, as it belongs to the caller.
void HeaderStrTablesFree(XmsgHeaderStrTables *tables) noexcept {
    if (tables == nullptr)
        return;
    if (tables->in_num_to_name != nullptr)
        XutHashDestroy(tables->in_num_to_name, FreeValue, nullptr);
    // The outgoing tables share one copy per name: freed once, through the numbers.
    if (tables->out_name_to_num != nullptr)
        XutHashDestroy(tables->out_name_to_num, nullptr, nullptr);
    if (tables->out_num_to_name != nullptr)
        XutHashDestroy(tables->out_num_to_name, FreeValue, nullptr);
    tables->in_num_to_name = nullptr;
    tables->out_name_to_num = nullptr;
    tables->out_num_to_name = nullptr;
    tables->out_last_num = nullptr;
}

} // namespace plex::msg

// A known name gives its positive number; a new one is numbered and answered negative, which tells
// the caller to send the text along. With the counter at 4, a new name gives -5 and moves the
// counter to 5; the same name then gives 5.
X_BOOL XmsgNameToNum(X_INT4 *num, X_CONST_STR name, XmsgHeaderStrTables *tables) {
    if (num == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (*name == '\0') {
        *num = 0;
        return TRUE;
    }
    if (tables == nullptr) {
        *num = kUnnumbered;
        return TRUE;
    }
    X_PTR found = Find(tables->out_name_to_num, const_cast<char *>(name));
    // A stored number 0 would look like a miss here, so the counter must never hand out 0.
    if (found != nullptr) {
        *num = static_cast<X_INT4>(reinterpret_cast<intptr_t>(found));
        return TRUE;
    }
    // The counter itself moves only after both inserts, so a refused name leaves its number for
    // the next attempt.
    X_INT4 next = *tables->out_last_num + 1;
    char *copy = plex::msg::CopyStr(name);
    if (copy == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    // One copy serves both tables, as the value here and as the key below.
    if (!XutHashInsert(tables->out_num_to_name, Key(next), copy)) {
        X_FREE(copy);
        return Fail(X_ERR_NO_MEMORY);
    }
    if (!XutHashInsert(tables->out_name_to_num, copy, Key(next))) {
        // The entry must leave this table before the copy is freed, or it would keep a dangling
        // name.
        XutHashDelete(tables->out_num_to_name, Key(next));
        X_FREE(copy);
        return Fail(X_ERR_NO_MEMORY);
    }
    *tables->out_last_num = next;
    *num = -next;
    return TRUE;
}

// *name carries the travelling text in and a fresh copy out, which the caller owns. The incoming
// text is not freed, so the caller must keep its own pointer to it. On failure *name is unchanged.
X_BOOL XmsgNumToName(X_STR *name, X_INT4 num, XmsgHeaderStrTables *tables, X_INT4 own) {
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!ValidOwn(own))
        return FALSE;
    const char *found = nullptr;
    bool consumed = false;
    if (!Decode(num, *name, tables, own, &found, &consumed))
        return FALSE;
    char *copy = nullptr;
    if (found != nullptr && (copy = plex::msg::CopyStr(found)) == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    *name = copy;
    return TRUE;
}

// Numbers the names and packs the texts that must travel to the front of names. With fresh tables
// and a counter at 0, "a", "", "b", "a" give -1, 0, -2, 1; names then starts with "a", "b" and
// *count is 2.
X_BOOL XmsgNamesToNums(X_INT4 *nums, X_STR *names, X_INT4 *count, XmsgHeaderStrTables *tables) {
    if (nums == nullptr || names == nullptr || count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_INT4 n = *count < 1 ? 0 : *count;
    X_INT4 kept = 0;
    for (X_INT4 i = 0; i < n; i++) {
        X_STR name = names[i];
        if (name == nullptr || *name == '\0') {
            nums[i] = 0;
            continue;
        }
        if (!XmsgNameToNum(&nums[i], name, tables))
            return FALSE;
        // kept never passes i, so no name still to be read is overwritten.
        if (nums[i] < 0)
            names[kept++] = name;
    }
    *count = kept;
    return TRUE;
}

// The reverse of XmsgNamesToNums: -1, 0, -2, 1 with the texts "a", "b" give "a", NULL, "b", "a".
// The results are borrowed from the tables or the texts, unlike the copy XmsgNumToName makes.
// names needs count readable slots even when fewer texts travel.
X_BOOL XmsgNumsToNames(X_STR *names, const X_INT4 *nums, X_INT4 count, XmsgHeaderStrTables *tables,
                       X_INT4 own) {
    if (names == nullptr || nums == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!ValidOwn(own))
        return FALSE;
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    if (count == 0)
        return TRUE;
    // The texts are taken apart first: the names are written over the same slots.
    auto *texts = static_cast<X_STR *>(X_MALLOC(sizeof(X_STR) * static_cast<size_t>(count)));
    if (texts == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    for (X_INT4 i = 0; i < count; i++)
        texts[i] = names[i];
    X_INT4 next = 0;
    bool ok = true;
    for (X_INT4 i = 0; ok && i < count; i++) {
        const char *found = nullptr;
        bool consumed = false;
        // next moves only when a text was taken, so texts and numbers stay in step even though not
        // every number has a text.
        ok = Decode(nums[i], next < count ? texts[next] : nullptr, tables, own, &found, &consumed);
        if (consumed)
            next++;
        names[i] = const_cast<X_STR>(found);
    }
    // The caller gets its texts back in their old slots; numbers already entered in the tables
    // stay there.
    if (!ok)
        for (X_INT4 i = 0; i < count; i++)
            names[i] = texts[i];
    X_FREE(texts);
    return ok ? TRUE : FALSE;
}
