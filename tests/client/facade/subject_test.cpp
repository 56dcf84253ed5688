// The type, message-file, property and subject facades: forwarders checked against their
// layers by behaviour, XipcSubjectMatch's own check and the fixed session queue mode.
#include <gtest/gtest.h>

#include <plexcore/conn/edm.h>
#include <plexcore/ipc/msgfacade.h>
#include <plexcore/ipc/mtfacade.h>
#include <plexcore/ipc/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/xmsg.h>

#include <cstring>

#include "tests/support/tempdir.h"

namespace {

TEST(IpcSubjectMatch, ChecksAbsoluteNamesThenMatches) {
    struct Row {
        const char *subject, *pattern;
        X_BOOL ok;
        X_INT4 error_or_result; // the error when ok is FALSE, else the match result
    };
    // The star matches one further element and the three dots match several, as in the third row,
    // where they cover a/b/c. A name without a leading slash is refused on either side, so a
    // relative subject fails even when the pattern is well formed.
    const Row rows[] = {
        {"/a/b", "/a/*", TRUE, 1},
        {"/a/b", "/a/c", TRUE, 0},
        {"/a/b/c", "/...", TRUE, 1},
        {"a/b", "/a/*", FALSE, X_ERR_VALUE_INVALID},
        {"/a/b", "a/*", FALSE, X_ERR_VALUE_INVALID},
        {"", "/a", FALSE, X_ERR_VALUE_INVALID},
        {nullptr, "/a", FALSE, X_ERR_NULL_POINTER},
        {"/a", nullptr, FALSE, X_ERR_NULL_POINTER},
    };
    for (const Row &row : rows) {
        // Null names are replaced by a word because a std::string must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(row.subject ? row.subject : "NULL") + " ~ " +
                     (row.pattern ? row.pattern : "NULL"));
        X_INT4 result = -1;
        XutErrNumSet(X_ERR_NONE);
        ASSERT_EQ(XipcSubjectMatch(row.subject, row.pattern, &result), row.ok);
        if (row.ok) {
            EXPECT_EQ(result, row.error_or_result);
            // The layer is asked only about names the facade accepted; there both must give the
            // same match result.
            X_INT4 layer = -1;
            EXPECT_TRUE(XsubjectMatch(row.subject, row.pattern, &layer));
            EXPECT_EQ(result, layer);
        } else {
            EXPECT_EQ(XutErrNumGet(), row.error_or_result);
            // A refused call leaves the output as it was.
            EXPECT_EQ(result, -1);
        }
    }
    EXPECT_FALSE(XipcSubjectMatch("/a", "/a", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(IpcWinSession, QueueModeIsAlwaysOne) {
    Xedm session = XedmCreate("IPCSession");
    ASSERT_NE(session, nullptr);
    struct Row {
        Xedm session;
        X_INT4 mode;
        X_BOOL ok;
        X_INT4 error;
    };
    // Modes 0 and 1 are accepted and other values refused. Accepting 0 does not mean storing it:
    // the getter below still answers 1 after every row that has a session.
    const Row rows[] = {
        {session, 0, TRUE, X_ERR_NONE},           {session, 1, TRUE, X_ERR_NONE},
        {session, 2, FALSE, X_ERR_VALUE_INVALID}, {session, -1, FALSE, X_ERR_VALUE_INVALID},
        {nullptr, 0, FALSE, X_ERR_NULL_POINTER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XipcWinSessionSetQueueMode(row.session, row.mode), row.ok);
        EXPECT_EQ(XutErrNumGet(), row.error);
        X_INT4 mode = -1;
        // The row with the null session has no mode to ask for; its getter is checked after the
        // loop.
        if (row.session != nullptr) {
            EXPECT_TRUE(XipcWinSessionGetQueueMode(session, &mode));
            EXPECT_EQ(mode, 1);
        }
    }
    X_INT4 mode = 0;
    EXPECT_FALSE(XipcWinSessionGetQueueMode(nullptr, &mode));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcWinSessionGetQueueMode(session, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XedmDestroy(session);
}

TEST(IpcMtFacade, TypesAgreeWithTheMessageLayer) {
    XmsgMt mt = XipcMtCreate("facade_type", 4712, "");
    ASSERT_NE(mt, nullptr);
    // The facade is given the name in capitals and the layer in small letters. Both must find the
    // same type, so case does not matter in the lookup.
    EXPECT_EQ(XipcMtLookup("FACADE_TYPE"), XmsgMtLookup("facade_type"));
    EXPECT_EQ(XipcMtLookupByNum(4712), mt);
    X_INT4 num = 0;
    X_CONST_STR name = nullptr;
    EXPECT_TRUE(XipcMtGetNum(mt, &num));
    EXPECT_EQ(num, 4712);
    EXPECT_TRUE(XipcMtGetName(mt, &name));
    EXPECT_STREQ(name, "facade_type");
    ASSERT_TRUE(XipcMtSetUserProp(mt, 321));
    X_INT4 user = 0;
    EXPECT_TRUE(XipcMtGetUserProp(mt, &user));
    // What the facade stored is read through the facade and through the layer, which shows that
    // both work on the same type and not on separate copies.
    EXPECT_EQ(user, 321);
    EXPECT_TRUE(XmsgMtGetUserProp(mt, &user));
    EXPECT_EQ(user, 321);
    ASSERT_TRUE(XipcMtSetPriority(mt, 3));
    X_UINT2 priority = 0;
    EXPECT_TRUE(XmsgMtGetPriority(mt, &priority));
    EXPECT_EQ(priority, 3u);
    EXPECT_EQ(XipcGetMtNameTable(), XmsgMtGetNameTable());
    EXPECT_EQ(XipcGetMtNumTable(), XmsgMtGetNumTable());
    EXPECT_TRUE(XipcMtDestroy(mt));
    // Destroying through the facade must also take the name out of the layer's lookup, otherwise a
    // later lookup would return a type that is gone.
    EXPECT_EQ(XmsgMtLookup("facade_type"), nullptr);
}

TEST(IpcMsgFileFacade, WritesAndReadsBackAMessage) {
    plex::test::TempDir dir;
    std::string path = dir.file("facade.msg");
    XmsgMt mt = XmsgMtCreate("facade_file", 4713, "str");
    ASSERT_NE(mt, nullptr);
    Xmsg msg = XipcMsgCreate(mt);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(XipcMsgAppendStr(msg, "kept"));
    // The same path serves both forms, one after the other. The reader is opened in the same way
    // each time and is not told whether the content is text or binary.
    for (X_INT4 mode : {X_MSG_FILE_WRITE_TEXT, X_MSG_FILE_WRITE_BINARY}) {
        SCOPED_TRACE(mode);
        XmsgFile out = XipcMsgFileCreate(path.c_str(), mode);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(XipcMsgFileWrite(out, msg));
        // The writer is finished before the path is opened for reading, so that the reader does
        // not meet a file still being written.
        EXPECT_TRUE(XipcMsgFileDestroy(out));
        XmsgFile in = XipcMsgFileCreate(path.c_str(), X_MSG_FILE_READ);
        ASSERT_NE(in, nullptr);
        Xmsg back = nullptr;
        ASSERT_TRUE(XipcMsgFileRead(in, &back));
        ASSERT_NE(back, nullptr);
        X_STR text = nullptr;
        EXPECT_TRUE(XipcMsgNextStr(back, &text));
        EXPECT_STREQ(text, "kept");
        // The text came from this message and is not used after this point.
        XmsgDestroy(back);
        EXPECT_TRUE(XipcMsgFileDestroy(in));
    }
    XmsgDestroy(msg);
}

TEST(IpcPropertiesFacade, ListsAgreeWithTheUtilityLayer) {
    XutProperties list = XipcPropertiesCreate();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(XipcPropertiesSet(list, "Host", "alpha"));
    ASSERT_TRUE(XipcPropertiesSet(list, "port", "5101"));
    // The key was stored as Host and is asked for as host, so keys are found whatever their case.
    EXPECT_STREQ(XipcPropertiesGet(list, "host"), XutPropertiesGet(list, "host"));
    EXPECT_STREQ(XipcPropertiesGet(list, "host"), "alpha");
    char fallback[] = "none";
    EXPECT_STREQ(XipcPropertiesGetDefault(list, "missing", fallback), "none");
    X_INT4 count = 0;
    EXPECT_TRUE(XipcPropertiesGetCount(list, &count));
    // Still two: asking for the missing key returned the fallback without adding an entry.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(XipcPropertiesDestroy(list));
}

TEST(IpcSubjectFacade, TablesAgreeWithTheSubjectLayer) {
    XsubjectTable table = XipcSubjectTableCreate(8);
    ASSERT_NE(table, nullptr);
    // The table is given the addresses of these two variables, and they outlive it. Lookups are
    // checked by address, so the result must be the very pointer that was inserted.
    int a = 1, b = 2;
    ASSERT_TRUE(XipcSubjectTableInsert(table, "/a/b", &a));
    ASSERT_TRUE(XipcSubjectTableInsert(table, "/a/c", &b));
    // Entered in small letters and found in capitals: the table ignores case in names.
    EXPECT_EQ(XipcSubjectTableLookup(table, "/A/B"), &a);
    // Inserted through the facade and found through the layer, so both see the same table.
    EXPECT_EQ(XsubjectTableLookup(table, "/a/c"), &b);
    EXPECT_EQ(XipcSubjectTableGetSize(table), XsubjectTableGetSize(table));
    EXPECT_EQ(XipcSubjectValid("/ok/name"), XsubjectValid("/ok/name"));
    EXPECT_TRUE(XipcSubjectTableDestroy(table, nullptr, nullptr));
}

} // namespace
