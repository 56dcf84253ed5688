#!/usr/bin/env python3
"""Writes the Xipc forwarding calls from the public headers of the lower layers.

Most calls of the Xipc face are the lower layer's call of the same operation under another
name. Their declarations (include/plexcore/ipc/*facade.h) and definitions
(client/facade/*_fwd.cpp) are made here from the target's own prototype, so that the two
can never drift apart. Calls that do more than forward are written by hand beside them.

  tools/gen_facades.py            rewrite the files (run from the project's root)
  tools/gen_facades.py --check    exit 1 when a written file is out of date
"""
import glob, os, re, subprocess, sys, textwrap


def split(s):
    return [x.strip() for x in s.replace("\n", " ").split(",") if x.strip()]


def prefixed(new, old, ops):
    return [(new + o, old + o) for o in ops]


# ---- the connection family -------------------------------------------------------------
CONN_CREATE = split("""Accept, CreateServer, CreateClient, ConnectBegin, CreateServerLocal,
 CreateClientLocal, CreateServerTcp, CreateClientTcp, CreateServerDecnet, CreateClientDecnet""")
CONN_LIFE = split("Destroy, SendInit, KeepAlive, ConnectComplete, Lock, Unlock")
CONN_CB = split("""ErrorCbCreate, ErrorCbCall, ErrorCbLookup, AcceptCbCreate, AcceptCbLookup,
 ReadCbCreate, ReadCbCall, ReadCbLookup, EncryptCbCreate, EncryptCbLookup, DecryptCbCreate,
 DecryptCbCall, DecryptCbLookup, WriteCbCreate, WriteCbLookup, ProcessCbCreate, ProcessCbLookup,
 ProcDefCbCall, DefaultCbCreate, DefaultCbLookup, QueueCbCreate, QueueCbCall, QueueCbLookup,
 WriteBufferChangeCbCreate, WriteBufferChangeCbCall, WriteBufferChangeCbLookup, EncodeCbCreate,
 EncodeCbLookup, DecodeCbCreate, DecodeCbCall, DecodeCbLookup""")
CONN_IO = split("""MsgSend, MsgWriteVa, Check, Read, MsgNext, MsgInsert, MsgSearch, MsgSearchType,
 MsgProcess, MainLoop, MsgSendRpc, MsgNextRpc, Ioctl, Print, MsgFilterCreate, MsgFilterDestroy""")
CONN_ACCESS = split("""GetName, SetName, GetLink, SetLink, GetSocket, SetSocket, GetNumQueued,
 GetXtSource, GetReadSize, SetReadSize, GetBlockMode, SetBlockMode, GetTimeout, SetTimeout,
 GetUserProp, SetUserProp, GetKeepAliveBlockMode, SetKeepAliveBlockMode, GetAutoFlushSize,
 SetAutoFlushSize, GetGmdBaseName, SetGmdBaseName, GetGmdMaxSize, SetGmdMaxSize,
 GetGmdNumPending, GetIntFormat, GetRealFormat, GetCharFormat, GetWriteSize, GetUniqueSubject,
 GetNode, GetUser, GetPid, GetArch, GetBlockingClose, SetBlockingClose, SetGmdFailureProc,
 TrafficGetBytesRecv, TrafficGetBytesSent, TrafficGetMsgsRecv, TrafficGetMsgsSent,
 BufferGetReadSize, BufferGetWriteSize""")
CONN_GMD = split("GmdFileCreate, GmdFileDelete, GmdMsgResend, GmdResend, GmdMsgDelete, GmdFailure, GmdCheck")
SPOOL = split("""Create, Destroy, GetName, GetNumMsgs, GetMaxSize, SetMaxSize, FileLookup,
 FileDelete, MsgInsert, MsgRead, MsgReadByPos, MsgDelete, MsgReadSort, Print""")

# The creating calls make sure the exported default handlers are set first.
FILL_HANDLERS = "plex::ipc::FillConnHandlersWhenUnset();"

