// libFuzzer target for the guaranteed-delivery files: the input is cut into a ".map", a
// ".msg" and a ".hsn" file in a fixed GMD directory (first byte: what runs after a
// successful open; two 16-bit little-endian lengths: the map's and the message file's
// bytes; the rest: the table's). The spool is opened, counted, read in order, printed,
// given one insert and one delete; the table is opened, printed, given an entry and an
// update. Nothing is synced: the file layer's syncs do nothing here.
#include <plexcore/xconn.h>
#include <plexcore/xmsg.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "transport/conn/conn.h"
#include "transport/conn/gmd_io.h"

namespace {

const plex::conn::GmdIo kNoSync = [] {
    plex::conn::GmdIo io = plex::conn::GmdIoSystem();
    io.fdatasync = [](int) { return 0; };
    io.fsync_dir = [](const char *) { return 0; };
    return io;
}();

Xconn conn = nullptr;
XmsgMt type = nullptr;
std::string dir;

bool Setup() {
    static bool ready = [] {
        plex::fuzz::UseTheTreesZbHome();
        XutSetOutputFunc(plex::fuzz::DiscardOutput);
        plex::conn::GmdIoSet(&kNoSync);
        XutOption opt = XutOptionLookup("ipc_gmd_directory");
        if (opt == nullptr)
            opt = XutOptionCreate("ipc_gmd_directory", X_OPTION_STRING);
        XutOptionSetStr(opt, plex::fuzz::Scratch().c_str());
        conn = XconnCreate();
        XconnSetGmdDirName(conn, "fuzz");
        X_STR made = XconnGetGmdDir(conn);
        if (made == nullptr)
            std::abort();
        dir = made;
        type = XmsgMtCreate("gmd_fuzz", 7301, "str");
        return true;
    }();
    return ready;
}

void Put(const std::string &path, const std::uint8_t *data, std::size_t size) {
    unlink(path.c_str());
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

void Spool(int what) {
    XconnSpool spool = XconnSpoolCreate(conn, "s");
    if (spool == nullptr)
        return;
    X_INT4 count = 0;
    XconnSpoolGetNumMsgs(spool, &count);
    if (what & 1) {
        Xmsg *msgs = nullptr;
        if (XconnSpoolMsgReadSort(spool, &msgs, &count)) {
            for (X_INT4 i = 0; i < count; i++)
                XmsgDestroy(msgs[i]);
            XutFree(msgs);
        }
    }
    if (what & 2)
        XconnSpoolPrint(spool, plex::fuzz::FormatAndDrop);
    if (what & 4) {
        Xmsg msg = XmsgCreate(type);
        XmsgAppendStr(msg, "fuzz");
        XmsgSetDeliveryMode(msg, 2);
        XconnSpoolMsgInsert(spool, msg);
        XmsgDestroy(msg);
    }
    if (what & 8) {
        X_UINT4 num = 0;
        for (X_INT4 i = 1; num == 0; i++) {
            Xmsg msg = nullptr;
            if (!XconnSpoolMsgReadByPos(spool, i, &msg, nullptr)) {
                if (XutErrNumGet() == X_ERR_VALUE_INVALID)
                    break;
                continue;
            }
            XmsgGetSeqNum(msg, &num);
            XmsgDestroy(msg);
        }
        if (num != 0)
            XconnSpoolMsgDelete(spool, num);
    }
    XconnSpoolDestroy(spool);
}

void Table(int what) {
    XconnHsn hsn = XconnHsnCreate(conn, "s", 0);
    if (hsn == nullptr)
        return;
    if (what & 16)
        XconnHsnPrint(hsn, plex::fuzz::FormatAndDrop);
    if (what & 32) {
        XconnAck ack{};
        ack.sender = const_cast<char *>("/fuzz");
        ack.seq_num = 9;
        ack.resend = 1;
        XconnHsnEntry entry = nullptr;
        if (XconnHsnGetEntry(hsn, &ack, &entry)) {
            X_INT4 dup = 0;
            XconnHsnEntryCheckDupMsg(entry, &ack, &dup);
            XconnHsnEntryUpdateHsn(entry, &ack);
        }
    }
    XconnHsnDestroy(hsn);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Setup();
    if (size < 5)
        return 0;
    int what = data[0];
    std::size_t map_len = data[1] | static_cast<std::size_t>(data[2]) << 8;
    std::size_t msg_len = data[3] | static_cast<std::size_t>(data[4]) << 8;
    data += 5;
    size -= 5;
    map_len = map_len < size ? map_len : size;
    msg_len = msg_len < size - map_len ? msg_len : size - map_len;
    Put(dir + "/s.map", data, map_len);
    Put(dir + "/s.msg", data + map_len, msg_len);
    Put(dir + "/s.hsn", data + map_len + msg_len, size - map_len - msg_len);
    Spool(what == 0 ? 0xff : what);
    Table(what == 0 ? 0xff : what);
    return 0;
}
