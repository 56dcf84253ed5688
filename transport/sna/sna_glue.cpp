// The glue between the sna link driver and the SNA link: tokens made and freed, the
// link's return codes turned into the library's error numbers, and the TP names and
// client identification derived from an address.
#include <plexcore/conn/sna.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "platform/lasterror.h"
#include "transport/sna/sna_link.h"
#include "transport/sna/sna_status.h"
#include "transport/sna/sna_token.h"
#include "transport/sna/sna_trace.h"

namespace plex::sna {
namespace {

// Hands back the caller's own failure value, so a NULL check fits in one return statement.
X_INT4 NullToken(X_INT4 result) {
    XutErrNumSet(X_ERR_NULL_POINTER);
    return result;
}

// Releases memory only; conversations and threads must have been ended before.
void FreeToken(SnaToken *token) {
    X_FREE(token->address.pszNodeName);
    X_FREE(token);
}

// A zeroed token holding its own copy of the address.
SnaToken *NewToken(const SnaLuAddress *address) {
    auto *token = static_cast<SnaToken *>(X_CALLOC(sizeof(SnaToken)));
    if (token == nullptr)
        return plex::core::OutOfMemory<SnaToken *>(nullptr);
    token->address = *address;
    // The struct copy brought along the caller's pointer. It is cleared and replaced by an own
    // copy, because FreeToken frees this field.
    token->address.pszNodeName = nullptr;
    if (address->pszNodeName != nullptr) {
        token->address.pszNodeName =
            plex::core::CopyN(address->pszNodeName, std::strlen(address->pszNodeName));
        if (token->address.pszNodeName == nullptr) {
            X_FREE(token);
            return nullptr;
        }
    }
    return token;
}

// Common part of the server and client constructors. The saved error state is restored only on
// success; a failed SnaInit leaves X_ERR_C and no token.
SnaToken *CreateAs(SnaLuAddress *address, X_INT4 role) {
    if (address == nullptr) {
        NullToken(0);
        return nullptr;
    }
    SavedErrors saved;
    SnaToken *token = NewToken(address);
    if (token == nullptr)
        return nullptr;
    if (SnaInit(token, role) != 0) {
        FreeToken(token);
        XutErrNumSet(X_ERR_C);
        return nullptr;
    }
    saved.Restore();
    return token;
}

} // namespace

void CreateSnaTpname(char *buffer, size_t size, const SnaToken *token,
                     const char *prefix) noexcept {
    Debug("CreateSnaTpname: Enter");
    std::memset(buffer, 0, size);
    char local[256];
    const char *node = token->address.pszNodeName;
    if (node == nullptr) {
        std::memset(local, 0, sizeof local);
        XutGetNodeName(local);
        node = local;
    }
    const char *instance = token->address.szInstance;
    size_t fixed = std::strlen(prefix) + std::strlen(instance);
    // A long node name is cut so that the instance at the end survives. With size 65, prefix "S"
    // and instance "0", fixed is 2 and room is 62, which makes at most 64 characters and the NUL.
    size_t room = size > fixed + 1 ? size - 1 - fixed : 0;
    std::snprintf(buffer, size, "%s%.*s%s", prefix, static_cast<int>(room), node, instance);
    // Upper case throughout, so names built from differently written node names agree. The prefix
    // stays the first letter, which the accept side reads to tell the two conversations apart.
    for (char *p = buffer; *p != '\0'; p++)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    Debug("%s", buffer);
    Debug("CreateSnaTpname: Exit");
}

// Gives node, process number, a dot and the link number: on node "alpha" in process 4711 the third
// link gets "alpha4711.3". A client must use one result for both of its conversations, since a
// second call gives a different number.
void ClientIdentification(char *out, size_t size) noexcept {
    // The node and the process alone would name two links a process sets up at once
    // alike, and the server would pair their conversations crosswise: each link adds
    // its own number.
    static std::atomic<long> links{0};
    char node[256];
    std::memset(node, 0, sizeof node);
    XutGetNodeName(node);
    std::snprintf(out, size, "%s%ld.%ld", node, static_cast<long>(::getpid()), ++links);
}

X_UINT4 TokenNotifyMask(SnaToken *token) noexcept {
    if (token == nullptr)
        return 0;
    // The mask is read under the token's mutex; a NULL token gives 0 and leaves the error number
    // alone.
    plex::ut::MutexHold hold(token->mutex);
    return token->notify_mask;
}

} // namespace plex::sna

using namespace plex::sna;

