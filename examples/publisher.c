/* Publishes count text messages to a subject through the message server.
 *
 *   publisher [server [subject [count]]]
 *
 * The server defaults to "tcp:127.0.0.1:5101", the subject to "demo/news" (relative: the
 * server connection puts its default prefix in front) and the count to 10. */
#include <plexcore/xipc.h>
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <stdio.h>
#include <stdlib.h>

/* The message type the publisher and the subscriber share: one str field. */
#define DEMO_TYPE_NAME "demo_text"
#define DEMO_TYPE_NUM 6601

static int Fail(const char *what) {
    X_STR text = XutErrNumToStr(XutErrNumGet());
    fprintf(stderr, "publisher: %s failed: error %ld (%s)\n", what, (long)XutErrNumGet(),
            text != NULL ? text : "?");
    return 1;
}

int main(int argc, char **argv) {
    const char *server = argc > 1 ? argv[1] : "tcp:127.0.0.1:5101";
    const char *subject = argc > 2 ? argv[2] : "demo/news";
    long count = argc > 3 ? strtol(argv[3], NULL, 10) : 10;
    if (count < 0)
        return Fail("reading the count");

    XmsgMt mt = XmsgMtCreate(DEMO_TYPE_NAME, DEMO_TYPE_NUM, "str");
    if (mt == NULL)
        return Fail("creating the message type");
    XipcSrvConn srv = XipcSrvConnCreate(NULL, NULL, server, NULL);
    if (srv == NULL)
        return Fail("creating the server connection");
    if (!XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL))
        return Fail("connecting to the server");

    for (long i = 1; i <= count; i++) {
        char text[64];
        snprintf(text, sizeof text, "message %ld of %ld", i, count);
        if (!XipcSrvConnMsgWrite(srv, subject, mt, 1, X_MSG_FT_STR, text, 0))
            return Fail("sending");
    }
    /* Sends are buffered: the flush hands them to the server now. */
    if (!XipcSrvConnFlush(srv))
        return Fail("flushing");
    printf("published %ld messages to %s\n", count, subject);
    XipcSrvConnDestroy(srv);
    return 0;
}
