// The command language: the command table, aliases, parsing, feedback and quitting.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <cstdarg>
#include <strings.h>

#include "foundation/core/catalog_msgs.h"

namespace msg = plex::ut::msg;

namespace {

enum FeedbackMode : X_INT4 { kInteractive = 0, kNever = 1, kAlways = 2 };
std::atomic<X_INT4> feedback_mode{kInteractive};

} // namespace

void XutCommandPrintFeedback(X_CONST_STR format, ...) {
    X_INT4 mode = feedback_mode.load(std::memory_order_relaxed);
    if (mode == kNever || format == nullptr)
        return;
    if (mode == kInteractive && !XutGetLibTsdValue()->typed_input)
        return;
    va_list args;
    va_start(args, format);
    XutVOut(format, args);
    va_end(args);
}

void XutCbCommandSetFeedback(X_PTR, X_PTR call_data, X_PTR) {
    auto *data = static_cast<XutOptionChangeData *>(call_data);
    if (data == nullptr || data->value == nullptr)
        return;
    const char *value = static_cast<const char *>(data->value);
    if (strcasecmp(value, "always") == 0)
        feedback_mode.store(kAlways);
    else if (strcasecmp(value, "never") == 0)
        feedback_mode.store(kNever);
    else if (strcasecmp(value, "interactive") == 0)
        feedback_mode.store(kInteractive);
    else
        XutOutCat(3, msg::kCmdFeedbackValue, value);
}

namespace {
XutCbType QuitType(bool create) {
    XutCbType type = XutCbTypeNumLookup(X_CB_TYPE_QUIT);
    if (type == nullptr && create) {
        type = XutCbTypeCreate(X_CB_TYPE_QUIT, "quit");
        XutCbTypeSetGlobFlag(type, 0);
    }
    return type;
}
} // namespace

XutCb XutQuitCbCreate(XutCbFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    return XutCbCreateGlobal(QuitType(true), function, argument);
}

XutCb XutQuitCbLookup(XutCbFunc function, X_PTR argument) {
    XutCbType type = QuitType(false);
    if (type == nullptr) {
        XutErrNumSet(8);
        return nullptr;
    }
    XutCbList list = nullptr;
    if (!XutCbTypeGetCbList(type, nullptr, &list) || list == nullptr) {
        XutErrNumSet(8);
        return nullptr;
    }
    return XutCbListCbLookup(list, function, argument);
}
