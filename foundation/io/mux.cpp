// Events, multiplexer and timers.
#include <plexcore/ut/mux.h>
