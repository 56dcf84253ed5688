// Byte streams for the reading tests: packets a sending connection wrote, packets made
// byte by byte, and a receiving connection over the scripted link.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>

#include <string>
#include <vector>

#include "messages/msg.h"
#include "tests/support/packet.h"
#include "tests/transport/conn/conn_fixture.h"

namespace plex::test {

// The bytes a connection sends for the messages, in order (the messages stay the caller's).
inline std::string Wire(const std::vector<Xmsg> &msgs) {
    ConnOnScript sender;
    for (Xmsg msg : msgs)
        EXPECT_TRUE(XconnMsgSend(sender.conn, msg));
    EXPECT_TRUE(XconnFlush(sender.conn));
    return sender.device->sent;
}

// One str message of the test type with its text, priority and delivery mode.
inline Xmsg TextMsg(const std::string &text, X_INT2 priority = 0, X_INT4 delivery = 0) {
    Xmsg msg = XmsgCreate(StrType());
    XmsgAppendStr(msg, text.c_str());
    XmsgSetPriority(msg, priority);
    if (delivery != 0)
        XmsgSetDeliveryMode(msg, delivery);
    return msg;
}

// The stream of messages of those texts, each destroyed after sending.
inline std::string TextStream(const std::vector<std::string> &texts) {
    std::vector<Xmsg> msgs;
    for (const auto &t : texts)
        msgs.push_back(TextMsg(t));
    std::string bytes = Wire(msgs);
    for (Xmsg m : msgs)
        XmsgDestroy(m);
    return bytes;
}

// The str of a received message's first field ("" when it has none).
inline std::string TextOf(Xmsg msg) {
    plex::msg::Rewind(msg);
    X_STR text = nullptr;
    if (!XmsgNextStr(msg, &text) || text == nullptr)
        return "";
    plex::msg::Rewind(msg);
    return text;
}

// A field-less packet of a type, made byte by byte.
inline std::string BarePacket(X_INT4 type, bool big = false, X_INT2 priority = 0) {
    PacketBuilder b(big);
    b.type = type;
    b.priority = priority;
    b.DefaultExt();
    std::vector<std::uint8_t> bytes = b.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

// The length word of a packet rewritten (in the byte order big).
inline std::string WithLength(std::string packet, std::uint32_t length, bool big = false) {
    PutWord(reinterpret_cast<std::uint8_t *>(packet.data()), length, 4, big);
    return packet;
}

// Feeds bytes to a connection's scripted link as one chunk per entry.
inline void Feed(ScriptDevice *device, const std::vector<std::string> &chunks) {
    for (const auto &c : chunks)
        device->recvs.push_back({RecvStep::kData, c});
}

// Every message a connection can take without waiting, each destroyed after its text
// was kept.
inline std::vector<std::string> Drain(Xconn conn) {
    std::vector<std::string> texts;
    while (Xmsg m = XconnMsgNext(conn, 0.0)) {
        texts.push_back(TextOf(m));
        XconnMsgDestroy(m);
    }
    return texts;
}

} // namespace plex::test
