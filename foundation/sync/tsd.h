// Internals of thread-specific data that the thread module calls.
#pragma once

#include <plexcore/ut/thread.h>
#include <pthread.h>

namespace plex::ut {

// Runs every key's destructor, in creation order, with the calling thread's value.
void TsdRunDestructors();
// Marks a key whose destructor also runs when a thread ends without XutThreadExit (from
// the library record's own end), for data that must never outlive its thread. The value
// is cleared before the destructor runs.
void TsdRunAtThreadEnd(XutTsdKey key);
// Runs the marked destructors of the ending thread; called by the library record's end.
void TsdRunThreadEndDestructors();
// Puts the library record's key in the destructor list (once, by the thread support).
void TsdRegisterLibRecord();

// The key of the library record (libtsd.cpp), and the list's destructor of the record:
// it frees the record and clears the key, so that the thread's end frees nothing twice.
pthread_key_t LibTsdKey();
void LibTsdRelease(void *record);

} // namespace plex::ut
