// The raw tcp peer.
#include "tests/support/raw_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plex::test {

std::string InitHeader(std::uint32_t version, std::uint32_t length, std::uint32_t int_format,
                       std::uint32_t real_format) {
    std::uint32_t words[4] = {htonl(version), htonl(length), htonl(int_format), htonl(real_format)};
    return std::string(reinterpret_cast<const char *>(words), sizeof words);
}

// Word 0 is the first four bytes, so word 2 needs a header of at least 12 bytes. A shorter header
// yields 0, which the caller cannot tell from a word that really is 0.
std::uint32_t HeaderWord(const std::string &header, int word) {
    std::uint32_t w = 0;
    if (header.size() >= static_cast<std::size_t>(4 * (word + 1)))
        std::memcpy(&w, header.data() + 4 * word, 4);
    return ntohl(w);
}

namespace {

bool FillAddress(const char *addr, int port, sockaddr_in *sa) {
    std::memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<std::uint16_t>(port));
    return inet_pton(AF_INET, addr, &sa->sin_addr) == 1;
}

} // namespace

// Join comes first because the script thread works on these descriptors; closing them earlier
// would pull them away from a running script.
RawPeer::~RawPeer() {
    Join();
    Close();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

// Watches the connection when there is one and the listening socket otherwise, so Accept, Recv and
// WaitClosed can share it. The end time is fixed once, so a poll restarted after EINTR gets only
// what is left: with a deadline of 0.5, 500 ms in total. A hang-up or socket error also returns
// true, and the caller's next recv or accept then reports it.
bool RawPeer::WaitFd(short events) {
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(deadline * 1000.0));
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left < 0)
            return false;
        pollfd p{fd_ >= 0 ? fd_ : listen_fd_, events, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool RawPeer::Listen(const char *addr) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return false;
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was, for
    // port().
    sockaddr_in sa;
    if (!FillAddress(addr, 0, &sa) ||
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(listen_fd_, 8) != 0)
        return false;
    socklen_t len = sizeof sa;
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return false;
    port_ = ntohs(sa.sin_port);
    return true;
}

// Close an earlier connection before accepting again: while fd_ is open WaitFd watches it instead
// of the listening socket, and accept4 would overwrite it.
bool RawPeer::Accept() {
    if (listen_fd_ < 0 || !WaitFd(POLLIN))
        return false;
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ >= 0) {
        int on = 1;
        // Without this, Nagle's algorithm could hold back the small writes of SendEachByte and
        // merge them.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd_ >= 0;
}

bool RawPeer::Connect(int port, const char *from, const char *addr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in sa;
    // Only the source address is fixed here; port 0 leaves the source port to the system.
    if (from != nullptr) {
        if (!FillAddress(from, 0, &sa) || bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa))
            return false;
    }
    if (!FillAddress(addr, port, &sa) ||
        connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return false;
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool RawPeer::Send(const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would by
        // default end the whole test program. A partial write goes round the loop again from done.
        ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawPeer::SendEachByte(const std::string &bytes) {
    for (char c : bytes)
        if (!Send(std::string(1, c)))
            return false;
    return true;
}

// Each round starts a new WaitFd, so the deadline limits each gap between arrivals and not the
// whole read.
std::string RawPeer::Recv(std::size_t count) {
    std::string got;
    char buf[4096];
    while (got.size() < count) {
        if (!WaitFd(POLLIN))
            break;
        // Asks for no more than is missing, so bytes beyond count stay in the socket for the next
        // call. For a count of 5000 the first recv asks for 4096 and, if that is filled, the
        // second for 904.
        std::size_t want = std::min(sizeof buf, count - got.size());
        ssize_t n = recv(fd_, buf, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool RawPeer::WaitClosed(std::string *rest) {
    char buf[4096];
    for (;;) {
        if (!WaitFd(POLLIN))
            return false;
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A receive error such as a connection reset counts as closed too, not just an orderly
        // end.
        if (n <= 0)
            return true;
        if (rest != nullptr)
            rest->append(buf, static_cast<std::size_t>(n));
    }
}

void RawPeer::Close() {
    if (fd_ >= 0)
        close(fd_);
    // Makes a second Close harmless and turns WaitFd back to the listening socket.
    fd_ = -1;
}

void RawPeer::Start(std::function<void(RawPeer &)> script) {
    // Assigning to a std::thread that is still joinable ends the program, so an earlier script has
    // to finish first.
    Join();
    thread_ = std::thread([this, script = std::move(script)] { script(*this); });
}

void RawPeer::Join() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace plex::test
