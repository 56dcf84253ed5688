// Internal view of a link object: its record and filter table, which the drivers and the
// compression filter work on.
#pragma once

#include <plexcore/conn/link.h>

// The operations data takes through a link; the compression filter replaces them.
struct XipcLinkFilter {
    X_PTR context;
    XipcLinkCheckFunc check;
    XipcLinkSendFunc send;
    XipcLinkSendQueuedFunc send_queued;
    XipcLinkRecvFunc recv;
    XipcLinkDestroyFunc destroy;
};

struct XipcLinkStruct {
    char *name;
    XipcLinkDriver driver;
    X_PTR device;
    X_INT4 block_mode;
    X_PTR user_prop;
    XipcLinkProps properties;
    XipcLinkFilter *filter;
};

namespace plex::conn {

// A link record for the driver with a copy of name, block mode 1, the properties (owned
// from now on) and a filter table filled from the driver, without device or compression;
// NULL with X_ERR_NO_MEMORY (the properties stay the caller's then).
XipcLink NewLink(XipcLinkDriver driver, const char *name, XipcLinkProps properties);
// Frees a record whose device is closed or was never made, with its properties, filter
// and name; the error stays as it is.
void FreeLink(XipcLink link);

} // namespace plex::conn
