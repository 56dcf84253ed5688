#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

TEST(LibraryLoad, FileTriedForEachModeAndEnding) {
    // The versioned plug-in name of "zlib" is the zlib driver built beside the tests.
    X_PTR m = XutLibraryLoad("zlib", 1);
    ASSERT_NE(m, nullptr) << "error " << XutErrNumGet();
    EXPECT_NE(XutLibrarySymbolLookup(m, "XcompressorDriverInit"), nullptr);
    EXPECT_TRUE(XutLibraryUnLoad(m));
    // Mode 0 takes the name as given: "xzlib50", "xzlib50.dll" and "libxzlib50.so" are one file.
    for (const char *name : {"xzlib50", "xzlib50.dll", "libxzlib50.so"}) {
        X_PTR h = XutLibraryLoad(name, 0);
        EXPECT_NE(h, nullptr) << name;
        if (h)
            XutLibraryUnLoad(h);
    }
    // ".DLL" is compared with case: it stays part of the name, so no such file.
    XutErrNumSet(0);
    EXPECT_EQ(XutLibraryLoad("xzlib50.DLL", 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), 8);
}

TEST(LibraryLoad, Failures) {
    struct Case {
        const char *name;
        X_INT4 mode;
        X_INT4 error;
    } cases[] = {
        {"nosuchlibrary", 0, 8},  {"nosuchplugin", 1, 8}, {"notelf", 0, 1},
        {"../etc/passwd", 0, 7},  {"/lib/libc.so.6", 0, 7}, {"", 0, 7},
        {"a b", 1, 7},
    };
    for (const Case &c : cases) {
        XutErrNumSet(0);
        EXPECT_EQ(XutLibraryLoad(c.name, c.mode), nullptr) << c.name;
        EXPECT_EQ(XutErrNumGet(), c.error) << c.name;
    }
    XutErrNumSet(0);
    EXPECT_EQ(XutLibraryLoad("notelf", 0), nullptr);
    EXPECT_EQ(XutErrNumGetC(), ENOEXEC);
    EXPECT_EQ(XutLibraryLoad(nullptr, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), 3);
}

TEST(LibraryLoad, SymbolsAndUnloading) {
    X_PTR m = XutLibraryLoad("zlib", 1);
    ASSERT_NE(m, nullptr);
    XutErrNumSet(0);
    EXPECT_EQ(XutLibrarySymbolLookup(m, "NoSuchSymbolAnywhere"), nullptr);
    EXPECT_EQ(XutErrNumGet(), 8);
    EXPECT_EQ(XutLibrarySymbolLookup(nullptr, "x"), nullptr);
    EXPECT_EQ(XutErrNumGet(), 3);
    EXPECT_EQ(XutLibrarySymbolLookup(m, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), 3);
    EXPECT_FALSE(XutLibraryUnLoad(nullptr));
    EXPECT_EQ(XutErrNumGet(), 3);
    EXPECT_TRUE(XutLibraryUnLoad(m));
}
