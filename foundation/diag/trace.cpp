// Traces: named log channels with levels, decorations and shared trace files.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/trace.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "foundation/config/option.h"
#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "foundation/diag/catalog.h"
#include "foundation/diag/trace.h"
#include "foundation/io/file.h"

// Built in cleared heap memory with placement new, so its destructor is run by hand before X_FREE.
// Level and flags are atomic so that the level test can run without the process mutex.
struct XutTraceRecStruct {
    X_STR name;
    XutFileNode *file; // a registry node, or a private one (own_file); under the process mutex
    std::atomic<X_INT4> level;
    std::atomic<X_INT4> flags;
    X_STR prefix; // swapped and printed under the process mutex
    X_INT4 ref_count;
    // Holds one reference to the catalog, or is NULL.
    XutCat cat;
    bool own_file; // standard output or error, never closed or cut
};

namespace {

struct LevelName {
    const char *name;
    X_INT4 level;
};
// Several names may share a level ("never" and "none" are both 0), so this table serves only the
// way from text to number; the way back uses kLevelValues by index.
constexpr LevelName kLevels[] = {
    {"default", -2},  {"always", -1},   {"never", 0},  {"none", 0},   {"error", 1},
    {"warning", 2},   {"info", 3},      {"info_1", 4}, {"info_2", 5}, {"verbose", 6},
    {"verbose_1", 7}, {"verbose_2", 8}, {"debug", 9},
};
// The legal values of a level option, in order.
constexpr const char *kLevelValues[] = {"never",  "error",   "warning",   "info",      "info_1",
                                        "info_2", "verbose", "verbose_1", "verbose_2", "debug"};

// Under the process mutex.
bool warned_open = false;
// Kept once found; while the option does not exist, it is looked up again for each line written to
// a registry file.
XutOption size_option = nullptr;

// NULL with error 30 when the heap refuses.
XutFileNode *PrivateRecord(FILE *fp, const char *name) {
    auto *node = static_cast<XutFileNode *>(X_CALLOC(sizeof(XutFileNode)));
    if (node == nullptr)
        return plex::core::OutOfMemory<XutFileNode *>(nullptr);
    node->name = XutStrDup(name);
    node->mode = node->name != nullptr ? XutStrDup("w") : nullptr;
    // The mode is copied only when the name was, so a null mode stands for either failure.
    if (node->mode == nullptr) {
        X_FREE(node->name);
        X_FREE(node);
        return nullptr;
    }
    node->fp = fp;
    node->ref_count = 1;
    return node;
}

// Leaves fp open: it is standard output or error, which the process still uses.
void FreePrivateRecord(XutFileNode *node) {
    X_FREE(node->name);
    X_FREE(node->mode);
    X_FREE(node);
}

// Gives up the trace's file. The caller holds the process mutex.
void ReleaseFile(XutTraceRec trace) {
    if (trace->file == nullptr)
        return;
    // A private record is just freed; a registry stream goes back through XutCloseFile, as other
    // traces may share it.
    if (trace->own_file)
        FreePrivateRecord(trace->file);
    else
        XutCloseFile(trace->file->fp);
    // Cleared so that a second release does nothing and WriteLine skips the trace.
    trace->file = nullptr;
    trace->own_file = false;
}

// The byte limit of option "trace_file_size"; 0 for none. Under the process mutex.
X_INT8 SizeLimit() {
    if (size_option == nullptr)
        size_option = XutOptionLookup("trace_file_size");
    X_REAL8 v = 0;
    X_INT4 saved = XutErrNumGet();
    if (size_option == nullptr || !XutOptionGetNum(size_option, &v)) {
        XutErrNumSet(saved);
        return 0;
    }
    // Written as a negation so that NaN is refused as well; a value such as 0.5 also means no
    // limit.
    if (!(v >= 1.0))
        return 0;
    // Converting a double beyond the range of X_INT8 is undefined, so values from 9.2e18, just
    // under the maximum of about 9.223e18, are replaced by that maximum.
    if (v >= 9.2e18)
        return INT64_MAX;
    return static_cast<X_INT8>(v);
}

// Cuts the trace's file back before a line once it holds the limit. Other holders of the
// stream keep it: the file is reopened under the same stream.
void ApplySizeLimit(XutTraceRec trace) {
    if (trace->own_file)
        return;
    XutFileNode *node = trace->file;
    X_INT8 limit = SizeLimit();
    // The limit is tested before the line, so a file can exceed it by one line: with a limit of
    // 1000 and 990 bytes counted, a line of 50 is still written, and the next one finds 1040 and
    // cuts.
    if (limit <= 0 || node->trace_bytes < limit)
        return;
    // The backup works by file name, so buffered text has to reach the file first.
    std::fflush(node->fp);
    X_INT4 saved = XutErrNumGet();
    XutBackupFile(node->name);
    // On success the count starts again in the node, for the traces that share it. Otherwise just
    // this trace moves to standard output, with a private record that the size limit skips from
    // then on.
    if (plex::ut::FileReopenInPlace(node, node->mode)) {
        node->trace_bytes = 0;
    } else {
        XutCloseFile(node->fp);
        trace->file = PrivateRecord(stdout, "stdout");
        trace->own_file = true;
    }
    // Backing up and reopening may set the error number; printing a line must leave the caller's
    // alone.
    XutErrNumSet(saved);
}

// The level's label, and in *arg the number printed after it (0: none).
const char *LevelLabel(X_INT4 level, long *arg) {
    *arg = 0;
    // Levels 4 and 5 print as "INFO1" and "INFO2", 7 and 8 as "VERBOSE1" and "VERBOSE2": the
    // number follows the label without a space.
    switch (level) {
    case -1:
        return "ALWAYS";
    case 1:
        return "ERROR";
    case 2:
        return "WARNING";
    case 3:
        return "INFO";
    case 4:
        *arg = 1;
        return "INFO";
    case 5:
        *arg = 2;
        return "INFO";
    case 6:
        return "VERBOSE";
    case 7:
        *arg = 1;
        return "VERBOSE";
    case 8:
        *arg = 2;
        return "VERBOSE";
    case 9:
        return "DEBUG";
    default:
        return "UNKNOWN";
    }
}

int Written(int n) {
    // The printf functions return a negative number on error, which must not lower the byte count.
    return n > 0 ? n : 0;
}

// Writes one decorated line. The caller holds the process mutex and checked the level.
void WriteLine(XutTraceRec trace, X_INT4 level, const char *format, va_list args)
    X_PRINTF_LIKE(3, 0);
void WriteLine(XutTraceRec trace, X_INT4 level, const char *format, va_list args) {
    if (trace->file == nullptr)
        return;
    // This may replace trace->file, so fp is read only after it.
    ApplySizeLimit(trace);
    FILE *fp = trace->file->fp;
    // Read once, so a change from another thread cannot alter the decorations halfway through.
    // With all three on, a line at level 4 shows the time, the prefix in braces, "INFO1: " and
    // then the text.
    X_INT4 flags = trace->flags.load(std::memory_order_relaxed);
    X_INT8 bytes = 0;
    if (flags & X_TRACE_FLAG_TIMESTAMP)
        bytes += Written(std::fprintf(fp, "%s: ", XutTimeNumToStr(XutGetWallTime())));
    if ((flags & X_TRACE_FLAG_PREFIX) && trace->prefix != nullptr)
        bytes += Written(std::fprintf(fp, "{%s} ", trace->prefix));
    if (flags & X_TRACE_FLAG_LEVEL) {
        long arg;
        const char *label = LevelLabel(level, &arg);
        bytes += Written(arg != 0 ? std::fprintf(fp, "%s%ld: ", label, arg)
                                  : std::fprintf(fp, "%s: ", label));
    }
    // No line feed is added; the format brings its own.
    bytes += Written(std::vfprintf(fp, format, args));
    // Counted in the file's record, so traces that share a file count toward one limit.
    trace->file->trace_bytes += bytes;
    std::fflush(fp);
}

bool Writes(XutTraceRec trace, X_INT4 level) {
    // Level 0 is not written at any setting. With the trace at 2, levels -1, 1 and 2 are written
    // and 3 is not; at 0, a line at -1 still gets through.
    return level != 0 && level <= trace->level.load(std::memory_order_relaxed);
}

// Option bindings: one change callback per trace and option, applied at once.
void ApplyLevel(X_PTR option, X_PTR /*call_data*/, X_PTR arg) {
    X_STR value = nullptr;
    X_INT4 level = 0;
    // A missing value or an unknown name leaves the trace's level as it was.
    if (XutOptionGetEnum(static_cast<XutOption>(option), &value) &&
        XutTraceLevelStrToVal(value, &level))
        XutTraceLevelSet(static_cast<XutTraceRec>(arg), level);
}

void ApplyFile(X_PTR option, X_PTR /*call_data*/, X_PTR arg) {
    X_STR value = nullptr;
    if (XutOptionGetStr(static_cast<XutOption>(option), &value))
        XutTraceFileSet(static_cast<XutTraceRec>(arg), value);
}

void ApplyFlags(X_PTR option, X_PTR /*call_data*/, X_PTR arg) {
    auto trace = static_cast<XutTraceRec>(arg);
    XutStrListNode *list = nullptr;
    X_INT4 flags;
    // The list replaces the whole flag word, so a flag set by hand is lost; unknown words are
    // skipped. A read that fails with X_ERR_VALUE_UNKNOWN gives no flags, while another failure
    // keeps the present ones.
    if (XutOptionGetEnumList(static_cast<XutOption>(option), &list)) {
        flags = 0;
        for (XutStrListNode *n = list; n != nullptr; n = n->next) {
            if (n->text == nullptr)
                continue;
            if (strcasecmp(n->text, "timestamp") == 0)
                flags |= X_TRACE_FLAG_TIMESTAMP;
            else if (strcasecmp(n->text, "prefix") == 0)
                flags |= X_TRACE_FLAG_PREFIX;
            else if (strcasecmp(n->text, "level") == 0)
                flags |= X_TRACE_FLAG_LEVEL;
        }
    } else if (XutErrNumGet() == X_ERR_VALUE_UNKNOWN) {
        flags = 0;
    } else {
        return;
    }
    if (std::getenv("ZBTIMESTAMPOUTPUT") != nullptr)
        flags |= X_TRACE_FLAG_TIMESTAMP;
    trace->flags.store(flags, std::memory_order_relaxed);
}

// The option gets the bare trace pointer and no reference is taken here, so a binding has to be
// undone before the trace is freed.
X_BOOL Bind(XutTraceRec trace, X_CONST_STR option_name, XutCbFunc apply) {
    if (trace == nullptr || option_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A trace may be bound to an option that does not exist (yet): that is no failure.
    plex::ut::BindResult rc = plex::ut::BindOption(option_name, apply, trace);
    return rc != plex::ut::BindResult::kFailed ? TRUE : FALSE;
}

X_BOOL Unbind(XutTraceRec trace, X_CONST_STR option_name, XutCbFunc apply) {
    if (trace == nullptr || option_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Callback and trace have to be the same as in Bind, since together with the name they
    // identify the binding.
    return plex::ut::UnbindOption(option_name, apply, trace);
}

// "trace_level" (etc.), "_", the trace's name.
struct DefaultName {
    XutSafeString text;
    DefaultName(const char *kind, XutTraceRec trace) : text(XutSafeStringCreate()) {
        // For the kind "trace_level" and a trace named "net" the text becomes "trace_level_net".
        XutSafeStringAppend(&text, kind);
        XutSafeStringAppend(&text, "_");
        XutSafeStringAppend(&text, trace->name);
    }
    ~DefaultName() { XutSafeStringDestroy(text); }
    DefaultName(const DefaultName &) = delete;
    DefaultName &operator=(const DefaultName &) = delete;
    const char *c_str() const { return text.text; }
};

XutOption DefaultCreate(XutTraceRec trace, const char *kind, XutOption (*create)(X_CONST_STR),
                        XutCbFunc apply) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    DefaultName name(kind, trace);
    XutOption opt = create(name.c_str());
    // The result of the binding is not passed on; the caller gets the new option either way.
    if (opt != nullptr)
        Bind(trace, name.c_str(), apply);
    return opt;
}

XutOption DefaultLookup(XutTraceRec trace, const char *kind) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    DefaultName name(kind, trace);
    return XutOptionLookup(name.c_str());
}

X_BOOL DefaultDestroy(XutTraceRec trace, const char *kind, XutCbFunc apply) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    DefaultName name(kind, trace);
    XutOption opt = XutOptionLookup(name.c_str());
    if (opt == nullptr)
        return FALSE;
    // Unbound first, so that the option goes away without a callback still naming this trace.
    Unbind(trace, name.c_str(), apply);
    return XutOptionDestroy(opt);
}

} // namespace

