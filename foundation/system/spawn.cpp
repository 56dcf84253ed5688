// Running other programs: shell commands, commands with a time-out, and daemons that are
// started once however many processes ask for them at the same moment.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/spawn.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "foundation/core/catalog_msgs.h"
#include "platform/lasterror.h"
#include "platform/process.h"
#include "platform/sysmsg.h"

namespace {

namespace msg = plex::ut::msg;
using plex::platform::WaitResult;

// After the break of a timed-out group, how long the group may take to end.
constexpr long kBreakGraceMs = 5000;
// The spawn lock's name keeps this much of the command line's letters.
constexpr std::size_t kLockLetters = 200;

// Whole milliseconds of a time-out; negative waits for ever.
long TimeoutMs(X_REAL8 seconds) {
    if (seconds < 0.0)
        return -1;
    if (seconds >= 2.0e9 / 1000.0)
        return 2000000000L;
    return static_cast<long>(seconds * 1000.0);
}

// The command without the background marker (the last non-blank "&", never the first
// character) and the blanks after it; *background says whether there was one.
std::string CutBackground(const char *command, bool *background) {
    std::size_t end = std::strlen(command);
    while (end > 0 && (command[end - 1] == ' ' || command[end - 1] == '\t'))
        end--;
    *background = end > 1 && command[end - 1] == '&';
    if (*background)
        return std::string(command, end - 1);
    return command;
}

const char *SystemText(int err) {
    const char *text = plex::platform::SystemMessageText(err);
    return text != nullptr ? text : "unknown error";
}

// The result of one spawn: the error it leaves (X_ERR_NONE on success) and its detail.
struct Outcome {
    X_INT4 err = X_ERR_NONE;
    int os_detail = 0;
};

// Saves the caller's error state, and restores it with the outcome's error on top.
class ErrorState {
  public:
    ErrorState() { XutErrNumSave(state_); }
    void Finish(const Outcome &outcome) {
        XutErrNumRestore(state_);
        if (outcome.err == X_ERR_OS)
            XutErrNumSetOs(outcome.os_detail);
        else if (outcome.err != X_ERR_NONE)
            XutErrNumSet(outcome.err);
    }

  private:
    X_INT4 state_[X_ERR_STATE_WORDS];
};

// Runs a program and waits as the time-out and new-group flag say. TRUE when it ended
// within the time-out (or was started without a wait).
X_BOOL SpawnAndWait(const plex::platform::SpawnSpec &spec, X_REAL8 timeout, X_INT4 new_group,
                    X_INT4 *status, Outcome *outcome) {
    if (timeout == 0.0) {
        int err = plex::platform::SpawnDetached(spec);
        if (err != 0) {
            XutOutCat(2, msg::kSpawnFailed, SystemText(err));
            *outcome = {X_ERR_OS, err};
            return FALSE;
        }
        *status = 0;
        return TRUE;
    }
    int err = 0;
    pid_t pid = plex::platform::Spawn(spec, &err);
    if (pid < 0) {
        XutOutCat(2, msg::kSpawnFailed, SystemText(err));
        *outcome = {X_ERR_OS, err};
        return FALSE;
    }
    int code = 0;
    WaitResult waited = plex::platform::WaitChild(pid, TimeoutMs(timeout), &code, &err);
    if (waited == WaitResult::kEnded) {
        *status = code;
        return TRUE;
    }
    if (waited == WaitResult::kFailed) {
        *outcome = {X_ERR_OS, err};
        return FALSE;
    }
    if (new_group == 1) {
        // The break first; a group that ignores it is ended after a grace.
        kill(-pid, SIGINT);
        if (plex::platform::WaitChild(pid, kBreakGraceMs, &code, &err) == WaitResult::kTimedOut) {
            kill(-pid, SIGKILL);
            plex::platform::WaitChild(pid, -1, &code, &err);
        }
        *status = code;
    } else {
        // Left running, as still active; it is reaped when it ends.
        plex::platform::ReapLater(pid);
        *status = plex::platform::kOsStillActive;
    }
    *outcome = {X_ERR_TIMEOUT, 0};
    return FALSE;
}

// Runs a command through the interpreter, the background marker taken off.
X_BOOL SystemSpawn(X_CONST_STR command, X_REAL8 timeout, X_INT4 new_group, X_INT4 *status,
                   Outcome *outcome) {
    // The child writes to the same descriptors; what we buffered goes first.
    XutFlushFile(stdout);
    XutFlushFile(stderr);
    bool background = false;
    std::string line = CutBackground(command, &background);
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, line.data(), nullptr};
    plex::platform::SpawnSpec spec;
    spec.program = "/bin/sh";
    spec.argv = argv;
    spec.new_group = new_group == 1;
    return SpawnAndWait(spec, background ? 0.0 : timeout, new_group, status, outcome);
}

