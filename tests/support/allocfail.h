// The allocation sweep: runs an operation with its first, second, third, ... allocation
// refused until a run refuses none, and checks each refused run failed with error 30.
// Linked into foundation_tests, whose operator new counts against the same hook, so a
// standard container's allocation inside the library is refused as well.
#pragma once

#include <functional>
#include <source_location>

namespace plex::test {

// op runs with the hook armed and says whether it succeeded; after (optional) runs with the
// hook disarmed, told whether that run had an allocation refused: it checks the objects are
// as they were (or as the success left them) and makes them ready for the next run. The
// fatal path is set to continue and its reports go nowhere. Returns the runs made.
int AllocSweep(const std::function<bool()> &op,
               const std::function<void(bool refused)> &after = nullptr,
               std::source_location where = std::source_location::current());

} // namespace plex::test
