/* The read and write lists called from C, so that every argument reaches the library as C
   promotes it through "...". Each function returns 0 when every check held, else the line
   of the first that failed. */
#include <plexcore/xmsg.h>

#include <string.h>

#include "tests/messages/lists_calls.h"

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            return __LINE__;                                                                       \
    } while (0)

static const X_INT2 i2a[] = {1, -2, 3};
static const X_INT4 i4a[] = {100000, -200000, 300000};
static const X_INT8 i8a[] = {0x100000000LL, -0x200000000LL};
static const X_REAL4 r4a[] = {0.5f, -1.5f};
static const X_REAL8 r8a[] = {1e300, -2.25};
static const X_REAL8 tsa[] = {1.5e9, 1.6e9};
static const X_INT4 ba[] = {1, 0};
static const char *const sa[] = {"one", "two"};
static const unsigned char bin[] = {1, 2, 3};

int plex_lists_write_all(Xmsg msg, XmsgMt mt, Xmsg nested, XutXml xml) {
    XutGuid g = {0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    XutGuid ga[2];
    X_REAL16 r16 = 1.5L;
    X_REAL16 r16a[2] = {2.5L, -3.5L};
    Xmsg marr[2];
    marr[0] = nested;
    marr[1] = nested;
    ga[0] = g;
    ga[1] = g;
    ga[1].data1 = 0xa0b0c0d0u;
    CHECK(XmsgWrite(msg, 1, 'x', 2, bin, 3, 3, "text", 4, sa, 2, 5, -7, 6, i2a, 3, 7, 123456, 8,
                    i4a, 3, 9, (X_INT8)0x123456789LL, 10, i8a, 2, 11, 1.25, 12, r4a, 2, 13, 2.5, 14,
                    r8a, 2, 15, r16, 16, r16a, 2, 17, nested, 18, marr, 2, 64, g, 65, ga, 2, 70,
                    xml, 71, 1e9, 72, tsa, 2, 73, "utf", 74, sa, 2, 75, 1, 76, ba, 2, 77, 200, 0));
    CHECK(XmsgWrite(msg, 23, 1, 24, "dest.subject", 25, 5, 26, "the.sender", 27, mt, 28, 77, 29,
                    "server1", 30, "scope1", 32, 1, 33, 1, 34, 1, 35, 1, 0));
    return 0;
}

int plex_lists_read_all(Xmsg msg, XmsgMt mt) {
    char c = 0;
    X_PTR bd = NULL;
    X_STR s = NULL, u = NULL, dest = NULL, sender = NULL;
    X_STR *sp = NULL, *up = NULL;
    X_INT2 i2 = 0, *i2p = NULL, prio = 0;
    X_INT4 i4 = 0, *i4p = NULL, bo = 0, *bp = NULL, uprop = 0;
    X_INT4 n[16] = {0};
    X_INT8 i8 = 0, *i8p = NULL;
    X_REAL4 r4 = 0, *r4p = NULL;
    X_REAL8 r8 = 0, *r8p = NULL, ts = 0, *tsp = NULL, dt = 0;
    X_REAL16 r16 = 0, *r16p = NULL;
    Xmsg m = NULL, *mp = NULL;
    XutGuid g, *gp = NULL;
    XutXml xo = NULL;
    X_UCHAR by = 0;
    XmsgMt mto = NULL;
    X_INT4 dm = 0, lb = 0, hse = 0, ld = 0, comp = 0;
    X_STR xtext = NULL;
    X_INT4 nested_value = 0;

    CHECK(XmsgSetCurrent(msg, 0));
    CHECK(XmsgRead(msg, 1, &c, 2, &bd, &n[0], 3, &s, 4, &sp, &n[1], 5, &i2, 6, &i2p, &n[2], 7, &i4,
                   8, &i4p, &n[3], 9, &i8, 10, &i8p, &n[4], 11, &r4, 12, &r4p, &n[5], 13, &r8, 14,
                   &r8p, &n[6], 15, &r16, 16, &r16p, &n[7], 17, &m, 18, &mp, &n[8], 64, &g, 65, &gp,
                   &n[9], 70, &xo, 71, &ts, 72, &tsp, &n[10], 73, &u, 74, &up, &n[11], 75, &bo, 76,
                   &bp, &n[12], 77, &by, 0));
    CHECK(c == 'x');
    CHECK(n[0] == 3 && memcmp(bd, bin, 3) == 0);
    CHECK(strcmp(s, "text") == 0);
    CHECK(n[1] == 2 && strcmp(sp[0], "one") == 0 && strcmp(sp[1], "two") == 0);
    CHECK(i2 == -7);
    CHECK(n[2] == 3 && memcmp(i2p, i2a, sizeof i2a) == 0);
    CHECK(i4 == 123456);
    CHECK(n[3] == 3 && memcmp(i4p, i4a, sizeof i4a) == 0);
    CHECK(i8 == 0x123456789LL);
    CHECK(n[4] == 2 && memcmp(i8p, i8a, sizeof i8a) == 0);
    CHECK(r4 == 1.25f);
    CHECK(n[5] == 2 && r4p[0] == 0.5f && r4p[1] == -1.5f);
    CHECK(r8 == 2.5);
    CHECK(n[6] == 2 && r8p[0] == 1e300 && r8p[1] == -2.25);
    CHECK(r16 == 1.5L);
    CHECK(n[7] == 2 && r16p[0] == 2.5L && r16p[1] == -3.5L);
    CHECK(m != NULL && XmsgSetCurrent(m, 0) && XmsgNextInt4(m, &nested_value));
    CHECK(nested_value == 42);
    CHECK(n[8] == 2 && mp[0] != NULL && mp[1] != NULL && mp[0] != mp[1]);
    CHECK(g.data1 == 0x01020304u && g.data2 == 0x0506 && g.data3 == 0x0708 && g.data4[7] == 16);
    CHECK(n[9] == 2 && gp[0].data1 == 0x01020304u && gp[1].data1 == 0xa0b0c0d0u);
    CHECK(xo != NULL && XutXmlGetStr(xo, &xtext) && strcmp(xtext, "<a/>") == 0);
    CHECK(ts == 1e9);
    CHECK(n[10] == 2 && tsp[0] == 1.5e9 && tsp[1] == 1.6e9);
    CHECK(strcmp(u, "utf") == 0);
    CHECK(n[11] == 2 && strcmp(up[1], "two") == 0);
    CHECK(bo == 1);
    CHECK(n[12] == 2 && bp[0] == 1 && bp[1] == 0);
    CHECK(by == 200);

    CHECK(XmsgRead(msg, 23, &dm, 24, &dest, 25, &prio, 26, &sender, 27, &mto, 28, &uprop, 31, &dt,
                   32, &lb, 33, &hse, 34, &ld, 35, &comp, 0));
    CHECK(dm == 1 && strcmp(dest, "dest.subject") == 0 && prio == 5);
    CHECK(strcmp(sender, "the.sender") == 0 && mto == mt && uprop == 77);
    CHECK(dt == -666.0);
    CHECK(lb == 1 && hse == 1 && ld == 1 && comp == 1);
    return 0;
}

int plex_lists_refusals(Xmsg msg) {
    static const int neither[] = {19, 20, 21, 22, 36, 40, 63, 66, 67, 68, 69, 78, 100, -1};
    X_STR s = NULL;
    X_INT4 before = 0, i4 = 0;
    size_t i;
    CHECK(XmsgGetNumFields(msg, &before));
    CHECK(!XmsgWrite(msg, 31, 1.0, 0));
    CHECK(XutErrNumGet() == X_ERR_FIELD_TYPE_INVALID);
    CHECK(!XmsgRead(msg, 29, &s, 0));
    CHECK(XutErrNumGet() == X_ERR_FIELD_TYPE_INVALID);
    CHECK(!XmsgRead(msg, 30, &s, 0));
    CHECK(XutErrNumGet() == X_ERR_FIELD_TYPE_INVALID);
    for (i = 0; i < sizeof neither / sizeof neither[0]; i++) {
        CHECK(!XmsgWrite(msg, neither[i], 1, 0));
        CHECK(XutErrNumGet() == X_ERR_FIELD_TYPE_INVALID);
        CHECK(!XmsgRead(msg, neither[i], &i4, 0));
        CHECK(XutErrNumGet() == X_ERR_FIELD_TYPE_INVALID);
    }
    /* Empty lists succeed at once. */
    CHECK(XmsgWrite(msg, 0));
    CHECK(XmsgRead(msg, 0));
    CHECK(XmsgGetNumFields(msg, &i4) && i4 == before);
    return 0;
}

int plex_lists_stop_midway(Xmsg msg) {
    X_INT4 count = 0, a = 0, b = 0;
    X_STR s = NULL;
    /* The second code fails: the first field stays, the third is never written. */
    CHECK(!XmsgWrite(msg, 7, 1, 3, (X_CONST_STR)NULL, 7, 2, 0));
    CHECK(XutErrNumGet() == X_ERR_NULL_POINTER);
    CHECK(XmsgGetNumFields(msg, &count) && count == 1);
    CHECK(XmsgWrite(msg, 7, 2, 0));
    /* Reading an int4 as a str stops the list after the first out is filled. */
    CHECK(XmsgSetCurrent(msg, 0));
    CHECK(!XmsgRead(msg, 7, &a, 3, &s, 7, &b, 0));
    CHECK(XutErrNumGet() == X_ERR_FIELD_TYPE_MISMATCH);
    CHECK(a == 1 && s == NULL && b == 0);
    CHECK(XmsgGetCurrent(msg, &count) && count == 1);
    /* A read-only message takes no write list, but reads. */
    CHECK(XmsgSetReadOnly(msg, 1));
    CHECK(!XmsgWrite(msg, 7, 3, 0));
    CHECK(XutErrNumGet() == X_ERR_READ_ONLY);
    CHECK(XmsgSetCurrent(msg, 0) && XmsgRead(msg, 7, &a, 7, &b, 0) && a == 1 && b == 2);
    CHECK(XmsgSetReadOnly(msg, 0));
    return 0;
}
