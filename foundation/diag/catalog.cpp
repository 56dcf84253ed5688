// Message catalogs: numbered texts read once per file and shared by the process.
#include "foundation/diag/catalog.h"

#include <plexcore/ut/catalog.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/config/option.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"

// Keeps numbered message texts in memory and hands them out by number. A catalog points to a file
// record, and catalogs naming the same file share one record, counted by its users and kept on a
// process-wide list. Creating a record reads the file line by line into entries of a hash table
// keyed by message number; lookups then go from catalog to record to table. A text is admitted
// only if its printf conversions suit the arguments listed for its number. Options can be bound to
// a catalog to change its file and flags.
struct XutCatFileRecStruct {
    // The links stay at the front, because the list calls are given the record itself as a list
    // node.
    XutCatFileRecStruct *left; // links of the process-wide list of catalog files
    XutCatFileRecStruct *right;
    XutHash table; // number -> msgkey
    X_INT4 ref_count;
    X_INT4 loaded; // 1 once the file was found
    X_STR name;
};

struct XutCatStruct {
    XutCatFileRec file;
    X_INT4 ref_count;
    X_INT4 flags;
};

namespace {

constexpr X_INT4 kTableSize = 10000;

// The loaded catalog files, in order of loading; under the process mutex.
XutDq files = nullptr;

using plex::core::CopyN;

// The number itself is the key, held in the pointer value, so there is no key storage to free.
X_PTR NumberKey(X_INT4 number) {
    return reinterpret_cast<X_PTR>(static_cast<intptr_t>(number));
}

// Makes the list on first use. The caller must hold the process mutex, here and in the two
// functions below.
XutCatFileRec FirstFile() {
    if (files == nullptr && !XutDqOpen(&files))
        return nullptr; // error 30
    return static_cast<XutCatFileRec>(XutDqFirst(files));
}

// The list is a ring through its header, so a right link that leads back to the header means the
// end.
XutCatFileRec NextFile(XutCatFileRec f) {
    void *next = f->right;
    return next == static_cast<void *>(files) ? nullptr : static_cast<XutCatFileRec>(next);
}

XutCatFileRec FileOfName(const char *name) {
    for (XutCatFileRec f = FirstFile(); f != nullptr; f = NextFile(f))
        if (std::strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

// Also used on a half-built entry, whose missing strings are null. The text field is not freed, as
// it points into complete_line.
void FreeEntry(msgkey *e) {
    X_FREE(e->vendor);
    X_FREE(e->product);
    X_FREE(e->complete_id);
    X_FREE(e->complete_line);
    X_FREE(e);
}

X_INT4 FreeEntryOfTable(X_PTR /*key*/, X_PTR value, X_PTR /*arg*/) {
    FreeEntry(static_cast<msgkey *>(value));
    return 0;
}

// Copes with a record whose table or name was not made, so a failed create can use it too.
void FreeFileRec(XutCatFileRec f) {
    if (f->table != nullptr)
        XutHashDestroy(f->table, FreeEntryOfTable, nullptr);
    X_FREE(f->name);
    X_FREE(f);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A strict decimal number that fits 32 bits and is not 0; otherwise 0.
X_INT4 ParseNumber(const char *s, size_t n) {
    // At most 11 digits keep v far below the long long limit, so the range test at the end sees
    // the true value: 2147483647 passes and 2147483648 gives 0.
    if (n == 0 || n > 11)
        return 0;
    long long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9')
            return 0;
        v = v * 10 + (s[i] - '0');
    }
    return v > INT32_MAX ? 0 : static_cast<X_INT4>(v);
}

// Takes one line of a catalog file (line end included) into the table, or reports why not;
// false (error 30) only when the heap refused the entry: the catalog would be incomplete.
bool LoadLine(XutCatFileRec f, const char *line, size_t len) {
    // Splits at the first three dashes: "ABC-XY-00012-E Disk full" gives vendor "ABC", product
    // "XY", number 12, severity 2 and the text "Disk full" with its line end. The id is everything
    // up to the first blank after the severity. Bad lines are reported and skipped, and loading
    // goes on.
    if (len == 0 || line[0] == '#' || line[0] == '\n')
        return true;
    const char *end = line + len;
    const char *vendor = line;
    const char *dash1 = static_cast<const char *>(std::memchr(vendor, '-', len));
    const char *product = dash1 ? dash1 + 1 : nullptr;
    const char *dash2 =
        product ? static_cast<const char *>(std::memchr(product, '-', end - product)) : nullptr;
    const char *numtext = dash2 ? dash2 + 1 : nullptr;
    const char *dash3 =
        numtext ? static_cast<const char *>(std::memchr(numtext, '-', end - numtext)) : nullptr;
    const char *sev = dash3 ? dash3 + 1 : nullptr;
    const char *sev_end = sev;
    if (sev != nullptr)
        while (sev_end < end && !IsBlank(*sev_end) && *sev_end != '\n')
            ++sev_end;
    // A missing dash or an empty part makes the line corrupt; the null tests come first because
    // the later comparisons need the pointers they check.
    if (dash1 == nullptr || dash2 == nullptr || dash3 == nullptr || dash1 == vendor ||
        dash2 == product || dash3 == numtext || sev_end == sev) {
        XutOut("VES-VT-00000-W Corrupt catalog %s: %s", f->name, line);
        return true;
    }
    X_INT4 number = ParseNumber(numtext, dash3 - numtext);
    if (number == 0) {
        XutOut("VES-VT-00000-W Invalid ID %s: %s", f->name, line);
        return true;
    }
    X_INT4 severity = 0;
    // Only the first letter after the third dash decides the severity, though the whole word goes
    // into the id.
    char letter[2] = {*sev, '\0'};
    if (!XutCatSeverityStrToVal(letter, &severity)) {
        XutOut("VES-VT-00000-W Invalid severity %s: %s", f->name, line);
        return true;
    }
    const char *text = sev_end;
    while (text < end && IsBlank(*text))
        ++text;
    // Checked before anything is allocated. The text must end in a null byte, since the check runs
    // to that and not to len.
    if (!plex::ut::CatalogTextFits(number, text)) {
        XutOut("VES-VT-00000-W Unsafe text %s: %s", f->name, line);
        return true;
    }
    auto *e = static_cast<msgkey *>(X_CALLOC(sizeof(msgkey)));
    if (e == nullptr)
        return plex::core::OutOfMemory(false);
    e->vendor = CopyN(vendor, dash1 - vendor);
    e->product = CopyN(product, dash2 - product);
    e->number = number;
    e->severity = severity;
    e->complete_id = CopyN(line, sev_end - line);
    e->complete_line = CopyN(line, len);
    if (e->vendor == nullptr || e->product == nullptr || e->complete_id == nullptr ||
        e->complete_line == nullptr) {
        FreeEntry(e);
        return plex::core::OutOfMemory(false);
    }
    // Shares the storage of complete_line, so one copy serves the display with the id and without
    // it.
    e->text = e->complete_line + (text - line);
    // A number already present keeps its first text; the table reports the duplicate.
    X_INT4 state[X_ERR_STATE_WORDS];
    // The insert fails alike for a duplicate and for lack of memory, and only the error number
    // tells them apart. It is cleared first so that an older memory error is not mistaken for a
    // new one, and the caller's state is put back afterwards.
    XutErrNumSave(state);
    XutErrNumSet(X_ERR_NONE);
    bool inserted = XutHashInsert(f->table, NumberKey(number), e);
    bool refused = !inserted && XutErrNumGet() == X_ERR_NO_MEMORY;
    XutErrNumRestore(state);
    // The table did not take the entry, so it is still owned here.
    if (!inserted)
        FreeEntry(e);
    return refused ? plex::core::OutOfMemory(false) : true;
}

// The entry of a number without printing anything; error 3 or 8 when there is none.
msgkey *FindEntry(XutCat cat, X_INT4 number, bool *never_found) {
    *never_found = false;
    if (cat == nullptr || cat->file == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!cat->file->loaded) {
        *never_found = true;
        return nullptr;
    }
    // A hit leaves the caller's error number as it was; after a miss the one set by the lookup
    // stands.
    X_INT4 saved = XutErrNumGet();
    auto *e = static_cast<msgkey *>(XutHashLookup(cat->file->table, NumberKey(number)));
    if (e != nullptr)
        XutErrNumSet(saved);
    return e;
}

// An option without a value unloads the catalog's file; on another error the catalog stays as it
// is.
void ApplyFilename(X_PTR option, X_PTR /*call_data*/, X_PTR arg) {
    auto cat = static_cast<XutCat>(arg);
    X_STR value = nullptr;
    if (XutOptionGetStr(static_cast<XutOption>(option), &value))
        XutCatFilenameSet(cat, value);
    else if (XutErrNumGet() == X_ERR_VALUE_UNKNOWN)
        XutCatFilenameSet(cat, nullptr);
}

void ApplyFlags(X_PTR option, X_PTR /*call_data*/, X_PTR arg) {
    auto cat = static_cast<XutCat>(arg);
    XutStrListNode *list = nullptr;
    if (XutOptionGetEnumList(static_cast<XutOption>(option), &list)) {
        // Built from zero each time, so an option list that no longer holds "id" turns the flag
        // off.
        X_INT4 flags = 0;
        for (XutStrListNode *n = list; n != nullptr; n = n->next)
            if (n->text != nullptr && strcasecmp(n->text, "id") == 0)
                flags = X_CAT_FLAG_ID;
        cat->flags = flags;
    } else if (XutErrNumGet() == X_ERR_VALUE_UNKNOWN) {
        cat->flags = 0;
    }
}

// The catalog pointer is handed over as the callback's argument, so the binding has to be undone
// before the catalog is freed. Unbind must get the same name, function and catalog.
X_BOOL Bind(XutCat cat, X_CONST_STR option_name, XutCbFunc apply) {
    if (cat == nullptr || option_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A catalog's option must exist to be bound.
    plex::ut::BindResult rc = plex::ut::BindOption(option_name, apply, cat);
    return rc == plex::ut::BindResult::kBound ? TRUE : FALSE;
}

X_BOOL Unbind(XutCat cat, X_CONST_STR option_name, XutCbFunc apply) {
    if (cat == nullptr || option_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return plex::ut::UnbindOption(option_name, apply, cat);
}

} // namespace

namespace plex::ut {

msgkey *CatalogFind(XutCat cat, X_INT4 number) {
    bool never_found;
    return FindEntry(cat, number, &never_found);
}

const char *CatalogDisplayText(XutCat cat, msgkey *entry) {
    return (cat->flags & X_CAT_FLAG_ID) ? entry->complete_line : entry->text;
}

} // namespace plex::ut

XutCat XutCatCreate(X_CONST_STR file_name) {
    auto *cat = static_cast<XutCat>(X_CALLOC(sizeof(XutCatStruct)));
    if (cat == nullptr)
        return plex::core::OutOfMemory<XutCat>(nullptr);
    cat->ref_count = 1;
    if (file_name != nullptr) {
        // A file that cannot be read leaves a catalog without texts; one the heap had no
        // room for fails the creation.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XutErrNumSet(X_ERR_NONE);
        cat->file = XutCatFileCreate(file_name);
        // The error state is cleared before the create, so a memory error seen here comes from
        // this call. It is left standing for the caller, while other failures are wiped by the
        // restore below.
        if (cat->file == nullptr && XutErrNumGet() == X_ERR_NO_MEMORY) {
            X_FREE(cat);
            return nullptr;
        }
        XutErrNumRestore(state);
    }
    return cat;
}

X_BOOL XutCatAddref(XutCat cat) {
    if (cat == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The address of the count serves as the lock's key, so different catalogs do not share one.
    XutResourceLock(&cat->ref_count);
    cat->ref_count++;
    XutResourceUnlock(&cat->ref_count);
    return TRUE;
}

X_BOOL XutCatRelease(XutCat cat) {
    if (cat == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutResourceLock(&cat->ref_count);
    // The new count is read under the lock, so only one of several releasing threads sees 0 and
    // destroys. The lock is given up first, because its key lies in the memory about to be freed.
    X_INT4 left = --cat->ref_count;
    XutResourceUnlock(&cat->ref_count);
    if (left <= 0)
        return XutCatDestroy(cat);
    return TRUE;
}

// Frees the catalog whatever its count says, and gives back its one reference to the file record.
// Code that shares a catalog goes through XutCatRelease.
X_BOOL XutCatDestroy(XutCat cat) {
    if (cat == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (cat->file != nullptr)
        XutCatFileDestroy(cat->file);
    X_FREE(cat);
    return TRUE;
}

X_BOOL XutCatFlagSet(XutCat cat, X_INT4 bits) {
    if (cat == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    cat->flags |= bits;
    return TRUE;
}

X_BOOL XutCatFlagClear(XutCat cat, X_INT4 bits) {
    if (cat == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    cat->flags &= ~bits;
    return TRUE;
}

// A null name, or a file that cannot be loaded, leaves the catalog without a file and still
// returns TRUE. With the same name again the record's count goes from 1 to 2 and back to 1, so its
// entries stay valid.
X_BOOL XutCatFilenameSet(XutCat cat, X_CONST_STR file_name) {
    if (cat == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The new file first: setting the same name again must not unload it on the way.
    XutCatFileRec fresh = file_name != nullptr ? XutCatFileCreate(file_name) : nullptr;
    if (cat->file != nullptr)
        XutCatFileDestroy(cat->file);
    cat->file = fresh;
    return TRUE;
}

// Hands out the record's own string: it must not be freed, and it lasts only as long as the
// record.
X_BOOL XutCatFilenameGet(XutCat cat, X_STR *file_name) {
    if (cat == nullptr || cat->file == nullptr || file_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *file_name = cat->file->name;
    return TRUE;
}

// The entry stays owned by the file record. A number that is not in the table is reported and sets
// the result to null; the other failures leave the result untouched.
X_BOOL XutCatLookup(XutCat cat, X_INT4 number, msgkey **entry) {
    if (cat == nullptr || entry == nullptr || cat->file == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    bool never_found;
    msgkey *e = FindEntry(cat, number, &never_found);
    if (never_found)
        return FALSE;
    if (e == nullptr) {
        XutOut("VES-VT-00000-W String lookup failed for message id %d\n", number);
        *entry = nullptr;
        return FALSE;
    }
    *entry = e;
    return TRUE;
}

// The result points into the entry and must not be changed or freed.
X_BOOL XutCatGetDisplayStr(XutCat cat, msgkey *entry, X_STR *text) {
    if (cat == nullptr || entry == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *text = const_cast<X_STR>(plex::ut::CatalogDisplayText(cat, entry));
    return TRUE;
}

X_BOOL XutCatGetStr(XutCat cat, X_INT4 number, X_STR *text) {
    if (cat == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    msgkey *e = nullptr;
    if (!XutCatLookup(cat, number, &e))
        return FALSE;
    return XutCatGetDisplayStr(cat, e, text);
}

X_BOOL XutCatSeverityStrToVal(X_CONST_STR severity, X_INT4 *value) {
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (severity == nullptr)
        return FALSE;
    static const char letters[] = "ANEWIVD";
    // strchr also matches the terminator of the list, so an empty string is ruled out separately
    // below. The value is the position in the list, whatever the case of the letter: "e" and "E"
    // both give 2.
    const char *at = std::strchr(letters, std::toupper(static_cast<unsigned char>(*severity)));
    if (*severity == '\0' || at == nullptr)
        return FALSE;
    *value = static_cast<X_INT4>(at - letters);
    return TRUE;
}

// Each successful call adds one reference, to be given back with XutCatFileDestroy.
XutCatFileRec XutCatFileCreate(X_CONST_STR file_name) {
    if (file_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Held through the search, the load and the insert, so two threads asking for the same name
    // cannot load it twice.
    plex::ut::ProcessLock lock;
    XutCatFileRec f = FileOfName(file_name);
    if (f != nullptr) {
        f->ref_count++;
        return f;
    }
    if (files == nullptr) {
        return nullptr; // the list of files could not be made: error 30
    }
    f = static_cast<XutCatFileRec>(X_CALLOC(sizeof(XutCatFileRecStruct)));
    if (f == nullptr) {
        return plex::core::OutOfMemory<XutCatFileRec>(nullptr);
    }
    f->table = XutHashCreateInt(kTableSize);
    f->ref_count = 1;
    f->name = f->table != nullptr ? CopyN(file_name, std::strlen(file_name)) : nullptr;
    // A record that fails to load never joins the list, so a later call with the same name tries
    // the file again.
    if (f->name != nullptr && XutCatFileLoad(f)) {
        XutDqRightInsert(f, files->left); // appended: after the last file
    } else {
        FreeFileRec(f);
        f = nullptr;
    }
    return f;
}

// Returns FALSE for a file that is missing or cannot be opened, and when memory runs out midway;
// the creator then throws away the record with what was read so far. Bad lines do not make it
// fail.
X_BOOL XutCatFileLoad(XutCatFileRec f) {
    if (f == nullptr || f->table == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (f->name == nullptr)
        return FALSE;
    if (!XutFileExists(f->name)) {
        XutVerbose("VES-VT-00000-W : The file \"%s\" does not exist\n", f->name);
        return FALSE;
    }
    f->loaded = 1;
    FILE *fp = XutFOpen(f->name, "r");
    if (fp == nullptr) {
        XutVerbose("VES-VT-00000-W File %s exists, but unable to open.\n", f->name);
        return FALSE;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // Whole lines, however long; a carriage return before the line end is dropped.
    bool whole = true;
    while (whole && (n = getline(&line, &cap, fp)) > 0) {
        size_t len = static_cast<size_t>(n);
        // Moves the line end over the carriage return and shortens the line by one: "ab\r\n" of
        // length 4 becomes "ab\n" of length 3.
        if (len >= 2 && line[len - 1] == '\n' && line[len - 2] == '\r') {
            line[len - 2] = '\n';
            line[--len] = '\0';
        }
        whole = LoadLine(f, line, len);
    }
    // getline allocates this buffer with malloc and grows it as needed, so it is released with
    // free, once for the whole loop.
    std::free(line);
    std::fclose(fp);
    return whole ? TRUE : FALSE;
}

X_BOOL XutCatFileDestroy(XutCatFileRec f) {
    if (f == nullptr || f->name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    // Looked up by name, so only a record on the list is counted down.
    XutCatFileRec found = FileOfName(f->name);
    if (found == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    // Detached before it is freed, as the links lie inside the record. The last release also frees
    // the entries, so message pointers from this file end here.
    if (--found->ref_count <= 0) {
        XutDqDetach(files, found);
        FreeFileRec(found);
    }
    return TRUE;
}

X_BOOL XutCatFilenameOptionBind(XutCat cat, X_CONST_STR option_name) {
    return Bind(cat, option_name, ApplyFilename);
}

X_BOOL XutCatFlagsOptionBind(XutCat cat, X_CONST_STR option_name) {
    return Bind(cat, option_name, ApplyFlags);
}

X_BOOL XutCatFilenameOptionUnbind(XutCat cat, X_CONST_STR option_name) {
    return Unbind(cat, option_name, ApplyFilename);
}

X_BOOL XutCatFlagsOptionUnbind(XutCat cat, X_CONST_STR option_name) {
    return Unbind(cat, option_name, ApplyFlags);
}

namespace plex::ut {

namespace msg {

namespace {
// Built from the shared message list, so each number and its argument kinds are written down in
// one place.
constexpr Kinds kAll[] = {
#define PLEX_CATALOG_KINDS(name, number, kinds) {number, kinds},
    PLEX_CATALOG_MESSAGES(PLEX_CATALOG_KINDS)
#undef PLEX_CATALOG_KINDS
};
} // namespace

const Kinds *FindKinds(X_INT4 number) {
    for (const Kinds &k : kAll)
        if (k.number == number)
            return &k;
    return nullptr;
}

const Kinds *AllKinds(X_SIZE *count) {
    *count = sizeof kAll / sizeof kAll[0];
    return kAll;
}

} // namespace msg

// Walks the printf conversions of a catalog text and matches them in order with the kinds listed
// for the number, one letter for each argument. With kinds "sl", "%s has %ld" fits, while "%s has
// %d" and "%ld %s" do not. Using fewer arguments than listed is allowed; using more is not.
bool CatalogTextFits(X_INT4 number, const char *text) {
    const msg::Kinds *listed = msg::FindKinds(number);
    const char *kinds = listed != nullptr ? listed->kinds : nullptr;
    size_t used = 0;
    for (const char *p = text; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        // A width or precision taken from the arguments is never passed.
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        // One test covers both "%*d" and "%.*s", because the digits of width and precision have
        // been skipped by now.
        if (*p == '*')
            return false;
        int longs = 0, shorts = 0;
        bool other_length = false;
        while (*p && std::strchr("hlLqjzt", *p)) {
            if (*p == 'l')
                longs++;
            else if (*p == 'h')
                shorts++;
            else
                other_length = true;
            ++p;
        }
        char conv = *p;
        // A text that ends inside a conversion stops here, before the loop could step past its
        // terminator. %n is refused because it writes through its argument.
        if (conv == '\0' || conv == 'n')
            return false;
        // A number without listed kinds gets only the checks above; its conversions have no types
        // to be compared with.
        if (kinds == nullptr)
            continue;
        if (used >= std::strlen(kinds))
            return false;
        char kind = kinds[used++];
        bool ok = false;
        // The length letters must agree with the argument's real size: 'l' takes exactly one l, as
        // in %ld, 's' takes none, and 'f' allows one l because %lf and %f print the same double.
        if (kind == 's')
            ok = conv == 's' && longs == 0 && shorts == 0 && !other_length;
        else if (kind == 'l')
            ok = std::strchr("diouxX", conv) != nullptr && longs == 1 && shorts == 0 &&
                 !other_length;
        else if (kind == 'f')
            ok = std::strchr("fFeEgGaA", conv) != nullptr && longs <= 1 && shorts == 0 &&
                 !other_length;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace plex::ut
