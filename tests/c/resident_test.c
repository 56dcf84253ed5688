/* Loading the library pins it: after dlclose a function pointer taken before still works. */
#include <dlfcn.h>
#include <stdio.h>

typedef int (*set_fn)(int);
typedef int (*get_fn)(void);

int main(void) {
    void *h = dlopen(PLEXCORE66_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (h == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    set_fn set = (set_fn)dlsym(h, "XutErrNumSet");
    get_fn get = (get_fn)dlsym(h, "XutErrNumGet");
    if (set == NULL || get == NULL)
        return 1;
    if (dlclose(h) != 0)
        return 1;
    /* Without the pin the pages would be gone and these calls would fault. */
    set(42);
    if (get() != 42)
        return 1;
    void *again = dlopen(PLEXCORE66_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (again == NULL) {
        fprintf(stderr, "library was unloaded\n");
        return 1;
    }
    return 0;
}
