// Every catalog message number the library raises, with the kinds of its arguments.
//
// Each call of XutOutCat names its number from this list. The catalog loader checks the
// text of each listed number against its kinds ('s' a string, 'l' a long, 'f' a double,
// in order), so a catalog text can never read an argument the call does not pass. A new message
// gets its entry here and its text in zbhome/standard/ves_vt.cat.
#pragma once

#include <plexcore/xtypes.h>

// X(name, number, kinds)
#define PLEX_CATALOG_MESSAGES(X)                                                                   \
    X(kGrammarAfterGroup, 80, "s")                                                                 \
    X(kMsgFieldTypeNoReader, 145, "ll")                                                            \
    X(kGrammarEmptyGroup, 147, "")                                                                 \
    X(kGrammarBadWord, 148, "s")                                                                   \
    X(kPacketEntryType, 146, "ll")                                                                 \
    X(kConnLogWriteFailedNum, 101, "ls")                                                           \
    X(kConnLogWriteFailed, 102, "ss")                                                              \
    X(kConnGmdFileCreateFailed, 142, "ss")                                                         \
    X(kConnGmdUsingMemory, 143, "")                                                                \
    X(kConnGmdFailureBadForm, 120, "")                                                             \
    X(kConnGmdFailure, 121, "ss")                                                                  \
    X(kConnGmdFailureSent, 122, "s")                                                               \
    X(kConnGmdSenderTimeout, 123, "s")                                                             \
    X(kConnGmdReceiverTimeout, 124, "s")                                                           \
    X(kConnGmdReceiverExit, 125, "s")                                                              \
    X(kConnGmdNoReceivers, 126, "")                                                                \
    X(kConnGmdOtherFailure, 127, "s")                                                              \
    X(kConnGmdAckBadForm, 128, "")                                                                 \
    X(kPropExtTypeInvalid, 149, "l")                                                               \
    X(kMsgPrintBadFieldType, 150, "l")                                                             \
    X(kMsgPrintError, 151, "s")                                                                    \
    X(kMsgCompressFailed, 220, "s")                                                                \
    X(kMsgUncompressFailed, 221, "s")                                                              \
    X(kCbStartThreshSet, 5001, "")                                                                 \
    X(kCbStartThreshGet, 5002, "")                                                                 \
    X(kCbCurrentThreshSet, 5003, "")                                                               \
    X(kCbCurrentThreshGet, 5004, "")                                                               \
    X(kCbTypeNoLobe, 5005, "")                                                                     \
    X(kCbDirectTypeList, 5006, "l")                                                                \
    X(kCbDirectTypeLookup, 5007, "l")                                                              \
    X(kCbBadGlobalFlag, 5008, "l")                                                                 \
    X(kCmdAlarm, 5012, "")                                                                         \
    X(kCmdPrintSbrk, 5019, "l")                                                                    \
    X(kCmdSigintWord, 5020, "")                                                                    \
    X(kCmdSigintExtra, 5021, "")                                                                   \
    X(kCmdSetFdLimit, 5022, "")                                                                    \
    X(kCmdFrameCount, 5025, "l")                                                                   \
    X(kCmdFrameCountSet, 5026, "l")                                                                \
    X(kCmdNoValue, 5027, "s")                                                                      \
    X(kCmdTimeSet, 5028, "s")                                                                      \
    X(kCmdNoAlias, 5029, "s")                                                                      \
    X(kHelpFileBad, 5031, "")                                                                      \
    X(kHelpNotFound, 5032, "s")                                                                    \
    X(kHelpCommands, 5033, "")                                                                     \
    X(kHelpNoCommand, 5034, "s")                                                                   \
    X(kHelpOptions, 5035, "")                                                                      \
    X(kHelpNoOption, 5036, "s")                                                                    \
    X(kCmdQuitWord, 5037, "s")                                                                     \
    X(kCmdNoOption, 5038, "s")                                                                     \
    X(kCmdReadOnly, 5039, "s")                                                                     \
    X(kCmdExtraTokens, 5040, "ss")                                                                 \
    X(kCmdOptionExists, 5041, "s")                                                                 \
    X(kCmdCreateExtra, 5042, "ss")                                                                 \
    X(kCmdSourceNoFile, 5046, "")                                                                  \
    X(kStatsCpu, 5048, "s")                                                                        \
    X(kStatsFrames, 5049, "l")                                                                     \
    X(kStatsHeap, 5050, "l")                                                                       \
    X(kStatsSince, 5051, "")                                                                       \
    X(kStatsCpuWall, 5052, "ss")                                                                   \
    X(kStatsFrameRate, 5054, "ls")                                                                 \
    X(kStatsHeapChange, 5055, "l")                                                                 \
    X(kCmdUnaliasUnknown, 5056, "s")                                                               \
    X(kCmdUnsetNoOption, 5057, "s")                                                                \
    X(kCmdUnsetRequired, 5058, "s")                                                                \
    X(kCmdUnsetReadOnly, 5059, "s")                                                                \
    X(kCmdErrWord, 5060, "s")                                                                      \
    X(kCmdErrEnd, 5061, "s")                                                                       \
    X(kCmdErrToken, 5062, "ss")                                                                    \
    X(kCmdErrUsage, 5063, "")                                                                      \
    X(kCmdAliasLoop, 5064, "s")                                                                    \
    X(kCmdUnknown, 5065, "s")                                                                      \
    X(kCmdControlNoList, 5066, "s")                                                                \
    X(kCmdControlRefused, 5067, "s")                                                               \
    X(kCmdFileOpen, 5069, "s")                                                                     \
    X(kCmdNoLocalFile, 5070, "s")                                                                  \
    X(kCmdHistoryEmpty, 5071, "")                                                                  \
    X(kCmdNoRecall, 5072, "s")                                                                     \
    X(kCmdFeedbackValue, 5073, "s")                                                                \
    X(kPutenvRefused, 5076, "")                                                                    \
    X(kHelpNoHome, 5078, "s")                                                                      \
    X(kHelpNoHelp, 5079, "")                                                                       \
    X(kSpawnLineBad, 5080, "s")                                                                    \
    X(kStatsArgs, 5081, "")                                                                        \
    X(kCmdUnsetError, 5082, "l")                                                                   \
    X(kDebugReopenOpen, 5086, "")                                                                  \
    X(kCmdFilePassedOver, 5087, "ss")                                                              \
    X(kDumpOpenFailed, 5088, "")                                                                   \
    X(kBackupFailed, 5097, "s")                                                                    \
    X(kCloseFailed, 5098, "sl")                                                                    \
    X(kFilesDmpOpen, 5100, "")                                                                     \
    X(kCatFileOpen, 5101, "s")                                                                     \
    X(kEditorVi, 5109, "")                                                                         \
    X(kViewNotRegistered, 5113, "ll")                                                              \
    X(kViewReopen, 5114, "s")                                                                      \
    X(kRealIbmExpLow, 5116, "")                                                                    \
    X(kRealIbmExpHigh, 5117, "")                                                                   \
    X(kRealDecExpHigh, 5118, "l")                                                                  \
    X(kRealDecGExpHigh, 5119, "l")                                                                 \
    X(kRealIbmDoubleExpRange, 5120, "")                                                            \
    X(kHashRoundUpOverflow, 5121, "l")                                                             \
    X(kSigArmFailed, 5130, "")                                                                     \
    X(kSigIgnoreFailed, 5131, "")                                                                  \
    X(kLexJumpReport, 5132, "sl")                                                                  \
    X(kLexUnknownKind, 5133, "l")                                                                  \
    X(kLexUnknownEscape, 5134, "sl")                                                               \
    X(kLexSecondFileName, 5135, "s")                                                               \
    X(kLexSecondFileNameIgnored, 5136, "ss")                                                       \
    X(kLexSecondStream, 5137, "")                                                                  \
    X(kLexStringAfterStream, 5138, "")                                                             \
    X(kLexSecondInput, 5139, "")                                                                   \
    X(kLexSecondErrorFunc, 5140, "")                                                               \
    X(kLexSecondErrorArg, 5141, "")                                                                \
    X(kLexUnknownKey, 5142, "l")                                                                   \
    X(kLexPositionUnknown, 5143, "s")                                                              \
    X(kListPosMissing, 5144, "ll")                                                                 \
    X(kOptNotNonNeg, 5147, "s")                                                                    \
    X(kOptNotInt2, 5148, "s")                                                                      \
    X(kOptLogAppend, 5149, "")                                                                     \
    X(kOptLogOpenFailed, 5150, "s")                                                                \
    X(kOptLogOpened, 5151, "ss")                                                                   \
    X(kOptBadIdentifier, 5152, "s")                                                                \
    X(kOptSubjectPrefixSlash, 5153, "ss")                                                          \
    X(kOptSubjectPrefixWild, 5154, "sss")                                                          \
    X(kOptMonitorScopeSlash, 5155, "ss")                                                           \
    X(kOptMonitorScopeWild, 5156, "sss")                                                           \
    X(kOptUniqueSubjectWild, 5157, "sss")                                                          \
    X(kOptRealFmtOverride, 5158, "ss")                                                             \
    X(kOptRealFmtNoPercent, 5159, "s")                                                             \
    X(kOptRealFmtBadConv, 5160, "ss")                                                              \
    X(kOptRealFmtTrailing, 5161, "ss")                                                             \
    X(kOptIllegalEnum, 5162, "ss")                                                                 \
    X(kSpawnFailed, 5164, "s")                                                                     \
    X(kRedirOpenFailed, 5165, "s")                                                                 \
    X(kRedirNoName, 5166, "")                                                                      \
    X(kDaemonNotStarted, 5167, "s")                                                                \
    X(kOptGetNumMissing, 5171, "s")                                                                \
    X(kOptGetNumNotNumeric, 5172, "s")                                                             \
    X(kOptSetMissing, 5173, "s")                                                                   \
    X(kOptUnsetMissing, 5174, "s")                                                                 \
    X(kOptSetNumMissing, 5175, "s")                                                                \
    X(kOptSetNumNotNumeric, 5176, "s")                                                             \
    X(kOptTypeName, 5177, "l")                                                                     \
    X(kOptNoTimeConverter, 5178, "s")                                                              \
    X(kOptFreeBadType, 5181, "ls")                                                                 \
    X(kOptPrintBadType, 5182, "ls")                                                                \
    X(kOptBoolText, 5183, "ss")                                                                    \
    X(kOptParseBadType, 5184, "ls")                                                                \
    X(kOptCreateNoType, 5185, "s")                                                                 \
    X(kOptCreateBadType, 5186, "ss")                                                               \
    X(kOptSetNumList, 5187, "s")                                                                   \
    X(kOptSetBadType, 5188, "l")                                                                   \
    X(kOptGetValueMissing, 5189, "s")                                                              \
    X(kStrToIntInvalid, 5191, "")                                                                  \
    X(kThreadDupHandle, 5193, "")                                                                  \
    X(kStrToRealInvalid, 5194, "")                                                                 \
    X(kTimeDayNotWhole, 5195, "s")                                                                 \
    X(kTimeDayRange, 5196, "l")                                                                    \
    X(kTimeMonthName, 5197, "s")                                                                   \
    X(kTimeYearNotWhole, 5198, "s")                                                                \
    X(kTimeYearRange, 5199, "l")                                                                   \
    X(kTimeHourNotWhole, 5200, "s")                                                                \
    X(kTimeHourRange, 5201, "l")                                                                   \
    X(kTimeMinuteNotWhole, 5202, "s")                                                              \
    X(kTimeMinuteRange, 5203, "l")                                                                 \
    X(kTimeSecondRange, 5204, "s")                                                                 \
    X(kTimeExtraText, 5205, "s")                                                                   \
    X(kTimeAscDay, 5208, "s")                                                                      \
    X(kTimeSecond, 5209, "s")                                                                      \
    X(kTimeFullMonth, 5210, "s")                                                                   \
    X(kTimeFullDayNotWhole, 5211, "s")                                                             \
    X(kTimeFullDayRange, 5212, "l")                                                                \
    X(kTimeFullHourNotWhole, 5213, "s")                                                            \
    X(kTimeFullHourRange, 5214, "l")                                                               \
    X(kTimeFullMinuteNotWhole, 5215, "s")                                                          \
    X(kTimeFullMinuteRange, 5216, "l")                                                             \
    X(kTimeFullYearNoDate, 5217, "s")                                                              \
    X(kTimeFullAfterYear, 5218, "s")                                                               \
    X(kTimeFullYearNotWhole, 5219, "s")                                                            \
    X(kTimeFullYearRange, 5220, "l")                                                               \
    X(kTimeHmsHourNotWhole, 5221, "s")                                                             \
    X(kTimeHmsHourRange, 5222, "l")                                                                \
    X(kTimeHmsMinuteNotWhole, 5223, "s")                                                           \
    X(kTimeHmsMinuteRange, 5224, "l")                                                              \
    X(kScmNotOpened, 5227, "")                                                                     \
    X(kServiceExists, 5228, "s")                                                                   \
    X(kServiceNotCreated, 5229, "s")                                                               \
    X(kServiceInstalled, 5230, "s")                                                                \
    X(kServiceMissing, 5232, "s")                                                                  \
    X(kServiceNotOpened, 5233, "s")                                                                \
    X(kServiceStopping, 5234, "s")                                                                 \
    X(kServiceStopped, 5235, "s")                                                                  \
    X(kServiceNotStopped, 5236, "s")                                                               \
    X(kServiceRemoved, 5237, "s")                                                                  \
    X(kServiceNotRemoved, 5238, "s")                                                               \
    X(kDaemonInstallArgument, 5239, "s")                                                           \
    X(kFrameOverrun, 5241, "s")                                                                    \
    X(kJumpDefault, 5242, "")                                                                      \
    X(kBadTypeMask, 5243, "l")                                                                     \
    X(kNoLoginName, 5245, "")                                                                      \
    X(kNoUsername, 5246, "")                                                                       \
    X(kExpectFailed, 5250, "ssl")                                                                  \
    X(kExpectState, 5251, "")                                                                      \
    X(kSupportMissing, 5252, "s")                                                                  \
    X(kNoSupport, 5253, "sss")                                                                     \
    X(kDebugCreateFailed, 5257, "s")                                                               \
    X(kDebugReopenFailed, 5258, "s")                                                               \
    X(kSocketKeepAlive, 5259, "l")                                                                 \
    X(kSocketDirNotMade, 5261, "s")                                                                \
    X(kSocketBadAddress, 5262, "s")                                                                \
    X(kSocketNoText, 5263, "s")                                                                    \
    X(kSocketNoTextAddress, 5264, "l")                                                             \
    X(kSocketNotCanonical, 5265, "s")                                                              \
    X(kSocketRecvWaitFailed, 5266, "")                                                             \
    X(kSocketServerReuse, 5268, "")                                                                \
    X(kSocketServerLinger, 5269, "")                                                               \
    X(kSocketServerKeepAlive, 5270, "")                                                            \
    X(kSocketServerNoDelay, 5271, "")                                                              \
    X(kSocketClientLinger, 5272, "")                                                               \
    X(kSocketClientKeepAlive, 5273, "")                                                            \
    X(kSocketClientNoDelay, 5274, "")                                                              \
    X(kSocketBcastNode, 5279, "s")                                                                 \
    X(kSocketBcastRefused, 5280, "")                                                               \
    X(kThreadStackList, 5363, "")                                                                  \
    X(kCompressorStats, 5364, "sslf")                                                              \
    X(kSocketAccept, 5365, "sls")                                                                  \
    X(kLinkNameNotExpanded, 179, "ss")                                                             \
    X(kCacheTypesNotCreated, 188, "")                                                              \
    X(kSrvDiscoverStart, 76, "s")                                                                  \
    X(kSrvDiscoverSend, 78, "")                                                                    \
    X(kSrvDiscoverWait, 79, "")                                                                    \
    X(kSrvDiscoverNoToken, 83, "")                                                                 \
    X(kSrvDiscoverOld, 84, "ll")                                                                   \
    X(kSrvDiscoverNoServer, 85, "")                                                                \
    X(kSrvDiscoverReply, 86, "s")                                                                  \
    X(kSrvDiscoverEnd, 87, "")                                                                     \
    X(kSrvConnecting, 88, "ss")                                                                    \
    X(kSrvConnectDriver, 89, "s")                                                                  \
    X(kSrvConnectFailed, 90, "s")                                                                  \
    X(kSrvConnectInfo, 91, "s")                                                                    \
    X(kSrvConnectRefused, 92, "")                                                                  \
    X(kSrvNotStarted, 93, "s")                                                                     \
    X(kSrvStarting, 94, "s")                                                                       \
    X(kSrvSubscribed, 95, "s")                                                                     \
    X(kSrvUniqueSubscribed, 96, "s")                                                               \
    X(kSrvWarmToFull, 97, "")                                                                      \
    X(kSrvWarmToFullFailed, 98, "")                                                                \
    X(kSrvConnInProgress, 103, "")                                                                 \
    X(kSrvGmdNackBadForm, 105, "")                                                                 \
    X(kSrvDiscoverBadPort, 106, "s")                                                               \
    X(kSrvDiscoverNotTerminated, 107, "s")                                                         \
    X(kSrvStartCommand, 114, "s")                                                                  \
    X(kSrvStartTimeout, 115, "s")                                                                  \
    X(kSrvRandomTooFew, 116, "")                                                                   \
    X(kSrvControlBadForm, 117, "")                                                                 \
    X(kSrvGmdFailureBadForm, 118, "")                                                              \
    X(kSrvStartFailed, 119, "s")                                                                   \
    X(kSrvSubscribeFailed, 178, "ss")                                                              \
    X(kSrvCredentialsFailed, 180, "s")                                                             \
    X(kSrvSubscribeResultBadForm, 218, "")                                                         \
    X(kSrvAsyncSubscribeFailed, 219, "ss")

