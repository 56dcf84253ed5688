// Starting a message server process on this host: the connect loop's start on demand.
#include <plexcore/ipc/srv.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/spawn.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/win.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"

namespace {

namespace msg = plex::ut::msg;

// The daemon commands when the registry names none: the server program on the search
// path, and no administration wrapper.
constexpr const char *kServerCmdDefault = "reridira";
constexpr const char *kAdminCmdDefault = "";

// Frees the command however the start ends.
class Command {
  public:
    ~Command() { XutSafeStringDestroy(text_); }
    XutSafeString *get() { return &text_; }
    const char *c_str() const { return text_.text != nullptr ? text_.text : ""; }

  private:
    XutSafeString text_ = XutSafeStringCreate();
};

// The command line: RERIDIRA_CMD, else the server command (none when the arguments name
// the program), then the arguments.
bool BuildCommand(X_CONST_STR arguments, Command *command) {
    const char *from_env = std::getenv("RERIDIRA_CMD");
    if (from_env != nullptr) {
        XutOutCat(3, msg::kSrvStartCommand, from_env);
        if (!XutSafeStringAppend(command->get(), from_env))
            return false;
    } else if (arguments == nullptr || std::strstr(arguments, "reridira") == nullptr) {
        if (!XutWinGetDaemonCmd("ServerCmd", kServerCmdDefault, command->get()))
            return false;
    } else if (!XutSafeStringAppend(command->get(), "")) {
        return false;
    }
    if (arguments != nullptr && (!XutSafeStringAppend(command->get(), " ") ||
                                 !XutSafeStringAppend(command->get(), arguments)))
        return false;
    return true;
}

} // namespace

X_BOOL XipcSrvStart(X_INT4 admin, X_CONST_STR arguments) {
    Command command;
    if (!BuildCommand(arguments, &command))
        return FALSE;
    X_REAL8 timeout = XutOptionGetNumValue("server_start_timeout");
    X_INT4 status = 0;
    X_BOOL started;
    if (strncasecmp_l(command.c_str(), "net ", 4, plex::ut::CLocale()) == 0) {
        started = XutSystemTimeout(command.c_str(), timeout, 1, &status);
    } else {
        if (admin != 0) {
            Command line;
            if (!XutWinGetDaemonCmd("AdminCmd", kAdminCmdDefault, line.get()) ||
                !XutSafeStringAppend(line.get(), command.c_str()) ||
                !XutSafeStringCopy(command.get(), line.c_str()))
                return FALSE;
        }
        started = XutWinSpawnDaemon(command.c_str(), timeout, "REridira", 1, &status);
    }
    if (!started) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        if (XutErrNumGet() == X_ERR_TIMEOUT) {
            XutOutCat(3, msg::kSrvStartTimeout, XutRealToStr(timeout));
        } else {
            XutOutCat(2, msg::kSrvStartFailed, XutErrStrGet());
            XutPerror("Starting REridira");
        }
        XutErrNumRestore(state);
        return FALSE;
    }
    if (status != 0) {
        XutErrNumSet(status);
        return FALSE;
    }
    return TRUE;
}
