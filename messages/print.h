// Internal view of the printers: the header and mode lines that the message and the
// message-type printers share.
#pragma once

#include <plexcore/msg/print.h>

namespace plex::msg {

// The delivery and load-balancing mode lines. A message type's named delivery mode
// line is not indented; a message's bad delivery mode line ends with two line feeds.
void PrintModes(XmsgPrintFunc print, X_INT4 delivery_mode, X_INT4 lb_mode, bool type);
// The header lines, the properties and the data line of a valid message; false with 3
// for a NULL function or the message's validation error.
bool PrintMsgHeader(Xmsg msg, XmsgPrintFunc print);

} // namespace plex::msg
