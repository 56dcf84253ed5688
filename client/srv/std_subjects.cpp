// The standard subjects of a server connection object: the subjects of its option
// "subjects", one for its node, one for all clients and one for its process type.
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvgmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/str.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/srv/default.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/std_subjects.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"

namespace {

// Buffer of XutGetNodeName.
constexpr X_SIZE kNodeNameSize = 256;

// The node's subject without its "_": a fixed name under test, else the node name, cut
// at its first "." when short names are forced.
std::string NodeName() {
    // A set RUN_TEST, even to an empty string, fixes the name, so the node's subject is the same
    // on every host.
    if (std::getenv("RUN_TEST") != nullptr)
        return "node_dg";
    char buffer[kNodeNameSize] = {};
    // An empty result makes RelativeNames leave the node's subject out rather than add a bare "_".
    if (XutGetNodeName(buffer) == nullptr)
        return {};
    std::string node = buffer;
    if (std::getenv("ZB_FORCE_SHORT_NODE_NAME") != nullptr) {
        // With short names forced, "alpha.site.org" becomes "alpha" and a name without a dot stays
        // whole. A name that starts with a dot becomes empty, so it gives no subject.
        size_t dot = node.find('.');
        if (dot != std::string::npos)
            node.resize(dot);
    }
    return node;
}

// The process type without a leading "zb"; empty when there is none to name.
std::string ProcessTypeName() {
    X_CONST_STR type = XutGetProcessType();
    // The comparisons here ignore case and use the fixed C locale, so the process's own locale
    // can't change which subject a type gives.
    if (type == nullptr || strcasecmp_l(type, "unknown", plex::ut::CLocale()) == 0)
        return {};
    // One prefix is cut: "zbclient" gives "client", and a type of just "zb" gives an empty name
    // and so no subject.
    if (strncasecmp_l(type, "zb", 2, plex::ut::CLocale()) == 0)
        type += 2;
    return type;
}

// The names before the prefix is added, in traversal order.
void RelativeNames(XipcSrvConn srv, std::vector<std::string> *names) {
    // With "a" and "b" in the option, node "node_dg" and type "zbclient", the names are a, b,
    // _node_dg, _all, _client. Duplicates are kept.
    XutOption option = ipcSrvConnOptionLookup(srv, "subjects");
    XutStrListNode *list = nullptr;
    X_INT4 known = FALSE;
    // An option that is missing, has no known value or can't be read as a list adds nothing, and
    // the built-in names still follow.
    if (option != nullptr && XutOptionGetKnown(option, &known) && known &&
        XutOptionGetStrList(option, &list)) {
        for (XutStrListNode *node = list; node != nullptr; node = node->next)
            if (node->text != nullptr)
                names->push_back(node->text);
    }
    std::string node = NodeName();
    if (!node.empty())
        names->push_back("_" + node);
    // Added without a condition, so a list built without error has at least this subject.
    names->push_back("_all");
    std::string type = ProcessTypeName();
    if (!type.empty())
        names->push_back("_" + type);
}

} // namespace

namespace plex::ipc {

// The shared lock covers just the rule itself. It is no longer held when the caller gets the
// answer, so true tells of that moment and doesn't pin the connection.
bool HasConnection(XipcSrvConn srv) {
    SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget(); // released by the rule
        return false;
    }
    return true;
}

bool StdSubjects(XipcSrvConn srv, std::vector<std::string> *subjects) {
    // The destructor frees the buffer on every way out, including a bad_alloc thrown while the
    // names are gathered.
    struct Buffer {
        XutSafeString text = XutSafeStringCreate();
        ~Buffer() { XutSafeStringDestroy(text); }
    } absolute;
    try {
        std::vector<std::string> names;
        RelativeNames(srv, &names);
        for (const std::string &name : names) {
            X_STR text = XipcSrvConnSubjectAddDefaultPrefix(srv, name.c_str(), &absolute.text);
            // Subjects appended before the failure stay in the vector, so a caller that gets false
            // may hold a partial list.
            if (text == nullptr)
                return false;
            // Copied into the vector at once, because the next pass hands the same buffer out
            // again.
            subjects->push_back(text);
        }
        return true;
    } catch (const std::bad_alloc &) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
}

// Zero from the function means go on. The error set after the last subject tells a finished walk
// from a FALSE caused by a failure. The strings belong to the vector, so a function that keeps one
// must copy it.
X_INT4 StdSubjectsCall(const std::vector<std::string> &subjects, XipcSrvStdSubjectFunc function,
                       X_PTR argument) {
    for (const std::string &subject : subjects) {
        X_INT4 result = function(subject.c_str(), subject.c_str(), argument);
        if (result != 0)
            return result;
    }
    XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return FALSE;
}

} // namespace plex::ipc

X_INT4 XipcSrvConnStdSubjectTraverse(XipcSrvConn srv, XipcSrvStdSubjectFunc function,
                                     X_PTR argument) {
    if (srv == nullptr || function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!plex::ipc::HasConnection(srv))
        return FALSE;
    // The whole list is copied before the first call, so the function may change the "subjects"
    // option without disturbing this walk.
    std::vector<std::string> subjects;
    if (!plex::ipc::StdSubjects(srv, &subjects))
        return FALSE;
    return plex::ipc::StdSubjectsCall(subjects, function, argument);
}

