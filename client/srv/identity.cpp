// The identity a server connection presents: unique subject, project, server names,
// default subject prefix and credentials, their setters and getters, and the identity
// step that keeps what the server saw fixed while connected.
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/strutil.h>

#include <cctype>
#include <cstring>
#include <string.h>

#include "client/srv/srvconn_internal.h"
#include "foundation/config/option.h"
#include "foundation/core/alloc.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"

namespace {

constexpr X_INT4 kUserBytes = 64;
constexpr X_INT4 kUserPasswordBytes = kUserBytes + X_PASSWORD_RECORD_WORDS * 4;
constexpr X_UINT4 kUserPasswordType = 2;

bool Null(const void *p) {
    if (p != nullptr)
        return false;
    XutErrNumSet(X_ERR_NULL_POINTER);
    return true;
}

// A copy of text for an explicit value: NULL for NULL or "". False with error 30.
bool CopyValue(X_CONST_STR text, X_STR *copy) {
    *copy = nullptr;
    if (text == nullptr || *text == '\0')
        return true;
    *copy = XutStrDup(text);
    return *copy != nullptr || plex::core::OutOfMemory(false);
}

// Replaces an explicit text field by a copy of text under the identity mutex.
X_BOOL StoreText(XipcSrvConn srv, X_STR *field, X_CONST_STR text) {
    X_STR copy = nullptr;
    if (!CopyValue(text, &copy))
        return FALSE;
    plex::ut::MutexHold hold(srv->identity_mutex);
    X_FREE(*field);
    *field = copy;
    return TRUE;
}

// A copy of the object's option text, NULL when it has none (or memory is refused).
X_STR OptionTextCopy(XipcSrvConn srv, const char *option_name) {
    plex::ut::ProcessLock hold;
    X_STR value = plex::ipc::SrvOptionText(srv, option_name);
    return value != nullptr ? XutStrDup(value) : nullptr;
}

// The pieces of text between runs of ",", each without any white space.
bool SplitServerNames(X_CONST_STR text, XutStrListNode **list) {
    *list = nullptr;
    XutStrListNode **tail = list;
    const char *p = text;
    while (*p != '\0') {
        if (*p == ',') {
            p++;
            continue;
        }
        const char *end = std::strchr(p, ',');
        if (end == nullptr)
            end = p + std::strlen(p);
        auto *node = static_cast<XutStrListNode *>(X_CALLOC(sizeof(XutStrListNode)));
        X_STR name = node != nullptr ? static_cast<X_STR>(X_MALLOC(end - p + 1)) : nullptr;
        if (name == nullptr) {
            X_FREE(node);
            plex::ut::StrListFree(*list);
            *list = nullptr;
            return plex::core::OutOfMemory(false);
        }
        X_STR out = name;
        for (const char *c = p; c < end; c++)
            if (!std::isspace(static_cast<unsigned char>(*c)))
                *out++ = *c;
        *out = '\0';
        node->text = name;
        *tail = node;
        tail = &node->next;
        p = end;
    }
    return true;
}

// The text of the resolved unique subject when it is good, else NULL. Under the identity
// mutex.
X_CONST_STR ResolvedText(XipcSrvConn srv) {
    const XutSafeString &resolved = srv->unique_subject_resolved;
    if (resolved.text == nullptr || resolved.length == 0 ||
        srv->resolved_epoch != srv->unique_subject_epoch)
        return nullptr;
    return resolved.text;
}

// Publishes a freshly made resolved subject; the replaced text stays readable for threads
// that were handed it. Under the identity mutex. False with error 30.
bool PublishResolved(XipcSrvConn srv, XutSafeString *fresh, X_UINT4 epoch) {
    XutSafeString &resolved = srv->unique_subject_resolved;
    if (resolved.text != nullptr && std::strcmp(resolved.text, fresh->text) == 0) {
        XutSafeStringDestroy(*fresh);
    } else {
        if (resolved.text != nullptr) {
            auto *retired =
                static_cast<ipcSrvConnRetiredText *>(X_MALLOC(sizeof(ipcSrvConnRetiredText)));
            if (retired == nullptr) {
                XutSafeStringDestroy(*fresh);
                return plex::core::OutOfMemory(false);
            }
            retired->text = resolved.text;
            retired->next = srv->retired_texts;
            srv->retired_texts = retired;
        }
        resolved = *fresh;
    }
    *fresh = XutSafeString{};
    srv->resolved_epoch = epoch;
    return true;
}

// Fills the resolved unique subject from the explicit one or the option: an absolute value
// as it is, any other with the default prefix. A change that empties it meanwhile makes
// the fill start again.
X_CONST_STR ResolveUnique(XipcSrvConn srv) {
    for (;;) {
        X_STR source = nullptr;
        X_UINT4 epoch = 0;
        {
            plex::ut::MutexHold hold(srv->identity_mutex);
            if (X_CONST_STR text = ResolvedText(srv))
                return text;
            epoch = srv->unique_subject_epoch;
            if (srv->unique_subject != nullptr &&
                (source = XutStrDup(srv->unique_subject)) == nullptr)
                return plex::core::OutOfMemory<X_CONST_STR>(nullptr);
        }
        if (source == nullptr)
            source = OptionTextCopy(srv, "unique_subject");
        if (source == nullptr) {
            XutErrNumSet(X_ERR_VALUE_REQUIRED);
            return nullptr;
        }
        XutSafeString fresh{};
        bool made = source[0] == '/'
                        ? XutSafeStringCopy(&fresh, source) != FALSE
                        : XipcSrvConnSubjectAddDefaultPrefix(srv, source, &fresh) != nullptr;
        X_FREE(source);
        if (!made || fresh.text == nullptr) {
            XutSafeStringDestroy(fresh);
            return plex::core::OutOfMemory<X_CONST_STR>(nullptr);
        }
        plex::ut::MutexHold hold(srv->identity_mutex);
        if (X_CONST_STR text = ResolvedText(srv)) {
            XutSafeStringDestroy(fresh); // another thread filled it first
            return text;
        }
        if (epoch != srv->unique_subject_epoch) {
            XutSafeStringDestroy(fresh);
            continue;
        }
        if (!PublishResolved(srv, &fresh, epoch))
            return nullptr;
        return srv->unique_subject_resolved.text;
    }
}

// Runs a setter body under the exclusive lock, refusing while status is at least limit.
template <typename Body> X_BOOL GatedSet(XipcSrvConn srv, X_INT4 limit, Body body) {
    if (Null(srv))
        return FALSE;
    plex::ipc::SrvWriteHold hold(srv);
    if (ipcSrvConnStatus(srv) >= limit) {
        XutErrNumSet(X_ERR_SERVER_ALREADY_CONNECTED);
        return FALSE;
    }
    return body();
}

// Getter of an explicit text with its option as fallback.
X_BOOL GetText(XipcSrvConn srv, X_STR XipcSrvConnStruct::*field, const char *option_name,
               X_CONST_STR *value) {
    if (Null(srv) || Null(value))
        return FALSE;
    plex::ipc::SrvReadHold hold(srv);
    X_CONST_STR text = nullptr;
    {
        plex::ut::MutexHold identity(srv->identity_mutex);
        text = srv->*field;
    }
    *value = text != nullptr ? text : plex::ipc::SrvOptionText(srv, option_name);
    return TRUE;
}

} // namespace

