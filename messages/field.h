// Internal view of the field area, shared by the appends, clone and uncompression.
#pragma once

#include <plexcore/msg/field.h>

namespace plex::msg {

// Whether a code names a field type (codes 19 to 22 and 66 to 69 do not).
bool IsFieldType(X_INT4 code) noexcept;
// The element size of a numeric, time-stamp, boolean, real16 or guid array; 0 otherwise.
X_INT4 ElementSize(X_INT4 code) noexcept;
// Room for one more descriptor and a value of value_size bytes (the XmsgExpand rule).
bool Expand(Xmsg msg, X_INT8 value_size) noexcept;
// A cleared descriptor at the end of the descriptors, with the message's formats; the
// field counts once AddField has run.
XmsgField NewField(Xmsg msg, X_INT4 type, X_UINT4 size) noexcept;
void AddField(Xmsg msg) noexcept;
// Places size bytes of value at the next aligned offset of the variable data (the gap
// before it zeroed), sets the field's offset, and returns where the value goes.
X_UCHAR *PlaceValue(Xmsg msg, XmsgField field, X_INT4 align, X_INT8 size) noexcept;
// Frees a value the message owns and clears the value word.
void FreeOwnedValue(XmsgField field) noexcept;

} // namespace plex::msg