CONN = dict(
    header="include/plexcore/ipc/connfacade.h",
    source="client/facade/conn_fwd.cpp",
    guard="PLEXCORE_IPC_CONNFACADE_H",
    extra_includes=["plexcore/ipc/conn.h"],
    source_includes=["client/facade/facade.h"],
    intro="""Connection facade (XipcConn..., XipcSpool..., the GMD directory calls): the
   connection layer under the Xipc prefix.

   Each call here takes the arguments and gives the result and error numbers of the
   connection-layer call of the same operation (XipcConnRead is XconnRead, XipcSpoolCreate
   is XconnSpoolCreate, ...); objects live, and are safe across threads, as that layer says.
   The calls that create a connection first fill the exported default handlers
   (XipcConnInit) while XipcCbConnProcessGmdFailure is NULL. XipcConnCreate, XipcConnFlush
   and XipcConnMsgWrite do more and are declared in plexcore/ipc/conn.h.""",
    groups=[
        ("Connection-creating calls: XipcConnInit while XipcCbConnProcessGmdFailure is NULL, "
         "then the Xconn call of the same operation.", prefixed("XipcConn", "Xconn", CONN_CREATE), FILL_HANDLERS),
        ("Life, connect and locks: the Xconn call of the same operation.",
         prefixed("XipcConn", "Xconn", CONN_LIFE), None),
        ("Callback registrations and calls: the Xconn call of the same operation.",
         prefixed("XipcConn", "Xconn", CONN_CB), None),
        ("Messages and I/O: the Xconn call of the same operation.",
         prefixed("XipcConn", "Xconn", CONN_IO), None),
        ("Accessors and traffic counters: the Xconn call of the same operation.",
         prefixed("XipcConn", "Xconn", CONN_ACCESS), None),
        ("Guaranteed delivery: the Xconn call of the same operation.",
         prefixed("XipcConn", "Xconn", CONN_GMD), None),
        ("The GMD directory and the sequence file: XconnGetGmdDir, XconnGetGmdDirInternal, "
         "XconnSetGmdFileProt and XconnHsnFileDelete.",
         [("XipcGetGmdDir", "XconnGetGmdDir"), ("XipcGetGmdDirInternal", "XconnGetGmdDirInternal"),
          ("XipcSetGmdFileProt", "XconnSetGmdFileProt"), ("XipcHsnFileDelete", "XconnHsnFileDelete")], None),
        ("Spools: the XconnSpool call of the same operation.", prefixed("XipcSpool", "XconnSpool", SPOOL), None),
    ],
)

# ---- the message family ----------------------------------------------------------------
MSG_SET = split("""Type, NumFields, SeqNum, SrvSeqNum, Priority, Compression, DeliveryMode,
 ResendMode, UserProp, Sender, SenderServer, Dest, DestServer, DestServerList, DestClientList,
 Scope, ScopeList, LbMode, DeliveryTimeout, HeaderStrEncode, LocalDelivery, GroupSenderId,
 GroupDestIdList, CharFormat, CorrelationId, ReplyTo, Expiration, SenderTimestamp,
 ArrivalTimestamp""")
MSG_GET = split("""Type, NumFields, TypeNum, SeqNum, SrvSeqNum, Priority, Compression,
 DeliveryMode, ResendMode, UserProp, Sender, SenderServer, Dest, DestServerList,
 DestClientList, ScopeList, DeliveryTimeout, LbMode, ReadOnly, HeaderStrEncode, LocalDelivery,
 GroupSenderId, GroupDestIdList, IntFormat, RealFormat, CharFormat, MessageId, CorrelationId,
 ReplyTo, Expiration, SenderTimestamp, ArrivalTimestamp""")
