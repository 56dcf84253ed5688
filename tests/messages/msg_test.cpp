// The message object: creation, the pools, reference counts and destruction.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::NewMsg;
using plex::test::SetPoolSize;

TEST(MsgCreate, HeaderDefaultsFromTheType) {
    XmsgMt mt = XmsgMtCreate("defaults", 900, "int4");
    Xmsg plain = XmsgCreate(mt);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->magic, X_MSG_MAGIC);
    EXPECT_EQ(plain->header_version, 78);
    EXPECT_EQ(plain->type_num, 900);
    EXPECT_EQ(plain->ref_count, 1);
    EXPECT_EQ(plain->priority, 0) << "default_msg_priority";
    EXPECT_EQ(plain->delivery_timeout, -666.0);
    EXPECT_EQ(plain->int_format, 0);
    EXPECT_EQ(plain->real_format, 2);
    EXPECT_EQ(plain->char_format, XutGetCharFormat());
    EXPECT_EQ(plain->field_data_buf.allocated_size, 1024);
    EXPECT_EQ(plain->variable_data_buf.allocated_size, 1024);
    EXPECT_EQ(plain->header_ext_buf.allocated_size, 128);
    ASSERT_TRUE(XmsgMtSetPriority(mt, 7));
    ASSERT_TRUE(XmsgMtSetDeliveryMode(mt, 3));
    ASSERT_TRUE(XmsgMtSetDeliveryTimeout(mt, 2.5));
    ASSERT_TRUE(XmsgMtSetUserProp(mt, -9));
    ASSERT_TRUE(XmsgMtSetLbMode(mt, 2));
    ASSERT_TRUE(XmsgMtSetCompression(mt, 1));
    ASSERT_TRUE(XmsgMtSetLocalDelivery(mt, 1));
    ASSERT_TRUE(XmsgMtSetHeaderStrEncode(mt, 1));
    Xmsg set = XmsgCreate(mt);
    EXPECT_EQ(set->priority, 7);
    EXPECT_EQ(set->delivery_mode, 3);
    EXPECT_EQ(set->delivery_timeout, 2.5);
    EXPECT_EQ(set->user_prop, -9);
    EXPECT_EQ(set->lb_mode, 2);
    EXPECT_EQ(set->compression, 1);
    EXPECT_EQ(set->local_delivery, 1);
    EXPECT_EQ(set->header_encode, 1);
    EXPECT_EQ(XmsgCreate(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgDestroy(plain);
    XmsgDestroy(set);
}

TEST(MsgCreate, PriorityFromTheOption) {
    XutOption opt = XutOptionLookup("default_msg_priority");
    ASSERT_NE(opt, nullptr);
    ASSERT_TRUE(XutOptionSetNum(opt, 12));
    Xmsg msg = NewMsg();
    EXPECT_EQ(msg->priority, 12);
    XmsgDestroy(msg);
}

// The options are read through their change callbacks once a message has been made: a
// change after that takes effect at the next create or destroy.
TEST(MsgCreate, OptionChangesAfterTheFirstCreateTakeEffect) {
    Xmsg first = NewMsg();
    EXPECT_EQ(first->priority, 0);
    XmsgDestroy(first);
    XutOption priority = XutOptionLookup("default_msg_priority");
    ASSERT_NE(priority, nullptr);
    ASSERT_TRUE(XutOptionSetNum(priority, 9));
    Xmsg second = NewMsg();
    EXPECT_EQ(second->priority, 9);
    // A refused value changes nothing.
    EXPECT_FALSE(XutOptionSetNum(priority, 40000));
    Xmsg third = NewMsg();
    EXPECT_EQ(third->priority, 9);
    XmsgDestroy(second);
    XmsgDestroy(third);
    // Whether a destroyed record was pooled: a pooled one keeps its large descriptor buffer.
    auto pooled = [](bool append) {
        Xmsg big = XmsgAllocInternal(1, 4096, 16, 0);
        if (append)
            XmsgAppendInt8(big, 1);
        XmsgDestroy(big);
        Xmsg next = XmsgAllocInternal(1, 16, 16, 0);
        bool kept = next->field_data_buf.allocated_size == 4096;
        XmsgDestroy(next);
        return kept;
    };
    EXPECT_TRUE(pooled(false));
    ASSERT_TRUE(SetPoolSize(0));
    EXPECT_FALSE(pooled(false));
    ASSERT_TRUE(SetPoolSize(10));
    EXPECT_TRUE(pooled(true));
    // A record with more data than the limit is freed.
    XutOption limit = XutOptionLookup("_msg_pool_max_msg_size");
    ASSERT_NE(limit, nullptr);
    ASSERT_TRUE(XutOptionSetNum(limit, 8));
    EXPECT_FALSE(pooled(true));
    EXPECT_TRUE(pooled(false));
}

TEST(MsgPool, LastInFirstOut) {
    Xmsg a = NewMsg(), b = NewMsg();
    XmsgDestroy(a);
    XmsgDestroy(b);
    Xmsg first = NewMsg(), second = NewMsg();
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    XmsgDestroy(first);
    XmsgDestroy(second);
}

TEST(MsgPool, StaleHandleFailsWhileInThePool) {
    Xmsg a = NewMsg();
    XmsgIncrRefCount(a);
    ASSERT_TRUE(XmsgDestroy(a));
    X_INT2 count = 0;
    ASSERT_TRUE(XmsgGetRefCount(a, &count));
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(XmsgDestroy(a));
    EXPECT_FALSE(XmsgDestroy(a));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    EXPECT_FALSE(XmsgAppendInt4(a, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
}

// An owned buffer large enough is kept; wrapped memory is replaced; a message too large
// for the pool is freed.
TEST(MsgPool, BufferReuseRules) {
    Xmsg msg = NewMsg();
    std::vector<std::uint8_t> wrapped(64, 0x11);
    X_UCHAR *own_fields = msg->field_data_buf.data;
    XutFree(msg->variable_data_buf.data);
    msg->variable_data_buf.data = wrapped.data();
    msg->variable_data_buf.allocated_size = 64;
    msg->variable_data_buf.is_static = 1;
    XmsgDestroy(msg);
    Xmsg again = NewMsg();
    ASSERT_EQ(again, msg);
    EXPECT_EQ(again->field_data_buf.data, own_fields);
    EXPECT_NE(again->variable_data_buf.data, wrapped.data());
    EXPECT_EQ(again->variable_data_buf.is_static, 0);
    EXPECT_EQ(again->variable_data_buf.allocated_size, 1024);
    // Asked larger than it holds: new memory of exactly that size.
    XmsgDestroy(again);
    Xmsg larger = XmsgAllocInternal(1, 4096, 16, 0);
    ASSERT_EQ(larger, msg);
    EXPECT_EQ(larger->field_data_buf.allocated_size, 4096);
    EXPECT_EQ(larger->variable_data_buf.allocated_size, 1024);
    // Too much data for the pool ("_msg_pool_max_msg_size" 10000): freed, not pooled.
    std::vector<char> big(10000, 'x');
    ASSERT_TRUE(XmsgAppendBinary(larger, big.data(), 10000));
    XmsgDestroy(larger);
    Xmsg fresh = NewMsg();
    EXPECT_EQ(fresh->variable_data_buf.allocated_size, 1024);
    XmsgDestroy(fresh);
}

TEST(MsgPool, SizeOneKeepsOne) {
    ASSERT_TRUE(SetPoolSize(1));
    Xmsg a = NewMsg(), b = NewMsg();
    XmsgDestroy(a);
    XmsgDestroy(b); // no slot left: freed
    Xmsg first = NewMsg();
    EXPECT_EQ(first, a);
    XmsgDestroy(first);
}

TEST(MsgPool, SwitchedOff) {
    ASSERT_TRUE(SetPoolSize(0));
    Xmsg a = NewMsg();
    ASSERT_TRUE(XmsgDestroy(a)); // freed at once; the handle must not be used again
    Xmsg b = NewMsg();
    ASSERT_NE(b, nullptr);
    XmsgDestroy(b);
}

// After the switch each thread has a pool of its own; a message destroyed in another
// thread goes to that thread's pool.
TEST(MsgPool, PerThreadAfterTheSwitch) {
    ASSERT_TRUE(XmsgInitThreads());
    Xmsg mine = NewMsg();
    Xmsg reused_there = nullptr;
    std::promise<void> destroyed, checked;
    std::thread other([&] {
        XmsgDestroy(mine);
        reused_there = NewMsg();
        XmsgDestroy(reused_there);
        destroyed.set_value();
        checked.get_future().wait(); // the pool lives as long as this thread
    });
    destroyed.get_future().wait();
    EXPECT_EQ(reused_there, mine);
    Xmsg here = NewMsg();
    EXPECT_NE(here, mine) << "the record went to the other thread's pool";
    checked.set_value();
    other.join();
    XmsgDestroy(here);
}

// Threads that end without XutThreadExit leave no pool behind (the asan run checks).
TEST(MsgPool, ShortLivedThreadsFreeTheirPools) {
    ASSERT_TRUE(XmsgInitThreads());
    for (int round = 0; round < 20; round++) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([] {
                std::vector<Xmsg> made;
                for (int i = 0; i < 8; i++) {
                    Xmsg m = NewMsg();
                    XmsgAppendStr(m, "some text for the variable data");
                    made.push_back(m);
                }
                for (Xmsg m : made)
                    XmsgDestroy(m);
            });
        for (std::thread &th : threads)
            th.join();
    }
    SUCCEED();
}

TEST(MsgRefCount, CountsAndLimit) {
    Xmsg msg = NewMsg();
    X_INT2 count = 0;
    EXPECT_FALSE(XmsgGetRefCount(msg, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    msg->ref_count = 32766;
    EXPECT_TRUE(XmsgIncrRefCount(msg));
    EXPECT_FALSE(XmsgIncrRefCount(msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    ASSERT_TRUE(XmsgGetRefCount(msg, &count));
    EXPECT_EQ(count, 32767);
    msg->ref_count = 1;
    // No mutex is made before the switch.
    EXPECT_TRUE(XmsgProtectRefCount(msg, 1));
    EXPECT_EQ(msg->ref_mutex, nullptr);
    EXPECT_FALSE(XmsgProtectRefCount(msg, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    msg->read_only = 1;
    EXPECT_FALSE(XmsgProtectRefCount(msg, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    msg->read_only = 0;
    XmsgDestroy(msg);
}

TEST(MsgRefCount, ProtectedAcrossThreads) {
    ASSERT_TRUE(XmsgInitThreads());
    Xmsg msg = NewMsg();
    ASSERT_TRUE(XmsgProtectRefCount(msg, 1));
    EXPECT_NE(msg->ref_mutex, nullptr);
    constexpr int kEach = 2000;
    std::atomic<int> failures{0};
    auto work = [&] {
        for (int i = 0; i < kEach; i++)
            if (!XmsgIncrRefCount(msg) || !XmsgDestroy(msg))
                failures++;
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    X_INT2 count = 0;
    ASSERT_TRUE(XmsgGetRefCount(msg, &count));
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(XmsgProtectRefCount(msg, 0));
    EXPECT_EQ(msg->ref_mutex, nullptr);
    XmsgDestroy(msg);
}

TEST(MsgDestroy, ReadOnlyAndNull) {
    EXPECT_FALSE(XmsgDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    Xmsg msg = NewMsg();
    msg->read_only = 1;
    EXPECT_FALSE(XmsgDestroy(msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    msg->read_only = 0;
    EXPECT_TRUE(XmsgDestroy(msg));
}

} // namespace
