// The completion port the multiplexer stands on: posting, taking, associating
// descriptors and closing.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/completion_port.h"
#include "platform/lasterror.h"

namespace {

using namespace plex::platform;

// Gives each test a fresh port. A test that closes the port itself must set the pointer to null,
// or TearDown would close it a second time.
struct PortFixture : ::testing::Test {
    CompletionPort *port = nullptr;
    void SetUp() override {
        int error = 0;
        port = PortCreate(&error);
        ASSERT_NE(port, nullptr) << error;
    }
    void TearDown() override {
        if (port != nullptr)
            Close(port);
    }
};

TEST_F(PortFixture, PacketsComeOutFirstInFirstOutWithTheirResults) {
    Overlapped records[3] = {};
    EXPECT_EQ(PortPost(port, &records[0], 10, true, 0), 0);
    EXPECT_EQ(PortPost(port, &records[1], 20, false, kSockConnReset), 0);
    EXPECT_EQ(PortPost(port, &records[2], 30, true, 0), 0);
    // A record can be queued only once at a time, so the second post of records[1] is refused and
    // its first result, 20 bytes with a reset, stays as it was.
    EXPECT_EQ(PortPost(port, &records[1], 0, true, 0), kOsInvalidParameter) << "queued already";
    std::uint32_t bytes = 0;
    bool success = false;
    // Cleared first, so that the reset code checked below must come from taking the failed packet.
    SetSocketError(0);
    EXPECT_EQ(PortGet(port, 0, &bytes, &success), &records[0]);
    EXPECT_EQ(bytes, 10u);
    EXPECT_TRUE(success);
    EXPECT_FALSE(PortHolds(&records[0]));
    EXPECT_TRUE(PortHolds(&records[1]));
    EXPECT_EQ(PortGet(port, 0, &bytes, &success), &records[1]);
    EXPECT_EQ(bytes, 20u);
    EXPECT_FALSE(success);
    EXPECT_EQ(GetSocketError(), kSockConnReset);
    // A wait of -1 has no time limit; it returns at once here because a packet is queued. The two
    // calls after it show null both for a pure poll and for a wait that runs out.
    EXPECT_EQ(PortGet(port, -1, &bytes, &success), &records[2]);
    EXPECT_EQ(PortGet(port, 0, &bytes, &success), nullptr);
    EXPECT_EQ(PortGet(port, 20, &bytes, &success), nullptr);
    // Taken, a record may be posted again.
    EXPECT_EQ(PortPost(port, &records[0], 1, true, 0), 0);
    EXPECT_EQ(PortGet(port, 0, &bytes, &success), &records[0]);
}

TEST_F(PortFixture, CloseDropsQueuedPacketsAndLeavesTheRecords) {
    Overlapped records[2] = {};
    PortPost(port, &records[0], 0, true, 0);
    PortPost(port, &records[1], 0, true, 0);
    EXPECT_EQ(Close(port), 0);
    port = nullptr;
    // PortHolds needs just the record, so it can still be asked after the port is gone. The
    // records belong to the caller and must be marked as free again.
    EXPECT_FALSE(PortHolds(&records[0]));
    EXPECT_FALSE(PortHolds(&records[1]));
}

TEST_F(PortFixture, EachPacketGoesToOneOfSeveralWaiters) {
    constexpr int kWaiters = 4, kPackets = 4000;
    // Sized once, up front: the port works with the records' addresses, and a waiter finds a
    // packet's index by subtracting the start of the array. The last four records are the stop
    // packets.
    std::vector<Overlapped> records(kPackets + kWaiters);
    std::vector<std::atomic<int>> taken(records.size());
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; w++)
        waiters.emplace_back([&] {
            for (;;) {
                std::uint32_t bytes = 0;
                bool success = false;
                Overlapped *r = PortGet(port, -1, &bytes, &success);
                ASSERT_NE(r, nullptr);
                taken[static_cast<size_t>(r - records.data())]++;
                if (r - records.data() >= kPackets)
                    return; // one stop packet per waiter
            }
        });
    std::vector<std::thread> posters;
    for (int p = 0; p < 2; p++)
        posters.emplace_back([&, p] {
            // The two posters share the packets without overlap: one posts 0, 2, ... 3998 and the
            // other 1, 3, ... 3999.
            for (int i = p; i < kPackets; i += 2)
                ASSERT_EQ(PortPost(port, &records[static_cast<size_t>(i)], 0, true, 0), 0);
        });
    // The posters must finish before the stop packets are queued. As packets leave in order, a
    // waiter then meets a stop only after all 4000 others have been taken; an earlier stop could
    // end the waiters with packets still queued.
    for (auto &t : posters)
        t.join();
    for (int w = 0; w < kWaiters; w++)
        PortPost(port, &records[static_cast<size_t>(kPackets + w)], 0, true, 0);
    for (auto &t : waiters)
        t.join();
    // A count of 0 would be a lost packet and 2 a packet handed to two waiters. The stop packets
    // are counted too.
    for (size_t i = 0; i < taken.size(); i++)
        EXPECT_EQ(taken[i], 1) << "packet " << i;
}

