// Subject tables: a tree with one level per component. Each level keeps the components
// that hold "*" and those that do not in two hash parts, the "..." component in a slot of
// its own, and cross-links every element with the elements of its level that match it,
// so that a traversal of a plain component reaches its wildcard matches without a scan.
//
// Traversals mark the values they hand out when "..." lets several paths reach one
// element (pass 1) and walk the same ground again to clear the marks (pass 2). Within a
// pass no (level, remaining subject) is walked twice: a second walk could only meet
// values already marked (or already cleared), so it is skipped, and the cost of a
// subject full of "..." stays polynomial in the depth of the table.
#include <cstdint>
#include <cstring>

#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "messages/subject.h"

namespace {

using plex::msg::ComponentEnd;
using plex::msg::FoldCase;
using plex::msg::IsEllipsis;
using plex::msg::SkipSlashes;

// One hash part of a level.
struct Part {
    X_INT4 requested; // size asked for at creation
    X_INT4 buckets;   // bucket count, a power of two
    X_INT4 entries;   // elements held
    X_INT4 max_entries;
    X_UINT4 mask;      // buckets - 1
    X_INT4 collisions; // elements that share their bucket with an older one
    XsubjectElement *chains;
};

} // namespace

struct XsubjectTableStruct {
    Part wc; // components holding "*"
    Part ab; // the other components
    XsubjectElement dots;
    XutCbList changes;
};

