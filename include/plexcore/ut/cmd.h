/* Utility foundation: command language, command files and the interactive loop. */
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

X_API XutCommand XutCommandCreate(X_CONST_STR name, XutCommandParseFunc handler);
X_API XutCommand XutCommandLookup(X_CONST_STR name);
X_API X_BOOL XutCommandDestroy(XutCommand command);
X_API X_BOOL XutCommandSetParseFunc(XutCommand command, XutCommandParseFunc handler);
X_API X_BOOL XutCommandSetHidden(XutCommand command, X_INT4 flag);

X_API void XutCommandParseStr(X_CONST_STR string);
X_API void XutCommandParseStrInternal(X_CONST_STR string, X_INT4 control);
X_API void XutCommandParseTypedStr(X_CONST_STR string);
X_API void XutCommandParseTypedStrInternal(X_CONST_STR string, X_INT4 flag);

X_API void XutCommandPrintFeedback(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API void XutCbCommandSetFeedback(X_PTR option, X_PTR call_data, X_PTR argument);

X_API XutCb XutQuitCbCreate(XutCbFunc function, X_PTR argument);
X_API XutCb XutQuitCbLookup(XutCbFunc function, X_PTR argument);

/* Command files, help and the interactive loop */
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
