// The CPI-C call layer: loading the library named by option "sna_cpic_lib", the verb
// block, the call gate, and one record sent or received on a conversation.
#include "transport/sna/cpic_layer.h"

#include <plexcore/ut/load.h>
#include <plexcore/ut/out.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "transport/sna/sna_status.h"
#include "transport/sna/sna_trace.h"

namespace plex::sna {
namespace {

namespace cat = plex::ut::msg;
using namespace cpic;

// The verb names in block order, with the gate code of each.
struct Verb {
    // The exported symbol name, as InitCpic looks it up in the loaded library.
    const char *name;
    // What callers pass to CpicCall; VerbEntry searches for it.
    CmInt code;
};
// A row's position is also its index in CpicBlock::verbs: InitCpic fills the block by it and
// VerbEntry reads by it, so a new verb needs a row here and a larger kVerbCount. kGateCleanup has
// no row because CpicCall sends it to CallCleanup instead.
constexpr Verb kVerbs[kVerbCount] = {
    {"cmallc", kGateAllocate},
    {"cmaccp", kGateAccept},
    {"cmcfm", kGateConfirm},
    {"cmcfmd", kGateConfirmed},
    {"cmdeal", kGateDeallocate},
    {"cmflus", kGateFlush},
    {"cminit", kGateInitialize},
    {"cmptr", kGatePrepareToReceive},
    {"cmrcv", kGateReceive},
    {"cmrts", kGateRequestToSend},
    {"cmsct", kGateSetConversationType},
    {"cmsdt", kGateSetDeallocateType},
    {"cmsend", kGateSend},
    {"cmsmn", kGateSetModeName},
    {"cmspln", kGateSetPartnerLuName},
    {"cmsptr", kGateSetPrepareToReceiveType},
    {"cmsrt", kGateSetReceiveType},
    {"cmssl", kGateSetSyncLevel},
    {"cmsst", kGateSetSendType},
    {"cmstpn", kGateSetTpName},
    {"cmsltp", kGateSpecifyLocalTpName},
    {"cmepln", kGateExtractPartnerLuName},
    {"cmetpn", kGateExtractTpName},
    {"cmwait", kGateWait},
    {"cmspm", kGateSetProcessingMode},
    {"cmcanc", kGateCancel},
};

// Published once filled; read without a lock by every caller of the gate.
std::atomic<CpicBlock *> g_block{nullptr};

// Takes the name so that the message tells which entry the library lacks; silent when the catalog
// does not want level 3.
void MissingEntry(const char *name) {
    if (plex::ut::CatalogWants(3))
        XutOutCat(3, cat::kSnaCpicEntryMissing, name);
}

// Bit in SnaReceiveRecord::flags, set when a receive was answered as incomplete. While it is set,
// SnaReceiveData issues no further receive on that record.
constexpr X_UCHAR kReceiveOutstanding = 0x80;

// Confirmed, and its wait when the library left it outstanding.
CmInt AnswerConfirm(unsigned char *conv) {
    // The peer asked for a confirmation and is held until it gets this answer. When the verb is
    // left incomplete, its real outcome arrives in the wait's conversation return code, which then
    // replaces rc.
    CmInt rc = CpicCall(kGateConfirmed, conv);
    if (rc == CM_OPERATION_INCOMPLETE) {
        CmInt conv_rc = CM_OK;
        CpicCall(kGateWait, conv, &conv_rc);
        rc = conv_rc;
    }
    return rc;
}

} // namespace

CpicBlock *Block() noexcept {
    // Pairs with the release store in InitCpic: whoever sees the pointer also sees the filled verb
    // table behind it.
    return g_block.load(std::memory_order_acquire);
}

void *VerbEntry(CmInt code) noexcept {
    CpicBlock *block = Block();
    if (block == nullptr)
        return nullptr;
    // Searched rather than indexed, because codes and rows do not line up: kGateAllocate is 2 but
    // sits in row 0, and kGateCancel is 30 in a table of 26.
    for (int i = 0; i < kVerbCount; i++)
        if (kVerbs[i].code == code)
            return block->verbs[i];
    // CpicCall makes no call on NULL and returns its starting value, CM_RESOURCE_FAILURE_RETRY, so
    // an unloaded library shows up as an error and not as a crash.
    return nullptr;
}

void CallCleanup() noexcept {
    CpicBlock *block = Block();
    if (block != nullptr && block->cleanup != nullptr)
        block->cleanup();
}

void PresetConvId(unsigned char *conv) noexcept {
    std::memcpy(conv, "99999999", kConvIdSize);
}

int InitCpic(X_CONST_STR library, SnaToken *) noexcept {
    Debug("InitCpic: Enter");
    // A block already published counts as ready and the name passed in is not looked at: the
    // library loaded first serves the whole process until UnInitCpic removes it.
    if (Block() != nullptr) {
        Debug("InitCpic: Exit 0");
        return 0;
    }
    // The plain name, not the versioned plug-in form.
    X_PTR module = XutLibraryLoad(library, 0);
    if (module == nullptr) {
        if (plex::ut::CatalogWants(3))
            XutOutCat(3, cat::kSnaCpicLoadFailed, library);
        Debug("InitCpic: Exit 1");
        return 1;
    }
    auto *block = new (std::nothrow) CpicBlock;
    if (block == nullptr) {
        // No block owns the module yet, so it has to be released here.
        XutLibraryUnLoad(module);
        Debug("InitCpic: Exit 1");
        return 1;
    }
    int result = 0;
    for (int i = 0; i < kVerbCount; i++) {
        block->verbs[i] = XutLibrarySymbolLookup(module, kVerbs[i].name);
        if (block->verbs[i] == nullptr) {
            MissingEntry(kVerbs[i].name);
            result = 2;
            // The search stops at the first missing verb, so at most one verb is reported; the
            // start-up and clean-up entries below are still looked up and reported on their own.
            break;
        }
    }
    block->startup = reinterpret_cast<StartupFn>(XutLibrarySymbolLookup(module, "WinCPICStartup"));
    if (block->startup == nullptr) {
        MissingEntry("WinCPICStartup");
        result = 2;
    }
    block->cleanup = reinterpret_cast<CleanupFn>(XutLibrarySymbolLookup(module, "WinCPICCleanup"));
    if (block->cleanup == nullptr) {
        MissingEntry("WinCPICCleanup");
        result = 2;
    }
    // Must be set before UnInitCpic can run, since that unloads through the block.
    block->library = module;
    if (result == 0) {
        // Reached only when all 26 verbs and both library entries were found. The start-up entry
        // is called only then, and what it answers becomes the result, so a refusal takes the same
        // way out as a missing entry.
        block->flags |= kBlockComplete;
        StartupData data;
        std::memset(&data, 0, sizeof data);
        result = block->startup(1, &data);
        On("InitCpic: cpicstartup rc - %ld", static_cast<long>(result));
    }
    // Stored even after a failure, because UnInitCpic finds the block through the published
    // pointer. The use count of a new block is 0, so the call below does unload the library and
    // delete the block.
    g_block.store(block, std::memory_order_release);
    if (result != 0)
        UnInitCpic();
    Debug("InitCpic: Exit bottom");
    return result;
}

void UnInitCpic() noexcept {
    CpicBlock *block = Block();
    // With a use count of 1 or more the block stays loaded and published, and the call changes
    // nothing.
    if (block != nullptr && block->use_count.load() < 1) {
        // The pointer is withdrawn before the library goes, so a later Block() gives NULL and not
        // entries of an unloaded module.
        g_block.store(nullptr, std::memory_order_release);
        XutLibraryUnLoad(block->library);
        delete block;
    }
    Debug("UnInitCpic Done");
}

} // namespace plex::sna

