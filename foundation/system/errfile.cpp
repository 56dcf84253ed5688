// Error-file reports: numbered entries of a text file printed with the caller's values in
// place of their parameter names, and the library's jump buffer.
#include "foundation/system/errfile.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/errfile.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/out.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/io/filename.h"

namespace {

// Shared by the whole process. Its bytes show whether an application has armed it: all zero before
// any marking, all kDefaultMark after MarkJumpBufferDefault, and anything else once setjmp has
// filled it.
jmp_buf library_jump_buffer;

// A fill that setjmp never leaves behind: it always stores the registers it saves.
constexpr unsigned char kDefaultMark = 0xA5;

// Compares every byte, since a single differing one already means that setjmp has stored a frame.
bool JumpBufferFilledWith(unsigned char fill) noexcept {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&library_jump_buffer);
    for (size_t i = 0; i < sizeof library_jump_buffer; i++)
        if (bytes[i] != fill)
            return false;
    return true;
}

constexpr int kSlots = 10;
// Characters of a file line kept; the rest of a longer line is skipped.
constexpr size_t kLineKept = 254;
// Characters of an expanded output line.
constexpr size_t kOutMax = 255;

// Selects both the member of Value that is in use and the argument type FormatValue passes to
// snprintf, so the three must change together.
enum class Kind { kNone, kText, kReal, kCharacter, kInteger, kLong, kShort };

// Text is not held here; a text slot keeps its own copy in Slot::text.
union Value {
    double real;
    X_INT4 integer;
    long long_integer;
    X_INT2 short_integer;
    char character;
};

// One parameter, filled from two sides: the caller supplies format and value, and the error file
// supplies the name. The two strings are heap copies owned by the slot. The name array is as large
// as a whole kept line, so any name read from one fits.
struct Slot {
    char *format = nullptr;
    char *text = nullptr; // the value of a text slot
    Kind kind = Kind::kNone;
    Value value{};
    char name[kLineKept + 1] = {};
};

// Process-wide and unlocked: callers serialise their reports themselves.
FILE *error_file = nullptr;
// Compared with an index into kSeverities: 0 lets every entry through, 1 drops warnings and 2
// leaves only fatal ones.
X_INT4 severity_threshold = 0;
// 0 selects the novice text and 2 the no_output text; every other value selects expert.
X_INT4 feedback_level = 0;
// How many names the current entry declared, which may differ from the number of values the caller
// stored.
int param_count = 0;
Slot slots[kSlots];

// Nulls the pointers after freeing them, so emptying a slot twice frees nothing twice.
void EmptySlot(Slot &slot) {
    X_FREE(slot.format);
    X_FREE(slot.text);
    slot.format = nullptr;
    slot.text = nullptr;
    slot.kind = Kind::kNone;
    slot.value = Value{};
    slot.name[0] = '\0';
}

void EmptySlots() {
    for (Slot &slot : slots)
        EmptySlot(slot);
}

// A checked parameter format: the stored copy runs from the first "%" on and holds exactly
// one conversion, so that printing the value with it reads one argument of a known type.
struct Format {
    std::string stored;
    Kind kind = Kind::kNone;
};

bool IsConversion(char c) {
    // The test for 0 is needed because strchr also finds the terminator of its own string.
    return c != '\0' && std::strchr("diouxXfeEgGcs", c) != nullptr;
}
bool IsReal(char c) {
    return std::strchr("feEgG", c) != nullptr;
}

