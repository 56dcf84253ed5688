// Subject names: validity, wildcard matching and covering, the default prefix and the
// process's unique subject.
//
// Matching works on two levels that follow the same rules: characters within a component
// (where "*" stands for any run of characters) and components within a name (where "..."
// stands for any run of components). Either side of a match may hold wildcards, so the
// rules are decided by dynamic programming over the two positions instead of by trying
// every split: the cost is at most the product of the two lengths whatever a peer sends,
// and no step recurses per character or per component.
#include "messages/subject.h"

#include <atomic>
#include <cstring>

#include <pthread.h>

#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"

namespace plex::msg {

namespace {

thread_local std::uint64_t subject_work = 0;

// count items on the stack for the usual sizes, from the heap beyond them; data() is
// NULL when memory is refused.
template <class T, std::size_t kLocal> class SmallArray {
  public:
    explicit SmallArray(std::size_t count) {
        if (count <= kLocal)
            data_ = local_;
        else
            data_ = heap_ = static_cast<T *>(X_MALLOC(count * sizeof(T)));
    }
    ~SmallArray() {
        if (heap_ != nullptr)
            X_FREE(heap_);
    }
    SmallArray(const SmallArray &) = delete;
    SmallArray &operator=(const SmallArray &) = delete;
    T *data() const noexcept { return data_; }

  private:
    T local_[kLocal];
    T *heap_ = nullptr;
    T *data_ = nullptr;
};

// Decides M(0, 0) of two sequences A (n elements) and B (m elements):
//   M(n, j)  = B[j..] is made only of wildcards (or empty);
//   M(i, m)  = A[i..] is made only of wildcards;
//   A[i] wildcard: the run of wildcards at i is dropped; M = 1 when A is then used up,
//                  else M(i', k) for some k >= j (the run takes B[j..k));
//   B[j] wildcard: the same with the roles exchanged;
//   otherwise:     eq(i, j) and M(i + 1, j + 1).
// Rows run from i = n down to 0, positions from m down to 0. A row of a wildcard of A is
// the suffix OR of the row after it (the rows of one run are equal); a wildcard of B
// reads the column OR of the rows at and below i. eq is asked only where it counts.
// Returns 1 or 0, or -1 when memory is refused.
template <class Seq> int Decide(const Seq &s, std::uint64_t &work) {
    const std::size_t n = s.n();
    const std::size_t m = s.m();
    SmallArray<bool, 3 * 130> rows(3 * (m + 1));
    if (rows.data() == nullptr)
        return -1;
    bool *prev = rows.data();
    bool *cur = prev + (m + 1);
    bool *col = cur + (m + 1);
    // B[j..] is all wildcards exactly when j is past B's last plain element.
    std::size_t first_all_wild = 0;
    for (std::size_t j = m; j > 0; --j) {
        if (!s.wild_b(j - 1)) {
            first_all_wild = j;
            break;
        }
    }
    for (std::size_t j = 0; j <= m; ++j) {
        prev[j] = j >= first_all_wild;
        col[j] = prev[j];
    }
    work += m + 1;
    for (std::size_t i = n; i-- > 0;) {
        if (s.wild_a(i)) {
            bool any = false;
            for (std::size_t j = m + 1; j-- > 0;) {
                any = any || prev[j];
                cur[j] = any;
            }
        } else {
            cur[m] = false;
            std::size_t after_run = m; // first plain element of B after position j
            for (std::size_t j = m; j-- > 0;) {
                if (s.wild_b(j)) {
                    cur[j] = after_run == m || cur[after_run] || col[after_run];
                } else {
                    cur[j] = prev[j + 1] && s.eq(i, j, work);
                    after_run = j;
                }
            }
        }
        work += m + 1;
        for (std::size_t j = 0; j <= m; ++j)
            col[j] = col[j] || cur[j];
        bool *t = prev;
        prev = cur;
        cur = t;
    }
    return prev[0] ? 1 : 0;
}

// Characters of two components. In a cover, only the pattern's "*" is a wildcard.
struct CharSeq {
    const char *a;
    std::size_t na;
    const char *b;
    std::size_t nb;
    bool b_wild;
    std::size_t n() const noexcept { return na; }
    std::size_t m() const noexcept { return nb; }
    bool wild_a(std::size_t i) const noexcept { return a[i] == '*'; }
    bool wild_b(std::size_t j) const noexcept { return b_wild && b[j] == '*'; }
    bool eq(std::size_t i, std::size_t j, std::uint64_t &) const noexcept {
        return FoldCase(static_cast<unsigned char>(a[i])) ==
               FoldCase(static_cast<unsigned char>(b[j]));
    }
};

struct Span {
    const char *p;
    std::size_t n;
};

bool SpanIsEllipsis(const Span &s) noexcept {
    return IsEllipsis(s.p, s.p + s.n);
}

bool EqualFolded(const char *a, std::size_t na, const char *b, std::size_t nb) noexcept {
    if (na != nb)
        return false;
    for (std::size_t k = 0; k < na; ++k) {
        if (FoldCase(static_cast<unsigned char>(a[k])) !=
            FoldCase(static_cast<unsigned char>(b[k])))
            return false;
    }
    return true;
}

bool HoldsStar(const Span &s) noexcept {
    return std::memchr(s.p, '*', s.n) != nullptr;
}

bool StarAt(const Span &s, std::size_t k, bool wild) noexcept {
    return wild && s.p[k] == '*';
}

// Characters before the first wildcard of either side, and after the last, must be the
// same in both: a quick refusal that spares most mismatches the full decision.
bool LiteralEndsAgree(const Span &a, const Span &b, bool b_wild) noexcept {
    std::size_t n = a.n < b.n ? a.n : b.n;
    for (std::size_t k = 0; k < n && !StarAt(a, k, true) && !StarAt(b, k, b_wild); ++k) {
        if (FoldCase(static_cast<unsigned char>(a.p[k])) !=
            FoldCase(static_cast<unsigned char>(b.p[k])))
            return false;
    }
    for (std::size_t k = 1; k <= n && !StarAt(a, a.n - k, true) && !StarAt(b, b.n - k, b_wild);
         ++k) {
        if (FoldCase(static_cast<unsigned char>(a.p[a.n - k])) !=
            FoldCase(static_cast<unsigned char>(b.p[b.n - k])))
            return false;
    }
    return true;
}

int DecideChars(const Span &a, const Span &b, bool b_wild, std::uint64_t &work) {
    if (EqualFolded(a.p, a.n, b.p, b.n))
        return 1;
    // Without a wildcard on either side only equal texts match.
    if (!HoldsStar(a) && (!b_wild || !HoldsStar(b)))
        return 0;
    if (!LiteralEndsAgree(a, b, b_wild))
        return 0;
    return Decide(CharSeq{a.p, a.n, b.p, b.n, b_wild}, work);
}

// The components of a name after its leading "/" run: on the stack for the usual
// depths, from the heap beyond them.
class Components {
  public:
    explicit Components(const char *text) : items_(Count(text)) {
        if (items_.data() == nullptr)
            return;
        for (const char *p = SkipSlashes(text); *p != '\0';) {
            const char *end = ComponentEnd(p);
            items_.data()[size_++] = Span{p, static_cast<std::size_t>(end - p)};
            p = SkipSlashes(end);
        }
    }
    bool ok() const noexcept { return items_.data() != nullptr; }
    std::size_t size() const noexcept { return size_; }
    const Span &operator[](std::size_t k) const noexcept { return items_.data()[k]; }

