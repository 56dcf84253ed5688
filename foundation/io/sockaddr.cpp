// Address parsing and printing, node-name comparison and the socket directory.
#include "foundation/core/upcalls.h"
#include "foundation/io/socket.h"

#include <plexcore/ut/file.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/sync.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "platform/lasterror.h"
#include <plexcore/ut/strutil.h>

namespace msg = plex::ut::msg;
using plex::ut::SocketSay;

namespace plex::ut {

bool ParseDotted(const char *text, X_UINT4 *address) noexcept {
    // inet_aton keeps inet_addr's grammar (abbreviated and octal forms), and reads the
    // all-ones address, which inet_addr could not tell from a failure.
    in_addr a{};
    if (inet_aton(text, &a) == 0)
        return false;
    *address = a.s_addr;
    return true;
}

bool ResolveName(const char *name, X_UINT4 *address) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr)
        return false;
    bool found = false;
    for (addrinfo *ai = list; ai != nullptr && !found; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
            *address = reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
            found = true;
        }
    }
    freeaddrinfo(list);
    return found;
}

bool HasLetter(const char *text) noexcept {
    for (; *text != '\0'; text++)
        if (std::isalpha(static_cast<unsigned char>(*text)))
            return true;
    return false;
}

} // namespace plex::ut

X_BOOL XutSocketParseIpAddr(X_CONST_STR name, X_UINT4 *address) {
    if (name == nullptr || address == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_UINT4 a;
    if (plex::ut::HasLetter(name) && plex::ut::ResolveName(name, &a)) {
        *address = a;
        return TRUE;
    }
    if (!plex::ut::ParseDotted(name, &a)) {
        SocketSay(2, msg::kSocketBadAddress, name);
        XutErrNumSetSocket(plex::platform::kSockHostUnreach);
        return FALSE;
    }
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) {
        SocketSay(2, msg::kSocketNoText, name);
        SocketSay(2, msg::kSocketNoTextAddress, static_cast<long>(ntohl(a)));
        XutErrNumSetSocket(plex::platform::kSockHostUnreach);
        return FALSE;
    }
    // Only the canonical text is taken: 10.1 or 010.0.0.1 name other hosts than they seem.
    if (std::strcmp(text, name) != 0) {
        SocketSay(2, msg::kSocketNotCanonical, name);
        XutErrNumSetC(EINVAL);
        return FALSE;
    }
    *address = a;
    return TRUE;
}

X_BOOL XutCompareNodeNames(X_CONST_STR name1, X_CONST_STR name2, X_INT4 *same) {
    if (name1 == nullptr || name2 == nullptr || same == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (strcasecmp(name1, name2) == 0) {
        *same = 1;
        return TRUE;
    }
    auto resolve = [](const char *name, X_UINT4 *a) {
        return plex::ut::ParseDotted(name, a) || plex::ut::ResolveName(name, a);
    };
    X_UINT4 a1, a2;
    *same = resolve(name1, &a1) && resolve(name2, &a2) && a1 == a2 ? 1 : 0;
    return TRUE;
}

namespace {

// Created on first use under the process mutex and never freed.
char *socket_dir = nullptr;

std::string SocketDirBase() {
    for (const char *var : {"TMPDIR", "TMP", "TEMP"}) {
        const char *value = std::getenv(var);
        if (value != nullptr && *value != '\0' && XutFileWritable(value))
            return value;
    }
    if (XutFileWritable("/tmp"))
        return "/tmp";
    return ".";
}

// A directory of our own: not a link, owned by us; it is then made private.
bool UsableOwnDir(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return chmod(path.c_str(), 0700) == 0;
}

// The choice of the socket directory and what is to be said about it. Nothing is printed
// while choosing: printing may start output and build the option table, which asks for
// the socket directory again.
struct SocketDirChoice {
    std::string path;
    int mkdir_error = 0;             // reported with XutPerror when not 0
    std::vector<std::string> unmade; // paths named by message 5261
};

SocketDirChoice ChooseSocketDir() {
    SocketDirChoice choice;
    std::string base = SocketDirBase();
    choice.path = base + "/zembrin-" + std::to_string(geteuid());
    if (mkdir(choice.path.c_str(), 0700) == 0)
        return choice;
    int err = errno;
    if (err == EEXIST && UsableOwnDir(choice.path))
        return choice;
    choice.unmade.push_back(choice.path);
    if (err != EEXIST) {
        choice.mkdir_error = err;
        return choice;
    }
    // Someone else holds the shared name: use a private directory beside it instead.
    std::string pattern = choice.path + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        choice.path = pattern;
    else
        choice.unmade.push_back(pattern);
    return choice;
}

} // namespace

X_CONST_STR XutGetSocketDir(void) {
    XutWinStartWinsock();
    plex::ut::ProcessLock lock;
    if (socket_dir == nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        SocketDirChoice choice;
        try {
            choice = ChooseSocketDir();
        } catch (const std::bad_alloc &) {
            return plex::core::RefusedByContainer<X_CONST_STR>(nullptr);
        }
        socket_dir = XutStrDup(choice.path.c_str());
        if (socket_dir == nullptr) {
            return nullptr; // error 30; the next call tries again
        }
        if (choice.mkdir_error != 0) {
            XutErrNumSetC(choice.mkdir_error);
            XutPerror("XutMkdir");
        }
        for (const std::string &path : choice.unmade)
            SocketSay(2, msg::kSocketDirNotMade, path.c_str());
        XutErrNumRestore(state);
    }
    return socket_dir;
}
