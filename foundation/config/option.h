// Internal view of options: the table's parts, binding an object to an option through a
// change callback, and the texts the library's own prints format into buffers of their own.
#pragma once

#include <plexcore/ut/cb.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>

#include <cstddef>

namespace plex::ut {

enum class BindResult { kMissing, kBound, kFailed };

// Registers apply(option, call data, arg) once as a change callback of the named option and
// applies the option's current value at once (call data NULL).
BindResult BindOption(const char *option_name, XutCbFunc apply, X_PTR arg);

// Removes that callback: TRUE when the option or the callback is missing, otherwise the
// result of the removal.
X_BOOL UnbindOption(const char *option_name, XutCbFunc apply, X_PTR arg);

// A deep copy of a list value (NULL for an empty list, and NULL with error 30 when the
// heap refuses), and freeing one; the option layer's own list form.
XutStrListNode *StrListCopy(const XutStrListNode *list);
void StrListFree(XutStrListNode *list);

// The process-wide table and the change callback type as they stand (NULL before the
// build); the build fills them. Read under the process mutex, or after XutGetOptionTable.
XutHash &OptionHash();
XutCbType &OptionChangeType();

// XutRealToStrCopy into a buffer of the given size (cut to fit).
char *RealToStrN(X_REAL8 value, char *buffer, std::size_t size);

// The text of XutOptionValToStr, appended to the caller's own string.
void OptionValueText(XutOption option, XutSafeString *out);

// The text the library prints for the value: "<protected>" for a protected option.
void OptionShownText(XutOption option, XutSafeString *out);

// TRUE when the option is protected (NULL: FALSE).
bool OptionIsProtected(XutOption option);

// What a command parse in progress holds for the option parsers, so that a lexer error
// (a jump past their frames) leaves nothing behind: a list being read and an option
// "createopt" has made but not yet given its value. One per thread at a time.
struct ParseRecord {
    XutStrListNode *list = nullptr;
    XutOption half_made = nullptr;
    X_STR text = nullptr; // the block of a text a command is gathering
};

// The thread's current record, or NULL outside a parse.
ParseRecord *CurrentParseRecord();

// Makes the record the thread's current one; returns the one before (nested parses).
ParseRecord *SetParseRecord(ParseRecord *record);

// Frees what the record holds (after a jump back to the parse).
void ParseRecordUnwind(ParseRecord *record);

} // namespace plex::ut
