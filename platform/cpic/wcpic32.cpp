// A small CPI-C of our own, loaded at run time by the SNA link like the library it stands
// for. Conversations are carried over local stream sockets: a program that names a local
// TP name listens on a socket of that name in the rendezvous directory, and Allocate
// connects to the socket of the partner's TP name. Each CPI-C event travels as one frame
// (a kind byte and a 32-bit length in network order, then the bytes): the allocation
// header, a data record, a confirmation request and its answer, the send turn, and the
// two kinds of deallocation. Calls block (the processing mode is blocking only), so no
// verb returns CM_OPERATION_INCOMPLETE.
//
// The rendezvous directory is PLEXCORE66_CPIC_DIR, else "plexcore66-cpic-<uid>" under the
// temporary directory; it is private to the user and refused when someone else owns it.
// Partner LU and mode names travel with the allocation and are given back by the extract
// calls; routing is by TP name alone, as every LU of this stand-in lives on this machine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/cpic.h"

#define CPIC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace plex::cpic;

enum FrameKind : unsigned char {
    kAlloc = 'A',
    kData = 'D',
    kConfirm = 'C',
    kConfirmed = 'K',
    kTurn = 'T',
    kEnd = 'E',
    kAbend = 'X',
};
// No frame a peer sends may make us hold more than this.
constexpr std::uint32_t kFrameMax = 1u << 20;
constexpr size_t kTpNameMax = 64;
constexpr size_t kLuNameMax = 17;

struct Conv {
    std::mutex mu; // attributes, state and the undelivered rest of a record
    std::mutex write_mu;
    int fd = -1;
    bool allocated = false;
    bool send_state = false;
    bool ended = false;
    std::string mode;
    std::string partner_lu;
    std::string tp_name;
    CmInt deallocate_type = CM_DEALLOCATE_SYNC_LEVEL;
    std::vector<unsigned char> rest;
    size_t rest_pos = 0;
    ~Conv() {
        if (fd >= 0)
            ::close(fd);
    }
};
using ConvPtr = std::shared_ptr<Conv>;

struct Listener {
    std::string tp_name;
    int fd;
};

// Process-wide; created on first use and never destroyed.
struct State {
    std::mutex mu;
    std::map<std::uint64_t, ConvPtr> convs;
    std::uint64_t next_id = 1;
    std::vector<Listener> listeners;
};

State &Global() {
    static State *state = new State;
    return *state;
}

std::uint64_t IdValue(const unsigned char *conv) {
    std::uint64_t v = 0;
    for (int i = 0; i < kConvIdSize; i++)
        v = (v << 8) | conv[i];
    return v;
}

// Registers the conversation and writes its new identifier.
void Register(unsigned char *conv, ConvPtr c) {
    State &s = Global();
    std::lock_guard<std::mutex> hold(s.mu);
    std::uint64_t id = s.next_id++;
    for (int i = kConvIdSize - 1; i >= 0; i--, id >>= 8)
        conv[i] = static_cast<unsigned char>(id & 0xff);
    s.convs[IdValue(conv)] = std::move(c);
}

ConvPtr Find(const unsigned char *conv) {
    if (conv == nullptr)
        return nullptr;
    State &s = Global();
    std::lock_guard<std::mutex> hold(s.mu);
    auto it = s.convs.find(IdValue(conv));
    return it == s.convs.end() ? nullptr : it->second;
}

// The conversation is over: its identifier is no longer valid, and a call blocked on it
// in another thread wakes up.
void Forget(const unsigned char *conv, Conv &c) {
    {
        std::lock_guard<std::mutex> hold(c.mu);
        c.ended = true;
    }
    if (c.fd >= 0)
        ::shutdown(c.fd, SHUT_RDWR);
    State &s = Global();
    std::lock_guard<std::mutex> hold(s.mu);
    s.convs.erase(IdValue(conv));
}

