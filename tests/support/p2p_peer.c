/* The other process of the point-to-point tests, written against the public interface of
   the shared library. It listens on a loopback port of its own choosing (port 0), prints
   "port N" on its standard output, accepts one connection and answers what comes:

   - "p2p_typed": sent back as it came;
   - "p2p_call": answered with a "p2p_call_result" (the call's type number plus one)
     holding twice the call's number and what the peer learned of the caller: unique
     subject, node, user, process id and architecture, then this process's unique subject;
   - "p2p_quit": the program ends with status 0;
   - "p2p_gmd" (guaranteed): acknowledged and flushed, then "got N" is printed (N its
     number); copies resent after their acknowledgement never reach it;
   - "p2p_gmd_send" (first, count): count guaranteed "p2p_gmd" messages numbered from
     first are sent.

   Every answered call prints "call N". Given a unique subject and a guaranteed-delivery
   directory as its two arguments, it keeps its spool and sequence files there, and its
   first "p2p_gmd_send" on each connection resends what its spool holds before the new
   messages, so that a new connection, or a restarted peer, finishes what the one before
   it began.

   When the link goes it accepts the next connection. It ends with status 0 when asked
   to, 1 on a failure. */
#include <plexcore/xconn.h>
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static XmsgMt Type(const char *name, X_INT4 number, const char *grammar) {
    XmsgMt mt = XmsgMtLookup(name);
    return mt != NULL ? mt : XmsgMtCreate(name, number, grammar);
}

/* The types both sides make with the same names, numbers and grammars. */
static int MakeTypes(void) {
    return Type("p2p_inner", 7200, "str int4") != NULL &&
           Type("p2p_typed", 7201, "str int4 real8 binary msg") != NULL &&
           Type("p2p_call", 7210, "int4") != NULL &&
           Type("p2p_call_result", 7211, "int4 str str str int4 str str") != NULL &&
           Type("p2p_quit", 7220, "") != NULL && Type("p2p_gmd", 7230, "int4") != NULL &&
           Type("p2p_gmd_send", 7231, "int4 int4") != NULL;
}

static const char *Text(X_CONST_STR text) {
    return text != NULL ? text : "";
}

static int Answer(Xconn conn, Xmsg call) {
    X_INT4 number = 0;
    X_CONST_STR subject = NULL, node = NULL, user = NULL, arch = NULL;
    X_INT4 pid = 0;
    if (!XmsgNextInt4(call, &number) || !XconnGetUniqueSubject(conn, &subject) ||
        !XconnGetNode(conn, &node) || !XconnGetUser(conn, &user) || !XconnGetPid(conn, &pid) ||
        !XconnGetArch(conn, &arch))
        return 0;
    Xmsg result = XmsgCreate(XmsgMtLookup("p2p_call_result"));
    int ok = result != NULL && XmsgAppendInt4(result, 2 * number) &&
             XmsgAppendStr(result, Text(subject)) && XmsgAppendStr(result, Text(node)) &&
             XmsgAppendStr(result, Text(user)) && XmsgAppendInt4(result, pid) &&
             XmsgAppendStr(result, Text(arch)) &&
             XmsgAppendStr(result, Text(XsubjectGetUnique())) && XconnMsgSend(conn, result) &&
             XconnFlush(conn);
    if (result != NULL)
        XmsgDestroy(result);
    if (ok) {
        printf("call %ld\n", (long)number);
        fflush(stdout);
    }
    return ok;
}

/* Whether the spool outlives the process, and whether its content went out again on
   this connection. */
static int gmd_files = 0;
static int resent = 0;

static int SendGuaranteed(Xconn conn, Xmsg request) {
    X_INT4 first = 0, count = 0;
    if (!XmsgNextInt4(request, &first) || !XmsgNextInt4(request, &count))
        return 0;
    if (gmd_files && !resent) {
        if (!XconnGmdResend(conn))
            return 0;
        resent = 1;
    }
    for (X_INT4 i = 0; i < count; i++) {
        Xmsg msg = XmsgCreate(XmsgMtLookup("p2p_gmd"));
        int ok = msg != NULL && XmsgSetDeliveryMode(msg, 1) && XmsgAppendInt4(msg, first + i) &&
                 XconnMsgSend(conn, msg);
        if (msg != NULL)
            XmsgDestroy(msg);
        if (!ok)
            return 0;
    }
    return XconnFlush(conn);
}

