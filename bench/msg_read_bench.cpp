// Reading messages back: the round trip of the typical ten-field message (build,
// serialise, deserialise, read every field), against memcpy of the same bytes there and
// back and, when it is installed, msgpack-c packing and unpacking the same ten values;
// the first read of a big-endian message (with conversion) against a second read; and
// the read list against ten single reads. Every run reports a checksum of what it read.
#include <plexcore/xmsg.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/msg_support.h"
#include "messages/msg.h"
#include "tests/support/packet.h"

#ifdef PLEX_HAVE_MSGPACK
#define MSGPACK_NO_BOOST
#include <msgpack.hpp>
#endif

namespace {

using plex::bench::AppendTen;
using plex::bench::kArray;
using plex::bench::kBinary;
using plex::bench::kLong;
using plex::bench::Type;

// Reads the ten fields from the first with single reads; a checksum of the values, or -1.
double ReadTen(Xmsg msg) {
    X_INT4 i4 = 0, b = 0, n = 0, nb = 0;
    X_INT8 i8 = 0;
    X_REAL8 r8 = 0, ts = 0;
    X_STR s1 = nullptr, s2 = nullptr, s3 = nullptr;
    X_INT4 *array = nullptr;
    X_PTR bin = nullptr;
    // Field 0 is made current first, so the same message can be read any number of times;
    // ReadLocal and the second_read run rely on that. The calls must keep the order in which
    // AppendTen and BigEndianPacket lay down the fields, and the first one that fails ends the
    // chain with -1.
    if (!XmsgSetCurrent(msg, 0) || !XmsgNextInt4(msg, &i4) || !XmsgNextInt8(msg, &i8) ||
        !XmsgNextReal8(msg, &r8) || !XmsgNextTimestamp(msg, &ts) || !XmsgNextBool(msg, &b) ||
        !XmsgNextStr(msg, &s1) || !XmsgNextStr(msg, &s2) || !XmsgNextStr(msg, &s3) ||
        !XmsgNextInt4Array(msg, &array, &n) || !XmsgNextBinary(msg, &bin, &nb))
        return -1;
    // Every term is positive, so a good read can't be mistaken for -1. The ten values give 42 +
    // 2^40 + 101.25 + 1.7e9 + 1 + 65 ('A') + 78 ('N') + 97 ('a') + 8 + 1 + 64 = 1101211628233.25.
    // The cast of i8 makes the rest of the sum floating point, and array[n - 1] needs at least one
    // element.
    return i4 + static_cast<double>(i8) + r8 + ts + b + s1[0] + s2[0] + s3[0] + array[n - 1] +
           static_cast<const std::uint8_t *>(bin)[0] + nb;
}

// Fetches the ten fields with a single call and adds them up just as ReadTen does, so the
// checksums of the two ReadLocal runs can be compared directly.
double ReadTenByList(Xmsg msg) {
    X_INT4 i4 = 0, b = 0, n = 0, nb = 0;
    X_INT8 i8 = 0;
    X_REAL8 r8 = 0, ts = 0;
    X_STR s1 = nullptr, s2 = nullptr, s3 = nullptr;
    X_INT4 *array = nullptr;
    X_PTR bin = nullptr;
    // Each type number is followed by the address for its value; the array (8) and the binary (2)
    // take a second address for their length. The final 0 ends the list. The compiler can't check
    // these pairs, so a number and its variable must be changed together.
    if (!XmsgSetCurrent(msg, 0) || !XmsgRead(msg, 7, &i4, 9, &i8, 13, &r8, 71, &ts, 75, &b, 3, &s1,
                                             3, &s2, 3, &s3, 8, &array, &n, 2, &bin, &nb, 0))
        return -1;
    return i4 + static_cast<double>(i8) + r8 + ts + b + s1[0] + s2[0] + s3[0] + array[n - 1] +
           static_cast<const std::uint8_t *>(bin)[0] + nb;
}

// Times the whole trip in one buffer, which is created once outside the loop, while both messages
// are created and destroyed in each pass and so count in the time.
void RoundTripReadBack(benchmark::State &state) {
    XmsgMt mt = Type();
    XutBuf buf = XutBufCreate(1024);
    double sum = 0;
    for (auto _ : state) {
        Xmsg msg = XmsgCreate(mt);
        AppendTen(msg);
        // Both marks go back to zero, so each pass writes and reads a single message from the
        // start of the reused buffer.
        buf->size = 0;
        buf->read_position = 0;
        XmsgBufMsgSerialize(buf, msg);
        Xmsg back = XmsgBufMsgDeserializeEx(buf, 0, nullptr, 0, 0);
        double got = back != nullptr ? ReadTen(back) : -1;
        // Catches a null message and a failed field read alike, since both yield -1. SkipWithError
        // only marks the run as failed; leaving the range-for loop takes the break.
        if (got < 0) {
            state.SkipWithError("round trip failed");
            break;
        }
        sum += got;
        XmsgDestroy(back);
        XmsgDestroy(msg);
    }
    // Divided by the passes, the sum should come out near 1.1012e12 however many iterations the
    // library chose.
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XutBufDestroy(buf);
}

// The floor: the serialised bytes copied there and back.
void MemcpyRoundTrip(benchmark::State &state) {
    // The message is built and serialised once before the loop, so that only the two copies are
    // timed.
    Xmsg msg = XmsgCreate(Type());
    AppendTen(msg);
    XutBuf buf = XutBufCreate(1024);
    XmsgBufMsgSerialize(buf, msg);
    std::vector<std::uint8_t> there(static_cast<size_t>(buf->size)), back(there.size());
    for (auto _ : state) {
        std::memcpy(there.data(), buf->data, there.size());
        benchmark::ClobberMemory();
        std::memcpy(back.data(), there.data(), back.size());
        // Exposes the target's address to the compiler; the clobber after it then counts as a
        // possible reader of those bytes, so the copy can't be removed as unused.
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(there.size());
    XutBufDestroy(buf);
    XmsgDestroy(msg);
}

#ifdef PLEX_HAVE_MSGPACK
// Packs, unpacks and reads the same ten values in each pass, with the one buffer emptied and used
// again.
void MsgpackRoundTrip(benchmark::State &state) {
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pack(&buffer);
    double sum = 0;
    for (auto _ : state) {
        buffer.clear();
        // The header announces ten elements, and PackTen must add exactly that many; its nested
        // array of eight integers counts as one, at index 8.
        pack.pack_array(10);
        plex::bench::PackTen(pack);
        // The handle owns the unpacked objects. The references a and ints point into them, so it
        // has to live until the sum is done.
        msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
        const msgpack::object_array &a = handle.get().via.array;
        const msgpack::object_array &ints = a.ptr[8].via.array;
        // Adds the same terms as ReadTen, so both checksums should agree. The binary's first byte
        // is cast because msgpack-c hands it out as char, which may be signed.
        sum += a.ptr[0].as<int>() + static_cast<double>(a.ptr[1].as<long long>()) +
               a.ptr[2].as<double>() + a.ptr[3].as<double>() + (a.ptr[4].as<bool>() ? 1 : 0) +
               a.ptr[5].via.str.ptr[0] + a.ptr[6].via.str.ptr[0] + a.ptr[7].via.str.ptr[0] +
               ints.ptr[ints.size - 1].as<int>() +
               static_cast<std::uint8_t>(a.ptr[9].via.bin.ptr[0]) + a.ptr[9].via.bin.size;
    }
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
}
#endif

// The ten fields as a big-endian writer sends them.
std::vector<std::uint8_t> BigEndianPacket() {
    using plex::test::FieldAreaBuilder;
    using plex::test::kInline;
    using plex::test::kOffset;
    using plex::test::PutWord;
    constexpr unsigned kIeee = plex::test::kRealIeee;
    FieldAreaBuilder area(true);
    std::uint8_t v[8];
    // From here on, values and order mirror AppendTen, so that ReadTen accepts this packet too and
    // gives the same checksum.
    PutWord(v, 42, 4, true);
    area.Inline(7, 4, v, 4, kInline | kIeee);
    PutWord(v, 1ULL << 40, 8, true);
    area.Inline(9, 8, v, 8, kInline | kIeee);
    double r = 101.25, t = 1.7e9;
    std::uint64_t bits;
    // Copies the double's bit pattern into an integer, which PutWord can then lay out byte by byte
    // like any other word.
    std::memcpy(&bits, &r, 8);
    PutWord(v, bits, 8, true);
    area.Inline(13, 8, v, 8, kInline | kIeee);
    std::memcpy(&bits, &t, 8);
    PutWord(v, bits, 8, true);
    area.Inline(71, 8, v, 8, kInline | kIeee);
    PutWord(v, 1, 4, true);
    area.Inline(75, 4, v, 4, kInline | kIeee);
    // Five bytes are the four letters and the terminating zero; the long string below is likewise
    // 40 characters plus one.
    area.Inline(3, 5, "ACME", 5, kInline | kIeee);
    area.Inline(3, 5, "NYSE", 5, kInline | kIeee);
    area.Placed(3, kLong, 41, 1, kOffset | kIeee);
    // Eight integers of four bytes fill the 32 bytes; element i starts at 4 * i, so the last one
    // takes bytes 28 to 31.
    std::uint8_t ints[32];
    for (int i = 0; i < 8; i++)
        PutWord(ints + 4 * i, static_cast<std::uint64_t>(kArray[i]), 4, true);
    area.Placed(8, ints, 32, 4, kOffset | kIeee);
    area.Placed(2, kBinary, 64, 8, kOffset | kIeee);
    plex::test::PacketBuilder pb(true);
    pb.DefaultExt().Area(area);
    return pb.Bytes();
}

// Pausing and resuming the timer costs time itself; with 256 messages per pass that cost is spread
// thin.
constexpr int kBatch = 256;

// Reads a batch of freshly received big-endian messages: first reads convert, or (second)
// every message was read once before the timing.
void ReadBigEndian(benchmark::State &state, bool second) {
    std::vector<std::uint8_t> packet = BigEndianPacket();
    // All three vectors get their full size up front, so the addresses handed to the buffers and
    // messages below stay valid while the batch is in use.
    std::vector<std::vector<std::uint8_t>> copies(kBatch);
    std::vector<XutBufRec> bufs(kBatch);
    std::vector<Xmsg> batch(kBatch);
    double sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBatch; i++) {
            // Every message gets its own fresh bytes in each pass, so no pass starts from data an
            // earlier one has already worked on.
            copies[i] = packet;
            bufs[i] = XutBufRec{};
            bufs[i].data = copies[i].data();
            bufs[i].size = bufs[i].allocated_size = static_cast<X_INT4>(packet.size());
            bufs[i].is_static = 1;
            batch[i] = XmsgBufMsgDeserialize(&bufs[i]);
            // This untimed read makes the timed one the second. ReadTen goes back to the first
            // field by itself, so nothing has to be reset in between.
            if (second)
                ReadTen(batch[i]);
        }
        state.ResumeTiming();
        for (Xmsg m : batch)
            sum += ReadTen(m);
        state.PauseTiming();
        for (Xmsg m : batch)
            XmsgDestroy(m);
        state.ResumeTiming();
    }
    // Counts messages, not passes: each iteration reads 256, and the checksum below is divided by
    // the same number.
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["checksum"] = sum / static_cast<double>(state.iterations() * kBatch);
}

// Reads one locally built message over and over, without any serialising; both readers rewind it
// at the start of each pass.
void ReadLocal(benchmark::State &state, bool by_list) {
    Xmsg msg = XmsgCreate(Type());
    AppendTen(msg);
    double sum = 0;
    for (auto _ : state)
        sum += by_list ? ReadTenByList(msg) : ReadTen(msg);
    state.counters["checksum"] = sum / static_cast<double>(state.iterations());
    XmsgDestroy(msg);
}

} // namespace

BENCHMARK(RoundTripReadBack);
BENCHMARK(MemcpyRoundTrip);
#ifdef PLEX_HAVE_MSGPACK
BENCHMARK(MsgpackRoundTrip);
#endif
// The middle argument becomes part of the benchmark's name and the last is passed on as the
// function's second parameter.
BENCHMARK_CAPTURE(ReadBigEndian, first_read, false);
BENCHMARK_CAPTURE(ReadBigEndian, second_read, true);
BENCHMARK_CAPTURE(ReadLocal, ten_next_calls, false);
BENCHMARK_CAPTURE(ReadLocal, read_list, true);
