// Helpers of the message tests: messages of a test type, raw descriptors, received
// compressed bodies.
#pragma once

#include <plexcore/xmsg.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "messages/msg.h"
#include "tests/support/fieldarea.h"

namespace plex::test {

// Sets "_msg_pool_max_size"; 0 switches pooling off.
inline bool SetPoolSize(double size) {
    XutOption opt = XutOptionLookup("_msg_pool_max_size");
    return opt != nullptr && XutOptionSetNum(opt, size);
}

inline XmsgMt TestType() {
    XmsgMt mt = XmsgMtLookup("test_fields");
    return mt != nullptr ? mt : XmsgMtCreate("test_fields", 4711, "verbose");
}

inline Xmsg NewMsg() {
    return XmsgCreate(TestType());
}

// The bytes of descriptor i, decoded from the layout.
inline Descriptor FieldBytes(Xmsg msg, int i) {
    return Decode(msg->field_data_buf.data + 16 * i);
}

inline XmsgField FieldAt(Xmsg msg, int i) {
    return plex::msg::FieldAt(msg, i);
}

inline const std::uint8_t *VarAt(Xmsg msg, std::uint32_t offset) {
    return msg->variable_data_buf.data + offset;
}

// A received message whose data area is the compressed body given, in owned memory or,
// with refer, in the caller's memory (as a message read in refer mode holds it).
inline Xmsg Compressed(const std::vector<std::uint8_t> &body, int fields, bool refer = false,
                       std::vector<std::uint8_t> *memory = nullptr) {
    Xmsg msg = XmsgAllocInternal(4711, 16, static_cast<X_INT4>(body.size()), 0);
    if (msg == nullptr)
        return nullptr;
    XutBufRec &var = msg->variable_data_buf;
    if (refer && memory != nullptr) {
        *memory = body;
        XutFree(var.data);
        var.data = memory->data();
        var.allocated_size = static_cast<X_INT4>(memory->size());
        var.is_static = 1;
    } else if (!body.empty()) {
        std::memcpy(var.data, body.data(), body.size());
    }
    var.size = static_cast<X_INT4>(body.size());
    msg->num_fields = fields;
    msg->header_flags |= X_MSG_HEADER_COMPRESSED;
    return msg;
}

// A received message whose field area is the builder's, taken in as the packet layer
// takes in a plain body: the descriptors' character format, size and offset turned to this
// platform's byte order, every value left as the writer wrote it. Nothing is checked, so
// that the readers meet corrupt descriptors as they came.
inline Xmsg Received(const FieldAreaBuilder &b, bool big) {
    std::vector<std::uint8_t> area = b.area();
    int n = b.fields();
    X_INT4 var_size = static_cast<X_INT4>(b.var().size());
    Xmsg msg = XmsgAllocInternal(4711, 16 * n, var_size, 0);
    if (msg == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        std::uint8_t *d = area.data() + 16 * i;
        Descriptor dd = Decode(d, big);
        d[2] = static_cast<std::uint8_t>(dd.char_format);
        d[3] = static_cast<std::uint8_t>(dd.char_format >> 8);
        Write32(d + 4, dd.size, false);
        if (dd.flags & kOffset)
            Write32(d + 8, dd.offset, false);
    }
    if (n > 0)
        std::memcpy(msg->field_data_buf.data, area.data(), 16 * static_cast<size_t>(n));
    msg->field_data_buf.size = 16 * n;
    if (var_size > 0)
        std::memcpy(msg->variable_data_buf.data, b.var().data(), b.var().size());
    msg->variable_data_buf.size = var_size;
    msg->num_fields = n;
    return msg;
}

} // namespace plex::test