// Moves all size bytes one way; false at the end of the stream or on an error.
bool Transfer(int fd, unsigned char *data, size_t size, bool sending) {
    while (size > 0) {
        ssize_t n = sending ? ::send(fd, data, size, MSG_NOSIGNAL) : ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, unsigned char *data, size_t size) {
    return Transfer(fd, data, size, false);
}

bool SendFrame(Conv &c, FrameKind kind, const unsigned char *data, std::uint32_t size) {
    std::vector<unsigned char> frame(5 + size);
    frame[0] = kind;
    std::uint32_t net = htonl(size);
    std::memcpy(frame.data() + 1, &net, 4);
    if (size > 0)
        std::memcpy(frame.data() + 5, data, size);
    std::lock_guard<std::mutex> hold(c.write_mu);
    return Transfer(c.fd, frame.data(), frame.size(), true);
}

bool ReadFrame(int fd, unsigned char *kind, std::vector<unsigned char> *payload) {
    unsigned char head[5];
    if (!ReadAll(fd, head, sizeof head))
        return false;
    std::uint32_t net;
    std::memcpy(&net, head + 1, 4);
    std::uint32_t size = ntohl(net);
    if (size > kFrameMax)
        return false;
    *kind = head[0];
    payload->resize(size);
    return size == 0 || ReadAll(fd, payload->data(), size);
}

std::string Directory() {
    const char *named = std::getenv("PLEXCORE66_CPIC_DIR");
    std::string dir;
    if (named != nullptr && *named != '\0') {
        dir = named;
    } else {
        const char *tmp = nullptr;
        for (const char *var : {"TMPDIR", "TMP", "TEMP"})
            if (tmp == nullptr || *tmp == '\0')
                tmp = std::getenv(var);
        dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plexcore66-cpic-" +
              std::to_string(::getuid());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return "";
    return dir;
}

// A TP name names a socket file: it must be a plain name.
bool PlainName(const std::string &name) {
    if (name.empty() || name.size() > kTpNameMax || name == "." || name == "..")
        return false;
    for (char ch : name) {
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                  (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '.' || ch == '$' ||
                  ch == '#' || ch == '@';
        if (!ok)
            return false;
    }
    return true;
}

bool SocketAddress(const std::string &tp_name, sockaddr_un *addr) {
    std::string dir = Directory();
    if (dir.empty() || !PlainName(tp_name))
        return false;
    std::string path = dir + "/" + tp_name;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string TextOf(const unsigned char *text, const CmInt *length, size_t max) {
    if (text == nullptr || length == nullptr || *length < 0 || static_cast<size_t>(*length) > max)
        return std::string(1, '\0'); // never a valid name
    std::string s(reinterpret_cast<const char *>(text), static_cast<size_t>(*length));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// Splits the allocation header: TP name, partner LU, mode, the allocating side's LU.
bool ParseAlloc(const std::vector<unsigned char> &payload, std::string (&parts)[4]) {
    size_t at = 0;
    for (auto &part : parts) {
        const void *end = std::memchr(payload.data() + at, '\0', payload.size() - at);
        if (end == nullptr)
            return false;
        size_t stop = static_cast<size_t>(static_cast<const unsigned char *>(end) - payload.data());
        part.assign(reinterpret_cast<const char *>(payload.data() + at), stop - at);
        at = stop + 1;
    }
    return true;
}

std::string LocalLu() {
    const char *lu = std::getenv("PLEXCORE66_CPIC_LOCAL_LU");
    return lu != nullptr && *lu != '\0' ? std::string(lu).substr(0, kLuNameMax) : "PLEXLU";
}

// Runs a call body; a refused allocation inside it is a product error, never an exception
// out of the library.
template <class F> void Guarded(CmInt *rc, F &&body) {
    if (rc == nullptr)
        return;
    try {
        *rc = body();
    } catch (const std::bad_alloc &) {
        *rc = CM_PRODUCT_SPECIFIC_ERROR;
    }
}

template <class F> void WithConv(unsigned char *conv, CmInt *rc, F &&body) {
    Guarded(rc, [&]() -> CmInt {
        ConvPtr c = Find(conv);
        if (c == nullptr)
            return CM_PROGRAM_PARAMETER_CHECK;
        return body(*c);
    });
}

// A setter that keeps nothing the stand-in acts on, after a check of its value.
void SetValue(unsigned char *conv, const CmInt *value, CmInt *rc, CmInt low, CmInt high) {
    WithConv(conv, rc, [&](Conv &) {
        return value != nullptr && *value >= low && *value <= high ? CM_OK
                                                                   : CM_PROGRAM_PARAMETER_CHECK;
    });
}

} // namespace

CPIC_EXPORT int WinCPICStartup(std::uint16_t version, StartupData *data) {
    if (version != 1 || std::getenv("PLEXCORE66_CPIC_REFUSE_STARTUP") != nullptr)
        return 1;
    if (data != nullptr) {
        std::memset(data, 0, sizeof *data);
        data->version = 1;
        std::strncpy(data->description, "plexcore66 CPI-C over local sockets",
                     sizeof data->description - 1);
    }
    return 0;
}

CPIC_EXPORT int WinCPICCleanup() {
    return 1;
}

// Initialize_Conversation: a new conversation, not yet allocated.
CPIC_EXPORT void cminit(unsigned char *conv, unsigned char *, CmInt *rc) {
    Guarded(rc, [&]() -> CmInt {
        if (conv == nullptr)
            return CM_PROGRAM_PARAMETER_CHECK;
        Register(conv, std::make_shared<Conv>());
        return CM_OK;
    });
}

CPIC_EXPORT void cmsct(unsigned char *conv, CmInt *value, CmInt *rc) {
    SetValue(conv, value, rc, CM_BASIC_CONVERSATION, CM_MAPPED_CONVERSATION);
}
CPIC_EXPORT void cmssl(unsigned char *conv, CmInt *value, CmInt *rc) {
    SetValue(conv, value, rc, CM_NONE, CM_CONFIRM);
}
CPIC_EXPORT void cmsst(unsigned char *conv, CmInt *value, CmInt *rc) {
    SetValue(conv, value, rc, 0, 4);
}
CPIC_EXPORT void cmsrt(unsigned char *conv, CmInt *value, CmInt *rc) {
    SetValue(conv, value, rc, CM_RECEIVE_AND_WAIT, CM_RECEIVE_IMMEDIATE);
}
CPIC_EXPORT void cmsptr(unsigned char *conv, CmInt *value, CmInt *rc) {
    SetValue(conv, value, rc, CM_PREP_TO_RECEIVE_SYNC_LEVEL, 2);
}
#ifndef PLEXCORE66_CPIC_WITHOUT_SPM
// Set_Processing_Mode: only blocking calls are offered.
CPIC_EXPORT void cmspm(unsigned char *conv, CmInt *value, CmInt *rc) {
    SetValue(conv, value, rc, CM_BLOCKING, CM_BLOCKING);
}
#endif

CPIC_EXPORT void cmsdt(unsigned char *conv, CmInt *value, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) {
        if (value == nullptr || *value < CM_DEALLOCATE_SYNC_LEVEL || *value > CM_DEALLOCATE_ABEND)
            return CM_PROGRAM_PARAMETER_CHECK;
        std::lock_guard<std::mutex> hold(c.mu);
        c.deallocate_type = *value;
        return CM_OK;
    });
}

CPIC_EXPORT void cmsmn(unsigned char *conv, unsigned char *name, CmInt *length, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) {
        std::lock_guard<std::mutex> hold(c.mu);
        c.mode = TextOf(name, length, 8);
        return CM_OK;
    });
}

