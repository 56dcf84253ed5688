// Hash tables: power-of-two chains with caller-supplied hash and equality, growing
// four-fold, optionally counting references per key.
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/strutil.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/containers/heapsort.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

// Maps keys to values through an array of linked chains; a key's hash, masked to its low bits,
// picks the chain, and new entries go to its front. Find, insert and delete pick the chain the
// same way, so keys that test equal must also hash alike. An insert takes its entry from blocks
// the table owns and, above three quarters full, relinks the existing entries into a larger bucket
// array, so an entry's address survives growth. Deleted entries wait on a free list, and the
// blocks are freed together on reset or destroy. Misses and failures also set the error number.
struct XutHashBucketStruct {
    XutHashBucketStruct *next; // first word: a chain is a stack
    X_PTR key;
    X_PTR value;
    // Starts at 1. It rises only when a key is inserted again in a reference-counted table; in
    // other tables it stays at 1, so the first delete removes the entry.
    X_INT4 ref_count;
};

struct XutHashStruct {
    X_INT4 bucket_count;
    // Counts distinct keys, not references.
    X_INT4 entry_count;
    // Three quarters of bucket_count, rounded down. With 8 buckets the limit is 6, and the seventh
    // key triggers growth.
    X_INT4 max_entries;
    // bucket_count - 1. This works as an index mask because bucket_count is a power of two: 8
    // buckets give mask 7, so hash 13 lands in bucket 5.
    X_UINT4 mask;
    X_INT4 collisions;
    X_INT4 reference_counted;
    XutHashBucketStruct **buckets;
    XutHashFunc hash;
    XutHashTestFunc test;
    struct EntryBlock *blocks;         // where the entries live, newest first
    XutHashBucketStruct *free_entries; // deleted entries, chained by next
};

// Entries come from blocks the table owns: one allocation per entry made building and
// freeing a large table cost more per entry the larger it grew.
struct EntryBlock {
    EntryBlock *next;
    X_INT4 capacity;
    X_INT4 used;
    // capacity entries follow the header
    XutHashBucketStruct *Entries() { return reinterpret_cast<XutHashBucketStruct *>(this + 1); }
};
// Entries() places the first entry directly behind the header, so the header size has to be a
// multiple of the entry alignment or the entries would be misaligned.
static_assert(sizeof(EntryBlock) % alignof(XutHashBucketStruct) == 0);

namespace {

// Keeps the low 32 bits of the key word. Since the mask then takes the lowest bits, consecutive
// integers fall in consecutive buckets, while 3 and 11 share bucket 3 of an 8-bucket table.
X_UINT4 HashInt(X_PTR key) {
    return static_cast<X_UINT4>(reinterpret_cast<uintptr_t>(key));
}

// Drops the low four bits, which are equal in pointers aligned to 16 bytes and would leave most
// buckets unused. Keys 0x1000 and 0x1010 become 0x100 and 0x101 and land in neighbouring buckets.
// Pointers less than 16 bytes apart may share a hash; TestWord still tells them apart.
X_UINT4 HashPtr(X_PTR key) {
    return static_cast<X_UINT4>(reinterpret_cast<uintptr_t>(key) >> 4);
}

X_BOOL TestWord(X_PTR sought, X_PTR stored) {
    return sought == stored ? TRUE : FALSE;
}

// Bytes count as signed whatever the target's plain char is.
signed char FoldAsciiUpper(signed char c) {
    // Maps A-Z to a-z by adding 32 ('A' 65 becomes 'a' 97). Other bytes pass unchanged, including
    // negative ones, so letters outside ASCII are not folded.
    return (c >= 'A' && c <= 'Z') ? static_cast<signed char>(c + 32) : c;
}

// h = h * 27 + b over the signed bytes, four bytes a step: h * 27^4 + b0 * 27^3 + b1 * 27^2 +
// b2 * 27 + b3 is the same value modulo 2^32, with one multiplication in the chain from step
// to step instead of four.
template <bool kFold> X_UINT4 HashText(X_PTR key) {
    // The key must be a non-NULL, NUL-terminated string. An empty string hashes to 0, and "ab"
    // gives 97 * 27 + 98 = 2717.
    const auto *p = static_cast<const signed char *>(key);
    const X_SIZE n = std::strlen(static_cast<const char *>(key));
    const auto b = [p](X_SIZE i) {
        // The cast through X_INT4 sign-extends the byte before it turns unsigned: byte 0xE9 is -23
        // and adds 2^32 - 23.
        return static_cast<X_UINT4>(static_cast<X_INT4>(kFold ? FoldAsciiUpper(p[i]) : p[i]));
    };
    constexpr X_UINT4 k1 = 27u, k2 = k1 * k1, k3 = k2 * k1, k4 = k2 * k2;
    X_UINT4 h = 0;
    X_SIZE i = 0;
    // The bound is written as i + 4 <= n because n - 4 would wrap to a huge unsigned value for
    // strings shorter than four bytes.
    for (; i + 4 <= n; i += 4)
        h = h * k4 + (b(i) * k3 + b(i + 1) * k2) + (b(i + 2) * k1 + b(i + 3));
    // Takes the one to three bytes left over, one multiplication each, so the result equals the
    // plain byte-by-byte hash.
    for (; i < n; ++i)
        h = h * k1 + b(i);
    return h;
}

X_UINT4 HashStr(X_PTR key) {
    return HashText<false>(key);
}

X_UINT4 HashStri(X_PTR key) {
    return HashText<true>(key);
}

X_BOOL TestStr(X_PTR sought, X_PTR stored) {
    return std::strcmp(static_cast<const char *>(sought), static_cast<const char *>(stored)) == 0
               ? TRUE
               : FALSE;
}

// Applies the same folding as HashStri, so two keys that match here also hash alike. If one string
// ends first, its 0 byte differs from the other's folded byte and the loop stops before reading
// past either end.
X_BOOL TestStri(X_PTR sought, X_PTR stored) {
    const auto *a = static_cast<const signed char *>(sought);
    const auto *b = static_cast<const signed char *>(stored);
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (*a == 0)
                return TRUE;
        } else if (FoldAsciiUpper(*a) != FoldAsciiUpper(*b)) {
            return FALSE;
        }
    }
}

