// The device's handlers for the front end's messages, its main loop, the "quit" command,
// the announcements of options and time formats, the support notice and child processes.
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/connfacade.h>
#include <plexcore/ipc/dev.h>
#include <plexcore/ipc/msg.h>
#include <plexcore/ipc/msgfacade.h>
#include <plexcore/msg/field.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/spawn.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/time.h>

#include <string>
#include <strings.h>

#include "client/dev/device.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"

namespace {

namespace msg = plex::ut::msg;

// 1 while a command received as "_internal_command" runs.
X_INT4 internal_command = 0;

// The message a process callback was called for, its cursor back on the first field.
Xmsg MessageOf(X_PTR call_data) {
    Xmsg m = static_cast<XconnProcessCbData *>(call_data)->msg;
    // Another callback may have read from the same message, so each handler starts over from the
    // first field.
    XipcMsgSetCurrent(m, 0);
    return m;
}

void Report(X_INT4 level, X_INT4 number) {
    if (plex::ut::CatalogWants(level))
        XutOutCat(level, number);
}

// plex::dev::Type hides a failed lookup, so the missing type is turned into an error number here.
X_BOOL SendNamed(const char *type) {
    XmsgMt mt = plex::dev::Type(type);
    if (mt == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    return XipcDevSendNull(mt);
}

// Writes "_option_changed" with an option's name and its value as text.
void SendOptionValue(const char *name, XutOption option) {
    XmsgMt mt = plex::dev::Type("_option_changed");
    if (mt == nullptr || name == nullptr || option == nullptr)
        return;
    const char *value = XutOptionValToStr(option);
    // An option without text still gets a message, with an empty value, so both fields are
    // present.
    XipcDevMsgWrite(mt, X_MSG_FT_STR, name, X_MSG_FT_STR, value != nullptr ? value : "", 0);
}

// Accepts every message but the typed commands.
X_BOOL NotTyped(Xconn, Xmsg m, X_PTR argument) {
    X_INT4 num = 0;
    // A message whose type cannot be read is refused just like a typed command.
    return XipcMsgGetTypeNum(m, &num) && num != *static_cast<X_INT4 *>(argument) ? TRUE : FALSE;
}

} // namespace

XutCb XipcDevProcessCbCreate(XmsgMt mt, XutCbFunc function, X_PTR argument) {
    // Attached to the connection held at the time of the call, so the device must be connected
    // first.
    return XipcConnProcessCbCreate(plex::dev::Conn(), mt, function, argument);
}

XutCb XipcDevDefaultCbCreate(XutCbFunc function, X_PTR argument) {
    XutCb cb = XipcConnDefaultCbCreate(plex::dev::Conn(), function, argument);
    if (cb == nullptr)
        Report(2, msg::kDevDefaultCbFailed);
    return cb;
}

X_BOOL XipcDevMainLoop(void) {
    XipcDevSetState("Waiting For Command");
    return XipcConnMainLoop(plex::dev::Conn(), -1.0);
}

X_INT4 XipcDevProcessNonTyped(void) {
    Xconn conn = plex::dev::Conn();
    if (conn == nullptr)
        return 0;
    // The type number NotTyped turns away, so typed commands are not run here.
    X_INT4 typed = -100;
    // What is queued, and what one read without waiting adds; the search's time-out at
    // the end is no error of the caller's.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Each message found is this function's to destroy once its callbacks have run.
    while (Xmsg m = XipcConnMsgSearch(conn, 0.0, NotTyped, &typed)) {
        XipcConnMsgProcess(conn, m);
        XipcMsgDestroy(m);
    }
    XutErrNumRestore(state);
    return 0;
}

X_BOOL XipcDevInterruptCheck(void) {
    Xconn conn = plex::dev::Conn();
    XmsgMt mt = plex::dev::Type("_interrupt");
    if (conn == nullptr || mt == nullptr)
        return FALSE;
    // Finding no interrupt is a normal result, so the error number the search set is undone.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    Xmsg m = XipcConnMsgSearchType(conn, 0.0, mt);
    if (m == nullptr) {
        XutErrNumRestore(state);
        return FALSE;
    }
    // Handles one interrupt per call; further ones are left for the next check.
    XipcConnMsgProcess(conn, m);
    XipcMsgDestroy(m);
    return TRUE;
}

void XipcDevRecvTypedCommand(X_PTR, X_PTR call_data, X_PTR) {
    // The state is blanked while the command runs and goes back to waiting once it has been
    // parsed.
    XipcDevSetState("");
    X_STR line = nullptr;
    if (!XipcMsgNextStr(MessageOf(call_data), &line) || line == nullptr) {
        Report(2, msg::kDevTypedCommandUnread);
        return;
    }
    XutOption prompt = XutOptionLookup("prompt");
    X_STR text = nullptr;
    if (prompt == nullptr || !XutOptionGetStr(prompt, &text) || text == nullptr)
        text = const_cast<X_STR>("> ");
    // Echoed and recorded before parsing, so the command's output follows its echo, and a command
    // that ends the process is still recorded.
    XutOut("%s%s\n", text, line);
    XutCommandRecordString(line);
    XutCommandParseTypedStr(line);
    XipcDevSetState("Waiting For Command");
}

void XipcDevRecvInternalCommand(X_PTR, X_PTR call_data, X_PTR) {
    X_STR line = nullptr;
    if (!XipcMsgNextStr(MessageOf(call_data), &line) || line == nullptr) {
        Report(2, msg::kDevInternalCommandUnread);
        return;
    }
    // Raised just for the parse, so code the command runs can tell through
    // XipcDevGetInternalCommand how it arrived.
    internal_command = 1;
    XutCommandParseStr(line);
    internal_command = 0;
}

void XipcDevRecvInterrupt(X_PTR, X_PTR call_data, X_PTR) {
    MessageOf(call_data);
    XutInterruptIncr();
}

void XipcDevRecvTimeToStringCall(X_PTR, X_PTR call_data, X_PTR) {
    XmsgMt mt = plex::dev::Type("_time_to_string_result");
    if (mt == nullptr)
        return;
    X_REAL8 time = 0.0;
    // The front end asked a question, so a reply goes out even when no time could be read: a
    // message without fields.
    if (!XipcMsgNextReal8(MessageOf(call_data), &time)) {
        Report(2, msg::kDevTimeUnread);
        XipcDevSendNull(mt);
        return;
    }
    char text[1024];
    // A time that cannot be formatted is answered with an empty string.
    if (XutTimeToString(time, text) == nullptr)
        text[0] = '\0';
    XipcDevSendStr(mt, text);
}

void XipcDevRecvDoQuit(X_PTR, X_PTR call_data, X_PTR argument) {
    MessageOf(call_data);
    // The argument is the tool's own quit function, run before the process ends.
    if (argument != nullptr)
        reinterpret_cast<void (*)(void)>(argument)();
    XutExit(0);
}

void XipcDevPrintMsgError(X_PTR, X_PTR call_data, X_PTR) {
    XipcMsgPrintError(MessageOf(call_data));
}

X_INT4 XipcDevGetInternalCommand(void) {
    return internal_command;
}

X_INT4 XipcDevAddOneCvt(X_PTR name, X_PTR, X_PTR) {
    // With the type missing the name is skipped; the result is 0 either way.
    if (XmsgMt mt = plex::dev::Type("_time_format_name"))
        XipcDevSendStr(mt, static_cast<const char *>(name));
    return 0;
}

X_INT4 XipcDevAddOneOption(X_PTR name, X_PTR option, X_PTR) {
    XmsgMt mt = plex::dev::Type("_option_name");
    X_INT4 type = 0;
    // An option whose type cannot be read is not announced at all.
    if (mt != nullptr && XutOptionGetType(static_cast<XutOption>(option), &type))
        XipcDevMsgWrite(mt, X_MSG_FT_STR, static_cast<const char *>(name), X_MSG_FT_INT4, type, 0);
    return 0;
}

X_INT4 XipcDevPrimeOneOption(X_PTR name, X_PTR option, X_PTR) {
    SendOptionValue(static_cast<const char *>(name), static_cast<XutOption>(option));
    return 0;
}

// Takes the name from the option itself, where XipcDevPrimeOneOption is handed it; both send the
// same message.
void XipcDevSendOneOption(X_PTR option, X_PTR, X_PTR) {
    auto opt = static_cast<XutOption>(option);
    SendOptionValue(XutOptionGetName(opt), opt);
}

void XipcDevCommandParseQuit(XutLex lex) {
    // A bare "quit" or "quit;" only asks, and the process runs on until an answer arrives.
    if (lex->kind == X_LEX_EOF || lex->kind == X_LEX_SEMICOLON) {
        // The front end asks the user and answers with "_do_quit".
        SendNamed("_confirm_quit");
        return;
    }
    XutLexAcceptId(lex);
    // Case does not matter, so "quit FORCE" works too. Another word is reported at level 3 and
    // nothing ends.
    if (strcasecmp(lex->id, "force") != 0) {
        if (plex::ut::CatalogWants(3))
            XutOutCat(3, msg::kDevQuitWord, lex->id);
        return;
    }
    // Sent while the connection still exists. The destroy below clears it, so redirected output
    // from the exit then goes to standard output.
    SendNamed("_do_quit");
    if (Xconn conn = plex::dev::Conn()) {
        XipcDevServerDestroy(conn, conn, nullptr);
    }
    XutExit(0);
}

void XipcDevIssueSupportNotice(X_CONST_STR program) {
    const char *name = program != nullptr ? program : "";
    const char *version = XutGetVersionName();
    // One program name, compared without regard to case, gets its line from the catalog; other
    // names are printed directly.
    if (strcasecmp(name, "RUduv") != 0)
        XutOut("%s %s\n", name, version != nullptr ? version : "");
    else if (plex::ut::CatalogWants(3))
        XutOutCat(3, msg::kDevSupportNotice, name, version != nullptr ? version : "");
    if (const char *copyright = XutGetCopyrightNotice())
        XutOut("%s", copyright);
    XutSafeString support = XutSafeStringCreate();
    if (XutGetSupportNotice(&support) && support.text != nullptr)
        XutOut("%s", support.text);
    XutSafeStringDestroy(support);
}

X_BOOL XipcDevFork(X_PTR, X_STR *argv) {
    if (argv == nullptr || argv[0] == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    std::string line;
    // A failed allocation becomes an error number, so running out of memory here does not throw
    // into the caller.
    try {
        // A space follows each argument, the last one too: "ls" and "-l" become "ls -l ", six
        // characters.
        for (X_STR *arg = argv; *arg != nullptr; arg++) {
            line += *arg;
            line += ' ';
        }
    } catch (const std::bad_alloc &) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    // The limit counts those spaces, so arguments and separators together may take 255 characters.
    if (line.size() > 255) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return FALSE;
    }
    X_INT4 status = 0;
    // Started without a wait, as a program with its arguments: no shell reads the line.
    if (!XutWinSpawnCommand(line.c_str(), 0.0, 0, &status)) {
        XutPerror("XipcDevFork - CreateProcess");
        return FALSE;
    }
    return TRUE;
}