CPIC_EXPORT void cmspln(unsigned char *conv, unsigned char *name, CmInt *length, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) {
        std::lock_guard<std::mutex> hold(c.mu);
        c.partner_lu = TextOf(name, length, kLuNameMax);
        return CM_OK;
    });
}

CPIC_EXPORT void cmstpn(unsigned char *conv, unsigned char *name, CmInt *length, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) {
        std::lock_guard<std::mutex> hold(c.mu);
        if (c.allocated)
            return CM_PROGRAM_STATE_CHECK;
        c.tp_name = TextOf(name, length, kTpNameMax);
        return PlainName(c.tp_name) ? CM_OK : CM_PROGRAM_PARAMETER_CHECK;
    });
}

// Allocate: connects to the partner TP's socket and sends the allocation header.
CPIC_EXPORT void cmallc(unsigned char *conv, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) -> CmInt {
        std::lock_guard<std::mutex> hold(c.mu);
        if (c.allocated || c.tp_name.empty())
            return CM_PROGRAM_STATE_CHECK;
        sockaddr_un addr;
        if (!SocketAddress(c.tp_name, &addr))
            return CM_PRODUCT_SPECIFIC_ERROR;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return CM_PRODUCT_SPECIFIC_ERROR;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            int err = errno;
            ::close(fd);
            return err == EAGAIN ? CM_ALLOCATE_FAILURE_RETRY : CM_ALLOCATE_FAILURE_NO_RETRY;
        }
        c.fd = fd;
        std::string header =
            c.tp_name + '\0' + c.partner_lu + '\0' + c.mode + '\0' + LocalLu() + '\0';
        if (!SendFrame(c, kAlloc, reinterpret_cast<const unsigned char *>(header.data()),
                       static_cast<std::uint32_t>(header.size())))
            return CM_ALLOCATE_FAILURE_NO_RETRY;
        c.allocated = true;
        c.send_state = true;
        return CM_OK;
    });
}

