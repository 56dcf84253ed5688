// Internal view of the header-extension entries: the one writer of an entry, shared by the
// property calls and the serialiser.
#pragma once

#include <plexcore/msg/hdrstr.h>
#include <plexcore/msg/msg.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

namespace plex::msg {

// Appends one entry {key's low byte, type, value} at the buffer's used length, in this
// process's formats, with zero padding and zero str_array slots. FALSE with 3 (a NULL
// string of a str_array), 4 (negative count), 5 (more than 32767 units of 8 bytes), 509
// (a type code that cannot be written) or 30; the buffer is then unchanged.
bool AppendEntry(XutBuf buffer, X_INT4 key, X_INT4 type, const void *value, X_INT4 count) noexcept;

// XmsgPropExtGetStd for the packet reader's new message (no properties yet, destroyed
// on failure), over an extension whose every entry the packet check found sound: the
// usual items and the properties are taken in one pass straight into the message, any
// other extension the general way. FALSE with the error; the message may then hold part.
bool PropExtGetStdFresh(Xmsg msg, XutBuf buffer, X_INT4 length, XmsgHeaderStrTables *tables,
                        X_INT4 version, X_INT4 own) noexcept;

// Forgets the outgoing numbers given since last, so that a packet that was never written
// announces nothing; the caller's error number stays.
void TablesRollBack(XmsgHeaderStrTables *tables, X_INT4 last) noexcept;

} // namespace plex::msg
