/* The utility foundation (Xut...): every family header of the layer.

   Include this one header for the whole layer; each family header below opens with what
   its family is for, how its objects live and what is safe across threads. */
#ifndef PLEXCORE_XUT_H
#define PLEXCORE_XUT_H

#include <plexcore/ut/alloc.h>
#include <plexcore/ut/catalog.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/compress.h>
#include <plexcore/ut/daemon.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/errfile.h>
#include <plexcore/ut/fheap.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/graph.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/link.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/load.h>
#include <plexcore/ut/lobe.h>
#include <plexcore/ut/mux.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/pace.h>
#include <plexcore/ut/ptrary.h>
#include <plexcore/ut/ring.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/spawn.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/time.h>
#include <plexcore/ut/trace.h>
#include <plexcore/ut/userfunc.h>
#include <plexcore/ut/win.h>
#include <plexcore/xtypes.h>

#endif
