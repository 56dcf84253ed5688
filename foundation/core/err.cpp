// Error numbers: one process-wide word before the thread switch, one per thread after it,
// with the C, operating-system and socket details kept where the platform keeps them.
#include "foundation/core/err.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/thread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/core/upcalls.h"
#include "platform/lasterror.h"
#include "platform/sysmsg.h"

namespace {

// Keeps the last error number, carries it across calls that might disturb it, and turns numbers
// into text. Setters and getters pick the process word or the calling thread's record by asking
// ThreadMode on each call. Code that must leave the error state as it found it copies four words
// out with a save call and puts them back with the matching restore call, as XutErrNumToStr and
// XutPerror do around their own work. The text table and the print switch are shared by the
// process and touched only under its mutex.
X_INT4 process_err_num = 0;

// Under the process mutex.
X_INT4 perror_enabled = 0;

X_UCHAR debug_flags[256];

// The record lookup keeps errno as it was, and the OS and socket words are not touched.
XutLibTsd *ThreadRecord() {
    return XutGetLibTsdValue();
}

// Fills words 1 to 3 of a saved state: C, operating system, socket. Word 0, the error number, is
// left to the caller, because the two save functions find it in different ways.
void SaveDetails(X_INT4 *state) {
    state[1] = errno;
    state[2] = plex::platform::GetOsError();
    state[3] = plex::platform::GetSocketError();
}

// The library's own error texts.
struct ErrText {
    // The numbers need not be contiguous or sorted, since the rows are only copied into a hash
    // table.
    X_INT4 num;
    const char *text;
};
constexpr ErrText kErrTexts[] = {
    {1, "C"},
    {2, "OS"},
    {3, "NULL pointer"},
    {4, "value too small"},
    {5, "value too large"},
    {6, "already exists"},
    {7, "value invalid"},
    {8, "doesn't exist"},
    {9, "timeout reached"},
    {10, "end of file"},
    {11, "value is the same"},
    {12, "value unknown"},
    {13, "value required"},
    {14, "type invalid"},
    {15, "type mismatch"},
    {16, "interrupted"},
    {17, "verify failed"},
    {18, "end of traversal"},
    {19, "empty"},
    {20, "value mismatch"},
    {21, "type unknown"},
    {24, "file corrupt"},
    {25, "would block"},
    {28, "read only"},
    {29, "socket"},
    {30, "no memory"},
    {31, "unsupported"},
    {32, "object in use"},
    {33, "mux mismatch"},
    {34, "session abandoned"},
    {500, "connection initialization failed"},
    {502, "server not connected"},
    {503, "server already connected"},
    {504, "server denied access"},
    {505, "message corrupt"},
    {507, "message invalid"},
    {508, "end of message"},
    {509, "field type invalid"},
    {510, "field type mismatch"},
    {512, "in progress"},
    {514, "failure detected"},
    {517, "in use"},
    {518, "GMD sender timeout"},
    {519, "GMD receiver timeout"},
    {520, "GMD receiver exit"},
    {521, "GMD no receivers"},
    {522, "protocol mismatch"},
    {523, "send queued in driver"},
    {524, "recf queued in driver"},
    {4001, "operation pending completion"},
    {4002, "invalid state"},
    {4003, "invalid event"},
    {4004, "max buffer exceeded"},
    {4005, "invalid mode"},
    {4006, "max clients exceeded"},
    {4007, "connection request rejected"},
    {4009, "invalid disconnect mode"},
    {4010, "authentication failed"},
    {4011, "client is not local"},
    {4013, "client creation rejected"},
    {4014, "client name is not unique"},
    {4015, "client uniqueness check in progress"},
    {4016, "authorization denied"},
    {4017, "invalid subject"},
    {4018, "subject already subscribed to"},
    {4019, "subject not subscribed to"},
    {4020, "duplicate member id"},
    {4021, "server name is not unique"},
    {4022, "server creation rejected"},
    {8001, "msg not encrypted"},
    {8002, "no encrypt key"},
    {24000, "invalid response from proxy"},
    {24001, "unauthorized"},
    {24002, "forbidden"},
    {24003, "proxy server error"},
};

// Number to text, built on first use and only ever added to; under the process mutex.
XutHash err_texts = nullptr;

// Packs the number into the pointer-sized key the hash table takes. Going through intptr_t widens
// it with its sign, so negative numbers also get distinct keys.
X_PTR NumKey(X_INT4 num) {
    return reinterpret_cast<X_PTR>(static_cast<std::intptr_t>(num));
}

// The caller holds the process mutex. NULL while the heap refuses the table (tried again
// at the next call).
XutHash TextTable() {
    if (err_texts == nullptr) {
        XutHash table = XutHashCreateInt(50);
        if (table == nullptr)
            return nullptr;
        // The table receives pointers to string literals, which live as long as the process, so
        // nothing is copied or freed.
        for (const ErrText &row : kErrTexts)
            XutHashInsert(table, NumKey(row.num), const_cast<char *>(row.text));
        err_texts = table;
    }
    return err_texts;
}

// Row r of the socket error table, for the socket numbers 10000 + r.
constexpr int kSocketRows = 95;
// The row is the offset from the socket base, not an index into the array: number 10061 is row 61,
// "Connection refused".
struct SocketText {
    int row;
    const char *text;
};
constexpr SocketText kSocketTexts[] = {
    {0, "0: No error"},
    {4, "Interrupted system call"},
    {9, "Bad file number"},
    {13, "Permission denied"},
    {14, "Bad address"},
    {22, "Invalid argument"},
    {24, "Too many open files"},
    {35, "Operation would block"},
    {36, "Operation now in progress"},
    {37, "Operation already in progress"},
    {38, "Socket operation on non-socket"},
    {39, "Destination address required"},
    {40, "Message too long"},
    {41, "Protocol wrong type for socket"},
    {42, "Protocol not available"},
    {43, "Protocol not supported"},
    {44, "Socket type not supported"},
    {45, "Operation not supported on socket"},
    {46, "Protocol family not supported"},
    {47, "Address family not supported by protocol family"},
    {48, "Address already in use"},
    {49, "Can't assign requested address"},
    {50, "Network is down"},
    {51, "Network is unreachable"},
    {52, "Network dropped connection on reset"},
    {53, "Software caused connection abort"},
    {54, "Connection reset by peer"},
    {55, "No buffer space available"},
    {56, "Socket is already connected"},
    {57, "Socket is not connected"},
    {58, "Can't send after socket shutdown"},
    {59, "Too many references: can't splice"},
    {60, "Connection timed out"},
    {61, "Connection refused"},
    {62, "Too many levels of symbolic links"},
    {63, "File name too long"},
    {64, "Host is down"},
    {65, "No route to host"},
    {91, "WSASYSNOTREADY - The network subsystem is unusable."},
    {92, "WSAVERNOTSUPPORTED - This Winsock DLL cannot support this application."},
    {93, "WSANOTINITIALIZED - WSAStartup has not been called."},
};

// Rows without an entry get a numbered fallback: row 70 becomes "70: Unknown Error". The search is
// linear, which is enough for a path that only prints errors.
void SocketRowText(int row, char *buf, size_t size) {
    for (const SocketText &t : kSocketTexts) {
        if (t.row == row) {
            std::snprintf(buf, size, "%s", t.text);
            return;
        }
    }
    std::snprintf(buf, size, "%d: Unknown Error", row);
}

// The text of an operating-system or socket detail, taken as a signed 16-bit number.
void SystemErrorText(X_INT4 detail, char *buf, size_t size) {
    // Only the low 16 bits count, and they are read with a sign: 65535 becomes -1, and 65536
    // becomes 0 and is reported as "Error 0".
    auto code = static_cast<std::int16_t>(detail & 0xFFFF);
    if (code == 0) {
        std::snprintf(buf, size, "Error 0");
        return;
    }
    // The system's own text wins; the socket table is consulted only for a number the system has
    // no text for, and the last branch catches the rest.
    if (const char *text = plex::platform::SystemMessageText(code)) {
        // The system's texts are read into at most 200 bytes.
        char message[200];
        std::snprintf(message, sizeof message, "%s", text);
        // Trimming edits in place, hence the local copy. Line ends must go because XutPerror adds
        // its own newline after the text.
        plex::ut::TrimLineEnd(message);
        std::snprintf(buf, size, "%s", message);
    } else if (code >= X_SOCK_ERR_BASE && code < X_SOCK_ERR_BASE + kSocketRows) {
        SocketRowText(code - X_SOCK_ERR_BASE, buf, size);
    } else {
        std::snprintf(buf, size, "Unknown Windows error number (%d)", code);
    }
}

} // namespace

