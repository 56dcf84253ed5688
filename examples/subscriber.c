/* Subscribes to a subject through the message server and prints what arrives.
 *
 *   subscriber [server [subject [count]]]
 *
 * The arguments are the publisher's. Once the server has confirmed the subscription the
 * subscriber prints "ready"; it then prints the destination and text of each message and
 * stops after count messages, or after 30 seconds, failing when messages are missing. */
#include <plexcore/xconn.h>
#include <plexcore/xipc.h>
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <stdio.h>
#include <stdlib.h>

#define DEMO_TYPE_NAME "demo_text"
#define DEMO_TYPE_NUM 6601
#define DEMO_WAIT_SECONDS 30.0

static int Fail(const char *what) {
    X_STR text = XutErrNumToStr(XutErrNumGet());
    fprintf(stderr, "subscriber: %s failed: error %ld (%s)\n", what, (long)XutErrNumGet(),
            text != NULL ? text : "?");
    return 1;
}

int main(int argc, char **argv) {
    const char *server = argc > 1 ? argv[1] : "tcp:127.0.0.1:5101";
    const char *subject = argc > 2 ? argv[2] : "demo/news";
    long count = argc > 3 ? strtol(argv[3], NULL, 10) : 10;
    if (count < 0)
        return Fail("reading the count");

    if (XmsgMtCreate(DEMO_TYPE_NAME, DEMO_TYPE_NUM, "str") == NULL)
        return Fail("creating the message type");
    XipcSrvConn srv = XipcSrvConnCreate(NULL, NULL, server, NULL);
    if (srv == NULL)
        return Fail("creating the server connection");
    if (!XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL))
        return Fail("connecting to the server");
    /* The batch subscribe waits for the server's answer: once it is back, every message
       published to the subject reaches this process. */
    X_STR names[1] = {(X_STR)subject};
    if (!XipcSrvConnSubjectBatchSubscribe(srv, names, 1, 1, NULL))
        return Fail("subscribing");
    printf("ready\n");
    fflush(stdout);

    long received = 0;
    X_REAL8 end = XutGetWallTime() + DEMO_WAIT_SECONDS;
    while (received < count) {
        X_REAL8 left = end - XutGetWallTime();
        if (left <= 0.0)
            break;
        Xmsg msg = XipcSrvConnMsgNext(srv, left);
        if (msg == NULL) {
            if (XutErrNumGet() == X_ERR_TIMEOUT)
                break;
            return Fail("reading");
        }
        XipcSrvConnMsgProcess(srv, msg);
        XmsgMt mt = NULL;
        X_STR dest = NULL, text = NULL;
        XmsgGetType(msg, &mt);
        XmsgGetDest(msg, &dest);
        XmsgSetCurrent(msg, 0);
        if (mt == XmsgMtLookup(DEMO_TYPE_NAME) && XmsgNextStr(msg, &text)) {
            printf("%s %s\n", dest != NULL ? dest : "-", text != NULL ? text : "");
            fflush(stdout);
            received++;
        }
        XconnMsgDestroy(msg);
    }
    XipcSrvConnDestroy(srv);
    if (received < count) {
        fprintf(stderr, "subscriber: %ld of %ld messages arrived\n", received, count);
        return 1;
    }
    printf("received %ld messages\n", received);
    return 0;
}
