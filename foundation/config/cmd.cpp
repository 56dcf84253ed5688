// The command language: the command table, aliases, parsing, feedback and quitting.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/thread.h>

#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "foundation/config/cmd.h"
#include "foundation/config/option.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

// Splits a string at semicolons and runs each piece: the first word is looked up among the
// aliases, then in the command table, and the handler found reads its arguments from the same
// lexer. An alias is replaced by its text, which a nested parse then runs together with the rest
// of the string. A lexer error prints a report and jumps back to the ParseString that owns the
// lexer, so it ends that string and not the process. Table, aliases and alias mutex are built on
// first use, so parsing and lookup pass through EnsureCommands before they touch them.
struct XutCommandStruct {
    X_CONST_STR name; // the caller's string
    XutCommandParseFunc handler;
    // Non-zero keeps the command out of the list that a bare help prints. It still runs, and help
    // followed by its name still finds it.
    X_INT4 hidden;
};

namespace msg = plex::ut::msg;

namespace {

// kInteractive lets feedback through only on a thread whose typed_input flag is set, so a command
// typed at the prompt confirms what it did while the same command in a command file stays quiet.
// The other two modes ignore the flag.
enum FeedbackMode : X_INT4 { kInteractive = 0, kNever = 1, kAlways = 2 };
std::atomic<X_INT4> feedback_mode{kInteractive};

} // namespace

void XutCommandPrintFeedback(X_CONST_STR format, ...) {
    // The mode stands alone and publishes no other data, so a relaxed load is enough. Reading it
    // once keeps both tests below on the same value.
    X_INT4 mode = feedback_mode.load(std::memory_order_relaxed);
    if (mode == kNever || format == nullptr)
        return;
    if (mode == kInteractive && !XutGetLibTsdValue()->typed_input)
        return;
    va_list args;
    va_start(args, format);
    XutVOut(format, args);
    va_end(args);
}

// Switches the mode from the new option value, in any letter case. A word that is none of the
// three is reported and leaves the old mode in force; missing data or a null value changes
// nothing.
void XutCbCommandSetFeedback(X_PTR, X_PTR call_data, X_PTR) {
    auto *data = static_cast<XutOptionChangeData *>(call_data);
    if (data == nullptr || data->value == nullptr)
        return;
    const char *value = static_cast<const char *>(data->value);
    if (strcasecmp(value, "always") == 0)
        feedback_mode.store(kAlways);
    else if (strcasecmp(value, "never") == 0)
        feedback_mode.store(kNever);
    else if (strcasecmp(value, "interactive") == 0)
        feedback_mode.store(kInteractive);
    else
        XutOutCat(3, msg::kCmdFeedbackValue, value);
}

namespace {
// Registering a callback needs the type, so XutQuitCbCreate passes true. XutQuitCbLookup passes
// false and takes a missing type as "not found" instead of making an empty one.
XutCbType QuitType(bool create) {
    XutCbType type = XutCbTypeNumLookup(X_CB_TYPE_QUIT);
    if (type == nullptr && create) {
        type = XutCbTypeCreate(X_CB_TYPE_QUIT, "quit");
        XutCbTypeSetGlobFlag(type, 0);
    }
    return type;
}
} // namespace