/* Takes a guaranteed message: its acknowledgement goes out before it is reported. */
static int Receive(Xconn conn, Xmsg msg) {
    X_INT4 number = 0;
    if (!XmsgNextInt4(msg, &number) || !XconnMsgDestroy(msg) || !XconnFlush(conn))
        return 0;
    printf("got %ld\n", (long)number);
    fflush(stdout);
    return 1;
}

/* Answers one connection: 0 when its link went, 2 when asked to quit, 1 on a failure. */
static int Serve(Xconn conn) {
    resent = 0;
    for (;;) {
        Xmsg msg = XconnMsgNext(conn, -1.0);
        if (msg == NULL)
            return 0; /* the link went */
        X_CONST_STR name = NULL;
        XmsgMt mt = NULL;
        int ok = XmsgGetType(msg, &mt) && XmsgMtGetName(mt, &name);
        if (ok && strcmp(name, "p2p_typed") == 0)
            ok = XconnMsgSend(conn, msg) && XconnFlush(conn);
        else if (ok && strcmp(name, "p2p_call") == 0)
            ok = Answer(conn, msg);
        else if (ok && strcmp(name, "p2p_gmd_send") == 0)
            ok = SendGuaranteed(conn, msg);
        else if (ok && strcmp(name, "p2p_gmd") == 0) {
            if (!Receive(conn, msg))
                return 1;
            continue;
        } else if (ok && strcmp(name, "p2p_quit") == 0) {
            XconnMsgDestroy(msg);
            return 2;
        }
        XconnMsgDestroy(msg);
        if (!ok) {
            fprintf(stderr, "p2p_peer: error %ld\n", (long)XutErrNumGet());
            return 1;
        }
    }
}

static int PortOf(Xconn server) {
    XipcLink link = NULL;
    XutProperties list = XutPropertiesCreate();
    int port = -1;
    if (list != NULL && XconnGetLink(server, &link) && XutPropertiesSet(list, "link.addr", "") &&
        XipcLinkIoctl(link, 0, list)) {
        X_STR addr = XutPropertiesGet(list, "link.addr");
        const char *colon = addr != NULL ? strrchr(addr, ':') : NULL;
        if (colon != NULL)
            port = atoi(colon + 1);
    }
    if (list != NULL)
        XutPropertiesDestroy(list);
    return port;
}

static int SetOption(const char *name, const char *value) {
    XutOption option = XutOptionLookup(name);
    if (option == NULL)
        option = XutOptionCreate(name, X_OPTION_STRING);
    return option != NULL && XutOptionSetStr(option, value);
}

int main(int argc, char **argv) {
    gmd_files = argc == 3;
    if (gmd_files &&
        (!SetOption("unique_subject", argv[1]) || !SetOption("ipc_gmd_directory", argv[2]))) {
        fprintf(stderr, "p2p_peer: options refused (error %ld)\n", (long)XutErrNumGet());
        return 1;
    }
    if (!MakeTypes()) {
        fprintf(stderr, "p2p_peer: no types (error %ld)\n", (long)XutErrNumGet());
        return 1;
    }
    Xconn server = XconnCreateServer("tcp:127.0.0.1:0");
    int port = server != NULL ? PortOf(server) : -1;
    if (port <= 0) {
        fprintf(stderr, "p2p_peer: no listening connection (error %ld)\n", (long)XutErrNumGet());
        return 1;
    }
    printf("port %d\n", port);
    fflush(stdout);
    int rc = 0;
    while (rc == 0) {
        Xconn conn = XconnAccept(server);
        if (conn == NULL) {
            fprintf(stderr, "p2p_peer: accept failed (error %ld)\n", (long)XutErrNumGet());
            return 1;
        }
        rc = Serve(conn);
        XconnDestroy(conn);
    }
    XconnDestroy(server);
    return rc == 2 ? 0 : rc;
}
