// The default subject prefix and the process's unique subject, before and after the
// thread switch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

namespace {

// A missing option is reported by name but does not end the test here, because ASSERT cannot be
// used in a function that returns a value; the null handle still goes back to the caller.
XutOption Option(const char *name) {
    XutOption option = XutOptionLookup(name);
    EXPECT_NE(option, nullptr) << name;
    return option;
}

// The result is copied before the safe string is destroyed, since the returned text may live
// inside it. Null becomes "(null)", because a std::string cannot be built from a null pointer.
std::string WithPrefix(const char *name) {
    XutSafeString out = XutSafeStringCreate();
    X_STR text = XsubjectAddDefaultPrefix(name, &out);
    std::string copy = text != nullptr ? text : "(null)";
    XutSafeStringDestroy(out);
    return copy;
}

TEST(SubjectPrefix, DefaultPrefixIsFollowed) {
    XutOption prefix = Option("default_subject_prefix");
    ASSERT_TRUE(XutOptionSetUnknown(prefix));
    EXPECT_EQ(WithPrefix("x"), "x");
    ASSERT_TRUE(XutOptionSetStr(prefix, "/pre"));
    EXPECT_EQ(WithPrefix("x"), "/pre/x");
    // A name that starts with a slash is already absolute and takes no prefix.
    EXPECT_EQ(WithPrefix("/x"), "/x");
    // A slash at the end of the prefix must not be doubled in the joined name.
    ASSERT_TRUE(XutOptionSetStr(prefix, "/pre/"));
    EXPECT_EQ(WithPrefix("x"), "/pre/x");
    ASSERT_TRUE(XutOptionSetStr(prefix, "/other"));
    EXPECT_EQ(WithPrefix("a/b"), "/other/a/b");

    XutSafeString out = XutSafeStringCreate();
    EXPECT_EQ(XsubjectAddDefaultPrefix(nullptr, &out), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XsubjectAddDefaultPrefix("x", nullptr), nullptr);
    XutSafeStringDestroy(out);
}

TEST(SubjectPrefix, UniqueSubjectFollowsItsOptions) {
    XutOption unique = Option("unique_subject");
    XutOption prefix = Option("default_subject_prefix");
    ASSERT_TRUE(XutOptionSetStr(prefix, "/site"));
    X_CONST_STR first = XsubjectGetUnique();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], '/'); // the default is made absolute by the prefix

    ASSERT_TRUE(XutOptionSetStr(unique, "/u1"));
    X_CONST_STR u1 = XsubjectGetUnique();
    EXPECT_STREQ(u1, "/u1");
    // This compares addresses, not characters: with neither option changed, the very same pointer
    // comes back.
    EXPECT_EQ(XsubjectGetUnique(), u1); // unchanged: the same text

    ASSERT_TRUE(XutOptionSetStr(unique, "me"));
    X_CONST_STR me = XsubjectGetUnique();
    EXPECT_STREQ(me, "/site/me");
    // Only the prefix changes here, so the relative "me" has to be joined again with the new
    // prefix.
    ASSERT_TRUE(XutOptionSetStr(prefix, "/moved"));
    EXPECT_STREQ(XsubjectGetUnique(), "/moved/me");
    // Texts handed out earlier stay as they were.
    EXPECT_STREQ(u1, "/u1");
    EXPECT_STREQ(me, "/site/me");
}

// One thread keeps changing both options (under the process mutex, as the option layer
// asks of callers who share options between threads) while another reads the unique
// subject's text.
TEST(SubjectPrefix, UniqueSubjectUnderThreads) {
    ASSERT_TRUE(XsubjectInitThreads());
    ASSERT_TRUE(XsubjectInitThreads());
    XutOption unique = Option("unique_subject");
    XutOption prefix = Option("default_subject_prefix");
    ASSERT_TRUE(XutOptionSetStr(prefix, "/site"));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 0; k < 2000; ++k) {
            std::string value = "name" + std::to_string(k % 7);
            std::string site = "/site" + std::to_string(k % 5);
            XutProcessMutexLock();
            // k = 0 sets the unique subject to "name0", k = 1 and 2 set the prefix to "/site1" and
            // "/site2", and k = 3 sets "name3".
            XutOptionSetStr(k % 3 == 0 ? unique : prefix,
                            k % 3 == 0 ? value.c_str() : site.c_str());
            XutProcessMutexUnlock();
        }
        done.store(true);
    });
    std::size_t seen = 0;
    // At least 2000 reads are made, and reading goes on until the writer has finished.
    for (int reads = 0; reads < 2000 || !done.load(); ++reads) {
        X_CONST_STR text = XsubjectGetUnique();
        if (text == nullptr || text[0] != '/') {
            ADD_FAILURE() << (text != nullptr ? text : "NULL");
            // Leaves the loop but not the test, because destroying a thread that was not joined
            // would terminate the process.
            break;
        }
        seen += std::strlen(text);
    }
    writer.join();
    EXPECT_GT(seen, 0u);
    XutProcessMutexLock();
    XutOptionSetStr(prefix, "/end");
    XutOptionSetStr(unique, "last");
    XutProcessMutexUnlock();
    EXPECT_STREQ(XsubjectGetUnique(), "/end/last");
}

} // namespace
