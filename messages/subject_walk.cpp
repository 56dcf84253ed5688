// Traversals of subject tables.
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

#include "foundation/core/alloc.h"
#include "messages/subject.h"
#include "messages/subject_table.h"

// The helpers shared by subject names and tables.
using namespace plex::msg;

namespace {

const char kAllSubjects[] = "/...";
// The key of a "..." chain in the walked set, beside the (level, subject) keys.
const char kChainMark[] = "";

// ---- Traversal

// The (level, remaining subject) pairs walked in the current pass: open addressing,
// emptied by a new generation. When memory is refused it stops remembering, which costs
// time but never changes what is found.
class WalkedSet {
  public:
    WalkedSet() = default;
    ~WalkedSet() {
        if (slots_ != nullptr && slots_ != local_)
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
        if (capacity_ == 0) {
            // Small walks stay on the stack: no allocation on the common path.
            std::memset(local_, 0, sizeof(local_));
            slots_ = local_;
            capacity_ = kLocalSlots;
            return true;
        }
        std::size_t fresh_capacity = capacity_ * 2;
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
        if (old != local_)
            X_FREE(old);
        return true;
    }

    static constexpr std::size_t kLocalSlots = 32;
    Entry local_[kLocalSlots];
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
        if (plain_from_ != nullptr && plain_from_ != local_)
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
        const std::size_t count = static_cast<std::size_t>(length_ + 1);
        plain_from_ = count <= kLocalLength
                          ? local_
                          : static_cast<std::ptrdiff_t *>(X_MALLOC(sizeof(std::ptrdiff_t) * count));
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

    static constexpr std::size_t kLocalLength = 128;
    std::ptrdiff_t local_[kLocalLength];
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
        const ComponentScan scan = ScanComponent(p);
        Step s;
        s.p = p;
        s.end = scan.end;
        s.rest = RestAfter(s.end);
        s.e1 = IsEllipsis(s.p, s.end);
        s.e2 = StartsWithEllipsis(s.rest);
        s.w = scan.star;
        s.exact = FindScanned(table, p, scan);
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
        const char *p;         // the first component
        const char *end;       // its end
        const char *rest;      // what follows, or NULL
        bool e1;               // the component is "..."
        bool e2;               // the rest begins with "..."
        bool w;                // the component holds "*"
        XsubjectElement exact; // the level's element of the component, or NULL
    };

    void BeginPass(X_INT4 pass) {
        rec_->pass = pass;
        st_->walked.Clear();
    }

    X_INT4 LevelBody(XsubjectTable table, const Step &s) {
        XsubjectElement exact = s.exact;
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

    X_INT4 ScanPart(const SubjectPart &part, const Step &s) {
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
                    bool q_e2 = StartsWithEllipsis(q_rest);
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

    X_INT4 AllPart(const SubjectPart &part) {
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

} // namespace

X_INT4 XsubjectTableTraverse(XsubjectTable table, X_CONST_STR subject, XsubjectTraverseFunc func,
                             X_PTR arg) {
    if (RefuseNull(table == nullptr || func == nullptr))
        return 0;
    if (subject == nullptr)
        subject = kAllSubjects;
    XsubjectTraverseRecord record{nullptr, 0, func, arg, {subject, 1, 0}};
    return XsubjectTableTraverseInternal(table, subject, &record);
}

X_INT4 XsubjectTableTraverseInternal(XsubjectTable table, X_CONST_STR subject,
                                     XsubjectTraverseRecord *record) {
    if (RefuseNull(table == nullptr || subject == nullptr || record == nullptr ||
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
    if (RefuseNull(table == nullptr || func == nullptr))
        return 0;
    WalkState state(nullptr);
    XsubjectTraverseRecord record{&state, 0, func, arg, {kAllSubjects, 0, 0}};
    Walker walker(&record, &state);
    X_INT4 result = walker.All(table);
    if (result == 0)
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return result;
}
