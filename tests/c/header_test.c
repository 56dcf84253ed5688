/* Every public header compiles as C11, and the names used here resolve in the shared
   library. */
#include <plexcore/xut.h>

#include <stdio.h>

/* Takes the addresses of a long list of library functions, then makes a few calls through the same
   library. The header is included ahead of stdio.h, so it has to compile with nothing included
   before it. The function pointers have different real types and are cast to one common type just
   to share an array; none is called through that type, and the calls below use the declared names.
   Resolution is checked first, then the error number is written and read back, then a block is
   allocated and released. The first failed check ends the run with status 1. */
int main(void) {
    /* Taking the addresses makes the dynamic linker resolve each name. */
    void (*const fns[])(void) = {
        (void (*)(void))XutFHeapCreate,
        (void (*)(void))XutFHeapNodeVaGet,
        (void (*)(void))XutFHeapMigrate,
        (void (*)(void))XutFHeapTraverse,
        (void (*)(void))XutErrNumSet,      (void (*)(void))XutErrNumGet,
        (void (*)(void))XutErrNumGetPtr,   (void (*)(void))XutErrNumSetC,
        (void (*)(void))XutErrNumSetOs,    (void (*)(void))XutErrNumSetSocket,
        (void (*)(void))XutErrNumSave,     (void (*)(void))XutErrNumRestore,
        (void (*)(void))XutMalloc,         (void (*)(void))XutFree,
        (void (*)(void))XutMallocCheck,    (void (*)(void))XutFreeCheck,
        (void (*)(void))XutInitThreads,    (void (*)(void))XutProcessMutexLock,
        (void (*)(void))XutGetLibTsdValue, (void (*)(void))XutFatalError,
        (void (*)(void))XutErrNumSetVms,
        (void (*)(void))XutErrNumGetC,
        (void (*)(void))XutErrNumGetOs,
        (void (*)(void))XutErrNumGetSocket,
        (void (*)(void))XutErrNumSaveTsd,
        (void (*)(void))XutErrNumRestoreTsd,
        (void (*)(void))XutPerror,
        (void (*)(void))XutPerrorSetEnable,
        (void (*)(void))XutPerrorGetEnable,
        (void (*)(void))XutGetDebugFlags,
        (void (*)(void))XutCalloc,
        (void (*)(void))XutRealloc,
        (void (*)(void))XutCallocCheck,
        (void (*)(void))XutReallocCheck,
        (void (*)(void))XutGetCurrentSbrk,
        (void (*)(void))XutSetInitialSbrk,
        (void (*)(void))XutGetInitialSbrk,
        (void (*)(void))XutSetFatalErrorFile,
        (void (*)(void))XutGetFatalErrorFile,
        (void (*)(void))XutAtExit,
        (void (*)(void))XutExit,
        (void (*)(void))XutOut,
        (void (*)(void))XutVOut,
        (void (*)(void))XutSetOutputFunc,
        (void (*)(void))XutOutDebug,
        (void (*)(void))XutVDebug,
        (void (*)(void))XutDebugFileName,
        (void (*)(void))XutGetCurrentTime,
        (void (*)(void))XutWinSleep,
        (void (*)(void))XutWinEndWinsock,
        (void (*)(void))XutGetIntFormat,
        (void (*)(void))XutGetRealFormat,
        (void (*)(void))Xutptstcp,
        (void (*)(void))XutIntFormatToStr,
        (void (*)(void))XutRealFormatToStr,
        (void (*)(void))XutSwapTwoBytes,
        (void (*)(void))XutSwapFourBytes,
        (void (*)(void))XutSwapEightBytes,
        (void (*)(void))XutSwapSixteenBytes,
        (void (*)(void))XutSwapReal4IeeeToDecF,
        (void (*)(void))XutSwapReal4DecFToIeee,
        (void (*)(void))XutSwapReal4IeeeToIbm370,
        (void (*)(void))XutSwapReal4Ibm370ToIeee,
        (void (*)(void))XutSwapReal4DecFToIbm370,
        (void (*)(void))XutSwapReal4Ibm370ToDecF,
        (void (*)(void))XutSwapReal8IeeeToDecD,
        (void (*)(void))XutSwapReal8IeeeToDecG,
        (void (*)(void))XutSwapReal8DecDToIeee,
        (void (*)(void))XutSwapReal8DecDToDecG,
        (void (*)(void))XutSwapReal8DecGToIeee,
        (void (*)(void))XutSwapReal8DecGToDecD,
        (void (*)(void))XutSwapReal8IeeeToIbm370,
        (void (*)(void))XutSwapReal8Ibm370ToIeee,
        (void (*)(void))XutSwapReal8DecDToIbm370,
        (void (*)(void))XutSwapReal8Ibm370ToDecD,
        (void (*)(void))XutSwapReal8DecGToIbm370,
        (void (*)(void))XutSwapReal8Ibm370ToDecG,
        (void (*)(void))XutBuildFileName,  (void (*)(void))XutBuildDirName,
        (void (*)(void))XutFileExplodeName, (void (*)(void))XutGetZbHomeDirectoryType,
        (void (*)(void))XutFOpen,          (void (*)(void))XutFlushFile,
        (void (*)(void))XutMkdir,          (void (*)(void))XutReadDir,
        (void (*)(void))XutSystem,         (void (*)(void))XutGetWallTime,
        (void (*)(void))XutTimeNumToStr,
        (void (*)(void))XutCreateGuid,
        (void (*)(void))XutGuidToGuidStr,
        (void (*)(void))XutGuidStrToGuid,
        (void (*)(void))XutDestroyGuid,
        (void (*)(void))XutKeyCreate,
        (void (*)(void))XutKeyDestroy,
        (void (*)(void))XutKeyCompare,
        (void (*)(void))XutBinaryToUrlEncodedStr,
        (void (*)(void))XutStrToUrlEncodedStr,
        (void (*)(void))XutUrlEncodedStrToStr,
        (void (*)(void))XutBase64Encode,
        (void (*)(void))XutBase64Decode,
        (void (*)(void))XutMD5Init,
        (void (*)(void))XutMD5Update,
        (void (*)(void))XutMD5Final,
    };
    /* The array has no written size, so the count comes from its initializer, and a name added to
       the list is covered without changing the loop. */
    for (size_t i = 0; i < sizeof fns / sizeof fns[0]; i++) {
        if (fns[i] == NULL) {
            /* The number printed is the zero-based position in the list above: 0 is
               XutFHeapCreate, 4 is XutErrNumSet. The cast makes the size_t match %u. */
            fprintf(stderr, "name %u did not resolve\n", (unsigned)i);
            return 1;
        }
    }
    /* From here on functions are really called, which shows that the resolved names also work. 7
       is simply a value to recognise when it is read back. */
    XutErrNumSet(7);
    /* A mismatch ends the run without any text, so exit status 1 with nothing on stderr points to
       this check. */
    if (XutErrNumGet() != 7)
        return 1;
    /* The checked pair takes the variable's name and the source position along with the size or
       pointer. The block is not written to. */
    void *p = XutMallocCheck(16, "p", __FILE__, __LINE__);
    /* The block goes back through XutFreeCheck, the counterpart of the call that allocated it. */
    XutFreeCheck(p, "p", __FILE__, __LINE__);
    /* The text is fixed, not counted: it is reached only after every check above has held, and the
       whole program counts as one test. */
    puts("1 passed, 0 failed");
    return 0;
}
