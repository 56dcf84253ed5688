// Internal view of a spool: its entries, for the timeout walk of the GMD policy.
#pragma once

#include <plexcore/conn/spool.h>
#include <plexcore/msg/file.h>

namespace plex::conn {

// One spooled message: its expiration (or minus the time it was spooled), its number,
// and where it lives: the spool's clone, or a slot of the message file.
struct SpoolEntry {
    X_REAL8 time;
    X_UINT4 seq_num;
    Xmsg clone;
    X_INT8 pos;
    X_INT8 slot;
};

} // namespace plex::conn

struct XconnSpoolStruct {
    char *name;
    char *full_name;
    plex::conn::SpoolEntry
        *entries; // entries[0] stands for the header: entries run from 1 to count - 1
    X_INT4 capacity;
    X_INT4 count;
    X_INT4 memory;
    XmsgFile msg_file; // the ".msg" record; its descriptor takes the packets
    int map_fd;        // -1 for a memory spool
    X_UINT4 hsn;
    X_INT4 in_use;
    X_INT4 disk_count; // records the map file holds
    X_UINT4 disk_hsn;  // the highest number its header holds
    X_INT4 map_stale;  // a write failed: the file is rewritten whole next time
    X_INT8 size;
    X_INT4 max_size;
    X_REAL8 earliest_expiration;
};
