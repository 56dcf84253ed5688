// A small HTTP CONNECT proxy on loopback for the proxy link tests: it accepts one client,
// reads its "CONNECT host:port HTTP/1.x" request up to the empty line, connects to that
// destination, answers "HTTP/1.1 200 Connection established" (or 502 when the
// destination refuses) and then relays bytes both ways until either side closes.
#pragma once

#include <string>
#include <thread>

namespace plex::test {

class HttpConnectProxy {
  public:
    // Listens on a loopback port the system gives; port() is -1 when that failed.
    HttpConnectProxy();
    // Closes the listening socket and waits for the relay to end.
    ~HttpConnectProxy();
    HttpConnectProxy(const HttpConnectProxy &) = delete;
    HttpConnectProxy &operator=(const HttpConnectProxy &) = delete;

    int port() const { return port_; }
    // Waits until the relay has ended (the client or the destination closed).
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // The request line the client sent; read it after Join().
    const std::string &request() const { return request_; }

  private:
    void Serve();
    int listener_ = -1;
    int port_ = -1;
    std::string request_;
    std::thread thread_;
};

} // namespace plex::test