// Stands in for a window registration and notes which descriptors it is told to forget.
struct Window final : FdHolder {
    Window() : FdHolder(FdHolderKind::kWindow) {}
    void Forget(int fd) noexcept override { forgotten.push_back(fd); }
    std::vector<int> forgotten;
};

TEST_F(PortFixture, ADescriptorHasOneHolderAndLeavesItWhenClosed) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(PortAssociate(port, fds[0]), 0);
    // A second association is refused even by the same port, and below by another port as well.
    EXPECT_EQ(PortAssociate(port, fds[0]), kOsInvalidParameter);
    EXPECT_EQ(PortAssociate(port, -1), kOsInvalidParameter);
    int error = 0;
    CompletionPort *other = PortCreate(&error);
    EXPECT_EQ(PortAssociate(other, fds[0]), kOsInvalidParameter);
    // A window registration is refused a descriptor a port holds, and the other way.
    Window window;
    // FdClaim reports the conflict as an errno value, while PortAssociate uses its own error code
    // for the same rule.
    EXPECT_EQ(FdClaim(fds[0], &window), EEXIST);
    EXPECT_EQ(FdClaim(fds[1], &window), 0);
    EXPECT_EQ(PortAssociate(port, fds[1]), kOsInvalidParameter);
    FdHolderKind kind{};
    ASSERT_TRUE(FdHeld(fds[0], &kind));
    EXPECT_EQ(kind, FdHolderKind::kPort);

    // The socket close takes the descriptor out of its port: its number, given out
    // again, can be associated anew.
    int number = fds[0];
    EXPECT_EQ(XutWinCloseSocket(fds[0]), 0);
    EXPECT_FALSE(FdHeld(number, nullptr));
    // dup returns the lowest free number, which is the one just closed. Had the old association
    // survived, the new descriptor would be refused.
    int again = dup(fds[1]);
    ASSERT_EQ(again, number);
    EXPECT_EQ(PortAssociate(other, again), 0);
    EXPECT_EQ(XutWinCloseSocket(fds[1]), 0);
    // The window hears only of the descriptor it held, not of the one the port held.
    EXPECT_EQ(window.forgotten, std::vector<int>{fds[1]});
    // A closed port lets its descriptors go.
    Close(other);
    // Closing the port ends the association but leaves the descriptor open, so the test closes it
    // itself.
    EXPECT_FALSE(FdHeld(again, nullptr));
    close(again);
}

TEST_F(PortFixture, OverlappedReceivesCompleteInStartingOrderFromReadiness) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(PortAssociate(port, fds[0]), 0);
    Overlapped zero = {}, first = {}, second = {};
    unsigned char a[4], b[4];
    // The zero-length receive is started first and must also complete first. It takes no bytes, so
    // all eight remain for the two receives behind it.
    EXPECT_EQ(PortStartRecv(port, fds[0], nullptr, 0, &zero), 0);
    EXPECT_EQ(PortStartRecv(port, fds[0], a, sizeof a, &first), 0);
    EXPECT_EQ(PortStartRecv(port, fds[0], b, sizeof b, &second), 0);
    // A record that is still pending cannot start another receive.
    EXPECT_EQ(PortStartRecv(port, fds[0], b, sizeof b, &second), kSockInvalid) << "pending";
    std::uint32_t bytes = 0;
    bool success = false;
    EXPECT_EQ(PortGet(port, 0, &bytes, &success), nullptr) << "nothing to read yet";
    // Eight bytes fill both four-byte buffers: "abcd" goes to the receive started first and "efgh"
    // to the second.
    ASSERT_EQ(write(fds[1], "abcdefgh", 8), 8);
    // A zero-length receive completes once the socket is readable, with 0 bytes.
    EXPECT_EQ(PortGet(port, 5000, &bytes, &success), &zero);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(PortGet(port, 5000, &bytes, &success), &first);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(PortGet(port, 5000, &bytes, &success), &second);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(a), 4) +
                  std::string(reinterpret_cast<char *>(b), 4),
              "abcdefgh");
    // A descriptor closed under a pending receive ends it aborted.
    EXPECT_EQ(PortStartRecv(port, fds[0], a, sizeof a, &first), 0);
    XutWinCloseSocket(fds[0]);
    // A wait of 0 is enough, because the aborted completion is already queued when the socket
    // close returns.
    EXPECT_EQ(PortGet(port, 0, &bytes, &success), &first);
    EXPECT_FALSE(success);
    EXPECT_EQ(GetSocketError(), kSockOperationAborted);
    EXPECT_EQ(PortStartRecv(port, fds[1] + 1000, a, sizeof a, &first), kSockInvalid)
        << "not associated";
    close(fds[1]);
}

} // namespace
