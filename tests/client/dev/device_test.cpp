// Process devices against a front end played by the test over loopback: what the device
// sends, what its handlers do with the front end's messages, the quit command, the
// message-type families and the calls that need no front end.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/dev.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/pace.h>
#include <plexcore/ut/time.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

// Runs process devices with both ends in one process: the library's device connection on one side
// and a plain client connection over loopback, in the role of the front end, on the other. The
// fixture joins the two; a test then makes a device call and reads what reaches the front end, or
// sends from the front end and lets the device's callbacks handle it. Messages arrive in the order
// sent, so each has to be read in turn, and a "marker" state arriving next shows that nothing was
// sent before it. The current device connection is process-wide, which is why the fixture takes it
// down after each test.
XmsgMt Mt(const char *name) {
    XmsgMt mt = XmsgMtLookup(name);
    EXPECT_NE(mt, nullptr) << name;
    return mt;
}

// Any failed step gives "?", so a comparison with the expected type name fails readably and no
// string is built from a null pointer.
std::string TypeName(Xmsg msg) {
    XmsgMt mt = nullptr;
    X_CONST_STR name = nullptr;
    if (!XmsgGetType(msg, &mt) || !XmsgMtGetName(mt, &name) || name == nullptr)
        return "?";
    return name;
}

// Reading moves the message on to its next field, so successive calls yield successive texts. The
// result is a copy and outlives the message; a field that cannot be read as text shows up as
// "(none)".
std::string NextStr(Xmsg msg) {
    X_STR text = nullptr;
    return XmsgNextStr(msg, &text) && text != nullptr ? text : "(none)";
}

// The device side connected to a front end played here.
class DeviceTest : public testing::Test {
  protected:
    void SetUp() override { Connect(false); }
    // Leaves all three connections set, or fails the test. With redirect the device's standard
    // output is sent to the front end as messages. A test that wants a second connection has to
    // take down the first and clear the pointers before calling this again.
    void Connect(bool redirect) {
        // Both sides run at once during the connect: the library locks from the start.
        ASSERT_TRUE(XipcInitThreads());
        // A second creation finds its types made: no failure here.
        XipcDevInitCommonMt();
        listening = XipcDevServerCreate(nullptr, nullptr);
        ASSERT_NE(listening, nullptr);
        int fd = -1;
        ASSERT_TRUE(XconnGetSocket(listening, &fd));
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        // The test does not choose the port but asks the listening socket for it; sin_port is in
        // network byte order, hence the ntohs.
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        int port = ntohs(addr.sin_port);
        // XipcDevConnect blocks for up to 30 seconds until a client turns up, so the client has to
        // connect from another thread.
        std::thread client([&] { front = XconnCreateClientTcp("localhost", port); });
        X_BOOL connected = XipcDevConnect(listening, 30.0, redirect ? TRUE : FALSE);
        // Joined before the result is asserted: a failing ASSERT returns at once, and destroying a
        // thread that is still joinable terminates the process. The join also makes the thread's
        // write to front visible here.
        client.join();
        ASSERT_TRUE(connected);
        ASSERT_NE(front, nullptr);
        // The accepted connection is a different object from the listening one, and the library
        // keeps it as the current device connection.
        device = XipcDevGetConn();
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        // Output is turned back to its default before the connections go, so nothing printed from
        // here on is sent to a closing device.
        XutSetOutputFunc(nullptr);
        // The pointers may be null, either because Connect stopped early or because the test
        // closed that end itself.
        if (front != nullptr)
            XconnDestroy(front);
        // Destroyed only while it is still the library's current device connection; a test may
        // have ended it already. The pointers are not cleared here, which matters to a test that
        // calls TearDown itself.
        if (device != nullptr && XipcDevGetConn() == device)
            XipcDevServerDestroy(device, device, nullptr);
        if (listening != nullptr)
            XconnDestroy(listening);
    }
    // The next message the front end gets from the device.
    Xmsg FromDevice() {
        // The caller owns the message and destroys it. A null result marks the test as failed but
        // does not stop it, so callers check again before using the message.
        Xmsg msg = XconnMsgNext(front, 30.0);
        EXPECT_NE(msg, nullptr) << XutErrNumGet();
        return msg;
    }
    // Expects the next message to be of the type and to carry the texts given.
    void ExpectFromDevice(const char *type, const std::vector<std::string> &texts) {
        Xmsg msg = FromDevice();
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(TypeName(msg), type);
        // Texts are compared in field order. Fields beyond the given ones are not looked at, so an
        // empty list checks the type alone.
        for (const std::string &text : texts)
            EXPECT_EQ(NextStr(msg), text);
        XmsgDestroy(msg);
    }
    // Sends a message from the front end and lets the device process the next one.
    void ToDeviceAndProcess(Xmsg msg) {
        ASSERT_TRUE(XconnMsgSend(front, msg));
        // Pushes out whatever the send still holds buffered; the device would otherwise wait for
        // it in vain.
        ASSERT_TRUE(XconnFlush(front));
        // The helper takes over the message it is given: a test must not touch it after the call.
        XmsgDestroy(msg);
        // Takes whatever is first in the device's queue, so a test using this must not leave an
        // earlier message unread there.
        Xmsg got = XconnMsgNext(device, 30.0);
        ASSERT_NE(got, nullptr);
        // Processing runs the callbacks registered for the message's type; the message stays ours
        // and is destroyed afterwards.
        EXPECT_TRUE(XconnMsgProcess(device, got));
        XmsgDestroy(got);
    }
    Xmsg Make(const char *type) { return XmsgCreate(Mt(type)); }

