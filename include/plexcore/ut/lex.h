/* Utility foundation: lexer.

   A lexer reads tokens from a string, a stream or a file named at creation, one token of
   look-ahead at a time, for the command language, option values and the parsers built on
   them. XutLexCreate makes one and XutLexDestroy frees it (closing a file it opened). A
   lexer belongs to one thread at a time. Syntax errors go to the lexer's error function;
   the library's own parsers use the jumping error functions, which return to the parser's
   setjmp, so code between a parse's setjmp and its lexer calls holds nothing that must be
   freed on the way out. */
#ifndef PLEXCORE_UT_LEX_H
#define PLEXCORE_UT_LEX_H

#include <stdarg.h>
#include <stdio.h>

#include <plexcore/ut/cb.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Creation keys of XutLexCreate; the list ends with 0. Keys 6 and 7 take no value. */
#define X_LEX_FILE_NAME 1
#define X_LEX_FILE 2
#define X_LEX_STRING 3
#define X_LEX_ERROR_FUNC 4
#define X_LEX_ERROR_ARG 5
#define X_LEX_RETURN_WHITE_SPACE 6
#define X_LEX_KEEP_CASE 7

/* Token kinds. Positive kinds are reserved words (their values). */
#define X_LEX_IDENTIFIER 0
#define X_LEX_PATTERN (-1)
#define X_LEX_PLUS (-2)
#define X_LEX_PLUS_PLUS (-3)
#define X_LEX_PLUS_EQUAL (-4)
#define X_LEX_MINUS (-5)
#define X_LEX_MINUS_MINUS (-6)
#define X_LEX_MINUS_EQUAL (-7)
#define X_LEX_STAR (-8)
#define X_LEX_STAR_EQUAL (-9)
#define X_LEX_SLASH (-10)
#define X_LEX_SLASH_EQUAL (-11)
#define X_LEX_EQUAL (-12)
#define X_LEX_NOT_EQUAL (-13)
#define X_LEX_LESS (-14)
#define X_LEX_LESS_EQUAL (-15)
#define X_LEX_GREATER (-16)
#define X_LEX_GREATER_EQUAL (-17)
#define X_LEX_ASSIGN (-18)
#define X_LEX_LPAREN (-19)
#define X_LEX_RPAREN (-20)
#define X_LEX_LBRACKET (-21)
#define X_LEX_RBRACKET (-22)
#define X_LEX_LBRACE (-23)
#define X_LEX_RBRACE (-24)
#define X_LEX_COLON (-25)
#define X_LEX_DOT (-26)
#define X_LEX_COMMA (-27)
#define X_LEX_SEMICOLON (-28)
#define X_LEX_BANG (-29)
#define X_LEX_DOLLAR (-30)
#define X_LEX_CARET (-31)
#define X_LEX_AT (-32)
#define X_LEX_HASH (-33)
#define X_LEX_PERCENT (-34)
#define X_LEX_AMPERSAND (-35)
#define X_LEX_TILDE (-36)
#define X_LEX_BAR (-37)
#define X_LEX_NUMBER (-38)
#define X_LEX_STRING_CONST (-39)
#define X_LEX_BACKSLASH (-40)
#define X_LEX_WHITE_SPACE (-41)
#define X_LEX_EOF (-42)
#define X_LEX_ERROR (-43)
#define X_LEX_OCTET_STRING (-44)

/* Room XutLexTokenToString needs in its buffer: a reserved word has at most 63
   characters, and every other name is shorter. */
#define X_LEX_TOKEN_NAME_SIZE 64

#define X_LEX_CHUNK_SIZE 512

typedef struct XutLexStruct *XutLex;

/* Error function: (lexer, format, arguments of the format, error argument). */
typedef void (*XutLexErrorFunc)(XutLex lex, X_CONST_STR format, va_list args, X_PTR arg);
/* Block read used for stream input instead of fread: (buffer, size, stream) -> bytes read. */
typedef X_SIZE (*XutFileReadFunc)(X_PTR buffer, X_SIZE size, FILE *stream);
/* Print function of XutLexPrintReservedWords. */
typedef int (*XutLexPrintFunc)(X_CONST_STR format, ...);

struct XutLexRunStruct;

/* Parsers read kind, token, id, str_value, num_value, file_name and line_num; the other
   fields belong to the lexer. */