bool CheckFormat(const char *format, X_INT4 number, Format *out) {
    const char *from = std::strchr(format, '%');
    if (from == nullptr) {
        std::printf("Format string <%s> for parameter <%ld> is bad.\n", format,
                    static_cast<long>(number));
        return false;
    }
    const char *p = from;
    const char *modifier = nullptr;
    char conversion = '\0';
    int conversions = 0;
    bool bad = false;
    while (*p != '\0' && !bad) {
        if (*p != '%') {
            p++;
            continue;
        }
        // An escaped percent sign is literal text and takes no argument, so it is not counted;
        // "100%%" alone is refused for having no conversion.
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        p++;
        // Flags, width and precision are accepted as characters and digits only. A "*" would take
        // an argument of its own, and it fails the conversion test below.
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            p++;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            p++;
        if (*p == '.') {
            p++;
            while (std::isdigit(static_cast<unsigned char>(*p)))
                p++;
        }
        const char *mod = nullptr;
        // At most one modifier letter is taken, so the second l of "%lld" is seen as a bad
        // conversion.
        if (*p == 'h' || *p == 'l' || *p == 'L')
            mod = p++;
        // This also catches a lone "%" at the end of the string and a second conversion, as in "%d
        // %d".
        if (!IsConversion(*p) || ++conversions > 1) {
            bad = true;
            break;
        }
        modifier = mod;
        conversion = *p++;
    }
    if (bad || conversions != 1) {
        std::printf("Conversion character error in format string <%s> for parameter <%ld>.\n", from,
                    static_cast<long>(number));
        return false;
    }
    const char mod = modifier != nullptr ? *modifier : '\0';
    // Reals are read as plain double, so "%lf" and "%Lf" are both refused. L is refused for
    // integers too, but tolerated for c and s, where the modifier is removed.
    if ((IsReal(conversion) && mod != '\0') ||
        (!IsReal(conversion) && mod == 'L' && conversion != 'c' && conversion != 's')) {
        std::fputs("Invalid size spec in format string.\n", stdout);
        return false;
    }
    out->stored.assign(from);
    // For example "%-10ls" is stored as "%-10s".
    if (conversion == 'c' || conversion == 's') {
        // The value is one byte or narrow text whatever the modifier said.
        if (modifier != nullptr)
            out->stored.erase(static_cast<size_t>(modifier - from), 1);
        out->kind = conversion == 'c' ? Kind::kCharacter : Kind::kText;
    } else if (IsReal(conversion)) {
        out->kind = Kind::kReal;
    } else {
        // The kind follows the modifier, so "%hd", "%ld" and "%d" read a short, a long and an
        // X_INT4 from the address given to XutErrParamSet.
        out->kind = mod == 'h' ? Kind::kShort : mod == 'l' ? Kind::kLong : Kind::kInteger;
    }
    return true;
}