namespace plex::ut {

bool TraceWrites(XutTraceRec trace, X_INT4 level) {
    return trace != nullptr && Writes(trace, level);
}

X_INT4 TraceLevel(XutTraceRec trace) {
    // There is no null check, unlike in TraceWrites: the caller must have a trace.
    return trace->level.load(std::memory_order_relaxed);
}

} // namespace plex::ut

X_BOOL XutTraceLevelStrToVal(X_CONST_STR text, X_INT4 *level) {
    if (text == nullptr || level == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (const LevelName &l : kLevels) {
        if (strcasecmp(text, l.name) == 0) {
            *level = l.level;
            return TRUE;
        }
    }
    // Unknown text gives FALSE without setting an error number here, and the caller's level keeps
    // its value.
    return FALSE;
}

X_BOOL XutTraceLevelValToStr(X_INT4 level, X_CONST_STR *name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // This is the index range of kLevelValues; the names for -1 and -2 can be read but not
    // produced.
    if (level < 0 || level > 9) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    *name = kLevelValues[level];
    return TRUE;
}

X_BOOL XutTraceMapSeverityToTraceLevel(X_INT4 severity, X_INT4 *level) {
    if (level == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Indexed by severity: 4 gives 3 and 5 gives 6. Values outside the table get 10000, above the
    // highest settable level of 9, so a trace does not write such a message.
    static constexpr X_INT4 kMap[] = {-1, 0, 1, 2, 3, 6, 9};
    *level = severity >= 0 && severity <= 6 ? kMap[severity] : 10000;
    return TRUE;
}

XutTraceRec XutTraceCreate(X_CONST_STR name, X_CONST_STR file_name, X_INT4 flags,
                           X_CONST_STR prefix) {
    auto *trace = static_cast<XutTraceRec>(X_CALLOC(sizeof(XutTraceRecStruct)));
    if (trace == nullptr)
        return plex::core::OutOfMemory<XutTraceRec>(nullptr);
    new (trace) XutTraceRecStruct{};
    trace->name = XutStrDup(name != nullptr ? name : "");
    if (trace->name == nullptr) {
        trace->~XutTraceRecStruct();
        X_FREE(trace);
        return nullptr;
    }
    // Errors and warnings are written until another level is set.
    trace->level.store(2, std::memory_order_relaxed);
    trace->flags.store(flags, std::memory_order_relaxed);
    trace->ref_count = 1;
    // A refused allocation on the way takes the half-made trace away again.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Cleared so that an error 30 found below can only come from these steps; one left by the
    // caller would otherwise look like a failure. On success the saved state returns.
    XutErrNumSet(X_ERR_NONE);
    bool made = XutTraceFileSet(trace, file_name) && XutTracePrefixSet(trace, prefix);
    // Zero flags mean that the trace follows the option; flags given explicitly are not bound and
    // keep their value.
    if (made && flags == 0)
        XutTraceFlagsOptionBind(trace, "trace_flags");
    if (!made || XutErrNumGet() == X_ERR_NO_MEMORY) {
        // This works on a half-made trace, since the fields not yet reached are still null.
        XutTraceDestroy(&trace);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    XutErrNumRestore(state);
    return trace;
}

XutTraceRec XutTraceCreateWithCatalog(X_CONST_STR name, X_CONST_STR file_name, X_INT4 flags,
                                      X_CONST_STR prefix) {
    XutTraceRec trace = XutTraceCreate(name, file_name, flags, prefix);
    if (trace == nullptr)
        return nullptr; // with the creation's error (30 for refused memory)
    XutOption opt = XutOptionLookup("catalog_file");
    X_STR cat_file = nullptr;
    if (opt != nullptr)
        XutOptionGetStr(opt, &cat_file);
    XutCat cat = XutCatCreate(cat_file);
    // A missing option leaves the catalog unbound from it; refused memory fails the call.
    auto refused = [](X_BOOL ok) { return !ok && XutErrNumGet() == X_ERR_NO_MEMORY; };
    bool bound = cat != nullptr && !refused(XutCatFilenameOptionBind(cat, "catalog_file")) &&
                 !refused(XutCatFlagsOptionBind(cat, "catalog_flags")) &&
                 XutTraceCatalogBind(cat, trace);
    // Gives back the reference from the creation; a bound trace took its own in
    // XutTraceCatalogBind.
    if (cat != nullptr)
        XutCatRelease(cat);
    if (!bound) {
        X_INT4 state[X_ERR_STATE_WORDS];
        // Releasing the trace can change the error, so the cause of the failure is kept across it.
        XutErrNumSave(state);
        XutTraceRelease(&trace);
        XutErrNumRestore(state);
        return nullptr;
    }
    return trace;
}

XutTraceRec XutTraceAddref(XutTraceRec trace) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    plex::ut::ProcessLock lock;
    trace->ref_count++;
    return trace;
}

X_BOOL XutTraceRelease(XutTraceRec *trace) {
    if (trace == nullptr || *trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT4 left{};
    {
        plex::ut::ProcessLock lock;
        // The new count is taken into a local under the mutex, so just one of several releasing
        // threads sees it reach 0 and destroys the trace. While references remain, the caller's
        // pointer is not cleared.
        left = --(*trace)->ref_count;
    }
    if (left < 1)
        return XutTraceDestroy(trace);
    return TRUE;
}

// Ignores the reference count; holders of a shared trace go through XutTraceRelease.
X_BOOL XutTraceDestroy(XutTraceRec *trace) {
    if (trace == nullptr || *trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutTraceRec t = *trace;
    // Bindings go first, while the fields their callbacks use still exist. Those to options not
    // named here have to be removed by whoever made them.
    XutTraceFlagsOptionUnbind(t, "trace_flags");
    if (t->cat != nullptr) {
        XutCatFilenameOptionUnbind(t->cat, "catalog_file");
        XutCatFlagsOptionUnbind(t->cat, "catalog_flags");
        XutTraceCatalogUnbind(t);
    }
    {
        // Writers read the file and the prefix under this mutex, so neither may go while a line is
        // printed.
        plex::ut::ProcessLock lock;
        ReleaseFile(t);
        X_FREE(t->prefix);
        t->prefix = nullptr;
    }
    X_FREE(t->name);
    t->~XutTraceRecStruct();
    X_FREE(t);
    *trace = nullptr;
    return TRUE;
}

X_BOOL XutTraceCatalogBind(XutCat cat, XutTraceRec trace) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The new reference is taken before the old one is released: binding the same catalog again
    // with one holder goes 1, 2, 1, where the other order would reach 0 and lose it.
    if (cat != nullptr)
        XutCatAddref(cat);
    // Only one catalog at a time: a bound one is given up.
    XutCat old = trace->cat;
    trace->cat = cat;
    if (old != nullptr)
        XutCatRelease(old);
    return TRUE;
}

X_BOOL XutTraceCatalogUnbind(XutTraceRec trace) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (trace->cat != nullptr)
        XutCatRelease(trace->cat);
    trace->cat = nullptr;
    return TRUE;
}

X_BOOL XutTraceFileSet(XutTraceRec trace, X_CONST_STR file_name) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutFileNode *fresh = nullptr;
    bool own = false;
    plex::ut::ProcessLock lock;
    if (file_name != nullptr) {
        const char *mode = "w";
        const char *name = file_name;
        // "@run.log" appends to run.log, while "run.log" starts it empty.
        if (*name == '@') {
            mode = "a";
            ++name;
        }
        if (std::strcmp(name, "stdout") == 0) {
            fresh = PrivateRecord(stdout, "stdout");
            own = true;
        } else if (std::strcmp(name, "stderr") == 0) {
            fresh = PrivateRecord(stderr, "stderr");
            own = true;
        } else {
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            // Cleared to tell refused memory from a file that cannot be opened: the first fails
            // the call, the second falls back to standard output with the caller's error state
            // restored.
            XutErrNumSet(X_ERR_NONE);
            FILE *fp = XutOpenFile(name, mode);
            if (fp == nullptr && XutErrNumGet() == X_ERR_NO_MEMORY) {
                return FALSE; // the trace keeps its file
            }
            XutErrNumRestore(state);
            fresh = fp != nullptr ? plex::ut::FileNodeOfStream(fp) : nullptr;
            if (fresh == nullptr) {
                if (!warned_open) {
                    // Set before printing, because XutOut may create its own trace and so enter
                    // this function again. The warning comes once per process.
                    warned_open = true;
                    XutOut("WARNING: Unable to open trace file <%s> switching to stdout.\n", name);
                }
                fresh = PrivateRecord(stdout, "stdout");
                own = true;
            }
        }
    }
    if (file_name != nullptr && fresh == nullptr) {
        return FALSE; // error 30; the trace keeps its file
    }
    // The old file is given up only after the new one is ready. With a NULL name fresh is null, so
    // the trace ends up without a file and writes nothing.
    ReleaseFile(trace);
    trace->file = fresh;
    trace->own_file = own;
    return TRUE;
}

X_BOOL XutTraceLevelSet(XutTraceRec trace, X_INT4 level) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // At -2 not even a line at -1 is written.
    if (level < -2 || level > 9) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    trace->level.store(level, std::memory_order_relaxed);
    return TRUE;
}

