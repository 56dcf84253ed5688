// Internal view of the field readers: the steps every reader shares, for the readers of
// plain values (read.cpp) and of nested messages (read_nested.cpp).
#pragma once

#include <plexcore/msg/field.h>
#include <plexcore/msg/msg.h>

#include <bit>

namespace plex::msg::read {

inline constexpr bool kHostBig = std::endian::native == std::endian::big;
inline constexpr X_UCHAR kLocation = X_MSG_FIELD_INLINE | X_MSG_FIELD_OFFSET | X_MSG_FIELD_BY_REF;

// Sets the error and returns false.
bool Fail(X_INT4 error);
// The field at the cursor, ready to be read as the given type: 3 for a NULL out pointer,
// 507, an uncompression's error, 508 past the end, 505 for a descriptor outside the
// descriptor buffer, 12 for an unknown value, 510 for another type. NULL on failure.
XmsgField Start(Xmsg msg, X_INT4 type, const void *out);
// The address of the field's value, checked against the message's buffers when it lies
// in them (scalar_size: the bytes of a scalar type, else 0); NULL with 505 otherwise.
X_UCHAR *Locate(Xmsg msg, XmsgField field, X_INT4 scalar_size = 0);
// Records that an address inside the buffer the field's value lies in was handed out.
void Pin(Xmsg msg, XmsgField field);
// Moves the cursor past the current field.
void Advance(Xmsg msg);
// Whether the value was written in the other byte order; whether the message owns it.
bool Foreign(XmsgField field);
bool Owned(XmsgField field);
// Records this platform's byte order in the descriptor.
void SetLocalIntFormat(XmsgField field);

} // namespace plex::msg::read
