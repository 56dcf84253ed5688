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
