// Internal view of the open-files registry, for the traces that share its streams.
#pragma once

#include <plexcore/ut/file.h>

#include <cstdio>
#include <string>

namespace plex::ut {

// The registry node of the stream, or NULL. The caller holds the process mutex.
XutFileNode *FileNodeOfStream(std::FILE *fp);

// Opens the node's file anew with the mode and moves it under the node's stream, so every
// holder of the stream keeps a valid one. On failure the old stream stays as it was.
// The caller holds the process mutex.
bool FileReopenInPlace(XutFileNode *node, const char *mode);

// Enters an open stream in the registry under the name and mode, as XutOpenFile would;
// false when the name is registered already. The caller holds the process mutex.
bool FileRegister(const char *name, const char *mode, std::FILE *fp);

// The stream registered under the name (exactly), with one more reference that the
// caller drops with XutCloseFile; NULL with X_ERR_NOT_FOUND. Takes the process mutex.
std::FILE *FileRefByName(const char *name);

// One shell word holding the text exactly.
void AppendShellQuoted(std::string &out, const char *text);

} // namespace plex::ut