SnaToken *XipcLinkSnaCreateServer(SnaLuAddress *address) {
    return CreateAs(address, SNA_ROLE_SERVER);
}

SnaToken *XipcLinkSnaCreateClient(SnaLuAddress *address) {
    return CreateAs(address, SNA_ROLE_CLIENT);
}

// Makes a token with the server's address and has SnaAccept fill it. When no client is queued the
// token is still returned, only without kEstablished.
SnaToken *XipcLinkSnaAcceptClient(SnaToken *server) {
    if (server == nullptr) {
        NullToken(0);
        return nullptr;
    }
    SavedErrors saved;
    SnaToken *token = NewToken(&server->address);
    if (token == nullptr)
        return nullptr;
    // Must come before SnaAccept, which refuses a token of any other role.
    token->role = SNA_ROLE_ACCEPTED;
    if (SnaAccept(server, token) != 0) {
        FreeToken(token);
        XutErrNumSet(X_ERR_C);
        return nullptr;
    }
    saved.Restore();
    return token;
}

X_BOOL XipcLinkSnaDestroy(SnaToken *token) {
    if (token == nullptr)
        return NullToken(FALSE);
    KeepErrors keep;
    // The order matters: first the accept thread loses its reference to the token, then the link
    // is ended, and only then is the memory freed.
    if (token->role == SNA_ROLE_SERVER)
        ForgetServerToken(token);
    SnaTerm(token, 0);
    FreeToken(token);
    return TRUE;
}

// Returns 1 when the condition is met and 0 on a timeout or a bad argument; the error number tells
// these apart. A timeout of -1.0 means no limit, other negative values and NaN are refused.
X_INT4 XipcLinkSnaCheck(SnaToken *token, X_INT4 mode, X_REAL8 timeout) {
    if (token == nullptr)
        return NullToken(0);
    SnaWaitTime limit{0, 0};
    const SnaWaitTime *time = &limit;
    if (timeout == -1.0) {
        time = nullptr; // no limit
    } else if (timeout < 0.0 || timeout != timeout) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return 0;
    } else {
        // Whole seconds: a timeout below one second does not wait.
        limit.seconds =
            timeout >= static_cast<X_REAL8>(INT_MAX) ? INT_MAX : static_cast<X_INT4>(timeout);
    }
    SavedErrors saved;
    // A zero from SnaCheck is reported as a timeout.
    if (SnaCheck(token, mode, time) == 0) {
        XutErrNumSet(X_ERR_TIMEOUT);
        return 0;
    }
    saved.Restore();
    return 1;
}

// Returns the full length on success and -1 on failure, but 0 for a NULL token.
X_INT4 XipcLinkSnaSend(SnaToken *token, const void *buffer, X_INT4 length) {
    if (token == nullptr)
        return NullToken(0);
    SavedErrors saved;
    X_INT4 rc = SnaSend(token, buffer, length, 0);
    if (rc == 0) {
        saved.Restore();
        return length;
    }
    if (rc == SNA_RC_TOO_BIG) {
        saved.Restore(); // the error number stays; only the socket detail tells
        // Set after the restore, so that the restore cannot overwrite it.
        plex::platform::SetSocketError(plex::platform::kSockMsgSize);
    } else
        XutErrNumSet(rc == plex::cpic::CM_OPERATION_NOT_ACCEPTED ? X_ERR_WOULD_BLOCK : X_ERR_C);
    return -1;
}

// Returns the byte count, or -1 with the reason in the error number: success without data becomes
// X_ERR_WOULD_BLOCK, an ended link X_ERR_END_OF_FILE, anything else X_ERR_C.
X_INT4 XipcLinkSnaRecv(SnaToken *token, void *buffer, X_INT4 length) {
    if (token == nullptr)
        return NullToken(0);
    SavedErrors saved;
    X_INT4 count = 0;
    X_INT4 rc = SnaRecv(token, buffer, length, 0, 0, &count);
    if (rc == 0 && count > 0) {
        saved.Restore();
        return count;
    }
    if (rc == 0)
        XutErrNumSet(X_ERR_WOULD_BLOCK);
    else
        XutErrNumSet(rc == SNA_RC_ENDED ? X_ERR_END_OF_FILE : X_ERR_C);
    return -1;
}

X_INT4 XipcLinkSnaSetBlockMode(SnaToken *token, X_INT4 mode) {
    if (token == nullptr)
        return NullToken(0);
    return SnaSetBlockMode(token, mode);
}
