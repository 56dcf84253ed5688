// Whole strings to numbers, through the lexer: a string is valid when it holds one number
// by the lexer's rules and nothing after it.
//
// A syntax error comes back here by longjmp with the lexer already destroyed, so these
// frames hold nothing with a destructor.
#include <plexcore/ut/err.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/strutil.h>

#include <cmath>
#include <csetjmp>

#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

namespace {

enum class Form { SignedInt, SignedReal, UnsignedReal };

// True with the value when the whole string is one number of the form.
bool Parse(X_CONST_STR string, Form form, X_REAL8 *value) {
    if (string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    std::jmp_buf jump;
    if (setjmp(jump) != 0)
        return false;
    XutLex lex = XutLexCreate(X_LEX_STRING, string, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                              X_LEX_ERROR_ARG, &jump, 0);
    if (lex == nullptr)
        return false;
    switch (form) {
    case Form::SignedInt:
        XutLexAcceptSignedInt(lex);
        break;
    case Form::SignedReal:
        XutLexAcceptSignedReal(lex);
        break;
    case Form::UnsignedReal:
        XutLexAccept(lex, X_LEX_NUMBER);
        break;
    }
    bool whole = lex->kind == X_LEX_EOF;
    *value = lex->num_value;
    XutLexDestroy(lex);
    // A number beyond the range of a real is no number here either.
    if (whole && !std::isfinite(*value)) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return false;
    }
    return whole;
}

} // namespace

X_INT4 XutStringToInt(X_CONST_STR string) {
    X_REAL8 value = 0.0;
    if (!Parse(string, Form::SignedInt, &value)) {
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, plex::ut::msg::kStrToIntInvalid);
        return 0;
    }
    return static_cast<X_INT4>(value);
}

X_REAL8 XutStringToSignedReal(X_CONST_STR string) {
    X_REAL8 value = 0.0;
    if (!Parse(string, Form::SignedReal, &value)) {
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, plex::ut::msg::kStrToRealInvalid);
        return 0.0;
    }
    return value;
}

X_REAL8 XutStringToUnsignedReal(X_CONST_STR string) {
    X_REAL8 value = 0.0;
    return Parse(string, Form::UnsignedReal, &value) ? value : -1.0;
}

X_BOOL XutStringToIntInvalid(X_CONST_STR string) {
    X_REAL8 value = 0.0;
    return Parse(string, Form::SignedInt, &value) ? FALSE : TRUE;
}

X_BOOL XutStringToRealInvalid(X_CONST_STR string) {
    X_REAL8 value = 0.0;
    return Parse(string, Form::SignedReal, &value) ? FALSE : TRUE;
}
