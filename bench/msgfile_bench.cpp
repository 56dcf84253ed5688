// Binary message files, the spool's path: writing and reading the typical ten-field message
// one packet at a time, against write(2) and read(2) of the same packet bytes to a file in
// the same folder. Each benchmark reports a checksum of what it wrote or read.
#include <plexcore/xmsg.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Keeps the written files bounded and sets how many packets the read files hold.
constexpr int kPackets = 4096; // a file's worth, then it starts over

const X_INT4 kArray[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const std::uint8_t kBinary[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// Finds or creates the type on the first call and keeps it for the rest of the process. The lookup
// comes first, so a type already registered under the name is used instead of being created again.
XmsgMt Type() {
    static XmsgMt mt = [] {
        XmsgMt made = XmsgMtLookup("bench_file_quote");
        return made != nullptr ? made : XmsgMtCreate("bench_file_quote", 8081, "verbose");
    }();
    return mt;
}

// Only the first field varies, which lets FileRead add up a different number for each packet. The
// caller must destroy the message.
Xmsg Typical(X_INT4 n) {
    Xmsg msg = XmsgCreate(Type());
    XmsgAppendInt4(msg, n);
    XmsgAppendInt8(msg, 1LL << 40);
    XmsgAppendReal8(msg, 101.25);
    XmsgAppendTimestamp(msg, 1.7e9);
    XmsgAppendBool(msg, 1);
    XmsgAppendStr(msg, "ACME");
    XmsgAppendStr(msg, "NYSE");
    XmsgAppendStr(msg, "a forty character string of market data!");
    XmsgAppendInt4Array(msg, kArray, 8);
    XmsgAppendBinary(msg, kBinary, 64);
    return msg;
}

// Makes the folder on first use and returns the same one afterwards, so all benchmarks write to
// the same file system. An unset or empty TMPDIR falls back to /tmp.
const std::string &Dir() {
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/msgfile-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real path once it
        // succeeds.
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return dir;
}

// The packet bytes of the typical message, as the file holds them.
std::vector<char> PacketBytes() {
    std::string path = Dir() + "/one.bin";
    Xmsg msg = Typical(1);
    XmsgFile f = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_BINARY);
    XmsgFileWrite(f, msg);
    // The file is closed before it is opened again below, so that the read meets a finished
    // packet.
    XmsgFileDestroy(f);
    XmsgDestroy(msg);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> bytes(4096);
    // Starting at offset 16 leaves out what the file holds ahead of its first packet. The buffer
    // is then cut to the bytes really read; a failed read leaves it empty.
    ssize_t n = pread(fd, bytes.data(), bytes.size(), 16);
    close(fd);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

void FileWrite(benchmark::State &state) {
    std::string path = Dir() + "/write.bin";
    // One message serves all passes, so building it is not part of the measured write.
    Xmsg msg = Typical(7);
    XmsgFile f = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_BINARY);
    int written = 0;
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        if (!XmsgFileWrite(f, msg))
            state.SkipWithError("write failed");
        // 7 is the message's first field, so the checksum is seven times the number of passes.
        checksum += 7;
        // After 4096 writes the file is closed and created anew with the timer stopped, so neither
        // step counts as writing.
        if (++written == kPackets) {
            state.PauseTiming();
            XmsgFileDestroy(f);
            f = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_BINARY);
            written = 0;
            state.ResumeTiming();
        }
    }
    XmsgFileDestroy(f);
    XmsgDestroy(msg);
    state.counters["checksum"] = static_cast<double>(checksum);
    state.SetItemsProcessed(state.iterations());
}

void SyscallWrite(benchmark::State &state) {
    std::vector<char> packet = PacketBytes();
    std::string path = Dir() + "/write.raw";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int written = 0;
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        // write may take fewer bytes than asked without reporting an error, so anything but the
        // full size counts as a failure.
        if (write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
            state.SkipWithError("write failed");
        // Adds the packet's first byte, not the first field, so this total is not meant to equal
        // that of FileWrite.
        checksum += static_cast<std::uint8_t>(packet[0]);
        if (++written == kPackets) {
            state.PauseTiming();
            // Truncating doesn't move the file offset. Without the seek the next write would land
            // where the old data ended and leave a hole before it.
            if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
                state.SkipWithError("truncate failed");
            written = 0;
            state.ResumeTiming();
        }
    }
    close(fd);
    state.counters["checksum"] = static_cast<double>(checksum);
    state.SetItemsProcessed(state.iterations());
}

// Writes 4096 messages whose first fields run from 0 to 4095, then closes the file so that it is
// complete when FileRead opens it.
std::string FullFile() {
    std::string path = Dir() + "/read.bin";
    XmsgFile f = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_BINARY);
    for (int i = 0; i < kPackets; i++) {
        Xmsg msg = Typical(i);
        XmsgFileWrite(f, msg);
        XmsgDestroy(msg);
    }
    XmsgFileDestroy(f);
    return path;
}

void FileRead(benchmark::State &state) {
    std::string path = FullFile();
    XmsgFile f = XmsgFileCreate(path.c_str(), X_MSG_FILE_READ);
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        Xmsg msg = nullptr;
        // A failed read is first taken as the end of the file: the file is reopened with the timer
        // stopped and read once more. Only a second failure in a row is reported as an error.
        if (!XmsgFileRead(f, &msg)) {
            state.PauseTiming();
            XmsgFileDestroy(f);
            f = XmsgFileCreate(path.c_str(), X_MSG_FILE_READ);
            state.ResumeTiming();
            if (!XmsgFileRead(f, &msg)) {
                state.SkipWithError("read failed");
                break;
            }
        }
        X_INT4 first = 0;
        XmsgNextInt4(msg, &first);
        // One full trip through the file adds 0 + 1 + ... + 4095 = 8386560, so a skipped or
        // repeated packet would show in the total.
        checksum += static_cast<std::uint64_t>(first);
        // Each read hands over a new message, so its release belongs to the timed cost of a pass.
        XmsgDestroy(msg);
    }
    XmsgFileDestroy(f);
    state.counters["checksum"] = static_cast<double>(checksum);
    state.SetItemsProcessed(state.iterations());
}

void SyscallRead(benchmark::State &state) {
    std::vector<char> packet = PacketBytes();
    std::string path = Dir() + "/read.raw";
    // Opened for both reading and writing, because the same descriptor first fills the file and is
    // then read back.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int i = 0; i < kPackets; i++)
        if (write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
            std::abort();
    // The writes left the offset at the end of the file; the reads have to start at the front.
    lseek(fd, 0, SEEK_SET);
    std::vector<char> buffer(packet.size());
    int read_count = 0;
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        // The length word first, then the rest, as a reader of packets must.
        if (read(fd, buffer.data(), 4) != 4 || read(fd, buffer.data() + 4, buffer.size() - 4) !=
                                                   static_cast<ssize_t>(buffer.size() - 4))
            state.SkipWithError("read failed");
        checksum += static_cast<std::uint8_t>(buffer[0]);
        // Rewinds after the last packet, before a read can meet the end of the file, so a short
        // read above is always a failure. The seek is timed, but happens only once in 4096 passes.
        if (++read_count == kPackets) {
            lseek(fd, 0, SEEK_SET);
            read_count = 0;
        }
    }
    close(fd);
    state.counters["checksum"] = static_cast<double>(checksum);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(FileWrite);
BENCHMARK(SyscallWrite);
BENCHMARK(FileRead);
BENCHMARK(SyscallRead);