MSG_LIFE = split("AllocInternal, Create, Clone, ReadVa, WriteVa, Traverse, Expand, DestroyFragRangeInternal")
MSG_FIELDS = split("""SetDataMax, SetCurrent, GetDataSize, GetDataPtr, GetDataMax, GetCurrent,
 GetCurrentFieldKnown, GetCurrentFieldSize, GetCurrentFieldIntFormat,
 GetCurrentFieldRealFormat, GetCurrentFieldCharFormat, GetCurrentFieldType, DeleteCurrent,
 DeleteField""")
MSG_APPEND = split("""Unknown, Char, Int2, Int2Array, Int2ArrayPtr, Int4, Int4Array, Int4ArrayPtr,
 Int8, Int8Array, Int8ArrayPtr, Real4, Real4Array, Real4ArrayPtr, Real8, Real8Array,
 Real8ArrayPtr, Real16, Real16Array, Real16ArrayPtr, Str, StrPtr, StrArray, StrArrayPtr, Msg,
 MsgPtr, MsgArray, MsgArrayPtr, Guid, GuidArray, GuidArrayPtr, Binary, BinaryPtr, StrReal8, Xml,
 XmlPtr, Bool, BoolArray, BoolArrayPtr, Timestamp, TimestampArray, TimestampArrayPtr, Utf8,
 Utf8Ptr, Utf8Array, Utf8ArrayPtr, Byte""")
# Type is left out: XipcMsgNextType is XipcMsgGetCurrentFieldType under a second name.
MSG_NEXT = split("""Unknown, Char, CharCharFormat, Int2, Int2Array, Int4, Int4Array, Int8,
 Int8Array, Real4, Real4Array, Real8, Real8Array, Real16, Real16Array, Str, StrArray,
 StrCharFormat, StrArrayCharFormat, Msg, MsgArray, Guid, GuidArray, Binary, StrReal8, Xml, Bool,
 BoolArray, Timestamp, TimestampArray, Utf8, Utf8Array, Byte""")
MSG_UPDATE = split("""Int2ArrayPtr, Int4ArrayPtr, Int8ArrayPtr, Real4ArrayPtr, Real8ArrayPtr,
 Real16ArrayPtr, StrPtr, StrArrayPtr, MsgPtr, MsgArrayPtr, GuidArrayPtr, BinaryPtr, XmlPtr,
 BoolArrayPtr, TimestampArrayPtr, Utf8Ptr, Utf8ArrayPtr""")
MSG_ADD_NAMED = split("""Binary, BinaryPtr, Char, Guid, GuidArray, GuidArrayPtr, Int2, Int2Array,
 Int2ArrayPtr, Int4, Int4Array, Int4ArrayPtr, Int8, Int8Array, Int8ArrayPtr, Msg, MsgArray,
 MsgArrayPtr, MsgPtr, Real4, Real4Array, Real4ArrayPtr, Real8, Real8Array, Real8ArrayPtr,
 Real16, Real16Array, Real16ArrayPtr, Str, StrArray, StrArrayPtr, StrPtr, Unknown, Xml, XmlPtr,
 Bool, BoolArray, BoolArrayPtr, Timestamp, TimestampArray, TimestampArrayPtr, Utf8, Utf8Ptr,
 Utf8Array, Utf8ArrayPtr, Byte""")
MSG_GET_NAMED = split("""Binary, Char, Guid, GuidArray, Int2, Int2Array, Int4, Int4Array, Int8,
 Int8Array, Msg, MsgArray, Real4, Real4Array, Real8, Real8Array, Real16, Real16Array, Str,
 StrArray, Unknown, Xml, Bool, BoolArray, Timestamp, TimestampArray, Utf8, Utf8Array, Byte""")
MSG_NAMED_MISC = split("GetTypeNamed, GetNamedFieldKnown, ExistsNamed, GetNameCurrent, SetNameCurrent, DeleteNamedField")
MSG_SECURITY = split("SwapHeaderExt, CheckIfEncryptionRequired, CheckIfDecryptionRequired, Encrypt, Decrypt")

