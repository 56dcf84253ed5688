// Output: every line the library prints.
#include <plexcore/ut/out.h>

// Without a catalog there is no text for any number, and such a number prints nothing.
X_INT4 XutOutCat(X_INT4 /*level*/, X_INT4 /*msg_num*/, ...) { return 0; }
