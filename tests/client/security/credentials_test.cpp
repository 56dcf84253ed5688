// Credentials: made by the caller, cloned, destroyed, and read from the auth data file.
#include <gtest/gtest.h>

#include <plexcore/ipc/sm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "tests/support/allocfail.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::OutputCapture;
using plex::test::TempDir;

// Takes data and length together, so zero bytes inside the block count in a comparison. The record
// must not be null.
std::string Bytes(const XsmCredentials c) {
    return std::string(reinterpret_cast<const char *>(c->data), static_cast<size_t>(c->length));
}

// A marker that is neither null nor a record, and is not to be dereferenced. With it a test can
// tell an output left alone from one set to null.
XsmCredentials const kUntouched = reinterpret_cast<XsmCredentials>(0x5a5a);

TEST(Credentials, CreateCopiesTheDataOrZeroFillsTheBlock) {
    // In the first row the length 9 is 3 + 1 + 5. The expected string needs that length spelled
    // out too, or it would end at the zero byte after "key".
    struct Case {
        const char *what;
        const void *data;
        X_INT4 length;
        std::string bytes;
    } cases[] = {
        {"data copied", "key\0bytes", 9, std::string("key\0bytes", 9)},
        {"NULL data: zero bytes", nullptr, 5, std::string(5, '\0')},
        {"empty block", "ignored", 0, ""},
        {"NULL data, empty", nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XsmCredentials made = nullptr;
        ASSERT_TRUE(XsmCredentialsCreate(0xfeedf00d, c.data, c.length, &made));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->type, 0xfeedf00du);
        EXPECT_EQ(made->length, c.length);
        // Holds for the two rows of length 0 as well: an empty record still has a data pointer
        // that is not null.
        ASSERT_NE(made->data, nullptr);
        // The caller's buffer must not be adopted. In the rows with NULL data this says the same
        // as the check above.
        EXPECT_NE(static_cast<const void *>(made->data), c.data);
        EXPECT_EQ(Bytes(made), c.bytes);
        EXPECT_TRUE(XsmCredentialsDestroy(&made));
        EXPECT_EQ(made, nullptr);
    }
}