  private:
    static std::size_t Count(const char *text) noexcept {
        std::size_t count = 0;
        for (const char *p = SkipSlashes(text); *p != '\0'; p = SkipSlashes(ComponentEnd(p)))
            ++count;
        return count;
    }
    SmallArray<Span, 32> items_;
    std::size_t size_ = 0;
};

// Components of two names. Memory refused inside a component match is kept in refused,
// so that the caller can tell it from a mismatch.
struct NameSeq {
    const Components &a;
    const Components &b;
    bool cover;
    mutable bool refused = false;
    std::size_t n() const noexcept { return a.size(); }
    std::size_t m() const noexcept { return b.size(); }
    bool wild_a(std::size_t i) const noexcept { return SpanIsEllipsis(a[i]); }
    bool wild_b(std::size_t j) const noexcept { return !cover && SpanIsEllipsis(b[j]); }
    bool eq(std::size_t i, std::size_t j, std::uint64_t &work) const {
        // Under cover a "..." of the name is covered only by the pattern's own "...".
        if (cover && SpanIsEllipsis(b[j]))
            return false;
        int r = DecideChars(a[i], b[j], !cover, work);
        if (r < 0)
            refused = true;
        return r > 0;
    }
};

// 1 or 0, or -1 when memory was refused.
int DecideNames(const char *a, const char *b, bool cover) {
    // Components before the first "..." of either name pair off one to one: match them
    // in step, and leave the rest, if any, to the full decision.
    std::uint64_t work = 0;
    a = SkipSlashes(a);
    b = SkipSlashes(b);
    while (*a != '\0' && *b != '\0') {
        const char *a_end = ComponentEnd(a);
        const char *b_end = ComponentEnd(b);
        if (IsEllipsis(a, a_end) || IsEllipsis(b, b_end))
            break;
        ++work;
        int r = DecideChars(Span{a, static_cast<std::size_t>(a_end - a)},
                            Span{b, static_cast<std::size_t>(b_end - b)}, !cover, work);
        if (r <= 0) {
            SubjectWorkAdd(work);
            return r;
        }
        a = SkipSlashes(a_end);
        b = SkipSlashes(b_end);
    }
    SubjectWorkAdd(work);
    if (*a == '\0' && *b == '\0')
        return 1;
    Components ca(a);
    Components cb(b);
    if (!ca.ok() || !cb.ok())
        return -1;
    work = 0;
    NameSeq seq{ca, cb, cover};
    int r = Decide(seq, work);
    SubjectWorkAdd(work);
    if (r < 0 || seq.refused)
        return -1;
    return r;
}

bool IsSubjectSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Checks, equality shortcut and the decision shared by match and cover.
X_BOOL MatchOrCover(X_CONST_STR a, X_CONST_STR b, X_INT4 *result, bool cover) {
    if (a == nullptr || b == nullptr || result == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (a[0] != '/' || b[0] != '/') {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (EqualFolded(a, std::strlen(a), b, std::strlen(b))) {
        *result = 1;
        return TRUE;
    }
    int r = DecideNames(a, b, cover);
    if (r < 0) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    *result = r;
    return TRUE;
}

// ---- Process-wide state: the option caches and the unique-subject texts.

std::atomic<bool> subject_threads{false};

// The process mutex once XsubjectInitThreads has run, nothing before.
class SubjectLock {
  public:
    SubjectLock() : held_(subject_threads.load(std::memory_order_acquire)) {
        if (held_)
            XutProcessMutexLock();
    }
    ~SubjectLock() {
        if (held_)
            XutProcessMutexUnlock();
    }
    SubjectLock(const SubjectLock &) = delete;
    SubjectLock &operator=(const SubjectLock &) = delete;

  private:
    bool held_;
};

// A cached option reference. watched says that the option's change callback, which
// empties the cache, is in place: without it nothing may be cached.
struct CachedRef {
    XutOption option;
    const char *name;
    std::atomic<bool> watched;
};
CachedRef prefix_ref{nullptr, "default_subject_prefix", {false}};
CachedRef unique_ref{nullptr, "unique_subject", {false}};
pthread_once_t watch_once = PTHREAD_ONCE_INIT;

// Every unique-subject text made, newest first. A text handed out is never changed or
// freed: another thread may still read it when the option changes.
struct UniqueText {
    UniqueText *older;
    char text[1];
};
UniqueText *unique_texts = nullptr;
// Where the next unique subject is built.
XutSafeString unique_scratch = {nullptr, 0, 0};

void ForgetOption(X_PTR, X_PTR, X_PTR ref) {
    SubjectLock lock;
    static_cast<CachedRef *>(ref)->option = nullptr;
}

// Registers the cache-clearing callbacks once, outside the process mutex: a change
// callback runs under its list's lock and then takes the process mutex, so the
// registration may not wait for that lock while holding the mutex.
void WatchOptions() {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    for (CachedRef *ref : {&prefix_ref, &unique_ref}) {
        XutOption option = XutOptionLookup(ref->name);
        if (option != nullptr && (XutOptionChangeCbLookup(option, ForgetOption, ref) != nullptr ||
                                  XutOptionChangeCbCreate(option, ForgetOption, ref) != nullptr))
            ref->watched.store(true, std::memory_order_release);
    }
    XutErrNumRestore(state);
}

void WatchOptionsOnce() {
    pthread_once(&watch_once, WatchOptions);
}

// The option, cached when it is watched; NULL when it does not exist (the error number
// is left as it was). Called under the lock.
XutOption CachedOption(CachedRef *ref) {
    if (ref->option != nullptr)
        return ref->option;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOption option = XutOptionLookup(ref->name);
    XutErrNumRestore(state);
    if (ref->watched.load(std::memory_order_acquire))
        ref->option = option;
    return option;
}

// The text value of the cached option, or NULL when it has none or does not exist.
X_STR CachedText(CachedRef *ref) {
    XutOption option = CachedOption(ref);
    X_STR text = nullptr;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (option == nullptr || !XutOptionGetStr(option, &text))
        text = nullptr;
    XutErrNumRestore(state);
    return text;
}

} // namespace

std::uint64_t SubjectWorkCount() noexcept {
    return subject_work;
}
void SubjectWorkReset() noexcept {
    subject_work = 0;
}
void SubjectWorkAdd(std::uint64_t amount) noexcept {
    subject_work += amount;
}

int MatchComponents(const char *p, std::size_t p_len, const char *q, std::size_t q_len) {
    std::uint64_t work = 0;
    int r = DecideChars(Span{p, p_len}, Span{q, q_len}, true, work);
    SubjectWorkAdd(work);
    return r;
}

} // namespace plex::msg

using plex::msg::ComponentEnd;
using plex::msg::SkipSlashes;

X_BOOL XsubjectValid(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p != '/' && !plex::msg::IsSubjectSpace(*p))
            return TRUE;
    }
    return FALSE;
}

