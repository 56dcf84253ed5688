/* Basic types of the plexcore66 C interface.

   The fixed-width integer and real types, TRUE and FALSE, and the macros every public
   header uses: X_API marks an exported function, X_BEGIN_DECLS and X_END_DECLS give C
   linkage in C++. The headers compile as C99 and later and as C++. */
#ifndef PLEXCORE_XTYPES_H
#define PLEXCORE_XTYPES_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define X_BEGIN_DECLS extern "C" {
#define X_END_DECLS }
#else
#define X_BEGIN_DECLS
#define X_END_DECLS
#endif

#if defined(__GNUC__)
#define X_API __attribute__((visibility("default")))
#else
#define X_API
#endif

/* Lets the compiler check a printf-style format against its arguments. */
#if defined(__GNUC__)
#define X_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#define X_NORETURN __attribute__((noreturn))
#else
#define X_PRINTF_LIKE(fmt, args)
#define X_NORETURN
#endif

typedef int32_t X_BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef int16_t X_INT2;
typedef int32_t X_INT4;
typedef int64_t X_INT8;
typedef uint16_t X_UINT2;
typedef uint32_t X_UINT4;
typedef uint64_t X_UINT8;
typedef float X_REAL4;
typedef double X_REAL8;
typedef long double X_REAL16;
typedef char *X_STR;
typedef const char *X_CONST_STR;
typedef void *X_PTR;
typedef unsigned char X_UCHAR;
typedef size_t X_SIZE;

#endif
