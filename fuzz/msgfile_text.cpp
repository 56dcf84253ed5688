// libFuzzer target for text message files: the input is a stream read to its end through
// XmsgFileCreateFromFile. Each message read is written back (with the header switches
// that read back set) and read again, and the two must hold the same header items and
// fields. A block the writer refuses (a message read by number into a registered type
// whose grammar its fields do not fit) is passed over. A message without a sender comes
// back with the sender text "_null", as the file form has it.
#include <plexcore/xmsg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/msgdump.h"

#include "fuzz/fuzz_support.h"

namespace {

// The message written as text and read back; NULL when the writer refuses it.
Xmsg WrittenAndRead(Xmsg msg) {
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    if (out == nullptr)
        std::abort();
    XmsgFile w = XmsgFileCreateFromFile(out, X_MSG_FILE_WRITE_TEXT);
    bool written = XmsgFileWrite(w, msg);
    if (!written && XutErrNumGet() != X_ERR_FIELD_TYPE_MISMATCH)
        std::abort();
    XmsgFileDestroy(w);
    std::fclose(out);
    Xmsg back = nullptr;
    if (written) {
        FILE *in = fmemopen(text, length, "r");
        XmsgFile r = XmsgFileCreateFromFile(in, X_MSG_FILE_READ);
        if (r == nullptr || !XmsgFileRead(r, &back)) {
            std::fprintf(stderr, "written text does not read back:\n%s\n", text);
            std::abort();
        }
        XmsgFileDestroy(r);
        std::fclose(in);
    }
    std::free(text);
    return back;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = [] {
        // Syntax errors are reported through the output; nobody reads them here.
        XutSetOutputFunc(plex::fuzz::DiscardOutput);
        for (const char *name :
             {"ZBMSGFILEPRIORITY", "ZBMSGFILEDELIVERYMODE", "ZBMSGFILELBMODE",
              "ZBMSGFILEDELIVERYTIMEOUT", "ZBMSGFILEUSERPROP", "ZBMSGFILESENDER"})
            setenv(name, "1", 1);
        XmsgMtLookup("time"); // the built-in types
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    std::string input(reinterpret_cast<const char *>(data), size);
    FILE *in = fmemopen(input.data(), input.size(), "r");
    if (in == nullptr)
        return 0;
    XmsgFile file = XmsgFileCreateFromFile(in, X_MSG_FILE_READ);
    if (file != nullptr) {
        Xmsg msg = nullptr;
        while (XmsgFileRead(file, &msg)) {
            X_STR sender = nullptr;
            if (XmsgGetSender(msg, &sender) && sender == nullptr)
                XmsgSetSender(msg, "_null");
            Xmsg back = WrittenAndRead(msg);
            if (back != nullptr) {
                std::string first = plex::test::DumpMsg(msg);
                std::string second = plex::test::DumpMsg(back);
                if (first != second) {
                    std::fprintf(stderr, "read back differs:\n%s---\n%s", first.c_str(),
                                 second.c_str());
                    std::abort();
                }
                XmsgDestroy(back);
            }
            XmsgDestroy(msg);
        }
        XmsgFileDestroy(file);
    }
    std::fclose(in);
    return 0;
}
