// Subject tables: a tree with one level per component. Each level keeps the components
// that hold "*" and those that do not in two hash parts, the "..." component in a slot of
// its own, and cross-links every element with the elements of its level that match it,
// so that a traversal of a plain component reaches its wildcard matches without a scan.
// The traversals are in subject_walk.cpp.
#include <cstdint>
#include <cstring>

#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "messages/subject.h"
#include "messages/subject_table.h"

// The helpers shared by subject names and tables.
using namespace plex::msg;

namespace {

constexpr X_INT4 kMinRequested = 4;
// Caps the request so the arithmetic in BucketsFor fits: 2^28 * 4/3 is about 358 million, and the
// next power of two, 2^29, still fits in a signed 32-bit count.
constexpr X_INT4 kMaxRequested = 1 << 28;
constexpr X_INT4 kChildSize = 4;
constexpr X_INT4 kLinkSize = 4;

// Turns an expected number of elements into a bucket count that holds them at three quarters load.
// A request of 4 gives 5.33, cut to 5 and rounded up to 8. The result has to be a power of two
// because the parts use buckets - 1 as a bit mask.
X_INT4 BucketsFor(X_INT4 requested) {
    if (requested < kMinRequested)
        requested = kMinRequested;
    if (requested > kMaxRequested)
        requested = kMaxRequested;
    return XutRoundUpToPowerOf2(static_cast<X_INT4>(requested * 1.3333333333333333));
}

// The load at which a part is due to grow: 8 buckets take 6 entries, and the seventh triggers the
// resize.
X_INT4 MaxEntriesFor(X_INT4 buckets) {
    return static_cast<X_INT4>(buckets * 0.75);
}

// Writes to part only once the chains are allocated, so a failed call leaves nothing to free. It
// sets no error number; the caller does.
bool InitPart(SubjectPart *part, X_INT4 requested) {
    X_INT4 n = BucketsFor(requested);
    auto *chains = static_cast<XsubjectElement *>(X_CALLOC(sizeof(XsubjectElement) * n));
    if (chains == nullptr)
        return false;
    *part = SubjectPart{requested, n, 0, MaxEntriesFor(n), static_cast<X_UINT4>(n - 1), 0, chains};
    return true;
}

// Signed bytes, as the wire has always hashed them, folded to lower case.
// The element's text equals the component [p, end) without regard to case.
bool NameIs(const char *name, const char *p, const char *end) {
    for (; p < end; ++p, ++name) {
        // Ends the comparison when the name is shorter than the component: "ab" against "abc"
        // fails here.
        if (*name == '\0' ||
            FoldCase(static_cast<unsigned char>(*name)) != FoldCase(static_cast<unsigned char>(*p)))
            return false;
    }
    // The name has to end where the component does, or "abc" would equal the component "ab".
    return *name == '\0';
}

// For callers that hold only the text and no scan. It must choose the same part as FindScanned and
// XsubjectElementInsert, or an element would be sought in a part it was never put in.
SubjectPart &PartOf(XsubjectTable table, const char *p, const char *end) {
    return ComponentHoldsStar(p, end) ? table->wc : table->ab;
}

} // namespace

namespace plex::msg {

// Finds an element by its text, not by matching: "*" finds the element named "*" and nothing else.
// The scan must come from ScanComponent on the same p, since its end, hash and star flag are used
// as they are.
XsubjectElement FindScanned(XsubjectTable table, const char *p, const ComponentScan &scan) {
    // The "..." element is in neither hash part, so it is answered from its slot before any bucket
    // is chosen.
    if (IsEllipsis(p, scan.end))
        return table->dots;
    SubjectPart &part = scan.star ? table->wc : table->ab;
    for (XsubjectElement e = part.chains[scan.hash & part.mask]; e != nullptr; e = e->next) {
        // The stored hash is compared first, so the text is read only for elements whose full hash
        // agrees, not for all that share the bucket.
        if (e->hash == scan.hash && NameIs(e->name, p, scan.end))
            return e;
    }
    return nullptr;
}

// The rest after the component that ends at end, or NULL.
const char *RestAfter(const char *end) {
    // A run of slashes separates like a single one and a trailing run counts for nothing: after
    // "a" in "a//b" the rest is "b", and in "a/" it is NULL.
    const char *rest = SkipSlashes(end);
    return *rest != '\0' ? rest : nullptr;
}

// Here a is a whole terminated name, while p may go on past end. Only a result of 1 counts as a
// match; 0 and -1 both read as false.
bool ComponentsMatch(const char *a, const char *p, const char *end) {
    return plex::msg::MatchComponents(a, std::strlen(a), p, static_cast<std::size_t>(end - p)) > 0;
}

} // namespace plex::msg

