// Helpers of the message-file tests: one field of every type a file carries, and a whole
// file read back.
#pragma once

#include <plexcore/xmsg.h>

#include <cfloat>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/msgdump.h"

namespace plex::test {

inline XutGuid Guid(unsigned seed) {
    XutGuid g{
        0x01020304u * seed, 0xa0b0, 0xc0d0, {1, 2, 3, 4, 5, 6, 7, static_cast<X_UCHAR>(seed)}};
    return g;
}

// Every field type the text form carries, known and unknown.
inline void AppendEveryType(Xmsg m) {
    X_INT2 i2[] = {-32768, 0, 32767};
    X_INT4 i4[] = {-2147483647 - 1, 1, 2, 3, 4, 5, 2147483647};
    X_INT8 i8[] = {std::numeric_limits<X_INT8>::min(), 0, std::numeric_limits<X_INT8>::max(),
                   (X_INT8{1} << 53) + 1};
    X_REAL4 r4[] = {0.1f, FLT_MAX, -0.0f};
    X_REAL8 r8[] = {1.0 / 3, 0.1, 1e300, -2.5};
    X_INT4 b[] = {1, 0, 1, 1, 0, 0};
    X_CONST_STR s[] = {"a", "", "with \"quote\" and\\", "line\nfeed"};
    XutGuid g[] = {Guid(1), Guid(2)};
    X_UCHAR bin[20];
    for (int i = 0; i < 20; i++)
        bin[i] = static_cast<X_UCHAR>(i * 13);
    XmsgAppendChar(m, static_cast<char>(0xe9));
    XmsgAppendByte(m, 0xff);
    XmsgAppendInt2(m, -7);
    XmsgAppendInt4(m, -2147483647 - 1);
    XmsgAppendInt8(m, std::numeric_limits<X_INT8>::min());
    XmsgAppendReal4(m, 1.5);
    XmsgAppendReal8(m, 1.0 / 3);
    XmsgAppendTimestamp(m, 1766138400.123);
    XmsgAppendBool(m, 1);
    XmsgAppendStr(m, "text \"quoted\"");
    XmsgAppendStr(m, "");
    XutXml xml = XutXmlCreate("<a b=\"1\">x</a>");
    XmsgAppendXml(m, xml);
    XutXmlDestroy(xml);
    XmsgAppendGuid(m, Guid(9));
    XmsgAppendBinary(m, bin, 20);
    XmsgAppendInt2Array(m, i2, 3);
    XmsgAppendInt4Array(m, i4, 7);
    XmsgAppendInt8Array(m, i8, 4);
    XmsgAppendReal4Array(m, r4, 3);
    XmsgAppendReal8Array(m, r8, 4);
    XmsgAppendTimestampArray(m, r8, 2);
    XmsgAppendBoolArray(m, b, 6);
    XmsgAppendStrArray(m, s, 4);
    XmsgAppendGuidArray(m, g, 2);
    XmsgAppendUtf8(m, "\xc3\xa9t\xc3\xa9 long enough to wrap a line of sixteen bytes");
    X_CONST_STR u[] = {"\xe2\x82\xac", ""};
    XmsgAppendUtf8Array(m, u, 2);
    XmsgAppendInt4Array(m, i4, 0);
    XmsgAppendStrArray(m, s, 0);
    for (X_INT4 code :
         {X_MSG_FT_INT4, X_MSG_FT_STR, X_MSG_FT_REAL8_ARRAY, X_MSG_FT_MSG, X_MSG_FT_GUID})
        XmsgAppendUnknown(m, code);
}

// Every message of a file, described; the error that ended the reading goes to *end.
inline std::vector<std::string> ReadAll(const std::string &path, X_INT4 *end) {
    std::vector<std::string> out;
    XmsgFile f = XmsgFileCreate(path.c_str(), X_MSG_FILE_READ);
    if (f == nullptr) {
        *end = XutErrNumGet();
        return out;
    }
    Xmsg m = nullptr;
    while (XmsgFileRead(f, &m)) {
        out.push_back(DumpMsg(m));
        XmsgDestroy(m);
    }
    *end = XutErrNumGet();
    XmsgFileDestroy(f);
    return out;
}

} // namespace plex::test
