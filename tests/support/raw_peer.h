// A raw tcp peer for connection tests: plain loopback sockets that write and read exact
// bytes, each wait bounded by a deadline, and a thread of its own to run a script in.
// It plays either side: it listens (the library connects) or connects (the library
// accepts), optionally from another loopback address such as 127.0.0.2.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace plex::test {

// A 16-byte init header: four 32-bit words in network byte order.
std::string InitHeader(std::uint32_t version, std::uint32_t length, std::uint32_t int_format,
                       std::uint32_t real_format);
// The words of a header, from network byte order.
std::uint32_t HeaderWord(const std::string &header, int word);

class RawPeer {
  public:
    RawPeer() = default;
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    // Listens on addr, port 0; port() tells the port. Accept takes one connection.
    bool Listen(const char *addr = "127.0.0.1");
    int port() const { return port_; }
    bool Accept();
    // Connects to addr:port, bound first to the local address from when given.
    bool Connect(int port, const char *from = nullptr, const char *addr = "127.0.0.1");

    // Writes all bytes, or each byte with a write of its own.
    bool Send(const std::string &bytes);
    bool SendEachByte(const std::string &bytes);
    // Reads exactly count bytes; fewer when the deadline passed or the other side closed.
    std::string Recv(std::size_t count);
    // Reads until the other side closes (true) or the deadline passes (false); what came
    // meanwhile goes to *rest when given.
    bool WaitClosed(std::string *rest = nullptr);
    // Closes the connection (the listening socket stays).
    void Close();

    // Runs script in the peer's thread; Join waits for it (the destructor joins too).
    void Start(std::function<void(RawPeer &)> script);
    void Join();

    int fd() const { return fd_; }
    // Seconds each wait may take.
    double deadline = 30.0;

  private:
    bool WaitFd(short events);

    int listen_fd_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

} // namespace plex::test
