// Internal view of the highest-sequence-number tables: the table and its entries.
#pragma once

#include <plexcore/conn/spool.h>
#include <plexcore/ut/hash.h>

// The highest number accepted on one stream key.
struct XconnHsnEntryStruct {
    XconnHsn hsn;
    char *key;
    X_UINT4 number;
    X_REAL8 expiry;
    X_REAL8 last_modified;
    X_INT8 file_pos; // of the 4-byte number; 0 in a memory table
};

struct XconnHsnStruct {
    Xconn conn;
    char *name;
    char *full_name;
    XutHash entries;
    X_INT4 memory;
    int fd; // -1 for a memory table
    X_INT8 file_end;
    X_REAL8 expiry;
};
