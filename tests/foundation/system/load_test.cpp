/*
 * Loads plug-ins and plain libraries by short name, looks up symbols in them and unloads them,
 * checking the error number after failures. Mode 1 builds a versioned plug-in file name, while
 * mode 0 stays close to the name given. A handle from a successful load is passed to lookup and
 * then to unload. The last test reads the trace output to see which file names were tried.
 */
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
        // The result is tested without stopping, so each of the three spellings is tried even if
        // one fails.
        X_PTR h = XutLibraryLoad(name, 0);
        EXPECT_NE(h, nullptr) << name;
        if (h)
            XutLibraryUnLoad(h);
    }
    // ".DLL" is compared with case: it stays part of the name, so no such file.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutLibraryLoad("xzlib50.DLL", 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
}

TEST(LibraryLoad, Failures) {
    // Names with a path, a blank or no characters give 7, in either mode where tried, while
    // well-formed names without a file give 8.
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
        // Clearing the number keeps the error of one row from passing for that of the next.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutLibraryLoad(c.name, c.mode), nullptr) << c.name;
        EXPECT_EQ(XutErrNumGet(), c.error) << c.name;
    }
    XutErrNumSet(X_ERR_NONE);
    // Loaded again by itself because the loop ended on another failure, and the C error number has
    // to be the one from this file.
    EXPECT_EQ(XutLibraryLoad("notelf", 0), nullptr);
    EXPECT_EQ(XutErrNumGetC(), ENOEXEC);
    EXPECT_EQ(XutLibraryLoad(nullptr, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(LibraryLoad, SymbolsAndUnloading) {
    X_PTR m = XutLibraryLoad("zlib", 1);
    ASSERT_NE(m, nullptr);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutLibrarySymbolLookup(m, "NoSuchSymbolAnywhere"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XutLibrarySymbolLookup(nullptr, "x"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutLibrarySymbolLookup(m, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutLibraryUnLoad(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_TRUE(XutLibraryUnLoad(m));
}

#include "foundation/diag/out.h"
#include "tests/support/capture.h"

// Mode 1 turns "mycomp" into "libxmycomp50.so"; mode 0 strips ".dll" and turns "mycomp.dll" into
// "libmycomp.so".
TEST(LibraryLoad, TraceLinesNameTheFileTried) {
    // The first catalog output makes the catalog trace; raise it to level 9.
    XutOutCat(9, 5364, "x", "y", 1L, 1.0);
    XutTraceRec trace = plex::ut::CatalogTrace();
    ASSERT_NE(trace, nullptr);
    ASSERT_TRUE(XutTraceLevelSet(trace, 9));
    // Capturing starts once the trace is set up, so the catalog output above stays out of the
    // text.
    plex::test::FdCapture out(1);
    X_PTR m = XutLibraryLoad("zlib", 1);
    EXPECT_EQ(XutLibraryLoad("mycomp", 1), nullptr);
    EXPECT_EQ(XutLibraryLoad("mycomp.dll", 0), nullptr);
    EXPECT_EQ(XutLibrarySymbolLookup(m, "NotThere"), nullptr);
    std::string text = out.Stop();
    EXPECT_NE(text.find("Successfuly loaded shared library '"), std::string::npos) << text;
    // The file name is searched for apart from the opening words, so a directory in front of it
    // does not matter.
    EXPECT_NE(text.find("libxzlib50.so'."), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to load shared library 'libxmycomp50.so'."), std::string::npos)
        << text;
    EXPECT_NE(text.find("Failed to load shared library 'libmycomp.so'."), std::string::npos)
        << text;
    EXPECT_NE(text.find("Failed to look up symbol 'NotThere' in shared library."),
              std::string::npos)
        << text;
    XutLibraryUnLoad(m);
}
