/*
 * Maps each descriptor number to the one holder that claimed it, behind a single process-wide
 * mutex. A claim inserts an entry, a release erases only entries of the holder passed in, and a
 * forget erases the entry and then calls its holder back. Until the first claim makes the table,
 * the other functions treat the null pointer as an empty table.
 */
#include "platform/descriptor_table.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_map>

namespace plex::platform {

namespace {

using Table = std::unordered_map<int, FdHolder *>;
std::mutex table_lock;
Table *table = nullptr; // made on first claim, kept for the process

using TableLock = std::lock_guard<std::mutex>;

} // namespace

int FdClaim(int fd, FdHolder *holder) noexcept {
    if (fd < 0)
        return EBADF;
    TableLock lock(table_lock);
    if (table == nullptr) {
        table = new (std::nothrow) Table;
        if (table == nullptr)
            return ENOMEM;
    }
    try {
        // emplace leaves an existing entry alone, so a second claim of descriptor 7 gets EEXIST
        // and the first holder keeps it.
        return table->emplace(fd, holder).second ? 0 : EEXIST;
    } catch (...) {
        return ENOMEM;
    }
}

bool FdHeld(int fd, FdHolderKind *kind) noexcept {
    TableLock lock(table_lock);
    if (table == nullptr)
        return false;
    auto it = table->find(fd);
    if (it == table->end())
        return false;
    if (kind != nullptr)
        *kind = it->second->holder_kind;
    return true;
}

void FdRelease(int fd, FdHolder *holder) noexcept {
    TableLock lock(table_lock);
    if (table == nullptr)
        return;
    auto it = table->find(fd);
    if (it != table->end() && it->second == holder)
        table->erase(it);
}

void FdReleaseAll(FdHolder *holder) noexcept {
    TableLock lock(table_lock);
    if (table == nullptr)
        return;
    for (auto it = table->begin(); it != table->end();)
        it = it->second == holder ? table->erase(it) : std::next(it);
}

void FdForget(int fd) noexcept {
    TableLock lock(table_lock);
    if (table == nullptr)
        return;
    auto it = table->find(fd);
    if (it == table->end())
        return;
    FdHolder *holder = it->second;
    table->erase(it);
    // Because table_lock is still held, another thread's FdReleaseAll for this holder cannot
    // return before the callback ends.
    holder->Forget(fd);
}

} // namespace plex::platform
