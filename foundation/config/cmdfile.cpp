// Command files and the standard search, help texts, history, the interactive loop and
// the yes-or-no question.
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "foundation/config/cmd.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

namespace msg = plex::ut::msg;

namespace {

// Typed lines, oldest first; under the process mutex.
XutPq history = {};

// Reads one line whole, whatever its length, with its "\n", into *line (grown as needed and
// kept for the next call): 1 with a line, 0 at the end of input or on a read error (an
// interrupt drops what was typed so far), -1 with error 30 when the heap refuses, the rest
// of that line read and dropped, so that no piece of it is taken for a line of its own.
int ReadWholeLine(FILE *in, char **line, size_t *size) {
    size_t used = 0;
    bool any = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        // Leaves room for this character and the final zero. With 256 bytes, the character at
        // index 254 still fits; the next one would need 257, so the block doubles to 512.
        if (used + 2 > *size) {
            size_t grown = *size < 256 ? 256 : *size * 2;
            auto *bigger = static_cast<char *>(X_REALLOC(*line, grown));
            if (bigger == nullptr) {
                // Reads on to the line end. If the refused character was the line break itself,
                // the loop does not run and the next line stays untouched.
                while (c != '\n' && c != EOF)
                    c = std::getc(in);
                return plex::core::OutOfMemory(-1);
            }
            *line = bigger;
            *size = grown;
        }
        (*line)[used++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // A last line without a line break still counts as a line. If a read error cut it short, it is
    // dropped.
    if (!any || (c == EOF && std::ferror(in)))
        return 0;
    (*line)[used] = '\0';
    return 1;
}

// Removes the line end ("\n", or "\r\n") and says whether there was one.
bool CutLineEnd(char *line) {
    size_t n = std::strlen(line);
    if (n == 0 || line[n - 1] != '\n')
        return false;
    line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r')
        line[--n] = '\0';
    return true;
}

} // namespace

// ---- Command files

X_BOOL XutCommandParseFile(X_CONST_STR file_name) {
    if (file_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    FILE *fp = XutOpenFile(file_name, "r");
    if (fp == nullptr) {
        // The message keeps the error number of the failed open.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XutOutCat(1, msg::kCmdFileOpen, file_name);
        XutErrNumRestore(state);
        return FALSE;
    }
    char *line = nullptr;
    size_t size = 0;
    int got;
    // Each line is parsed as a string of its own, so a command cannot run over two lines, and an
    // error in one line does not stop the next. A file that sources another nests without
    // conflict, because buffer and size are local to the call.
    while ((got = ReadWholeLine(fp, &line, &size)) > 0) {
        size_t n = std::strlen(line);
        // The "\r" of a DOS line end stays; the lexer reads it as white space.
        if (n > 0 && line[n - 1] == '\n')
            line[n - 1] = '\0';
        // A command reports its own errors; one the heap refused ends the file.
        XutErrNumSet(X_ERR_NONE);
        XutCommandParseStr(line);
        // The error number was cleared before the parse, so one left from earlier cannot end the
        // file. Setting got to -1 makes the result FALSE, as when the reader itself runs out of
        // memory.
        if (XutErrNumGet() == X_ERR_NO_MEMORY) {
            got = -1;
            break;
        }
    }
    X_FREE(line);
    XutCloseFile(fp);
    return got == 0 ? TRUE : FALSE;
}

namespace {

// Runs the first existing candidate; warns about each later existing one.
void RunFirst(const char *const *candidates, int count) {
    const char *ran = nullptr;
    for (int i = 0; i < count; ++i) {
        // A null entry is an unused slot, so callers with fewer names can still pass a count of
        // four.
        if (candidates[i] == nullptr || !XutFileExists(candidates[i]))
            continue;
        if (ran == nullptr) {
            ran = candidates[i];
            XutCommandParseFile(ran);
        } else {
            XutOutCat(2, msg::kCmdFilePassedOver, candidates[i], ran);
        }
    }
}

// The four candidates of a directory: N.cm, N.cmd, A.cm, A.cmd.
void SearchDir(const char *dir, const char *base, const char *alt) {
    char names[4][1024];
    const char *candidates[4] = {nullptr, nullptr, nullptr, nullptr};
    const char *bases[2] = {base, alt};
    for (int b = 0; b < 2; ++b) {
        if (bases[b] == nullptr)
            continue;
        // Base b fills slots 2b and 2b+1, which puts both names of base before those of alt.
        // Without alt the slots 2 and 3 stay null and are skipped.
        std::snprintf(names[2 * b], sizeof names[0], "%s/%s.cm", dir, bases[b]);
        std::snprintf(names[2 * b + 1], sizeof names[0], "%s/%s.cmd", dir, bases[b]);
        candidates[2 * b] = names[2 * b];
        candidates[2 * b + 1] = names[2 * b + 1];
    }
    RunFirst(candidates, 4);
}

// L.cmd gives L.cm then L.cmd; anything else L then Ld.
void LocalCandidates(const char *local, char *first, char *second, size_t size) {
    size_t n = std::strlen(local);
    if (n >= 4 && std::strcmp(local + n - 4, ".cmd") == 0) {
        // Cuts the last letter: for "site.cmd", with n = 8, seven characters are kept and give
        // "site.cm". A name such as "site.cm" takes the other branch and gives "site.cm" and
        // "site.cmd".
        std::snprintf(first, size, "%.*s", static_cast<int>(n - 1), local);
        std::snprintf(second, size, "%s", local);
    } else {
        std::snprintf(first, size, "%s", local);
        std::snprintf(second, size, "%sd", local);
    }
}

// Searches three places in turn: the standard directory under ZBHOME, the user's HOME and the
// local names. Each place runs at most one file, so the local file comes last and can change what
// the earlier ones set. The result is true even if no file exists; false means a null name, a flag
// other than 0 or 1, or no ZBHOME.
bool StdSearch(const char *base, X_INT4 flag, const char *local, const char *alt,
               const char *alt_local, bool warn) {
    if (base == nullptr || local == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    if (flag != 0 && flag != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    const char *home = std::getenv("ZBHOME");
    if (home == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    char dir[1024];
    std::snprintf(dir, sizeof dir, "%s/standard", home);
    SearchDir(dir, base, alt);
    if (const char *user = std::getenv("HOME"))
        SearchDir(user, base, alt);
    char names[4][1024];
    LocalCandidates(local, names[0], names[1], sizeof names[0]);
    const char *candidates[4] = {names[0], names[1], nullptr, nullptr};
    if (alt_local != nullptr) {
        LocalCandidates(alt_local, names[2], names[3], sizeof names[0]);
        candidates[2] = names[2];
        candidates[3] = names[3];
    }
    bool any = false;
    // Checked before anything runs, so a file that the local commands create themselves does not
    // count as found.
    for (const char *c : candidates)
        any = any || (c != nullptr && XutFileExists(c));
    RunFirst(candidates, 4);
    char expected[1024];
    std::snprintf(expected, sizeof expected, "%s.cm", base);
    // Stays silent when the local name is just the default: for base "app", a missing "app.cm"
    // brings no message, while a missing "mine.cm" does.
    if (!any && warn && strcasecmp(local, expected) != 0)
        XutOutCat(3, msg::kCmdNoLocalFile, local);
    return true;
}

} // namespace

X_BOOL XutCommandParseStd(X_CONST_STR base_name, X_INT4 flag, X_CONST_STR local_file) {
    return XutCommandParseStdInternal(base_name, flag, local_file, nullptr, nullptr);
}

X_BOOL XutCommandParseStd2(X_CONST_STR base_name, X_INT4 flag, X_CONST_STR local_file,
                           X_INT4 warn) {
    // Only the value 1 asks for the message about a missing local file; any other number leaves it
    // out.
    return StdSearch(base_name, flag, local_file, nullptr, nullptr, warn == 1) ? TRUE : FALSE;
}

X_BOOL XutCommandParseStdInternal(X_CONST_STR base_name, X_INT4 flag, X_CONST_STR local_file,
                                  X_CONST_STR alt_base_name, X_CONST_STR alt_local_file) {
    return StdSearch(base_name, flag, local_file, alt_base_name, alt_local_file, true) ? TRUE
                                                                                       : FALSE;
}

// ---- History

void XutCommandRecordString(X_CONST_STR line) {
    if (line == nullptr || XutIsWhiteEmptyOrNullStr(line))
        return;
    // The history keeps this copy, so the caller's buffer can be used again. It is made before the
    // lock is taken, which keeps the locked part short.
    X_STR copy = XutStrDup(line);
    plex::ut::ProcessLock lock;
    XutPqAdd(&history, copy);
}

namespace {

// The latest line that begins with prefix (any case); NULL prefix: the latest line. The
// caller frees the copy.
X_STR Recall(const char *prefix) {
    X_STR found = nullptr;
    plex::ut::ProcessLock lock;
    // The list runs from oldest to newest, so the last match is the latest and the loop must go to
    // the end. After "echo a", "stats" and "echo b", the prefix "ec" gives "echo b". The copy is
    // made while the lock is still held.
    for (XutPqNode *n = history.head; n != nullptr; n = n->next) {
        auto *text = static_cast<const char *>(n->item);
        if (prefix == nullptr || strncasecmp(text, prefix, std::strlen(prefix)) == 0)
            found = const_cast<X_STR>(text);
    }
    X_STR copy = found != nullptr ? XutStrDup(found) : nullptr;
    return copy;
}

} // namespace

void plex::ut::CmdHistory(XutLex lex) {
    // -1 stands for "no number given" and shows everything. A negative number from the user prints
    // nothing.
    long count = -1;
    if (lex->kind != X_LEX_EOF && lex->kind != X_LEX_SEMICOLON) {
        XutLexAcceptSignedInt(lex);
        count = static_cast<long>(lex->num_value);
        if (count < 0)
            return;
    }
    XutSafeString text = XutSafeStringCreate();
    XutProcessMutexLock();
    long total = XutPqCount(&history);
    long first = count < 0 || count >= total ? 1 : total - count + 1;
    long number = 1;
    char head[32];
    for (XutPqNode *n = history.head; n != nullptr; n = n->next, ++number) {
        if (number < first)
            continue;
        std::snprintf(head, sizeof head, "%4ld: ", number);
        XutSafeStringAppend(&text, head);
        XutSafeStringAppend(&text, static_cast<const char *>(n->item));
        XutSafeStringAppendChar(&text, '\n');
    }
    XutProcessMutexUnlock();
    // Printed after the mutex is released, so slow output does not hold up other threads.
    XutOut("%s", text.text);
    XutSafeStringDestroy(text);
}

// ---- The interactive loop and the question

void XutCommandMainLoop(void) {
    XutInterruptInit();
    // Called for its side effect: it builds the command table and the standard aliases before the
    // first line is read. The result is not needed.
    XutCommandLookup("help");
    std::printf("Type 'help' for help.\n");
    char *line = nullptr;
    size_t size = 0;
    for (;;) {
        if (isatty(0)) {
            X_STR prompt = nullptr;
            // Looked up again for each line, so a change of the prompt option shows at once. Input
            // that is not a terminal gets no prompt.
            XutOption option = XutOptionLookup("prompt");
            if (option == nullptr || !XutOptionGetStr(option, &prompt))
                prompt = const_cast<X_STR>("> ");
            std::fputs(prompt, stdout);
        }
        std::fflush(stdout);
        int got = ReadWholeLine(stdin, &line, &size);
        if (got < 0)
            continue; // that line is dropped whole; error 30 says why
        if (got == 0) {
            // No line can mean an interrupt or the end of the input. After an interrupt, counter
            // and stream state must be cleared, or the next read could fail at once; without one
            // the loop ends.
            if (XutInterruptGet() != 0) {
                XutInterruptReset();
                clearerr(stdin);
                std::printf("\n");
                std::fflush(stdout);
                continue;
            }
            break;
        }
        CutLineEnd(line);
        if (line[0] == '\0')
            continue;
        X_STR recalled = nullptr;
        if (line[0] == '!') {
            bool latest = line[1] == '!';
            if (latest && history.head == nullptr) {
                XutOutCat(3, msg::kCmdHistoryEmpty);
                continue;
            }
            // "!!" asks for the latest line, and "!ec" for the latest that begins with ec.
            recalled = Recall(latest ? nullptr : line + 1);
            if (recalled == nullptr) {
                XutOutCat(3, msg::kCmdNoRecall, line);
                continue;
            }
        }
        const char *run = recalled != nullptr ? recalled : line;
        // Records the recalled line and not the "!" form, so a later "!!" finds a real command.
        XutCommandRecordString(run);
        XutCommandParseTypedStr(run);
        X_FREE(recalled);
    }
    X_FREE(line);
}

namespace {
// 1 yes, 0 no, -1 unclear, -2 a lexer error.
int ReadAnswer(const char *line) {
    std::jmp_buf recovery;
    if (setjmp(recovery) != 0)
        return -2;
    XutLex lex = XutLexCreate(X_LEX_STRING, line, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                              X_LEX_ERROR_ARG, &recovery, 0);
    if (lex == nullptr)
        return -2;
    int answer = -1;
    // Only the first token is compared, so "yes please" counts as yes. Kinds below
    // X_LEX_IDENTIFIER are not compared and leave the answer unclear.
    if (lex->kind >= X_LEX_IDENTIFIER) {
        const char *word = lex->token;
        if (strcasecmp(word, "yes") == 0 || strcasecmp(word, "y") == 0)
            answer = 1;
        else if (strcasecmp(word, "no") == 0 || strcasecmp(word, "n") == 0)
            answer = 0;
    }
    XutLexDestroy(lex);
    return answer;
}
} // namespace

// Asks again until the answer is clear. The end of the input or a lexer error counts as no, so a
// bare quit does not go through by accident.
X_BOOL XutCommandGetYesOrNo(X_CONST_STR question) {
    char line[256];
    std::fputs(question != nullptr ? question : "", stdout);
    std::fflush(stdout);
    for (;;) {
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            // The end-of-file mark would otherwise stay on stdin and end the main loop at its next
            // read.
            clearerr(stdin);
            return FALSE;
        }
        CutLineEnd(line);
        int answer = ReadAnswer(line);
        if (answer == -2)
            return FALSE;
        if (answer >= 0)
            return answer;
        std::printf("Please enter yes or no.\n");
        std::fputs(question != nullptr ? question : "", stdout);
        std::fflush(stdout);
    }
}

// ---- Help texts

namespace {

// Looks for the entry in one help file: 1 found, 0 not there, -1 unreadable (5031).
int HelpFromFile(const char *path, const char *name, bool full) {
    if (!XutFileExists(path))
        return 0;
    // Texts are gathered and printed only when the whole entry has been read.
    // On the heap: the jump back must find it as it was left.
    auto *text = static_cast<XutSafeString *>(X_MALLOC(sizeof(XutSafeString)));
    if (text == nullptr)
        return -1;
    *text = XutSafeStringCreate();
    std::jmp_buf recovery;
    if (setjmp(recovery) != 0) {
        XutSafeStringDestroy(*text);
        X_FREE(text);
        XutOutCat(3, msg::kHelpFileBad);
        return -1;
    }
    XutLex lex = XutLexCreate(X_LEX_FILE_NAME, path, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                              X_LEX_ERROR_ARG, &recovery, 0);
    if (lex == nullptr) {
        XutSafeStringDestroy(*text);
        X_FREE(text);
        return -1;
    }
    int result = 0;
    while (lex->kind != X_LEX_EOF) {
        XutLexAcceptId(lex);
        bool mine = strcasecmp(lex->id, name) == 0;
        bool first = true;
        do {
            XutLexAccept(lex, X_LEX_STRING_CONST);
            // The first string of an entry is its summary and the others are the full text. With
            // full false only the first passes this test, with full true only those after it. For
            // an entry with strings A, B and C, the short form gives A and the full form B and C.
            if (mine && first != full) {
                XutSafeStringAppend(text, lex->str_value.text);
                XutSafeStringAppendChar(text, '\n');
            }
            first = false;
        } while (lex->kind == X_LEX_STRING_CONST);
        if (mine) {
            result = 1;
            break;
        }
    }
    XutLexDestroy(lex);
    if (result == 1)
        XutOut("%s", text->text);
    XutSafeStringDestroy(*text);
    X_FREE(text);
    return result;
}

void HelpText(const char *topic, const char *name, bool full) {
    const char *home = std::getenv("ZBHOME");
    if (home == nullptr) {
        XutOutCat(2, msg::kHelpNoHome, "ZBHOME");
        XutOutCat(2, msg::kHelpNoHelp);
        return;
    }
    char path[1024];
    std::snprintf(path, sizeof path, "%s/help/%s/%s.hlp", home, topic, XutGetProcessType());
    // Only 1 ends the search. A file for this process type that lacks the entry or cannot be read
    // leads on to common.hlp.
    if (HelpFromFile(path, name, full) == 1)
        return;
    std::snprintf(path, sizeof path, "%s/help/%s/common.hlp", home, topic);
    if (HelpFromFile(path, name, full) == 1)
        return;
    XutOutCat(3, msg::kHelpNotFound, name);
}

X_INT4 CommandSummary(X_PTR value, X_PTR) {
    auto *command = static_cast<XutCommand>(value);
    const char *name = plex::ut::CommandName(command);
    // Names that begin with "_" and hidden commands are left out of this list only; help with the
    // name itself has no such test.
    if (!plex::ut::CommandHidden(command) && name[0] != '_')
        HelpText("commands", name, false);
    return 0;
}

} // namespace

// Also called by CommandErrorFunc in the middle of a lexer error. The help file is read with its
// own lexer and recovery point, so a bad one cannot disturb the jump still to come.
void XutCommandHelpPrint(X_CONST_STR name) {
    if (name != nullptr)
        HelpText("commands", name, true);
}

void plex::ut::CmdHelp(XutLex lex) {
    if (lex->kind == X_LEX_EOF || lex->kind == X_LEX_SEMICOLON) {
        XutOutCat(3, msg::kHelpCommands);
        CommandTraverseSorted(CommandSummary, nullptr);
        return;
    }
    XutLexAcceptId(lex);
    // Checked first, so a word that is no command is reported as such and not as missing help
    // text.
    if (XutCommandLookup(lex->id) == nullptr) {
        XutOutCat(1, msg::kHelpNoCommand, lex->id);
        return;
    }
    HelpText("commands", lex->id, true);
}

void plex::ut::CmdHelpopt(XutLex lex) {
    if (lex->kind == X_LEX_EOF || lex->kind == X_LEX_SEMICOLON) {
        XutOutCat(3, msg::kHelpOptions);
        X_INT4 count = 0;
        XutOption *sorted = XutOptionSort(&count);
        for (X_INT4 i = 0; i < count; ++i) {
            const char *name = XutOptionGetName(sorted[i]);
            // Options whose names begin with "_" are left out of the list, but helpopt with the
            // full name still shows them.
            if (name[0] != '_')
                HelpText("options", name, false);
        }
        X_FREE(sorted);
        return;
    }
    XutLexAcceptId(lex);
    if (XutOptionLookup(lex->id) == nullptr) {
        XutOutCat(1, msg::kHelpNoOption, lex->id);
        return;
    }
    HelpText("options", lex->id, true);
}
