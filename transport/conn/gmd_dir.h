// The guaranteed-delivery directory of a connection and the private files in it, shared
// by the spool and the sequence tables.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/xtypes.h>

#include <string>

namespace plex::conn {

// Set the library error (FailC: error 1 with a C detail) and return false.
bool GmdFail(X_INT4 err) noexcept;
bool GmdFailC(int err) noexcept;

// The GMD directory text (the calling thread's buffer), made when create is 1; NULL with
// the library error set.
X_STR GmdDirBuild(Xconn conn, X_INT4 create) noexcept;

// The path of a file of a name in the GMD directory: directory, "/", safe base name,
// extension. With create the directory and the name mapping are made. False with the
// library error set (30 when memory is refused).
bool GmdFilePath(Xconn conn, const char *name, const char *ext, bool create,
                 std::string *path) noexcept;

// Whether something exists at a path (links not followed).
bool GmdPathExists(const char *path) noexcept;

// Opens a private file read-write: new (O_EXCL, mode 0600) or existing (a regular file
// of the effective user, set to 0600). -1 with error 1 and its errno.
int GmdOpenFile(const char *path, bool create) noexcept;
// Checks an open descriptor the same way, setting 0600; false with error 1 and errno.
bool GmdCheckFd(int fd) noexcept;

// Deletes a file; true when it is gone or never was. False with error 1 and errno.
bool GmdDeleteFile(const char *path) noexcept;

// fsyncs the directory that holds a path; false with error 1 and errno.
bool GmdSyncParent(const char *path) noexcept;

} // namespace plex::conn
