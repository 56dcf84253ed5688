/* The C side of the list tests (lists_calls.c). */
#pragma once

#include <plexcore/xmsg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one field of every code and every writable header item. */
int plex_lists_write_all(Xmsg msg, XmsgMt mt, Xmsg nested, XutXml xml);
/* Reads back what plex_lists_write_all wrote. */
int plex_lists_read_all(Xmsg msg, XmsgMt mt);
/* The codes each list refuses. */
int plex_lists_refusals(Xmsg msg);
/* A list that fails half way, and a read-only message. */
int plex_lists_stop_midway(Xmsg msg);

#ifdef __cplusplus
}
#endif