// Specify_Local_TP_Name: listens for conversations allocated to the TP name. A socket left
// by a program that ended is taken over; one a live program listens on is refused.
CPIC_EXPORT void cmsltp(unsigned char *name, CmInt *length, CmInt *rc) {
    Guarded(rc, [&]() -> CmInt {
        std::string tp = TextOf(name, length, kTpNameMax);
        sockaddr_un addr;
        if (!PlainName(tp))
            return CM_PROGRAM_PARAMETER_CHECK;
        if (!SocketAddress(tp, &addr))
            return CM_PRODUCT_SPECIFIC_ERROR;
        State &s = Global();
        std::lock_guard<std::mutex> hold(s.mu);
        for (const Listener &l : s.listeners)
            if (l.tp_name == tp)
                return CM_OK;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return CM_PRODUCT_SPECIFIC_ERROR;
        auto *sa = reinterpret_cast<sockaddr *>(&addr);
        if (::bind(fd, sa, sizeof addr) != 0 && errno == EADDRINUSE) {
            int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            bool live = probe >= 0 && ::connect(probe, sa, sizeof addr) == 0;
            if (probe >= 0)
                ::close(probe);
            if (!live)
                ::unlink(addr.sun_path);
            if (live || ::bind(fd, sa, sizeof addr) != 0) {
                ::close(fd);
                return CM_PRODUCT_SPECIFIC_ERROR;
            }
        }
        if (::listen(fd, 16) != 0) {
            ::close(fd);
            return CM_PRODUCT_SPECIFIC_ERROR;
        }
        s.listeners.push_back({tp, fd});
        return CM_OK;
    });
}

// Accept_Conversation: the next conversation allocated to one of the local TP names.
CPIC_EXPORT void cmaccp(unsigned char *conv, CmInt *rc) {
    Guarded(rc, [&]() -> CmInt {
        if (conv == nullptr)
            return CM_PROGRAM_PARAMETER_CHECK;
        std::vector<pollfd> fds;
        {
            State &s = Global();
            std::lock_guard<std::mutex> hold(s.mu);
            for (const Listener &l : s.listeners)
                fds.push_back({l.fd, POLLIN, 0});
        }
        if (fds.empty())
            return CM_PROGRAM_STATE_CHECK;
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return CM_PRODUCT_SPECIFIC_ERROR;
            }
            for (pollfd &p : fds) {
                if ((p.revents & POLLIN) == 0)
                    continue;
                int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                // A peer that connects and says nothing cannot hold the acceptor for long.
                timeval limit{5, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                auto c = std::make_shared<Conv>();
                c->fd = fd;
                unsigned char kind = 0;
                std::vector<unsigned char> payload;
                std::string parts[4];
                if (!ReadFrame(fd, &kind, &payload) || kind != kAlloc ||
                    !ParseAlloc(payload, parts))
                    continue; // c closes the socket
                timeval none{0, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
                c->tp_name = parts[0];
                c->mode = parts[2];
                c->partner_lu = parts[3];
                c->allocated = true;
                Register(conv, std::move(c));
                return CM_OK;
            }
        }
    });
}