    // The listening connection only accepts; front and device are the two ends of the accepted
    // one. Null means not made yet or already closed, and TearDown relies on that.
    Xconn listening = nullptr, front = nullptr, device = nullptr;
};

TEST_F(DeviceTest, SendsStatesAndAnnouncements) {
    ASSERT_TRUE(XipcDevSetState("custom"));
    ExpectFromDevice("_current_state", {"custom"});
    ASSERT_TRUE(XipcDevSetStateLoading());
    ExpectFromDevice("_current_state", {"Loading Variable Table"});
    ASSERT_TRUE(XipcDevSetStateAcquiring());
    ExpectFromDevice("_current_state", {"Acquiring Frame Of Data"});
    ASSERT_TRUE(XipcDevSetStateDelaying());
    ExpectFromDevice("_current_state", {"Delaying Between Frames"});

    ASSERT_TRUE(XipcDevSendControl("show %s %d", "queue", 3));
    ExpectFromDevice("control", {"show queue 3"});
    std::string long_text(1024, 'x');
    // A formatted text of 1024 characters is too long and is refused as a whole: the next message
    // the front end reads is the option name below, not a cut-off control message.
    EXPECT_FALSE(XipcDevSendControl("%s", long_text.c_str()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);

    XutOption option = XutOptionLookup("_proxy_connect_timeout");
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(XipcDevAddOneOption(const_cast<char *>("_proxy_connect_timeout"), option, nullptr),
              0);
    // Read by hand because its second field is a number, the option's type, which ExpectFromDevice
    // cannot compare.
    Xmsg name = FromDevice();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(TypeName(name), "_option_name");
    EXPECT_EQ(NextStr(name), "_proxy_connect_timeout");
    // Starts at -1 so that the value compared below has to come from the message.
    X_INT4 type = -1;
    EXPECT_TRUE(XmsgNextInt4(name, &type));
    EXPECT_EQ(type, X_OPTION_NUMERIC);
    XmsgDestroy(name);
    // Where the call before announced the option's name and type, this one sends its current
    // value, in the same message that a changed option produces.
    EXPECT_EQ(XipcDevPrimeOneOption(const_cast<char *>("_proxy_connect_timeout"), option, nullptr),
              0);
    ExpectFromDevice("_option_changed", {"_proxy_connect_timeout", XutOptionValToStr(option)});
    XipcDevSendOneOption(option, nullptr, nullptr);
    ExpectFromDevice("_option_changed", {"_proxy_connect_timeout", XutOptionValToStr(option)});
    EXPECT_EQ(XipcDevAddOneCvt(const_cast<char *>("iso"), nullptr, nullptr), 0);
    ExpectFromDevice("_time_format_name", {"iso"});
}

TEST_F(DeviceTest, OutputGoesToTheFrontEndWhileConnected) {
    // SetUp has connected without redirection, so that connection is closed and a new one made
    // with it.
    TearDown();
    // TearDown leaves the old addresses in place. Without this, a Connect that failed early would
    // let the final TearDown destroy them a second time.
    listening = front = device = nullptr;
    Connect(true);
    XutOut("hello %d\n", 5);
    ExpectFromDevice("_stdout_data", {"hello 5\n"});
    // Without the device connection the output goes to the standard output again.
    XipcDevServerDestroy(device, device, nullptr);
    // Already destroyed just above; null keeps TearDown from comparing or destroying a dead
    // handle.
    device = nullptr;
    // Capturing starts after the device is gone, so what is caught can only be output written once
    // redirection has ended.
    testing::internal::CaptureStdout();
    XutOut("after %s\n", "close");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after close\n");
}

TEST_F(DeviceTest, CallWaitsForTheAnswerNumberedOneAbove) {
    Xmsg reply = nullptr;
    // The call blocks until its answer arrives, so it runs in its own thread while this one plays
    // the front end.
    std::thread caller([&] {
        Xmsg call = XmsgCreate(XmsgMtLookup("_var_info_call"));
        XmsgAppendStr(call, "var1");
        reply = XipcDevMsgSendRPC(call);
    });
    Xmsg call = FromDevice();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(TypeName(call), "_var_info_call");
    XmsgDestroy(call);
    // Something else first: it stays queued for the device, the answer ends the wait.
    Xmsg other = Make("_var_ready");
    ASSERT_TRUE(XconnMsgSend(front, other));
    XmsgDestroy(other);
    Xmsg answer = Make("_var_info_result");
    XmsgAppendStr(answer, "info");
    ASSERT_TRUE(XconnMsgSend(front, answer));
    ASSERT_TRUE(XconnFlush(front));
    XmsgDestroy(answer);
    // The reply is written by the other thread and may be read only after this join.
    caller.join();
    ASSERT_NE(reply, nullptr);
    X_INT4 num = 0;
    EXPECT_TRUE(XmsgGetTypeNum(reply, &num));
    // The call is number -124 and its answer one above it, -123. The unrelated message sent first
    // has another number and therefore does not end the wait.
    EXPECT_EQ(num, -123);
    EXPECT_EQ(NextStr(reply), "info");
    XmsgDestroy(reply);
}

TEST_F(DeviceTest, TypedAndInternalCommandsRun) {
    // The handlers are not attached by connecting: each one has to be registered for its type
    // before a message of that type is processed.
    ASSERT_NE(XipcDevProcessCbCreate(Mt("_typed_command"), XipcDevRecvTypedCommand, nullptr),
              nullptr);
    ASSERT_NE(XipcDevProcessCbCreate(Mt("_internal_command"), XipcDevRecvInternalCommand, nullptr),
              nullptr);
    Xmsg typed = Make("_typed_command");
    XmsgAppendStr(typed, "setopt _proxy_connect_timeout 7");
    ToDeviceAndProcess(typed);
    // The command went through the ordinary command parser, so its effect shows in the option
    // itself: 7 as set by the text.
    EXPECT_EQ(XutOptionGetNumValue("_proxy_connect_timeout"), 7.0);
    // Handling a typed command leaves two state messages, an empty one and then the waiting one,
    // and they have to be read in that order.
    ExpectFromDevice("_current_state", {""});
    ExpectFromDevice("_current_state", {"Waiting For Command"});

    // Static because the command function is a lambda without captures, as a plain function
    // pointer requires; it can still reach a static local. The assignment that follows resets it
    // when the test is repeated in one process.
    static X_INT4 seen = -1;
    seen = -1;
    XutCommandCreate("dev_flag", [](XutLex) { seen = XipcDevGetInternalCommand(); });
    Xmsg internal = Make("_internal_command");
    XmsgAppendStr(internal, "dev_flag");
    ToDeviceAndProcess(internal);
    // The flag reads 1 from inside the command and is back to 0 once the message has been
    // processed.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(XipcDevGetInternalCommand(), 0);
}

TEST_F(DeviceTest, TimeCallsAreAnswered) {
    ASSERT_NE(
        XipcDevProcessCbCreate(Mt("_time_to_string_call"), XipcDevRecvTimeToStringCall, nullptr),
        nullptr);
    Xmsg call = Make("_time_to_string_call");
    XmsgAppendReal8(call, 86400.0);
    ToDeviceAndProcess(call);
    char expected[1024];
    // The expected text comes from the library's own conversion, so the test does not depend on
    // the time zone or the format in force.
    ASSERT_NE(XutTimeToString(86400.0, expected), nullptr);
    ExpectFromDevice("_time_to_string_result", {expected});

    // A call without its time gets an answer without fields.
    ToDeviceAndProcess(Make("_time_to_string_call"));
    Xmsg empty = FromDevice();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(TypeName(empty), "_time_to_string_result");
    // Starts at -1, so the 0 expected below has to be the count that the call wrote.
    X_INT4 fields = -1;
    EXPECT_TRUE(XmsgGetNumFields(empty, &fields));
    EXPECT_EQ(fields, 0);
    XmsgDestroy(empty);
}

TEST_F(DeviceTest, NonTypedMessagesAreProcessedAndTypedOnesWait) {
    ASSERT_NE(XipcDevProcessCbCreate(Mt("_interrupt"), XipcDevRecvInterrupt, nullptr), nullptr);
    // The interrupt count belongs to the process and may not be zero here, so the test compares
    // against its value beforehand.
    X_INT4 before = XutInterruptGet();
    Xmsg typed = Make("_typed_command");
    XmsgAppendStr(typed, "echo later");
    // Sent first on purpose: the device has to reach past the typed command to find the interrupt
    // behind it.
    ASSERT_TRUE(XconnMsgSend(front, typed));
    XmsgDestroy(typed);
    Xmsg interrupt = Make("_interrupt");
    ASSERT_TRUE(XconnMsgSend(front, interrupt));
    XmsgDestroy(interrupt);
    ASSERT_TRUE(XconnFlush(front));
    // Both arrive before the device looks.
    ASSERT_TRUE(plex::test::WaitFor([&] {
        // A timeout of zero picks up what has arrived without waiting. The two messages may come
        // in separate reads, so this repeats until both are queued.
        XconnRead(device, 0.0);
        X_INT4 queued = 0;
        XconnGetNumQueued(device, &queued);
        return queued == 2;
    }));
    EXPECT_EQ(XipcDevProcessNonTyped(), 0);
    EXPECT_EQ(XutInterruptGet(), before + 1);
    X_INT4 queued = -1;
    EXPECT_TRUE(XconnGetNumQueued(device, &queued));
    // Two were queued and the interrupt was processed, which leaves the typed command: 2 - 1 = 1.
    EXPECT_EQ(queued, 1);
    EXPECT_FALSE(XipcDevInterruptCheck());
}

TEST_F(DeviceTest, QuitAsksForcesOrReports) {
    XutCommandCreate("dev_quit", XipcDevCommandParseQuit);
    // Without a word after it, the command does not end the process but asks the front end to
    // confirm.
    XutCommandParseStr("dev_quit");
    ExpectFromDevice("_confirm_quit", {});
    // Another word only reports; the next message is the marker.
    XutCommandParseStr("dev_quit later");
    // Had the unknown word sent anything, that message would arrive ahead of this state and the
    // next check would fail.
    ASSERT_TRUE(XipcDevSetState("marker"));
    ExpectFromDevice("_current_state", {"marker"});
    // The statement runs in a forked child, because a forced quit ends its process. The child
    // shares the connected socket, so its last message still reaches the front end held here.
    EXPECT_EXIT(XutCommandParseStr("dev_quit force"), testing::ExitedWithCode(0), "");
    ExpectFromDevice("_do_quit", {});
}

// The watch announces what enters and leaves the default server connection's receive
// queue, positions counted from 1, and is quiet once stopped.
TEST_F(DeviceTest, WatchAnnouncesTheDefaultReceiveQueue) {
    // A warm default object: its queue exists without a server.
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE));
    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_WARM));
    Xconn queue = XipcSrvGetWarmConn();
    ASSERT_NE(queue, nullptr);
    XipcDevRecvWatchMsgQueueStart(nullptr, nullptr, nullptr);

    Xmsg msg = Make("_var_ready");
    ASSERT_TRUE(XmsgSetDest(msg, "/to/here"));
    ASSERT_TRUE(XmsgSetSender(msg, "/from/there"));
    ASSERT_TRUE(XmsgAppendInt4(msg, 1));
    // Position 0 puts the message at the head of the queue; the announcement counts from 1 and so
    // reports 0 + 1 = 1.
    ASSERT_TRUE(XconnMsgInsert(queue, msg, 0));
    Xmsg insert = FromDevice();
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(TypeName(insert), "_watch_msg_queue_insert");
    X_INT4 position = 0, type = 0, size = 0;
    // The fields come in a fixed order: position, type number, size, destination, sender. Reading
    // them in another order would fail or mix up the values.
    EXPECT_TRUE(XmsgNextInt4(insert, &position));
    EXPECT_TRUE(XmsgNextInt4(insert, &type));
    EXPECT_TRUE(XmsgNextInt4(insert, &size));
    EXPECT_EQ(position, 1);
    // The type number of _var_ready, the message put into the queue.
    EXPECT_EQ(type, -131);
    EXPECT_GE(size, 16); // one descriptor at least
    EXPECT_EQ(NextStr(insert), "/to/here");
    EXPECT_EQ(NextStr(insert), "/from/there");
    XmsgDestroy(insert);

    // Taking the message out is what triggers the delete announcement. The queue hands back the
    // same object that was inserted, not a copy.
    Xmsg taken = XconnMsgNext(queue, 0.0);
    ASSERT_EQ(taken, msg);
    Xmsg removed = FromDevice();
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(TypeName(removed), "_watch_msg_queue_delete");
    EXPECT_TRUE(XmsgNextInt4(removed, &position));
    EXPECT_EQ(position, 1);
    XmsgDestroy(removed);

    XipcDevRecvWatchMsgQueueStop(nullptr, nullptr, nullptr);
    // Inserted while the watch is off, so no announcement goes out, yet the message stays queued
    // for the restarted watch to see it leave.
    ASSERT_TRUE(XconnMsgInsert(queue, taken, 0));
    ASSERT_TRUE(XipcDevSetState("marker"));
    ExpectFromDevice("_current_state", {"marker"});
    // A second start registers nothing new and announces again.
    XipcDevRecvWatchMsgQueueStart(nullptr, nullptr, nullptr);
    Xmsg again = XconnMsgNext(queue, 0.0);
    ASSERT_EQ(again, taken);
    ExpectFromDevice("_watch_msg_queue_delete", {});
    // The names msg, taken and again all refer to one message, so it is destroyed once, after it
    // has left the queue for the last time.
    XmsgDestroy(again);
    XipcSrvDestroy(0);
}