// Bucket count the constructor gives for a requested size.
X_INT4 BucketCountFor(X_INT4 size) {
    // The floor of 4 also absorbs zero and negative sizes; the smallest request gives 4 * 4/3 = 5,
    // rounded up to 8 buckets.
    if (size < 4)
        size = 4;
    // The extra third lets the requested number of entries fit under the three-quarters limit:
    // size 10 gives 13, then 16 buckets, with room for 12 entries.
    double scaled = static_cast<double>(size) * 1.3333333333333333;
    // Converting a double beyond the integer range is undefined, so the value is capped first. A
    // result above 2^30 then makes XutRoundUpToPowerOf2 return 2, which the growth paths recognise
    // as no larger than what they have.
    X_INT4 wanted = scaled >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<X_INT4>(scaled);
    return XutRoundUpToPowerOf2(wanted);
}

// False with error 30 when the heap refuses the buckets.
bool InitTable(XutHashStruct *table, X_INT4 size, XutHashFunc hash, XutHashTestFunc test) {
    // Fills in everything except blocks and free_entries. XutHashCreate sets those two to NULL and
    // MoveInto takes them over from the old table; until then they hold indeterminate values.
    table->bucket_count = BucketCountFor(size);
    table->entry_count = 0;
    table->max_entries = static_cast<X_INT4>(table->bucket_count * 0.75);
    table->mask = static_cast<X_UINT4>(table->bucket_count - 1);
    table->collisions = 0;
    table->reference_counted = 0;
    table->hash = hash;
    table->test = test;
    // The array must start zeroed, because a NULL head is what marks an empty bucket.
    table->buckets = static_cast<XutHashBucketStruct **>(
        X_CALLOC(sizeof(XutHashBucketStruct *) * static_cast<X_SIZE>(table->bucket_count)));
    return table->buckets != nullptr || plex::core::OutOfMemory(false);
}

// The library's own word hashes are applied in place rather than called.
[[gnu::always_inline]] inline X_UINT4 HashOf(XutHash table, X_PTR key) {
    return table->hash == HashInt   ? HashInt(key)
           : table->hash == HashPtr ? HashPtr(key)
                                    : table->hash(key);
}

// Word keys are the common case and need neither call: the same rule, inlined.
[[gnu::always_inline]] inline XutHashBucketStruct *FindEntry(XutHash table, X_PTR key) {
    if (table->test == TestWord) {
        XutHashBucketStruct *entry = table->buckets[HashOf(table, key) & table->mask];
        while (entry != nullptr && entry->key != key)
            entry = entry->next;
        return entry;
    }
    // The sought key is passed first and the stored key second, an order that a caller-supplied
    // test function may rely on.
    XutHashBucketStruct *entry = table->buckets[table->hash(key) & table->mask];
    while (entry != nullptr && !table->test(key, entry->key))
        entry = entry->next;
    return entry;
}