namespace plex::ut {

// Removes any run of trailing line ends, in either order: "abc\r\n" becomes "abc", and a text of
// nothing but line ends becomes empty. Line ends inside the text stay. The text must not be NULL.
void TrimLineEnd(char *text) noexcept {
    size_t len = std::strlen(text);
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n'))
        text[--len] = '\0';
}

} // namespace plex::ut

// Hands the number back, so the setters built on it can set and return in one statement.
X_INT4 XutErrNumSet(X_INT4 num) {
    if (!plex::ut::ThreadMode()) {
        process_err_num = num;
        return num;
    }
    ThreadRecord()->err_num = num;
    return num;
}

X_INT4 XutErrNumGet(void) {
    if (!plex::ut::ThreadMode())
        return process_err_num;
    return ThreadRecord()->err_num;
}

// The pointer is to the word in use at the time of the call. One taken before the thread switch
// goes on pointing at the process word, which the getters no longer read afterwards; one taken
// after it belongs to the calling thread's record.
X_INT4 *XutErrNumGetPtr(void) {
    if (!plex::ut::ThreadMode())
        return &process_err_num;
    return &ThreadRecord()->err_num;
}

// A zero detail means "leave errno as it is": the number becomes X_ERR_C while the errno already
// set by the failing call is kept. The operating-system and socket setters treat zero the same
// way.
X_INT4 XutErrNumSetC(X_INT4 detail) {
    if (detail != 0)
        errno = detail;
    return XutErrNumSet(X_ERR_C);
}

