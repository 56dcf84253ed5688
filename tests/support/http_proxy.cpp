// The loopback HTTP CONNECT proxy of the proxy link tests.
#include "tests/support/http_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace plex::test {

namespace {

// Sends the whole buffer, since send may take fewer bytes than asked: each pass moves on by what
// was taken. MSG_NOSIGNAL makes a write to a closed connection fail here instead of raising
// SIGPIPE, which would end the test process.
bool SendAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Returns a connected socket that the caller must close, or -1. Only the first IPv4 address found
// is tried.
int ConnectTo(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    // Freed only now because connect reads the address out of this list.
    freeaddrinfo(found);
    return fd;
}

// Copies bytes both ways until one side ends.
void Relay(int a, int b) {
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0)
            return;
        for (int i = 0; i < 2; i++) {
            // POLLHUP and POLLERR count as well: recv then reports the end or the error and the
            // relay stops, where skipping them would make poll return at once forever.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !SendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n)))
                return;
        }
    }
}

} // namespace

HttpConnectProxy::HttpConnectProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one at bind and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

// The order matters: shutdown wakes a Serve still waiting in accept4, join lets it finish, and
// only then is the descriptor closed, so its number cannot be reused under the thread. A running
// relay is not cut short; join waits for it.
HttpConnectProxy::~HttpConnectProxy() {
    if (listener_ >= 0)
        shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

void HttpConnectProxy::Serve() {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // The request head, byte by byte so that nothing after the empty line is taken.
    std::string head;
    char c = 0;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos &&
           recv(client, &c, 1, 0) == 1)
        head += c;
    // Without a line end, find gives npos and the whole head is kept.
    request_ = head.substr(0, head.find("\r\n"));
    char host[256] = {0}, port[16] = {0};
    int dest = -1;
    if (std::sscanf(request_.c_str(), "CONNECT %255[^:]:%15s HTTP/1.", host, port) == 2)
        dest = ConnectTo(host, port);
    if (dest < 0) {
        const char refused[] = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
        SendAll(client, refused, sizeof refused - 1);
        close(client);
        return;
    }
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (SendAll(client, ok, sizeof ok - 1))
        Relay(client, dest);
    close(dest);
    close(client);
}

} // namespace plex::test