X_BOOL XutTraceLevelGet(XutTraceRec trace, X_INT4 *level) {
    if (trace == nullptr || level == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *level = trace->level.load(std::memory_order_relaxed);
    return TRUE;
}

X_BOOL XutTraceFlagSet(XutTraceRec trace, X_INT4 bits) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // One atomic step, so bits that another thread sets at the same time are not lost.
    trace->flags.fetch_or(bits, std::memory_order_relaxed);
    return TRUE;
}

X_BOOL XutTraceFlagClear(XutTraceRec trace, X_INT4 bits) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    trace->flags.fetch_and(~bits, std::memory_order_relaxed);
    return TRUE;
}

X_BOOL XutTracePrefixSet(XutTraceRec trace, X_CONST_STR prefix) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // An empty prefix counts as none, so no empty braces are printed.
    X_STR fresh = prefix != nullptr && *prefix != '\0' ? XutStrDup(prefix) : nullptr;
    if (fresh == nullptr && prefix != nullptr && *prefix != '\0')
        return FALSE; // error 30; the old prefix stays
    // A writer may be printing the old prefix: swap it under the lines' mutex.
    X_STR old = nullptr;
    {
        plex::ut::ProcessLock lock;
        old = trace->prefix;
        trace->prefix = fresh;
    }
    // Freed outside the mutex: after the swap no writer can still reach it.
    X_FREE(old);
    return TRUE;
}