struct XutLexStruct {
    X_INT4 kind;
    X_STR token;       /* current token's text, NUL-terminated */
    X_INT4 token_pos;  /* where the next character of the token goes */
    X_INT4 token_len;  /* characters in the token */
    X_INT4 token_size; /* bytes allocated for token */
    char id[64];       /* last accepted identifier, reserved word or pattern */
    XutSafeString str_value;
    X_REAL8 num_value;
    XutLexErrorFunc error_func;
    X_PTR error_arg;
    X_STR file_name;    /* set when the lexer opened the file itself */
    FILE *file;         /* input stream, NULL for a string lexer */
    X_CONST_STR string; /* input string */
    X_INT4 line_num;
    X_INT4 look; /* character after the token; 0 before the first read, -1 at the end */
    X_CONST_STR read_pos;
    char chunk[X_LEX_CHUNK_SIZE + 1];
    X_INT4 return_white_space;
    X_INT4 keep_case;
    X_INT4 octet_string;
    XutCbList token_cb_list;
    /* private */
    X_INT4 chunk_len; /* bytes the last read gave */
    X_INT4 input_set; /* some input key was given */
    X_INT4 started;   /* the first character has been read */
    X_STR scratch;    /* joins of flexible strings, slot names and GUIDs */
    X_INT4 scratch_len;
    X_INT4 scratch_size;
    struct XutLexRunStruct *run; /* the exported call in progress */
    XutCbType token_cb_type;     /* type -104 as known at creation */
    X_CONST_STR ahead_end;       /* where the number read ahead as the token ends */
    X_REAL8 ahead_value;         /* and its value */
};

/* A new lexer from the key list (X_LEX_STRING and the other creation keys, ended
   by 0); a file that cannot be opened is a fatal error. Destroy frees the lexer and
   its texts. */
X_API XutLex XutLexCreate(X_INT4 key, ...);
X_API void XutLexDestroy(XutLex lex);

/* Accept the current token as the kind asked for, or as an identifier, a pattern, a
   boolean, a number, a file name, a GUID text or a slot, and read the next one; a token of
   another kind calls the lexer's error function (which does not come back when it jumps).
   The results are in the lexer's fields (id, str_value, num_value). Gobble and SkipToEoln
   pass over white space and the rest of the line. */
X_API void XutLexAccept(XutLex lex, X_INT4 kind);
X_API void XutLexAcceptId(XutLex lex);
X_API void XutLexAcceptPattern(XutLex lex);
X_API X_BOOL XutLexAcceptBool(XutLex lex);
X_API void XutLexAcceptSignedReal(XutLex lex);
X_API void XutLexAcceptSignedInt(XutLex lex);
X_API void XutLexAcceptUnsignedInt(XutLex lex);
X_API void XutLexAcceptFileName(XutLex lex);
X_API void XutLexAcceptGuidStr(XutLex lex);
X_API void XutLexAcceptSlot(XutLex lex);
X_API X_BOOL XutLexAcceptSlotOrAlias(XutLex lex);
X_API void XutLexGobbleWhitespace(XutLex lex);
X_API void XutLexSkipToEoln(XutLex lex);

/* Report a syntax error through the lexer's error function. The jumping error functions
   print the message (the quiet one does not) and jump back to the parser's setjmp, given as
   the error argument; SetUserErrorFunc installs the error function of lexers made from
   then on, SetFileReadFunc the block read of stream input. */
X_API void XutLexError(XutLex lex, X_CONST_STR format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
X_API void XutLexLongjmpErrorFunc(XutLex lex, X_CONST_STR format, va_list args, X_PTR arg)
    X_PRINTF_LIKE(2, 0);
X_API void XutLexQuietLongjmpErrorFunc(XutLex lex, X_CONST_STR format, va_list args, X_PTR arg);
X_API void XutLexSetUserErrorFunc(XutLexErrorFunc func);
X_API X_BOOL XutSetFileReadFunc(XutFileReadFunc func);
/* buffer must hold X_LEX_TOKEN_NAME_SIZE bytes. */
X_API X_STR XutLexTokenToString(X_INT4 kind, X_STR buffer);
X_API X_INT8 XutLexGetCurrentPositionInFile(XutLex lex);

/* Token callbacks (callback type -104 "lexer_token"): called with the lexer as the object
   and a XutLexTokenCbData as call data, for each white-space or comment token as it is
   read and for each token as it is accepted. A NULL lexer means a global callback. */
typedef struct XutLexTokenCbDataStruct {
    XutCb cb; /* set by each call to the callback being called */
    XutLex lex;
} XutLexTokenCbData;
/* Token callbacks added, and looked up (NULL with X_ERR_NOT_FOUND when missing). A NULL
   function is X_ERR_NULL_POINTER. */
X_API XutCb XutLexTokenCbCreate(XutLex lex, XutCbFunc function, X_PTR argument);
X_API XutCb XutLexTokenCbLookup(XutLex lex, XutCbFunc function, X_PTR argument);

/* Reserved words: a word (any case, at most 63 characters, else X_ERR_VALUE_TOO_LARGE)
   becomes the token kind value (positive, else X_ERR_VALUE_TOO_SMALL); a word already
   reserved is X_ERR_ALREADY_EXISTS. Print lists them through print. */
X_API X_BOOL XutLexAddReservedWord(X_CONST_STR word, X_INT4 value);
X_API X_BOOL XutLexPrintReservedWords(XutLexPrintFunc print);

X_END_DECLS

#endif