// Writes to standard error because that is the stream a gtest exit test matches its pattern
// against.
void ToolQuit() {
    std::fputs("the tool's quit ran\n", stderr);
}

TEST_F(DeviceTest, DoQuitRunsTheToolsQuitThenEnds) {
    // The tool's quit function travels as the callback's argument, cast to a plain pointer, and
    // the handler calls it before ending the process.
    ASSERT_NE(XipcDevProcessCbCreate(Mt("_do_quit"), XipcDevRecvDoQuit,
                                     reinterpret_cast<X_PTR>(ToolQuit)),
              nullptr);
    // Both halves are needed: status 0 shows that the process ended normally, the pattern that the
    // tool's function ran first.
    EXPECT_EXIT(ToDeviceAndProcess(Make("_do_quit")), testing::ExitedWithCode(0),
                "the tool's quit ran");
}

// The front end gone, the device's next read meets the connection error and the process
// ends with status 2.
TEST_F(DeviceTest, LosingTheFrontEndEndsTheProcess) {
    XconnDestroy(front);
    // Cleared so that TearDown does not destroy the front end's connection again.
    front = nullptr;
    // The read does not return an error but ends the process, so it runs in a child and the
    // fixture's own device stays usable for TearDown.
    EXPECT_EXIT(XconnMsgNext(device, 30.0), testing::ExitedWithCode(2), "");
}