MSG = dict(
    header="include/plexcore/ipc/msgfacade.h",
    source="client/facade/msg_fwd.cpp",
    guard="PLEXCORE_IPC_MSGFACADE_H",
    extra_includes=[],
    source_includes=[],
    intro="""Message facade (XipcMsg..., XipcBuf..., the code-name calls): the message layer
   under the Xipc prefix.

   Each call here takes the arguments and gives the result and error numbers of the
   message-layer call named beside its group (mostly Xmsg and the same operation:
   XipcMsgAppendInt4 is XmsgAppendInt4); messages live, and are safe across threads, as
   that layer says. The calls that do more (reference counts in thread-safe mode, destroy
   and acknowledgement through the connection layer, the receive connection, packets and
   serialisation with a connection's peer context) are declared in plexcore/ipc/msg.h.""",
    groups=[
        ("Header setters: the XmsgSet call of the same field.", prefixed("XipcMsgSet", "XmsgSet", MSG_SET)
         + [("XipcMsgGenerateMessageId", "XmsgGenerateMessageId")], None),
        ("Header getters: the XmsgGet call of the same field.", prefixed("XipcMsgGet", "XmsgGet", MSG_GET), None),
        ("Life and field lists: the Xmsg call of the same operation.", prefixed("XipcMsg", "Xmsg", MSG_LIFE), None),
        ("Fields and the cursor: the Xmsg call of the same operation; XipcMsgNextType is "
         "XmsgGetCurrentFieldType and XipcMsgFieldSetSize is XmsgSetFieldSize.",
         prefixed("XipcMsg", "Xmsg", MSG_FIELDS)
         + [("XipcMsgNextType", "XmsgGetCurrentFieldType"), ("XipcMsgFieldSetSize", "XmsgSetFieldSize")], None),
        ("Appends: the XmsgAppend call of the same type.", prefixed("XipcMsgAppend", "XmsgAppend", MSG_APPEND), None),
        ("Readers: the XmsgNext call of the same type.", prefixed("XipcMsgNext", "XmsgNext", MSG_NEXT), None),
        ("By-reference updates: the XmsgFieldUpdate call of the same type.",
         prefixed("XipcMsgFieldUpdate", "XmsgFieldUpdate", MSG_UPDATE), None),
        ("Named fields: the XmsgAddNamed, XmsgGetNamed and XmsgUpdateNamed call of the same type.",
         prefixed("XipcMsgAddNamed", "XmsgAddNamed", MSG_ADD_NAMED)
         + prefixed("XipcMsgGetNamed", "XmsgGetNamed", MSG_GET_NAMED)
         + prefixed("XipcMsgUpdateNamed", "XmsgUpdateNamed", [x for x in MSG_ADD_NAMED if x != "Unknown"])
         + prefixed("XipcMsg", "Xmsg", MSG_NAMED_MISC), None),
        ("Header extension properties: XmsgPropExtGetBinary, XmsgPropExtGet, XmsgPropExtSet, "
         "XmsgPropExtDelete and XmsgTestPrintExtProps.",
         [("XipcMsgGetBinaryExtProp", "XmsgPropExtGetBinary"), ("XipcMsgGetExtProp", "XmsgPropExtGet"),
          ("XipcMsgSetExtProp", "XmsgPropExtSet"), ("XipcMsgDeleteExtProp", "XmsgPropExtDelete"),
          ("XipcMsgPrintExtProps", "XmsgTestPrintExtProps")], None),
        ("Header exchange and encryption tests: the Xmsg call of the same operation.",
         prefixed("XipcMsg", "Xmsg", MSG_SECURITY), None),
        ("Printing: XmsgTestPrint and XmsgTestPrintError.",
         [("XipcMsgPrint", "XmsgTestPrint"), ("XipcMsgPrintError", "XmsgTestPrintError")], None),
        ("Code names: the Xmsg call of the same conversion.",
         prefixed("Xipc", "Xmsg", split("FtToStr, StrToFt, DeliveryModeToStr, StrToDeliveryMode, LbModeToStr, StrToLbMode")), None),
        ("Buffers: XmsgBufPacketSwap, XmsgBufMsgSerialize and XmsgBufMsgDeserialize.",
         [("XipcBufPacketSwap", "XmsgBufPacketSwap"), ("XipcBufMsgAppend", "XmsgBufMsgSerialize"),
          ("XipcBufMsgNext", "XmsgBufMsgDeserialize")], None),
        ("Acknowledges a received guaranteed message: XconnMsgAck.", [("XipcMsgAck", "XconnMsgAck")], None),
    ],
)

