// The binary half of message files: packets behind the 16-byte header.
//
// Packets are serialised and converted by the packet module, which is not in the library
// yet: until it is, a binary record opens, probes and writes its header, and refuses to
// read or write a packet with error 31.
#include <plexcore/ut/err.h>

#include "messages/file.h"

namespace plex::msg {

bool FileBinaryRead(XmsgFile, Xmsg *) noexcept {
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return false;
}

bool FileBinaryWrite(XmsgFile, Xmsg) noexcept {
    XutErrNumSet(X_ERR_UNSUPPORTED);
    return false;
}

} // namespace plex::msg
