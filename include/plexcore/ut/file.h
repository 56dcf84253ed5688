/* Utility foundation: files and file names.

   File names, tests and metadata, a process-wide registry of open files whose openers share
   one stream (each XutOpenFile matched by one XutCloseFile), showing and editing, search
   paths (XutPathCreate, XutPathDestroy) and directory listings (XutOpenDir, XutCloseDir).
   Paths use "/". The registry is safe from any thread once the thread switch is on; a
   path or directory listing belongs to its creator. */
#ifndef PLEXCORE_UT_FILE_H
#define PLEXCORE_UT_FILE_H

#include <plexcore/xtypes.h>

#include <stdio.h>

X_BEGIN_DECLS

/* A file of the process-wide open-files registry; several openers share its stream. */
typedef struct XutFileNodeStruct {
    struct XutFileNodeStruct *left; /* deque links */
    struct XutFileNodeStruct *right;
    X_STR name; /* as given to XutOpenFile */
    X_STR mode;
    FILE *fp;
    X_INT4 ref_count;
    X_INT8 trace_bytes; /* bytes written through traces since opened or cut */
} XutFileNode;

/* One entry of a directory listing. */
#define X_DIR_ENTRY_NAME_SIZE 260
typedef struct XutDirEntryStruct {
    char name[X_DIR_ENTRY_NAME_SIZE];
    X_INT4 type; /* 1 directory, 2 ordinary file, 0 anything else (name empty) */
} XutDirEntry;

typedef struct XutDirStruct *XutDir;
typedef struct XutPathStruct *XutPath;

typedef FILE *(*XutFileOpenFunc)(X_CONST_STR name, X_CONST_STR mode);
typedef int (*XutFileCloseFunc)(FILE *fp);
typedef X_INT4 (*XutFileTraverseFunc)(XutFileNode *node, X_PTR arg);
typedef X_INT4 (*XutPathDirFunc)(X_CONST_STR dir, X_PTR arg);

/* Names */
X_API X_STR XutBuildFileName(X_STR result, X_CONST_STR dir, X_CONST_STR base, X_CONST_STR ext);
X_API X_STR XutBuildDirName(X_STR result, X_CONST_STR dir, X_CONST_STR subdir);
X_API X_BOOL XutHasExtension(X_CONST_STR name, X_CONST_STR ext);
X_API X_BOOL XutBuildBaseName(X_CONST_STR dir, X_CONST_STR base, X_STR *out_base, X_INT4 create);
X_API X_STR XutGetFileName(X_CONST_STR path, X_STR result);
X_API X_BOOL XutFileExplodeName(X_CONST_STR path, X_STR *out_dir, X_STR *out_base, X_STR *out_ext);
X_API X_BOOL XutGetTmpFilePath(X_STR buffer);

/* Tests and metadata */
X_API X_BOOL XutFileExists(X_CONST_STR path);
X_API X_BOOL XutFileWritable(X_CONST_STR path);
X_API int XutDeleteFile(X_CONST_STR path);
X_API X_BOOL XutFileGetSize(X_CONST_STR path, X_INT4 *size);
X_API X_BOOL XutFileGetAccessTimes(X_CONST_STR path, X_REAL8 *atime, X_REAL8 *mtime,
                                   X_REAL8 *ctime);
X_API X_BOOL XutBackupFile(X_CONST_STR path);

/* Open files */
X_API FILE *XutFOpen(X_CONST_STR name, X_CONST_STR mode);
X_API FILE *XutOpenFile(X_CONST_STR name, X_CONST_STR mode);
X_API FILE *XutLookupFile(X_CONST_STR name);
X_API X_BOOL XutFlushFile(FILE *fp);
X_API X_BOOL XutCloseFile(FILE *fp);
X_API X_INT4 XutFileTraverse(XutFileTraverseFunc func, X_PTR arg);
X_API X_BOOL XutSetFileOpenFunc(XutFileOpenFunc func);
X_API X_BOOL XutSetFileCloseFunc(XutFileCloseFunc func);
X_API X_BOOL XutFileExamine(void);

/* Showing and editing */
X_API X_BOOL XutCatFile(X_CONST_STR name);
X_API X_BOOL XutEditFile(X_CONST_STR name, X_INT4 line);
X_API FILE *XutViewFilePtr(FILE *fp);

/* Search paths */
X_API XutPath XutPathCreate(void);
X_API X_BOOL XutPathAddDir(XutPath path, X_CONST_STR dir);
X_API X_BOOL XutPathDeleteDir(XutPath path, X_CONST_STR dir);
X_API X_INT4 XutPathForEachDir(XutPath path, XutPathDirFunc func, X_PTR arg);
X_API X_BOOL XutPathDestroy(XutPath path);
X_API X_STR XutPathFindFile(XutPath path, X_CONST_STR name, X_STR result);

/* Directories */
X_API X_BOOL XutMkdir(X_CONST_STR path);
X_API X_BOOL XutRmdir(X_CONST_STR path);
X_API X_BOOL XutChdir(X_CONST_STR path);
X_API XutDir XutOpenDir(X_CONST_STR path);
X_API X_BOOL XutReadDir(XutDir dir, XutDirEntry *entry);
X_API X_BOOL XutCloseDir(XutDir dir);

/* Kept for other platforms; without effect here. */
X_API X_INT4 XutGetZbHomeDirectoryType(void);
X_API X_INT4 XutMvsDirectoryType(X_CONST_STR name);
X_API X_INT4 XutMvsAccess(X_CONST_STR name, X_INT4 mode);

X_END_DECLS

#endif