XutCb XutQuitCbCreate(XutCbFunc function, X_PTR argument) {
    if (function == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return XutCbCreateGlobal(QuitType(true), function, argument);
}

XutCb XutQuitCbLookup(XutCbFunc function, X_PTR argument) {
    XutCbType type = QuitType(false);
    if (type == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    XutCbList list = nullptr;
    if (!XutCbTypeGetCbList(type, nullptr, &list) || list == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbListCbLookup(list, function, argument);
}

// ---- The command table and aliases

namespace {

struct Alias {
    X_STR name;
    X_STR text;
    // Set by Expand and cleared by EndExpansion. While it is set the record must stay allocated,
    // because the expansion still points to it, and meeting the alias again counts as a loop.
    X_INT4 expanding;
    // Unaliased while being expanded (the expansion's own text may say "unalias"): out of
    // the table already, freed by the expansion when it ends.
    X_INT4 removed;
};

// Call this only once the record is out of the table, since alias->name was handed to the table as
// the key.
void FreeAlias(Alias *alias) {
    X_FREE(alias->name);
    X_FREE(alias->text);
    X_FREE(alias);
}

// Created together on first use and never destroyed.
XutHash commands = nullptr;
XutHash aliases = nullptr;
XutMutex alias_mutex = nullptr;
// Stored with release after the built-ins are in the table and read with acquire, so a thread that
// sees true also sees the filled table, the alias table and the mutex.
std::atomic<bool> commands_built{false};

void BuildCommands();

// Two threads may both see false and both call BuildCommands; the later one finds the table there
// once it gets the process mutex, and returns.
void EnsureCommands() {
    if (!commands_built.load(std::memory_order_acquire))
        BuildCommands();
}

// Maps three other names, in any letter case, to the command that serves them: a lookup of JOIN_DG
// searches for subscribe. Any other name comes back as the same pointer.
const char *MapOldCommand(const char *name) {
    if (strcasecmp(name, "join_dg") == 0)
        return "subscribe";
    if (strcasecmp(name, "leave_dg") == 0)
        return "unsubscribe";
    if (strcasecmp(name, "retrieve_dg") == 0)
        return "retrieve";
    return name;
}

// Needs EnsureCommands to have run, because alias_mutex is null until BuildCommands creates it.
void AliasLock() {
    XutMutexLock(alias_mutex, -1.0);
}
void AliasUnlock() {
    XutMutexUnlock(alias_mutex);
}

} // namespace

// The lock covers the search only. The result is a plain pointer to the table's record, so it must
// not be used after XutCommandDestroy.
XutCommand XutCommandLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    EnsureCommands();
    plex::ut::ProcessLock lock;
    auto *command =
        static_cast<XutCommand>(XutHashLookup(commands, const_cast<char *>(MapOldCommand(name))));
    return command;
}

// The lock spans both the search and the insert, so two threads cannot add the same name. A name
// in use is refused and its command stays as it was. The name is not copied: the caller's string
// must live as long as the command.
XutCommand XutCommandCreate(X_CONST_STR name, XutCommandParseFunc handler) {
    if (name == nullptr || handler == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    EnsureCommands();
    plex::ut::ProcessLock lock;
    X_INT4 saved = XutErrNumGet();
    if (XutHashLookup(commands, const_cast<char *>(MapOldCommand(name))) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return nullptr;
    }
    // The search above has to miss for the create to go on, and that miss must not look like an
    // error of a successful call, so the caller's error number is put back.
    XutErrNumSet(saved);
    auto *command = static_cast<XutCommand>(X_CALLOC(sizeof(XutCommandStruct)));
    command->name = name;
    command->handler = handler;
    XutHashInsert(commands, const_cast<char *>(name), command);
    return command;
}

X_BOOL XutCommandDestroy(XutCommand command) {
    if (command == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    {
        plex::ut::ProcessLock lock;
        // The entry is removed only if the name still leads to this very command; otherwise the
        // table would lose a different command that has the same name.
        if (commands != nullptr &&
            XutHashLookup(commands, const_cast<char *>(command->name)) == command)
            XutHashDelete(commands, const_cast<char *>(command->name));
    }
    X_FREE(command);
    return TRUE;
}

// Replaces the handler of an existing command, which is how a built-in can be taken over:
// XutCommandCreate would refuse its name as a duplicate.
X_BOOL XutCommandSetParseFunc(XutCommand command, XutCommandParseFunc handler) {
    if (command == nullptr || handler == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    command->handler = handler;
    return TRUE;
}

X_BOOL XutCommandSetHidden(XutCommand command, X_INT4 flag) {
    if (command == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    command->hidden = flag;
    return TRUE;
}

// ---- Parsing

namespace {

// One parse: its recovery point and what a jump must clean up. Only plain data lives
// between the setjmp and the jump.
struct Parse {
    std::jmp_buf recovery;
    XutLex lex;
    // Null while the first word of a command is being read. CommandErrorFunc uses this to choose
    // between a report on the word and one with the command's name and help.
    XutCommand running;
    Alias *expanding;
    plex::ut::ParseRecord record;
};

// The semicolon belongs to ParseString: handlers stop in front of it and do not accept it, and
// ParseString takes it before the next command.
bool AtEnd(XutLex lex) {
    return lex->kind == X_LEX_EOF || lex->kind == X_LEX_SEMICOLON;
}

// A handler that gives up calls this so that ParseString finds the command finished and goes on.
// Thus "setopt nosuch 1; echo hi" reports the missing option and still prints hi; with tokens left
// over the whole string would end.
void SkipCommand(XutLex lex) {
    while (!AtEnd(lex))
        XutLexAccept(lex, lex->kind);
}

void CommandErrorFunc(XutLex lex, X_CONST_STR format, va_list args, X_PTR arg) X_PRINTF_LIKE(2, 0);
// Does not return to the lexer. The lexer is destroyed here, after the last use of its token, so
// the code reached by the jump must leave parse->lex alone.
void CommandErrorFunc(XutLex lex, X_CONST_STR format, va_list args, X_PTR arg) {
    auto *parse = static_cast<Parse *>(arg);
    // The report keeps the error number of what went wrong (30 for a refused allocation).
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutVOut(format, args);
    XutOut("\n");
    if (parse->running == nullptr) {
        XutOutCat(3, msg::kCmdErrWord, lex->token);
    } else {
        if (lex->kind == X_LEX_EOF)
            XutOutCat(3, msg::kCmdErrEnd, parse->running->name);
        else
            XutOutCat(3, msg::kCmdErrToken, parse->running->name, lex->token);
        XutOutCat(3, msg::kCmdErrUsage);
        XutCommandHelpPrint(parse->running->name);
    }
    XutLexDestroy(lex);
    XutErrNumRestore(state);
    // ParseString tests only for non-zero, so the value 42 carries no meaning of its own.
    std::longjmp(parse->recovery, 42);
}

// Looks for word in the list held by the option enable_control_msgs. An entry "_all" admits every
// command, while a missing or empty list admits none. The whole string is passed only for the
// messages.
bool ControlAllowed(const char *word, const char *whole) {
    XutOption option = XutOptionLookup("enable_control_msgs");
    XutStrListNode *list = nullptr;
    if (option == nullptr || !XutOptionGetEnumList(option, &list) || list == nullptr) {
        XutOutCat(3, msg::kCmdControlNoList, whole);
        return false;
    }
    for (XutStrListNode *n = list; n != nullptr; n = n->next)
        if (strcasecmp(n->text, word) == 0 || strcasecmp(n->text, "_all") == 0)
            return true;
    XutOutCat(3, msg::kCmdControlRefused, whole);
    return false;
}

// Appends a string constant's text quoted again, so that it stays one argument.
void AppendQuoted(XutSafeString *out, const char *text) {
    XutSafeStringAppendChar(out, '"');
    // Backslash and quote get a backslash in front, and a line break becomes the two characters
    // \n, so the nested lexer reads the same text back: a"b is written as "a\"b".
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '"') {
            XutSafeStringAppendChar(out, '\\');
            XutSafeStringAppendChar(out, *c);
        } else if (*c == '\n') {
            XutSafeStringAppend(out, "\\n");
        } else {
            XutSafeStringAppendChar(out, *c);
        }
    }
    XutSafeStringAppendChar(out, '"');
}

void ParseString(const char *string, X_INT4 control);

// The expansion of an alias is over; one unaliased meanwhile goes now.
void EndExpansion(Alias *alias) {
    // Clearing expanding and reading removed under one lock settles who frees the record:
    // CmdUnalias either sees the expansion running and leaves the freeing to this function, or
    // sees it finished and frees the record itself.
    AliasLock();
    alias->expanding = 0;
    bool removed = alias->removed != 0;
    AliasUnlock();
    if (removed)
        FreeAlias(alias);
}

// Runs the alias's expansion in place of the rest of the string; false when the alias is
// being expanded already (a loop).
void Expand(Parse *parse, Alias *alias, const char *word, X_INT4 control) {
    // Entered with alias_mutex held, and releases it on both paths before anything is printed or
    // run.
    XutLex lex = parse->lex;
    // With a defined as b and b as a, the nested parses would never end. The flag stops them when
    // a comes up the second time, and the rest of that string is dropped.
    if (alias->expanding) {
        AliasUnlock();
        XutOutCat(3, msg::kCmdAliasLoop, word);
        return;
    }
    // The new string is the alias text, the current token and the unread rest. With say defined as
    // "echo hi", the string "say there; echo x" becomes "echo hi there ; echo x".
    XutSafeString text = XutSafeStringCreate();
    XutSafeStringAppend(&text, alias->text);
    XutSafeStringAppendChar(&text, ' ');
    // The lexer has already taken this token out of the input, so it must be written back by hand.
    // A string constant needs its quotes again, or its words would turn into separate arguments.
    if (lex->kind == X_LEX_STRING_CONST)
        AppendQuoted(&text, lex->token);
    else if (lex->kind != X_LEX_EOF)
        XutSafeStringAppend(&text, lex->token);
    XutSafeStringAppendChar(&text, ' ');
    // The lexer reads one character ahead, so the unread rest is that character followed by the
    // text at read_pos. Leaving it out would lose, for example, the semicolon before the next
    // command.
    if (lex->look > 0) {
        XutSafeStringAppendChar(&text, static_cast<char>(lex->look));
        if (lex->read_pos != nullptr)
            XutSafeStringAppend(&text, lex->read_pos);
    }
    // Set before the mutex is released, so that an unalias inside the expansion finds the flag and
    // does not free the record under it.
    alias->expanding = 1;
    parse->expanding = alias;
    AliasUnlock();
    XutLexDestroy(lex);
    // All unread text is now in the new string, so this lexer is finished. The null tells
    // ParseString not to destroy it a second time.
    parse->lex = nullptr;
    // Keeps the typed flag as it was, so an alias typed at the prompt gives the same feedback as
    // its text typed in full.
    if (XutGetLibTsdValue()->typed_input)
        XutCommandParseTypedStr(text.text);
    else
        ParseString(text.text, control);
    XutSafeStringDestroy(text);
    EndExpansion(alias);
    parse->expanding = nullptr;
}

void ParseString(const char *string, X_INT4 control) {
    if (string == nullptr)
        return;
    EnsureCommands();
    // On the heap because locals changed after setjmp have no defined value once longjmp returns
    // there; the fields of this block keep theirs.
    auto *parse = static_cast<Parse *>(X_CALLOC(sizeof(Parse)));
    if (parse == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return;
    }
    // Handlers find the record through CurrentParseRecord and note in it the text they are
    // building. Parses nest through aliases and source, so the outer record is put back on each
    // way out.
    plex::ut::ParseRecord *outer = plex::ut::SetParseRecord(&parse->record);
    if (setjmp(parse->recovery) != 0) {
        // The lexer is gone; take back what the jump left, keeping the error number.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        plex::ut::ParseRecordUnwind(&parse->record);
        if (parse->expanding != nullptr)
            EndExpansion(parse->expanding);
        plex::ut::SetParseRecord(outer);
        X_FREE(parse);
        XutErrNumRestore(state);
        return;
    }
    parse->lex = XutLexCreate(X_LEX_STRING, string, X_LEX_ERROR_FUNC, CommandErrorFunc,
                              X_LEX_ERROR_ARG, parse, 0);
    XutLex lex = parse->lex;
    if (lex == nullptr) {
        plex::ut::SetParseRecord(outer);
        X_FREE(parse);
        return;
    }
    for (;;) {
        if (lex->kind == X_LEX_EOF)
            break;
        // Ends the previous command or stands for an empty one, so ";;echo a" simply prints a.
        if (lex->kind == X_LEX_SEMICOLON) {
            XutLexAccept(lex, X_LEX_SEMICOLON);
            continue;
        }
        parse->running = nullptr;
        XutLexAcceptId(lex);
        // A copy, cut to 63 characters, because the handler reads further names into lex->id.
        char word[64];
        std::snprintf(word, sizeof word, "%s", lex->id);
        // Aliases are searched first, so an alias can take over the name of a command. On a hit
        // the mutex stays locked into Expand, or the record could be freed between the search and
        // the setting of its flag.
        AliasLock();
        auto *alias = static_cast<Alias *>(XutHashLookup(aliases, word));
        if (alias != nullptr) {
            // The nested parse has also run whatever followed the alias in this string, so nothing
            // is left to do here.
            Expand(parse, alias, word, control);
            break;
        }
        AliasUnlock();
        XutCommand command = XutCommandLookup(word);
        // An unknown word ends the whole string: "nosuch; echo a" gives the report and no a.
        if (command == nullptr) {
            XutOutCat(3, msg::kCmdUnknown, word);
            break;
        }
        // Tested for each command and not once for the string, so "echo a; quit" needs both words
        // on the list. A refusal drops the rest of the string.
        if (control != 0 && !ControlAllowed(word, string))
            break;
        parse->running = command;
        command->handler(lex);
        // Tokens left behind mean that the handler stopped early. The rest is dropped, since going
        // on would take a leftover argument for a command name.
        if (!AtEnd(lex))
            break;
    }
    if (parse->lex != nullptr)
        XutLexDestroy(parse->lex);
    plex::ut::SetParseRecord(outer);
    X_FREE(parse);
}

// Saves the thread's typed-input flag, parses with the flag given, restores it.
void ParseWithFlag(const char *string, X_INT4 typed, X_INT4 control) {
    // ParseString catches lexer errors itself and returns, so the flag is restored after a failed
    // command too. The old value is saved because calls nest: a typed source command runs the
    // lines of its file with the flag off and has it on again afterwards.
    XutLibTsd *tsd = XutGetLibTsdValue();
    X_INT4 saved = tsd->typed_input;
    tsd->typed_input = typed;
    ParseString(string, control);
    XutGetLibTsdValue()->typed_input = saved;
}

} // namespace

namespace plex::ut {
X_INT4 CommandTraverseSorted(XutHashValueFunc func, X_PTR arg) {
    EnsureCommands();
    X_INT4 count{};
    X_PTR *sorted = nullptr;
    {
        // The lock covers only the making of the sorted array. func runs without it and may print
        // or look up commands.
        plex::ut::ProcessLock lock;
        count = 0;
        sorted = XutHashSort(commands, &count, nullptr, nullptr);
    }
    X_INT4 result = 0;
    for (X_INT4 i = 0; i < count && result == 0; ++i)
        result = func(sorted[i], arg);
    X_FREE(sorted);
    return result;
}
const char *CommandName(XutCommand command) {
    return command->name;
}
bool CommandHidden(XutCommand command) {
    return command->hidden != 0;
}
} // namespace plex::ut

void XutCommandParseStr(X_CONST_STR string) {
    ParseWithFlag(string, FALSE, 0);
}
void XutCommandParseStrInternal(X_CONST_STR string, X_INT4 control) {
    ParseWithFlag(string, FALSE, control);
}
void XutCommandParseTypedStr(X_CONST_STR string) {
    ParseWithFlag(string, TRUE, 0);
}
void XutCommandParseTypedStrInternal(X_CONST_STR string, X_INT4) {
    ParseWithFlag(string, TRUE, 0);
}

// ---- Built-in commands

namespace {

// The rest of the command joined as echo prints it: token texts, white space as one blank.
void RestOfCommand(XutLex lex, XutSafeString *out) {
    X_INT4 saved = lex->return_white_space;
    lex->return_white_space = 1;
    bool blank = false;
    // A lexer error jumps out of the handler: the record frees the text's block then.
    plex::ut::ParseRecord *record = plex::ut::CurrentParseRecord();
    if (record != nullptr)
        record->text = out->text;
    while (!AtEnd(lex)) {
        if (lex->kind == X_LEX_WHITE_SPACE) {
            // The blank is only noted here and written before the next token, so white space at
            // either end vanishes: "echo  a   b " prints "a b".
            blank = out->length > 0;
            XutLexAccept(lex, X_LEX_WHITE_SPACE);
            continue;
        }
        if (blank)
            XutSafeStringAppendChar(out, ' ');
        blank = false;
        XutSafeStringAppend(out, lex->token);
        if (record != nullptr)
            record->text = out->text; // the block may have moved
        XutLexAccept(lex, lex->kind);
    }
    // From here on the caller frees the text. A pointer left in the record could make a later
    // lexer error free the same block again.
    if (record != nullptr)
        record->text = nullptr;
    lex->return_white_space = saved;
}

void CmdEcho(XutLex lex) {
    XutSafeString text = XutSafeStringCreate();
    RestOfCommand(lex, &text);
    XutOut("%s\n", text.text);
    XutSafeStringDestroy(text);
}

void CmdSh(XutLex lex) {
    XutSafeString text = XutSafeStringCreate();
    RestOfCommand(lex, &text);
    if (text.length > 0)
        XutCommandPrintFeedback("sh command executing with string: %s\n", text.text);
    XutSystem(text.text);
    XutSafeStringDestroy(text);
}

// Shows the value read back from the option, not the words typed. The value is already set when
// extra tokens are found, so they are reported without undoing it, and ParseString then ends the
// string.
void SetFeedback(const char *table, XutOption option, XutLex lex) {
    XutSafeString text = XutSafeStringCreate();
    X_INT4 known = 0;
    XutOptionGetKnown(option, &known);
    const char *name = XutOptionGetName(option);
    if (known)
        plex::ut::OptionShownText(option, &text);
    if (table != nullptr) {
        if (known)
            XutCommandPrintFeedback("Option %s/%s set to %s.\n", table, name, text.text);
        else
            XutCommandPrintFeedback("Option %s/%s set to UNKNOWN.\n", table, name);
    } else if (known) {
        XutCommandPrintFeedback("Option %s set to %s.\n", name, text.text);
    } else {
        XutCommandPrintFeedback("Option %s set to UNKNOWN.\n", name);
    }
    XutSafeStringDestroy(text);
    if (!AtEnd(lex))
        XutOutCat(3, msg::kCmdExtraTokens, name, lex->token);
}

// The value part of setopt and setnopt.
void SetValue(const char *table, XutOption option, const char *name, XutLex lex) {
    if (option == nullptr) {
        XutOutCat(3, msg::kCmdNoOption, name);
        SkipCommand(lex);
        return;
    }
    // Cleared first so that the test for X_ERR_READ_ONLY sees only an error left by this attempt.
    XutErrNumSet(X_ERR_NONE);
    if (XutOptionParseValue(option, lex)) {
        SetFeedback(table, option, lex);
        return;
    }
    if (XutErrNumGet() == X_ERR_READ_ONLY)
        XutOutCat(3, msg::kCmdReadOnly, XutOptionGetName(option));
    SkipCommand(lex);
}

// The number of words picks the action: none dumps the options, a name alone dumps that option,
// and a name with more behind it sets the option.
void CmdSetopt(XutLex lex) {
    if (AtEnd(lex)) {
        XutOptionDump(nullptr, XutOut);
        return;
    }
    XutLexAcceptId(lex);
    char name[64];
    std::snprintf(name, sizeof name, "%s", lex->id);
    if (AtEnd(lex)) {
        XutOptionDump(name, XutOut);
        return;
    }
    SetValue(nullptr, XutOptionLookup(name), name, lex);
}

// Works like setopt with a table name in front: "setnopt t" dumps the table, "setnopt t x" one
// option in it, and "setnopt t x 5" sets that option. Without words it does nothing.
void CmdSetnopt(XutLex lex) {
    if (AtEnd(lex))
        return;
    XutLexAcceptId(lex);
    char table[64], name[64];
    std::snprintf(table, sizeof table, "%s", lex->id);
    if (AtEnd(lex)) {
        XutOptionNamedDump(table, nullptr, XutOut);
        return;
    }
    XutLexAcceptId(lex);
    std::snprintf(name, sizeof name, "%s", lex->id);
    if (AtEnd(lex)) {
        XutOptionNamedDump(table, name, XutOut);
        return;
    }
    SetValue(table, XutOptionNamedLookup(table, name), name, lex);
}

void CmdUnsetopt(XutLex lex) {
    XutLexAcceptId(lex);
    XutOption option = XutOptionLookup(lex->id);
    if (option == nullptr) {
        XutOutCat(3, msg::kCmdUnsetNoOption, lex->id);
        return;
    }
    XutErrNumSet(X_ERR_NONE);
    if (XutOptionSetUnknown(option)) {
        XutCommandPrintFeedback("Option %s unset\n", XutOptionGetName(option));
        return;
    }
    X_INT4 err = XutErrNumGet();
    if (err == 13)
        XutOutCat(3, msg::kCmdUnsetRequired, XutOptionGetName(option));
    else if (err == 28)
        XutOutCat(3, msg::kCmdUnsetReadOnly, XutOptionGetName(option));
    else
        XutOutCat(2, msg::kCmdUnsetError, static_cast<long>(err));
}

void CmdCreateopt(XutLex lex) {
    if (AtEnd(lex))
        return;
    XutLexAcceptId(lex);
    char name[64];
    std::snprintf(name, sizeof name, "%s", lex->id);
    // A miss is what this command hopes for, so the error number from before the lookup is put
    // back when the name turns out to be free.
    X_INT4 saved = XutErrNumGet();
    if (XutOptionLookup(name) != nullptr) {
        XutOutCat(3, msg::kCmdOptionExists, name);
        SkipCommand(lex);
        return;
    }
    XutErrNumSet(saved);
    if (!XutOptionCreateFromLexer(name, lex)) {
        SkipCommand(lex);
        return;
    }
    XutCommandPrintFeedback("Option %s created.\n", name);
    if (!AtEnd(lex))
        XutOutCat(3, msg::kCmdCreateExtra, name, lex->token);
}

// Runs under alias_mutex, so it only gathers the line, name and text with a tab between; CmdAlias
// prints once the mutex is free.
X_INT4 PrintAlias(X_PTR value, X_PTR arg) {
    auto *alias = static_cast<Alias *>(value);
    auto *out = static_cast<XutSafeString *>(arg);
    XutSafeStringAppend(out, alias->name);
    XutSafeStringAppendChar(out, '\t');
    XutSafeStringAppend(out, alias->text);
    XutSafeStringAppendChar(out, '\n');
    return 0;
}

void CmdAlias(XutLex lex) {
    if (AtEnd(lex)) {
        XutSafeString text = XutSafeStringCreate();
        AliasLock();
        XutHashSortTraverse(aliases, PrintAlias, &text, nullptr, nullptr);
        AliasUnlock();
        XutOut("%s", text.text);
        XutSafeStringDestroy(text);
        return;
    }
    XutLexAcceptId(lex);
    char name[64];
    std::snprintf(name, sizeof name, "%s", lex->id);
    if (AtEnd(lex)) {
        AliasLock();
        auto *alias = static_cast<Alias *>(XutHashLookup(aliases, name));
        // Copied under the mutex, because another thread could redefine or remove the alias before
        // the text is printed.
        X_STR text = alias != nullptr ? XutStrDup(alias->text) : nullptr;
        AliasUnlock();
        if (text == nullptr) {
            XutOutCat(3, msg::kCmdNoAlias, name);
            return;
        }
        XutOut("%s\n", text);
        X_FREE(text);
        return;
    }
    XutSafeString text = XutSafeStringCreate();
    // A lexer error jumps out of here: the record frees the text's block then.
    plex::ut::ParseRecord *record = plex::ut::CurrentParseRecord();
    // Joins the token texts with one blank and adds no quotes. A quoted argument can therefore
    // hold several commands: alias both "echo a; echo b" makes an alias that runs two.
    while (!AtEnd(lex)) {
        if (text.length > 0)
            XutSafeStringAppendChar(&text, ' ');
        XutSafeStringAppend(&text, lex->token);
        if (record != nullptr)
            record->text = text.text;
        XutLexAccept(lex, lex->kind);
    }
    if (record != nullptr)
        record->text = nullptr;
    AliasLock();
    auto *alias = static_cast<Alias *>(XutHashLookup(aliases, name));
    if (alias != nullptr) {
        // Redefining keeps the record and replaces only its text. This works in the middle of the
        // alias's own expansion too, since Expand runs from a copy of the text.
        X_FREE(alias->text);
    } else {
        alias = static_cast<Alias *>(X_CALLOC(sizeof(Alias)));
        alias->name = XutStrDup(name);
        XutStrLwr(alias->name, alias->name);
        XutHashInsert(aliases, alias->name, alias);
    }
    alias->text = XutStrDup(text.text);
    AliasUnlock();
    XutSafeStringDestroy(text);
    XutCommandPrintFeedback("Alias %s installed\n", name);
}

void CmdUnalias(XutLex lex) {
    XutLexAcceptId(lex);
    AliasLock();
    auto *alias = static_cast<Alias *>(XutHashDelete(aliases, lex->id));
    // Decided under the mutex and kept in a local: once the mutex is released, EndExpansion may
    // free a record that was in use, so from then on its fields are read only when in_use is
    // false.
    bool in_use = alias != nullptr && alias->expanding;
    if (in_use)
        alias->removed = 1;
    AliasUnlock();
    if (alias == nullptr) {
        XutOutCat(3, msg::kCmdUnaliasUnknown, lex->id);
        return;
    }
    if (!in_use)
        FreeAlias(alias);
    XutCommandPrintFeedback("Unalias command executed for alias %s\n", lex->id);
}

// A bare quit asks first, "quit force" does not, and any other word is refused. The quit callbacks
// run before the exit message and XutExit.
void CmdQuit(XutLex lex) {
    if (AtEnd(lex)) {
        if (!XutCommandGetYesOrNo("Really quit? "))
            return;
    } else {
        XutLexAcceptId(lex);
        if (strcasecmp(lex->id, "force") != 0) {
            XutOutCat(3, msg::kCmdQuitWord, lex->id);
            return;
        }
    }
    XutCbType type = XutCbTypeNumLookup(X_CB_TYPE_QUIT);
    if (type != nullptr)
        XutCbTypeCall(type, nullptr, &lex);
    XutCommandPrintFeedback("This process is now exiting.\n");
    XutExit(0);
}

void CmdAbort(XutLex) {
    XutCommandPrintFeedback("Aborting process\n");
    XutWinEndWinsock();
    // _exit ends the process without flushing the C streams, so buffered output has to be written
    // out here.
    std::fflush(nullptr);
    if (std::getenv("ZB_ABORT_NATIVE") != nullptr)
        std::abort();
    _exit(2);
}

void CmdAlarm(XutLex) {
    XutOutCat(3, msg::kCmdAlarm);
}
void CmdSetFdLimit(XutLex) {
    XutOutCat(3, msg::kCmdSetFdLimit);
}
void CmdPrintSbrk(XutLex) {
    XutOutCat(3, msg::kCmdPrintSbrk, static_cast<long>(XutGetCurrentSbrk()));
}

void DebugFlag(XutLex lex, X_UCHAR value) {
    XutLexAcceptSignedInt(lex);
    double n = lex->num_value;
    // Outside the flag array nothing changes.
    if (n < 0 || n > 255)
        return;
    XutGetDebugFlags()[static_cast<int>(n)] = value;
    if (value)
        XutCommandPrintFeedback("Debugging flag %ld turned on\n", static_cast<long>(n));
    else
        XutCommandPrintFeedback("Debugging flag %ld turned off\n", static_cast<long>(n));
}
void CmdDebugOn(XutLex lex) {
    DebugFlag(lex, 1);
}
void CmdDebugOff(XutLex lex) {
    DebugFlag(lex, 0);
}

void CmdDebugSet(XutLex lex) {
    XutLexAcceptFileName(lex);
    // The name has been accepted by now. A bad one jumps out earlier and leaves the current
    // debugging file open.
    XutDebugClose();
    XutDebugOpen(lex->str_value.text);
    XutCommandPrintFeedback("Debugging file set to %s\n", lex->str_value.text);
}

void CmdSetFrameCount(XutLex lex) {
    X_INT4 *count = XutFrameCountGetPtr();
    if (AtEnd(lex)) {
        XutOutCat(3, msg::kCmdFrameCount, static_cast<long>(*count));
        return;
    }
    XutLexAcceptSignedInt(lex);
    *count = static_cast<X_INT4>(lex->num_value);
    XutOutCat(3, msg::kCmdFrameCountSet, static_cast<long>(*count));
}

void CmdSetTime(XutLex lex) {
    char text[256];
    if (AtEnd(lex)) {
        plex::ut::RealToStrN(XutGetCurrentTime(), text, sizeof text);
        XutOutCat(3, msg::kCmdNoValue, text);
        return;
    }
    XutLexAcceptSignedReal(lex);
    XutSetCurrentTime(lex->num_value);
    // Read back after the set, so the message shows the time now in force and not the number
    // typed.
    plex::ut::RealToStrN(XutGetCurrentTime(), text, sizeof text);
    XutOutCat(3, msg::kCmdTimeSet, text);
}

void CmdSigint(XutLex lex) {
    // The default word: a bare _sigint acts as "_sigint incr".
    char word[64] = "incr";
    if (!AtEnd(lex)) {
        XutLexAcceptId(lex);
        std::snprintf(word, sizeof word, "%s", lex->id);
        if (!AtEnd(lex)) {
            XutOutCat(1, msg::kCmdSigintExtra);
            SkipCommand(lex);
            return;
        }
    }
    if (strcasecmp(word, "incr") == 0) {
        XutCommandPrintFeedback("Incrementing interrupt counter.\n");
        XutInterruptIncr();
    } else if (strcasecmp(word, "init") == 0) {
        XutCommandPrintFeedback("Initializing interrupt handler.\n");
        XutInterruptInit();
    } else if (strcasecmp(word, "reset") == 0) {
        XutCommandPrintFeedback("Resetting interrupt counter.\n");
        XutInterruptReset();
    } else if (strcasecmp(word, "get") == 0) {
        XutCommandPrintFeedback("Interrupt counter is %ld\n", static_cast<long>(XutInterruptGet()));
    } else {
        XutOutCat(1, msg::kCmdSigintWord);
    }
}

void CmdSleep(XutLex lex) {
    XutLexAcceptSignedReal(lex);
    XutSleep(lex->num_value);
}

void CmdPutenv(XutLex lex) {
    XutLexAccept(lex, X_LEX_STRING_CONST);
    XutPutenv(lex->str_value.text);
}

void CmdCd(XutLex lex) {
    const char *dir;
    if (AtEnd(lex)) {
        dir = std::getenv("HOME");
        if (dir == nullptr) {
            XutOutCat(3, msg::kCmdNoValue, "HOME");
            return;
        }
    } else {
        XutLexAcceptFileName(lex);
        dir = lex->str_value.text;
    }
    if (XutChdir(dir)) {
        XutCommandPrintFeedback("Current directory changed to %s\n", dir);
    } else {
        XutErrNumSet(X_ERR_C);
        XutPerror(dir);
    }
}

void CmdEdit(XutLex lex) {
    XutLexAcceptFileName(lex);
    XutCommandPrintFeedback("Editing file %s\n", lex->str_value.text);
    XutEditFile(lex->str_value.text, 1);
}

void CmdSource(XutLex lex) {
    if (AtEnd(lex)) {
        XutOutCat(3, msg::kCmdSourceNoFile);
        return;
    }
    XutLexAcceptFileName(lex);
    // A copy of its own, independent of this lexer while the file runs. A lexer error in one of
    // the file's lines jumps only to that line's ParseString, so the free below is still reached.
    X_STR file = XutStrDup(lex->str_value.text);
    XutCommandPrintFeedback("Executing source command with file %s\n", file);
    XutCommandParseFile(file);
    X_FREE(file);
}

// Kept under the process mutex for the next stats.
struct StatsMark {
    // False until the first stats, which has nothing to compare with and prints only the current
    // figures.
    bool taken;
    X_REAL8 wall, cpu_ms;
    X_SIZE heap;
    X_INT4 frames;
} stats_mark;

void CmdStats(XutLex lex) {
    if (!AtEnd(lex)) {
        XutOutCat(2, msg::kStatsArgs);
        SkipCommand(lex);
        return;
    }
    X_REAL8 wall = XutGetWallTime();
    X_REAL8 cpu_ms = XutGetCpuTime();
    X_SIZE heap = XutGetCurrentSbrk();
    X_INT4 frames = *XutFrameCountGetPtr();
    char a[256], b[256];
    plex::ut::RealToStrN(cpu_ms * 0.001, a, sizeof a);
    XutOutCat(3, msg::kStatsCpu, a);
    XutOutCat(3, msg::kStatsFrames, static_cast<long>(frames));
    XutOutCat(3, msg::kStatsHeap, static_cast<long>(heap));
    StatsMark last{};
    {
        // The old mark is taken and the new one stored under one lock, so threads that run stats
        // at once each compare with a whole mark.
        plex::ut::ProcessLock lock;
        last = stats_mark;
        stats_mark = StatsMark{true, wall, cpu_ms, heap, frames};
    }
    if (!last.taken)
        return;
    X_REAL8 elapsed = wall - last.wall;
    XutOutCat(3, msg::kStatsSince);
    plex::ut::RealToStrN((cpu_ms - last.cpu_ms) * 0.001, a, sizeof a);
    plex::ut::RealToStrN(elapsed, b, sizeof b);
    XutOutCat(3, msg::kStatsCpuWall, a, b);
    long counted = static_cast<long>(frames) - static_cast<long>(last.frames);
    // With marks of 500 frames at 100 s and 800 frames at 110 s, counted is 300, elapsed is 10 and
    // the rate is 30. If no time has passed the rate is given as 0 and nothing is divided by zero.
    plex::ut::RealToStrN(elapsed > 0 ? counted / elapsed : 0.0, b, sizeof b);
    XutOutCat(3, msg::kStatsFrameRate, counted, b);
    // The smaller size is taken from the larger, so the result cannot wrap below zero. A heap that
    // goes from 1000 to 400 shows 600, the same as one that grows by 600.
    X_SIZE change = heap > last.heap ? heap - last.heap : last.heap - heap;
    XutOutCat(3, msg::kStatsHeapChange, static_cast<long>(change));
}

void BuildCommands() {
    XutProcessMutexLock();
    // Tested again under the process mutex, as another thread may have built everything while this
    // one waited.
    if (commands != nullptr) {
        XutProcessMutexUnlock();
        return;
    }
    commands = XutHashCreateStr(32);
    alias_mutex = XutMutexCreate(1);
    aliases = XutHashCreateStr(32);
    struct Builtin {
        const char *name;
        XutCommandParseFunc handler;
    } builtins[] = {
        {"_abort", CmdAbort},
        {"_alarm", CmdAlarm},
        {"_debug_on", CmdDebugOn},
        {"_debug_off", CmdDebugOff},
        {"_debug_set", CmdDebugSet},
        {"_print_sbrk", CmdPrintSbrk},
        {"_set_fd_limit", CmdSetFdLimit},
        {"_set_frame_count", CmdSetFrameCount},
        {"_set_time", CmdSetTime},
        {"_sigint", CmdSigint},
        {"_sleep", CmdSleep},
        {"_putenv", CmdPutenv},
        {"alias", CmdAlias},
        {"cd", CmdCd},
        {"echo", CmdEcho},
        {"edit", CmdEdit},
        {"help", plex::ut::CmdHelp},
        {"helpopt", plex::ut::CmdHelpopt},
        {"history", plex::ut::CmdHistory},
        {"quit", CmdQuit},
        {"setopt", CmdSetopt},
        {"setnopt", CmdSetnopt},
        {"sh", CmdSh},
        {"source", CmdSource},
        {"stats", CmdStats},
        {"unalias", CmdUnalias},
        {"unsetopt", CmdUnsetopt},
        {"createopt", CmdCreateopt},
    };
    for (const Builtin &b : builtins) {
        auto *command = static_cast<XutCommand>(X_CALLOC(sizeof(XutCommandStruct)));
        command->name = b.name;
        command->handler = b.handler;
        XutHashInsert(commands, const_cast<char *>(b.name), command);
    }
    XutCommandSetHidden(
        static_cast<XutCommand>(XutHashLookup(commands, const_cast<char *>("createopt"))), 1);
    // With the flag already up, the parses below pass straight through EnsureCommands and do not
    // come back into this function.
    commands_built.store(true, std::memory_order_release);
    // The standard aliases are made by the parser through CmdAlias, like any other. Since exit
    // stands for "quit force", it leaves without the question that a bare quit asks.
    XutCommandParseStr("alias exit quit force");
    XutCommandParseStr("alias ls sh dir");
    XutCommandParseStr("alias pwd sh cd");
    // There is no AliasLock in this function: the unlock pairs with the creation of alias_mutex
    // above, after the standard aliases are in.
    XutMutexUnlock(alias_mutex);
    XutProcessMutexUnlock();
}

} // namespace
