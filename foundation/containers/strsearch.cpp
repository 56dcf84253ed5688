// Search, replacement and splitting of NUL-terminated strings.
#include <plexcore/ut/err.h>
#include <plexcore/ut/strutil.h>

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string_view>

namespace {

constexpr X_SIZE kAreaSize = 256;

// Results of the replacements; one caller at a time.
char replace_one_area[kAreaSize];
char replace_all_area[kAreaSize];

bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Writes s with [at, at + old_len) replaced by repl into out (kAreaSize bytes); false when
// the result would not fit.
bool Splice(const char *s, X_SIZE s_len, X_SIZE at, X_SIZE old_len, const char *repl,
            X_SIZE repl_len, char *out) {
    X_SIZE len = s_len - old_len + repl_len;
    if (len >= kAreaSize)
        return false;
    std::memmove(out, s, at); // out may be s itself up to at
    std::memmove(out + at + repl_len, s + at + old_len, s_len - at - old_len + 1);
    std::memcpy(out + at, repl, repl_len);
    return true;
}

// Whether the rest of the pattern follows at; the string's NUL never matches.
inline bool RestMatches(const char *at, const char *rest) {
    X_SIZE i = 0;
    while (rest[i] != '\0' && at[i] == rest[i])
        i++;
    return rest[i] == '\0';
}

// Candidates by the first character, each checked in place: the string is read once, up
// to the match, and never measured first.
X_INT4 FindByStrchr(const char *string, const char *from, const char *pattern) {
    for (const char *at = std::strchr(from, *pattern); at != nullptr;
         at = std::strchr(at + 1, *pattern))
        if (RestMatches(at + 1, pattern + 1))
            return static_cast<X_INT4>(at - string);
    return -1;
}

#if defined(__SSE2__)
// The first blocks of the string are searched here, sixteen bytes a step, which spares
// short strings the library call; the rest goes to strchr, which reads wider blocks. The
// blocks are aligned, so a load never leaves the page of the bytes it needs; the
// sanitizers would take the bytes around the string for errors, so this reader is left
// out of their checks.
__attribute__((no_sanitize("address", "thread"))) X_INT4 FindFrom(const char *string,
                                                                  const char *pattern) {
    const __m128i first = _mm_set1_epi8(*pattern);
    const __m128i zero = _mm_setzero_si128();
    auto offset = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(string) & 15);
    const char *block = string - offset;
    unsigned skip = ~0u << offset; // bytes before the string
    for (int n = 0; n < 4; n++, block += 16, skip = ~0u) {
        __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, first)));
        unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        hits &= skip;
        ends &= skip;
        if (ends != 0)
            hits &= ends ^ (ends - 1); // up to the NUL
        for (; hits != 0; hits &= hits - 1) {
            const char *at = block + __builtin_ctz(hits);
            if (RestMatches(at + 1, pattern + 1))
                return static_cast<X_INT4>(at - string);
        }
        if (ends != 0)
            return -1;
    }
    return FindByStrchr(string, block, pattern);
}
#else
X_INT4 FindFrom(const char *string, const char *pattern) {
    return FindByStrchr(string, string, pattern);
}
#endif

} // namespace

X_INT4 XutFindSubString(X_CONST_STR pattern, X_CONST_STR string) {
    if (pattern == nullptr || string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    if (*pattern == '\0')
        return static_cast<X_INT4>(std::strlen(string)); // found at the end, not the start
    return FindFrom(string, pattern);
}

X_STR XutStrReplaceOne(X_CONST_STR string, X_CONST_STR old_text, X_CONST_STR new_text,
                       X_BOOL *replaced) {
    if (string == nullptr || old_text == nullptr || new_text == nullptr || replaced == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        if (replaced != nullptr)
            *replaced = FALSE;
        return const_cast<X_STR>(string);
    }
    *replaced = FALSE;
    X_INT4 at = XutFindSubString(old_text, string);
    if (at < 0)
        return const_cast<X_STR>(string);
    char result[kAreaSize];
    if (!Splice(string, std::strlen(string), static_cast<X_SIZE>(at), std::strlen(old_text),
                new_text, std::strlen(new_text), result)) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return const_cast<X_STR>(string);
    }
    std::memcpy(replace_one_area, result, kAreaSize);
    *replaced = TRUE;
    return replace_one_area;
}

X_STR XutStrReplaceAll(X_CONST_STR string, X_CONST_STR old_text, X_CONST_STR new_text) {
    if (string == nullptr || old_text == nullptr || new_text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_SIZE len = std::strlen(string);
    if (len >= kAreaSize) {
        // The copy itself does not fit: keep what does, replace nothing.
        std::memcpy(replace_all_area, string, kAreaSize - 1);
        replace_all_area[kAreaSize - 1] = '\0';
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return replace_all_area;
    }
    std::memmove(replace_all_area, string, len + 1);
    X_SIZE old_len = std::strlen(old_text);
    if (old_len == 0)
        return replace_all_area;
    X_SIZE new_len = std::strlen(new_text);
    if (std::strstr(new_text, old_text) != nullptr) {
        // Replacing again from the start would never end: one pass, left to right, each
        // occurrence of the original string once.
        X_SIZE from = 0;
        for (;;) {
            std::string_view area(replace_all_area);
            X_SIZE at = area.find(std::string_view(old_text, old_len), from);
            if (at == std::string_view::npos)
                break;
            if (!Splice(replace_all_area, area.size(), at, old_len, new_text, new_len,
                        replace_all_area)) {
                XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
                break;
            }
            from = at + new_len;
        }
        return replace_all_area;
    }
    for (;;) {
        X_BOOL replaced = FALSE;
        X_STR result = XutStrReplaceOne(replace_all_area, old_text, new_text, &replaced);
        if (!replaced)
            break; // none left, or the result would not fit (error 5 set)
        std::memcpy(replace_all_area, result, std::strlen(result) + 1);
    }
    return replace_all_area;
}

X_STR XutStrTok(X_STR string, X_STR *rest) {
    if (string == nullptr) {
        if (rest != nullptr)
            *rest = nullptr;
        return nullptr;
    }
    auto *p = reinterpret_cast<unsigned char *>(string);
    while (*p != 0 && IsSpace(*p))
        p++;
    if (*p == 0) {
        if (rest != nullptr)
            *rest = nullptr;
        return nullptr;
    }
    unsigned char *word = p;
    while (*p != 0 && !IsSpace(*p))
        p++;
    X_STR next = nullptr;
    if (*p != 0) {
        *p = 0;
        next = reinterpret_cast<X_STR>(p + 1);
    }
    if (rest != nullptr)
        *rest = next;
    return reinterpret_cast<X_STR>(word);
}

X_BOOL XutStrToIdFileName(X_STR string) {
    if (string == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (auto *p = reinterpret_cast<unsigned char *>(string); *p != 0; p++)
        if (!IsAlnum(*p))
            *p = '_';
    return TRUE;
}
