// Shared pieces of the guaranteed-delivery file tests: a connection whose GMD directory
// lies in a fresh temporary directory, a decoder of the map file written from its record
// layout, and a file layer that fails, tears and records calls.
#pragma once

#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/options.h"
#include "tests/support/tempdir.h"
#include "tests/transport/conn/conn_fixture.h"
#include "transport/conn/gmd_io.h"

namespace plex::test {

// A connection named "client1" for GMD purposes, with "ipc_gmd_directory" in a fresh
// temporary directory.
struct GmdEnv {
    // Members are destroyed in reverse, so the directory outlives the connection that has files in
    // it.
    TempDir tmp;
    ConnOnScript on{false};
    explicit GmdEnv(const char *dir_name = "client1") {
        XutOptionSetStr(EnsureOption("ipc_gmd_directory", X_OPTION_STRING), tmp.path().c_str());
        if (dir_name != nullptr)
            XconnSetGmdDirName(on.conn, dir_name);
    }
    // The default is client1 whatever name the constructor was given; File builds on it, so it is
    // of use only for client1.
    std::string Dir(const char *dir_name = "client1") const {
        return tmp.path() + "/gmd/" + dir_name;
    }
    std::string File(const std::string &base, const char *ext) const {
        return Dir() + "/" + base + ext;
    }
};

// A guaranteed message of the test type with a text of n bytes.
inline Xmsg GmdMsg(size_t n, char fill = 'x', X_INT4 mode = 2) {
    // The caller owns the message and must destroy it.
    Xmsg msg = StrMsg(n, fill);
    XmsgSetDeliveryMode(msg, mode);
    return msg;
}

// The packet length the spool will store for a message.
inline X_INT4 PacketLength(Xmsg msg) {
    XutBuf buf = XutBufCreate(64);
    X_PTR packet = nullptr;
    X_INT4 length = 0;
    XmsgBufMsgSerializeEx(buf, msg, nullptr, 0, &packet, &length);
    XutBufDestroy(buf);
    return length;
}

// The text field of a test message ("" when it has none).
inline std::string TextOf(Xmsg msg) {
    // Rewinds first, so repeated calls read the same first field; the message's read position is
    // changed for the caller.
    XmsgSetCurrent(msg, 0);
    X_STR text = nullptr;
    if (!XmsgNextStr(msg, &text) || text == nullptr)
        return "";
    return text;
}

// The map file as its layout gives it: little-endian 24-byte records, the header first.
struct MapRec {
    double time;
    uint32_t seq, pos, size;
    // Compares all four fields, the time exactly and without a tolerance.
    bool operator==(const MapRec &) const = default;
};
struct MapFile {
    bool ok = false;
    uint32_t hsn = 0, in_use = 0, count = 0;
    std::vector<MapRec> entries;
};

// Builds the value from single bytes, so the host's byte order does not matter: 01 02 00 00 gives
// 513. The unsigned char step keeps a byte such as 0x80 from being sign-extended over the higher
// bits. The caller must leave four bytes at the position.
inline uint32_t Le32(const std::string &b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The mirror of Le32: 0x01020304 is written as 04 03 02 01.
inline void PutLe32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

inline MapFile DecodeMap(const std::string &bytes) {
    MapFile map;
    // Needs at least the header and whole records: 72 bytes give a header and two entries, 30
    // bytes return with ok still false and no entries.
    if (bytes.size() < 24 || bytes.size() % 24 != 0)
        return map;
    map.hsn = Le32(bytes, 8);
    map.in_use = Le32(bytes, 12);
    map.count = Le32(bytes, 16);
    // Entries are taken from the length of the file, not from the header's count, so a test can
    // compare the two.
    for (size_t at = 24; at < bytes.size(); at += 24) {
        uint64_t bits = Le32(bytes, at) | static_cast<uint64_t>(Le32(bytes, at + 4)) << 32;
        MapRec r;
        std::memcpy(&r.time, &bits, 8);
        r.seq = Le32(bytes, at + 8);
        r.pos = Le32(bytes, at + 12);
        r.size = Le32(bytes, at + 16);
        map.entries.push_back(r);
    }
    map.ok = true;
    return map;
}

// The inverse of an entry's decoding; bytes 20 to 23 stay zero and DecodeMap does not read them.
inline std::string MapRecord(double time, uint32_t seq, uint32_t pos, uint32_t size) {
    std::string r(24, '\0');
    uint64_t bits;
    std::memcpy(&bits, &time, 8);
    PutLe32(r, 0, static_cast<uint32_t>(bits));
    PutLe32(r, 4, static_cast<uint32_t>(bits >> 32));
    PutLe32(r, 8, seq);
    PutLe32(r, 12, pos);
    PutLe32(r, 16, size);
    return r;
}

inline std::string MapHeader(uint32_t hsn, uint32_t in_use, uint32_t count) {
    std::string r(24, '\0');
    PutLe32(r, 8, hsn);
    PutLe32(r, 12, in_use);
    PutLe32(r, 16, count);
    return r;
}

// lstat looks at a link itself, not its target. -1 for a missing file keeps it apart from an empty
// one, which gives 0.
inline long long FileSize(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline unsigned ModeOf(const std::string &path) {
    struct stat st;
    // 0xffff lies above 07777, so a missing file can match no real mode.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffu;
}

// A file layer over the system's: fails the n-th call of one kind (counted from 1) with
// an errno, or lets only `tear` bytes of the n-th write through and fails; records every
// call as "<kind>:<file name>".
enum class IoKind { kMkdir, kOpen, kPread, kPwrite, kSync, kSyncDir, kTruncate, kUnlink };

// Construction installs the layer and destruction takes it away again. Current holds a single
// object, so only one FaultIo may live at a time, and the counters and the call list have no lock.
struct FaultIo {
    IoKind kind = IoKind::kPwrite;
    int nth = 0; // 0: no fault
    int err = EIO;
    long tear = -1; // a pwrite fault that writes this many bytes first
    // One counter for each IoKind, indexed by its value; a new kind needs a longer array.
    int seen[8] = {};
    std::vector<std::string> calls;
    bool record = false;

    static FaultIo *&Current() {
        static FaultIo *current = nullptr;
        return current;
    }
    FaultIo() {
        // Set before the layer goes in, because the layer's entries reach the object through
        // Current; the destructor undoes it in the opposite order.
        Current() = this;
        plex::conn::GmdIoSet(&kLayer);
    }
    ~FaultIo() {
        plex::conn::GmdIoSet(nullptr);
        Current() = nullptr;
    }
    FaultIo(const FaultIo &) = delete;
    FaultIo &operator=(const FaultIo &) = delete;

    // Counting restarts here, so n is relative to the call: Arm(IoKind::kPwrite, 2) lets one write
    // through, fails the next and lets later ones pass. err and the recorded calls are kept.
    void Arm(IoKind k, int n, long torn = -1) {
        kind = k;
        nth = n;
        tear = torn;
        for (int &s : seen)
            s = 0;
    }
    void Disarm() { nth = 0; }
    int Seen(IoKind k) const { return seen[static_cast<int>(k)]; }

    // Whether this call fails.
    static bool Hit(IoKind k, const std::string &what) {
        // Records and counts a call before deciding, so failed calls appear in both.
        FaultIo *io = Current();
        if (io->record)
            io->calls.push_back(what);
        int n = ++io->seen[static_cast<int>(k)];
        return io->nth != 0 && io->kind == k && n == io->nth;
    }
    static std::string FdName(int fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink adds no terminator, so the text is built from the returned length.
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n < 0)
            return "?";
        std::string t(target, static_cast<size_t>(n));
        return t.substr(t.find_last_of('/') + 1);
    }
    static std::string Base(const char *path) {
        std::string t(path);
        // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole text is
        // returned.
        return t.substr(t.find_last_of('/') + 1);
    }

    static const plex::conn::GmdIo kLayer;
};

// The entries are matched by position, so their order must follow GmdIo's members. The lambdas
// capture nothing and therefore go through Current.
inline const plex::conn::GmdIo FaultIo::kLayer = {
    [](const char *path, mode_t mode) {
        if (Hit(IoKind::kMkdir, "mkdir:" + Base(path))) {
            errno = Current()->err;
            return -1;
        }
        return plex::conn::GmdIoSystem().mkdir(path, mode);
    },
    [](const char *path, int flags, mode_t mode) {
        if (Hit(IoKind::kOpen, "open:" + Base(path))) {
            errno = Current()->err;
            return -1;
        }
        return plex::conn::GmdIoSystem().open(path, flags, mode);
    },
    [](int fd, void *buf, size_t count, off_t offset) -> ssize_t {
        if (Hit(IoKind::kPread, "pread:" + FdName(fd))) {
            errno = Current()->err;
            return -1;
        }
        return plex::conn::GmdIoSystem().pread(fd, buf, count, offset);
    },
    [](int fd, const void *buf, size_t count, off_t offset) -> ssize_t {
        if (Hit(IoKind::kPwrite, "pwrite:" + FdName(fd))) {
            long tear = Current()->tear;
            // With a count of 24 and a tear of 10, ten bytes are sent to the file and the call
            // still fails; 0 or less writes nothing.
            if (tear > 0)
                plex::conn::GmdIoSystem().pwrite(
                    fd, buf, std::min(count, static_cast<size_t>(tear)), offset);
            // Set after the partial write, which may itself change errno.
            errno = Current()->err;
            return -1;
        }
        return plex::conn::GmdIoSystem().pwrite(fd, buf, count, offset);
    },
    [](int fd) {
        if (Hit(IoKind::kSync, "sync:" + FdName(fd))) {
            errno = Current()->err;
            return -1;
        }
        return plex::conn::GmdIoSystem().fdatasync(fd);
    },
    [](const char *path) {
        if (Hit(IoKind::kSyncDir, "syncdir:" + Base(path))) {
            errno = Current()->err;
            return -1;
        }
        return plex::conn::GmdIoSystem().fsync_dir(path);
    },
    [](int fd, off_t length) {
        if (Hit(IoKind::kTruncate, "truncate:" + FdName(fd))) {
            errno = Current()->err;
            return -1;
        }
        return plex::conn::GmdIoSystem().ftruncate(fd, length);
    },
    [](const char *path) {
        if (Hit(IoKind::kUnlink, "unlink:" + Base(path))) {
            errno = Current()->err;
            return -1;
        }
        return plex::conn::GmdIoSystem().unlink(path);
    },
};

} // namespace plex::test
