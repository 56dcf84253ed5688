// The CPI-C call surface shared by the SNA link and the CPI-C stand-in library: the
// standard's integer and conversation identifier types, the return codes and
// characteristic values the link uses, and the shape of each verb. Every verb takes its
// parameters by address, the conversation identifier first, and ends with the address of
// its return code; the library is loaded at run time and its verbs are found by name.
#pragma once

#include <cstdint>

namespace plex::cpic {

using CmInt = std::int32_t;
// A conversation identifier: eight bytes, preset to "99999999" before the verb that
// fills it.
using ConvId = unsigned char[8];
constexpr int kConvIdSize = 8;

// Return codes.
constexpr CmInt CM_OK = 0;
constexpr CmInt CM_ALLOCATE_FAILURE_NO_RETRY = 1;
constexpr CmInt CM_ALLOCATE_FAILURE_RETRY = 2;
constexpr CmInt CM_TPN_NOT_RECOGNIZED = 9;
constexpr CmInt CM_TP_NOT_AVAILABLE_NO_RETRY = 10;
constexpr CmInt CM_TP_NOT_AVAILABLE_RETRY = 11;
constexpr CmInt CM_DEALLOCATED_ABEND = 17;
constexpr CmInt CM_DEALLOCATED_NORMAL = 18;
constexpr CmInt CM_PRODUCT_SPECIFIC_ERROR = 20;
constexpr CmInt CM_PROGRAM_PARAMETER_CHECK = 24;
constexpr CmInt CM_PROGRAM_STATE_CHECK = 25;
constexpr CmInt CM_RESOURCE_FAILURE_NO_RETRY = 26;
constexpr CmInt CM_RESOURCE_FAILURE_RETRY = 27;
constexpr CmInt CM_UNSUCCESSFUL = 28;
constexpr CmInt CM_OPERATION_INCOMPLETE = 35;
constexpr CmInt CM_OPERATION_NOT_ACCEPTED = 37;

// data_received.
constexpr CmInt CM_NO_DATA_RECEIVED = 0;
constexpr CmInt CM_DATA_RECEIVED = 1;
constexpr CmInt CM_COMPLETE_DATA_RECEIVED = 2;
constexpr CmInt CM_INCOMPLETE_DATA_RECEIVED = 3;
// status_received.
constexpr CmInt CM_NO_STATUS_RECEIVED = 0;
constexpr CmInt CM_SEND_RECEIVED = 1;
constexpr CmInt CM_CONFIRM_RECEIVED = 2;
constexpr CmInt CM_CONFIRM_SEND_RECEIVED = 3;
constexpr CmInt CM_CONFIRM_DEALLOC_RECEIVED = 4;
// Characteristics.
constexpr CmInt CM_BASIC_CONVERSATION = 0;
constexpr CmInt CM_MAPPED_CONVERSATION = 1;
constexpr CmInt CM_NONE = 0;
constexpr CmInt CM_CONFIRM = 1;
constexpr CmInt CM_BUFFER_DATA = 0;
constexpr CmInt CM_SEND_AND_FLUSH = 1;
constexpr CmInt CM_RECEIVE_AND_WAIT = 0;
constexpr CmInt CM_RECEIVE_IMMEDIATE = 1;
constexpr CmInt CM_PREP_TO_RECEIVE_SYNC_LEVEL = 0;
constexpr CmInt CM_PREP_TO_RECEIVE_FLUSH = 1;
constexpr CmInt CM_DEALLOCATE_SYNC_LEVEL = 0;
constexpr CmInt CM_DEALLOCATE_FLUSH = 1;
constexpr CmInt CM_DEALLOCATE_CONFIRM = 2;
constexpr CmInt CM_DEALLOCATE_ABEND = 3;
constexpr CmInt CM_BLOCKING = 0;
constexpr CmInt CM_NON_BLOCKING = 1;

// The shapes of the verbs, by the standard's call names.
using CmBareFn = void (*)(unsigned char *conv, CmInt *rc);                // cmallc cmaccp ...
using CmValueFn = void (*)(unsigned char *conv, CmInt *value, CmInt *rc); // cmsct cmwait ...
using CmTextFn = void (*)(unsigned char *conv, unsigned char *text, CmInt *length, CmInt *rc);
using CmInitFn = void (*)(unsigned char *conv, unsigned char *sym_dest_name, CmInt *rc);
using CmSendFn = void (*)(unsigned char *conv, unsigned char *buffer, CmInt *length,
                          CmInt *rts_received, CmInt *rc);
using CmReceiveFn = void (*)(unsigned char *conv, unsigned char *buffer, CmInt *requested_length,
                             CmInt *data_received, CmInt *received_length, CmInt *status_received,
                             CmInt *rts_received, CmInt *rc);
using CmLocalTpFn = void (*)(unsigned char *tp_name, CmInt *length, CmInt *rc); // cmsltp
// The start-up and clean-up calls: WinCPICStartup(requested version, data area) -> 0 when
// the library is ready; WinCPICCleanup() -> non-zero on success.
struct StartupData {
    std::uint16_t version;
    char description[128];
};
using StartupFn = int (*)(std::uint16_t version, StartupData *data);
using CleanupFn = int (*)();

} // namespace plex::cpic
