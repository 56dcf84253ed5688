// Output: every line the library prints goes through here.
#include "foundation/diag/out.h"

#include <plexcore/ut/catalog.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/trace.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/core/alloc.h"
#include "foundation/diag/catalog.h"
#include "foundation/diag/trace.h"
#include "foundation/io/filename.h"

namespace {

using plex::ut::ProcessLock;

// All of this is read and written under the process mutex.
XutOutputFunc output_func = nullptr;
XutOutputFunc flush_func = nullptr;
// Not owned here: SetDebugStream replaces it without closing the old stream, which is left to the
// caller.
std::FILE *debug_stream = nullptr;
// Heap copy of the last name given; it can outlive the stream.
char *debug_name = nullptr;

XutTraceRec out_trace = nullptr; // "utout": plain output
// "utoutcat": catalog and leveled output; read without the mutex by CatalogWants.
std::atomic<XutTraceRec> cat_trace{nullptr};
XutCat catalog = nullptr;
bool making_out_trace = false; // the trace's own set-up may print
// True only after a start that had a catalog trace; out_init_running stops a call that comes back
// in on the way.
bool out_initialised = false;
bool out_init_running = false;
bool options_bound = false;

XutOption verbose_option = nullptr;
X_INT4 verbose_flag = 0;

int DefaultOutput(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
int DefaultOutput(X_CONST_STR format, va_list args) {
    return std::vprintf(format, args);
}

int DefaultFlush(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
int DefaultFlush(X_CONST_STR format, va_list args) {
    int n = std::vprintf(format, args);
    std::fflush(stdout);
    return n;
}

// Turns a list of arguments into the va_list an output function takes, so that a short text such
// as the time can go through it.
int CallOutput(XutOutputFunc func, X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    int n = func(format, args);
    va_end(args);
    return n;
}

// The calendar time as the C runtime writes it, without its line feed, in the caller's
// buffer: output allocates nothing of its own.
const char *TimeText(char (&buf)[64]) {
    time_t now = time(nullptr);
    if (ctime_r(&now, buf) == nullptr)
        return "<UNKNOWN>";
    // ctime_r writes a text such as "Thu Jan  1 00:00:00 1970" and a line feed; strcspn finds the
    // line feed at index 24 and the end mark replaces it.
    buf[std::strcspn(buf, "\n")] = '\0';
    return buf;
}

bool TimestampOutput() {
    // Presence alone counts, whatever the value, and it is looked up anew on each call, so a
    // change takes effect at once.
    return std::getenv("ZBTIMESTAMPOUTPUT") != nullptr;
}

// Under the process mutex.
void EnsureOutTrace() {
    // While a trace is being made this returns at once and out_trace stays NULL; XutOut then
    // prints through the output function or plain stdout instead of recursing.
    if (out_trace != nullptr || making_out_trace)
        return;
    making_out_trace = true;
    out_trace = XutTraceCreate("utout", "stdout", 0, nullptr);
    making_out_trace = false;
}

// Under the process mutex.
void EnsureCatTrace() {
    if (cat_trace != nullptr || making_out_trace)
        return;
    making_out_trace = true;
    XutTraceRec t = XutTraceCreate("utoutcat", "stdout", 0, nullptr);
    // XutTraceCreate starts a trace at level 2, which would drop INFO lines at 3. A higher level
    // is left alone.
    if (plex::ut::TraceLevel(t) < 3)
        XutTraceLevelSet(t, 3);
    XutTraceFlagSet(t, X_TRACE_FLAG_TIMESTAMP);
    if (std::getenv("ZBTIMESTAMPOUTPUTSUPPRESS") != nullptr)
        XutTraceFlagClear(t, X_TRACE_FLAG_TIMESTAMP);
    // Published last, because CatalogWants reads it without the mutex and must not see a trace
    // whose level and flags are still being set.
    cat_trace = t;
    making_out_trace = false;
}

// Prints at a level through the output function (no level test) or the catalog trace.
// Under the process mutex.
void LeveledOut(X_INT4 level, X_CONST_STR format, va_list args) X_PRINTF_LIKE(2, 0);
void LeveledOut(X_INT4 level, X_CONST_STR format, va_list args) {
    // One branch runs, so args is consumed once. Plain stdout serves while there is no trace, for
    // instance during the making of one.
    if (output_func != nullptr)
        output_func(format, args);
    else if (cat_trace != nullptr)
        XutTraceVa(cat_trace, level, format, args);
    else
        std::vfprintf(stdout, format, args);
}

// Opens standard error as the debug stream when none is open yet.
void EnsureDebugStream() {
    if (debug_stream == nullptr)
        plex::ut::SetDebugStream(stderr, "stderr");
}

} // namespace

namespace plex::ut {

std::FILE *DebugStream() noexcept {
    ProcessLock lock;
    return debug_stream;
}

void SetDebugStream(std::FILE *stream, const char *name) {
    ProcessLock lock;
    debug_stream = stream;
    // The copy is made before the old name is freed. An equal name, such as the pointer
    // XutDebugFileName returned, is left in place, so it is not freed while in use.
    if (name != nullptr && (debug_name == nullptr || std::strcmp(name, debug_name) != 0)) {
        size_t len = std::strlen(name) + 1;
        char *copy = static_cast<char *>(X_MALLOC(len));
        if (copy == nullptr)
            return;
        std::memcpy(copy, name, len);
        X_FREE(debug_name);
        debug_name = copy;
    }
}

} // namespace plex::ut

X_BOOL XutOut(X_CONST_STR format, ...) {
    // Printing must not disturb the failure the caller is about to report.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutLibTsd *tsd = XutErrNumSaveTsd(state);
    {
        ProcessLock lock;
        EnsureOutTrace();
        // XutOut writes at level -1, which passes when the trace's level is -1 or more. Setting
        // the level on each call undoes an outside change to -2, which would silence it.
        if (out_trace != nullptr)
            XutTraceLevelSet(out_trace, -1);
        if (TimestampOutput()) {
            if (out_trace != nullptr)
                XutTraceFlagSet(out_trace, X_TRACE_FLAG_TIMESTAMP);
            char when[64];
            if (output_func != nullptr)
                CallOutput(output_func, "%s: ", TimeText(when));
        }
        va_list args;
        va_start(args, format);
        if (output_func != nullptr)
            output_func(format, args);
        else if (out_trace != nullptr)
            XutTraceVa(out_trace, -1, format, args);
        else
            std::vfprintf(stdout, format, args);
        va_end(args);
    }
    XutErrNumRestoreTsd(state, tsd);
    return TRUE;
}

X_BOOL XutVOut(X_CONST_STR format, va_list args) {
    ProcessLock lock;
    // The text goes straight to the output function without a trace or level test. args is used up
    // afterwards: a caller that needs it twice makes a va_copy first.
    XutOutputFunc func = output_func != nullptr ? output_func : DefaultOutput;
    if (TimestampOutput()) {
        char when[64];
        if (output_func == nullptr)
            CallOutput(func, "%s: ", TimeText(when));
        else if (cat_trace != nullptr)
            XutTrace(cat_trace, plex::ut::TraceLevel(cat_trace), "%s: ", TimeText(when));
    }
    func(format, args);
    return TRUE;
}

X_BOOL XutSetOutputFunc(XutOutputFunc func) {
    ProcessLock lock;
    output_func = func;
    return TRUE;
}

XutOutputFunc XutGetOutputFunc(void) {
    ProcessLock lock;
    // Asking for the function also installs the default one. From then on XutOut and leveled
    // output go through it and not through their traces, until XutSetOutputFunc is called with
    // NULL.
    if (output_func == nullptr)
        output_func = DefaultOutput;
    return output_func;
}

X_BOOL XutOutFlush(X_CONST_STR format, ...) {
    ProcessLock lock;
    if (flush_func == nullptr)
        flush_func = DefaultFlush;
    va_list args;
    va_start(args, format);
    flush_func(format, args);
    va_end(args);
    return TRUE;
}

X_BOOL XutSetOutFlushFunc(XutOutputFunc func) {
    // NULL is refused here, while XutSetOutputFunc takes it as the way back to the standard path.
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    ProcessLock lock;
    flush_func = func;
    return TRUE;
}

XutOutputFunc XutGetOutFlushFunc(void) {
    ProcessLock lock;
    return flush_func;
}

X_BOOL XutWarning(X_CONST_STR format, ...) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutLibTsd *tsd = XutErrNumSaveTsd(state);
    std::fflush(stdout);
    XutOutDebug("WARNING: ");
    {
        ProcessLock lock;
        va_list args, copy;
        va_start(args, format);
        // A va_list can be walked once, and the debug file needs a second pass.
        va_copy(copy, args);
        XutVOut(format, args);
        if (debug_stream != nullptr && debug_stream != stderr)
            XutVDebug(format, copy);
        va_end(copy);
        va_end(args);
    }
    // Tested last, so both outputs have been given the text before the process ends.
    if (std::getenv("ZB_WARNING_ABORT") != nullptr)
        std::abort();
    XutErrNumRestoreTsd(state, tsd);
    return TRUE;
}

X_BOOL XutVerbose(X_CONST_STR format, ...) {
    ProcessLock lock;
    // Kept once found; looked for again while it does not exist.
    if (verbose_option == nullptr) {
        // A lookup that finds nothing may leave an error number, which a verbose line must not
        // pass on.
        X_INT4 saved = XutErrNumGet();
        verbose_option = XutOptionLookup("verbose");
        if (verbose_option != nullptr) {
            // Reads the present value; the callback then copies later changes into verbose_flag,
            // so the option is not read again here.
            XutOptionGetBool(verbose_option, &verbose_flag);
            XutOptionChangeCbCreate(verbose_option, XutCbOptionCopyBool, &verbose_flag);
        }
        XutErrNumSet(saved);
    }
    if (verbose_flag != 1)
        return TRUE;
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    // Unlike XutOutDebug, this writes to the debug stream even when that is standard error, so a
    // console may show the text twice.
    EnsureDebugStream();
    std::vfprintf(debug_stream, format, args);
    std::fflush(debug_stream);
    XutVOut(format, copy);
    va_end(copy);
    va_end(args);
    std::fflush(stdout);
    return TRUE;
}

X_BOOL XutOutDebug(X_CONST_STR format, ...) {
    ProcessLock lock;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    XutVOut(format, args);
    // Standard error as the debug stream would only repeat the console.
    if (debug_stream != nullptr && debug_stream != stderr)
        XutVDebug(format, copy);
    va_end(copy);
    va_end(args);
    return TRUE;
}

X_BOOL XutVDebug(X_CONST_STR format, va_list args) {
    ProcessLock lock;
    EnsureDebugStream();
    std::vfprintf(debug_stream, format, args);
    // Flushed after each write, so the text reaches the file even if the process crashes soon
    // after.
    std::fflush(debug_stream);
    return TRUE;
}

X_BOOL XutDebug(X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    XutVDebug(format, args);
    va_end(args);
    return TRUE;
}

X_CONST_STR XutDebugFileName(void) {
    ProcessLock lock;
    // The mutex covers just the read: the pointer is valid until SetDebugStream takes another
    // name.
    return debug_name;
}

X_BOOL XutOutInit(void) {
    ProcessLock lock;
    if (out_initialised || out_init_running)
        return TRUE;
    out_init_running = true;
    // An option that already exists keeps its value; what follows is a default only.
    if (XutOptionLookup("catalog_file") == nullptr) {
        XutOption opt = XutOptionCreate("catalog_file", X_OPTION_STRING);
        XutOptionSetRequired(opt, 1);
        const char *home = std::getenv("ZBHOME");
        try {
            std::string file =
                plex::ut::StandardFileName(home != nullptr ? home : "", "ves_vt", ".cat");
            XutOptionSetStr(opt, file.c_str());
        } catch (const std::bad_alloc &) {
            out_init_running = false; // the next call tries again
            return plex::core::RefusedByContainer(FALSE);
        }
    }
    if (XutOptionLookup("catalog_flags") == nullptr) {
        XutOption opt = XutOptionCreate("catalog_flags", X_OPTION_ENUM_LIST);
        if (std::getenv("ZBTRACEPREFIXSUPPRESS") == nullptr) {
            char id[] = "id";
            XutStrListNode node{nullptr, id};
            XutOptionSetEnumList(opt, &node);
        }
    }
    if (catalog == nullptr) {
        X_STR name = nullptr;
        // Read back through the option, so that a value set earlier wins over the default built
        // above.
        XutOptionGetStr(XutOptionLookup("catalog_file"), &name);
        catalog = XutCatCreate(name);
    }
    EnsureCatTrace();
    // Set before the bindings below, which apply an option's value at once and so override it.
    if (cat_trace != nullptr)
        XutTraceLevelSet(cat_trace, 3);
    XutTraceLevelOptionCreate("_trace_level_catalog");
    XutTraceFileOptionCreate("_trace_file_catalog");
    XutTraceFlagsOptionCreate("_trace_flags_catalog");
    if (!options_bound && cat_trace != nullptr) {
        options_bound = true;
        if (catalog != nullptr) {
            XutCatFilenameOptionBind(catalog, "catalog_file");
            XutCatFlagsOptionBind(catalog, "catalog_flags");
            XutTraceCatalogBind(catalog, cat_trace);
        }
        // The general option is bound first and the catalog's own second; as each is applied at
        // once, the catalog's own value wins where both have one.
        XutTraceLevelOptionBind(cat_trace, "trace_level");
        XutTraceLevelOptionBind(cat_trace, "_trace_level_catalog");
        XutTraceFileOptionBind(cat_trace, "trace_file");
        XutTraceFileOptionBind(cat_trace, "_trace_file_catalog");
        XutTraceFlagsOptionBind(cat_trace, "trace_flags");
        XutTraceFlagsOptionBind(cat_trace, "_trace_flags_catalog");
    }
    if (cat_trace != nullptr) {
        // ApplyFlags stores a whole new flag word, so the timestamp bit has to be set after the
        // flag bindings or they could clear it.
        XutTraceFlagSet(cat_trace, X_TRACE_FLAG_TIMESTAMP);
        if (std::getenv("ZBTIMESTAMPOUTPUTSUPPRESS") != nullptr)
            XutTraceFlagClear(cat_trace, X_TRACE_FLAG_TIMESTAMP);
    }
    // Run from inside the making of the catalog trace (its first option lookup builds the
    // option table, which starts output), the options exist but nothing is bound yet: the
    // next output call finishes the start.
    out_initialised = cat_trace != nullptr;
    out_init_running = false;
    return TRUE;
}

X_INT4 XutOutCat(X_INT4 level, X_INT4 msg_num, ...) {
    ProcessLock lock;
    EnsureCatTrace();
    if (!out_initialised)
        XutOutInit();
    // A missing text prints nothing; the error number says why (X_ERR_NULL_POINTER no file,
    // X_ERR_NOT_FOUND no text).
    msgkey *entry = plex::ut::CatalogFind(catalog, msg_num);
    if (entry == nullptr)
        return 0;
    // For example, severity 4 becomes level 3, INFO.
    if (level == X_TRACE_DEFAULT)
        XutTraceMapSeverityToTraceLevel(entry->severity, &level);
    va_list args;
    va_start(args, msg_num);
    // The catalog checked the message's conversions when it loaded the file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    LeveledOut(level, plex::ut::CatalogDisplayText(catalog, entry), args);
#pragma GCC diagnostic pop
    va_end(args);
    return TRUE;
}

X_BOOL XutVOutStr(X_INT4 level, X_CONST_STR format, va_list args) {
    ProcessLock lock;
    EnsureCatTrace();
    if (!out_initialised)
        XutOutInit();
    LeveledOut(level, format, args);
    return TRUE;
}

X_BOOL XutOutStr(X_INT4 level, X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    X_BOOL rc = XutVOutStr(level, format, args);
    va_end(args);
    return rc;
}

X_BOOL XutVOutStrDefault(X_CONST_STR format, va_list args) {
    ProcessLock lock;
    EnsureCatTrace();
    if (!out_initialised)
        XutOutInit();
    // A line at the trace's own level passes the level test by equality; the exception is level 0,
    // which is not written. Without a trace, -1 stands for "always".
    LeveledOut(cat_trace != nullptr ? plex::ut::TraceLevel(cat_trace) : -1, format, args);
    return TRUE;
}

X_BOOL XutOutStrDefault(X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    X_BOOL rc = XutVOutStrDefault(format, args);
    va_end(args);
    return rc;
}

namespace plex::ut {

XutTraceRec CatalogTrace() {
    ProcessLock lock;
    return cat_trace;
}

bool CatalogWants(X_INT4 level) {
    // Loaded once, so that the test and the use see the same pointer. A missing trace counts as
    // wanted, because printing the message is what makes the trace.
    XutTraceRec t = cat_trace;
    return t == nullptr || TraceLevel(t) >= level;
}

} // namespace plex::ut
