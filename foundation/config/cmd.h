// Internal view of the command language for command files, help and history.
#pragma once

#include <plexcore/ut/cmd.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>

namespace plex::ut {

// Calls func(command, arg) on each command in name order until it returns non-zero.
X_INT4 CommandTraverseSorted(XutHashValueFunc func, X_PTR arg);
const char *CommandName(XutCommand command);
bool CommandHidden(XutCommand command);

// The handlers of help, helpopt and history.
void CmdHelp(XutLex lex);
void CmdHelpopt(XutLex lex);
void CmdHistory(XutLex lex);

} // namespace plex::ut