# ---- message types, message files, property lists and subjects -------------------------
MT = split("""InitThreadSafe, Create, SetCompression, SetPriority, SetPriorityUnknown,
 SetDeliveryMode, SetLbMode, SetDeliveryTimeout, SetUserProp, SetHeaderStrEncode,
 SetLocalDelivery, GetNum, GetName, GetUserProp, GetCompression, GetPriority, GetDeliveryMode,
 GetLbMode, GetDeliveryTimeout, GetHeaderStrEncode, GetLocalDelivery, GetGrammar, Lookup,
 LookupByNum, Traverse, Destroy, EncryptKey, DecryptKey, SetKey, GetEncryptInfoByNumInternal,
 SetEncryptFunc, GetEncryptFunc, SetDecryptFunc, GetDecryptFunc, LogAddMt, LogRemoveMt""")
SUBJECT = split("""AddDefaultPrefix, GetUnique, MatchStringi, TableChangeCbCreate,
 TableChangeCbLookup, TableChangeCbDestroy, TableCreate, TableResize, ElementInsert,
 TableInsert, ElementLookup, TableLookup, ElementRemove, TableDelete, TableDestroy,
 TableTraverseInternal, TableTraverse, TableTraverseAll, TablePrint, TableGetSize, Valid""")

TYPES = dict(
    header="include/plexcore/ipc/mtfacade.h",
    source="client/facade/mt_fwd.cpp",
    guard="PLEXCORE_IPC_MTFACADE_H",
    extra_includes=[],
    source_includes=[],
    intro="""Type, message-file, property and subject facade (XipcMt..., XipcMsgFile...,
   XipcProperties..., XipcSubject...): the message types, message files, property lists and
   subject tables of the lower layers under the Xipc prefix.

   Each call here takes the arguments and gives the result and error numbers of the call
   named beside its group; objects live, and are safe across threads, as those layers say.
   XipcSubjectMatch and the session queue-mode calls do more and are declared in
   plexcore/ipc/subject.h.""",
    groups=[
        ("Message types: the XmsgMt call of the same operation; XipcMtPrint is XmsgTestPrintMt.",
         prefixed("XipcMt", "XmsgMt", MT) + [("XipcMtPrint", "XmsgTestPrintMt")], None),
        ("The process-wide type tables: XmsgMtGetNameTable and XmsgMtGetNumTable.",
         [("XipcGetMtNameTable", "XmsgMtGetNameTable"), ("XipcGetMtNumTable", "XmsgMtGetNumTable")], None),
        ("Message files: the XmsgFile call of the same operation.",
         prefixed("XipcMsgFile", "XmsgFile", split("Create, CreateFromFile, Read, Write, Destroy")), None),
        ("Property lists: the XutProperties call of the same operation.",
         prefixed("XipcProperties", "XutProperties", split("Create, Set, Traverse, Get, GetDefault, GetCount, Destroy")), None),
        ("A property list carried as a message and back: XmsgPropertiesCreateMsg and XmsgPropertiesMsgCreate.",
         [("XipcPropertiesCreateMsg", "XmsgPropertiesCreateMsg"), ("XipcPropertiesMsgCreate", "XmsgPropertiesMsgCreate")], None),
        ("Subject names and tables: the Xsubject call of the same operation.",
         prefixed("XipcSubject", "Xsubject", SUBJECT), None),
    ],
)

