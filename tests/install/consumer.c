/* Built against the installed headers and library only. */
#include <plexcore/xut.h>

#include <stdio.h>

int main(void) {
    XutErrNumSet(X_ERR_MSG_CORRUPT);
    void *p = XutMallocCheck(32, "p", __FILE__, __LINE__);
    XutFreeCheck(p, "p", __FILE__, __LINE__);
    if (XutErrNumGet() != X_ERR_MSG_CORRUPT)
        return 1;
    /* The compressor plug-in comes from the install's own plug-in folder: the installed
       library knows nothing of the build tree. */
    void *zlib = XutLibraryLoad("zlib", 1);
    if (zlib == NULL) {
        printf("no zlib plug-in: error %d\n", (int)XutErrNumGet());
        return 2;
    }
    puts("consumer ok");
    return 0;
}
