/* The message layer (Xmsg..., Xsubject...): every family header of the layer. */
#ifndef PLEXCORE_XMSG_H
#define PLEXCORE_XMSG_H

#include <plexcore/msg/codes.h>
#include <plexcore/msg/delete.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/file.h>
#include <plexcore/msg/hdrstr.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/lists.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/mtkey.h>
#include <plexcore/msg/named.h>
#include <plexcore/msg/names.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/print.h>
#include <plexcore/msg/propext.h>
#include <plexcore/msg/read.h>
#include <plexcore/msg/subject.h>
#include <plexcore/xtypes.h>
#include <plexcore/xut.h>

#endif
