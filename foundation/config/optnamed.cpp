// Named option tables: per-name copies of the process-wide options, made on first use.
#include "foundation/config/option.h"
#include "foundation/config/option_record.h"

#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "foundation/core/upcalls.h"

namespace msg = plex::ut::msg;
using namespace plex::ut::option_store;

namespace {

// Named option tables: the registry and its records, under the process mutex.
struct NamedTable {
    // Also passed as the key when the table is registered in named_tables, so it has to live as
    // long as the entry does.
    X_STR name;
    XutHash options;
};
// Null until NamedTableOf first runs, so code that looks here without calling it must test for
// null.
XutHash named_tables = nullptr;

} // namespace

// ---- Named option tables

namespace {

// Traversal callback that fills a new named table. An option the table already holds is left
// alone, which keeps a value set there earlier.
X_INT4 CloneMissing(X_PTR key, X_PTR value, X_PTR arg) {
    auto *named = static_cast<NamedTable *>(arg);
    if (Find(named->options, static_cast<const char *>(key)) == nullptr) {
        XutOption clone = Clone(static_cast<XutOption>(value));
        // The key is the clone's own name, not the source's, so the entry does not lean on the
        // process-wide option's memory.
        XutHashInsert(named->options, clone->name, clone);
    }
    return 0;
}

// Finds or makes the named table; the caller holds the process mutex and has built the
// process-wide table.
NamedTable *NamedTableOf(const char *table_name) {
    if (named_tables == nullptr)
        named_tables = XutHashCreateStri(4);
    auto *named = static_cast<NamedTable *>(Find(named_tables, table_name));
    if (named != nullptr)
        return named;
    named = static_cast<NamedTable *>(X_CALLOC(sizeof(NamedTable)));
    named->name = XutStrDup(table_name);
    named->options = XutHashCreateStri(32);
    // A new table starts as a full copy. Options created process-wide after this point are missing
    // until NamedFind or XutGetNamedOptionTable adds them.
    XutHashTraverse(Table(), CloneMissing, named);
    XutHashInsert(named_tables, named->name, named);
    return named;
}

struct AddedList {
    NamedTable *named;
    XutSafeString names; // "Added missing option" lines, printed after the mutex
};

// Like CloneMissing, but each added name is also noted with a newline after it: adding "a" and "b"
// leaves "a\nb\n".
X_INT4 CloneMissingNoted(X_PTR key, X_PTR value, X_PTR arg) {
    auto *added = static_cast<AddedList *>(arg);
    if (Find(added->named->options, static_cast<const char *>(key)) == nullptr) {
        XutOption clone = Clone(static_cast<XutOption>(value));
        XutHashInsert(added->named->options, clone->name, clone);
        XutSafeStringAppend(&added->names, clone->name);
        XutSafeStringAppendChar(&added->names, '\n');
    }
    return 0;
}

XutOption NamedFind(const char *table_name, const char *option_name) {
    XutHash table = Table();
    plex::ut::ProcessLock lock;
    NamedTable *named = NamedTableOf(table_name);
    // Both lookups below use the mapped name, so an older name finds the same option in either
    // table.
    const char *mapped = MapOldName(option_name);
    auto *option = static_cast<XutOption>(Find(named->options, mapped));
    // The option may have been created after this named table was made. It is cloned now with its
    // present process-wide value, and no message is printed.
    if (option == nullptr) {
        auto *source = static_cast<XutOption>(Find(table, mapped));
        if (source != nullptr) {
            option = Clone(source);
            XutHashInsert(named->options, option->name, option);
        }
    }
    return option;
}

} // namespace

XutHash XutGetNamedOptionTable(X_CONST_STR table_name) {
    if (table_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHash table = Table();
    XutProcessMutexLock();
    // Must be asked before NamedTableOf, which would make the table. A new table is already
    // complete, so only an older one needs the second, reporting pass.
    bool existed = named_tables != nullptr && Find(named_tables, table_name) != nullptr;
    AddedList added{NamedTableOf(table_name), XutSafeStringCreate()};
    if (existed)
        XutHashTraverse(table, CloneMissingNoted, &added);
    XutHash options = added.named->options;
    XutProcessMutexUnlock();
    char *line = added.names.text;
    // Cuts the names apart in place. Every name was stored with a newline, so strchr finds one
    // whenever text remains: "a\nb\n" prints a, then b, then stops at the terminator.
    while (line != nullptr && *line != '\0') {
        char *end = std::strchr(line, '\n');
        *end = '\0';
        XutOut("Added missing option %s\n", line);
        line = end + 1;
    }
    XutSafeStringDestroy(added.names);
    return options;
}

// Returns NULL for an option unknown to both tables, yet the named table has been made by then.
XutOption XutOptionNamedLookup(X_CONST_STR table_name, X_CONST_STR option_name) {
    if (table_name == nullptr || option_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return NamedFind(table_name, option_name);
}

// With no option name the whole table is printed. An unknown option is reported through print and
// still gives TRUE; FALSE means a null table name or print function.
X_BOOL XutOptionNamedDump(X_CONST_STR table_name, X_CONST_STR option_name,
                          XutOptionPrintFunc print) {
    if (table_name == nullptr || print == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (option_name == nullptr) {
        // Called for its effect: NamedTableOf needs the process-wide table built before the mutex
        // is taken.
        Table();
        XutHash options{};
        {
            plex::ut::ProcessLock lock;
            // Unlike XutGetNamedOptionTable, this does not add missing options to an existing
            // table, so the dump can lack recent ones.
            options = NamedTableOf(table_name)->options;
        }
        // For a table "fast" the prefix is "fast/", so an option "tol" is printed as "fast/tol"
        // and its text.
        XutSafeString prefix = XutSafeStringCreate();
        XutSafeStringAppend(&prefix, table_name);
        XutSafeStringAppendChar(&prefix, '/');
        DumpAll(options, prefix.text, print);
        XutSafeStringDestroy(prefix);
        return TRUE;
    }
    XutOption option = NamedFind(table_name, option_name);
    if (option == nullptr) {
        print("No option named <%s/%s>\n", table_name, option_name);
        return TRUE;
    }
    XutSafeString text = XutSafeStringCreate();
    {
        // The value is turned into text under the mutex, but the caller's print function runs
        // after its release.
        plex::ut::ProcessLock lock;
        plex::ut::OptionShownText(option, &text);
    }
    // Prints the stored name, so a request by an older name shows the current one.
    print("%s/%s %s\n", table_name, option->name, text.text);
    XutSafeStringDestroy(text);
    return TRUE;
}
