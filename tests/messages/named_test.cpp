// Named fields: every family member from one typed table, the update's checks before any
// change, and a model-based run of random named and indexed operations.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::NewMsg;

// Owns one message for the length of a scope, so that a failed ASSERT, which returns from the test
// early, still destroys it. The pointer may be swapped while the holder lives, as the model run
// does with its clones; whatever msg holds at the end is what gets destroyed.
struct Holder {
    Xmsg msg = NewMsg();
    ~Holder() { XmsgDestroy(msg); }
};

// The expected value arrives as a double literal, so it is narrowed to the stored precision before
// comparing. A value such as 0.1 differs between float and double and would never match without
// the cast.
bool Eq(X_REAL4 a, X_REAL8 b) {
    return a == static_cast<X_REAL4>(b);
}
// Compares the whole structure as bytes, which works here because Guid() starts from a zeroed
// value.
bool Eq(const XutGuid &a, const XutGuid &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
// Compares the characters. Without this overload the template below would take text arguments and
// compare their addresses, which differ for a copied string. A null result counts as unequal and
// never reaches strcmp.
bool Eq(X_STR a, X_CONST_STR b) {
    return a != nullptr && std::strcmp(a, b) == 0;
}
// Takes the remaining value types with an exact ==. Where an overload above fits equally well, the
// language prefers it to the template.
template <typename A, typename B> bool Eq(const A &a, const B &b) {
    return a == b;
}

// One member: add a first value, read it back, update to a second value and read that.
struct Member {
    // Shown by SCOPED_TRACE, so a failure inside the shared loop names the family member it
    // belongs to.
    const char *suffix;
    // The type code the field must report after add. A copying member and its by-reference twin
    // carry the same code, because the way a value is stored does not alter its type.
    X_INT4 code;
    // Called twice on one message: first under a new name, where it must succeed, then under the
    // same name in other case, where it must be refused.
    std::function<X_BOOL(Xmsg, const char *)> add;
    std::function<bool(Xmsg, const char *)> reads_first; // after add
    // Besides updating its own field, this is borrowed by the loop to try an update of the wrong
    // type on another member's field.
    std::function<X_BOOL(Xmsg, const char *)> update;
    std::function<bool(Xmsg, const char *)> reads_second; // after update
};

// Writes n both into data1 and, cut to one byte, into data4[7], leaving the rest zero. Guid(90)
// has 90 in both places, so a copy that loses either part fails the byte comparison.
XutGuid Guid(X_UINT4 n) {
    XutGuid g = {};
    g.data1 = n;
    g.data4[7] = static_cast<X_UCHAR>(n);
    return g;
}

// Builds a Member for a plain value from the suffix: Int4 gives the label "Int4" and calls
// XmsgAddNamedInt4, XmsgGetNamedInt4 and XmsgUpdateNamedInt4. The lambdas capture nothing; v1 and
// v2 are pasted in as expressions and evaluated anew in each call, so Guid(5) is built once to
// store and again to compare.
#define VALUE_MEMBER(Suffix, Code, Out, v1, v2)                                                    \
    Member {                                                                                       \
#Suffix, Code, [](Xmsg m, const char *n) { return XmsgAddNamed##Suffix(m, n, v1); },       \
            [](Xmsg m, const char *n) {                                                            \
                Out out{};                                                                         \
                return XmsgGetNamed##Suffix(m, n, &out) && Eq(out, v1);                            \
            },                                                                                     \
            [](Xmsg m, const char *n) { return XmsgUpdateNamed##Suffix(m, n, v2); },               \
            [](Xmsg m, const char *n) {                                                            \
                Out out{};                                                                         \
                return XmsgGetNamed##Suffix(m, n, &out) && Eq(out, v2);                            \
            }       \
    }

// One pair of arrays per element type, shared by the copying and the by-reference members. They
// have static storage because a by-reference field keeps pointing at them after add returns, and
// because the reads check for these very addresses. The different lengths, 3 and 2, make an update
// that keeps the old count visible.
template <typename T> struct Arrays {
    static T first[3];
    static T second[2];
};
// Static members of a class template need these definitions outside the class. The elements start
// as zero, and Members() gives them their test values.
template <typename T> T Arrays<T>::first[3];
template <typename T> T Arrays<T>::second[2];

// Arrays: the first has 3 elements, the second 2; the reads compare the last element.
#define ARRAY_MEMBER(Suffix, Code, T)                                                              \
    Member {                                                                                       \
#Suffix "Array", Code,                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                return XmsgAddNamed##Suffix##Array(m, n, Arrays<T>::first, 3);                     \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                T *out = nullptr;                                                                  \
                X_INT4 count = 0;                                                                  \
                return XmsgGetNamed##Suffix##Array(m, n, &out, &count) && count == 3 &&            \
                       std::memcmp(out, Arrays<T>::first, sizeof Arrays<T>::first) == 0;           \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                return XmsgUpdateNamed##Suffix##Array(m, n, Arrays<T>::second, 2);                 \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                T *out = nullptr;                                                                  \
                X_INT4 count = 0;                                                                  \
                return XmsgGetNamed##Suffix##Array(m, n, &out, &count) && count == 2 &&            \
                       std::memcmp(out, Arrays<T>::second, sizeof Arrays<T>::second) == 0;        \
            }       \
    }

// By reference: the caller's array; read through the copying member's reader, and the
// handle is one the re-pointing updates accept.
#define REF_MEMBER(Suffix, Code, T)                                                                \
    Member {                                                                                       \
#Suffix "ArrayPtr", Code,                                                                  \
            [](Xmsg m, const char *n) {                                                            \
                XmsgField f = nullptr;                                                             \
                return XmsgAddNamed##Suffix##ArrayPtr(m, n, Arrays<T>::first, 3, &f) &&            \
                       XmsgFieldUpdate##Suffix##ArrayPtr(f, Arrays<T>::first, 3);                  \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                T *out = nullptr;                                                                  \
                X_INT4 count = 0;                                                                  \
                return XmsgGetNamed##Suffix##Array(m, n, &out, &count) && count == 3 &&            \
                       out == Arrays<T>::first;                                                    \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                XmsgField f = nullptr;                                                             \
                return XmsgUpdateNamed##Suffix##ArrayPtr(m, n, Arrays<T>::second, 2, &f) &&        \
                       f == plex::test::FieldAt(m, m->num_fields - 1);                             \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                T *out = nullptr;                                                                  \
                X_INT4 count = 0;                                                                  \
                return XmsgGetNamed##Suffix##Array(m, n, &out, &count) && count == 2 &&            \
                       out == Arrays<T>::second;                                                   \
            }       \
    }

// The casts only fit the literals to the X_STR element type; the characters must not be written
// to. By-reference members hand over this array itself, so it has to outlive the messages.
X_STR texts1[] = {const_cast<X_STR>("one"), const_cast<X_STR>("two"), const_cast<X_STR>("3")};
X_STR texts2[] = {const_cast<X_STR>("four"), const_cast<X_STR>("")};

// Checks the count first, so that the loop does not index past the end of a shorter result. The
// texts are compared by content, since a copying member returns its own strings at other
// addresses.
bool TextsAre(X_STR *got, X_INT4 count, X_STR *want, X_INT4 n) {
    if (count != n)
        return false;
    for (X_INT4 i = 0; i < n; i++)
        if (std::strcmp(got[i], want[i]) != 0)
            return false;
    return true;
}

// Expands to two entries separated by a comma, so it fits only inside a list: Str gives "StrArray"
// and "StrArrayPtr". The copying entry is judged by content through TextsAre, the by-reference
// entry by getting back the very address of texts1 or texts2. The by-reference add also passes its
// new handle to the field update with the same array, which proves the handle usable without
// altering the value.
#define TEXT_ARRAY_MEMBER(Suffix, Code)                                                            \
    Member{#Suffix "Array",                                                                        \
           Code,                                                                                   \
           [](Xmsg m, const char *n) { return XmsgAddNamed##Suffix##Array(m, n, texts1, 3); },     \
           [](Xmsg m, const char *n) {                                                             \
               X_STR *out = nullptr;                                                               \
               X_INT4 count = 0;                                                                   \
               return XmsgGetNamed##Suffix##Array(m, n, &out, &count) &&                           \
                      TextsAre(out, count, texts1, 3);                                             \
           },                                                                                      \
           [](Xmsg m, const char *n) { return XmsgUpdateNamed##Suffix##Array(m, n, texts2, 2); },  \
           [](Xmsg m, const char *n) {                                                             \
               X_STR *out = nullptr;                                                               \
               X_INT4 count = 0;                                                                   \
               return XmsgGetNamed##Suffix##Array(m, n, &out, &count) &&                           \
                      TextsAre(out, count, texts2, 2);                                             \
           }},                                                                                     \
        Member {                                                                                   \
#Suffix "ArrayPtr", Code,                                                                  \
            [](Xmsg m, const char *n) {                                                            \
                XmsgField f = nullptr;                                                             \
                return XmsgAddNamed##Suffix##ArrayPtr(m, n, texts1, 3, &f) &&                      \
                       XmsgFieldUpdate##Suffix##ArrayPtr(f, texts1, 3);                            \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                X_STR *out = nullptr;                                                              \
                X_INT4 count = 0;                                                                  \
                return XmsgGetNamed##Suffix##Array(m, n, &out, &count) && out == texts1 &&         \
                       count == 3;                                                                 \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                return XmsgUpdateNamed##Suffix##ArrayPtr(m, n, texts2, 2, nullptr);                \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                X_STR *out = nullptr;                                                              \
                X_INT4 count = 0;                                                                  \
                return XmsgGetNamed##Suffix##Array(m, n, &out, &count) && out == texts2 &&         \
                       count == 2;                                                                 \
            }       \
    }

// Writable arrays with static storage for the by-reference text members. The reads compare
// addresses with these, so a field that had silently copied the text would fail even though the
// characters match.
char ref_text1[] = "first by reference";
char ref_text2[] = "second by reference";

// Yields two entries, the copying member made by VALUE_MEMBER and its "Ptr" twin. The second text
// is longer than the first, so the copying update cannot simply reuse the old space. The twin's
// update passes nullptr for the handle, a case in which the caller does not ask for the field
// back.
#define TEXT_MEMBER(Suffix, Code)                                                                  \
    VALUE_MEMBER(Suffix, Code, X_STR, "first text", "second, longer text"), Member {               \
#Suffix "Ptr", Code,                                                                       \
            [](Xmsg m, const char *n) {                                                            \
                XmsgField f = nullptr;                                                             \
                return XmsgAddNamed##Suffix##Ptr(m, n, ref_text1, &f) &&                           \
                       XmsgFieldUpdate##Suffix##Ptr(f, ref_text1);                                 \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                X_STR out = nullptr;                                                               \
                return XmsgGetNamed##Suffix(m, n, &out) && out == ref_text1;                       \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                return XmsgUpdateNamed##Suffix##Ptr(m, n, ref_text2, nullptr);                     \
            },                                                                                     \
            [](Xmsg m, const char *n) {                                                            \
                X_STR out = nullptr;                                                               \
                return XmsgGetNamed##Suffix(m, n, &out) && out == ref_text2;                       \
            }       \
    }

// The nested messages for the Msg and MsgPtr members. The lambdas read these globals when they are
// called, so both must be set before the first add and stay alive until the last message that
// refers to them is gone.
Xmsg inner1, inner2;

// Fills the shared arrays and returns the table of 41 members. The lambdas look at the arrays only
// when they run, so a single call to this function has to come before any of them is used. The
// position of an entry matters too, since the test pairs each one with the entry 14 places on.
std::vector<Member> Members() {
    // Each element differs from its neighbours, so swapped or repeated elements show up. X_INT4
    // gets -7, -8, -9, and X_INT8 starts at 2 to the 40th, which would be lost if cut to 32 bits.
    // Bool and Timestamp have no arrays of their own: they use the X_INT4 and X_REAL8 ones.
    for (int i = 0; i < 3; i++) {
        Arrays<X_INT2>::first[i] = static_cast<X_INT2>(i + 1);
        Arrays<X_INT4>::first[i] = -i - 7;
        Arrays<X_INT8>::first[i] = (1LL << 40) + i;
        Arrays<X_REAL4>::first[i] = 0.5f * static_cast<float>(i);
        Arrays<X_REAL8>::first[i] = 1.25 * i;
        Arrays<X_REAL16>::first[i] = 2.0L * i;
        Arrays<XutGuid>::first[i] = Guid(static_cast<X_UINT4>(i + 10));
    }
    // The replacement values share no element with the first set, so a read that still sees old
    // data cannot pass. X_INT4 becomes 70, 71 and X_INT8 becomes minus 2 to the 41st and one less.
    for (int i = 0; i < 2; i++) {
        Arrays<X_INT2>::second[i] = static_cast<X_INT2>(-i - 1);
        Arrays<X_INT4>::second[i] = i + 70;
        Arrays<X_INT8>::second[i] = -(1LL << 41) - i;
        Arrays<X_REAL4>::second[i] = -0.25f * static_cast<float>(i + 1);
        Arrays<X_REAL8>::second[i] = -8.5 * (i + 1);
        Arrays<X_REAL16>::second[i] = -4.0L * (i + 1);
        Arrays<XutGuid>::second[i] = Guid(static_cast<X_UINT4>(i + 90));
    }
    // Static, so that lambdas without captures can use the buffers and a by-reference field can
    // point at binary2 after this function has returned. The size 10 passed with binary1 is the
    // text without its terminator.
    static const char binary1[] = "binary one";
    static char binary2[] = "two";
    // The values are picked to expose narrowing or sign errors: Byte 200 does not fit a signed
    // char, Int8 1LL << 50 does not fit 32 bits, and Real8 1e300 does not fit a float.
    return {
        VALUE_MEMBER(Char, X_MSG_FT_CHAR, char, 'a', 'z'),
        VALUE_MEMBER(Byte, X_MSG_FT_BYTE, X_UCHAR, 200, 7),
        VALUE_MEMBER(Int2, X_MSG_FT_INT2, X_INT2, -3, 30000),
        VALUE_MEMBER(Int4, X_MSG_FT_INT4, X_INT4, 41, -41),
        VALUE_MEMBER(Int8, X_MSG_FT_INT8, X_INT8, 1LL << 50, -5),
        VALUE_MEMBER(Real4, X_MSG_FT_REAL4, X_REAL4, 1.5, -2.25),
        VALUE_MEMBER(Real8, X_MSG_FT_REAL8, X_REAL8, 0.125, 1e300),
        VALUE_MEMBER(Real16, X_MSG_FT_REAL16, X_REAL16, 3.0L, -7.5L),
        VALUE_MEMBER(Guid, X_MSG_FT_GUID, XutGuid, Guid(5), Guid(6)),
        VALUE_MEMBER(Bool, X_MSG_FT_BOOLEAN, X_INT4, 1, 0),
        VALUE_MEMBER(Timestamp, X_MSG_FT_TIMESTAMP, X_REAL8, 1e9, 2e9),
        TEXT_MEMBER(Str, X_MSG_FT_STR),
        TEXT_MEMBER(Utf8, X_MSG_FT_UTF8),
        ARRAY_MEMBER(Int2, X_MSG_FT_INT2_ARRAY, X_INT2),
        ARRAY_MEMBER(Int4, X_MSG_FT_INT4_ARRAY, X_INT4),
        ARRAY_MEMBER(Int8, X_MSG_FT_INT8_ARRAY, X_INT8),
        ARRAY_MEMBER(Real4, X_MSG_FT_REAL4_ARRAY, X_REAL4),
        ARRAY_MEMBER(Real8, X_MSG_FT_REAL8_ARRAY, X_REAL8),
        ARRAY_MEMBER(Real16, X_MSG_FT_REAL16_ARRAY, X_REAL16),
        ARRAY_MEMBER(Guid, X_MSG_FT_GUID_ARRAY, XutGuid),
        ARRAY_MEMBER(Bool, X_MSG_FT_BOOLEAN_ARRAY, X_INT4),
        ARRAY_MEMBER(Timestamp, X_MSG_FT_TIMESTAMP_ARRAY, X_REAL8),
        REF_MEMBER(Int2, X_MSG_FT_INT2_ARRAY, X_INT2),
        REF_MEMBER(Int4, X_MSG_FT_INT4_ARRAY, X_INT4),
        REF_MEMBER(Int8, X_MSG_FT_INT8_ARRAY, X_INT8),
        REF_MEMBER(Real4, X_MSG_FT_REAL4_ARRAY, X_REAL4),
        REF_MEMBER(Real8, X_MSG_FT_REAL8_ARRAY, X_REAL8),
        REF_MEMBER(Real16, X_MSG_FT_REAL16_ARRAY, X_REAL16),
        REF_MEMBER(Guid, X_MSG_FT_GUID_ARRAY, XutGuid),
        REF_MEMBER(Bool, X_MSG_FT_BOOLEAN_ARRAY, X_INT4),
        REF_MEMBER(Timestamp, X_MSG_FT_TIMESTAMP_ARRAY, X_REAL8),
        TEXT_ARRAY_MEMBER(Str, X_MSG_FT_STR_ARRAY),
        TEXT_ARRAY_MEMBER(Utf8, X_MSG_FT_UTF8_ARRAY),
        Member{"Binary", X_MSG_FT_BINARY,
               [](Xmsg m, const char *n) { return XmsgAddNamedBinary(m, n, binary1, 10); },
               [](Xmsg m, const char *n) {
                   // The size is tested before memcmp, so the comparison reads ten bytes only when
                   // the field reports ten.
                   X_PTR out = nullptr;
                   X_INT4 size = 0;
                   return XmsgGetNamedBinary(m, n, &out, &size) && size == 10 &&
                          std::memcmp(out, binary1, 10) == 0;
               },
               [](Xmsg m, const char *n) { return XmsgUpdateNamedBinary(m, n, "xy", 2); },
               [](Xmsg m, const char *n) {
                   // Ten bytes shrink to two, so both the size and the content have to change with
                   // the update.
                   X_PTR out = nullptr;
                   X_INT4 size = 0;
                   return XmsgGetNamedBinary(m, n, &out, &size) && size == 2 &&
                          std::memcmp(out, "xy", 2) == 0;
               }},
        Member{"BinaryPtr", X_MSG_FT_BINARY,
               [](Xmsg m, const char *n) {
                   // Adding by reference returns the field's handle in f. Pointing it at the same
                   // buffer and size again leaves the value as it was, yet fails if the handle is
                   // not one that this update accepts.
                   XmsgField f = nullptr;
                   return XmsgAddNamedBinaryPtr(m, n, binary2, 3, &f) &&
                          XmsgFieldUpdateBinaryPtr(f, binary2, 3);
               },
               [](Xmsg m, const char *n) {
                   X_PTR out = nullptr;
                   X_INT4 size = 0;
                   return XmsgGetNamedBinary(m, n, &out, &size) && out == binary2 && size == 3;
               },
               [](Xmsg m, const char *n) {
                   // Keeps the buffer and changes only the size from 3 to 1. The read that follows
                   // therefore expects the same address with the new size.
                   return XmsgUpdateNamedBinaryPtr(m, n, binary2, 1, nullptr);
               },
               [](Xmsg m, const char *n) {
                   X_PTR out = nullptr;
                   X_INT4 size = 0;
                   return XmsgGetNamedBinary(m, n, &out, &size) && out == binary2 && size == 1;
               }},
        Member{"MsgPtr", X_MSG_FT_MSG,
               [](Xmsg m, const char *n) {
                   // The nested message goes in by reference, and the handle is tried at once by
                   // setting the same message again.
                   XmsgField f = nullptr;
                   return XmsgAddNamedMsgPtr(m, n, inner1, &f) && XmsgFieldUpdateMsgPtr(f, inner1);
               },
               [](Xmsg m, const char *n) {
                   // By reference means that the caller's own message comes back, so identity is
                   // the check here, while the copying "Msg" entry below looks at the content.
                   Xmsg out = nullptr;
                   return XmsgGetNamedMsg(m, n, &out) && out == inner1;
               },
               [](Xmsg m, const char *n) { return XmsgUpdateNamedMsgPtr(m, n, inner2, nullptr); },
               [](Xmsg m, const char *n) {
                   Xmsg out = nullptr;
                   return XmsgGetNamedMsg(m, n, &out) && out == inner2;
               }},
        Member{"Msg", X_MSG_FT_MSG,
               [](Xmsg m, const char *n) { return XmsgAddNamedMsg(m, n, inner1); },
               [](Xmsg m, const char *n) {
                   // The result is told apart by its number of fields: inner1 has one and inner2
                   // has two. Starting from -1 makes sure that the count was really written.
                   Xmsg out = nullptr;
                   X_INT4 fields = -1;
                   return XmsgGetNamedMsg(m, n, &out) && XmsgGetNumFields(out, &fields) &&
                          fields == 1;
               },
               [](Xmsg m, const char *n) { return XmsgUpdateNamedMsg(m, n, inner2); },
               [](Xmsg m, const char *n) {
                   Xmsg out = nullptr;
                   X_INT4 fields = -1;
                   return XmsgGetNamedMsg(m, n, &out) && XmsgGetNumFields(out, &fields) &&
                          fields == 2;
               }},
    };
}

// Takes each member through the same course: add between two other fields, refuse a duplicate
// name, read, check the type, refuse a foreign update, update, and read again. The names are
// passed as "Value", "VALUE" and "value" on purpose, so each lookup depends on the comparison that
// ignores case.
TEST(MsgNamed, EveryMemberAddsGetsAndUpdates) {
    inner1 = NewMsg();
    inner2 = NewMsg();
    // One field in inner1 and two in inner2, which is the difference that the copying "Msg"
    // member's reads look for.
    ASSERT_TRUE(XmsgAppendInt4(inner1, 1));
    ASSERT_TRUE(XmsgAppendInt4(inner2, 1));
    ASSERT_TRUE(XmsgAppendInt4(inner2, 2));
    std::vector<Member> members = Members();
    for (size_t i = 0; i < members.size(); i++) {
        const Member &m = members[i];
        SCOPED_TRACE(m.suffix);
        // A new message per member keeps the indexes predictable. It is destroyed at the end of
        // each round, and so before inner1 and inner2, to which a by-reference field may still
        // point.
        Holder h;
        ASSERT_TRUE(XmsgAddNamedInt4(h.msg, "before", 1));
        ASSERT_TRUE(m.add(h.msg, "Value"));
        // With a field behind it, "Value" sits at index 1 and is not yet the last. Only then can
        // the move to the end that an update causes be seen.
        ASSERT_TRUE(XmsgAddNamedInt4(h.msg, "after", 2));
        EXPECT_FALSE(m.add(h.msg, "VALUE")); // names compare without case
        EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
        EXPECT_TRUE(m.reads_first(h.msg, "value"));
        X_INT4 type = 0;
        ASSERT_TRUE(XmsgGetTypeNamed(h.msg, "value", &type));
        EXPECT_EQ(type, m.code);
        // An update of another member's type is refused and changes nothing.
        const Member &other = members[(i + 14) % members.size()];
        // The partner stands 14 entries further on, wrapping round: Char at 0 is paired with
        // Utf8Ptr at 14, and entry 27 wraps to 0. Twins share a code, and such an update would be
        // legal, hence the guard. The successful update that follows needs the field still to be
        // there with its type.
        if (other.code != m.code) {
            EXPECT_FALSE(other.update(h.msg, "value"));
            EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
        }
        ASSERT_TRUE(m.update(h.msg, "value"));
        X_STR name = nullptr;
        ASSERT_TRUE(XmsgGetNameIndex(h.msg, 2, &name)); // the updated field is the last,
        EXPECT_STREQ(name, "value");                    // under the name as given

        // "after" has moved from index 2 to 1, so the update closed the gap that the old field
        // left and did not leave a hole.
        ASSERT_TRUE(XmsgGetNameIndex(h.msg, 1, &name));
        EXPECT_STREQ(name, "after");
        EXPECT_TRUE(m.reads_second(h.msg, "value"));
    }
    XmsgDestroy(inner1);
    XmsgDestroy(inner2);
}

// Builds a message with four named fields, then runs a table of updates that must all fail, each
// with its own error code. After every row the field bytes, the field count and the name count
// must equal the starting state, so an update has to finish its checks before it removes or writes
// anything.
TEST(MsgNamed, RefusedUpdatesLeaveTheMessageUnchanged) {
    Holder h;
    Xmsg m = h.msg;
    X_CONST_STR texts[] = {"a", "b"};
    ASSERT_TRUE(XmsgAddNamedStrArray(m, "texts", texts, 2));
    Xmsg inner = NewMsg();
    ASSERT_TRUE(XmsgAddNamedMsg(m, "nested", inner));
    Xmsg nested[2] = {inner, inner};
    ASSERT_TRUE(XmsgAddNamedMsgArray(m, "nesteds", nested, 2));
    ASSERT_TRUE(XmsgAddNamedInt4(m, "int", 4));
    // The bad element comes second, after a good one. An update that checked elements while
    // writing them would already have changed the message by the time it met the null.
    X_CONST_STR with_null[] = {"a", nullptr};
    Xmsg invalid = NewMsg();
    XmsgDestroy(invalid); // its magic word is gone
    // Holds the target message itself behind a valid one, so the search for self-nesting must go
    // through the whole array and not stop at the first element.
    Xmsg with_self[2] = {inner, m};
    // One refused call with the error it must set. The lambdas capture by reference and run only
    // in the loop below, after the snapshot is taken. Some rows break two rules and so fix the
    // order of checks: the "NULL value" row aims a string update at an int field, yet must report
    // the null pointer and not the type.
    struct Row {
        const char *what;
        std::function<X_BOOL()> call;
        X_INT4 error;
    } rows[] = {
        {"NULL message", [&] { return XmsgUpdateNamedInt4(nullptr, "int", 1); },
         X_ERR_NULL_POINTER},
        {"NULL name", [&] { return XmsgUpdateNamedInt4(m, nullptr, 1); }, X_ERR_NULL_POINTER},
        {"NULL value", [&] { return XmsgUpdateNamedStr(m, "int", nullptr); }, X_ERR_NULL_POINTER},
        {"negative count", [&] { return XmsgUpdateNamedStrArray(m, "texts", texts, -1); },
         X_ERR_VALUE_TOO_SMALL},
        {"unknown name", [&] { return XmsgUpdateNamedInt4(m, "none", 1); }, X_ERR_NOT_FOUND},
        {"another type", [&] { return XmsgUpdateNamedInt8(m, "int", 1); }, X_ERR_TYPE_MISMATCH},
        {"NULL string", [&] { return XmsgUpdateNamedStrArray(m, "texts", with_null, 2); },
         X_ERR_NULL_POINTER},
        {"invalid nested", [&] { return XmsgUpdateNamedMsg(m, "nested", invalid); },
         X_ERR_MSG_INVALID},
        {"itself", [&] { return XmsgUpdateNamedMsg(m, "nested", m); }, X_ERR_VALUE_INVALID},
        {"itself in an array", [&] { return XmsgUpdateNamedMsgArray(m, "nesteds", with_self, 2); },
         X_ERR_VALUE_INVALID},
    };
    // A copy of the raw field bytes, not a pointer to them, because the live buffer is what a
    // faulty update would alter.
    std::vector<std::uint8_t> fields(m->field_data_buf.data,
                                     m->field_data_buf.data + m->field_data_buf.size);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(row.call());
        EXPECT_EQ(XutErrNumGet(), row.error);
        // A fatal check, so the byte comparison is not reached for a message that has gained or
        // lost fields.
        ASSERT_EQ(m->num_fields, 4);
        EXPECT_EQ(std::memcmp(fields.data(), m->field_data_buf.data, fields.size()), 0);
        // The names are counted separately, since an update could drop or add a name entry while
        // the field bytes stay equal.
        X_INT4 named = 0;
        ASSERT_TRUE(XmsgGetNumNamedFields(m, &named));
        EXPECT_EQ(named, 4);
    }
    // Sets the flag directly in the structure. The same call on a writable message would be valid,
    // with a known name and the right type, so the refusal can come only from the flag.
    m->read_only = 1;
    EXPECT_FALSE(XmsgUpdateNamedInt4(m, "int", 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    // Makes the message writable again before the holder destroys it.
    m->read_only = 0;
    XmsgDestroy(inner);
}

// Covers the calls outside the add, get and update family: existence, unknown values, names of the
// current field, and deletion. The message has an unnamed int at index 0 and an unknown field "u"
// at index 1, and the steps build on each other, so their order matters.
TEST(MsgNamed, OtherNamedCalls) {
    Holder h;
    Xmsg m = h.msg;
    // Starts at -1, which is neither answer, so a call that succeeds without writing the flag is
    // noticed.
    X_INT4 flag = -1;
    ASSERT_TRUE(XmsgAppendInt4(m, 1));
    ASSERT_TRUE(XmsgAddNamedUnknown(m, "u", X_MSG_FT_INT4));
    ASSERT_TRUE(XmsgExistsNamed(m, "U", &flag));
    EXPECT_EQ(flag, 1);
    ASSERT_TRUE(XmsgExistsNamed(m, "v", &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(XmsgExistsNamed(m, "v", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgGetNamedFieldKnown(nullptr, "u", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The field exists by name but has no value, so the call succeeds and reports 0. Being unknown
    // is a state of the field and not an error here.
    ASSERT_TRUE(XmsgGetNamedFieldKnown(m, "u", &flag));
    EXPECT_EQ(flag, 0);
    ASSERT_TRUE(XmsgGetNamedUnknown(m, "u"));
    // Makes the unnamed field current, which the calls on the current field's name below depend
    // on.
    ASSERT_TRUE(XmsgSetCurrent(m, 0));
    X_STR name = nullptr;
    EXPECT_FALSE(XmsgGetNameCurrent(m, &name));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // "u" belongs to the other field, and names that differ only in case collide, so the current
    // field must not take "U".
    EXPECT_FALSE(XmsgSetNameCurrent(m, "U"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    ASSERT_TRUE(XmsgSetNameCurrent(m, "first"));
    ASSERT_TRUE(XmsgSetNameCurrent(m, "renamed")); // replaces the field's name
    ASSERT_TRUE(XmsgGetNameCurrent(m, &name));
    EXPECT_STREQ(name, "renamed");
    // Renaming has to release the old name as well. Were the entry left behind, "first" would
    // still be found and the delete below would succeed.
    ASSERT_TRUE(XmsgExistsNamed(m, "first", &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(XmsgDeleteNamedField(m, "first"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    ASSERT_TRUE(XmsgDeleteNamedField(m, "RENAMED"));
    X_INT4 v = 0;
    // Two different failures: "u" is there but has no value to give, whereas "gone" was never
    // added. Callers can tell them apart by the error code alone.
    EXPECT_FALSE(XmsgGetNamedInt4(m, "u", &v));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    EXPECT_FALSE(XmsgGetNamedInt4(m, "gone", &v));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
}

// A plain model: per index a value and an optional name.
struct Model {
    // The position in the vector is the field's index in the message. Names are unique without
    // regard to case, and an empty optional stands for a field without a name.
    std::vector<std::pair<X_INT4, std::optional<std::string>>> fields;
    // Returns the index of the field with this name, or -1. Unnamed fields are skipped before the
    // comparison, and names are compared without case to follow the message's own rule. A linear
    // search keeps the model simple enough to serve as the reference.
    int Find(const std::string &name) const {
        for (size_t i = 0; i < fields.size(); i++)
            if (fields[i].second && strcasecmp(fields[i].second->c_str(), name.c_str()) == 0)
                return static_cast<int>(i);
        return -1;
    }
};

// Compares the message with the model: first the number of fields, then the name at each index and
// the value reached through that name, and last the total of names. An ASSERT here leaves only
// this function, so the caller has to test for fatal failures itself.
void ExpectAgrees(Xmsg m, const Model &model) {
    ASSERT_EQ(m->num_fields, static_cast<X_INT4>(model.fields.size()));
    int named = 0;
    for (size_t i = 0; i < model.fields.size(); i++) {
        X_STR name = nullptr;
        bool has = XmsgGetNameIndex(m, static_cast<X_INT4>(i), &name);
        // A field without a name must make the call fail, so its result is compared with whether
        // the model holds a name at that index.
        ASSERT_EQ(has, model.fields[i].second.has_value()) << i;
        if (!has)
            continue;
        named++;
        EXPECT_STREQ(name, model.fields[i].second->c_str());
        X_INT4 v = 0;
        // Looks the value up by name and not by index. If a delete shifted the fields but not the
        // name entries, the name would lead to a neighbour's value.
        ASSERT_TRUE(XmsgGetNamedInt4(m, name, &v));
        EXPECT_EQ(v, model.fields[i].first);
    }
    X_INT4 count = -1;
    ASSERT_TRUE(XmsgGetNumNamedFields(m, &count));
    EXPECT_EQ(count, named);
}

// Applies 3000 random operations to a message and to the model and compares the two after each
// one. The generator's sequence is fixed by the C++ standard and the seed is constant, so a
// reported step fails again in the same place on the next run.
TEST(MsgNamed, ModelBasedRun) {
    std::mt19937 random(2026);
    // Just six names, so duplicates, hits and misses all come up often. They differ by more than
    // case, and the capitals let the comparison notice a name that is not kept as given.
    const char *pool[] = {"a", "B", "c", "D", "e", "f"};
    Holder h;
    Model model;
    for (int step = 0; step < 3000; step++) {
        std::string name = pool[random() % 6];
        X_INT4 value = static_cast<X_INT4>(random() % 1000);
        int op = static_cast<int>(random() % 8);
        // Looked up before the operation, since it decides whether the call must succeed or be
        // refused. Both found and size describe the state before the step and are out of date once
        // the model changes.
        int found = model.Find(name);
        int size = static_cast<int>(model.fields.size());
        switch (op) {
        case 0: // add by name
            if (found >= 0) {
                // The model stays untouched, so the comparison after the switch also shows that
                // the refused add changed nothing.
                ASSERT_FALSE(XmsgAddNamedInt4(h.msg, name.c_str(), value));
            } else {
                ASSERT_TRUE(XmsgAddNamedInt4(h.msg, name.c_str(), value));
                model.fields.push_back({value, name});
            }
            break;
        case 1: // add without a name
            ASSERT_TRUE(XmsgAppendInt4(h.msg, value));
            model.fields.push_back({value, std::nullopt});
            break;
        case 2: // update
            if (found < 0) {
                ASSERT_FALSE(XmsgUpdateNamedInt4(h.msg, name.c_str(), value));
            } else {
                ASSERT_TRUE(XmsgUpdateNamedInt4(h.msg, name.c_str(), value));
                // The name is copied out before erase destroys it, and the field goes to the end
                // as in the message. Updating a to 9 in [a=1, B=2] gives [B=2, a=9].
                auto stored = model.fields[static_cast<size_t>(found)].second;
                model.fields.erase(model.fields.begin() + found);
                model.fields.push_back({value, stored});
            }
            break;
        case 3: // delete by name
            if (found < 0) {
                ASSERT_FALSE(XmsgDeleteNamedField(h.msg, name.c_str()));
            } else {
                ASSERT_TRUE(XmsgDeleteNamedField(h.msg, name.c_str()));
                model.fields.erase(model.fields.begin() + found);
            }
            break;
        case 4: // delete by index
            if (size > 0) {
                // The index is drawn only when there are fields, because a remainder by zero is
                // undefined. Later fields move down by one in both the message and the vector.
                int index = static_cast<int>(random() % static_cast<unsigned>(size));
                ASSERT_TRUE(XmsgDeleteField(h.msg, index));
                model.fields.erase(model.fields.begin() + index);
            }
            break;
        case 5: // name the current field
            if (size > 0) {
                int index = static_cast<int>(random() % static_cast<unsigned>(size));
                ASSERT_TRUE(XmsgSetCurrent(h.msg, index));
                // Any holder of the name causes a refusal, even when it is the current field
                // itself, so the model does not compare found with index.
                if (found >= 0) {
                    ASSERT_FALSE(XmsgSetNameCurrent(h.msg, name.c_str()));
                } else {
                    ASSERT_TRUE(XmsgSetNameCurrent(h.msg, name.c_str()));
                    // Gives an unnamed field its first name or replaces the old one, which becomes
                    // free for later steps.
                    model.fields[static_cast<size_t>(index)].second = name;
                }
            }
            break;
        case 6: // truncate
            // Acts on about one in four draws, so that the message has time to grow between cuts.
            if (size > 0 && random() % 4 == 0) {
                // Ranges from 0 to size inclusive: with 5 fields, 0 empties the message and 5
                // leaves it as it is. The count never exceeds size, so resize does not have to
                // create fields.
                int n = static_cast<int>(random() % static_cast<unsigned>(size + 1));
                ASSERT_TRUE(XmsgSetNumFields(h.msg, n));
                model.fields.resize(static_cast<size_t>(n));
            }
            break;
        case 7: { // clone, and go on with the clone
            Xmsg clone = XmsgClone(h.msg);
            ASSERT_NE(clone, nullptr);
            // Destroying the original first means that the following steps read the clone alone,
            // and names or values still shared with the old message would show up there.
            XmsgDestroy(h.msg);
            // The holder now owns the clone, so each message is destroyed exactly once.
            h.msg = clone;
            break;
        }
        }
        // Runs after every step, refused ones included, and stops at the first difference. The
        // message then names the step and operation that caused it, not a later one that merely
        // ran into it.
        ASSERT_NO_FATAL_FAILURE(ExpectAgrees(h.msg, model)) << "step " << step << " op " << op;
    }
}

} // namespace
