// Ring buffer printing through a print function the caller supplies.
#include "foundation/system/ring.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>

#include <cstdint>

using namespace plex::ring;

// Prints ring entries as text through a printf-like function from the caller. One routine writes a
// single entry, its time and then its value by type, and the other two call it: the dump goes over
// a buffer's array slot by slot, the traversal over the entries that WalkSteps finds at each step.
// A null print function sets an error number and prints nothing.
void XutRingPrintRbe(XutRingPrintFunc print, XutRingEntry *entry, X_INT4 type) {
    if (print == nullptr || entry == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return;
    }
    print("Time: %ld.%06ld ", static_cast<long>(entry->time.seconds),
          static_cast<long>(entry->time.microseconds));
    switch (type) {
    case kVoid:
        print("0x%lx\n",
              static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(entry->value.ptr)));
        break;
    case kBoolean:
    case kEnumerated:
    case kInteger:
        print("%ld\n", static_cast<long>(entry->value.word));
        break;
    case kNumeric:
        print("%s\n", XutRealToStr(*static_cast<X_REAL8 *>(entry->value.ptr)));
        break;
    case kFloat:
        print("%s\n", XutRealToStr(static_cast<X_REAL8>(entry->value.real)));
        break;
    case kString: {
        X_PTR text = ValuePtr(entry, type);
        print("%s\n", text != nullptr ? static_cast<X_CONST_STR>(text) : "");
        break;
    }
    // An unlisted type gets its time printed but no value and no line end.
    default:
        break;
    }
}

void XutRingDumpBuffer(XutRingPrintFunc print, XutRingHdr buffer) {
    if (print == nullptr || buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return;
    }
    XutRingHdr h = buffer;
    print("Buffer dump: Name: %s Min span: %ld.%06ld, Incr: %ld.%06ld, size: %ld\n",
          RingName(h->ring), static_cast<long>(h->min_span.seconds),
          static_cast<long>(h->min_span.microseconds), static_cast<long>(h->increment.seconds),
          static_cast<long>(h->increment.microseconds), static_cast<long>(h->size));
    if (Empty(h)) {
        print("Buffer Empty\n");
        return;
    }
    XutTimeStruct span;
    XutRingBufferSpan(h, &span);
    X_INT4 type = RingType(h->ring);
    char type_name[256];
    print("%s: %ld.%06ld, type: %s fixed: %ld, time rep: %ld, value rep: %ld\n",
          (h->flags & kValueRepeat) != 0 ? "Num Entries" : "Actual Span",
          static_cast<long>(span.seconds), static_cast<long>(span.microseconds),
          XutTypeToString(type, type_name), static_cast<long>((h->flags & kFixed) != 0),
          static_cast<long>((h->flags & kTimeRepeat) != 0),
          static_cast<long>((h->flags & kValueRepeat) != 0));
    // Slots after current are unused until the buffer fills. The order is that of the array, not
    // of time: in a full buffer of 4 with current at index 1, entries 1 to 4 are printed in turn,
    // the arrow stands at entry 2 and the oldest is entry 3.
    XutRingEntry *last = Full(h) ? h->start + h->size - 1 : h->current;
    for (XutRingEntry *e = h->start; e <= last; e++) {
        if (e == h->current)
            print("--> ");
        print("Entry: %ld ", static_cast<long>(Index(h, e) + 1));
        XutRingPrintRbe(print, e, type);
    }
}

X_INT4 XutRingPrintTraversal(XutRingPrintFunc print, XutRing ring, const XutTimeStruct *start,
                             const XutTimeStruct *step, const XutTimeStruct *span) {
    if (print == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    // The callback receives one data pointer, so it gets the address of the print parameter, which
    // stays valid because WalkSteps finishes before this function returns. Each line shows the
    // step's time first and then the entry's own.
    WalkSteps(
        ring, start, step, span,
        [](XutRingEntry *e, const XutRingContext *c, X_PTR arg) -> X_INT4 {
            XutRingPrintFunc out = *static_cast<XutRingPrintFunc *>(arg);
            out("%ld.%06ld ", static_cast<long>(c->current_time.seconds),
                static_cast<long>(c->current_time.microseconds));
            XutRingPrintRbe(out, e, RingType(c->ring));
            return 0;
        },
        &print);
    return 0;
}
