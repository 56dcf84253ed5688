// Option values read by the lexer: "setopt" values and "createopt" declarations.
#include "foundation/config/option.h"
#include "foundation/config/option_record.h"

#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

#include "foundation/config/lex.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "foundation/core/upcalls.h"

namespace msg = plex::ut::msg;
using namespace plex::ut::option_store;

// ---- Text

namespace {

bool AtCommandEnd(XutLex lex) {
    return lex->kind == X_LEX_EOF || lex->kind == X_LEX_SEMICOLON;
}

bool IsIdentifier(XutLex lex) {
    return lex->kind >= X_LEX_IDENTIFIER;
}

// Notes the lexer before reading a caller's lexer: Gone says whether it ended since (its
// error function came back and it was destroyed), so that the parse stops untouched.
class LexWatch {
  public:
    bool Gone() const { return plex::ut::LexEndedCount() != start_; }
    // FALSE for the parse, with error 7 unless the lexer's end had a number of its own.
    X_BOOL Failed() const {
        if (XutErrNumGet() != X_ERR_NO_MEMORY && XutErrNumGet() != X_ERR_VALUE_TOO_LARGE)
            XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }

  private:
    X_UINT8 start_ = plex::ut::LexEndedCount();
};

// A string constant, or else a flexible string; the result is in the string value.
void AcceptText(XutLex lex) {
    if (lex->kind == X_LEX_STRING_CONST)
        XutLexAccept(lex, X_LEX_STRING_CONST);
    else
        XutLexAcceptFileName(lex);
}

void FreeNodes(XutStrListNode *n) {
    while (n != nullptr) {
        XutStrListNode *next = n->next;
        X_FREE(n->text);
        X_FREE(n);
        n = next;
    }
}

// False with error 30 when the heap refuses.
bool Append(XutStrListNode ***tail, const char *text) {
    auto *node = static_cast<XutStrListNode *>(X_MALLOC(sizeof(XutStrListNode)));
    X_STR copy = node != nullptr ? XutStrDup(text) : nullptr;
    if (copy == nullptr) {
        X_FREE(node);
        return plex::core::OutOfMemory(false);
    }
    node->next = nullptr;
    node->text = copy;
    **tail = node;
    *tail = &node->next;
    return true;
}

// Reads a list separated by ","; the nodes are kept in *head as they are read, so that a
// lexer error on the way leaves them to the caller's record (see plex::ut::ParseRecord).
// False when the lexer ended on the way (it is gone) or the heap refused a node.
bool ReadList(XutLex lex, bool identifiers, XutStrListNode **head, const LexWatch &watch) {
    XutStrListNode **tail = head;
    for (;;) {
        if (identifiers) {
            XutLexAcceptId(lex);
            if (watch.Gone() || !Append(&tail, lex->id))
                return false;
        } else {
            AcceptText(lex);
            if (watch.Gone() ||
                !Append(&tail, lex->str_value.text != nullptr ? lex->str_value.text : ""))
                return false;
        }
        if (lex->kind != X_LEX_COMMA)
            return true;
        XutLexAccept(lex, X_LEX_COMMA);
        if (watch.Gone())
            return false;
    }
}

// What a parse in progress holds that a lexer error must free: filled here, freed by
// the command error path (plex::ut::ParseRecordUnwind).
thread_local plex::ut::ParseRecord *current_record = nullptr;

XutStrListNode **ListSlot() {
    return current_record != nullptr ? &current_record->list : nullptr;
}

} // namespace

namespace plex::ut {

ParseRecord *CurrentParseRecord() {
    return current_record;
}

ParseRecord *SetParseRecord(ParseRecord *record) {
    ParseRecord *old = current_record;
    current_record = record;
    return old;
}

void ParseRecordUnwind(ParseRecord *record) {
    if (record == nullptr)
        return;
    FreeNodes(record->list);
    record->list = nullptr;
    X_FREE(record->text);
    record->text = nullptr;
    if (record->half_made != nullptr) {
        XutOptionDestroy(record->half_made);
        record->half_made = nullptr;
    }
}

} // namespace plex::ut

