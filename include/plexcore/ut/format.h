/* Utility foundation: integer and real data formats.

   Byte-order swaps of 2, 4, 8 and 16-byte values and conversions between the IEEE, DEC
   and IBM 370 real formats, all in place on the caller's memory. The calls keep no state
   and are safe from any thread. */
#ifndef PLEXCORE_UT_FORMAT_H
#define PLEXCORE_UT_FORMAT_H

#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Format codes of this process: integer 0 "LITTLE_ENDIAN" or 1 "BIG_ENDIAN"; real 0
   "DEC_D", 1 "DEC_G", 2 "IEEE", 3 "IBM_370". The names are constants: never free them. */
X_API X_INT4 XutGetIntFormat(void);
X_API X_INT4 XutGetRealFormat(void);
X_API X_INT4 Xutptstcp(void);
X_API X_BOOL XutIntFormatToStr(X_INT4 format, X_CONST_STR *name);
X_API X_BOOL XutRealFormatToStr(X_INT4 format, X_CONST_STR *name);

/* Reverse 2, 4, 8 or 16 bytes in place; return the pointer. */
X_API X_PTR XutSwapTwoBytes(X_PTR value);
X_API X_PTR XutSwapFourBytes(X_PTR value);
X_API X_PTR XutSwapEightBytes(X_PTR value);
X_API X_PTR XutSwapSixteenBytes(X_PTR value);

/* Real converters, in place. src_format is the integer format the value arrives in,
   dst_format the one it leaves in: DEC values go with 0, IBM 370 values with 1, IEEE
   values with either. NULL gives X_ERR_NULL_POINTER; formats that do not fit give
   X_ERR_VALUE_INVALID and leave the value untouched. */
X_API X_BOOL XutSwapReal4IeeeToDecF(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal4DecFToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal4IeeeToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal4Ibm370ToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal4DecFToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal4Ibm370ToDecF(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8IeeeToDecD(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8IeeeToDecG(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8DecDToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8DecDToDecG(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8DecGToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8DecGToDecD(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8IeeeToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8Ibm370ToIeee(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8DecDToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8Ibm370ToDecD(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8DecGToIbm370(X_PTR value, X_INT4 src_format, X_INT4 dst_format);
X_API X_BOOL XutSwapReal8Ibm370ToDecG(X_PTR value, X_INT4 src_format, X_INT4 dst_format);

X_END_DECLS

#endif