constexpr X_INT4 kMaxBlockEntries = 2048; // 64 KB: below the size malloc maps on its own

// An entry from the table's blocks; NULL with error 30 when the heap refuses a block.
XutHashBucketStruct *NewEntry(XutHash table) {
    // Recycled entries are used before untouched block space. They come back with their old
    // ref_count, so the caller has to set key, value and ref_count before linking.
    if (XutHashBucketStruct *entry = table->free_entries) {
        table->free_entries = entry->next;
        return entry;
    }
    EntryBlock *block = table->blocks;
    // Only the newest block can have unused space, since a new one is made just when it is full.
    // Capacities run 8, 16, 32 and so on up to the cap, after which each further block has 2048
    // entries.
    if (block == nullptr || block->used == block->capacity) {
        X_INT4 capacity = block == nullptr ? 8 : block->capacity * 2;
        if (capacity > kMaxBlockEntries)
            capacity = kMaxBlockEntries;
        auto *fresh = static_cast<EntryBlock *>(X_MALLOC(
            sizeof(EntryBlock) + sizeof(XutHashBucketStruct) * static_cast<X_SIZE>(capacity)));
        if (fresh == nullptr)
            return plex::core::OutOfMemory<XutHashBucketStruct *>(nullptr);
        fresh->next = block;
        fresh->capacity = capacity;
        fresh->used = 0;
        table->blocks = block = fresh;
    }
    return new (&block->Entries()[block->used++]) XutHashBucketStruct;
}

// The entry must already be out of its chain, because next is reused here for the free list. Its
// memory stays in the block until FreeBlocks.
void FreeEntry(XutHash table, XutHashBucketStruct *entry) {
    entry->key = nullptr;
    entry->value = nullptr;
    entry->next = table->free_entries;
    table->free_entries = entry;
}

void FreeBlocks(XutHash table) {
    for (EntryBlock *block = table->blocks; block != nullptr;) {
        EntryBlock *next = block->next;
        X_FREE(block);
        block = next;
    }
    table->blocks = nullptr;
    // The free list points into the blocks just released, so it has to be dropped with them.
    table->free_entries = nullptr;
}

// XutHashLookupBucket, which the library's own calls inline.
[[gnu::always_inline]] inline XutHashBucketStruct *LookupEntry(XutHash table, X_PTR key) {
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHashBucketStruct *found = FindEntry(table, key);
    if (found == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return found;
}

// Hashes entry->key, so the key must be set before the call. It does not look for an equal key;
// callers make sure there is none.
void LinkNewEntry(XutHash table, XutHashBucketStruct *entry) {
    XutHashBucketStruct **head = &table->buckets[HashOf(table, entry->key) & table->mask];
    if (*head != nullptr)
        ++table->collisions;
    entry->next = *head;
    *head = entry;
    ++table->entry_count;
}

// Moves the chains into fresh, a larger table made by InitTable, which the table becomes.
void MoveInto(XutHash table, XutHashStruct &fresh) {
    // InitTable cleared the flag and left the two lists unset, so they are carried over here. The
    // entry and collision counts are not copied: relinking counts them afresh for the new layout.
    fresh.reference_counted = table->reference_counted;
    fresh.blocks = table->blocks;
    fresh.free_entries = table->free_entries;
    // The chains are read in bucket order, but their entries lie in the order they were
    // made: each would be a cache miss in a large table, so the entries of the buckets a
    // little ahead are fetched while these are moved.
    constexpr X_INT4 kAhead = 16;
    for (X_INT4 i = 0; i < table->bucket_count; ++i) {
        if (i + kAhead < table->bucket_count && table->buckets[i + kAhead] != nullptr)
            __builtin_prefetch(table->buckets[i + kAhead]);
        XutHashBucketStruct *entry = table->buckets[i];
        while (entry != nullptr) {
            // LinkNewEntry overwrites next, so the successor is read first. Pushing to the front
            // also reverses entries that stay together: a chain A, B becomes B, A.
            XutHashBucketStruct *next = entry->next;
            LinkNewEntry(&fresh, entry);
            entry = next;
        }
    }
    X_FREE(table->buckets);
    *table = fresh;
    // The re-insertion looks every key up in the new table first.
    XutErrNumSet(X_ERR_NOT_FOUND);
}

// Rebuilds the chains for the bucket count that size gives; never shrinks. A refused
// allocation leaves the table as it was.
void Rebuild(XutHash table, X_INT4 size) {
    XutHashStruct fresh;
    if (!InitTable(&fresh, size, table->hash, table->test))
        return;
    // True when the requested size is too large to round up, which yields a 2-bucket array. The
    // new array is thrown away and the old one stays in use.
    if (fresh.bucket_count <= table->bucket_count) {
        X_FREE(fresh.buckets);
        return;
    }
    MoveInto(table, fresh);
}

// The key as messages and dumps show it; built per call, so concurrent reports of
// different tables never share it.
const char *KeyText(XutHash table, X_PTR key, char (&buffer)[32]) {
    // String keys are returned as they are, without a copy; other keys are formatted into buffer,
    // so the result lives no longer than the caller's buffer. Tables with a caller-supplied hash
    // show their keys as numbers even if they point to text.
    if (table->hash == HashStr || table->hash == HashStri)
        return key != nullptr ? static_cast<const char *>(key) : "";
    std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(reinterpret_cast<intptr_t>(key)));
    return buffer;
}

