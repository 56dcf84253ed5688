/* Utility foundation: library loading.

   Loading shared libraries by their plain name (N is libN.so, found on the library path and
   in the library's plug-in folder) and looking up their symbols. A library stays loaded
   until XutLibraryUnLoad. Safe from any thread. */
#ifndef PLEXCORE_UT_LOAD_H
#define PLEXCORE_UT_LOAD_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Mode 1 loads the versioned plug-in file of a name ("zlib" is libxzlib50.so); any other
   mode loads the name as given. A name must be plain: letters, digits, "_", "-" and ".". */
X_API X_PTR XutLibraryLoad(X_CONST_STR name, X_INT4 mode);
X_API X_PTR XutLibrarySymbolLookup(X_PTR module, X_CONST_STR symbol);
X_API X_BOOL XutLibraryUnLoad(X_PTR module);

X_END_DECLS

#endif
