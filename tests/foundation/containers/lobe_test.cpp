/*
 * Checks values attached to objects from outside: a lobe, declared under a number, maps an
 * object's address to one value, which is either a fixed number of bytes or a NUL-terminated
 * string. Values are copied in by a set and out by a get, and the objects themselves are never
 * read. Each test takes its own lobe numbers, which keeps their values apart. The last test sets
 * and clears the same objects from two threads.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Lobe, DeclareTwiceKeepsTheFirstSize) {
    // Number 700 must not have been declared earlier in the process, or this lookup would find it.
    EXPECT_EQ(XutLobeLookup(700), nullptr);
    XutLobe lobe = XutLobeDeclare(700, 4);
    ASSERT_NE(lobe, nullptr);
    EXPECT_EQ(XutLobeDeclare(700, 8), lobe);
    EXPECT_EQ(XutLobeStringDeclare(700), lobe);
    EXPECT_EQ(XutLobeGetSize(lobe), 4);
    EXPECT_EQ(XutLobeLookup(700), lobe);
    EXPECT_NE(XutLobeTable(), nullptr);
    EXPECT_EQ(XutLobeGetSize(nullptr), 0);
}

TEST(Lobe, FixedSizeValues) {
    XutLobe lobe = XutLobeDeclare(701, 8);
    int a = 0, b = 0;
    // The eight bytes of v all differ, so a copy of the wrong width or order changes the result.
    int64_t v = 0x1122334455667788, other = 42, out = 0;
    EXPECT_FALSE(XutLobeGet(&a, lobe, &out));
    EXPECT_TRUE(XutLobeSet(&a, lobe, &v));
    EXPECT_TRUE(XutLobeGet(&a, lobe, &out));
    EXPECT_EQ(out, v);
    EXPECT_FALSE(XutLobeGet(&b, lobe, &out)) << "another object has no value";

    EXPECT_FALSE(XutLobeCheckSet(&a, lobe, &other)) << "keeps the value it has";
    XutLobeGet(&a, lobe, &out);
    EXPECT_EQ(out, v);
    EXPECT_TRUE(XutLobeCheckSet(&b, lobe, &other));
    EXPECT_TRUE(XutLobeSet(&a, lobe, &other)) << "a plain set overwrites";
    XutLobeGet(&a, lobe, &out);
    EXPECT_EQ(out, other);

    // Returns a pointer to the stored value, or null, where the get copies the value out.
    EXPECT_NE(XutLobeFindValue(&a, lobe), nullptr);
    EXPECT_FALSE(XutLobeDelete(&a, lobe)) << "delete reports FALSE even when it removed";
    EXPECT_EQ(XutLobeFindValue(&a, lobe), nullptr);
    EXPECT_FALSE(XutLobeGet(&a, lobe, &out));
    EXPECT_TRUE(XutLobeGet(&b, lobe, &out));
    EXPECT_FALSE(XutLobeSet(&a, nullptr, &v));
}

TEST(Lobe, StringValues) {
    XutLobe lobe = XutLobeStringDeclare(702);
    // -1 marks a lobe whose values have no fixed size; their length comes from the NUL.
    EXPECT_EQ(XutLobeGetSize(lobe), -1);
    int obj = 0;
    char out[64];
    char shorter[] = "short", longer[] = "a string longer than the first";
    EXPECT_TRUE(XutLobeSet(&obj, lobe, shorter));
    EXPECT_TRUE(XutLobeSet(&obj, lobe, longer));
    std::memset(out, 'x', sizeof out);
    EXPECT_TRUE(XutLobeGet(&obj, lobe, out));
    EXPECT_STREQ(out, longer);
    // The buffer still holds the longer string, so a copy without the NUL would read "shorting
    // longer than the first".
    EXPECT_TRUE(XutLobeSet(&obj, lobe, shorter));
    EXPECT_TRUE(XutLobeGet(&obj, lobe, out));
    EXPECT_STREQ(out, "short") << "copied with its NUL";

    // Setting the string the lobe already holds.
    auto *held = static_cast<char *>(XutLobeFindValue(&obj, lobe));
    ASSERT_NE(held, nullptr);
    // The source is the lobe's own storage, so the new copy must be made before the old value is
    // released.
    EXPECT_TRUE(XutLobeSet(&obj, lobe, held));
    EXPECT_TRUE(XutLobeGet(&obj, lobe, out));
    EXPECT_STREQ(out, "short");
}

TEST(Lobe, ClearRemovesAnObjectFromEveryLobe) {
    XutLobe fixed = XutLobeDeclare(703, 4), text = XutLobeStringDeclare(704);
    int a = 0, b = 0;
    int32_t v = 5;
    char s[] = "text";
    for (int *obj : {&a, &b}) {
        XutLobeSet(obj, fixed, &v);
        XutLobeSet(obj, text, s);
    }
    EXPECT_TRUE(XutLobeClear(&a));
    EXPECT_EQ(XutLobeFindValue(&a, fixed), nullptr);
    EXPECT_EQ(XutLobeFindValue(&a, text), nullptr);
    EXPECT_NE(XutLobeFindValue(&b, fixed), nullptr);
    EXPECT_NE(XutLobeFindValue(&b, text), nullptr);

    std::vector<X_PTR> seen;
    EXPECT_EQ(XutLobeTraverse(
                  text,
                  [](X_PTR object, X_PTR value, X_PTR arg) -> X_INT4 {
                      EXPECT_STREQ(static_cast<char *>(value), "text");
                      static_cast<std::vector<X_PTR> *>(arg)->push_back(object);
                      return 0;
                  },
                  &seen),
              0);
    // Object a was cleared, so the walk over this lobe offers b alone.
    EXPECT_EQ(seen, std::vector<X_PTR>{&b});
    EXPECT_EQ(XutLobeTraverse(nullptr, nullptr, nullptr), 0);
}

TEST(LobeThreads, SetAndClearFromTwoThreads) {
    XutInitThreads();
    XutLobe lobe = XutLobeDeclare(705, 8);
    XutLobe text = XutLobeStringDeclare(706);
    constexpr int kObjects = 64, kRounds = 300;
    // Only the addresses matter, as keys. The vector is never resized, so they hold for the whole
    // test.
    std::vector<int64_t> objects(kObjects);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        char s[] = "value";
        for (int r = 0; r < kRounds; r++)
            for (int64_t &o : objects) {
                // The value is the object's own address, so the other thread can check it without
                // sharing anything more.
                int64_t v = reinterpret_cast<intptr_t>(&o);
                XutLobeSet(&o, lobe, &v);
                XutLobeCheckSet(&o, text, s);
            }
        stop = true;
    });
    std::thread clearer([&] {
        while (!stop)
            for (int64_t &o : objects) {
                XutLobeClear(&o);
                int64_t out = 0;
                // Either outcome is allowed, as the setter may have stored the value again since
                // the clear; only the bytes found are checked.
                if (XutLobeGet(&o, lobe, &out)) {
                    EXPECT_EQ(out, reinterpret_cast<intptr_t>(&o)) << "never a torn value";
                }
                XutLobeDelete(&o, text);
            }
    });
    setter.join();
    clearer.join();
    // The setter's last values can outlive the clearer's final pass, so both threads are joined
    // before this clear and the check that follows.
    for (int64_t &o : objects)
        XutLobeClear(&o);
    for (int64_t &o : objects)
        EXPECT_EQ(XutLobeFindValue(&o, lobe), nullptr);
}

} // namespace