// A command line read into program arguments by the lexer. The record is plain memory:
// a lexer error jumps out of the reading, and the record is freed after it.
struct SplitLine {
    std::jmp_buf recovery;
    char *text;  // the line with back-slashes doubled
    char **args; // NULL-terminated
    int count;
    int capacity;
    char *current; // the argument being read, or NULL between arguments
    std::size_t current_len;
    char *redirect; // the file after ">" or ">>", or NULL
    int append;     // ">>"
    int no_memory;
};

void SplitFree(SplitLine *split) {
    for (int i = 0; i < split->count; i++)
        XutFree(split->args[i]);
    XutFree(split->args);
    XutFree(split->current);
    XutFree(split->redirect);
    XutFree(split->text);
}

char *CopyText(const char *text) {
    std::size_t len = std::strlen(text);
    auto *copy = static_cast<char *>(XutMalloc(len + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, len + 1);
    return copy;
}

// Appends text to the argument being read.
void SplitAppend(SplitLine *split, const char *text) {
    std::size_t len = std::strlen(text);
    auto *grown = static_cast<char *>(XutRealloc(split->current, split->current_len + len + 1));
    if (grown == nullptr) {
        split->no_memory = 1;
        return;
    }
    std::memcpy(grown + split->current_len, text, len + 1);
    split->current = grown;
    split->current_len += len;
}

// Ends the argument being read, when there is one.
void SplitEndArg(SplitLine *split) {
    if (split->current == nullptr)
        return;
    if (split->count + 2 > split->capacity) {
        int capacity = split->capacity * 2 + 4;
        auto *grown = static_cast<char **>(
            XutRealloc(split->args, static_cast<X_SIZE>(capacity) * sizeof(char *)));
        if (grown == nullptr) {
            split->no_memory = 1;
            return;
        }
        split->args = grown;
        split->capacity = capacity;
    }
    split->args[split->count++] = split->current;
    split->args[split->count] = nullptr;
    split->current = nullptr;
    split->current_len = 0;
}

// Reads the line: the first file name is the program; then every token's text joins the
// argument it belongs to, white space parting arguments. With redirect set, ">" or ">>"
// and a file name name the file for the output and errors. FALSE on a lexer error.
bool SplitRead(SplitLine *split, bool redirect) {
    if (setjmp(split->recovery) != 0)
        return false;
    XutLex lex =
        XutLexCreate(X_LEX_STRING, split->text, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                     X_LEX_ERROR_ARG, &split->recovery, X_LEX_KEEP_CASE, 0);
    if (lex == nullptr)
        return false;
    XutLexAcceptFileName(lex);
    SplitAppend(split, lex->str_value.text);
    SplitEndArg(split);
    lex->return_white_space = 1;
    while (lex->kind != X_LEX_EOF && !split->no_memory) {
        if (lex->kind == X_LEX_WHITE_SPACE) {
            SplitEndArg(split);
            XutLexAccept(lex, X_LEX_WHITE_SPACE);
        } else if (redirect && lex->kind == X_LEX_GREATER) {
            SplitEndArg(split);
            XutLexAccept(lex, X_LEX_GREATER);
            split->append = lex->kind == X_LEX_GREATER;
            if (split->append)
                XutLexAccept(lex, X_LEX_GREATER);
            XutLexAcceptFileName(lex);
            XutFree(split->redirect);
            split->redirect = CopyText(lex->str_value.text);
            if (split->redirect == nullptr)
                split->no_memory = 1;
        } else if (lex->kind == X_LEX_STRING_CONST) {
            XutLexAccept(lex, X_LEX_STRING_CONST);
            SplitAppend(split, lex->str_value.text != nullptr ? lex->str_value.text : "");
        } else {
            SplitAppend(split, lex->token);
            XutLexAccept(lex, lex->kind);
        }
    }
    SplitEndArg(split);
    XutLexDestroy(lex);
    return true;
}

// Splits a command line. 0 when read, X_ERR_VALUE_INVALID on a lexer error (message
// 5080 printed), X_ERR_NO_MEMORY.
X_INT4 Split(X_CONST_STR line, bool redirect, SplitLine *split) {
    *split = SplitLine{};
    // Back-slashes survive the lexer as path characters.
    std::size_t len = std::strlen(line), slashes = 0;
    for (std::size_t i = 0; i < len; i++)
        slashes += line[i] == '\\';
    split->text = static_cast<char *>(XutMalloc(len + slashes + 1));
    if (split->text == nullptr)
        return X_ERR_NO_MEMORY;
    char *out = split->text;
    for (std::size_t i = 0; i < len; i++) {
        *out++ = line[i];
        if (line[i] == '\\')
            *out++ = '\\';
    }
    *out = '\0';
    bool read = SplitRead(split, redirect);
    if (split->no_memory)
        return X_ERR_NO_MEMORY;
    if (!read || split->count == 0) {
        XutOutCat(2, msg::kSpawnLineBad, line);
        return X_ERR_VALUE_INVALID;
    }
    return X_ERR_NONE;
}

// The spawn lock's name: the letters of the line, the others as "_", cut to 200, then
// "_" and the MD5 of the whole line, so that lines that differ anywhere differ here.
std::string LockName(X_CONST_STR line) {
    std::string name;
    for (const char *p = line; *p != '\0' && name.size() < kLockLetters; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        name += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? static_cast<char>(c) : '_';
    }
    XutMD5Context context;
    X_UCHAR digest[16];
    XutMD5Init(&context);
    XutMD5Update(&context, line, static_cast<X_UINT4>(std::strlen(line)));
    XutMD5Final(digest, &context);
    static const char kHex[] = "0123456789abcdef";
    name += '_';
    for (X_UCHAR byte : digest) {
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
    }
    return name;
}

X_BOOL SpawnDaemon(X_CONST_STR line, X_REAL8 timeout, X_INT4 *exited, Outcome *outcome) {
    plex::platform::SpawnLock lock;
    int err = lock.Open(LockName(line));
    if (err == 0) {
        err = lock.TryLock();
        if (err == EWOULDBLOCK) {
            // Another process or thread is starting this daemon.
            lock.WaitForHolder();
            *exited = 0;
            return TRUE;
        }
    }
    if (err != 0) {
        XutOutCat(3, msg::kDaemonNotStarted, line);
        XutOutCat(2, msg::kDaemonNotStarted, SystemText(err));
        *outcome = {X_ERR_OS, err};
        *exited = 1;
        return FALSE;
    }
    SplitLine split;
    X_INT4 split_err = Split(line, true, &split);
    if (split_err != X_ERR_NONE) {
        SplitFree(&split);
        *outcome = {split_err, 0};
        return FALSE;
    }
    int out_fd = -1;
    if (split.redirect != nullptr) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (split.append ? O_APPEND : O_TRUNC);
        out_fd = open(split.redirect, flags, 0600);
        err = out_fd < 0 ? errno : 0;
    }
    pid_t pid = -1;
    if (err == 0) {
        plex::platform::SpawnSpec spec;
        spec.program = split.args[0];
        spec.argv = split.args;
        spec.new_session = true;
        spec.null_stdin = true;
        spec.out_fd = out_fd;
        pid = plex::platform::Spawn(spec, &err);
    }
    if (out_fd >= 0)
        close(out_fd);
    SplitFree(&split);
    if (pid < 0) {
        XutOutCat(3, msg::kDaemonNotStarted, line);
        XutOutCat(2, msg::kDaemonNotStarted, SystemText(err));
        *outcome = {X_ERR_OS, err};
        *exited = 1;
        return FALSE;
    }
    int code = 0;
    switch (plex::platform::WaitChild(pid, TimeoutMs(timeout), &code, &err)) {
    case WaitResult::kEnded:
        *exited = 1;
        return TRUE;
    case WaitResult::kTimedOut:
        plex::platform::ReapLater(pid); // the daemon is up
        *exited = 0;
        return TRUE;
    case WaitResult::kFailed:
        break;
    }
    *exited = 0;
    *outcome = {X_ERR_OS, err};
    return FALSE;
}

} // namespace