// Replaces the slot with the format and value; false with error 30, the slot unchanged,
// when a copy cannot be made.
bool StoreSlot(int index, const Format &format, const Value &value, const char *text) {
    // Both copies are made before the slot is touched, so a failed allocation loses nothing
    // already stored.
    char *format_copy = static_cast<char *>(X_MALLOC(format.stored.size() + 1));
    char *text_copy = nullptr;
    if (format.kind == Kind::kText && format_copy != nullptr) {
        size_t n = std::strlen(text);
        text_copy = static_cast<char *>(X_MALLOC(n + 1));
        if (text_copy != nullptr)
            std::memcpy(text_copy, text, n + 1);
    }
    if (format_copy == nullptr || (format.kind == Kind::kText && text_copy == nullptr)) {
        X_FREE(format_copy);
        X_FREE(text_copy);
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    std::memcpy(format_copy, format.stored.c_str(), format.stored.size() + 1);
    // The slot's name is left alone, since only the error file sets it.
    Slot &slot = slots[index];
    X_FREE(slot.format);
    X_FREE(slot.text);
    slot.format = format_copy;
    slot.text = text_copy;
    slot.kind = format.kind;
    slot.value = value;
    return true;
}

// One line of the error file: at most kLineKept characters, without its "\n" (and the "\r"
// before it).
struct Line {
    // Go by len and not by the closing 0, as a line of the file may itself contain zero bytes.
    char text[kLineKept + 1];
    size_t len;
    bool newline;
};

// False only at the end of the file with nothing read. An empty line gives true with len 0, and a
// last line without a line end gives true with newline false.
bool ReadLine(FILE *file, Line *line) {
    size_t total = 0;
    int c = EOF;
    int prev = EOF;
    line->len = 0;
    line->newline = false;
    while ((c = std::getc(file)) != EOF) {
        if (c == '\n') {
            line->newline = true;
            break;
        }
        // total counts every character while len counts only those kept, so a long line is still
        // read to its end.
        if (total++ < kLineKept)
            line->text[line->len++] = static_cast<char>(c);
        prev = c;
    }
    if (c == EOF && total == 0)
        return false;
    // The "\r" may be removed only if it was kept. In a line of 255 characters ending in "\r", the
    // 254 kept ones are all text, and shortening would lose one of them.
    if (line->newline && prev == '\r' && total <= kLineKept)
        line->len--;
    line->text[line->len] = '\0';
    return true;
}

// Only the beginning has to match, so "fatal error" counts as "fatal".
bool StartsWith(const char *text, size_t len, const char *word) {
    size_t n = std::strlen(word);
    return len >= n && std::memcmp(text, word, n) == 0;
}

bool StartsWith(const Line &line, const char *word) {
    return StartsWith(line.text, line.len, word);
}

// The decimal number a line starts with (after white space); false when it has none.
bool LeadingNumber(const Line &line, long *value) {
    char *end = nullptr;
    *value = std::strtol(line.text, &end, 10);
    return end != line.text;
}

bool IsSpace(char c) {
    // The cast matters for bytes above 127, which could otherwise reach isspace as negative
    // values.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Appends the slot's value formatted with its format; returns the characters added, cut to
// the room left (room counts the closing 0).
size_t FormatValue(const Slot &slot, char *out, size_t room) {
    // room must be at least 1, since the cut result is room - 1.
    int n = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format was checked when stored: one conversion, of the slot's kind.
    switch (slot.kind) {
    case Kind::kText:
        n = std::snprintf(out, room, slot.format, slot.text);
        break;
    case Kind::kReal:
        n = std::snprintf(out, room, slot.format, slot.value.real);
        break;
    case Kind::kCharacter:
        n = std::snprintf(out, room, slot.format, static_cast<int>(slot.value.character));
        break;
    case Kind::kInteger:
        n = std::snprintf(out, room, slot.format, static_cast<int>(slot.value.integer));
        break;
    case Kind::kLong:
        n = std::snprintf(out, room, slot.format, slot.value.long_integer);
        break;
    case Kind::kShort:
        n = std::snprintf(out, room, slot.format, static_cast<int>(slot.value.short_integer));
        break;
    case Kind::kNone:
        break;
    }
#pragma GCC diagnostic pop
    if (n < 0)
        return 0;
    // snprintf returns the full length even when it cuts: with room 6 and a value of 10 characters
    // it returns 10, but 5 were written.
    return static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// Returns the first declared parameter whose name begins the text, not the longest. Where one name
// begins another, as "file" does "filename", the longer one has to be declared first.
const Slot *ParameterAt(const char *text, size_t len) {
    for (int i = 0; i < param_count; i++) {
        const Slot &slot = slots[i];
        // A declared name without a stored value is passed over, and an empty name is excluded
        // because it would match everything.
        if (slot.format != nullptr && slot.name[0] != '\0' && StartsWith(text, len, slot.name))
            return &slot;
    }
    return nullptr;
}

void PrintText(const char *text, size_t len, bool newline) {
    std::fwrite(text, 1, len, stdout);
    if (newline)
        std::fputc('\n', stdout);
}

// Prints a text line with each "$name" of a declared parameter replaced by its value; the
// expanded text is cut at kOutMax characters and printed as it is, never as a format.
void utErrPrintLine(const Line &line) {
    if (std::memchr(line.text, '$', line.len) == nullptr) {
        PrintText(line.text, line.len, line.newline);
        return;
    }
    // The extra byte holds the 0 that snprintf writes. As o never exceeds kOutMax, FormatValue
    // always has room for at least that byte.
    char out[kOutMax + 1];
    size_t o = 0;
    size_t i = 0;
    auto append = [&](char c) {
        if (o < kOutMax)
            out[o++] = c;
    };
    while (i < line.len) {
        if (line.text[i] != '$') {
            append(line.text[i++]);
            continue;
        }
        const Slot *slot = ParameterAt(line.text + i + 1, line.len - i - 1);
        if (slot != nullptr) {
            // Skips the "$" and the name only: with "file" set to "a.txt", "$file." prints as
            // "a.txt.".
            i += 1 + std::strlen(slot->name);
            o += FormatValue(*slot, out + o, sizeof out - o);
            continue;
        }
        // An unknown "$word" is copied unchanged up to the next white space, including any further
        // "$" inside it. The do loop always takes the "$" itself, so the outer loop moves on.
        do
            append(line.text[i++]);
        while (i < line.len && !IsSpace(line.text[i]));
    }
    PrintText(out, o, line.newline);
}

constexpr const char *kSeparator = "-----";
// Listed from mild to grave; the position is the number compared with severity_threshold.
constexpr const char *kSeverities[] = {"warning", "severe", "fatal"};

// The search and the printing of one entry; the caller rewinds the file afterwards.
void PrintEntryFromFile(FILE *file, X_INT4 number) {
    // Reads an entry in its fixed order: separator, number, severity, parameter count, one name
    // per line, then the text sections. Each step goes on from where the last one left the file,
    // so none can be moved.
    Line line;
    bool found = false;
    while (!found && ReadLine(file, &line)) {
        long value = 0;
        // A separator that is not followed by the wanted number is simply passed over and the
        // search continues.
        if (StartsWith(line, kSeparator) && ReadLine(file, &line) && LeadingNumber(line, &value) &&
            value == number)
            found = true;
    }
    int severity = -1;
    if (found && ReadLine(file, &line)) {
        for (int i = 0; i < 3 && severity < 0; i++)
            if (StartsWith(line, kSeverities[i]))
                severity = i;
    }
    // A missing entry, an unknown severity word and an entry below the threshold all end in the
    // same message.
    if (severity < 0 || severity < severity_threshold) {
        std::printf("Error message not available for error number <%ld>.\n",
                    static_cast<long>(number));
        return;
    }
    const char *start = feedback_level == 0   ? "novice"
                        : feedback_level == 2 ? "no_output"
                                              : "expert";
    // An expert section ends where "novice" begins, so it has to come before the novice one in the
    // file; the other two run to the next separator.
    const char *end = feedback_level == 0 || feedback_level == 2 ? kSeparator : "novice";

    if (!ReadLine(file, &line)) {
        param_count = 0;
        std::fputs("Error reading number of parameters in error file.\n", stdout);
        return;
    }
    // Stays 0 when the line has no number, which means an entry without parameters.
    long count = 0;
    LeadingNumber(line, &count);
    if (count < 0 || count > kSlots) {
        param_count = 0;
        std::printf("Too many parameters <%ld> requested in error file.\n", count);
        return;
    }
    param_count = static_cast<int>(count);
    // The names pair up with the stored values by position: the first name goes with slot 1,
    // whatever the caller meant it for.
    for (int i = 0; i < param_count; i++) {
        if (!ReadLine(file, &line)) {
            std::fputs("Error parsing parameter name in error file.\n", stdout);
            return;
        }
        // The name is the first word of the line, written without the "$" that marks it in the
        // text.
        size_t b = 0;
        while (b < line.len && IsSpace(line.text[b]))
            b++;
        size_t e = b;
        while (e < line.len && line.text[e] != '\0' && !IsSpace(line.text[e]))
            e++;
        std::memcpy(slots[i].name, line.text + b, e - b);
        slots[i].name[e - b] = '\0';
    }
    for (;;) {
        // Reaching the end marker or the end of the file first means that the entry has no section
        // for this level. The start word is tested first, and other lines are skipped.
        if (!ReadLine(file, &line) || (!StartsWith(line, start) && StartsWith(line, end))) {
            std::printf("Requested feedback level unavailable for error number <%ld>.\n",
                        static_cast<long>(number));
            return;
        }
        if (StartsWith(line, start))
            break;
    }
    // The marker line is read but not printed; the end of the file also closes the section.
    while (ReadLine(file, &line) && !StartsWith(line, end))
        utErrPrintLine(line);
}

void PrintEntry(const char *func_name, X_INT4 number) {
    std::printf("\n%s: ", func_name != nullptr ? func_name : "unknown_func_name");
    // The file is opened on first use and then stays open for later reports.
    if (error_file == nullptr && !XutErrOpenFile()) {
        std::fputs("Unable to open error file.\n", stdout);
        return;
    }
    PrintEntryFromFile(error_file, number);
    // Every search starts at the top, and rewind also clears the end-of-file mark that a failed
    // search leaves.
    std::rewind(error_file);
}

// Copies bytes, so the address needs no particular alignment. For text it reads nothing, which
// lets XutErrParamSet pass a null address for that kind.
Value ReadValue(Kind kind, const void *address) {
    Value value{};
    switch (kind) {
    case Kind::kReal:
        std::memcpy(&value.real, address, sizeof value.real);
        break;
    case Kind::kInteger:
        std::memcpy(&value.integer, address, sizeof value.integer);
        break;
    case Kind::kLong:
        std::memcpy(&value.long_integer, address, sizeof value.long_integer);
        break;
    case Kind::kShort:
        std::memcpy(&value.short_integer, address, sizeof value.short_integer);
        break;
    case Kind::kCharacter:
        std::memcpy(&value.character, address, sizeof value.character);
        break;
    case Kind::kText:
    case Kind::kNone:
        break;
    }
    return value;
}

// The next value of a pair, as a formatted-print call passes it.
Value ReadArgument(Kind kind, va_list *args, const char **text) {
    // Variable arguments are promoted, so char and short arrive as int and are narrowed here.
    // Naming the small type in va_arg would be undefined.
    Value value{};
    switch (kind) {
    case Kind::kReal:
        value.real = va_arg(*args, double);
        break;
    case Kind::kInteger:
        value.integer = static_cast<X_INT4>(va_arg(*args, int));
        break;
    case Kind::kLong:
        value.long_integer = va_arg(*args, long);
        break;
    case Kind::kShort:
        value.short_integer = static_cast<X_INT2>(va_arg(*args, int));
        break;
    case Kind::kCharacter:
        value.character = static_cast<char>(va_arg(*args, int));
        break;
    case Kind::kText:
        *text = va_arg(*args, const char *);
        break;
    case Kind::kNone:
        break;
    }
    return value;
}

// Stores the pairs into slots 1, 2, ...; false when a pair was refused.
bool StorePairs(va_list *args) {
    // The pairs end with a null format. Since each format tells the type of the value after it, a
    // refused one makes the rest unreadable and ends the loop.
    for (int position = 1;; position++) {
        const char *format_text = va_arg(*args, const char *);
        if (format_text == nullptr)
            return true;
        // An eleventh pair prints a message but still returns true, so the report goes out with
        // the first ten.
        if (position > kSlots) {
            std::fputs("XutErrReportParams: Too many parameters supplied.\n", stdout);
            return true;
        }
        Format format;
        if (!CheckFormat(format_text, position, &format))
            return false;
        const char *text = nullptr;
        Value value = ReadArgument(format.kind, args, &text);
        if (format.kind == Kind::kText && text == nullptr)
            text = "(null)";
        if (!StoreSlot(position - 1, format, value, text))
            return false;
    }
}

} // namespace

namespace plex::ut {

void MarkJumpBufferDefault() noexcept {
    std::memset(&library_jump_buffer, kDefaultMark, sizeof library_jump_buffer);
}

bool JumpBufferHoldsDefault() noexcept {
    return JumpBufferFilledWith(kDefaultMark);
}

// Used when there is no frame to jump to: prints the catalog message and exits with code 2.
void TakeDefaultJumpAction() {
    XutOutCat(3, msg::kJumpDefault);
    XutExit(2);
}

} // namespace plex::ut

// The caller runs setjmp on this buffer, which replaces the default mark and so arms it for
// XutErrReportParamsJmp.
jmp_buf *XutErrGetJumpBufferPtr(void) {
    return &library_jump_buffer;
}

X_BOOL XutErrOpenFile(void) {
    if (error_file != nullptr)
        return TRUE;
    // ZBERRDIR takes precedence; ZBHOME is read only when it is unset.
    const char *dir = std::getenv("ZBERRDIR");
    if (dir == nullptr)
        dir = std::getenv("ZBHOME");
    if (dir == nullptr) {
        std::printf("XutErrOpenFile: Environment variable %s is not set.\n", "ZBHOME");
        return FALSE;
    }
    // Building the name can throw, so running out of memory is turned into an error number and
    // FALSE here.
    try {
        const std::string name = plex::ut::HomeFileName(dir, "error", "errors", ".txt");
        error_file = std::fopen(name.c_str(), "re");
        if (error_file == nullptr) {
            std::printf("Error opening file \"%s\" \n", name.c_str());
            return FALSE;
        }
    } catch (const std::bad_alloc &) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XutErrCloseFile(void) {
    if (error_file == nullptr)
        return TRUE;
    FILE *file = error_file;
    // Cleared before closing, because a stream may not be used again after fclose even when that
    // fails.
    error_file = nullptr;
    if (std::fclose(file) != 0) {
        std::fputs("Error while closing error file.\n", stdout);
        return FALSE;
    }
    return TRUE;
}

// Returns the new level, not the previous one, and accepts any number.
X_INT4 XutErrSeveritySet(X_INT4 level) {
    return severity_threshold = level;
}
X_INT4 XutErrFeedbackSet(X_INT4 level) {
    return feedback_level = level;
}
X_INT4 XutErrSeverityGet(void) {
    return severity_threshold;
}
X_INT4 XutErrFeedbackGet(void) {
    return feedback_level;
}

// Copies the value at once, so the caller's variable may change before the report. The number
// counts from 1 to 10, and the address must point to the type that the format names.
X_BOOL XutErrParamSet(X_INT4 number, X_CONST_STR format_text, const void *value) {
    if (format_text == nullptr) {
        std::fputs("XutErrParamSet: Format string is NULL.\n", stdout);
        return FALSE;
    }
    if (number < 1 || number > kSlots) {
        std::printf("XutErrParamSet: Parameter number <%ld> must be between <%d> and <%d>.\n",
                    static_cast<long>(number), 1, kSlots);
        return FALSE;
    }
    try {
        Format format;
        if (!CheckFormat(format_text, number, &format))
            return FALSE;
        const char *text = nullptr;
        if (format.kind == Kind::kText) {
            // Null is allowed for text only; the other kinds have to read through the address.
            text = value != nullptr ? static_cast<const char *>(value) : "(null)";
        } else if (value == nullptr) {
            std::fputs("XutErrParamSet: Value is NULL.\n", stdout);
            return FALSE;
        }
        return StoreSlot(number - 1, format, ReadValue(format.kind, value), text) ? TRUE : FALSE;
    } catch (const std::bad_alloc &) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
}

void XutErrClearParams(void) {
    EmptySlots();
}

// Stores the pairs, prints the entry and empties the slots. Slots set earlier with XutErrParamSet
// are used where no pair replaces them. When a pair is refused, neither the entry nor the error
// number is set or printed.
void XutErrVReportParams(X_CONST_STR func_name, X_INT4 error_number, va_list args) {
    va_list pairs;
    // Reading from a copy leaves the caller's own list where it was.
    va_copy(pairs, args);
    bool stored = false;
    try {
        stored = StorePairs(&pairs);
    } catch (const std::bad_alloc &) {
        XutErrNumSet(X_ERR_NO_MEMORY);
    }
    va_end(pairs);
    if (!stored)
        return;
    XutErrNumSet(error_number);
    PrintEntry(func_name, error_number);
    std::fflush(stdout);
    // Done only after printing, which needs the values; the next report then starts with none.
    EmptySlots();
}

void XutErrReportParams(X_CONST_STR func_name, X_INT4 error_number, ...) {
    va_list args;
    va_start(args, error_number);
    XutErrVReportParams(func_name, error_number, args);
    va_end(args);
}

// Reports like XutErrReportParams and then leaves by a jump to the given buffer, or to the
// library's own one when it is null. The frame that ran setjmp must still be active.
void XutErrReportParamsJmp(X_CONST_STR func_name, X_INT4 error_number, jmp_buf buffer, ...) {
    va_list args;
    va_start(args, buffer);
    XutErrVReportParams(func_name, error_number, args);
    // Has to come before the jumps, which never return here.
    va_end(args);
    if (buffer != nullptr)
        longjmp(buffer, 1);
    // Until the application arms it, the library's buffer holds the default mark (or,
    // before XutInit, nothing at all): there is no frame to return to.
    if (plex::ut::JumpBufferHoldsDefault() || JumpBufferFilledWith(0))
        plex::ut::TakeDefaultJumpAction();
    longjmp(library_jump_buffer, 1);
}
