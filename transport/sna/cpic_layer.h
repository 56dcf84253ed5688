// The CPI-C call layer: the process's CPI-C library, loaded by name on first use, its
// verbs in one block, and the one gate every verb is called through.
#pragma once

#include <plexcore/conn/sna.h>

#include <atomic>
#include <cstdint>

#include "platform/cpic.h"

namespace plex::sna {

using cpic::CmInt;

// Gate codes, the operation codes of CpicCall.
enum GateCode : CmInt {
    kGateAccept = 1,
    kGateAllocate = 2,
    kGateConfirm = 3,
    kGateConfirmed = 4,
    kGateDeallocate = 5,
    kGateFlush = 6,
    kGateInitialize = 7,
    kGatePrepareToReceive = 8,
    kGateReceive = 9,
    kGateRequestToSend = 10,
    kGateSetConversationType = 11,
    kGateSetDeallocateType = 12,
    kGateSend = 13,
    kGateSetModeName = 14,
    kGateSetPartnerLuName = 15,
    kGateSetPrepareToReceiveType = 16,
    kGateSetReceiveType = 17,
    kGateSetSyncLevel = 18,
    kGateSetSendType = 19,
    kGateSetTpName = 20,
    kGateSpecifyLocalTpName = 21,
    kGateExtractPartnerLuName = 22,
    kGateExtractTpName = 23,
    kGateCleanup = 24,
    kGateWait = 25,
    kGateSetProcessingMode = 26,
    kGateCancel = 30,
};

constexpr int kVerbCount = 26;

// The process's CPI-C library. Exists from the first successful InitCpic on.
struct CpicBlock {
    std::atomic<std::int32_t> use_count{0};
    X_PTR library = nullptr;
    X_UCHAR flags = 0; // bit 7: every entry was found
    void *verbs[kVerbCount] = {};
    cpic::StartupFn startup = nullptr;
    cpic::CleanupFn cleanup = nullptr;
};
constexpr X_UCHAR kBlockComplete = 0x80;

// The block, or NULL while no library is loaded.
CpicBlock *Block() noexcept;
// 0 when the library is ready, 1 when it cannot be loaded, 2 when an entry is missing, or
// the refusal of its start-up.
int InitCpic(X_CONST_STR library, SnaToken *token) noexcept;
// Unloads the library when nothing uses it.
void UnInitCpic() noexcept;

// The verb the gate code calls, or NULL (no library, or a code outside the table).
void *VerbEntry(CmInt code) noexcept;
// Runs the library's clean-up entry, when it has one.
void CallCleanup() noexcept;

// Calls the verb of the gate code with the arguments and the gate's own return-code word,
// again while it answers "retry" (11 or 27), at most five times. 18 (deallocated normally)
// is given as 0.
template <class... Args> CmInt CpicCall(CmInt code, Args *...args) noexcept {
    CmInt rc = cpic::CM_RESOURCE_FAILURE_RETRY;
    if (code == kGateCleanup) {
        CallCleanup();
        rc = cpic::CM_OK;
    } else {
        void *entry = VerbEntry(code);
        for (int calls = 0; calls < 5 && (rc == cpic::CM_TP_NOT_AVAILABLE_RETRY ||
                                          rc == cpic::CM_RESOURCE_FAILURE_RETRY);
             calls++) {
            if (entry == nullptr)
                continue;
            reinterpret_cast<void (*)(Args * ..., CmInt *)>(entry)(args..., &rc);
        }
    }
    return rc == cpic::CM_DEALLOCATED_NORMAL ? cpic::CM_OK : rc;
}

// A new conversation identifier's preset value.
void PresetConvId(unsigned char *conv) noexcept;

} // namespace plex::sna