namespace {

constexpr X_INT4 kMinRequested = 4;
constexpr X_INT4 kMaxRequested = 1 << 28;
constexpr X_INT4 kChildSize = 4;
constexpr X_INT4 kLinkSize = 4;
const char kAllSubjects[] = "/...";
// The key of a "..." chain in the walked set, beside the (level, subject) keys.
const char kChainMark[] = "";

X_INT4 BucketsFor(X_INT4 requested) {
    if (requested < kMinRequested)
        requested = kMinRequested;
    if (requested > kMaxRequested)
        requested = kMaxRequested;
    return XutRoundUpToPowerOf2(static_cast<X_INT4>(requested * 1.3333333333333333));
}

X_INT4 MaxEntriesFor(X_INT4 buckets) {
    return static_cast<X_INT4>(buckets * 0.75);
}

bool InitPart(Part *part, X_INT4 requested) {
    X_INT4 n = BucketsFor(requested);
    auto *chains = static_cast<XsubjectElement *>(X_CALLOC(sizeof(XsubjectElement) * n));
    if (chains == nullptr)
        return false;
    *part = Part{requested, n, 0, MaxEntriesFor(n), static_cast<X_UINT4>(n - 1), 0, chains};
    return true;
}

// Signed bytes, as the wire has always hashed them, folded to lower case.
X_UINT4 ComponentHash(const char *p, const char *end) {
    X_UINT4 hash = 1;
    for (; p < end; ++p) {
        X_INT4 c = static_cast<int8_t>(*p);
        if (*p >= 'A' && *p <= 'Z')
            c += 32;
        hash = hash * 27u + static_cast<X_UINT4>(c);
    }
    return hash;
}

bool HoldsStar(const char *p, const char *end) {
    return std::memchr(p, '*', static_cast<std::size_t>(end - p)) != nullptr;
}

// The element's text equals the component [p, end) without regard to case.
bool NameIs(const char *name, const char *p, const char *end) {
    for (; p < end; ++p, ++name) {
        if (*name == '\0' ||
            FoldCase(static_cast<unsigned char>(*name)) != FoldCase(static_cast<unsigned char>(*p)))
            return false;
    }
    return *name == '\0';
}

Part &PartOf(XsubjectTable table, const char *p, const char *end) {
    return HoldsStar(p, end) ? table->wc : table->ab;
}

XsubjectElement FindElement(XsubjectTable table, const char *p, const char *end) {
    if (IsEllipsis(p, end))
        return table->dots;
    Part &part = PartOf(table, p, end);
    for (XsubjectElement e = part.chains[ComponentHash(p, end) & part.mask]; e != nullptr;
         e = e->next) {
        if (NameIs(e->name, p, end))
            return e;
    }
    return nullptr;
}

// The rest after the component that ends at end, or NULL.
const char *RestAfter(const char *end) {
    const char *rest = SkipSlashes(end);
    return *rest != '\0' ? rest : nullptr;
}

bool ComponentsMatch(const char *a, const char *p, const char *end) {
    return plex::msg::MatchComponents(a, std::strlen(a), p, static_cast<std::size_t>(end - p)) > 0;
}

// ---- Cross links

bool AddLink(XsubjectElement from, XsubjectElement to) {
    if (from->links == nullptr) {
        from->links = XutHashCreateStri(kLinkSize);
        if (from->links == nullptr)
            return false;
    }
    if (XutHashLookupBucket(from->links, to->name) != nullptr)
        return true;
    return XutHashInsert(from->links, to->name, to) != FALSE;
}

X_INT4 ForgetLinkTo(X_PTR, X_PTR other, X_PTR self) {
    auto *linked = static_cast<XsubjectElement>(other);
    auto *me = static_cast<XsubjectElement>(self);
    if (linked->links != nullptr)
        XutHashDelete(linked->links, me->name);
    return 0;
}

void DropLinks(XsubjectElement element) {
    if (element->links == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutHashTraverse(element->links, ForgetLinkTo, element);
    XutHashDestroy(element->links, nullptr, nullptr);
    XutErrNumRestore(state);
    element->links = nullptr;
}

// Links element with every element of part that it matches.
bool LinkWithPart(const Part &part, XsubjectElement element) {
    if (part.entries == 0)
        return true;
    const char *name = element->name;
    const char *end = name + std::strlen(name);
    for (X_INT4 i = 0; i < part.buckets; ++i) {
        for (XsubjectElement e = part.chains[i]; e != nullptr; e = e->next) {
            if (ComponentsMatch(e->name, name, end) &&
                (!AddLink(e, element) || !AddLink(element, e)))
                return false;
        }
    }
    return true;
}

// ---- Parts

// Rebuilds part with buckets chains, rehashing bucket by bucket from each chain's head.
// Memory refused: the part stays as it was.
void RebuildPart(Part *part, X_INT4 buckets) {
    auto *chains = static_cast<XsubjectElement *>(X_CALLOC(sizeof(XsubjectElement) * buckets));
    if (chains == nullptr)
        return;
    X_UINT4 mask = static_cast<X_UINT4>(buckets - 1);
    X_INT4 entries = 0;
    X_INT4 collisions = 0;
    for (X_INT4 i = 0; i < part->buckets; ++i) {
        XsubjectElement e = part->chains[i];
        while (e != nullptr) {
            XsubjectElement next = e->next;
            XsubjectElement *head = &chains[e->hash & mask];
            if (*head != nullptr)
                ++collisions;
            e->next = *head;
            *head = e;
            ++entries;
            e = next;
        }
    }
    X_FREE(part->chains);
    part->chains = chains;
    part->buckets = buckets;
    part->mask = mask;
    part->max_entries = MaxEntriesFor(buckets);
    part->entries = entries;
    part->collisions = collisions;
}

// ---- Tables

void DestroyTree(XsubjectTable table, XsubjectTableDestroyFunc func, X_PTR arg);

void FreeElement(XsubjectElement e, XsubjectTableDestroyFunc func, X_PTR arg) {
    if (e->table != nullptr)
        DestroyTree(e->table, func, arg);
    if (func != nullptr && e->value != nullptr)
        func(e->value, arg);
    if (e->links != nullptr)
        XutHashDestroy(e->links, nullptr, nullptr);
    X_FREE(e->name);
    X_FREE(e);
}

void EmptyPart(Part *part, XsubjectTableDestroyFunc func, X_PTR arg) {
    for (X_INT4 i = 0; i < part->buckets; ++i) {
        while (XsubjectElement e = part->chains[i]) {
            part->chains[i] = e->next;
            FreeElement(e, func, arg);
        }
    }
    X_FREE(part->chains);
}

void DestroyTree(XsubjectTable table, XsubjectTableDestroyFunc func, X_PTR arg) {
    if (table->dots != nullptr)
        FreeElement(table->dots, func, arg);
    EmptyPart(&table->wc, func, arg);
    EmptyPart(&table->ab, func, arg);
    if (table->changes != nullptr)
        XutCbListDestroy(table->changes);
    X_FREE(table);
}

bool IsEmpty(XsubjectTable table) {
    return table->wc.entries == 0 && table->ab.entries == 0 && table->dots == nullptr;
}

XsubjectElement NewElement(const char *p, const char *end) {
    auto *e = static_cast<XsubjectElement>(X_CALLOC(sizeof(XsubjectElementRec)));
    if (e == nullptr)
        return nullptr;
    std::size_t n = static_cast<std::size_t>(end - p);
    e->name = static_cast<X_STR>(X_MALLOC(n + 1));
    if (e->name == nullptr) {
        X_FREE(e);
        return nullptr;
    }
    std::memcpy(e->name, p, n);
    e->name[n] = '\0';
    e->hash = ComponentHash(p, end);
    return e;
}

// Takes element out of its level: its bucket chain (or the "..." slot) and its links.
void UnlinkElement(XsubjectTable table, XsubjectElement element) {
    if (element == table->dots) {
        table->dots = nullptr;
        return;
    }
    const char *name = element->name;
    Part &part = PartOf(table, name, name + std::strlen(name));
    XsubjectElement *link = &part.chains[element->hash & part.mask];
    XsubjectElement prev = nullptr;
    while (*link != nullptr && *link != element) {
        prev = *link;
        link = &(*link)->next;
    }
    if (*link == nullptr)
        return;
    if (prev != nullptr || element->next != nullptr)
        --part.collisions;
    --part.entries;
    *link = element->next;
    element->next = nullptr;
    DropLinks(element);
}

void RunChanges(XsubjectTable table, X_INT4 kind, X_CONST_STR subject, X_PTR value) {
    if (table->changes == nullptr)
        return;
    XsubjectTableChangeData data{nullptr, kind, subject, value};
    XutCbListCall(table->changes, table, &data);
}

// Stores value under the pattern p (at a component) in table; on failure nothing of the
// attempt is left behind.
bool InsertAt(XsubjectTable table, const char *p, X_PTR value) {
    const char *end = ComponentEnd(p);
    const char *rest = RestAfter(end);
    XsubjectElement e = FindElement(table, p, end);
    bool made = false;
    if (e == nullptr) {
        e = NewElement(p, end);
        if (e == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return false;
        }
        if (!XsubjectElementInsert(table, e)) {
            FreeElement(e, nullptr, nullptr);
            return false;
        }
        made = true;
    }
    bool ok;
    if (rest != nullptr) {
        bool child_made = false;
        if (e->table == nullptr) {
            e->table = XsubjectTableCreate(kChildSize);
            child_made = e->table != nullptr;
        }
        ok = e->table != nullptr && InsertAt(e->table, rest, value);
        if (!ok && child_made) {
            DestroyTree(e->table, nullptr, nullptr);
            e->table = nullptr;
        }
    } else if (e->value != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        ok = false;
    } else {
        e->value = value;
        ok = true;
    }
    if (!ok && made) {
        UnlinkElement(table, e);
        FreeElement(e, nullptr, nullptr);
    }
    return ok;
}

X_PTR DeleteAt(XsubjectTable table, const char *p) {
    const char *end = ComponentEnd(p);
    const char *rest = RestAfter(end);
    XsubjectElement e = FindElement(table, p, end);
    if (e == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    X_PTR value;
    if (rest != nullptr) {
        if (e->table == nullptr) {
            XutErrNumSet(X_ERR_NOT_FOUND);
            return nullptr;
        }
        value = DeleteAt(e->table, rest);
        if (value == nullptr)
            return nullptr;
        if (IsEmpty(e->table)) {
            DestroyTree(e->table, nullptr, nullptr);
            e->table = nullptr;
        }
    } else {
        value = e->value;
        if (value == nullptr) {
            XutErrNumSet(X_ERR_NOT_FOUND);
            return nullptr;
        }
        e->value = nullptr;
    }
    if (e->value == nullptr && e->table == nullptr) {
        UnlinkElement(table, e);
        FreeElement(e, nullptr, nullptr);
    }
    return value;
}

// ---- Traversal

// The (level, remaining subject) pairs walked in the current pass: open addressing,
// emptied by a new generation. When memory is refused it stops remembering, which costs
// time but never changes what is found.
class WalkedSet {
  public:
    WalkedSet() = default;
    ~WalkedSet() {
        if (slots_ != nullptr)
            X_FREE(slots_);
    }
    WalkedSet(const WalkedSet &) = delete;
    WalkedSet &operator=(const WalkedSet &) = delete;

    void Clear() noexcept {
        ++generation_;
        used_ = 0;
    }
    // True when (table, subject) was walked in this pass; records it otherwise.
    bool Seen(const void *table, const char *subject) {
        if ((used_ + 1) * 2 > capacity_ && !Grow())
            return false;
        std::size_t i = Slot(table, subject);
        while (slots_[i].generation == generation_) {
            if (slots_[i].table == table && slots_[i].subject == subject)
                return true;
            i = (i + 1) & (capacity_ - 1);
        }
        slots_[i] = Entry{table, subject, generation_};
        ++used_;
        return false;
    }

  private:
    struct Entry {
        const void *table;
        const char *subject;
        std::uint64_t generation;
    };
    std::size_t Slot(const void *table, const char *subject) const noexcept {
        // Both words go through a full 64-bit mix: neighbouring allocations and offsets
        // differ only in a few low bits.
        std::uint64_t h =
            reinterpret_cast<std::uintptr_t>(table) ^
            (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(subject)) << 29 |
             reinterpret_cast<std::uintptr_t>(subject) >> 35);
        h ^= h >> 30;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebull;
        h ^= h >> 31;
        return static_cast<std::size_t>(h) & (capacity_ - 1);
    }
    bool Grow() {
        if (failed_)
            return false;
        std::size_t fresh_capacity = capacity_ == 0 ? 64 : capacity_ * 2;
        auto *fresh = static_cast<Entry *>(X_CALLOC(sizeof(Entry) * fresh_capacity));
        if (fresh == nullptr) {
            failed_ = true;
            return false;
        }
        Entry *old = slots_;
        std::size_t old_capacity = capacity_;
        slots_ = fresh;
        capacity_ = fresh_capacity;
        used_ = 0;
        for (std::size_t k = 0; k < old_capacity; ++k) {
            if (old[k].generation == generation_) {
                std::size_t i = Slot(old[k].table, old[k].subject);
                while (slots_[i].generation == generation_)
                    i = (i + 1) & (capacity_ - 1);
                slots_[i] = old[k];
                ++used_;
            }
        }
        if (old != nullptr)
            X_FREE(old);
        return true;
    }

    Entry *slots_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::uint64_t generation_ = 1; // slots start at generation 0: empty
    bool failed_ = false;
};

// The first component that is not "..." from a component on, and whether only "..."
// follows, for every component of the walk's subject: worked out once, on the first
// question, so that a subject of many "..." is not rescanned at every visit.
class DotsIndex {
  public:
    explicit DotsIndex(const char *subject) : base_(subject) {}
    ~DotsIndex() {
        if (plain_from_ != nullptr)
            X_FREE(plain_from_);
    }
    DotsIndex(const DotsIndex &) = delete;
    DotsIndex &operator=(const DotsIndex &) = delete;

    // The first component at or after p that is not "...", or NULL.
    const char *SkipDots(const char *p) {
        if (p != nullptr && Ready(p))
            return plain_from_[p - base_] < 0 ? nullptr : base_ + plain_from_[p - base_];
        while (p != nullptr && IsEllipsis(p, ComponentEnd(p)))
            p = RestAfter(ComponentEnd(p));
        return p;
    }

  private:
    bool Ready(const char *p) {
        if (base_ == nullptr || p < base_)
            return false;
        if (plain_from_ == nullptr && !failed_)
            Build();
        return plain_from_ != nullptr && p <= base_ + length_;
    }
    void Build() {
        length_ = static_cast<std::ptrdiff_t>(std::strlen(base_));
        plain_from_ = static_cast<std::ptrdiff_t *>(
            X_MALLOC(sizeof(std::ptrdiff_t) * static_cast<std::size_t>(length_ + 1)));
        if (plain_from_ == nullptr) {
            failed_ = true;
            return;
        }
        // Filled from the end, so that each component knows the next plain one.
        std::ptrdiff_t next_plain = -1;
        for (std::ptrdiff_t k = length_; k >= 0; --k) {
            const char *p = base_ + k;
            plain_from_[k] = -1;
            if (*p == '/' || (k > 0 && p[-1] != '/'))
                continue; // not the start of a component
            if (*p != '\0' && !IsEllipsis(p, ComponentEnd(p)))
                next_plain = k;
            plain_from_[k] = next_plain;
        }
    }

    const char *base_;
    std::ptrdiff_t length_ = 0;
    std::ptrdiff_t *plain_from_ = nullptr;
    bool failed_ = false;
};

struct WalkState {
    explicit WalkState(const char *subject) : dots(subject) {}
    WalkedSet walked;
    DotsIndex dots;
    std::uint64_t walks = 0;
};

class Walker {
  public:
    Walker(XsubjectTraverseRecord *record, WalkState *state) : rec_(record), st_(state) {}

    X_INT4 Level(XsubjectTable table, const char *subject) {
        const char *p = SkipSlashes(subject);
        if (rec_->pass != 0 && st_->walked.Seen(table, p))
            return 0;
        ++st_->walks;
        if (*p == '\0') {
            // A subject without components ("/") is matched only by patterns made only
            // of "...": the chain of "..." elements from this level down.
            return DotsChain(table->dots);
        }
        Step s;
        s.p = p;
        s.end = ComponentEnd(p);
        s.rest = RestAfter(s.end);
        s.e1 = IsEllipsis(s.p, s.end);
        s.e2 = s.rest != nullptr && IsEllipsis(s.rest, ComponentEnd(s.rest));
        s.w = HoldsStar(s.p, s.end);
        bool starts = (s.e1 || s.e2) && rec_->pass == 0;
        if (starts)
            BeginPass(1);
        X_INT4 result = LevelBody(table, s);
        if (starts) {
            BeginPass(2);
            LevelBody(table, s);
            rec_->pass = 0;
        }
        return result;
    }

    X_INT4 All(XsubjectTable table) {
        if (table->dots != nullptr) {
            X_INT4 r = AllElement(table->dots);
            if (r != 0)
                return r;
        }
        X_INT4 r = AllPart(table->ab);
        return r != 0 ? r : AllPart(table->wc);
    }

  private:
    struct Step {
        const char *p;    // the first component
        const char *end;  // its end
        const char *rest; // what follows, or NULL
        bool e1;          // the component is "..."
        bool e2;          // the rest begins with "..."
        bool w;           // the component holds "*"
    };

    void BeginPass(X_INT4 pass) {
        rec_->pass = pass;
        st_->walked.Clear();
    }

    X_INT4 LevelBody(XsubjectTable table, const Step &s) {
        XsubjectElement exact = FindElement(table, s.p, s.end);
        X_INT4 r = 0;
        if (exact != nullptr) {
            if (exact->links != nullptr)
                rec_->info.count += XutHashGetSize(exact->links);
            r = Visit(exact, s.p, s.rest, s.e1, s.e2);
            if (r == 0 && exact->links != nullptr)
                r = VisitLinks(exact, s);
        }
        if (r == 0 && table->dots != nullptr && !(exact == table->dots && s.rest == nullptr)) {
            if (rec_->pass == 0) {
                BeginPass(1);
                r = DotsVisit(table->dots, s.p);
                BeginPass(2);
                DotsVisit(table->dots, s.p);
                rec_->pass = 0;
            } else {
                r = DotsVisit(table->dots, s.p);
            }
            rec_->info.flag = 0;
        }
        if (r != 0 || (exact != nullptr && !s.e1))
            return r;
        rec_->info.count += table->wc.entries;
        r = ScanPart(table->wc, s);
        if (r == 0 && (s.w || s.e1)) {
            rec_->info.count += table->ab.entries;
            r = ScanPart(table->ab, s);
        }
        return r;
    }

    X_INT4 ScanPart(const Part &part, const Step &s) {
        for (X_INT4 i = 0; i < part.buckets; ++i) {
            for (XsubjectElement e = part.chains[i]; e != nullptr; e = e->next) {
                if (!s.e1 && !ComponentsMatch(e->name, s.p, s.end))
                    continue;
                X_INT4 r = Visit(e, s.p, s.rest, s.e1, s.e2);
                if (r != 0)
                    return r;
            }
        }
        return 0;
    }

    struct LinkWalk {
        Walker *walker;
        const Step *step;
    };
    static X_INT4 VisitLinked(X_PTR, X_PTR element, X_PTR arg) {
        auto *lw = static_cast<LinkWalk *>(arg);
        const Step &s = *lw->step;
        return lw->walker->Visit(static_cast<XsubjectElement>(element), s.p, s.rest, s.e1, s.e2);
    }
    X_INT4 VisitLinks(XsubjectElement exact, const Step &s) {
        LinkWalk lw{this, &s};
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        X_INT4 r = XutHashTraverse(exact->links, VisitLinked, &lw);
        XutErrNumRestore(state);
        return r;
    }

    // The value of e, under the marks of the pass.
    X_INT4 Value(XsubjectElement e) {
        if (e->value == nullptr)
            return 0;
        if (rec_->pass == 2) {
            e->visited = 0;
            return 0;
        }
        if (e->visited != 0)
            return 0;
        if (rec_->pass == 1)
            e->visited = 1;
        return rec_->func(&rec_->info, e->value, rec_->arg);
    }

    // The subject ends at e: its value, and the values of the chain of "..." elements
    // below it, each of which may stand for no component.
    X_INT4 AsEnd(XsubjectElement e) {
        X_INT4 r = Value(e);
        return r != 0 || e->table == nullptr ? r : DotsChain(e->table->dots);
    }

    // The values of a "..." element and of the "..." elements below it, one per level.
    X_INT4 DotsChain(XsubjectElement d) {
        X_INT4 r = 0;
        for (; r == 0 && d != nullptr; d = d->table != nullptr ? d->table->dots : nullptr) {
            // The rest of a chain followed before in this pass was handled then.
            if (rec_->pass != 0 && st_->walked.Seen(d, kChainMark))
                break;
            r = Value(d);
        }
        return r;
    }

    bool AllEllipsis(const char *p) { return st_->dots.SkipDots(p) == nullptr; }

    // e matched the component at s; rest is what the subject has after it.
    X_INT4 Visit(XsubjectElement e, const char *s, const char *rest, bool e1, bool e2) {
        X_INT4 r = VisitBody(e, s, rest, e1, e2);
        rec_->info.flag = 0;
        return r;
    }

    X_INT4 VisitBody(XsubjectElement e, const char *s, const char *rest, bool e1, bool e2) {
        if (rest == nullptr) {
            X_INT4 r = AsEnd(e);
            if (r == 0 && e1 && e->table != nullptr)
                r = Level(e->table, s);
            return r;
        }
        X_INT4 r = 0;
        if (e->table != nullptr) {
            r = Level(e->table, rest);
            if (r != 0)
                return r;
        }
        if (e1) {
            // The leading "..." of the subject may stand for no component ...
            const char *q = st_->dots.SkipDots(s);
            if (q == nullptr) {
                r = AsEnd(e);
            } else {
                const char *q_end = ComponentEnd(q);
                if (ComponentsMatch(e->name, q, q_end)) {
                    const char *q_rest = RestAfter(q_end);
                    bool q_e2 = q_rest != nullptr && IsEllipsis(q_rest, ComponentEnd(q_rest));
                    r = VisitBody(e, q, q_rest, false, q_e2);
                }
            }
            if (r != 0)
                return r;
            // ... or take e's component and stay active below it.
            if (e->table != nullptr) {
                r = Level(e->table, s);
                if (r != 0)
                    return r;
            }
        }
        if (e2 && AllEllipsis(rest))
            r = AsEnd(e);
        return r;
    }

    // The level's "..." element d, which may stand for any number of the subject's
    // components from s on.
    X_INT4 DotsVisit(XsubjectElement d, const char *s) {
        X_INT4 r = Value(d);
        if (d->table == nullptr)
            return r;
        for (const char *q = s; r == 0 && q != nullptr; q = RestAfter(ComponentEnd(q))) {
            // Once a suffix was reached through d in this pass, so were all shorter ones.
            if (rec_->pass != 0 && st_->walked.Seen(d, q))
                break;
            r = Level(d->table, q);
        }
        return r;
    }

    X_INT4 AllElement(XsubjectElement e) {
        X_INT4 r = 0;
        if (e->value != nullptr && e->visited == 0)
            r = rec_->func(&rec_->info, e->value, rec_->arg);
        if (r == 0 && e->table != nullptr)
            r = All(e->table);
        return r;
    }

    X_INT4 AllPart(const Part &part) {
        for (X_INT4 i = 0; i < part.buckets; ++i) {
            for (XsubjectElement e = part.chains[i]; e != nullptr; e = e->next) {
                X_INT4 r = AllElement(e);
                if (r != 0)
                    return r;
            }
        }
        return 0;
    }

    XsubjectTraverseRecord *rec_;
    WalkState *st_;
};

void PrintPart(const Part &part, const char *heading, X_INT4 level, XsubjectTablePrintFunc print);

void PrintLevel(XsubjectTable table, X_INT4 level, XsubjectTablePrintFunc print) {
    PrintPart(table->ab, "Absolute", level, print);
    PrintPart(table->wc, "Wildcard", level, print);
}

void PrintPart(const Part &part, const char *heading, X_INT4 level, XsubjectTablePrintFunc print) {
    char indent[256];
    X_INT4 width = 2 * level;
    if (width > static_cast<X_INT4>(sizeof(indent)) - 1)
        width = static_cast<X_INT4>(sizeof(indent)) - 1;
    std::memset(indent, ' ', static_cast<std::size_t>(width));
    indent[width] = '\0';
    print("%s<%s Entries>\n", indent, heading);
    print("%sSize = %ld\n", indent, static_cast<long>(part.buckets));
    print("%sNum Entries = %ld\n", indent, static_cast<long>(part.entries));
    print("%sMax Entries = %ld\n", indent, static_cast<long>(part.max_entries));
    print("%sCollisions = %ld\n", indent, static_cast<long>(part.collisions));
    for (X_INT4 i = 0; i < part.buckets; ++i) {
        long n = 0;
        for (XsubjectElement e = part.chains[i]; e != nullptr; e = e->next)
            ++n;
        print("%sElement %ld has %ld %s\n", indent, static_cast<long>(i), n,
              n == 1 ? "entry" : "entries");
        for (XsubjectElement e = part.chains[i]; e != nullptr; e = e->next) {
            print("%s  Name:  %s\n", indent, e->name);
            print("%s  Value: %lx\n", indent,
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(e->value)));
            if (e->table != nullptr) {
                print("%s  Table:\n", indent);
                PrintLevel(e->table, level + 2, print);
            }
        }
    }
}

bool NullCheck(bool any_null) {
    if (any_null)
        XutErrNumSet(X_ERR_NULL_POINTER);
    return any_null;
}

// The callback type of table changes, made on first use.
XutCbType ChangeType(bool create) {
    plex::ut::ProcessLock lock;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutCbType type = XutCbTypeNumLookup(X_CB_TYPE_SUBJECT_TABLE_CHANGE);
    if (type == nullptr && create) {
        type = XutCbTypeCreate(X_CB_TYPE_SUBJECT_TABLE_CHANGE, "subject_table_change");
        if (type != nullptr) {
            XutCbTypeSetGlobFlag(type, 1);
            XutCbTypeSetLocalFlag(type, 1);
        }
    }
    XutErrNumRestore(state);
    return type;
}

} // namespace