X_INT4 CompareStri(X_PTR a, X_PTR b) {
    return XutStrCmpi(static_cast<X_CONST_STR>(a), static_cast<X_CONST_STR>(b));
}

// Collects the kept entries sorted by key; returns the count, 0 with both arrays NULL.
X_INT4 SortedEntries(XutHash table, XutHashCompareFunc compare, XutHashFilterFunc filter,
                     X_PTR **keys_out, X_PTR **values_out) {
    *keys_out = nullptr;
    *values_out = nullptr;
    if (table->entry_count == 0)
        return 0;
    // One slot more than there are entries, so index count is still inside both arrays when the
    // filter keeps everything.
    X_SIZE slots = static_cast<X_SIZE>(table->entry_count) + 1;
    auto *keys = static_cast<X_PTR *>(X_MALLOC(slots * sizeof(X_PTR)));
    auto *values =
        keys != nullptr ? static_cast<X_PTR *>(X_MALLOC(slots * sizeof(X_PTR))) : nullptr;
    // Covers both failures: when keys could not be allocated, values was never tried and is NULL
    // too.
    if (values == nullptr) {
        X_FREE(keys);
        return plex::core::OutOfMemory(0);
    }
    X_INT4 count = 0;
    for (X_INT4 i = 0; i < table->bucket_count; ++i) {
        for (XutHashBucketStruct *e = table->buckets[i]; e != nullptr; e = e->next) {
            if (filter == nullptr || filter(e->key, e->value) != 0) {
                keys[count] = e->key;
                values[count] = e->value;
                ++count;
            }
        }
    }
    if (count == 0) {
        X_FREE(keys);
        X_FREE(values);
        return 0;
    }
    // Sorts by key and moves the values along. The default comparison reads keys as strings, so a
    // table with integer or pointer keys must pass its own compare.
    plex::ut::HeapSortWithSlot(keys, values, count, compare != nullptr ? compare : CompareStri);
    auto *kept_keys =
        static_cast<X_PTR *>(X_REALLOC(keys, static_cast<X_SIZE>(count) * sizeof(X_PTR)));
    auto *kept_values =
        kept_keys != nullptr
            ? static_cast<X_PTR *>(X_REALLOC(values, static_cast<X_SIZE>(count) * sizeof(X_PTR)))
            : nullptr;
    // A failed realloc leaves the old block valid, while a successful one replaces it. So the
    // shrunk keys are freed if they exist, otherwise the original keys, and the values are still
    // at their original address.
    if (kept_values == nullptr) {
        X_FREE(kept_keys != nullptr ? kept_keys : keys);
        X_FREE(values);
        return plex::core::OutOfMemory(0);
    }
    *keys_out = kept_keys;
    *values_out = kept_values;
    return count;
}

X_INT4 FreeKey(X_PTR key, X_PTR, X_PTR) {
    X_FREE(key);
    return 0;
}
X_INT4 FreeValue(X_PTR, X_PTR value, X_PTR) {
    X_FREE(value);
    return 0;
}
// Key and value must be separate allocations, or the same block would be freed twice.
X_INT4 FreeKeyValue(X_PTR key, X_PTR value, X_PTR) {
    X_FREE(key);
    X_FREE(value);
    return 0;
}

} // namespace

