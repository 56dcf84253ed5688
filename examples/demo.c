/* A tour of the utility layer from C: options and the command language, a TCP exchange
 * over loopback, and a round trip through the zlib compressor. */
#include <plexcore/xut.h>

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Reads the current error number, so it has to be called before another library call can change
   it. The returned 1 doubles as the caller's failure result. */
static int Fail(const char *what) {
    fprintf(stderr, "demo: %s failed (error %ld)\n", what, (long)XutErrNumGet());
    return 1;
}

static int Options(void) {
    X_STR text = NULL;
    X_REAL8 timeout = 0;
    XutStrListNode *servers = NULL;
    /* The reads stop at the first that fails, so the error number printed belongs to that option. */
    if (!XutOptionGetStr(XutOptionLookup("trace_file"), &text) ||
        !XutOptionGetNum(XutOptionLookup("server_read_timeout"), &timeout) ||
        !XutOptionGetStrList(XutOptionLookup("server_names"), &servers))
        return Fail("reading the library options");
    printf("trace_file %s, server_read_timeout %g, server_names %s\n", text, timeout,
           servers != NULL ? servers->text : "(none)");
    /* Typed commands give feedback, as at the interactive prompt. */
    XutCommandParseTypedStr("setopt server_read_timeout 60; echo the command language runs");
    /* Reading the option back shows that the typed command took effect. The exact comparison works
       because a double holds 60 exactly. */
    if (!XutOptionGetNum(XutOptionLookup("server_read_timeout"), &timeout) || timeout != 60)
        return Fail("setopt");
    return 0;
}

static int Sockets(void) {
    /* Port 0 lets the system pick a free port, which is then read back so that the client knows
       where to connect. */
    X_INT4 server = XutSocketCreateServerTcpEx("127.0.0.1", 0);
    X_INT4 port = 0;
    if (server < 0 || !XutSocketGetPort(server, &port))
        return Fail("a loopback server");
    X_INT4 client = XutSocketCreateClientTcp("127.0.0.1", port);
    /* One thread can play both sides because the system completes the connection in the listening
       socket's queue before accept is called. A failed client also yields -1, so one test covers
       both. */
    X_INT4 peer = client >= 0 ? XutSocketAccept(server) : -1;
    if (peer < 0)
        return Fail("connecting over loopback");
    const char hello[] = "hello over loopback";
    /* The text is 19 characters and the array 20. The terminator is not sent; the zeroed last byte
       ends the received string. */
    char got[sizeof hello] = {0};
    /* MSG_NOSIGNAL makes a broken connection return an error instead of ending the process with
       SIGPIPE. */
    if (send(client, hello, sizeof hello - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof hello - 1) ||
        XutSocketRecvAll(peer, got, (X_INT4)(sizeof hello - 1), 0) != (X_INT4)(sizeof hello - 1))
        return Fail("the exchange");
    char where[32];
    XutSocketGetPeerNameStr(peer, 1, where);
    printf("received \"%s\" from %s\n", got, where);
    close(peer);
    close(client);
    close(server);
    return 0;
}

static int Compression(void) {
    char text[4096];
    /* The phrase is 22 characters long, so index 22 starts again at its first letter. Such
       repetition compresses well. */
    for (size_t i = 0; i < sizeof text; i++)
        text[i] = "publish and subscribe "[i % 22];
    /* A buffer over our own memory; all of it is written. */
    XutBuf source = XutBufCreateStatic(text, (X_INT4)sizeof text);
    XutBufSetSize(source, (X_INT4)sizeof text);
    XutBuf packed = XutBufCreate(0);
    XutBuf unpacked = XutBufCreate(0);
    /* Failures are kept in rc rather than returned at once, so the three buffers are freed on each
       path. The sizes are compared before the bytes, which keeps memcmp within the unpacked data. */
    int rc = 0;
    if (!XutCompress(packed, source) || !XutUncompress(unpacked, packed))
        rc = Fail("the zlib compressor");
    else if (unpacked->size != (X_INT4)sizeof text || memcmp(unpacked->data, text, sizeof text))
        rc = Fail("the compressor round trip");
    else
        printf("compressed %ld bytes to %ld and back\n", (long)sizeof text, (long)packed->size);
    XutBufDestroy(unpacked);
    XutBufDestroy(packed);
    XutBufDestroy(source);
    return rc;
}

int main(void) {
    /* The first part that fails stops the tour, having already printed its own message. */
    if (Options() != 0 || Sockets() != 0 || Compression() != 0)
        return 1;
    printf("demo done\n");
    return 0;
}
