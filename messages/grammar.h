// Message-type grammars: the parsed element list and the parser over the lexer.
#pragma once

#include <plexcore/xtypes.h>

#include <csetjmp>

namespace plex::msg {

// One element of a grammar: a field type code; a repeated group (code 19) holds the
// list of its elements, a plain "group" word an empty one.
struct GrammarElem {
    GrammarElem *next;
    X_INT4 type;
    GrammarElem *group;
};

// One parse. The lexer's jumping error function comes back to `jump` with 42; everything
// a jump must free hangs off this record, never off the stack.
struct GrammarParse {
    std::jmp_buf jump;
    struct XutLexStruct *lex;
    GrammarElem *main;  // the main list, in text order
    GrammarElem *group; // the repeated group being read
    bool no_memory;     // an element was refused
};

// Parses text into parse->main; TRUE when the grammar is valid. On a rejection prints why
// (catalog messages 80, 147 and 148 at level 2, or the lexer's report), frees both lists
// and returns FALSE. Called with the jump point already set by the caller: the caller
// does `if (setjmp(parse->jump) != 0) { GrammarParseUnwind(parse); ... }` first.
bool GrammarParseRun(GrammarParse *parse, const char *text);
// After a jump back: the lexer is gone; frees both lists.
void GrammarParseUnwind(GrammarParse *parse) noexcept;

// Frees a list and the groups of its elements.
void GrammarFree(GrammarElem *list) noexcept;

} // namespace plex::msg