X_INT4 XutErrNumSetOs(X_INT4 detail) {
    if (detail != 0)
        plex::platform::SetOsError(detail);
    return XutErrNumSet(X_ERR_OS);
}

X_INT4 XutErrNumSetSocket(X_INT4 detail) {
    if (detail != 0)
        plex::platform::SetSocketError(detail);
    return XutErrNumSet(X_ERR_SOCKET);
}

// Unlike the setters above, this stores the status in errno even when it is zero. The second
// argument is ignored.
X_INT4 XutErrNumSetVms(X_INT4 status, X_INT4 /*secondary*/) {
    errno = status;
    return XutErrNumSet(X_ERR_OS);
}

X_INT4 XutErrNumGetC(void) {
    return errno;
}
X_INT4 XutErrNumGetOs(void) {
    return plex::platform::GetOsError();
}
X_INT4 XutErrNumGetSocket(void) {
    return plex::platform::GetSocketError();
}

// The state needs room for four words: the number, then the C, operating-system and socket
// details. The details are read first, before the number is looked up.
X_BOOL XutErrNumSave(X_INT4 *state) {
    if (state == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    SaveDetails(state);
    state[0] = XutErrNumGet();
    return TRUE;
}

X_BOOL XutErrNumRestore(X_INT4 *state) {
    if (state == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // These setters skip a zero detail, so a saved zero does not clear a detail set since;
    // XutErrNumRestoreTsd does write zeros back.
    XutErrNumSetC(state[1]);
    XutErrNumSetOs(state[2]);
    XutErrNumSetSocket(state[3]);
    // Must come last: each setter above overwrites the error number with its own class, such as
    // X_ERR_SOCKET.
    XutErrNumSet(state[0]);
    return TRUE;
}

// Also returns the thread's record, so that the matching restore can write to it without a second
// lookup. Pass that same pointer to XutErrNumRestoreTsd, on the same thread.
XutLibTsd *XutErrNumSaveTsd(X_INT4 *state) {
    if (state == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    SaveDetails(state);
    XutLibTsd *tsd = ThreadRecord();
    state[0] = plex::ut::ThreadMode() ? tsd->err_num : process_err_num;
    return tsd;
}

X_BOOL XutErrNumRestoreTsd(X_INT4 *state, XutLibTsd *tsd) {
    if (state == nullptr || tsd == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    errno = state[1];
    plex::platform::SetOsError(state[2]);
    plex::platform::SetSocketError(state[3]);
    // The number goes into both the record and the process word, whatever the mode, so it is found
    // again even if the thread switch happened between save and restore.
    tsd->err_num = state[0];
    // Any thread may come through here after the switch, when nobody reads the word.
    std::atomic_ref<X_INT4>(process_err_num).store(state[0], std::memory_order_relaxed);
    return TRUE;
}

// The caller's error state is the same after the call as before it. A known number yields the
// pointer held in the table; an unknown one yields the thread's buffer, which that thread's next
// unknown number overwrites. If the table could not be made, known numbers also come back as
// "unknown error 3" and the like.
X_STR XutErrNumToStr(X_INT4 num) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutLibTsd *tsd = XutErrNumSaveTsd(state);
    XutProcessMutexLock();
    XutHash table = TextTable();
    auto *text = table != nullptr ? static_cast<X_STR>(XutHashLookup(table, NumKey(num))) : nullptr;
    XutProcessMutexUnlock();
    if (text == nullptr) {
        // The thread's own buffer, so that failure paths of several threads can print.
        std::snprintf(tsd->buf1, sizeof tsd->buf1, "unknown error %ld", static_cast<long>(num));
        text = tsd->buf1;
    }
    XutErrNumRestoreTsd(state, tsd);
    return text;
}

X_STR XutErrStrGet(void) {
    return XutErrNumToStr(XutErrNumGet());
}

// The text must stay valid for as long as the process may ask for it, because XutErrNumToStr hands
// out this same pointer.
X_BOOL XutErrStrCreate(X_INT4 num, X_CONST_STR text) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The table keeps the pointer; an existing number keeps its text (the table warns).
    plex::ut::ProcessLock lock;
    // Builds the table first if need be, so the library's own rows are in before the new one:
    // registering number 3 leaves "NULL pointer" in place.
    XutHash table = TextTable();
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    XutHashInsert(table, NumKey(num), const_cast<X_STR>(text));
    return TRUE;
}

// Prints only for the C, operating-system and socket classes; with other numbers, or with printing
// switched off, it prints nothing and still returns TRUE.
X_BOOL XutPerror(X_CONST_STR prefix) {
    if (prefix == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Everything is put back exactly, zero details included: printing may touch errno.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutLibTsd *tsd = XutErrNumSaveTsd(state);
    X_INT4 enabled{};
    {
        // The inner block releases the mutex as soon as the switch is copied, so it is not held by
        // this function while the text is made and printed.
        plex::ut::ProcessLock lock;
        enabled = perror_enabled;
    }

    char text[256];
    bool print = enabled != 0;
    if (print) {
        switch (state[0]) {
        case 1: {
            X_INT4 e = state[1];
            // Gives NULL for a number the C library does not know, which leads to the "Error 9999"
            // form; zero and negative values take that form without asking.
            const char *desc = e >= 1 ? strerrordesc_np(e) : nullptr;
            if (desc != nullptr)
                std::snprintf(text, sizeof text, "%s", desc);
            else
                std::snprintf(text, sizeof text, "Error %ld", static_cast<long>(e));
            break;
        }
        case 2:
            SystemErrorText(state[2], text, sizeof text);
            break;
        case 29:
            SystemErrorText(state[3], text, sizeof text);
            break;
        default:
            print = false;
            break;
        }
    }
    if (print)
        XutOutDebug("%s: %s\n", prefix, text);
    XutErrNumRestoreTsd(state, tsd);
    return TRUE;
}

// Only 0 and 1 are accepted; a value such as 2 fails and leaves the switch as it was.
X_BOOL XutPerrorSetEnable(X_INT4 flag) {
    if (flag != 0 && flag != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    perror_enabled = flag;
    return TRUE;
}

X_BOOL XutPerrorGetEnable(X_INT4 *flag) {
    if (flag == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    *flag = perror_enabled;
    return TRUE;
}

// Callers get the array itself, 256 bytes that start as zero, so a change made through the pointer
// is seen by the whole process. No lock is taken here.
X_UCHAR *XutGetDebugFlags(void) {
    return debug_flags;
}