namespace {

// ---- Cross links

bool AddLink(XsubjectElement from, XsubjectElement to) {
    // The hash is made with the first link, so an element that matches nothing in its level
    // carries none.
    if (from->links == nullptr) {
        from->links = XutHashCreateStri(kLinkSize);
        if (from->links == nullptr)
            return false;
    }
    // A link that is already there counts as success, so the same pair may be added twice.
    if (XutHashLookupBucket(from->links, to->name) != nullptr)
        return true;
    return XutHashInsert(from->links, to->name, to) != FALSE;
}

// Traversal callback of DropLinks. It deletes from the hash of the linked element, not from the
// one being traversed.
X_INT4 ForgetLinkTo(X_PTR, X_PTR other, X_PTR self) {
    auto *linked = static_cast<XsubjectElement>(other);
    auto *me = static_cast<XsubjectElement>(self);
    if (linked->links != nullptr)
        XutHashDelete(linked->links, me->name);
    return 0;
}

// Removes the links in both directions: first the others' links to element, then its own hash. The
// names are the keys, so this has to run before element or its name is freed.
void DropLinks(XsubjectElement element) {
    if (element->links == nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    // The hash calls must not disturb the error number, because callers come here both while
    // reporting a failure and after a successful delete.
    XutErrNumSave(state);
    XutHashTraverse(element->links, ForgetLinkTo, element);
    XutHashDestroy(element->links, nullptr, nullptr);
    XutErrNumRestore(state);
    element->links = nullptr;
}

// Links element with every element of part that it matches. On failure no element of the
// part is left linked to it by this call, so that the caller may free it.
bool LinkWithPart(const SubjectPart &part, XsubjectElement element) {
    if (part.entries == 0)
        return true;
    const char *name = element->name;
    const char *end = name + std::strlen(name);
    for (X_INT4 i = 0; i < part.buckets; ++i) {
        for (XsubjectElement e = part.chains[i]; e != nullptr; e = e->next) {
            if (!ComponentsMatch(e->name, name, end))
                continue;
            // The pair is linked in both directions, which is what lets DropLinks find every
            // element that points at this one by walking element->links.
            if (!AddLink(e, element))
                return false;
            if (!AddLink(element, e)) {
                // The link back to element is all that points at it from e.
                X_INT4 state[X_ERR_STATE_WORDS];
                XutErrNumSave(state);
                // DropLinks walks element->links, and e never got in there, so this one-way link
                // has to be removed here. Pairs completed earlier in the loop stay linked until
                // the caller, XsubjectElementInsert, runs DropLinks.
                XutHashDelete(e->links, element->name);
                XutErrNumRestore(state);
                return false;
            }
        }
    }
    return true;
}

// ---- Parts

// Rebuilds part with buckets chains, rehashing bucket by bucket from each chain's head.
// Memory refused: the part stays as it was.
void RebuildPart(SubjectPart *part, X_INT4 buckets) {
    auto *chains = static_cast<XsubjectElement *>(X_CALLOC(sizeof(XsubjectElement) * buckets));
    // A part that could not grow still works with longer chains, and the next insertion into it
    // tries again because entries is still above max_entries.
    if (chains == nullptr)
        return;
    X_UINT4 mask = static_cast<X_UINT4>(buckets - 1);
    X_INT4 entries = 0;
    X_INT4 collisions = 0;
    for (X_INT4 i = 0; i < part->buckets; ++i) {
        XsubjectElement e = part->chains[i];
        while (e != nullptr) {
            // The next pointer is saved first, because the element is about to be relinked into
            // its new chain.
            XsubjectElement next = e->next;
            // The stored hash is enough to place the element; no name is read again. Pushing at
            // the head reverses the order of elements that move together from one chain to
            // another.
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

// Frees the element with all levels below it, and hands each value that is not null to func. A
// null func leaves the values to the caller. Neither the bucket chain nor other elements' links
// are touched, so the element must be unlinked first unless its whole level is being destroyed.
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

// Leaves the part unusable: the chains are freed but the counts are not reset. Links between
// elements are not undone one by one, since every element of the level goes.
void EmptyPart(SubjectPart *part, XsubjectTableDestroyFunc func, X_PTR arg) {
    for (X_INT4 i = 0; i < part->buckets; ++i) {
        while (XsubjectElement e = part->chains[i]) {
            // The chain moves on before the element is freed, since e->next cannot be read
            // afterwards.
            part->chains[i] = e->next;
            FreeElement(e, func, arg);
        }
    }
    X_FREE(part->chains);
}

// Destroys this level and, through FreeElement, all levels below. No change callbacks run for the
// values that go.
void DestroyTree(XsubjectTable table, XsubjectTableDestroyFunc func, X_PTR arg) {
    if (table->dots != nullptr)
        FreeElement(table->dots, func, arg);
    EmptyPart(&table->wc, func, arg);
    EmptyPart(&table->ab, func, arg);
    if (table->changes != nullptr)
        XutCbListDestroy(table->changes);
    X_FREE(table);
}

// Looks at all three places an element can be. DeleteAt relies on this to drop a child level once
// its last element is gone.
bool IsEmpty(XsubjectTable table) {
    return table->wc.entries == 0 && table->ab.entries == 0 && table->dots == nullptr;
}

// Copies the component, since p belongs to the caller's subject and does not end at end. The
// zeroed record starts with no value, child table or links. On failure the error number is left to
// the caller.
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
    return e; // XsubjectElementInsert hashes it
}

// Takes element out of its level: its bucket chain (or the "..." slot) and its links.
void UnlinkElement(XsubjectTable table, XsubjectElement element) {
    // The "..." element is stored without cross links, so there is nothing more to undo for it.
    if (element == table->dots) {
        table->dots = nullptr;
        return;
    }
    const char *name = element->name;
    SubjectPart &part = PartOf(table, name, name + std::strlen(name));
    // The bucket is found from the stored hash and the part from the name, so neither may change
    // while the element is in the table.
    XsubjectElement *link = &part.chains[element->hash & part.mask];
    XsubjectElement prev = nullptr;
    while (*link != nullptr && *link != element) {
        prev = *link;
        link = &(*link)->next;
    }
    if (*link == nullptr)
        return;
    // Collisions are the elements of a chain beyond its first, so the count drops whenever the
    // element had a neighbour. Removing any one of three takes it from 2 to 1; removing a lone
    // element changes nothing.
    if (prev != nullptr || element->next != nullptr)
        --part.collisions;
    --part.entries;
    *link = element->next;
    element->next = nullptr;
    // The element leaves with its name, value and child table intact; freeing it is up to the
    // caller.
    DropLinks(element);
}

// Calls the callbacks of this table only, not of the levels below, with the subject as the caller
// spelled it. It runs after the table has been changed, so a deleted value can no longer be looked
// up.
void RunChanges(XsubjectTable table, X_INT4 kind, X_CONST_STR subject, X_PTR value) {
    if (table->changes == nullptr)
        return;
    XsubjectTableChangeData data{nullptr, kind, subject, value};
    XutCbListCall(table->changes, table, &data);
}

// Stores value under the pattern p (at a component) in table; on failure nothing of the
// attempt is left behind.
bool InsertAt(XsubjectTable table, const char *p, X_PTR value) {
    const ComponentScan scan = ScanComponent(p);
    const char *end = scan.end;
    const char *rest = RestAfter(end);
    XsubjectElement e = FindScanned(table, p, scan);
    bool made = false;
    if (e == nullptr) {
        e = NewElement(p, end);
        if (e == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return false;
        }
        // A refused element is in no chain and has no links left, so it can be freed directly.
        if (!XsubjectElementInsert(table, e)) {
            FreeElement(e, nullptr, nullptr);
            return false;
        }
        made = true;
    }
    bool ok;
    if (rest != nullptr) {
        bool child_made = false;
        // Remembers whether this call made the child level. An existing one holds other patterns
        // and must survive a failure further down.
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
        // A stored value is never replaced. Names compare without regard to case, so inserting
        // "/A/B" after "/a/b" ends here.
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        ok = false;
    } else {
        e->value = value;
        ok = true;
    }
    // Each level undoes only what it made, innermost first. If "a/b" fails at "b" and "a" was new,
    // the child level goes first and then "a" itself, without the value being passed to any
    // destroy function.
    if (!ok && made) {
        UnlinkElement(table, e);
        FreeElement(e, nullptr, nullptr);
    }
    return ok;
}

// Removes the pattern stored under exactly this text and returns its value, which the table no
// longer refers to. NULL can stand for failure because XsubjectTableInsert refuses null values.
X_PTR DeleteAt(XsubjectTable table, const char *p) {
    const ComponentScan scan = ScanComponent(p);
    const char *end = scan.end;
    const char *rest = RestAfter(end);
    XsubjectElement e = FindScanned(table, p, scan);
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
        // The levels are pruned on the way back up, so no empty child table stays behind a deleted
        // pattern.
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
    // An element goes only when it has neither a value nor a child level. With "a" and "a/b"
    // stored, deleting "a/b" drops the child level but keeps "a" for its value; deleting "a" first
    // keeps it for its child.
    if (e->value == nullptr && e->table == nullptr) {
        UnlinkElement(table, e);
        FreeElement(e, nullptr, nullptr);
    }
    return value;
}

// Declared ahead because PrintLevel and PrintPart call each other to descend the tree.
void PrintPart(const SubjectPart &part, const char *heading, X_INT4 level,
               XsubjectTablePrintFunc print);

void PrintLevel(XsubjectTable table, X_INT4 level, XsubjectTablePrintFunc print) {
    PrintPart(table->ab, "Absolute", level, print);
    PrintPart(table->wc, "Wildcard", level, print);
}

void PrintPart(const SubjectPart &part, const char *heading, X_INT4 level,
               XsubjectTablePrintFunc print) {
    char indent[256];
    X_INT4 width = 2 * level;
    // Keeps room for the terminator: level 127 indents by 254 spaces, and deeper levels stay at
    // 255.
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

// The callback type of table changes, made on first use.
XutCbType ChangeType(bool create) {
    // Lookup and creation happen under one lock, so two threads cannot both find the type absent
    // and create it.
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
    // Puts back the caller's error number whatever the lookup did; callers see only the null
    // result and set their own.
    XutErrNumRestore(state);
    return type;
}

} // namespace

XsubjectTable XsubjectTableCreate(X_INT4 size) {
    return XsubjectTableCreateInternal(size, size);
}

// The sizes are expected element counts, not bucket counts: 4 gives each part 8 buckets. Each
// failure frees what was made before it, so the caller gets a whole table or NULL.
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

// Calls func with arg for each stored value at every level; with a null func the values are left
// as they are.
X_BOOL XsubjectTableDestroy(XsubjectTable table, XsubjectTableDestroyFunc func, X_PTR arg) {
    if (RefuseNull(table == nullptr))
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
    // A null value is refused because null means "no value here" in lookup, insertion and
    // deletion.
    if (RefuseNull(table == nullptr || value == nullptr))
        return FALSE;
    if (!InsertAt(table, SkipSlashes(subject), value))
        return FALSE;
    RunChanges(table, X_SUBJECT_TABLE_CHANGE_INSERT, subject, value);
    return TRUE;
}

// Looks up a stored pattern by its text, one level per component, without wildcard matching.
X_PTR XsubjectTableLookup(XsubjectTable table, X_CONST_STR subject) {
    if (RefuseNull(table == nullptr || subject == nullptr))
        return nullptr;
    const char *p = SkipSlashes(subject);
    for (;;) {
        const ComponentScan scan = ScanComponent(p);
        const char *rest = RestAfter(scan.end);
        XsubjectElement e = FindScanned(table, p, scan);
        // An element may exist only as a step to longer patterns: with just "a/b" stored, looking
        // up "a" finds the element but no value, which is reported as not found.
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
    if (RefuseNull(table == nullptr || subject == nullptr))
        return nullptr;
    X_PTR value = DeleteAt(table, SkipSlashes(subject));
    if (value != nullptr)
        RunChanges(table, X_SUBJECT_TABLE_CHANGE_DELETE, subject, value);
    return value;
}

// Counts the elements of this level, not the stored subjects: "a/b" and "a/c" together count as 1.
// A null table gives -1.
X_INT4 XsubjectTableGetSize(XsubjectTable table) {
    if (RefuseNull(table == nullptr))
        return -1;
    return table->wc.entries + table->ab.entries + (table->dots != nullptr ? 1 : 0);
}

X_BOOL XsubjectTablePrint(XsubjectTable table, XsubjectTablePrintFunc print) {
    if (RefuseNull(table == nullptr))
        return FALSE;
    PrintLevel(table, 1, print != nullptr ? print : XutDebug);
    return TRUE;
}

void XsubjectTableResize(XsubjectTable table, X_INT4 size) {
    if (table == nullptr)
        return;
    // Growth from XsubjectElementInsert gets past this test, because it asks for twice the buckets
    // of the part that is full.
    if (table->wc.buckets > size && table->ab.buckets > size)
        return;
    // The part that overflows is rebuilt for the size asked; the other keeps the bucket
    // count it has grown to, so that a grown part never falls back below its entries.
    for (SubjectPart *part : {&table->wc, &table->ab}) {
        // Starting from 8 buckets, the seventh entry asks for size 16; BucketsFor takes that as an
        // element count, 21.33 cut to 21, and gives 32 buckets with room for 24 entries.
        X_INT4 buckets = part->entries > part->max_entries ? BucketsFor(size) : part->buckets;
        RebuildPart(part, buckets);
    }
}

// Resolves a single level. To go on, the caller repeats the lookup with the element's child table
// and *rest; *rest is set even when the element is not found.
XsubjectElement XsubjectElementLookup(XsubjectTable table, X_CONST_STR subject, X_CONST_STR *rest) {
    if (RefuseNull(table == nullptr || subject == nullptr || rest == nullptr))
        return nullptr;
    const char *p = SkipSlashes(subject);
    const ComponentScan scan = ScanComponent(p);
    *rest = RestAfter(scan.end);
    XsubjectElement e = FindScanned(table, p, scan);
    if (e == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return e;
}

// Puts the caller's element itself into the table, not a copy. No check is made for an element of
// the same name, so the caller has to look first, as InsertAt does.
X_BOOL XsubjectElementInsert(XsubjectTable table, XsubjectElement element) {
    if (RefuseNull(table == nullptr || element == nullptr || element->name == nullptr))
        return FALSE;
    const char *name = element->name;
    if (StartsWithEllipsis(SkipSlashes(name))) {
        table->dots = element;
        return TRUE;
    }
    const ComponentScan scan = ScanComponent(name);
    element->hash = scan.hash;
    bool star = scan.star;
    // Two different plain names never match, so a plain element is compared with the wildcard part
    // only, and one with a star with both parts. Linking comes before chaining, so the element
    // does not meet itself and a failure leaves no chain to repair.
    if (!LinkWithPart(table->wc, element) || (star && !LinkWithPart(table->ab, element))) {
        // Undoes the links already made in either part, so that the caller can free the element.
        DropLinks(element);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    SubjectPart &part = star ? table->wc : table->ab;
    XsubjectElement *head = &part.chains[element->hash & part.mask];
    if (*head != nullptr)
        ++part.collisions;
    element->next = *head;
    *head = element;
    ++part.entries;
    // The element is already in its chain, so the insertion succeeds even if memory for the larger
    // part is refused.
    if (part.entries > part.max_entries)
        XsubjectTableResize(table, part.buckets * 2);
    return TRUE;
}

// Takes the element out without freeing it: the caller receives it with its value and child
// levels. Only the first component of the text is looked at, and no change callbacks run.
XsubjectElement XsubjectElementRemove(XsubjectTable table, X_CONST_STR component) {
    if (RefuseNull(table == nullptr || component == nullptr))
        return nullptr;
    const char *p = SkipSlashes(component);
    XsubjectElement e = FindScanned(table, p, ScanComponent(p));
    if (e == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    UnlinkElement(table, e);
    return e;
}

// Callbacks belong to the table given here, so they hear of insertions and deletions made through
// this table, not of calls made directly on a child level.
XutCb XsubjectTableChangeCbCreate(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    if (RefuseNull(table == nullptr || func == nullptr))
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
    // A list made just for this callback is removed again, so RunChanges can go on returning at
    // once for a table without callbacks.
    if (cb == nullptr && made) {
        XutCbListDestroy(table->changes);
        table->changes = nullptr;
    }
    return cb;
}

XutCb XsubjectTableChangeCbLookup(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    if (RefuseNull(table == nullptr || func == nullptr))
        return nullptr;
    // A query does not create the callback type; if the type does not exist yet, the answer is
    // simply not found.
    if (ChangeType(false) == nullptr || table->changes == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    return XutCbListCbLookup(table->changes, func, arg);
}

X_BOOL XsubjectTableChangeCbDestroy(XsubjectTable table, XutCbFunc func, X_PTR arg) {
    // The lookup also refuses null arguments and sets the error number, so a failure needs nothing
    // further here.
    XutCb cb = XsubjectTableChangeCbLookup(table, func, arg);
    if (cb == nullptr)
        return FALSE;
    return XutCbDestroy(cb);
}
