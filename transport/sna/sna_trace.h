// The SNA trace: lines of the "on" class (entry, exit and status lines) and of the
// "debug" class, to standard output and the trace file, as options "_sna_trace" and
// "_sna_trace_file" say.
#pragma once

#include <plexcore/conn/sna.h>

namespace plex::sna {

// Applies both options and registers their change callbacks once.
void ApplyTraceOptions() noexcept;
bool TraceOn() noexcept;
bool TraceDebug() noexcept;
// A line of the class, formatted like printf.
void On(const char *format, ...) noexcept X_PRINTF_LIKE(1, 2);
void Debug(const char *format, ...) noexcept X_PRINTF_LIKE(1, 2);
// "%s: Enter" and "%s: Exit, RC = %ld" (on).
void Enter(const char *name) noexcept;
void Exit(const char *name, long rc) noexcept;
// The conversation identifier in hexadecimal under the name (debug).
void DumpConvId(const char *name, const unsigned char *conv) noexcept;

} // namespace plex::sna
