// The matching rules of subject names written out step by step, as a slow reference for
// short inputs, and a seeded generator of names that stress them.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace plex::test {

// Shifts A to Z by 32 and leaves other bytes alone, so 0xC1 and 0xE1 stay different. Callers cast
// to unsigned char first, so bytes from 0x80 do not arrive negative.
inline unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Slashes count as ordinary characters here, so "/a" and "//a" are unequal until their leading
// runs are dropped.
inline bool EqFold(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Expects text without a leading "/", as DropSlashes and Rest leave it; "/a" would give an empty
// component.
inline std::string First(const std::string &t) {
    return t.substr(0, t.find('/'));
}

// Skips the whole run of "/" after the first component: "a//b" gives "b", and "a/" gives "" just
// as "a" does. This is what makes doubled and trailing slashes insignificant.
inline std::string Rest(const std::string &t) {
    std::size_t k = t.find('/');
    if (k == std::string::npos)
        return "";
    while (k < t.size() && t[k] == '/')
        ++k;
    return t.substr(k);
}

inline std::string DropSlashes(const std::string &t) {
    std::size_t k = 0;
    while (k < t.size() && t[k] == '/')
        ++k;
    return t.substr(k);
}

// Made only of "..." components (a trailing "/" included).
inline bool AllEllipsis(std::string t) {
    if (t.empty())
        return false;
    while (!t.empty()) {
        if (First(t) != "...")
            return false;
        t = Rest(t);
    }
    return true;
}

// Also true for an empty string.
inline bool AllStars(const std::string &t) {
    return t.find_first_not_of('*') == std::string::npos;
}

inline std::string DropStars(const std::string &t) {
    std::size_t k = t.find_first_not_of('*');
    return k == std::string::npos ? "" : t.substr(k);
}

// Symmetric match of single components, where a "*" on either side stands for zero or more
// characters. For "a*" and "*b", the star of the second leaves "b" to be found in "a*"; at the
// tail "*" the other star takes it, so they match. Each star tries many tails, so the cost grows
// steeply with their number.
inline bool OracleComponentMatch(const std::string &p, const std::string &q) {
    if (p.empty())
        return q.empty() || AllStars(q);
    if (q.empty())
        return AllStars(p);
    if (EqFold(p, q))
        return true;
    if (p.find('*') == std::string::npos && q.find('*') == std::string::npos)
        return false;
    if (p[0] == '*' || q[0] == '*') {
        bool p_side = p[0] == '*';
        std::string star = DropStars(p_side ? p : q);
        const std::string &other = p_side ? q : p;
        if (star.empty())
            return true;
        // The empty tail need not be tried: star now begins with an ordinary character, which
        // cannot match nothing.
        for (std::size_t k = 0; k < other.size(); ++k) {
            bool r = p_side ? OracleComponentMatch(star, other.substr(k))
                            : OracleComponentMatch(star, other.substr(k));
            if (r)
                return true;
        }
        return false;
    }
    if (Fold(static_cast<unsigned char>(p[0])) != Fold(static_cast<unsigned char>(q[0])))
        return false;
    return OracleComponentMatch(p.substr(1), q.substr(1));
}

// Matches component by component, with "..." on either side standing for zero or more components.
// Both texts must come without leading slashes.
inline bool OracleRestMatch(const std::string &a, const std::string &b) {
    if (a.empty())
        return b.empty() || AllEllipsis(b);
    if (b.empty())
        return AllEllipsis(a);
    if (EqFold(a, b))
        return true;
    if (First(a) == "..." || First(b) == "...") {
        bool a_side = First(a) == "...";
        std::string w = Rest(a_side ? a : b);
        std::string o = a_side ? b : a;
        if (w.empty())
            return true;
        // Starting with the whole of o lets "..." stand for nothing. For ".../c" against "b/c",
        // "c" fails on "b/c", then matches once "b" is dropped.
        for (; !o.empty(); o = Rest(o)) {
            if (OracleRestMatch(w, o))
                return true;
        }
        return false;
    }
    return OracleComponentMatch(First(a), First(b)) && OracleRestMatch(Rest(a), Rest(b));
}

inline bool OracleMatch(const std::string &a, const std::string &b) {
    if (EqFold(a, b))
        return true;
    return OracleRestMatch(DropSlashes(a), DropSlashes(b));
}

// In a cover, a "*" of the name is an ordinary character.
inline bool OracleComponentCover(const std::string &p, const std::string &q) {
    if (p.empty())
        return q.empty() || AllStars(q);
    if (q.empty())
        return AllStars(p);
    if (EqFold(p, q))
        return true;
    // With no wildcard left in the pattern, equality was its last chance. So "ab" does not cover
    // "a*", although the two match.
    if (p.find('*') == std::string::npos && p.find("...") == std::string::npos)
        return false;
    if (p[0] == '*') {
        std::string star = DropStars(p);
        if (star.empty())
            return true;
        for (std::size_t k = 0; k < q.size(); ++k) {
            if (OracleComponentCover(star, q.substr(k)))
                return true;
        }
        return false;
    }
    if (Fold(static_cast<unsigned char>(p[0])) != Fold(static_cast<unsigned char>(q[0])))
        return false;
    return OracleComponentCover(p.substr(1), q.substr(1));
}

// Here a is the pattern and b the name, and the roles cannot be swapped. An exhausted pattern
// covers just an exhausted name: "/a" does not cover "/a/...", while "/a/..." covers "/a".
inline bool OracleCoverRest(const std::string &a, const std::string &b) {
    if (a.empty())
        return b.empty();
    if (b.empty())
        return AllEllipsis(a);
    if (EqFold(a, b))
        return true;
    // This must come before the refusal of a "..." in the name, since the pattern's own "..." may
    // absorb it: ".../x" covers "a/.../x" by dropping "a" and then "...".
    if (First(a) == "...") {
        std::string w = Rest(a);
        if (w.empty())
            return true;
        for (std::string o = b; !o.empty(); o = Rest(o)) {
            if (OracleCoverRest(w, o))
                return true;
        }
        return false;
    }
    if (First(b) == "...")
        return false; // only the pattern's own "..." covers a "..." of the name
    return OracleComponentCover(First(a), First(b)) && OracleCoverRest(Rest(a), Rest(b));
}

inline bool OracleCover(const std::string &a, const std::string &b) {
    if (EqFold(a, b))
        return true;
    return OracleCoverRest(DropSlashes(a), DropSlashes(b));
}

inline bool EndOfComponent(const char *p) {
    return *p == '\0' || *p == '/';
}

// Compares the first components alone and ignores what follows, so "abc" matches "ABC/x". A "..."
// has no special meaning here.
inline bool OracleStringi(const char *p, const char *q) {
    while (*p == '/')
        ++p;
    while (*q == '/')
        ++q;
    // q cannot run past its end: p is on an ordinary character, so a step needs q to be on an
    // equal one.
    while (!EndOfComponent(p) && *p != '*') {
        if (*p == *q ||
            Fold(static_cast<unsigned char>(*p)) == Fold(static_cast<unsigned char>(*q))) {
            ++p;
            ++q;
        } else {
            break;
        }
    }
    if (*p != '*' && *q != '*')
        return EndOfComponent(p) && EndOfComponent(q);
    bool q_side = *q == '*';
    const char *star = q_side ? q : p;
    const char *other = q_side ? p : q;
    while (*star == '*')
        ++star;
    if (EndOfComponent(star))
        return true;
    // Stopping at the component's end matters, because the recursive call skips leading slashes
    // and would go on into the next component. A "*" in other is tried as well, since it can stand
    // for the text star needs.
    for (const char *o = other; !EndOfComponent(o); ++o) {
        if (*o == '*' ||
            Fold(static_cast<unsigned char>(*o)) == Fold(static_cast<unsigned char>(*star))) {
            if (q_side ? OracleStringi(o, star) : OracleStringi(star, o))
                return true;
        }
    }
    return false;
}

// Names over a small alphabet with both cases, a byte from 0x80 and its neighbour 0x20
// away (which must not fold), runs of "*", "..." components, doubled and trailing "/".
class NameGen {
  public:
    explicit NameGen(std::uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1; n must be positive. Plain modulo on mt19937 gives the same names for a
    // seed with every standard library, which the standard distributions do not promise.
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    std::string Component() {
        if (Pick(6) == 0)
            return "...";
        // The count passed to Pick below must equal the number of pieces here.
        static const char *const kPieces[] = {"a", "b", "A", "B", "*", "**", "\xe1", "\xc1", "a*"};
        std::string c;
        int n = 1 + Pick(3);
        for (int k = 0; k < n; ++k)
            c += kPieces[Pick(9)];
        return c;
    }

    // A name starts with "/", which XsubjectMatch and XsubjectCover require. The small limits on
    // components and pieces keep the recursive oracles affordable.
    std::string Name(int max_components = 5) {
        std::string name = Pick(8) == 0 ? "//" : "/";
        int n = 1 + Pick(max_components);
        for (int k = 0; k < n; ++k) {
            if (k > 0)
                name += Pick(8) == 0 ? "//" : "/";
            name += Component();
        }
        if (Pick(8) == 0)
            name += "/";
        return name;
    }

  private:
    // Every Pick advances this state, so adding or reordering a draw changes the names that follow
    // for a given seed.
    std::mt19937 rng_;
};

} // namespace plex::test