FAMILIES = [CONN, MSG, TYPES]


def prototypes(root):
    """{name: (return type, parameter text, header path)} of every exported function."""
    out = {}
    for fn in sorted(glob.glob(os.path.join(root, "include/plexcore/**/*.h"), recursive=True)):
        text = re.sub(r"/\*.*?\*/", "", open(fn, encoding="utf-8").read(), flags=re.S)
        for m in re.finditer(r"X_API\s+([^;{}]*?)\b([A-Za-z_]\w*)\s*\(([^;{}]*?)\)\s*;", text, re.S):
            out[m.group(2)] = (" ".join(m.group(1).split()), " ".join(m.group(3).split()),
                               os.path.relpath(fn, os.path.join(root, "include")))
    return out


def split_params(params):
    parts, depth, cur = [], 0, ""
    for ch in params:
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return [] if parts == ["void"] else parts


def param_name(param, where):
    m = re.search(r"\(\s*\*\s*(\w+)\s*\)", param)
    if m:
        return m.group(1)
    m = re.match(r"^(.*?[\s*&])(\w+)\s*(\[[^\]]*\])?$", param)
    if not m or not m.group(1).strip() or param == "...":
        sys.exit(f"gen_facades: {where}: parameter '{param}' has no name")
    return m.group(2)


def block_comment(text):
    lines = textwrap.wrap(text, width=92)
    return "/* " + "\n   ".join(lines) + " */"


def render(family, protos):
    h, c = [], []
    includes = set(family["extra_includes"])
    for _, pairs, _ in family["groups"]:
        for _, target in pairs:
            if target not in protos:
                sys.exit(f"gen_facades: no prototype for {target}")
            includes.add(protos[target][2])
    h.append("/* " + family["intro"] + "\n\n   Written by tools/gen_facades.py from the lower layers' headers: do not edit. */")
    h.append(f"#ifndef {family['guard']}\n#define {family['guard']}\n")
    for inc in sorted(includes):
        h.append(f"#include <{inc}>")
    h.append("#include <plexcore/xtypes.h>\n\nX_BEGIN_DECLS\n")
    c.append("// The Xipc forwarding calls declared in " + family["header"][len("include/"):] + ".")
    c.append("// Written by tools/gen_facades.py from the lower layers' headers: do not edit.")
    c.append(f"#include <{family['header'][len('include/'):]}>")
    for inc in family["source_includes"]:
        c.append(f'#include "{inc}"' if inc.startswith("client/") else f"#include <{inc}>")
    c.append("")
    for comment, pairs, pre in family["groups"]:
        h.append(block_comment(comment))
        for name, target in pairs:
            ret, params, _ = protos[target]
            h.append(f"X_API {ret} {name}({params or 'void'});")
            args = ", ".join(param_name(p, target) for p in split_params(params))
            body = (pre + " " if pre else "") + ("" if ret == "void" else "return ") + f"{target}({args});"
            c.append(f"{ret} {name}({params or 'void'}) {{ {body} }}")
        h.append("")
        c.append("")
    h.append("X_END_DECLS\n\n#endif")
    return "\n".join(h) + "\n", "\n".join(c)


def main():
    root = os.getcwd()
    check = "--check" in sys.argv[1:]
    protos = prototypes(root)
    stale = False
    for family in FAMILIES:
        header, source = render(family, protos)
        for path, text in ((family["header"], header), (family["source"], source)):
            full = os.path.join(root, path)
            # clang-format gives the final layout; compare on what it would write.
            formatted = subprocess.run(["clang-format", "--assume-filename=" + full], input=text,
                                       capture_output=True, text=True, check=True).stdout
            old = open(full, encoding="utf-8").read() if os.path.exists(full) else None
            if old != formatted:
                stale = True
                if not check:
                    with open(full, "w", encoding="utf-8") as f:
                        f.write(formatted)
    sys.exit(1 if check and stale else 0)


if __name__ == "__main__":
    main()
