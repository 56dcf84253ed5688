// libFuzzer target for received message packets read back field by field.
//
// The input is one packet in any writer's formats: it is detected and converted, built
// into a message, and every field is read twice through the traversal (the cursor rewound
// in between), nested messages down to a depth of 64. A message that was taken in is then
// cloned and appended to, which moves both of its buffers, and read once more.
#include <plexcore/xmsg.h>

#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"

namespace {

constexpr int kMaxDepth = 64;

// Touches what a value points at, so that a reader that handed out a bad address shows.
X_INT4 Visit(Xmsg, XmsgTraverseRec *rec, X_PTR arg);

void ReadAll(Xmsg msg, int depth) {
    if (depth > kMaxDepth)
        return;
    for (int pass = 0; pass < 2; pass++)
        XmsgTraverse(msg, Visit, &depth);
}

X_INT4 Visit(Xmsg, XmsgTraverseRec *rec, X_PTR arg) {
    int depth = *static_cast<int *>(arg);
    if (rec->unknown || rec->value == nullptr)
        return 0;
    volatile unsigned sum = 0;
    switch (*rec->type) {
    case X_MSG_FT_STR:
    case X_MSG_FT_UTF8:
        sum = sum + static_cast<unsigned>(std::strlen(static_cast<const char *>(rec->value)));
        break;
    case X_MSG_FT_STR_ARRAY:
    case X_MSG_FT_UTF8_ARRAY:
        for (X_INT4 i = 0; i < *rec->count; i++)
            sum = sum + static_cast<unsigned>(std::strlen(static_cast<X_STR *>(rec->value)[i]));
        break;
    case X_MSG_FT_MSG:
        ReadAll(static_cast<Xmsg>(rec->value), depth + 1);
        break;
    case X_MSG_FT_MSG_ARRAY:
        for (X_INT4 i = 0; i < *rec->count; i++)
            ReadAll(static_cast<Xmsg *>(rec->value)[i], depth + 1);
        break;
    case X_MSG_FT_XML: {
        X_STR text = nullptr;
        if (XutXmlGetStr(static_cast<XutXml>(rec->value), &text))
            sum = sum + static_cast<unsigned>(std::strlen(text));
        break;
    }
    default:
        if (rec->count != nullptr && *rec->count > 0)
            sum = sum + static_cast<const unsigned char *>(rec->value)[0];
        break;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = [] {
        plex::fuzz::UseTheTreesZbHome();
        XutSetOutputFunc(plex::fuzz::DiscardOutput);
        return true;
    }();
    (void)ready;
    if (size == 0 || size > (1u << 20))
        return 0;
    XutBuf buf = XutBufCreate(static_cast<X_INT4>(size));
    if (buf == nullptr)
        return 0;
    std::memcpy(buf->data, data, size);
    buf->size = static_cast<X_INT4>(size);
    if (Xmsg msg = XmsgBufMsgDeserialize(buf)) {
        ReadAll(msg, 1);
        if (Xmsg clone = XmsgClone(msg)) {
            ReadAll(clone, 1);
            XmsgDestroy(clone);
        }
        static const X_INT4 filler[256] = {};
        XmsgAppendInt4Array(msg, filler, 256);
        ReadAll(msg, 1);
        XmsgDestroy(msg);
    }
    XutBufDestroy(buf);
    return 0;
}
