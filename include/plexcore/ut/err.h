/* Utility foundation: error numbers and texts. */
#ifndef PLEXCORE_UT_ERR_H
#define PLEXCORE_UT_ERR_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Saved error state: library error number, C, operating-system and socket detail. */
#define X_ERR_STATE_WORDS 4

X_API X_INT4 XutErrNumSet(X_INT4 num);
X_API X_INT4 XutErrNumGet(void);
X_API X_INT4 *XutErrNumGetPtr(void);
X_API X_INT4 XutErrNumSetC(X_INT4 detail);
X_API X_INT4 XutErrNumSetOs(X_INT4 detail);
X_API X_INT4 XutErrNumSetSocket(X_INT4 detail);
X_API X_INT4 XutErrNumSetVms(X_INT4 status, X_INT4 secondary);
X_API X_INT4 XutErrNumGetC(void);
X_API X_INT4 XutErrNumGetOs(void);
X_API X_INT4 XutErrNumGetSocket(void);

X_API X_BOOL XutErrNumSave(X_INT4 *state);
X_API X_BOOL XutErrNumRestore(X_INT4 *state);
struct XutLibTsdStruct;
X_API struct XutLibTsdStruct *XutErrNumSaveTsd(X_INT4 *state);
X_API X_BOOL XutErrNumRestoreTsd(X_INT4 *state, struct XutLibTsdStruct *tsd);

X_API X_STR XutErrNumToStr(X_INT4 num);
X_API X_STR XutErrStrGet(void);
X_API X_BOOL XutErrStrCreate(X_INT4 num, X_CONST_STR text);
X_API X_BOOL XutPerror(X_CONST_STR prefix);
X_API X_BOOL XutPerrorSetEnable(X_INT4 flag);
X_API X_BOOL XutPerrorGetEnable(X_INT4 *flag);

X_API X_UCHAR *XutGetDebugFlags(void);

X_END_DECLS

#endif
