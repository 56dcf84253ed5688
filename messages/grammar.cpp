// The grammar language of message types, read with the lexer.
//
// A grammar is zero or more field type words, optionally followed by one repeated group
// in braces as the very last thing. The lexer's jumping error function leaves through a
// longjmp, so nothing here has a destructor: what a jump must free hangs off the parse
// record.
#include <plexcore/msg/codes.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/out.h>

#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "messages/grammar.h"

namespace plex::msg {

namespace {

namespace cat = plex::ut::msg;

// Appends an element of the code to the list whose last link is *tail; FALSE when memory
// is refused.
bool Append(GrammarParse *parse, GrammarElem **list, X_INT4 type) {
    auto *elem = static_cast<GrammarElem *>(X_CALLOC(sizeof(GrammarElem)));
    if (elem == nullptr) {
        parse->no_memory = true;
        return false;
    }
    elem->type = type;
    GrammarElem **link = list;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = elem;
    return true;
}

// Reads one word (anything else is the lexer's error) and stores its code; FALSE, after
// message 148, when it names no field type.
bool Word(GrammarParse *parse, X_INT4 *code) {
    XutLex lex = parse->lex;
    // An identifier is at most 63 characters; the lexer refuses longer ones.
    char word[64] = "";
    if (lex->kind >= 0) {
        std::strncpy(word, lex->token, sizeof word - 1);
        word[sizeof word - 1] = '\0';
    }
    XutLexAcceptId(lex);
    if (XmsgStrToFt(word, code))
        return true;
    if (plex::ut::CatalogWants(2))
        XutOutCat(2, cat::kGrammarBadWord, word);
    return false;
}

bool Group(GrammarParse *parse, const char *text) {
    XutLex lex = parse->lex;
    XutLexAccept(lex, X_LEX_LBRACE);
    if (lex->kind == X_LEX_RBRACE) {
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, cat::kGrammarEmptyGroup);
        return false;
    }
    while (lex->kind != X_LEX_RBRACE) {
        X_INT4 code;
        if (!Word(parse, &code))
            return false;
        if (code == X_MSG_FT_VERBOSE)
            return false;
        if (!Append(parse, &parse->group, code))
            return false;
    }
    XutLexAccept(lex, X_LEX_RBRACE);
    if (!Append(parse, &parse->main, X_MSG_FT_GROUP))
        return false;
    GrammarElem *last = parse->main;
    while (last->next != nullptr)
        last = last->next;
    last->group = parse->group;
    parse->group = nullptr;
    if (lex->kind != X_LEX_EOF) {
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, cat::kGrammarAfterGroup, text);
        return false;
    }
    return true;
}

bool Parse(GrammarParse *parse, const char *text) {
    XutLex lex = parse->lex;
    bool first = true;
    while (lex->kind != X_LEX_EOF) {
        if (lex->kind == X_LEX_LBRACE)
            return Group(parse, text);
        X_INT4 code;
        if (!Word(parse, &code))
            return false;
        if (code == X_MSG_FT_VERBOSE && !first)
            return false;
        if (!Append(parse, &parse->main, code))
            return false;
        first = false;
    }
    return true;
}

} // namespace

bool GrammarParseRun(GrammarParse *parse, const char *text) {
    parse->lex = XutLexCreate(X_LEX_STRING, text, X_LEX_ERROR_FUNC, XutLexLongjmpErrorFunc,
                              X_LEX_ERROR_ARG, &parse->jump, 0);
    if (parse->lex == nullptr) {
        parse->no_memory = true;
        return false;
    }
    bool ok = Parse(parse, text);
    XutLexDestroy(parse->lex);
    parse->lex = nullptr;
    if (!ok) {
        GrammarParseUnwind(parse);
        return false;
    }
    return true;
}

void GrammarParseUnwind(GrammarParse *parse) noexcept {
    parse->lex = nullptr;
    GrammarFree(parse->main);
    GrammarFree(parse->group);
    parse->main = nullptr;
    parse->group = nullptr;
}

void GrammarFree(GrammarElem *list) noexcept {
    while (list != nullptr) {
        GrammarElem *next = list->next;
        GrammarFree(list->group);
        X_FREE(list);
        list = next;
    }
}

} // namespace plex::msg
