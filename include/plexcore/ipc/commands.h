/* Ipc commands: the commands of the command language that work on the default server
   connection.

   XipcInitCommands adds "connect [warm]", "disconnect [full]", "subscribe
   [-load_balancing_off ...] [subject ...]", "unsubscribe subject ..." and "retrieve subject
   ..." to the process-wide command table (ut/cmd.h); they live as long as it does. Each
   reports through numbered catalog messages and prints its help section when used wrongly.
   The commands run in whatever thread parses the command text. */
#ifndef PLEXCORE_IPC_COMMANDS_H
#define PLEXCORE_IPC_COMMANDS_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Adds the five commands in the order connect, disconnect, subscribe, unsubscribe, retrieve;
   TRUE when all were added, else FALSE at the first that could not be (X_ERR_ALREADY_EXISTS
   when the name is taken, as by a second call), keeping those added before it. */
X_API X_BOOL XipcInitCommands(void);

X_END_DECLS

#endif
