/* Utility foundation: lobes.

   A lobe is a numbered process-wide slot that holds one value per object address, so that
   any layer can hang its own data on an object it does not own. Lobes are declared once and
   never destroyed; the values are copies the lobe keeps until deleted or cleared. The calls
   are safe from any thread once the thread switch is on. */
#ifndef PLEXCORE_UT_LOBE_H
#define PLEXCORE_UT_LOBE_H

#include <plexcore/ut/hash.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* A numbered process-wide slot holding one value per object address: a block of a fixed
   size, or a string (size -1). */
typedef struct XutLobeStruct *XutLobe;

/* Lobes: declared by number with a value size (below 0: X_ERR_VALUE_INVALID) or for
   strings, looked up by number (NULL:
   none), the table of all lobes and a lobe's size. An object's value: its storage (NULL:
   none), set (CheckSet only where none is set yet), copied out, deleted, and every value of
   an object cleared. A NULL argument is X_ERR_NULL_POINTER. */
X_API XutLobe XutLobeDeclare(X_INT4 number, X_INT4 size);
X_API XutLobe XutLobeStringDeclare(X_INT4 number);
X_API XutLobe XutLobeLookup(X_INT4 number);
X_API XutHash XutLobeTable(void);
X_API X_INT4 XutLobeGetSize(XutLobe lobe);
X_API X_PTR XutLobeFindValue(X_PTR object, XutLobe lobe);
X_API X_BOOL XutLobeSet(X_PTR object, XutLobe lobe, X_PTR value);
X_API X_BOOL XutLobeCheckSet(X_PTR object, XutLobe lobe, X_PTR value);
X_API X_BOOL XutLobeGet(X_PTR object, XutLobe lobe, X_PTR out);
X_API X_BOOL XutLobeDelete(X_PTR object, XutLobe lobe);
X_API X_BOOL XutLobeClear(X_PTR object);
/* function(object, value storage, argument) for every value; non-zero ends the walk. */
X_API X_INT4 XutLobeTraverse(XutLobe lobe, XutHashTraverseFunc function, X_PTR argument);

X_END_DECLS

#endif
