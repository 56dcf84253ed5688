// Internals of thread-specific data that the thread module calls.
#pragma once

#include <pthread.h>

namespace plex::ut {

// Runs every key's destructor, in creation order, with the calling thread's value.
void TsdRunDestructors();
// Puts the library record's key in the destructor list (once, by the thread support).
void TsdRegisterLibRecord();

// The key of the library record (libtsd.cpp), and the list's destructor of the record:
// it frees the record and clears the key, so that the thread's end frees nothing twice.
pthread_key_t LibTsdKey();
void LibTsdRelease(void *record);

} // namespace plex::ut
