// The open-files registry: one shared stream per file name, backups, editors and viewers.
#include "foundation/io/file.h"
#include "foundation/core/upcalls.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"

namespace {

// All of this is read and written under the process mutex.
XutDq registry = nullptr;
// NULL selects XutFOpen. A hook set here is called by XutOpenFile while the process mutex is held.
XutFileOpenFunc open_hook = nullptr;
// NULL selects fclose. A hook follows the fclose convention: zero for success, with errno
// describing any other result.
XutFileCloseFunc close_hook = nullptr;

// NULL with error 30 when the heap refuses the list.
XutDq Registry() {
    // Created on first use, so callers that only want to look test the registry pointer first and
    // leave it unmade.
    if (registry == nullptr)
        XutDqOpen(&registry);
    return registry;
}

XutFileNode *FirstNode() {
    // Goes through Registry(), so asking for the first node can create the list. A refused list
    // reads as one with no nodes.
    XutDq list = Registry();
    return list != nullptr ? static_cast<XutFileNode *>(XutDqFirst(list)) : nullptr;
}

// The next node, or NULL after the last one.
XutFileNode *NextNode(XutFileNode *node) {
    // The list is a ring: the right link of the last node leads back to the list head. The head is
    // no XutFileNode, so it is recognised by its address and turned into NULL before anyone reads
    // its fields.
    void *next = node->right;
    return next == static_cast<void *>(registry) ? nullptr : static_cast<XutFileNode *>(next);
}

XutFileNode *NodeOfName(const char *name) {
    // Names are compared as text, with no path resolution: "a.txt" and "./a.txt" are two entries
    // even when they lead to the same file.
    for (XutFileNode *n = FirstNode(); n != nullptr; n = NextNode(n))
        if (std::strcmp(n->name, name) == 0)
            return n;
    return nullptr;
}

// A registry node for a file about to be opened: made first, so that a refused allocation
// leaves no file created or backed up. NULL with error 30 when the heap refuses.
XutFileNode *NewNode(const char *name, const char *mode) {
    // Zeroed, so fp stays NULL until AppendNode supplies the stream.
    auto *node = static_cast<XutFileNode *>(X_CALLOC(sizeof(XutFileNode)));
    if (node == nullptr)
        return plex::core::OutOfMemory<XutFileNode *>(nullptr);
    node->name = XutStrDup(name);
    // The mode is copied only once the name has been, so the single test of mode below catches a
    // refusal of either copy.
    node->mode = node->name != nullptr ? XutStrDup(mode) : nullptr;
    if (node->mode == nullptr) {
        X_FREE(node->name);
        X_FREE(node);
        return plex::core::OutOfMemory<XutFileNode *>(nullptr);
    }
    // The first reference belongs to whoever opens the file; XutCloseFile gives it back.
    node->ref_count = 1;
    node->trace_bytes = 0;
    return node;
}

// Links a finished node and hands it the stream. The registry must exist already, which both
// callers make sure of before they allocate the node. Appending keeps traversals in opening order.
void AppendNode(XutFileNode *node, FILE *fp) {
    node->fp = fp;
    XutDqRightInsert(node, Registry()->left); // appended: after the last element
}

// Unlinks before freeing, because the neighbours still point at the node until it is detached. The
// stream is not closed here; XutCloseFile does that first.
void FreeNode(XutFileNode *node) {
    XutDqDetach(registry, node);
    X_FREE(node->name);
    X_FREE(node->mode);
    X_FREE(node);
}

// The editor's command line: the value of option "editor", else EDITOR, else "cat".
std::string EditorName() {
    XutOption opt = XutOptionLookup("editor");
    X_STR value = nullptr;
    // An option set to an empty string counts as unset and falls through to the environment.
    if (opt != nullptr && XutOptionGetStr(opt, &value) && value != nullptr && *value != '\0')
        return value;
    const char *env = std::getenv("EDITOR");
    if (env != nullptr && *env != '\0')
        return env;
    return "cat";
}

// Runs the editor on the file; "vi" cannot be used without a terminal of its own.
X_BOOL RunEditor(const std::string &editor, const char *name, X_INT4 line) {
    if (editor == "vi") {
        XutOutCat(2, plex::ut::msg::kEditorVi);
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    std::string cmd;
    if (editor == "emacs") {
        cmd = "emacs +" + std::to_string(static_cast<long>(line)) + " ";
    } else {
        cmd = editor + " ";
    }
    plex::ut::AppendShellQuoted(cmd, name);
    // Only -1 counts as failure; an editor that ran and returned another status still gives TRUE.
    // The string work above can throw std::bad_alloc, which both callers catch.
    return XutSystem(cmd.c_str()) == -1 ? FALSE : TRUE;
}

// Looks at the first letter alone, so "a", "ab" and "a+b" all qualify.
bool IsAppendMode(const char *mode) {
    return mode[0] == 'a';
}

} // namespace

namespace plex::ut {

XutFileNode *FileNodeOfStream(std::FILE *fp) {
    // Tested directly so that a search does not create the registry.
    if (registry == nullptr)
        return nullptr;
    for (XutFileNode *n = FirstNode(); n != nullptr; n = NextNode(n))
        if (n->fp == fp)
            return n;
    return nullptr;
}

bool FileReopenInPlace(XutFileNode *node, const char *mode) {
    // The new file is opened before the old stream is touched, so a failure here costs the holders
    // nothing.
    std::FILE *fresh = XutFOpen(node->name, mode);
    if (fresh == nullptr)
        return false;
    // Buffered output must go out while the descriptor still leads to the old file; after the
    // switch it would land in the new one.
    std::fflush(node->fp);
    // With the node's stream on descriptor 5 and the fresh one on 7, dup3 makes 5 refer to the
    // newly opened file, and closing the fresh stream then releases 7. The FILE pointer and its
    // descriptor number stay the same for every holder. The close-on-exec flag is not carried over
    // by duplication, so it is asked for again.
    int rc = dup3(fileno(fresh), fileno(node->fp), O_CLOEXEC);
    // Saved at once, since the fclose below may change errno.
    int err = errno;
    std::fclose(fresh);
    if (rc < 0) {
        XutErrNumSetC(err);
        return false;
    }
    // End-of-file and error marks belong to the old file, and so does the stream's idea of its
    // position. Both are reset: to the end for append modes, to the start otherwise.
    std::clearerr(node->fp);
    std::fseek(node->fp, 0, IsAppendMode(mode) ? SEEK_END : SEEK_SET);
    return true;
}

// Reports failures through errno, EEXIST for a name already present and ENOMEM for a refused
// allocation. On false the stream has not been taken over and the caller still has to close it.
bool FileRegister(const char *name, const char *mode, std::FILE *fp) {
    if (Registry() == nullptr) {
        errno = ENOMEM;
        return false;
    }
    if (NodeOfName(name) != nullptr) {
        errno = EEXIST;
        return false;
    }
    XutFileNode *node = NewNode(name, mode);
    if (node == nullptr) {
        errno = ENOMEM;
        return false;
    }
    AppendNode(node, fp);
    return true;
}

std::FILE *FileRefByName(const char *name) {
    std::FILE *fp = nullptr;
    {
        // Finding the node and counting the reference happen under one lock, so another thread
        // cannot close the stream between the two. The mode is not compared, unlike in
        // XutOpenFile.
        ProcessLock lock;
        if (XutFileNode *node = NodeOfName(name); node != nullptr) {
            node->ref_count++;
            fp = node->fp;
        }
    }
    if (fp == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return fp;
}

void AppendShellQuoted(std::string &out, const char *text) {
    out += '\'';
    for (const char *p = text; *p; ++p) {
        // A single quote cannot appear inside a single-quoted shell word, so the word is closed,
        // an escaped quote is added and the word is opened again: it's becomes 'it'\''s'.
        if (*p == '\'')
            out += "'\\''";
        else
            out += *p;
    }
    out += '\'';
}

} // namespace plex::ut

X_BOOL XutBackupFile(X_CONST_STR path) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A file that does not exist needs no backup, and that is a success.
    if (access(path, F_OK) != 0)
        return TRUE;
    XutOption opt = XutOptionLookup("backup_name");
    X_STR suffix = nullptr;
    // An empty suffix would name the file itself and delete it.
    if (opt == nullptr || !XutOptionGetStr(opt, &suffix) || suffix == nullptr || *suffix == '\0')
        return TRUE;
    // Called under the process mutex (from XutOpenFile): no allocation that can throw.
    size_t n = std::strlen(path), m = std::strlen(suffix);
    // Path "log" and suffix ".bak" need 3 + 4 + 1 = 8 bytes. The second copy below takes m + 1
    // bytes and so brings the terminator along.
    auto *backup = static_cast<char *>(X_MALLOC(n + m + 1));
    if (backup == nullptr)
        return plex::core::OutOfMemory(FALSE);
    std::memcpy(backup, path, n);
    std::memcpy(backup + n, suffix, m + 1);
    // One backup is kept, the latest. The result is ignored because there may be no earlier one to
    // remove.
    std::remove(backup);
    bool renamed = std::rename(path, backup) == 0;
    // Kept before X_FREE, which could overwrite errno.
    int err = errno;
    X_FREE(backup);
    if (!renamed) {
        XutErrNumSetC(err);
        return FALSE;
    }
    return TRUE;
}

FILE *XutOpenFile(X_CONST_STR name, X_CONST_STR mode) {
    if (name == nullptr || mode == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Held from the search to the linking of the node, so two threads opening the same name cannot
    // both create an entry.
    plex::ut::ProcessLock lock;
    FILE *fp = nullptr;
    if (Registry() == nullptr) {
        return nullptr;
    }
    if (XutFileNode *node = NodeOfName(name); node != nullptr) {
        // The modes must match letter for letter: a file open as "w+b" is refused to a caller
        // asking for "w". A match shares the stream and adds a reference, which needs its own
        // XutCloseFile.
        if (std::strcmp(node->mode, mode) == 0) {
            node->ref_count++;
            fp = node->fp;
        } else {
            XutErrNumSet(X_ERR_TYPE_MISMATCH);
        }
        return fp;
    }
    XutFileNode *node = NewNode(name, mode);
    if (node == nullptr) {
        return nullptr;
    }
    // The backup has to come before the open, which would truncate the file. A failed backup is
    // reported but does not stop the open.
    if ((std::strcmp(mode, "w+b") == 0 || std::strcmp(mode, "w") == 0) && !XutBackupFile(name))
        XutOutCat(2, plex::ut::msg::kBackupFailed, name);
    XutFileOpenFunc hook = open_hook;
    fp = hook != nullptr ? hook(name, mode) : XutFOpen(name, mode);
    if (fp != nullptr) {
        AppendNode(node, fp);
    } else {
        // FreeNode is no use here: it would detach a node that is not in the list.
        X_FREE(node->name); // never linked
        X_FREE(node->mode);
        X_FREE(node);
    }
    return fp;
}

// Adds no reference: the stream stays valid only while some other holder keeps it open.
// FileRefByName is the counted form.
FILE *XutLookupFile(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    FILE *fp = nullptr;
    {
        plex::ut::ProcessLock lock;
        XutFileNode *node = NodeOfName(name);
        fp = node != nullptr ? node->fp : nullptr;
    }
    if (fp == nullptr)
        XutErrNumSet(X_ERR_NOT_FOUND);
    return fp;
}

X_BOOL XutCloseFile(FILE *fp) {
    if (fp == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    XutFileNode *node = plex::ut::FileNodeOfStream(fp);
    if (node == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    X_BOOL result = TRUE;
    // A file opened twice has count 2: the first close leaves 1 and the stream open, the second
    // reaches 0 and closes it.
    if (--node->ref_count <= 0) {
        XutFileCloseFunc hook = close_hook;
        int rc = hook != nullptr ? hook(fp) : std::fclose(fp);
        if (rc != 0) {
            // The last flush failed: what was written is lost, so say so.
            int err = errno;
            XutOutCat(2, plex::ut::msg::kCloseFailed, node->name, static_cast<long>(rc));
            XutErrNumSetC(err);
            result = FALSE;
        }
        // Freed even after a failed close, because the stream cannot be used again either way. It
        // has to follow the message above, which prints the node's name.
        FreeNode(node);
    }
    return result;
}

X_INT4 XutFileTraverse(XutFileTraverseFunc func, X_PTR arg) {
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    XutProcessMutexLock();
    X_INT4 result = 0;
    for (XutFileNode *n = FirstNode(); n != nullptr;) {
        // Fetched before the callback runs, so the callback may cause the current node to be
        // freed. It must leave the following node in place.
        XutFileNode *next = NextNode(n);
        result = func(n, arg);
        if (result != 0)
            break;
        n = next;
    }
    XutProcessMutexUnlock();
    // A walk that ran to its end clears the error number, which tells its 0 apart from the 0
    // returned for a NULL function.
    if (result == 0)
        XutErrNumSet(X_ERR_NONE);
    return result;
}

X_BOOL XutSetFileOpenFunc(XutFileOpenFunc func) {
    plex::ut::ProcessLock lock;
    open_hook = func;
    return TRUE;
}

// The hook is read at closing time, so streams opened earlier are also closed through the new
// function. NULL brings back fclose.
X_BOOL XutSetFileCloseFunc(XutFileCloseFunc func) {
    plex::ut::ProcessLock lock;
    close_hook = func;
    return TRUE;
}

X_BOOL XutFileExamine(void) {
    // The dump goes through the registry like other files, so it lists itself.
    FILE *out = XutOpenFile("files.dmp", "w+b");
    if (out == nullptr) {
        XutOutCat(2, plex::ut::msg::kFilesDmpOpen);
        return FALSE;
    }
    {
        plex::ut::ProcessLock lock;
        std::fprintf(out, "     Open Files\n\n");
        for (XutFileNode *n = FirstNode(); n != nullptr; n = NextNode(n)) {
            std::fprintf(out, "File Name: <%s>\n", n->name);
            std::fprintf(out, "File Mode: <%s>\n", n->mode);
            std::fprintf(out, "File Ptr:  <%ld>\n", reinterpret_cast<long>(n->fp));
            std::fprintf(out, "File Desc: <%d>\n", fileno(n->fp));
            std::fprintf(out, "Ref Count: <%ld>\n\n", static_cast<long>(n->ref_count));
        }
    }
    // Closed before the editor starts, so that the whole text is on file by then. The returned
    // value tells of this close, not of the editor.
    X_BOOL closed = XutCloseFile(out);
    XutEditFile("files.dmp", 1);
    return closed;
}

X_BOOL XutCatFile(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    FILE *fp = XutOpenFile(name, "r+b");
    if (fp == nullptr) {
        XutOutCat(2, plex::ut::msg::kCatFileOpen, name);
        return FALSE;
    }
    // An int, so that a byte of value 255 stays distinct from EOF.
    int c;
    while ((c = std::fgetc(fp)) != EOF)
        XutOut("%c", c);
    XutCloseFile(fp);
    return TRUE;
}

X_BOOL XutEditFile(X_CONST_STR name, X_INT4 line) try {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    {
        plex::ut::ProcessLock lock;
        if (registry != nullptr) {
            XutFileNode *node = NodeOfName(name);
            // Pending output of a stream opened for writing or appending is flushed, so the editor
            // sees the latest text. The lock ends with this block and other threads are not held
            // up while the user edits.
            if (node != nullptr && (node->mode[0] == 'w' || node->mode[0] == 'a'))
                std::fflush(node->fp);
        }
    }
    std::string editor = EditorName();
    // This name is handled in the process itself, with no command run.
    if (editor == "_cat")
        return XutCatFile(name);
    return RunEditor(editor, name, line);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(FALSE);
}

FILE *XutViewFilePtr(FILE *fp) {
    if (fp == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Held while the editor runs, so no other thread can drop the node or its stream meanwhile.
    // Each way out below has to unlock by hand.
    XutProcessMutexLock();
    XutFileNode *node = plex::ut::FileNodeOfStream(fp);
    if (node == nullptr) {
        XutProcessMutexUnlock();
        XutOutCat(2, plex::ut::msg::kViewNotRegistered, reinterpret_cast<long>(fp),
                  static_cast<long>(fileno(fp)));
        return fp;
    }
    std::fflush(fp);
    try {
        // The result is not consulted: the stream is reopened whether or not the editor could run.
        RunEditor(EditorName(), node->name, 1);
    } catch (const std::bad_alloc &) {
        XutProcessMutexUnlock();
        return plex::core::RefusedByContainer<FILE *>(nullptr);
    }
    // Every holder keeps the one stream: the file is reopened under it.
    if (plex::ut::FileReopenInPlace(node, "a+b")) {
        // The registered mode follows the reopening, so a later XutOpenFile of this name has to
        // ask for "a+b".
        X_FREE(node->mode);
        node->mode = XutStrDup("a+b");
    } else {
        XutOutCat(2, plex::ut::msg::kViewReopen, node->name);
    }
    XutProcessMutexUnlock();
    return fp;
}
