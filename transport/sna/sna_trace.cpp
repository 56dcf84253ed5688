// The SNA trace. Option "_sna_trace" lists "on", "debug" and "off" (each in turn; any bit
// left set turns "on" too); option "_sna_trace_file" names a file that is opened, emptied,
// only while tracing is on at the moment the option is applied.
#include "transport/sna/sna_trace.h"

#include <plexcore/ut/file.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>

#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/core/upcalls.h"

namespace plex::sna {
namespace {

// Two options feed the trace state: the list becomes bits in one atomic flag byte, and the name
// becomes an open file guarded by a mutex. Trace calls test the flag byte first, and those that
// pass share one writer that sends the line to standard output and, when open, to the file.
constexpr X_UCHAR kTraceOn = 0x80;
constexpr X_UCHAR kTraceDebug = 0x40;

std::atomic<X_UCHAR> g_flags{0};

// The trace file and its name; created on first use and never destroyed.
struct TraceFile {
    std::mutex mu;
    std::string name;
    FILE *fp = nullptr;
};

// The heap object is never deleted, so its mutex stays usable for trace calls made while other
// statics are being destroyed.
TraceFile &File() {
    static TraceFile *file = new TraceFile;
    return *file;
}

void ApplyTraceList(const XutStrListNode *items) {
    X_UCHAR flags = 0;
    for (const XutStrListNode *item = items; item != nullptr; item = item->next) {
        if (item->text == nullptr)
            continue;
        if (strcasecmp(item->text, "on") == 0)
            flags |= kTraceOn;
        else if (strcasecmp(item->text, "debug") == 0)
            flags |= kTraceDebug;
        else if (strcasecmp(item->text, "off") == 0)
            flags = 0;
    }
    // "debug" alone gives 0x40 and becomes 0xC0 here, while "debug", "off" ends at 0.
    if (flags != 0)
        flags |= kTraceOn;
    // The byte is built locally and stored once, so concurrent readers never see a half-applied
    // list.
    g_flags.store(flags);
}

void ApplyTraceFile(const char *name) {
    TraceFile &file = File();
    std::lock_guard<std::mutex> hold(file.mu);
    if (file.fp != nullptr) {
        XutCloseFile(file.fp);
        file.fp = nullptr;
    }
    file.name.clear();
    if (name == nullptr)
        return;
    // An exception must not leave here, because the noexcept ApplyTraceOptions would then
    // terminate the process. After a failed copy fp is already null, so lines go to standard
    // output alone.
    try {
        file.name = name;
    } catch (const std::bad_alloc &) {
        return;
    }
    if ((g_flags.load() & kTraceOn) != 0)
        file.fp = XutOpenFile(file.name.c_str(), "w");
}

void TraceListChanged(X_PTR, X_PTR call_data, X_PTR) {
    auto *data = static_cast<XutOptionChangeData *>(call_data);
    ApplyTraceList(data != nullptr ? static_cast<const XutStrListNode *>(data->value) : nullptr);
}

void TraceFileChanged(X_PTR, X_PTR call_data, X_PTR) {
    auto *data = static_cast<XutOptionChangeData *>(call_data);
    ApplyTraceFile(data != nullptr ? static_cast<const char *>(data->value) : nullptr);
}

void WriteLine(const char *format, va_list args) {
    char line[1024];
    // Output beyond 1023 characters is cut off. Formatting happens before the lock, which then
    // covers only the shared streams and keeps lines from different threads whole.
    std::vsnprintf(line, sizeof line, format, args);
    TraceFile &file = File();
    std::lock_guard<std::mutex> hold(file.mu);
    std::fprintf(stdout, "%s\n", line);
    std::fflush(stdout);
    if (file.fp != nullptr) {
        std::fprintf(file.fp, "%s\n", line);
        std::fflush(file.fp);
    }
}

} // namespace

// The list is applied before the file name because ApplyTraceFile tests the flags to decide
// whether to open the file.
void ApplyTraceOptions() noexcept {
    XutOption list = XutOptionLookup("_sna_trace");
    if (list != nullptr) {
        {
            plex::ut::ProcessLock lock;
            XutStrListNode *items = nullptr;
            ApplyTraceList(XutOptionGetStrList(list, &items) ? items : nullptr);
        }
        // Looking up the same callback and client data first keeps repeated calls from registering
        // it twice.
        if (XutOptionChangeCbLookup(list, TraceListChanged, nullptr) == nullptr)
            XutOptionChangeCbCreate(list, TraceListChanged, nullptr);
    }
    XutOption name = XutOptionLookup("_sna_trace_file");
    if (name != nullptr) {
        {
            plex::ut::ProcessLock lock;
            X_STR text = nullptr;
            ApplyTraceFile(XutOptionGetStr(name, &text) ? text : nullptr);
        }
        if (XutOptionChangeCbLookup(name, TraceFileChanged, nullptr) == nullptr)
            XutOptionChangeCbCreate(name, TraceFileChanged, nullptr);
    }
}

bool TraceOn() noexcept {
    // Relaxed order suffices because the flags publish no other data; the file state has its own
    // mutex.
    return (g_flags.load(std::memory_order_relaxed) & kTraceOn) != 0;
}

bool TraceDebug() noexcept {
    return (g_flags.load(std::memory_order_relaxed) & kTraceDebug) != 0;
}

void On(const char *format, ...) noexcept {
    if (!TraceOn())
        return;
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

void Debug(const char *format, ...) noexcept {
    if (!TraceDebug())
        return;
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

void Enter(const char *name) noexcept {
    On("%s: Enter", name);
}

void Exit(const char *name, long rc) noexcept {
    On("%s: Exit, RC = %ld", name, rc);
}

// conv must point to at least 8 readable bytes: they are read to build the arguments before Debug
// checks the flag, so even with tracing off.
void DumpConvId(const char *name, const unsigned char *conv) noexcept {
    Debug("%s = %.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X", name, conv[0], conv[1], conv[2], conv[3],
          conv[4], conv[5], conv[6], conv[7]);
}

} // namespace plex::sna
