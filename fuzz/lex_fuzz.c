/* libFuzzer target for the lexer.

   Byte 0 picks the flags and the input form: bit 0 returns white space, bit 1 keeps case,
   bit 2 reads the text through a stream (so that chunks and NUL bytes are exercised)
   instead of as a NUL-terminated string. Byte 1 says how many of the following bytes
   (at most 63) choose the accept call of each step, in turn; the rest is the text.

   Written in C so that no destructor stands between the setjmp below and the lexer's
   jump back to it. */
#include <plexcore/xut.h>

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_STEPS = 4096 };

static void Step(XutLex lex, unsigned choice) {
    switch (choice % 13) {
    case 0:
        XutLexAccept(lex, lex->kind);
        break;
    case 1:
        XutLexAcceptId(lex);
        break;
    case 2:
        XutLexAcceptPattern(lex);
        break;
    case 3:
        XutLexAcceptSignedReal(lex);
        break;
    case 4:
        XutLexAcceptSignedInt(lex);
        break;
    case 5:
        XutLexAcceptUnsignedInt(lex);
        break;
    case 6:
        XutLexAcceptFileName(lex);
        break;
    case 7:
        XutLexAcceptGuidStr(lex);
        break;
    case 8:
        XutLexAcceptSlot(lex);
        break;
    case 9:
        XutLexAcceptSlotOrAlias(lex);
        break;
    case 10:
        XutLexGobbleWhitespace(lex);
        if (lex->kind != X_LEX_EOF)
            XutLexAccept(lex, lex->kind); /* always make progress */
        break;
    case 11:
        XutLexSkipToEoln(lex);
        XutLexAccept(lex, lex->kind);
        break;
    default:
        XutLexAcceptBool(lex);
        break;
    }
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    unsigned flags = data[0];
    size_t nchoices = data[1] % 64;
    if (nchoices > size - 2)
        nchoices = size - 2;
    const uint8_t *choices = data + 2;
    const uint8_t *text = choices + nchoices;
    size_t text_len = size - 2 - nchoices;

    /* Both made before the jump point and never changed after it. */
    char *const copy = malloc(text_len + 1);
    if (copy == NULL)
        return 0;
    memcpy(copy, text, text_len);
    copy[text_len] = '\0';
    FILE *const stream = (flags & 4) && text_len > 0 ? fmemopen(copy, text_len, "r") : NULL;

    jmp_buf jump;
    if (setjmp(jump) == 0) {
        int k1 = (flags & 1) ? X_LEX_RETURN_WHITE_SPACE : ((flags & 2) ? X_LEX_KEEP_CASE : 0);
        int k2 = (flags & 1) && (flags & 2) ? X_LEX_KEEP_CASE : 0;
        XutLex lex =
            stream != NULL
                ? XutLexCreate(X_LEX_FILE, stream, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                               X_LEX_ERROR_ARG, &jump, k1, k2, 0)
                : XutLexCreate(X_LEX_STRING, copy, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                               X_LEX_ERROR_ARG, &jump, k1, k2, 0);
        for (int step = 0; step < MAX_STEPS && lex->kind != X_LEX_EOF; step++)
            Step(lex, nchoices > 0 ? choices[step % nchoices] : 0);
        XutLexDestroy(lex);
    }
    if (stream != NULL)
        fclose(stream);
    free(copy);
    return 0;
}
