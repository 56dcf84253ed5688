// The standard subjects of a server connection object, for the default connection's forms.
#pragma once

#include <plexcore/ipc/srvgmd.h>

#include <string>
#include <vector>

namespace plex::ipc {

// The auto-connect rule under the object's shared lock: whether the object has a full or
// warm connection after it (else false with its error, 502).
bool HasConnection(XipcSrvConn srv);

// Appends the object's standard subjects, absolute, in traversal order; false with error
// 30 when memory is refused.
bool StdSubjects(XipcSrvConn srv, std::vector<std::string> *subjects);
// Calls function(subject, subject, argument) on each: the first non-zero result, or FALSE
// with error 18 after the last.
X_INT4 StdSubjectsCall(const std::vector<std::string> &subjects, XipcSrvStdSubjectFunc function,
                       X_PTR argument);

// Subscribes (1) or unsubscribes (0) the subject unless it is so already, with catalog
// message 111 or 112.
void StdSubjectSubscribe(XipcSrvConn srv, X_CONST_STR subject, X_INT4 subscribe);

} // namespace plex::ipc