// The pointer is the trace's own string and is valid until the prefix is set again or the trace is
// destroyed.
X_BOOL XutTracePrefixGet(XutTraceRec trace, X_CONST_STR *prefix) {
    if (trace == nullptr || prefix == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *prefix = trace->prefix;
    return TRUE;
}

X_BOOL XutTraceVa(XutTraceRec trace, X_INT4 level, X_CONST_STR format, va_list args) {
    if (trace == nullptr || format == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Tested before the mutex is taken, so a line that is filtered out does not wait for other
    // writers.
    if (!Writes(trace, level))
        return TRUE;
    plex::ut::ProcessLock lock;
    WriteLine(trace, level, format, args);
    return TRUE;
}

X_BOOL XutTrace(XutTraceRec trace, X_INT4 level, X_CONST_STR format, ...) {
    // A line below the level costs the comparison only.
    if (trace != nullptr && format != nullptr && !Writes(trace, level))
        return TRUE;
    va_list args;
    va_start(args, format);
    X_BOOL rc = XutTraceVa(trace, level, format, args);
    va_end(args);
    return rc;
}

X_BOOL XutTraceCat(XutTraceRec trace, X_INT4 level, X_INT4 msg_num, ...) {
    if (trace == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (trace->cat == nullptr)
        return FALSE;
    msgkey *entry = nullptr;
    X_STR text = nullptr;
    if (!XutCatLookup(trace->cat, msg_num, &entry) ||
        !XutCatGetDisplayStr(trace->cat, entry, &text))
        return FALSE;
    if (level == X_TRACE_DEFAULT)
        XutTraceMapSeverityToTraceLevel(entry->severity, &level);
    va_list args;
    va_start(args, msg_num);
    // The catalog checked the message's conversions when it loaded the file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    X_BOOL rc = XutTraceVa(trace, level, text, args);
#pragma GCC diagnostic pop
    va_end(args);
    return rc;
}

X_BOOL XutTraceLevelOptionBind(XutTraceRec trace, X_CONST_STR option_name) {
    return Bind(trace, option_name, ApplyLevel);
}
X_BOOL XutTraceFileOptionBind(XutTraceRec trace, X_CONST_STR option_name) {
    return Bind(trace, option_name, ApplyFile);
}
X_BOOL XutTraceFlagsOptionBind(XutTraceRec trace, X_CONST_STR option_name) {
    return Bind(trace, option_name, ApplyFlags);
}
X_BOOL XutTraceLevelOptionUnbind(XutTraceRec trace, X_CONST_STR option_name) {
    return Unbind(trace, option_name, ApplyLevel);
}
X_BOOL XutTraceFileOptionUnbind(XutTraceRec trace, X_CONST_STR option_name) {
    return Unbind(trace, option_name, ApplyFile);
}
X_BOOL XutTraceFlagsOptionUnbind(XutTraceRec trace, X_CONST_STR option_name) {
    return Unbind(trace, option_name, ApplyFlags);
}

XutOption XutTraceLevelOptionCreate(X_CONST_STR name) {
    XutOption opt = XutOptionCreate(name, X_OPTION_ENUM);
    if (opt == nullptr)
        return nullptr;
    XutOptionSetRequired(opt, 1);
    // The legal values leave out "default", "always" and "none", which XutTraceLevelStrToVal still
    // understands.
    for (const char *v : kLevelValues)
        XutOptionLegValAdd(opt, v);
    return opt;
}

XutOption XutTraceFileOptionCreate(X_CONST_STR name) {
    return XutOptionCreate(name, X_OPTION_STRING);
}

XutOption XutTraceFlagsOptionCreate(X_CONST_STR name) {
    XutOption opt = XutOptionCreate(name, X_OPTION_ENUM_LIST);
    if (opt == nullptr)
        return nullptr;
    // A writable array, because the node's text pointer is not const. The list gives a new option
    // the value "prefix".
    char prefix[] = "prefix";
    XutStrListNode node{nullptr, prefix};
    XutOptionSetEnumList(opt, &node);
    return opt;
}

XutOption XutTraceLevelDefaultOptionCreate(XutTraceRec trace) {
    return DefaultCreate(trace, "trace_level", XutTraceLevelOptionCreate, ApplyLevel);
}
XutOption XutTraceFileDefaultOptionCreate(XutTraceRec trace) {
    return DefaultCreate(trace, "trace_file", XutTraceFileOptionCreate, ApplyFile);
}
XutOption XutTraceFlagsDefaultOptionCreate(XutTraceRec trace) {
    return DefaultCreate(trace, "trace_flags", XutTraceFlagsOptionCreate, ApplyFlags);
}
XutOption XutTraceLevelDefaultOptionLookup(XutTraceRec trace) {
    return DefaultLookup(trace, "trace_level");
}
XutOption XutTraceFileDefaultOptionLookup(XutTraceRec trace) {
    return DefaultLookup(trace, "trace_file");
}
XutOption XutTraceFlagsDefaultOptionLookup(XutTraceRec trace) {
    return DefaultLookup(trace, "trace_flags");
}
// The kind and the callback must match those of the Create function above, or the option is not
// found or its binding stays.
X_BOOL XutTraceLevelDefaultOptionDestroy(XutTraceRec trace) {
    return DefaultDestroy(trace, "trace_level", ApplyLevel);
}
X_BOOL XutTraceFileDefaultOptionDestroy(XutTraceRec trace) {
    return DefaultDestroy(trace, "trace_file", ApplyFile);
}
X_BOOL XutTraceFlagsDefaultOptionDestroy(XutTraceRec trace) {
    return DefaultDestroy(trace, "trace_flags", ApplyFlags);
}