X_BOOL XutOptionParseValue(XutOption option, XutLex lex) {
    if (option == nullptr || lex == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // After each reading call: a lexer whose error function came back is gone.
    LexWatch watch;
    if (IsIdentifier(lex) && strcasecmp(lex->token, "unknown") == 0) {
        XutLexAcceptId(lex);
        if (watch.Gone())
            return watch.Failed();
        return XutOptionSetUnknown(option);
    }
    switch (option->type) {
    case X_OPTION_BOOLEAN: {
        XutLexAcceptId(lex);
        if (watch.Gone())
            return watch.Failed();
        if (strcasecmp(lex->id, "true") == 0)
            return XutOptionSetBool(option, 1);
        if (strcasecmp(lex->id, "false") == 0)
            return XutOptionSetBool(option, 0);
        XutOutCat(2, msg::kOptBoolText, lex->id, option->name);
        return FALSE;
    }
    case X_OPTION_ENUM: {
        XutLexAcceptId(lex);
        if (watch.Gone())
            return watch.Failed();
        char value[64];
        std::snprintf(value, sizeof value, "%s", lex->id);
        XutStrLwr(value, value);
        if (XutOptionSetEnum(option, value))
            return TRUE;
        if (XutErrNumGet() == X_ERR_VALUE_INVALID && !AnswersEnum(option)) {
            XutOutCat(3, msg::kOptIllegalEnum, value, option->name);
            XutOut("Legal values:");
            if (option->legal != nullptr)
                XutHashTraverse(
                    option->legal,
                    [](X_PTR key, X_PTR, X_PTR) -> X_INT4 {
                        XutOut(" %s", static_cast<const char *>(key));
                        return 0;
                    },
                    nullptr);
            XutOut("\n");
        }
        return FALSE;
    }
    case X_OPTION_NUMERIC:
        XutLexAcceptSignedReal(lex);
        if (watch.Gone())
            return watch.Failed();
        return XutOptionSetNum(option, lex->num_value);
    case X_OPTION_STRING:
        AcceptText(lex);
        if (watch.Gone())
            return watch.Failed();
        return XutOptionSetStr(option, lex->str_value.text != nullptr ? lex->str_value.text : "");
    case X_OPTION_ENUM_LIST:
    case X_OPTION_STRING_LIST: {
        XutStrListNode *local = nullptr;
        XutStrListNode **slot = ListSlot();
        if (slot == nullptr)
            slot = &local;
        bool whole = ReadList(lex, option->type == X_OPTION_ENUM_LIST, slot, watch);
        XutStrListNode *list = *slot;
        *slot = nullptr;
        if (!whole) {
            FreeNodes(list);
            return watch.Gone() ? watch.Failed() : FALSE;
        }
        if (option->type == X_OPTION_ENUM_LIST)
            for (XutStrListNode *n = list; n != nullptr; n = n->next)
                XutStrLwr(n->text, n->text);
        // The list is installed as read: no copy, no test against legal values.
        return Change(option, list);
    }
    default:
        XutOutCat(2, msg::kOptParseBadType, static_cast<long>(option->type), option->name);
        return FALSE;
    }
}

X_BOOL XutOptionCreateFromLexer(X_CONST_STR name, XutLex lex) {
    if (name == nullptr || lex == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (AtCommandEnd(lex)) {
        XutOutCat(2, msg::kOptCreateNoType, name);
        return FALSE;
    }
    // After each reading call: a lexer whose error function came back is gone.
    LexWatch watch;
    XutLexAcceptId(lex);
    if (watch.Gone())
        return watch.Failed();
    bool protect = false;
    if (strcasecmp(lex->id, "protect") == 0) {
        protect = true;
        if (AtCommandEnd(lex)) {
            XutOutCat(2, msg::kOptCreateNoType, name);
            return FALSE;
        }
        XutLexAcceptId(lex);
        if (watch.Gone())
            return watch.Failed();
    }
    static const char *const words[] = {"boolean",   "enum",         "numeric", "string",
                                        "enum_list", "numeric_list", "str_list"};
    X_INT4 type = -1;
    for (X_INT4 i = 0; i < 7; ++i)
        if (strcasecmp(lex->id, words[i]) == 0)
            type = i;
    if (type < 0) {
        XutOutCat(2, msg::kOptCreateBadType, lex->id, name);
        return FALSE;
    }
    XutOption option = XutOptionCreate(name, type);
    if (option == nullptr)
        return FALSE;
    XutOptionSetRequired(option, 1);
    if (protect)
        XutOptionSetProtected(option, 1);
    if (AtCommandEnd(lex))
        return TRUE;
    // Until the value is in, a lexer error must take the option away again.
    if (current_record != nullptr)
        current_record->half_made = option;
    X_BOOL ok;
    if (type == X_OPTION_ENUM) {
        ok = TRUE;
        bool first = true;
        for (;;) {
            AcceptText(lex);
            if (watch.Gone()) {
                ok = FALSE;
                break;
            }
            const char *text = lex->str_value.text != nullptr ? lex->str_value.text : "";
            if (first) {
                ok = ChangeToCopy(option, XutStrDup(text), true);
                first = false;
            }
            XutOptionLegValAdd(option, text);
            if (lex->kind != X_LEX_COMMA)
                break;
            XutLexAccept(lex, X_LEX_COMMA);
            if (watch.Gone()) {
                ok = FALSE;
                break;
            }
        }
    } else {
        ok = XutOptionParseValue(option, lex);
    }
    if (current_record != nullptr)
        current_record->half_made = nullptr;
    if (!ok) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XutOptionDestroy(option);
        XutErrNumRestore(state);
        return watch.Gone() ? watch.Failed() : FALSE;
    }
    return TRUE;
}