// Confirm: asks the partner to confirm and waits for its answer.
CPIC_EXPORT void cmcfm(unsigned char *conv, CmInt *rts, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) -> CmInt {
        if (rts != nullptr)
            *rts = 0;
        {
            std::lock_guard<std::mutex> hold(c.mu);
            if (!c.allocated || !c.send_state)
                return CM_PROGRAM_STATE_CHECK;
        }
        unsigned char kind = 0;
        std::vector<unsigned char> payload;
        if (!SendFrame(c, kConfirm, nullptr, 0) || !ReadFrame(c.fd, &kind, &payload) ||
            kind == kAbend || kind == kEnd) {
            Forget(conv, c);
            return CM_DEALLOCATED_ABEND;
        }
        return kind == kConfirmed ? CM_OK : CM_PRODUCT_SPECIFIC_ERROR;
    });
}

CPIC_EXPORT void cmcfmd(unsigned char *conv, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) {
        return SendFrame(c, kConfirmed, nullptr, 0) ? CM_OK : CM_DEALLOCATED_ABEND;
    });
}

CPIC_EXPORT void cmflus(unsigned char *conv, CmInt *rc) {
    WithConv(conv, rc, [](Conv &) { return CM_OK; });
}

CPIC_EXPORT void cmrts(unsigned char *conv, CmInt *rc) {
    WithConv(conv, rc, [](Conv &) { return CM_OK; });
}

// Prepare_To_Receive: gives the partner the send turn.
CPIC_EXPORT void cmptr(unsigned char *conv, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) -> CmInt {
        std::lock_guard<std::mutex> hold(c.mu);
        if (!c.send_state)
            return CM_PROGRAM_STATE_CHECK;
        c.send_state = false;
        return SendFrame(c, kTurn, nullptr, 0) ? CM_OK : CM_DEALLOCATED_ABEND;
    });
}

// Send_Data: one record, sent at once.
CPIC_EXPORT void cmsend(unsigned char *conv, unsigned char *buffer, CmInt *length, CmInt *rts,
                        CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) -> CmInt {
        if (rts != nullptr)
            *rts = 0;
        if (length == nullptr || *length < 0 || static_cast<std::uint32_t>(*length) > kFrameMax ||
            (buffer == nullptr && *length > 0))
            return CM_PROGRAM_PARAMETER_CHECK;
        {
            std::lock_guard<std::mutex> hold(c.mu);
            if (!c.allocated || !c.send_state)
                return CM_PROGRAM_STATE_CHECK;
        }
        if (!SendFrame(c, kData, buffer, static_cast<std::uint32_t>(*length))) {
            Forget(conv, c);
            return CM_DEALLOCATED_ABEND;
        }
        return CM_OK;
    });
}