namespace plex::ipc {

void StdSubjectSubscribe(XipcSrvConn srv, X_CONST_STR subject, X_INT4 subscribe) {
    X_INT4 subscribed = 0;
    // Only a successful query that shows the wanted state skips the work; if the query fails, the
    // change is still attempted.
    if (XipcSrvConnSubjectGetSubscribe(srv, subject, &subscribed) && subscribed == subscribe)
        return;
    XutOutCat(3,
              subscribe == 1 ? plex::ut::msg::kSrvStdSubscribe : plex::ut::msg::kSrvStdUnsubscribe,
              subject);
    XipcSrvConnSubjectSetSubscribe(srv, subject, subscribe);
}

} // namespace plex::ipc

X_BOOL XipcSrvConnStdSubjectSetSubscribe(XipcSrvConn srv, X_INT4 subscribe) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (subscribe != 0 && subscribe != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // Exclusive for the whole pass; the rule releases the lock when it fails.
    XutRwMutex lock = srv->lock;
    if (lock != nullptr)
        XutRwMutexWriteLock(lock);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn))
        return FALSE;
    std::vector<std::string> subjects;
    // A false result may come with a partial list. Those subjects are still handled, flushed and
    // the lock released before FALSE is returned.
    bool listed = plex::ipc::StdSubjects(srv, &subjects);
    // Every subject is visited whatever became of the one before.
    for (const std::string &subject : subjects)
        plex::ipc::StdSubjectSubscribe(srv, subject.c_str(), subscribe);
    XipcSrvConnFlush(srv);
    if (lock != nullptr)
        XutRwMutexUnlock(lock);
    return listed ? TRUE : FALSE;
}

namespace {

// "_time" made absolute with the default object's prefix.
bool TimeSubject(XipcSrvConn srv, std::string *subject) {
    XutSafeString absolute = XutSafeStringCreate();
    X_STR text = XipcSrvConnSubjectAddDefaultPrefix(srv, "_time", &absolute);
    // Success is kept in a flag so that each path reaches the one destroy below, after the text
    // has been copied out.
    bool ok = false;
    if (text != nullptr) {
        try {
            *subject = text;
            ok = true;
        } catch (const std::bad_alloc &) {
            XutErrNumSet(X_ERR_NO_MEMORY);
        }
    }
    XutSafeStringDestroy(absolute);
    return ok;
}

// Strict on purpose of the callers' tests against 1: a value such as 2 is refused, not taken as
// true.
bool Flag(X_INT4 value) {
    if (value == 0 || value == 1)
        return true;
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return false;
}

} // namespace

X_INT4 XipcSrvStdSubjectTraverse(X_INT4 with_time, XipcSrvStdSubjectFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!Flag(with_time))
        return FALSE;
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    if (srv == nullptr)
        return FALSE;
    if (with_time == 1) {
        std::string time;
        if (!TimeSubject(srv, &time))
            return FALSE;
        // A non-zero result for the time subject ends the traversal before any standard subject is
        // visited.
        if (X_INT4 result = function(time.c_str(), time.c_str(), argument))
            return result;
    }
    return XipcSrvConnStdSubjectTraverse(srv, function, argument);
}

X_BOOL XipcSrvStdSubjectSetSubscribe(X_INT4 subscribe, X_INT4 with_time) {
    // Both flags are checked before anything is subscribed, so a bad with_time leaves the
    // subscriptions as they were.
    if (!Flag(subscribe) || !Flag(with_time))
        return FALSE;
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    if (srv == nullptr)
        return FALSE;
    X_BOOL result = XipcSrvConnStdSubjectSetSubscribe(srv, subscribe);
    // The time subject comes last here, after the call above has applied the auto-connect rule and
    // succeeded. It needs its own flush, since that call has already done its own.
    if (result && with_time == 1) {
        std::string time;
        if (TimeSubject(srv, &time)) {
            plex::ipc::StdSubjectSubscribe(srv, time.c_str(), subscribe);
            XipcSrvConnFlush(srv);
        }
    }
    return result;
}

X_BOOL XipcSrvStdSubjectRetrieve(X_INT4 with_time) {
    if (!Flag(with_time))
        return FALSE;
    XipcSrvConn srv = plex::ipc::DefaultSrv();
    if (srv == nullptr)
        return FALSE;
    if (!plex::ipc::HasConnection(srv))
        return FALSE;
    std::vector<std::string> subjects;
    std::string time;
    // StdSubjects turns its own bad_alloc into an error; this handler covers the copies of the
    // time subject.
    try {
        if (with_time == 1) {
            if (!TimeSubject(srv, &time))
                return FALSE;
            subjects.push_back(time);
        }
        // Nothing has been sent yet, so a list that can't be completed means no request goes out
        // at all.
        if (!plex::ipc::StdSubjects(srv, &subjects))
            return FALSE;
    } catch (const std::bad_alloc &) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    for (const std::string &subject : subjects) {
        XutOutCat(3, plex::ut::msg::kSrvStdRetrieve, subject.c_str());
        // This call sends the subject as given, which is why the list holds absolute names. Its
        // result is dropped, so one refused subject doesn't stop the rest, and TRUE doesn't
        // promise that each request was sent.
        XipcSrvSubjectRetrieve(subject.c_str());
    }
    // One flush after the loop serves the whole batch of requests.
    XipcSrvConnFlush(srv);
    return TRUE;
}