void ipcSrvConnUniqueSubjectReset(XipcSrvConn srv) {
    plex::ut::MutexHold hold(srv->identity_mutex);
    srv->unique_subject_epoch++;
}

X_INT4 ipcSrvConnStatus(XipcSrvConn srv) {
    if (srv->conn != nullptr)
        return X_IPC_SRV_STATUS_FULL;
    return srv->warm_conn != nullptr ? X_IPC_SRV_STATUS_WARM : X_IPC_SRV_STATUS_NONE;
}

X_BOOL XipcSrvConnSubjectSetUnique(XipcSrvConn srv, X_CONST_STR subject) {
    return GatedSet(srv, X_IPC_SRV_STATUS_WARM, [&] {
        if (!StoreText(srv, &srv->unique_subject, subject))
            return FALSE;
        ipcSrvConnUniqueSubjectReset(srv);
        return TRUE;
    });
}

X_BOOL XipcSrvConnSetProject(XipcSrvConn srv, X_CONST_STR project) {
    return GatedSet(srv, X_IPC_SRV_STATUS_FULL,
                    [&] { return StoreText(srv, &srv->project, project); });
}

X_BOOL XipcSrvConnSubjectSetDefaultPrefix(XipcSrvConn srv, X_CONST_STR prefix) {
    if (Null(srv))
        return FALSE;
    if (prefix != nullptr && *prefix != '\0' && !plex::ipc::PrefixAcceptable(prefix)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return GatedSet(srv, X_IPC_SRV_STATUS_WARM, [&] {
        if (!StoreText(srv, &srv->default_subject_prefix, prefix))
            return FALSE;
        ipcSrvConnUniqueSubjectReset(srv);
        return TRUE;
    });
}

X_BOOL XipcSrvConnSetServerNamesList(XipcSrvConn srv, const XutStrListNode *list) {
    if (Null(srv))
        return FALSE;
    XutStrListNode *copy = nullptr;
    if (list != nullptr && (copy = plex::ut::StrListCopy(list)) == nullptr)
        return FALSE;
    plex::ipc::SrvWriteHold hold(srv);
    plex::ut::StrListFree(srv->server_names);
    srv->server_names = copy;
    return TRUE;
}

X_BOOL XipcSrvConnSetServerNames(XipcSrvConn srv, X_CONST_STR names) {
    if (Null(srv))
        return FALSE;
    XutStrListNode *list = nullptr;
    if (names != nullptr && !SplitServerNames(names, &list))
        return FALSE;
    X_BOOL set = XipcSrvConnSetServerNamesList(srv, list);
    plex::ut::StrListFree(list);
    return set;
}

X_BOOL XipcSrvConnSubjectGetUnique(XipcSrvConn srv, X_CONST_STR *subject) {
    if (Null(srv) || Null(subject))
        return FALSE;
    plex::ipc::SrvReadHold hold(srv);
    X_CONST_STR text = ResolveUnique(srv);
    if (text == nullptr)
        return FALSE;
    *subject = text;
    return TRUE;
}

X_BOOL XipcSrvConnGetProject(XipcSrvConn srv, X_CONST_STR *project) {
    return GetText(srv, &XipcSrvConnStruct::project, "project", project);
}

X_BOOL XipcSrvConnSubjectGetDefaultPrefix(XipcSrvConn srv, X_CONST_STR *prefix) {
    return GetText(srv, &XipcSrvConnStruct::default_subject_prefix, "default_subject_prefix",
                   prefix);
}

X_BOOL XipcSrvConnGetServerNamesList(XipcSrvConn srv, XutStrListNode **list) {
    if (Null(srv) || Null(list))
        return FALSE;
    plex::ipc::SrvReadHold hold(srv);
    if (srv->server_names != nullptr) {
        *list = srv->server_names;
        return TRUE;
    }
    X_INT4 saved = XutErrNumGet();
    XutOption option = ipcSrvConnOptionLookup(srv, "server_names");
    XutStrListNode *value = nullptr;
    if (option == nullptr || !XutOptionGetStrList(option, &value))
        value = nullptr;
    XutErrNumSet(saved);
    *list = value;
    return TRUE;
}

X_STR XipcSrvConnSubjectAddDefaultPrefix(XipcSrvConn srv, X_CONST_STR subject, XutSafeString *out) {
    if (Null(srv) || Null(subject) || Null(out))
        return nullptr;
    if (!XutSafeStringClear(out))
        return nullptr;
    if (subject[0] == '/')
        return XutSafeStringCopy(out, subject) ? out->text : nullptr;
    // The name is built while the identity mutex is held. A named object stores its named
    // option's prefix as its own the first time one is needed; the option is read before
    // the identity mutex, which is never held when the process mutex is taken, so a first
    // pass that finds no prefix stored goes round once more with the option's text.
    for (bool option_read = false;; option_read = true) {
        X_STR named = option_read ? OptionTextCopy(srv, "default_subject_prefix") : nullptr;
        {
            plex::ut::MutexHold hold(srv->identity_mutex);
            if (srv->name != nullptr && srv->default_subject_prefix == nullptr) {
                if (!option_read)
                    continue;
                srv->default_subject_prefix = named;
                named = nullptr;
            }
            X_FREE(named);
            if (X_CONST_STR prefix = srv->default_subject_prefix) {
                size_t n = std::strlen(prefix);
                bool made =
                    XutSafeStringCopy(out, prefix) &&
                    (n > 0 && prefix[n - 1] == '/' ? true
                                                   : XutSafeStringAppendChar(out, '/') != FALSE) &&
                    XutSafeStringAppend(out, subject);
                return made ? out->text : nullptr;
            }
        }
        return XsubjectAddDefaultPrefix(subject, out);
    }
}

X_BOOL XipcSrvConnSetCredentials(XipcSrvConn srv, X_UINT4 type, const void *data, X_INT4 length) {
    if (Null(srv) || Null(data))
        return FALSE;
    if (length < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    return GatedSet(srv, X_IPC_SRV_STATUS_FULL, [&] {
        XsmCredentialsDestroy(&srv->credentials);
        return XsmCredentialsCreate(type, data, length, &srv->credentials);
    });
}

X_BOOL XipcSrvConnSetUsernamePassword(XipcSrvConn srv, X_CONST_STR user, X_CONST_STR password) {
    if (Null(srv) || Null(user) || Null(password))
        return FALSE;
    X_UCHAR block[kUserPasswordBytes] = {};
    // strncpy pads with zero bytes; a 64-byte name fills the field without a terminator.
    strncpy(reinterpret_cast<char *>(block), user, kUserBytes);
    X_UINT4 record[X_PASSWORD_RECORD_WORDS] = {};
    X_BOOL set = XutPasswordStrEncode(password, record);
    if (set) {
        std::memcpy(block + kUserBytes, record, sizeof(record));
        set = XipcSrvConnSetCredentials(srv, kUserPasswordType, block, kUserPasswordBytes);
    }
    // The credentials hold their own copy.
    explicit_bzero(block, sizeof(block));
    explicit_bzero(record, sizeof(record));
    return set;
}

void ipcSrvConnIdentityChange(XipcSrvConn srv, X_INT4 old_status, X_INT4 new_status) {
    auto save = [](X_STR *save_field, X_STR value) {
        X_FREE(*save_field);
        *save_field = value != nullptr ? XutStrDup(value) : nullptr;
    };
    auto restore = [](X_STR *field, X_STR *save_field) {
        X_FREE(*field);
        *field = *save_field;
        *save_field = nullptr;
    };
    // The option values are read before the identity mutex is taken, as everywhere.
    bool from_none = old_status == X_IPC_SRV_STATUS_NONE;
    bool to_full = new_status == X_IPC_SRV_STATUS_FULL;
    X_STR unique_option = from_none ? OptionTextCopy(srv, "unique_subject") : nullptr;
    X_STR prefix_option = from_none ? OptionTextCopy(srv, "default_subject_prefix") : nullptr;
    X_STR project_option = to_full ? OptionTextCopy(srv, "project") : nullptr;
    auto fill = [](X_STR *field, X_STR *value) {
        if (*field == nullptr) {
            *field = *value;
            *value = nullptr;
        }
        X_FREE(*value);
    };
    plex::ut::MutexHold hold(srv->identity_mutex);
    if (from_none) {
        save(&srv->unique_subject_save, srv->unique_subject);
        save(&srv->default_subject_prefix_save, srv->default_subject_prefix);
        fill(&srv->unique_subject, &unique_option);
        fill(&srv->default_subject_prefix, &prefix_option);
    }
    if (new_status == X_IPC_SRV_STATUS_NONE) {
        restore(&srv->unique_subject, &srv->unique_subject_save);
        restore(&srv->default_subject_prefix, &srv->default_subject_prefix_save);
        // The options may have changed while the identity was frozen.
        srv->unique_subject_epoch++;
    }
    if (to_full) {
        save(&srv->project_save, srv->project);
        fill(&srv->project, &project_option);
    }
    if (old_status == X_IPC_SRV_STATUS_FULL)
        restore(&srv->project, &srv->project_save);
}

void ipcSrvConnIdentityFree(XipcSrvConn srv) {
    for (X_STR *field :
         {&srv->unique_subject, &srv->project, &srv->default_subject_prefix,
          &srv->unique_subject_save, &srv->project_save, &srv->default_subject_prefix_save}) {
        X_FREE(*field);
        *field = nullptr;
    }
    plex::ut::StrListFree(srv->server_names);
    srv->server_names = nullptr;
    XutSafeStringDestroy(srv->unique_subject_resolved);
    srv->unique_subject_resolved = XutSafeString{};
    while (ipcSrvConnRetiredText *retired = srv->retired_texts) {
        srv->retired_texts = retired->next;
        X_FREE(retired->text);
        X_FREE(retired);
    }
}

bool plex::ipc::PrefixAcceptable(X_CONST_STR prefix) {
    return prefix != nullptr && prefix[0] == '/' && std::strchr(prefix, '*') == nullptr &&
           std::strstr(prefix, "...") == nullptr;
}
