// Helpers of the packet tests: buffers, header-string tables, a message with every header
// item and a property, and byte comparisons.
#pragma once

#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "messages/hdrstr.h"
#include "messages/msg.h"

namespace plex::test {

struct Buf {
    XutBuf b = XutBufCreate(64);
    ~Buf() { XutBufDestroy(b); }
    std::vector<std::uint8_t> Bytes(X_INT4 from = 0) const {
        return {b->data + from, b->data + b->size};
    }
};

// A buffer over a copy of bytes in an allocation of exactly their size, so that a read
// past the packet is caught (asan).
struct ExactBuf {
    XutBufRec rec{};
    explicit ExactBuf(const std::vector<std::uint8_t> &bytes) {
        rec.data = static_cast<X_UCHAR *>(XutMalloc(bytes.empty() ? 1 : bytes.size()));
        if (!bytes.empty())
            std::copy(bytes.begin(), bytes.end(), rec.data);
        rec.size = rec.allocated_size = static_cast<X_INT4>(bytes.size());
        rec.is_static = 1;
    }
    ~ExactBuf() { XutFree(rec.data); }
    ExactBuf(const ExactBuf &) = delete;
    ExactBuf &operator=(const ExactBuf &) = delete;
    XutBuf b() { return &rec; }
    std::vector<std::uint8_t> Bytes() const { return {rec.data, rec.data + rec.size}; }
};

struct Tables {
    X_INT4 counter = 0;
    XmsgHeaderStrTables t{};
    Tables() { EXPECT_TRUE(plex::msg::HeaderStrTablesInit(&t, &counter)); }
    ~Tables() { plex::msg::HeaderStrTablesFree(&t); }
    Tables(const Tables &) = delete;
    Tables &operator=(const Tables &) = delete;
};

inline std::vector<std::uint8_t> Serialized(Xmsg msg, XmsgHeaderStrTables *tables = nullptr) {
    Buf buf;
    EXPECT_TRUE(XmsgBufMsgSerializeEx(buf.b, msg, tables, 0, nullptr, nullptr)) << XutErrNumGet();
    return buf.Bytes();
}

// The offset of the first byte that differs, -1 when none does.
inline long FirstDifference(const std::vector<std::uint8_t> &a,
                            const std::vector<std::uint8_t> &b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// Every header item and two properties.
inline void FillHeader(Xmsg m) {
    XmsgSetSender(m, "alice");
    XmsgSetDest(m, "orders.new");
    XmsgSetReplyTo(m, "replies.alice");
    XmsgSetApp(m, "shop");
    XmsgSetSenderServer(m, "hub1");
    X_STR scopes[] = {const_cast<X_STR>("eu"), const_cast<X_STR>("us")};
    XmsgSetScopeList(m, scopes, 2, 1);
    X_STR clients[] = {const_cast<X_STR>("bob")};
    XmsgSetDestClientList(m, clients, 1, 1);
    XmsgSetDestServer(m, const_cast<X_STR>("s1"), 1);
    XmsgSetLbMode(m, 2);
    XmsgSetLocalDelivery(m, 1);
    XmsgSetGroupSenderId(m, 3);
    X_INT4 ids[] = {7, 8};
    XmsgSetGroupDestIdList(m, ids, 2, 1);
    XmsgGenerateMessageId(m);
    XmsgSetCorrelationId(m, "c-1");
    XmsgSetExpiration(m, 5.0);
    XmsgSetSenderTimestamp(m, 6.0);
    XmsgSetDeliveryTimeout(m, 7.5);
    XmsgSetSeqNum(m, 0x01020304u);
    XmsgSetSrvSeqNum(m, 0xa0b0c0d0u);
    XmsgSetPriority(m, -3);
    XmsgSetDeliveryMode(m, 2);
    XmsgSetResendMode(m, 1);
    XmsgSetUserProp(m, 0x55667788);
    X_INT4 v = 42;
    XmsgPropExtSet(m, 5, X_MSG_FT_INT4, &v, 0);
    const char *texts[] = {"x", "yz"};
    XmsgPropExtSet(m, 6, X_MSG_FT_STR_ARRAY, texts, 2);
}

} // namespace plex::test
