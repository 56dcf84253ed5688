/* The message layer (Xmsg..., Xsubject...): every family header of the layer. */
#ifndef PLEXCORE_XMSG_H
#define PLEXCORE_XMSG_H

#include <plexcore/msg/subject.h>

#endif
