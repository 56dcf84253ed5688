/* Every public header compiles as C11, and the names used here resolve in the shared
   library. */
#include <plexcore/xut.h>

#include <stdio.h>

int main(void) {
    /* Taking the addresses makes the dynamic linker resolve each name. */
    void (*const fns[])(void) = {
        (void (*)(void))XutErrNumSet,      (void (*)(void))XutErrNumGet,
        (void (*)(void))XutErrNumGetPtr,   (void (*)(void))XutErrNumSetC,
        (void (*)(void))XutErrNumSetOs,    (void (*)(void))XutErrNumSetSocket,
        (void (*)(void))XutErrNumSave,     (void (*)(void))XutErrNumRestore,
        (void (*)(void))XutMalloc,         (void (*)(void))XutFree,
        (void (*)(void))XutMallocCheck,    (void (*)(void))XutFreeCheck,
        (void (*)(void))XutInitThreads,    (void (*)(void))XutProcessMutexLock,
        (void (*)(void))XutGetLibTsdValue, (void (*)(void))XutFatalError,
    };
    for (size_t i = 0; i < sizeof fns / sizeof fns[0]; i++) {
        if (fns[i] == NULL) {
            fprintf(stderr, "name %u did not resolve\n", (unsigned)i);
            return 1;
        }
    }
    XutErrNumSet(7);
    if (XutErrNumGet() != 7)
        return 1;
    void *p = XutMallocCheck(16, "p", __FILE__, __LINE__);
    XutFreeCheck(p, "p", __FILE__, __LINE__);
    puts("1 passed, 0 failed");
    return 0;
}