X_BOOL XsubjectMatch(X_CONST_STR name1, X_CONST_STR name2, X_INT4 *result) {
    return plex::msg::MatchOrCover(name1, name2, result, false);
}

X_BOOL XsubjectCover(X_CONST_STR pattern, X_CONST_STR name, X_INT4 *result) {
    return plex::msg::MatchOrCover(pattern, name, result, true);
}

X_INT4 XsubjectMatchStringi(X_CONST_STR text1, X_CONST_STR text2) {
    if (text1 == nullptr || text2 == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    const char *p = SkipSlashes(text1);
    const char *q = SkipSlashes(text2);
    int r = plex::msg::MatchComponents(p, static_cast<std::size_t>(ComponentEnd(p) - p), q,
                                       static_cast<std::size_t>(ComponentEnd(q) - q));
    if (r < 0) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return 0;
    }
    return r;
}

X_STR XsubjectAddDefaultPrefix(X_CONST_STR name, XutSafeString *out) {
    if (name == nullptr || out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    bool ok = XutSafeStringClear(out) != FALSE;
    if (name[0] == '/') {
        ok = ok && XutSafeStringCopy(out, name) != FALSE;
    } else {
        plex::msg::WatchOptionsOnce();
        plex::msg::SubjectLock lock;
        X_STR prefix = plex::msg::CachedText(&plex::msg::prefix_ref);
        if (prefix != nullptr) {
            ok = ok && XutSafeStringCopy(out, prefix) != FALSE;
            std::size_t len = std::strlen(prefix);
            if (len == 0 || prefix[len - 1] != '/')
                ok = ok && XutSafeStringAppendChar(out, '/') != FALSE;
        }
        ok = ok && XutSafeStringAppend(out, name) != FALSE;
    }
    if (!ok) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return out->text;
}

X_CONST_STR XsubjectGetUnique(void) {
    using namespace plex::msg;
    WatchOptionsOnce();
    SubjectLock lock;
    if (prefix_ref.option != nullptr && unique_ref.option != nullptr && unique_texts != nullptr)
        return unique_texts->text;
    X_STR value = CachedText(&unique_ref);
    const char *made = nullptr;
    if (value != nullptr && value[0] == '/') {
        made = value;
    } else if (value != nullptr) {
        made = XsubjectAddDefaultPrefix(value, &unique_scratch);
    } else {
        made = "";
    }
    if (made == nullptr)
        return unique_texts != nullptr ? unique_texts->text : nullptr;
    if (unique_texts != nullptr && std::strcmp(unique_texts->text, made) == 0)
        return unique_texts->text;
    std::size_t len = std::strlen(made);
    auto *fresh = static_cast<UniqueText *>(X_MALLOC(sizeof(UniqueText) + len));
    if (fresh == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return unique_texts != nullptr ? unique_texts->text : nullptr;
    }
    std::memcpy(fresh->text, made, len + 1);
    fresh->older = unique_texts;
    unique_texts = fresh;
    return fresh->text;
}

X_BOOL XsubjectInitThreads(void) {
    XutInitThreads();
    plex::msg::subject_threads.store(true, std::memory_order_release);
    return TRUE;
}