XsubjectTable XsubjectTableCreate(X_INT4 size) {
    return XsubjectTableCreateInternal(size, size);
}

XsubjectTable XsubjectTableCreateInternal(X_INT4 wildcard_size, X_INT4 absolute_size) {
    auto *table = static_cast<XsubjectTable>(X_CALLOC(sizeof(XsubjectTableStruct)));
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    if (!InitPart(&table->wc, wildcard_size)) {
        X_FREE(table);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    if (!InitPart(&table->ab, absolute_size)) {
        X_FREE(table->wc.chains);
        X_FREE(table);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return table;
}

X_BOOL XsubjectTableDestroy(XsubjectTable table, XsubjectTableDestroyFunc func, X_PTR arg) {
    if (NullCheck(table == nullptr))
        return FALSE;
    DestroyTree(table, func, arg);
    return TRUE;
}

X_BOOL XsubjectTableInsert(XsubjectTable table, X_CONST_STR subject, X_PTR value) {
    if (subject == nullptr || !XsubjectValid(subject)) {
        if (subject == nullptr)
            XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (NullCheck(table == nullptr || value == nullptr))
        return FALSE;
    if (!InsertAt(table, SkipSlashes(subject), value))
        return FALSE;
    RunChanges(table, X_SUBJECT_TABLE_CHANGE_INSERT, subject, value);
    return TRUE;
}

X_PTR XsubjectTableLookup(XsubjectTable table, X_CONST_STR subject) {
    if (NullCheck(table == nullptr || subject == nullptr))
        return nullptr;
    const char *p = SkipSlashes(subject);
    for (;;) {
        const char *end = ComponentEnd(p);
        const char *rest = RestAfter(end);
        XsubjectElement e = FindElement(table, p, end);
        if (e == nullptr || (rest == nullptr && e->value == nullptr) ||
            (rest != nullptr && e->table == nullptr)) {
            XutErrNumSet(X_ERR_NOT_FOUND);
            return nullptr;
        }
        if (rest == nullptr)
            return e->value;
        table = e->table;
        p = rest;
    }
}

X_PTR XsubjectTableDelete(XsubjectTable table, X_CONST_STR subject) {
    if (NullCheck(table == nullptr || subject == nullptr))
        return nullptr;
    X_PTR value = DeleteAt(table, SkipSlashes(subject));
    if (value != nullptr)
        RunChanges(table, X_SUBJECT_TABLE_CHANGE_DELETE, subject, value);
    return value;
}

X_INT4 XsubjectTableTraverse(XsubjectTable table, X_CONST_STR subject, XsubjectTraverseFunc func,
                             X_PTR arg) {
    if (NullCheck(table == nullptr || func == nullptr))
        return 0;
    if (subject == nullptr)
        subject = kAllSubjects;
    XsubjectTraverseRecord record{nullptr, 0, func, arg, {subject, 1, 0}};
    return XsubjectTableTraverseInternal(table, subject, &record);
}

X_INT4 XsubjectTableTraverseInternal(XsubjectTable table, X_CONST_STR subject,
                                     XsubjectTraverseRecord *record) {
    if (NullCheck(table == nullptr || subject == nullptr || record == nullptr ||
                  record->func == nullptr))
        return 0;
    X_INT4 result;
    if (record->reserved != nullptr) {
        Walker walker(record, static_cast<WalkState *>(record->reserved));
        result = walker.Level(table, subject);
    } else {
        WalkState state(subject);
        record->reserved = &state;
        Walker walker(record, &state);
        result = walker.Level(table, subject);
        record->reserved = nullptr;
        plex::msg::SubjectWorkAdd(state.walks);
    }
    if (result == 0)
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return result;
}

X_INT4 XsubjectTableTraverseAll(XsubjectTable table, XsubjectTraverseFunc func, X_PTR arg) {
    if (NullCheck(table == nullptr || func == nullptr))
        return 0;
    WalkState state(nullptr);
    XsubjectTraverseRecord record{&state, 0, func, arg, {kAllSubjects, 0, 0}};
    Walker walker(&record, &state);
    X_INT4 result = walker.All(table);
    if (result == 0)
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return result;
}

X_INT4 XsubjectTableGetSize(XsubjectTable table) {
    if (NullCheck(table == nullptr))
        return -1;
    return table->wc.entries + table->ab.entries + (table->dots != nullptr ? 1 : 0);
}

X_BOOL XsubjectTablePrint(XsubjectTable table, XsubjectTablePrintFunc print) {
    if (NullCheck(table == nullptr))
        return FALSE;
    PrintLevel(table, 1, print != nullptr ? print : XutDebug);
    return TRUE;
}

void XsubjectTableResize(XsubjectTable table, X_INT4 size) {
    if (table == nullptr)
        return;
    if (table->wc.buckets > size && table->ab.buckets > size)
        return;
    // The part that overflows is rebuilt for the size asked; the other keeps the bucket
    // count it has grown to, so that a grown part never falls back below its entries.
    for (Part *part : {&table->wc, &table->ab}) {
        X_INT4 buckets = part->entries > part->max_entries ? BucketsFor(size) : part->buckets;
        RebuildPart(part, buckets);
    }
}

XsubjectElement XsubjectElementLookup(XsubjectTable table, X_CONST_STR subject, X_CONST_STR *rest) {
    if (NullCheck(table == nullptr || subject == nullptr || rest == nullptr))
        return nullptr;
    const char *p = SkipSlashes(subject);
    const char *end = ComponentEnd(p);
    *rest = RestAfter(end);
    XsubjectElement e = FindElement(table, p, end);
    if (e == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return e;
}

X_BOOL XsubjectElementInsert(XsubjectTable table, XsubjectElement element) {
    if (NullCheck(table == nullptr || element == nullptr || element->name == nullptr))
        return FALSE;
    const char *name = element->name;
    const char *end = ComponentEnd(name);
    if (IsEllipsis(SkipSlashes(name), ComponentEnd(SkipSlashes(name)))) {
        table->dots = element;
        return TRUE;
    }
    element->hash = ComponentHash(name, end);
    bool star = HoldsStar(name, end);
    if (!LinkWithPart(table->wc, element) || (star && !LinkWithPart(table->ab, element))) {
        DropLinks(element);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    Part &part = star ? table->wc : table->ab;
    XsubjectElement *head = &part.chains[element->hash & part.mask];
    if (*head != nullptr)
        ++part.collisions;
    element->next = *head;
    *head = element;
    ++part.entries;
    if (part.entries > part.max_entries)
        XsubjectTableResize(table, part.buckets * 2);
    return TRUE;
}

XsubjectElement XsubjectElementRemove(XsubjectTable table, X_CONST_STR component) {
    if (NullCheck(table == nullptr || component == nullptr))
        return nullptr;
    const char *p = SkipSlashes(component);
    XsubjectElement e = FindElement(table, p, ComponentEnd(p));
    if (e == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    UnlinkElement(table, e);
    return e;
}

XutCb XsubjectTableChangeCbCreate(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    if (NullCheck(table == nullptr || func == nullptr))
        return nullptr;
    XutCbType type = ChangeType(true);
    if (type == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    bool made = false;
    if (table->changes == nullptr) {
        table->changes = XutCbListCreate(type, table);
        if (table->changes == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return nullptr;
        }
        made = true;
    }
    XutCb cb = XutCbListCbCreate(table->changes, func, arg);
    if (cb == nullptr && made) {
        XutCbListDestroy(table->changes);
        table->changes = nullptr;
    }
    return cb;
}

XutCb XsubjectTableChangeCbLookup(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    if (NullCheck(table == nullptr || func == nullptr))
        return nullptr;
    if (ChangeType(false) == nullptr || table->changes == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbListCbLookup(table->changes, func, arg);
}

X_BOOL XsubjectTableChangeCbDestroy(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    XutCb cb = XsubjectTableChangeCbLookup(table, func, arg);
    if (cb == nullptr)
        return FALSE;
    return XutCbDestroy(cb);
}