TEST(Device, CallsWithoutAFrontEnd) {
    EXPECT_EQ(XipcDevGetConn(), nullptr);
    // With no front end there is nobody to tell, and the call counts that as success.
    EXPECT_TRUE(XipcDevSetState("Waiting For Command"));
    EXPECT_FALSE(XipcDevSetConn(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcDevServerDestroy(nullptr, nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    Xconn conn = XipcConnCreate();
    // Destroying goes through when both arguments name the same connection. The refused call
    // leaves conn alive, so the next line can still end it.
    EXPECT_FALSE(XipcDevServerDestroy(conn, nullptr, nullptr));
    EXPECT_TRUE(XipcDevServerDestroy(conn, conn, nullptr));
    XipcDevInitCommonMt();
    // The message type exists by now, so the failure comes from the missing connection.
    EXPECT_FALSE(XipcDevSendNull(XmsgMtLookup("_do_quit")));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    testing::internal::CaptureStdout();
    XutOut("plain\n");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\n");
}

TEST(Device, ConnectTimeoutFromTheEnvironment) {
    struct Row {
        const char *value;
        X_REAL8 seconds;
    };
    // A null value leaves the variable unset. Numbers from zero up are taken as they are, 0
    // included; text, a negative number and a number with trailing characters such as "5s" fall
    // back to 60 seconds.
    const Row rows[] = {{nullptr, 60.0}, {"12.5", 12.5}, {"0", 0.0},
                        {"abc", 60.0},   {"-3", 60.0},   {"5s", 60.0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value != nullptr ? row.value : "unset");
        if (row.value != nullptr)
            setenv("X_GDI_CONNECT_TIMEOUT", row.value, 1);
        else
            unsetenv("X_GDI_CONNECT_TIMEOUT");
        X_REAL8 seconds = -1.0;
        EXPECT_TRUE(XipcDevGetConnTimeout(&seconds));
        EXPECT_EQ(seconds, row.seconds);
    }
    // The environment is shared by the whole process, so the last row's value must not reach later
    // tests.
    unsetenv("X_GDI_CONNECT_TIMEOUT");
    EXPECT_FALSE(XipcDevGetConnTimeout(nullptr));
}

TEST(Device, NoFrontEndEndsTheProcess) {
    // The call does not hand back a failure but ends the process with status 2, hence the child
    // process.
    EXPECT_EXIT(XipcDevClientCreate(nullptr, 1), testing::ExitedWithCode(2), "");
}

TEST(Device, FamiliesKeepCallsAndAnswersApart) {
    // The order matters: the family made first keeps the numbers that both families use.
    ASSERT_TRUE(XipcDevInitMonMt());
    // The inference family after the monitor family: -201 and -202 stay the monitor's.
    XipcDevInitIeMt();
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XmsgMtGetName(XmsgMtLookupByNum(-202), &name));
    EXPECT_STREQ(name, "_gdi_send_message");
    ASSERT_TRUE(XmsgMtGetName(XmsgMtLookupByNum(-201), &name));
    EXPECT_STREQ(name, "_gdi_send_message_result");
    EXPECT_EQ(XmsgMtLookup("_get_yes_no_call"), nullptr);
    // Every call the device may make has its answer one number above.
    for (const char *call :
         {"_time_to_string_call", "_get_statement_call", "_var_info_call", "_var_save_call",
          "_var_unlock_call", "_var_table_info_call", "_dg_list_info_call", "_dg_info_call",
          "_dg_save_call", "_rule_compile_call", "_rule_info_call", "_kb_info_call",
          "_init_compile_call", "_loopinit_compile_call", "_func_info_call"}) {
        SCOPED_TRACE(call);
        XmsgMt mt = XmsgMtLookup(call);
        ASSERT_NE(mt, nullptr);
        X_INT4 num = 0;
        ASSERT_TRUE(XmsgMtGetNum(mt, &num));
        // Drops the five characters of "_call" and adds the other ending: "_var_info_call" has 14
        // characters, the first 9 give "_var_info", and the result is "_var_info_result".
        std::string answer = std::string(call, std::strlen(call) - 5) + "_result";
        // The blocking call recognises its answer by this rule alone, so a pair of types out of
        // step would leave the caller waiting.
        XmsgMt reply = XmsgMtLookupByNum(num + 1);
        ASSERT_NE(reply, nullptr);
        ASSERT_TRUE(XmsgMtGetName(reply, &name));
        EXPECT_EQ(answer, name);
    }
    ASSERT_NE(XmsgMtLookup("_edit_state"), nullptr);
}

TEST(Device, ForkStartsTheCommandLine) {
    plex::test::TempDir dir;
    std::string made = dir.file("made");
    // The argument vector takes writable char pointers, so the words are held in arrays of their
    // own and not passed as literals.
    char tool[] = "touch";
    std::vector<char> path(made.begin(), made.end());
    // Copying the string's characters leaves out its terminator, which the called program needs.
    path.push_back('\0');
    char *argv[] = {tool, path.data(), nullptr};
    ASSERT_TRUE(XipcDevFork(nullptr, argv));
    // The started program runs on its own and may not be finished when the call returns, so the
    // test waits for the file to appear.
    EXPECT_TRUE(plex::test::WaitFor([&] {
        struct stat st {};
        return stat(made.c_str(), &st) == 0;
    }));
    // Long enough for the command line to be refused with "value too large".
    std::string long_arg(300, 'a');
    char *too_long[] = {tool, long_arg.data(), nullptr};
    EXPECT_FALSE(XipcDevFork(nullptr, too_long));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_FALSE(XipcDevFork(nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Device, SupportNoticeNamesTheProgramAndVersion) {
    plex::test::OutputCapture capture;
    XipcDevIssueSupportNotice("tool");
    std::string text = capture.text();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix: the program's name, a blank, the version and a line end.
    EXPECT_EQ(text.rfind(std::string("tool ") + XutGetVersionName() + "\n", 0), 0u) << text;
    capture.clear();
    // That program's line goes out as catalog message 32 instead.
    XipcDevIssueSupportNotice("ruduv");
    text = capture.text();
    EXPECT_NE(text.rfind("ruduv ", 0), 0u) << text;
    // Catalog messages print their number with five digits, so 32 appears as 00032.
    EXPECT_NE(text.find("00032"), std::string::npos) << text;
}

} // namespace