using namespace plex::cpic;
using plex::sna::CpicCall;

// Sends one record and waits for it when the library leaves the send outstanding, so the caller
// gets the final return code and not CM_OPERATION_INCOMPLETE from the send itself. The length goes
// through a local because the gate passes every argument by pointer.
X_INT4 SnaSendData(X_UCHAR *conversation, const void *buffer, X_INT4 length) {
    CmInt size = length;
    CmInt rts = 0;
    // Send_Data takes the buffer as it is; it does not write into it.
    auto *data = static_cast<unsigned char *>(const_cast<void *>(buffer));
    CmInt rc = CpicCall(plex::sna::kGateSend, conversation, data, &size, &rts);
    if (rc == CM_OPERATION_INCOMPLETE) {
        CmInt conv_rc = CM_OK;
        CpicCall(plex::sna::kGateWait, conversation, &conv_rc);
        rc = conv_rc;
    } else if (rc != CM_OK) {
        plex::sna::On("SD-CMSEND error: %ld", static_cast<long>(rc));
    }
    return rc;
}

// Receives one record, in as many verb calls as it takes, and leaves the number of bytes stored in
// received_length. With length 1023 and a record of 1200 bytes, 1023 go to the buffer and the
// other 177 to the scratch area, and received_length ends as 1023.
X_INT4 SnaReceiveData(X_UCHAR *conversation, void *buffer, X_INT4 length,
                      SnaReceiveRecord *record) {
    record->requested_length = length;
    plex::sna::Debug("Entering receive");
    auto *data = static_cast<unsigned char *>(buffer);
    // A record longer than the buffer comes in pieces: they fill the buffer, and what does
    // not fit is received into the scratch area and dropped.
    unsigned char scratch[256];
    CmInt filled = 0;
    CmInt rc = CM_OK;
    for (;;) {
        if ((record->flags & plex::sna::kReceiveOutstanding) == 0) {
            // False from the start when length is 0: everything then goes to the scratch area and
            // filled stays 0.
            bool room = filled < length;
            unsigned char *into = room ? data + filled : scratch;
            CmInt ask = room ? length - filled : static_cast<CmInt>(sizeof scratch);
            rc =
                CpicCall(plex::sna::kGateReceive, conversation, into, &ask, &record->data_received,
                         &record->received_length, &record->status_received, &record->rts_received);
            // Capped at the space left, so filled cannot pass length whatever count the library
            // reports.
            if (room && rc == CM_OK && record->received_length > 0)
                filled += std::min(record->received_length, length - filled);
        }
        plex::sna::Debug("RD: RC = %ld, DRF = %ld, STATUS = %ld, %01X", static_cast<long>(rc),
                         static_cast<long>(record->data_received),
                         static_cast<long>(record->status_received),
                         static_cast<unsigned>(record->flags));
        if (rc == CM_OPERATION_INCOMPLETE) {
            record->flags |= plex::sna::kReceiveOutstanding;
            break;
        }
        if (rc != CM_OK) {
            // CM_UNSUCCESSFUL is returned to the caller like any other code but is not recorded as
            // an error.
            if (rc != CM_UNSUCCESSFUL)
                plex::sna::SnaSetStatus(nullptr, "RD-CMRCV", 1, rc);
            break;
        }
        record->flags &= static_cast<X_UCHAR>(~plex::sna::kReceiveOutstanding);
        CmInt status = record->status_received;
        // The peer has handed over the send turn, so nothing more can be received, whether or not
        // the record was marked complete.
        if (status == CM_SEND_RECEIVED)
            break;
        if (status == CM_CONFIRM_RECEIVED || status == CM_CONFIRM_SEND_RECEIVED ||
            status == CM_CONFIRM_DEALLOC_RECEIVED) {
            rc = plex::sna::AnswerConfirm(conversation);
            if (rc != CM_OK) {
                plex::sna::SnaSetStatus(nullptr, "RD-CMCFMD", 1, rc);
                break;
            }
            // After a plain confirm this side is still the receiver and goes on. The other two
            // kinds pass the send turn or end the conversation, so the loop stops.
            if (status == CM_CONFIRM_RECEIVED)
                continue;
            break;
        }
        // Otherwise only a part, or no data, has come, and the loop receives again.
        if (record->data_received == CM_COMPLETE_DATA_RECEIVED) {
            plex::sna::Debug("receive len: %ld", static_cast<long>(filled));
            break;
        }
    }
    // The verb left the size of its last piece here; the caller needs the total over all pieces.
    record->received_length = filled;
    plex::sna::Debug("Receive exit");
    return rc;
}