namespace plex::ut::msg {

// The enum is unscoped, so each name is a plain constant in this namespace and converts to X_INT4
// without a cast. Every value is written out in its entry, never counted from the one before: the
// list opens with 80, 145, 147, 148, 146, and moving an entry changes no number. The compiler
// rejects a name listed twice but accepts two names with one number, so a new entry's number has
// to be checked against the list by hand. Two entries sharing a number could not be told apart by
// FindKinds, which is given nothing but the number.
enum : X_INT4 {
// Turns one list entry into one enumerator: X(kMsgCompressFailed, 220, "s") becomes
// kMsgCompressFailed = 220 and a comma. The kinds are dropped here, but the parameter must stay
// because the list hands three arguments to whatever macro it is given. The comma after the last
// entry is allowed before an enum's closing brace, so the last entry needs no special case. The
// macro is undefined straight after the expansion and does not reach the files that include this
// header, while the list macro stays defined and can be expanded again with another macro that
// keeps the kinds.
#define PLEX_CATALOG_ENUM(name, number, kinds) name = number,
    // The helper is passed by its bare name; a macro that takes arguments is not expanded until a
    // parenthesis follows it, which happens inside the list. So it must be defined at this point,
    // not where the list is written. The whole list is one logical line: each entry but the last
    // ends in a backslash, and an entry added after the last one needs a backslash put on the line
    // above it. A line comment inside the list would swallow all entries after it, since lines are
    // joined before comments are removed. Compilers may report a bad entry at this line.
    PLEX_CATALOG_MESSAGES(PLEX_CATALOG_ENUM)
#undef PLEX_CATALOG_ENUM
};

// One list entry as data for run time, where the enumerator names no longer exist and a message is
// known by its number alone. The entry for kConnLogWriteFailedNum, for example, is the pair 101
// and "ls". Being a plain aggregate, it can be filled from braces in member order, so swapping the
// two members would break such initialisers. It has no destructor and copies share the kinds
// string, so nothing is released through it. The lookup below can give NULL, so its result must be
// tested before either member is read.
struct Kinds {
    // The same value as the enumerator of the entry, and not a position in the list: the first
    // entry has number 80, and the numbers have gaps, such as 5067 followed by 5069. The list is
    // not sorted either. A search in list order that gave up at the first larger number would look
    // for 146, meet 147 and stop, though 146 comes two entries later. Near the end the numbers
    // fall from 5365 back to 179 and lower, so a binary search would need a sorted copy of its
    // own.
    X_INT4 number;
    // One letter for each argument, so the string's length is the argument count: "sslf" for 5364
    // means two strings, a long and a double. Order counts as much as number: 101 has "ls" and
    // 5098 has "sl", and the two are not interchangeable. An empty string is a listed message
    // without arguments, which differs from the NULL that FindKinds gives for an unlisted number.
    // Where arguments travel through an ellipsis, an int is not widened to the long that 'l'
    // stands for and needs a cast at the call, while a float becomes a double by itself.
    const char *kinds;
};

// The kinds of a listed number, or NULL for a number the library never raises.
const Kinds *FindKinds(X_INT4 number);

// The whole list, in order, and its length.
const Kinds *AllKinds(X_SIZE *count);

} // namespace plex::ut::msg
