// The option record and the store's helpers the other option modules (named tables, the
// value parser, the real-number format) share. Only the option modules include it.
#pragma once

#include <plexcore/ut/hash.h>
#include <plexcore/ut/option.h>

struct XutOptionStruct {
    X_STR name; // lower case
    X_INT4 type;
    X_PTR value; // NULL: unknown
    XutOptionVerifyFunc verify;
    X_PTR verify_arg;
    X_INT4 required;
    XutHash legal; // lower-cased legal values, key and value one string; NULL: all legal
    X_INT4 read_only;
    X_INT4 protect;
};

namespace plex::ut::option_store {

// The process-wide table, built on first use.
XutHash Table();

// The current name of an option known by an older one.
const char *MapOldName(const char *name);

// A lookup that leaves the caller's error number alone when it finds the key.
X_PTR Find(XutHash hash, const char *key);

// The one road of every change: read-only test, verify function, store, callbacks.
X_BOOL Change(XutOption option, X_PTR fresh);
// Change to a fresh copy; a copy the heap refused (NULL where there was something to copy)
// fails with error 30 and leaves the option as it was.
X_BOOL ChangeToCopy(XutOption option, X_PTR fresh, bool something);

// TRUE for the library option that also answers older calls of the enum type.
bool AnswersEnum(XutOption option);

// A clone for a named table; the caller holds the process mutex.
XutOption Clone(XutOption source);

// Prints "<prefix>name text" for each shown option of the table in name order.
void DumpAll(XutHash options, const char *prefix, XutOptionPrintFunc print);

} // namespace plex::ut::option_store