// A negative length would be a huge allocation: it is refused before anything is made.
TEST(Credentials, CreateRefusesBadArgumentsAndLeavesOutAlone) {
    XsmCredentials out = kUntouched;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmCredentialsCreate(1, "x", -1, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    // INT32_MIN has no positive counterpart in 32 bits, so a check that negated the length would
    // miss it. The NULL data shows that the length matters even with nothing to copy.
    EXPECT_FALSE(XsmCredentialsCreate(1, nullptr, INT32_MIN, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(out, kUntouched);
    // Data and length are valid here, which leaves the missing output as the one reason to fail.
    EXPECT_FALSE(XsmCredentialsCreate(1, "x", 1, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Credentials, CloneMakesItsOwnBlockAndCopiesNullAsNull) {
    XsmCredentials original = nullptr;
    ASSERT_TRUE(XsmCredentialsCreate(42, "secret", 6, &original));
    XsmCredentials copy = nullptr;
    ASSERT_TRUE(XsmCredentialsClone(original, &copy));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    // A shared data block would pass the content checks but be released twice, once through each
    // record. Both the record and its block have to be new.
    EXPECT_NE(copy->data, original->data);
    EXPECT_EQ(copy->type, 42u);
    EXPECT_EQ(Bytes(copy), "secret");
    ASSERT_TRUE(XsmCredentialsDestroy(&original));
    EXPECT_EQ(Bytes(copy), "secret"); // the copy outlives its original
    XsmCredentialsDestroy(&copy);

    // Starting from the marker shows that cloning null really writes null, and does not just
    // return success.
    XsmCredentials none = kUntouched;
    EXPECT_TRUE(XsmCredentialsClone(nullptr, &none));
    EXPECT_EQ(none, nullptr);
    XutErrNumSet(X_ERR_NONE);
    // A null source excuses nothing: the output address is still required.
    EXPECT_FALSE(XsmCredentialsClone(nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Credentials, DestroyTakesTheAddressAndToleratesANullRecord) {
    XsmCredentials none = nullptr;
    // The address of a null variable succeeds while a null address fails, so cleanup code may
    // destroy a record that was not made or is already gone.
    EXPECT_TRUE(XsmCredentialsDestroy(&none));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmCredentialsDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Credentials, ARefusedAllocationMakesNothing) {
    XsmCredentials original = nullptr;
    ASSERT_TRUE(XsmCredentialsCreate(3, "abc", 3, &original));
    XsmCredentials out = kUntouched;
    plex::test::AllocSweep(
        [&] {
            // Set again for each run, because a successful run ends with a destroy that leaves
            // null here. Without it a later refused run could not show that the output was left
            // alone.
            out = kUntouched;
            return XsmCredentialsClone(original, &out) != FALSE;
        },
        [&](bool refused) {
            if (refused) {
                // A failed clone does not write its output, unlike XsmCredentialsCreateFromOption,
                // which stores null when it fails.
                EXPECT_EQ(out, kUntouched);
            } else {
                EXPECT_EQ(Bytes(out), "abc");
                XsmCredentialsDestroy(&out);
            }
        });
    XsmCredentialsDestroy(&original);
}

// The auth data file: a 4-byte type and a 4-byte length, both big-endian, then the data.
class AuthDataFile : public ::testing::Test {
  protected:
    // Looks the option up once per test. Use() and TearDown() work through this handle.
    void SetUp() override {
        option_ = XutOptionLookup("_auth_data_file");
        ASSERT_NE(option_, nullptr);
    }
    // Options outlive a test, so the name is removed again. NoNameIsNoCredentialsAndABadNameFails
    // counts on starting with the option unset.
    void TearDown() override { XutOptionSetUnknown(option_); }

    // htonl makes the bytes the same on any host: Head(9, 2) is 00 00 00 09 00 00 00 02, eight
    // bytes in all.
    static std::string Head(uint32_t type, uint32_t length) {
        uint32_t words[2] = {htonl(type), htonl(length)};
        return std::string(reinterpret_cast<const char *>(words), sizeof words);
    }
    // Writes the file with the mode and names it in the option.
    void Use(const std::string &bytes, mode_t mode) {
        std::string path = dir_.file("auth.dat");
        plex::test::WriteFile(path, bytes);
        // The mode is set after writing because the umask trims the mode a file is created with.
        // Under a umask of 022, 0602 would shrink to 0600 and the row would check nothing.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(XutOptionSetStr(option_, path.c_str()));
    }

    // The framework builds a new fixture object for each test, so no test sees another's files.
    TempDir dir_;
    XutOption option_ = nullptr;
};

TEST_F(AuthDataFile, IsReadWhenItsSizeIsExactlyItsHeadAndData) {
    // The size must be 8 plus the stored length. Head(1, 6) with "secret" gives 14 and fits;
    // "secret!" gives 15 and "secre" 13. A stored 14 would need 22 bytes, so the length does not
    // include the head. Dropping the top bit of 0x80000006 would leave a matching 6, which is why
    // that row has the right amount of data.
    struct Case {
        const char *what;
        std::string bytes;
        mode_t mode;
        bool ok;
        uint32_t type;
        std::string data;
        // Separates the two kinds of refusal. Wrong permissions print a message, a wrong size does
        // not. The rows that warn have well-formed contents, and each adds a single group or other
        // bit to 0600, so nothing but the mode can refuse them.
        bool warned;
    } cases[] = {
        {"exact size", Head(0x01020304, 6) + "secret", 0600, true, 0x01020304, "secret", false},
        {"owner read only", Head(9, 2) + "ab", 0400, true, 9, "ab", false},
        {"length 0", Head(0xffffffff, 0), 0600, true, 0xffffffff, "", false},
        {"one byte more", Head(1, 6) + "secret!", 0600, false, 0, "", false},
        {"one byte less", Head(1, 6) + "secre", 0600, false, 0, "", false},
        {"top bit of length set", Head(1, 0x80000006) + "secret", 0600, false, 0, "", false},
        {"length of the file's own size", Head(1, 14) + "secret", 0600, false, 0, "", false},
        {"short head", std::string("\0\0\0\1\0\0", 6), 0600, false, 0, "", false},
        {"empty file", "", 0600, false, 0, "", false},
        {"group-readable", Head(1, 6) + "secret", 0640, false, 0, "", true},
        {"group-writable", Head(1, 6) + "secret", 0620, false, 0, "", true},
        {"readable by others", Head(1, 6) + "secret", 0604, false, 0, "", true},
        {"writable by others", Head(1, 6) + "secret", 0602, false, 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.bytes, c.mode);
        // One capture per row, opened before the read, so a warning from an earlier row cannot
        // satisfy this one.
        OutputCapture out;
        XsmCredentials made = kUntouched;
        XutErrNumSet(X_ERR_NONE);
        X_BOOL ok = XsmCredentialsCreateFromOption(&made);
        EXPECT_EQ(ok != FALSE, c.ok);
        EXPECT_EQ(out.text().find("auth data file") != std::string::npos, c.warned) << out.text();
        if (!c.ok) {
            // Size and permission failures share this error number; the printed text is what tells
            // them apart.
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->type, c.type);
        EXPECT_EQ(made->length, static_cast<X_INT4>(c.data.size()));
        EXPECT_EQ(Bytes(made), c.data);
        XsmCredentialsDestroy(&made);
    }
}

TEST_F(AuthDataFile, NoNameIsNoCredentialsAndABadNameFails) {
    OutputCapture out;
    XsmCredentials made = kUntouched;
    // Unset, then empty: no credentials, which is no error.
    XutErrNumSet(X_ERR_TIMEOUT);
    // The error number set beforehand is just a recognisable value. It must survive, since having
    // no credentials is a success that leaves the number alone.
    EXPECT_TRUE(XsmCredentialsCreateFromOption(&made));
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    ASSERT_TRUE(XutOptionSetStr(option_, ""));
    made = kUntouched;
    XutErrNumSet(X_ERR_TIMEOUT);
    EXPECT_TRUE(XsmCredentialsCreateFromOption(&made));
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(out.text(), "");

    // A name that leads nowhere is an error, not the same as having no name: the caller is not
    // left to go on without credentials unawares.
    ASSERT_TRUE(XutOptionSetStr(option_, dir_.file("missing").c_str()));
    made = kUntouched;
    EXPECT_FALSE(XsmCredentialsCreateFromOption(&made));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(made, nullptr);

    // A directory opens for reading, but is no file of credentials.
    ASSERT_TRUE(XutOptionSetStr(option_, dir_.path().c_str()));
    made = kUntouched;
    EXPECT_FALSE(XsmCredentialsCreateFromOption(&made));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(made, nullptr);
    // The capture covers the whole test and its text accumulates, so the path in the message ties
    // it to this step.
    EXPECT_NE(out.text().find(dir_.path() + " is not used: it is not a regular file"),
              std::string::npos)
        << out.text();

    // A FIFO in the file's place neither blocks the open nor is read.
    std::string fifo = dir_.file("fifo");
    // Mode 0600 passes the permission rule, leaving the file type as the reason for refusal. With
    // no writer, an ordinary blocking open for reading would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(XutOptionSetStr(option_, fifo.c_str()));
    made = kUntouched;
    EXPECT_FALSE(XsmCredentialsCreateFromOption(&made));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(made, nullptr);
    EXPECT_NE(out.text().find(fifo + " is not used: it is not a regular file"), std::string::npos);

    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsmCredentialsCreateFromOption(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// The public option "auth_data_file" reaches the reader through its copy.
TEST_F(AuthDataFile, ThePublicOptionNamesTheFile) {
    std::string path = dir_.file("public.dat");
    plex::test::WriteFile(path, Head(5, 3) + "xyz");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    XutOption pub = XutOptionLookup("auth_data_file");
    ASSERT_NE(pub, nullptr);
    // Only the public option is set; option_ stays as SetUp() found it. Reading "xyz" therefore
    // shows that the name was passed on.
    ASSERT_TRUE(XutOptionSetStr(pub, path.c_str()));
    XsmCredentials made = nullptr;
    ASSERT_TRUE(XsmCredentialsCreateFromOption(&made));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Bytes(made), "xyz");
    XsmCredentialsDestroy(&made);
    // TearDown() resets option_ alone, so this one has to be unset by hand.
    XutOptionSetUnknown(pub);
}

TEST_F(AuthDataFile, ARefusedAllocationReadsNothing) {
    // Done before the sweep, so that the allocations for writing and naming the file are not among
    // those refused.
    Use(Head(7, 4) + "abcd", 0600);
    XsmCredentials made = kUntouched;
    plex::test::AllocSweep([&] { return XsmCredentialsCreateFromOption(&made) != FALSE; },
                           [&](bool refused) {
                               if (refused) {
                                   // Failure stores null here. The first run starts from the
                                   // marker, and the destroy below leaves null after a successful
                                   // one.
                                   EXPECT_EQ(made, nullptr);
                               } else {
                                   ASSERT_NE(made, nullptr);
                                   EXPECT_EQ(Bytes(made), "abcd");
                                   XsmCredentialsDestroy(&made);
                               }
                           });
}

} // namespace
