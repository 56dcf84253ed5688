/* Links: the properties of a link name.

   A link name may end in "?" and name=value pairs joined by "&". XipcLinkProps is that
   text parsed into names (compared with their case) each with the values given for it, in
   order. A record is shared by reference: XipcLinkPropsCopy adds a holder and each holder
   calls XipcLinkPropsDestroy once; the last one frees it. Holders may live in different
   threads; reading one record from several threads is safe, since nothing changes it
   after creation. */
#ifndef PLEXCORE_CONN_LINKPROPS_H
#define PLEXCORE_CONN_LINKPROPS_H

#include <plexcore/ut/ptrary.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The parsed properties of one link name. */
typedef struct XipcLinkPropsStruct *XipcLinkProps;

/* Called for each name with its values (an XutPtrAry of X_STR, owned by the record);
   a non-zero result stops the traversal. */
typedef X_INT4 (*XipcLinkPropsTraverseFunc)(X_CONST_STR name, XutPtrAry values, X_PTR argument);

/* Parses the text after a link name's "?" into a new record with one holder; NULL with
   X_ERR_NULL_POINTER for a NULL text, X_ERR_NO_MEMORY when memory is refused. Released
   with XipcLinkPropsDestroy. */
X_API XipcLinkProps XipcLinkPropsCreate(X_CONST_STR text);
/* Adds a holder and returns the same record; NULL with X_ERR_NULL_POINTER for NULL. */
X_API XipcLinkProps XipcLinkPropsCopy(XipcLinkProps properties);
/* Drops one holder, freeing the record with the last one; TRUE, or FALSE with
   X_ERR_NULL_POINTER for NULL. */
X_API X_BOOL XipcLinkPropsDestroy(XipcLinkProps properties);

/* The first value of a name: the text (owned by the record), the number read like atoi
   (saturated at the X_INT4 range), or 1 when it is "true" in any case and else 0. FALSE
   with X_ERR_NULL_POINTER for a NULL argument, X_ERR_NOT_FOUND for an absent name. */
X_API X_BOOL XipcLinkPropsGetFirstStr(XipcLinkProps properties, X_CONST_STR name, X_STR *value);
X_API X_BOOL XipcLinkPropsGetFirstInt4(XipcLinkProps properties, X_CONST_STR name, X_INT4 *value);
X_API X_BOOL XipcLinkPropsGetFirstBool(XipcLinkProps properties, X_CONST_STR name, X_INT4 *value);
/* Every value of a name, as the record's own XutPtrAry of X_STR (NULL when absent): TRUE
   when present, else FALSE with X_ERR_NOT_FOUND; X_ERR_NULL_POINTER for a NULL argument. */
X_API X_BOOL XipcLinkPropsGetAllValues(XipcLinkProps properties, X_CONST_STR name,
                                       XutPtrAry *values);
/* Calls the function for each name until one returns non-zero and returns that; 0 with
   X_ERR_END_OF_TRAVERSAL when none did; X_ERR_NULL_POINTER for NULL properties or
   function. */
X_API X_INT4 XipcLinkPropsTraverse(XipcLinkProps properties, XipcLinkPropsTraverseFunc function,
                                   X_PTR argument);

X_END_DECLS

#endif