X_INT4 XutRoundUpToPowerOf2(X_INT4 n) {
    if (n <= 2)
        return 2;
    // Doubling past 2^30 would overflow X_INT4, so larger requests are logged and answered with 2.
    if (n > (1 << 30)) {
        XutOutCat(2, plex::ut::msg::kHashRoundUpOverflow, static_cast<long>(n));
        return 2;
    }
    // Powers of two come back unchanged, others go up: 8 stays 8, 9 becomes 16.
    X_INT4 p = 2;
    while (p < n)
        p <<= 1;
    return p;
}

XutHash XutHashCreate(X_INT4 size, XutHashFunc hash, XutHashTestFunc test) {
    if (hash == nullptr || test == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutSetInitialSbrk();
    auto *table = static_cast<XutHashStruct *>(X_MALLOC(sizeof(XutHashStruct)));
    if (table == nullptr)
        return plex::core::OutOfMemory<XutHash>(nullptr);
    if (!InitTable(table, size, hash, test)) {
        X_FREE(table);
        return nullptr;
    }
    table->blocks = nullptr;
    table->free_entries = nullptr;
    return table;
}

XutHash XutHashCreateInt(X_INT4 size) {
    return XutHashCreate(size, HashInt, TestWord);
}
XutHash XutHashCreatePtr(X_INT4 size) {
    return XutHashCreate(size, HashPtr, TestWord);
}
XutHash XutHashCreateStr(X_INT4 size) {
    return XutHashCreate(size, HashStr, TestStr);
}
XutHash XutHashCreateStri(X_INT4 size) {
    return XutHashCreate(size, HashStri, TestStri);
}

void XutHashResize(XutHash table, X_INT4 size) {
    // Compares size with buckets, not entries: a table of 8 buckets ignores size 7, while size 8
    // gives 10 and so 16 buckets. There is no return value; a refused allocation shows only in the
    // error number.
    if (table->bucket_count > size)
        return;
    Rebuild(table, size);
}

X_BOOL XutHashInsert(XutHash table, X_PTR key, X_PTR value) {
    // A miss sets X_ERR_NOT_FOUND and the insert does not clear it, so success has to be read from
    // the return value.
    XutHashBucketStruct *found = LookupEntry(table, key);
    if (found != nullptr) {
        // The entry keeps its first key and value. The pointers passed in are not stored, so they
        // remain the caller's even though the result is TRUE.
        if (table->reference_counted) {
            ++found->ref_count;
            return TRUE;
        }
        X_INT4 state[X_ERR_STATE_WORDS];
        // The report below makes calls that may change the error number, so it is saved here and
        // put back before returning.
        XutErrNumSave(state);
        char text[32];
        XutOut("VES-VT-0000-W XutHashInsert: key %s already exists in hash table\n",
               KeyText(table, key, text));
        if (std::getenv("HASH_INSERT_VERBOSE_ERROR") != nullptr)
            XutHashDump(table, XutOutDebug);
        if (std::getenv("HASH_INSERT_FATAL_ERROR") != nullptr)
            XutFatalError("XutHashInsert duplicate.");
        XutErrNumRestore(state);
        return FALSE;
    }
    // Must come before MoveInto, which hands the table's block list on to the new table.
    XutHashBucketStruct *entry = NewEntry(table);
    if (entry == nullptr)
        return FALSE;
    // The larger bucket array is made before the entry goes in, so that a refusal leaves
    // the table without it.
    XutHashStruct fresh;
    bool grow = table->entry_count + 1 > table->max_entries;
    if (grow) {
        // Computed in 64 bits so that doubling cannot overflow. BucketCountFor adds a third and
        // rounds up, which turns the doubling into a factor of four: 8 buckets ask for 16, get 21,
        // and end at 32.
        X_INT8 doubled = static_cast<X_INT8>(table->bucket_count) * 2;
        if (!InitTable(&fresh, doubled > INT_MAX ? INT_MAX : static_cast<X_INT4>(doubled),
                       table->hash, table->test)) {
            FreeEntry(table, entry);
            return FALSE;
        }
        // At the largest sizes no bigger array can be had. The entry is still added and the chains
        // simply grow longer.
        if (fresh.bucket_count <= table->bucket_count) {
            X_FREE(fresh.buckets);
            grow = false;
        }
    }
    entry->key = key;
    entry->value = value;
    entry->ref_count = 1;
    // The entry goes into the old chains first; if the table grows, MoveInto carries it over with
    // the rest.
    LinkNewEntry(table, entry);
    if (grow)
        MoveInto(table, fresh);
    return TRUE;
}

X_PTR XutHashReplace(XutHash table, X_PTR key, X_PTR value) {
    XutHashBucketStruct *found = XutHashLookupBucket(table, key);
    if (found == nullptr) {
        XutHashInsert(table, key, value);
        return nullptr;
    }
    X_PTR previous = found->value;
    // The stored key becomes the equal one passed in, so the table no longer refers to the old key
    // pointer. Only the old value is returned, and ref_count is unchanged. A NULL result can mean
    // a new key, a failed insert or a previous value of NULL.
    found->key = key;
    found->value = value;
    return previous;
}

namespace {
[[gnu::noinline]] X_PTR NotFound() {
    XutErrNumSet(X_ERR_NOT_FOUND);
    return nullptr;
}

[[gnu::noinline]] X_PTR LookupAnyKey(XutHash table, X_PTR key) {
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutHashBucketStruct *found = FindEntry(table, key);
    if (found != nullptr)
        return found->value;
    return NotFound();
}
} // namespace

// A stored NULL value returns the same as a miss. The error number separates them only if the
// caller clears it first, since a hit leaves it untouched.
X_PTR XutHashLookup(XutHash table, X_PTR key) {
    // Integer keys are walked here with nothing else to call, so that a hit saves and
    // restores no register; other keys and misses go on out of line.
    if (table != nullptr && table->hash == HashInt && table->test == TestWord) {
        for (XutHashBucketStruct *e = table->buckets[HashInt(key) & table->mask]; e != nullptr;
             e = e->next)
            if (e->key == key)
                return e->value;
        return NotFound();
    }
    return LookupAnyKey(table, key);
}

X_PTR XutHashLookupInt(XutHash table, intptr_t key) {
    return XutHashLookup(table, reinterpret_cast<X_PTR>(key));
}

XutHashBucket XutHashLookupBucket(XutHash table, X_PTR key) {
    return LookupEntry(table, key);
}

X_PTR XutHashBucketGetValue(XutHashBucket entry) {
    return entry->value;
}

// Changing the value in place needs no relinking, because the chain depends on the key alone.
X_PTR XutHashBucketSetValue(XutHashBucket entry, X_PTR value) {
    X_PTR previous = entry->value;
    entry->value = value;
    return previous;
}

XutHashBucket XutHashGetFirstBucket(XutHash table) {
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // The first entry in bucket order, which has nothing to do with insertion order.
    for (X_INT4 i = 0; i < table->bucket_count; ++i)
        if (table->buckets[i] != nullptr)
            return table->buckets[i];
    XutErrNumSet(X_ERR_NOT_FOUND);
    return nullptr;
}

namespace {
// Takes a reference off the key's entry and unlinks it with its last one. With copy, an
// entry that goes is first copied to a block of its own, which the caller frees; a
// refused copy fails with error 30 and leaves the table as it was.
XutHashBucketStruct *DeleteEntry(XutHash table, X_PTR key, bool copy) {
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // link points at the pointer that leads to entry, either the bucket head or the previous
    // entry's next, so unlinking is one assignment in both cases.
    XutHashBucketStruct **link = &table->buckets[table->hash(key) & table->mask];
    XutHashBucketStruct *entry = *link;
    bool first = true;
    while (entry != nullptr && !table->test(key, entry->key)) {
        link = &entry->next;
        entry = entry->next;
        first = false;
    }
    if (entry == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    // With other references left, the live entry is returned even when copy is set. A positive
    // ref_count therefore marks an entry still in the table, which must not be freed; a detached
    // one has 0.
    if (entry->ref_count - 1 > 0) {
        --entry->ref_count;
        return entry;
    }
    XutHashBucketStruct *kept = entry;
    // The copy is made before anything is changed, so that a failure can return without undoing
    // work.
    if (copy) {
        kept = static_cast<XutHashBucketStruct *>(X_MALLOC(sizeof(XutHashBucketStruct)));
        if (kept == nullptr)
            return plex::core::OutOfMemory<XutHashBucketStruct *>(nullptr);
        *kept = *entry;
    }
    --kept->ref_count;
    *link = entry->next;
    if (!first)
        --table->collisions;
    kept->next = nullptr;
    --table->entry_count;
    // The caller has its own copy, so the original can be recycled now. Without copy, the caller
    // must pass the entry to FreeEntry itself.
    if (copy)
        FreeEntry(table, entry);
    return kept;
}
} // namespace

XutHashBucket XutHashDeleteBucket(XutHash table, X_PTR key) {
    return DeleteEntry(table, key, true);
}

X_PTR XutHashDelete(XutHash table, X_PTR key) {
    XutHashBucketStruct *entry = DeleteEntry(table, key, false);
    if (entry == nullptr)
        return nullptr;
    // Read before FreeEntry, which clears the field.
    X_PTR value = entry->value;
    if (entry->ref_count <= 0)
        FreeEntry(table, entry);
    return value;
}

X_INT4 XutHashTraverse(XutHash table, XutHashTraverseFunc func, X_PTR arg) {
    if (table == nullptr || func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    for (X_INT4 i = 0; i < table->bucket_count; ++i) {
        XutHashBucketStruct *entry = table->buckets[i];
        while (entry != nullptr) {
            // Saved before the call so that func may delete the entry it is given. Deleting the
            // saved successor would send the walk into the free list, and an insert may replace
            // the bucket array in mid-walk.
            XutHashBucketStruct *next = entry->next;
            X_INT4 result = func(entry->key, entry->value, arg);
            if (result != 0)
                return result;
            entry = next;
        }
    }
    // Both a complete walk and a NULL argument return 0; this error number tells them apart.
    XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
    return 0;
}

namespace {
// The sorted keys or values; the other array is freed.
X_PTR *SortedWords(XutHash table, X_INT4 *count, XutHashCompareFunc compare,
                   XutHashFilterFunc filter, bool want_keys) {
    if (table == nullptr || count == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        if (count != nullptr)
            *count = 0;
        return nullptr;
    }
    // SortedEntries sets both pointers on every path, so the pair can be freed and returned
    // without a further check. The caller frees the returned array; its elements are the table's
    // own keys or values.
    X_PTR *keys;
    X_PTR *values;
    *count = SortedEntries(table, compare, filter, &keys, &values);
    X_FREE(want_keys ? values : keys);
    return want_keys ? keys : values;
}
} // namespace

X_PTR *XutHashSort(XutHash table, X_INT4 *count, XutHashCompareFunc compare,
                   XutHashFilterFunc filter) {
    return SortedWords(table, count, compare, filter, false);
}

X_PTR *XutHashSortKeys(XutHash table, X_INT4 *count, XutHashCompareFunc compare,
                       XutHashFilterFunc filter) {
    return SortedWords(table, count, compare, filter, true);
}

X_INT4 XutHashSortTraverse(XutHash table, XutHashValueFunc func, X_PTR arg,
                           XutHashCompareFunc compare, XutHashFilterFunc filter) {
    if (table == nullptr || func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    X_INT4 count = 0;
    // The loop runs over a separate array of values in key order, so changes to the chains made by
    // func do not disturb it. A value that func frees early must not come up again later.
    X_PTR *values = XutHashSort(table, &count, compare, filter);
    X_INT4 result = 0;
    for (X_INT4 i = 0; i < count && result == 0; ++i)
        result = func(values[i], arg);
    X_FREE(values);
    return result;
}

void XutHashReset(XutHash table, XutHashTraverseFunc func, X_PTR arg) {
    if (func == nullptr) {
        // Nothing to call per entry, and the entries go with their blocks.
        std::memset(table->buckets, 0,
                    sizeof(XutHashBucketStruct *) * static_cast<X_SIZE>(table->bucket_count));
        FreeBlocks(table);
        table->entry_count = 0;
        table->collisions = 0;
        // Reference counting is switched off as well; a table that is reused must have it set
        // again.
        table->reference_counted = 0;
        return;
    }
    // func's result is ignored here, unlike in XutHashTraverse, so every entry is visited.
    for (X_INT4 i = 0; i < table->bucket_count; ++i) {
        XutHashBucketStruct *entry = table->buckets[i];
        table->buckets[i] = nullptr;
        while (entry != nullptr) {
            XutHashBucketStruct *next = entry->next;
            if (func != nullptr)
                func(entry->key, entry->value, arg);
            entry = next;
        }
    }
    // Has to wait until the last callback, because the entries being walked live in these blocks.
    FreeBlocks(table);
    table->entry_count = 0;
    table->collisions = 0;
    table->reference_counted = 0;
}

void XutHashResetFreeKey(XutHash table) {
    XutHashReset(table, FreeKey, nullptr);
}
void XutHashResetFreeValue(XutHash table) {
    XutHashReset(table, FreeValue, nullptr);
}
void XutHashResetFreeKeyValue(XutHash table) {
    XutHashReset(table, FreeKeyValue, nullptr);
}

void XutHashDestroy(XutHash table, XutHashTraverseFunc func, X_PTR arg) {
    // Runs the callbacks and frees the blocks while the bucket array still exists. Table must not
    // be NULL.
    XutHashReset(table, func, arg);
    X_FREE(table->buckets);
    table->buckets = nullptr;
    X_FREE(table);
}

void XutHashDestroyFreeKey(XutHash table) {
    XutHashDestroy(table, FreeKey, nullptr);
}
void XutHashDestroyFreeValue(XutHash table) {
    XutHashDestroy(table, FreeValue, nullptr);
}
void XutHashDestroyFreeKeyValue(XutHash table) {
    XutHashDestroy(table, FreeKeyValue, nullptr);
}

X_INT4 XutHashGetSize(XutHash table) {
    return table->entry_count;
}
X_INT4 XutHashGetCollisions(XutHash table) {
    return table->collisions;
}
X_INT4 XutHashGetReferenceCounted(XutHash table) {
    return table->reference_counted;
}
XutHashFunc XutHashGetHashFunc(XutHash table) {
    return table->hash;
}
XutHashTestFunc XutHashGetTestFunc(XutHash table) {
    return table->test;
}

X_BOOL XutHashSetReferenceCounted(XutHash table, X_INT4 flag) {
    if (table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The flag can be changed only while the table is empty, so all entries are added under one
    // rule.
    if (table->entry_count > 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    table->reference_counted = flag;
    return TRUE;
}

void XutHashDump(XutHash table, XutHashPrintFunc print) {
    if (print == nullptr)
        print = XutDebug;
    X_INT4 non_empty = 0;
    for (X_INT4 i = 0; i < table->bucket_count; ++i)
        if (table->buckets[i] != nullptr)
            ++non_empty;
    auto chain_length = [table](X_INT4 i) {
        long n = 0;
        for (XutHashBucketStruct *e = table->buckets[i]; e != nullptr; e = e->next)
            ++n;
        return n;
    };
    // bucket_count is at least 2, so this division needs no guard, unlike the one by non_empty
    // below.
    double mean_all = static_cast<double>(table->entry_count) / table->bucket_count;
    double sum_all = 0.0;
    for (X_INT4 i = 0; i < table->bucket_count; ++i) {
        // Example: 8 buckets with chains of 2, 1 and 1 have mean 0.5 and squared deviations adding
        // up to 4, so the deviation is the root of 4 / 8, about 0.71. Over the three used buckets
        // the mean is 1.33 and the deviation about 0.47.
        double d = static_cast<double>(chain_length(i)) - mean_all;
        sum_all += d * d;
    }
    double dev_all = std::sqrt(sum_all / table->bucket_count);
    // Without entries there is nothing to average over: both figures are 0.
    double mean_used = non_empty > 0 ? static_cast<double>(table->entry_count) / non_empty : 0.0;
    double sum_used = 0.0;
    for (X_INT4 i = 0; i < table->bucket_count; ++i) {
        if (table->buckets[i] == nullptr)
            continue;
        double d = static_cast<double>(chain_length(i)) - mean_used;
        sum_used += d * d;
    }
    double dev_used = non_empty > 0 ? std::sqrt(sum_used / non_empty) : 0.0;

    print("*** Dumping Hash Table ***\n");
    print("  Size = %ld, Num Entries = %ld, Max Entries = %ld, Collisions = %ld\n",
          static_cast<long>(table->bucket_count), static_cast<long>(table->entry_count),
          static_cast<long>(table->max_entries), static_cast<long>(table->collisions));
    // Each figure is printed by its own call, so one XutRealToStr result is used before the next
    // is requested.
    print("  All Buckets: Avg Size = %s", XutRealToStr(mean_all));
    print(", Std Dev = %s\n", XutRealToStr(dev_all));
    print("  Non-Empty Buckets (%ld): Avg Size = %s", static_cast<long>(non_empty),
          XutRealToStr(mean_used));
    print(", Std Dev = %s\n", XutRealToStr(dev_used));
    for (X_INT4 i = 0; i < table->bucket_count; ++i) {
        print("  Bucket %ld has %ld entries\n", static_cast<long>(i), chain_length(i));
        for (XutHashBucketStruct *e = table->buckets[i]; e != nullptr; e = e->next) {
            char text[32];
            print("    %s\t%lx\n", KeyText(table, e->key, text),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e->value)));
            if (table->reference_counted)
                print("    ref_count: %d\n", static_cast<int>(e->ref_count));
        }
    }
}
