// Internal view of the printers: the header and mode lines that the message and the
// message-type printers share.
#pragma once

#include <plexcore/msg/print.h>

#include <cstring>

namespace plex::msg {

// Element i of an array a reader handed out. Arrays of a received packet need not be
// aligned for their element type, so elements are copied out, never loaded in place.
template <typename T> T ElementAt(const void *array, X_INT4 i) noexcept {
    T value;
    std::memcpy(&value, static_cast<const char *>(array) + sizeof(T) * static_cast<size_t>(i),
                sizeof value);
    return value;
}

// The delivery and load-balancing mode lines. A message type's named delivery mode
// line is not indented; a message's bad delivery mode line ends with two line feeds.
void PrintModes(XmsgPrintFunc print, X_INT4 delivery_mode, X_INT4 lb_mode, bool type);
// The header lines, the properties and the data line of a valid message; false with 3
// for a NULL function or the message's validation error.
bool PrintMsgHeader(Xmsg msg, XmsgPrintFunc print);

} // namespace plex::msg
