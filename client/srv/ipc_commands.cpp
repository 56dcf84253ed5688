// The ipc commands of the command language: connect, disconnect, subscribe, unsubscribe and
// retrieve on the default server connection.
//
// The handlers run between the interpreter's setjmp and the lexer's jumping error function:
// they hold no object with a destructor across a lexer call, and what they allocate is freed
// before the next one.
#include <plexcore/ipc/commands.h>
#include <plexcore/ipc/mtfacade.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/str.h>

#include <cstdio>
#include <strings.h>

#include "foundation/core/catalog_msgs.h"

namespace {

namespace msg = plex::ut::msg;

bool AtEnd(XutLex lex) {
    return lex->kind == X_LEX_EOF || lex->kind == X_LEX_SEMICOLON;
}

// Takes the rest of the command, so that the next command of the line still runs.
void SkipCommand(XutLex lex) {
    while (!AtEnd(lex))
        XutLexAccept(lex, lex->kind);
}

// Wrong usage: the hint, the command's help section, and the rest of the command skipped.
void Usage(XutLex lex, const char *command) {
    XutOutCat(3, msg::kIpcCmdUsage);
    XutCommandHelpPrint(command);
    SkipCommand(lex);
}

// Takes the current token, whatever its kind, as a word into buffer.
void TakeWord(XutLex lex, char (&buffer)[256]) {
    std::snprintf(buffer, sizeof buffer, "%s", lex->token != nullptr ? lex->token : "");
    XutLexAccept(lex, lex->kind);
}

// The default object with a full connection, opened when it has none; false after the
// catalog message of the failure.
bool FullConnection(X_INT4 failure_message) {
    if (XipcSrvGetConn() != nullptr || XipcSrvCreate(X_IPC_SRV_STATUS_FULL))
        return true;
    XutOutCat(3, failure_message, XutErrStrGet());
    return false;
}

// Reads the subjects up to the end of the command; each, made absolute with the
// process-wide default prefix, is reported with the message and handed to act.
template <typename Act> void EachSubject(XutLex lex, X_INT4 report, Act act) {
    while (!AtEnd(lex)) {
        XutLexAcceptFileName(lex);
        XutSafeString absolute = XutSafeStringCreate();
        X_STR subject = XipcSubjectAddDefaultPrefix(lex->str_value.text, &absolute);
        if (subject != nullptr) {
            XutOutCat(3, report, subject);
            act(subject);
        }
        XutSafeStringDestroy(absolute);
    }
    XipcSrvFlush();
}

void CmdConnect(XutLex lex) {
    X_INT4 status = X_IPC_SRV_STATUS_NONE;
    XipcSrvGetConnStatus(&status);
    if (AtEnd(lex)) {
        if (status == X_IPC_SRV_STATUS_FULL)
            XutOutCat(3, msg::kIpcCmdConnected);
        else if (!XipcSrvCreate(X_IPC_SRV_STATUS_FULL))
            XutOutCat(3, msg::kIpcCmdConnectFailed, XutErrStrGet());
        return;
    }
    char word[256];
    TakeWord(lex, word);
    if (strcasecmp(word, "warm") != 0) {
        XutOutCat(1, msg::kIpcCmdConnectWord, word);
        Usage(lex, "connect");
        return;
    }
    if (!AtEnd(lex)) {
        XutOutCat(3, msg::kIpcCmdConnectExtra);
        Usage(lex, "connect");
        return;
    }
    if (status != X_IPC_SRV_STATUS_NONE) {
        XutOutCat(3, msg::kIpcCmdConnected);
        return;
    }
    XutOutCat(3, msg::kIpcCmdOpeningWarm);
    if (!XipcSrvCreate(X_IPC_SRV_STATUS_WARM))
        XutOutCat(3, msg::kIpcCmdWarmFailed);
}

void CmdDisconnect(XutLex lex) {
    if (AtEnd(lex)) {
        if (XipcSrvGetConn() == nullptr) {
            XutOutCat(3, msg::kIpcCmdNotConnected);
            return;
        }
        XutOutCat(3, msg::kIpcCmdToWarm);
        if (XipcSrvDestroy(X_IPC_SRV_STATUS_WARM) != TRUE)
            XutOutCat(3, msg::kIpcCmdToWarmFailed);
        return;
    }
    char word[256];
    TakeWord(lex, word);
    if (strcasecmp(word, "full") != 0) {
        XutOutCat(3, msg::kIpcCmdDisconnectWord, word);
        Usage(lex, "disconnect");
        return;
    }
    if (!AtEnd(lex)) {
        XutOutCat(3, msg::kIpcCmdDisconnectExtra);
        Usage(lex, "disconnect");
        return;
    }
    XutOutCat(3, msg::kIpcCmdClosing);
    if (XipcSrvDestroy(X_IPC_SRV_STATUS_NONE) != TRUE)
        XutOutCat(3, msg::kIpcCmdCloseFailed);
}

void ListSubscriptions() {
    X_INT4 count = 0;
    XipcSrvConnSubscription **sorted = XipcSrvSubjectSortSubscribe(&count);
    if (sorted == nullptr || count == 0)
        XutOutCat(3, msg::kIpcCmdNoSubscriptions);
    for (X_INT4 i = 0; sorted != nullptr && i < count; i++)
        XutOut("%s\n", sorted[i]->name);
    XutFree(sorted);
}

void CmdSubscribe(XutLex lex) {
    if (!FullConnection(msg::kIpcCmdSubscribeNoConn)) {
        SkipCommand(lex);
        return;
    }
    if (AtEnd(lex)) {
        ListSubscriptions();
        return;
    }
    bool options = false;
    while (lex->kind == X_LEX_MINUS) {
        XutLexAccept(lex, X_LEX_MINUS);
        XutLexAcceptId(lex);
        if (strcasecmp(lex->id, "load_balancing_off") != 0) {
            XutOutCat(3, msg::kIpcCmdSubscribeOption);
            Usage(lex, "subscribe");
            return;
        }
        options = true;
    }
    if (options && AtEnd(lex)) {
        XutOutCat(3, msg::kIpcCmdSubscribeNoSubject);
        Usage(lex, "subscribe");
        return;
    }
    EachSubject(lex, msg::kIpcCmdSubscribing, [options](X_CONST_STR subject) {
        if (options)
            XipcSrvSubjectSetSubscribeLb(subject, 1, 0);
        else
            XipcSrvSubjectSetSubscribe(subject, 1);
    });
}

void CmdUnsubscribe(XutLex lex) {
    if (!FullConnection(msg::kIpcCmdUnsubscribeNoConn)) {
        SkipCommand(lex);
        return;
    }
    if (AtEnd(lex)) {
        XutOutCat(3, msg::kIpcCmdUnsubscribeNoSubject);
        Usage(lex, "unsubscribe");
        return;
    }
    EachSubject(lex, msg::kIpcCmdUnsubscribing,
                [](X_CONST_STR subject) { XipcSrvSubjectSetSubscribe(subject, 0); });
}

void CmdRetrieve(XutLex lex) {
    if (AtEnd(lex)) {
        XutOutCat(3, msg::kIpcCmdRetrieveNoSubject);
        Usage(lex, "retrieve");
        return;
    }
    if (!FullConnection(msg::kIpcCmdRetrieveNoConn)) {
        SkipCommand(lex);
        return;
    }
    EachSubject(lex, msg::kIpcCmdRetrieving,
                [](X_CONST_STR subject) { XipcSrvSubjectRetrieve(subject); });
}

} // namespace

X_BOOL XipcInitCommands(void) {
    struct Entry {
        const char *name;
        XutCommandParseFunc handler;
    };
    constexpr Entry kCommands[] = {
        {"connect", CmdConnect},         {"disconnect", CmdDisconnect}, {"subscribe", CmdSubscribe},
        {"unsubscribe", CmdUnsubscribe}, {"retrieve", CmdRetrieve},
    };
    for (const Entry &entry : kCommands)
        if (XutCommandCreate(entry.name, entry.handler) == nullptr)
            return FALSE;
    return TRUE;
}
