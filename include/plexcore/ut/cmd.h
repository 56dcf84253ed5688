/* Utility foundation: command language, command files and the interactive loop.

   Commands are named parse functions in one process-wide table, which starts with the
   built-in commands and aliases; a string, a file or typed input is parsed as commands
   separated by ";". Commands live until XutCommandDestroy. The calls may be made from any
   thread once the thread switch is on; a lexer error inside a command is reported and the
   parse goes on with the next command. */
#ifndef PLEXCORE_UT_CMD_H
#define PLEXCORE_UT_CMD_H

#include <plexcore/ut/cb.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

typedef struct XutCommandStruct *XutCommand;
struct XutLexStruct;

/* Reads the command's arguments from the lexer and leaves it at the ";" or the end. */
typedef void (*XutCommandParseFunc)(struct XutLexStruct *lex);

/* Callback type of quitting through the command "quit". */
#define X_CB_TYPE_QUIT (-106)

/* The command table: Create adds a command (X_ERR_ALREADY_EXISTS for a name in use), Lookup
   finds one (NULL when missing), Destroy removes it; the setters change its parse function
   and whether help lists it. A NULL argument is X_ERR_NULL_POINTER. */
X_API XutCommand XutCommandCreate(X_CONST_STR name, XutCommandParseFunc handler);
X_API XutCommand XutCommandLookup(X_CONST_STR name);
X_API X_BOOL XutCommandDestroy(XutCommand command);
X_API X_BOOL XutCommandSetParseFunc(XutCommand command, XutCommandParseFunc handler);
X_API X_BOOL XutCommandSetHidden(XutCommand command, X_INT4 flag);

/* Parse a string of commands: as program input, or as typed input, which gives feedback;
   the Internal forms choose whether control messages are allowed and how the string counts. */
X_API void XutCommandParseStr(X_CONST_STR string);
X_API void XutCommandParseStrInternal(X_CONST_STR string, X_INT4 control);
X_API void XutCommandParseTypedStr(X_CONST_STR string);
X_API void XutCommandParseTypedStrInternal(X_CONST_STR string, X_INT4 flag);

/* Print feedback of a typed command (only while typed input is parsed); the callback
   follows the option that turns feedback on and off. */
X_API void XutCommandPrintFeedback(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API void XutCbCommandSetFeedback(X_PTR option, X_PTR call_data, X_PTR argument);

/* Callbacks run by the command "quit" before the process ends: added, and looked up (NULL
   with X_ERR_NOT_FOUND when missing). */
X_API XutCb XutQuitCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XutQuitCbLookup(XutCbFunc function, X_PTR argument);

/* Command files, help and the interactive loop. A command file's line is read whole
   whatever its length; one the heap cannot hold fails XutCommandParseFile with
   X_ERR_NO_MEMORY. */
X_API X_BOOL XutCommandParseFile(X_CONST_STR file_name);
X_API X_BOOL XutCommandParseStd(X_CONST_STR base_name, X_INT4 flag, X_CONST_STR local_file);
X_API X_BOOL XutCommandParseStd2(X_CONST_STR base_name, X_INT4 flag, X_CONST_STR local_file,
                                 X_INT4 warn);
X_API X_BOOL XutCommandParseStdInternal(X_CONST_STR base_name, X_INT4 flag, X_CONST_STR local_file,
                                        X_CONST_STR alt_base_name, X_CONST_STR alt_local_file);
X_API void XutCommandRecordString(X_CONST_STR line);
X_API void XutCommandMainLoop(void);
X_API X_BOOL XutCommandGetYesOrNo(X_CONST_STR question);
X_API void XutCommandHelpPrint(X_CONST_STR name);

X_END_DECLS

#endif