X_INT4 XutSystem(X_CONST_STR command) {
    if (command == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    try {
        ErrorState state;
        Outcome outcome;
        X_INT4 status = 0;
        X_BOOL done = SystemSpawn(command, -1.0, 0, &status, &outcome);
        state.Finish(outcome);
        return done ? status : -1;
    } catch (...) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return -1;
    }
}

X_BOOL XutSystemTimeout(X_CONST_STR command, X_REAL8 timeout, X_INT4 new_group, X_INT4 *status) {
    if (command == nullptr || status == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (timeout < 0.0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (new_group != 0 && new_group != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    try {
        ErrorState state;
        Outcome outcome;
        X_BOOL done = SystemSpawn(command, timeout, new_group, status, &outcome);
        state.Finish(outcome);
        return done;
    } catch (...) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
}

X_BOOL XutWinSpawnCommand(X_CONST_STR command_line, X_REAL8 timeout, X_INT4 new_group,
                          X_INT4 *status) {
    if (command_line == nullptr || status == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    try {
        ErrorState state;
        Outcome outcome;
        SplitLine split;
        X_INT4 split_err = Split(command_line, false, &split);
        X_BOOL done = FALSE;
        if (split_err != X_ERR_NONE) {
            outcome.err = split_err;
        } else {
            plex::platform::SpawnSpec spec;
            spec.program = split.args[0];
            spec.argv = split.args;
            spec.new_group = new_group == 1;
            done = SpawnAndWait(spec, timeout, new_group, status, &outcome);
        }
        SplitFree(&split);
        state.Finish(outcome);
        return done;
    } catch (...) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
}

X_BOOL XutWinSpawnDaemon(X_CONST_STR command_line, X_REAL8 timeout, X_CONST_STR title, X_INT4 hide,
                         X_INT4 *exited) {
    (void)hide; // no console of its own here: the daemon runs in a session of its own
    if (command_line == nullptr || title == nullptr || exited == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    try {
        ErrorState state;
        Outcome outcome;
        X_BOOL done = SpawnDaemon(command_line, timeout, exited, &outcome);
        state.Finish(outcome);
        return done;
    } catch (...) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
}