// Receive: a record (in pieces when it is longer than the buffer), or a status. In send
// state the send turn goes to the partner first.
CPIC_EXPORT void cmrcv(unsigned char *conv, unsigned char *buffer, CmInt *requested,
                       CmInt *data_received, CmInt *received_length, CmInt *status_received,
                       CmInt *rts, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) -> CmInt {
        if (requested == nullptr || *requested < 0 || data_received == nullptr ||
            received_length == nullptr || status_received == nullptr ||
            (buffer == nullptr && *requested > 0))
            return CM_PROGRAM_PARAMETER_CHECK;
        *data_received = CM_NO_DATA_RECEIVED;
        *received_length = 0;
        *status_received = CM_NO_STATUS_RECEIVED;
        if (rts != nullptr)
            *rts = 0;
        auto deliver = [&](Conv &held) {
            size_t left = held.rest.size() - held.rest_pos;
            size_t n = std::min(left, static_cast<size_t>(*requested));
            if (n > 0)
                std::memcpy(buffer, held.rest.data() + held.rest_pos, n);
            held.rest_pos += n;
            *received_length = static_cast<CmInt>(n);
            if (held.rest_pos < held.rest.size()) {
                *data_received = CM_INCOMPLETE_DATA_RECEIVED;
            } else {
                *data_received = CM_COMPLETE_DATA_RECEIVED;
                held.rest.clear();
                held.rest_pos = 0;
            }
            return CM_OK;
        };
        {
            std::lock_guard<std::mutex> hold(c.mu);
            if (!c.allocated)
                return CM_PROGRAM_STATE_CHECK;
            if (c.rest_pos < c.rest.size())
                return deliver(c);
            if (c.send_state) {
                c.send_state = false;
                if (!SendFrame(c, kTurn, nullptr, 0)) {
                    c.ended = true;
                    return CM_DEALLOCATED_ABEND;
                }
            }
        }
        unsigned char kind = 0;
        std::vector<unsigned char> payload;
        bool got = ReadFrame(c.fd, &kind, &payload);
        std::unique_lock<std::mutex> hold(c.mu);
        if (!got || c.ended || kind == kAbend || kind == kEnd) {
            hold.unlock();
            Forget(conv, c);
            return got && kind == kEnd ? CM_DEALLOCATED_NORMAL : CM_DEALLOCATED_ABEND;
        }
        switch (kind) {
        case kData:
            c.rest = std::move(payload);
            c.rest_pos = 0;
            return deliver(c);
        case kConfirm:
            *status_received = CM_CONFIRM_RECEIVED;
            return CM_OK;
        case kTurn:
            c.send_state = true;
            *status_received = CM_SEND_RECEIVED;
            return CM_OK;
        default:
            return CM_PRODUCT_SPECIFIC_ERROR;
        }
    });
}

// Deallocate: ends the conversation, normally or abnormally as its deallocate type says.
CPIC_EXPORT void cmdeal(unsigned char *conv, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) -> CmInt {
        CmInt type;
        bool allocated;
        {
            std::lock_guard<std::mutex> hold(c.mu);
            type = c.deallocate_type;
            allocated = c.allocated;
        }
        bool sent =
            allocated && SendFrame(c, type == CM_DEALLOCATE_ABEND ? kAbend : kEnd, nullptr, 0);
        Forget(conv, c);
        return !allocated || sent ? CM_OK : CM_DEALLOCATED_ABEND;
    });
}

// Cancel_Conversation: ends the conversation at once; a call waiting on it in another
// thread returns, and the partner sees the conversation end abnormally. Nothing is sent:
// a partner that reads nothing cannot hold the cancel.
CPIC_EXPORT void cmcanc(unsigned char *conv, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &c) -> CmInt {
        Forget(conv, c);
        return CM_OK;
    });
}

namespace {

void Extract(unsigned char *conv, unsigned char *out, CmInt *length, CmInt *rc,
             std::string Conv::*field) {
    WithConv(conv, rc, [&](Conv &c) -> CmInt {
        if (out == nullptr || length == nullptr)
            return CM_PROGRAM_PARAMETER_CHECK;
        std::lock_guard<std::mutex> hold(c.mu);
        const std::string &text = c.*field;
        std::memcpy(out, text.data(), text.size());
        *length = static_cast<CmInt>(text.size());
        return CM_OK;
    });
}

} // namespace

CPIC_EXPORT void cmepln(unsigned char *conv, unsigned char *name, CmInt *length, CmInt *rc) {
    Extract(conv, name, length, rc, &Conv::partner_lu);
}

CPIC_EXPORT void cmetpn(unsigned char *conv, unsigned char *name, CmInt *length, CmInt *rc) {
    Extract(conv, name, length, rc, &Conv::tp_name);
}

// Wait_For_Conversation: no call is ever left outstanding, so there is nothing to wait for.
CPIC_EXPORT void cmwait(unsigned char *conv, CmInt *conv_rc, CmInt *rc) {
    WithConv(conv, rc, [&](Conv &) {
        if (conv_rc != nullptr)
            *conv_rc = CM_PROGRAM_STATE_CHECK;
        return CM_PROGRAM_STATE_CHECK;
    });
}
