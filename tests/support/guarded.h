// Readable pages each followed by an unreadable one, for texts that end right at a page
// end: code that reads past a text's end faults instead of passing unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace plex::test {

class GuardedPages {
  public:
    explicit GuardedPages(int readable) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        size_ = 2 * page_ * static_cast<size_t>(readable);
        void *area =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        area_ = area == MAP_FAILED ? nullptr : static_cast<char *>(area);
        for (int i = 0; area_ != nullptr && i < readable; i++)
            if (mprotect(End(i), page_, PROT_NONE) != 0)
                Unmap();
    }
    ~GuardedPages() { Unmap(); }
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;

    bool ok() const { return area_ != nullptr; }
    // The first byte after readable page i: the unreadable page.
    char *End(int i) const { return area_ + (2 * static_cast<size_t>(i) + 1) * page_; }

  private:
    void Unmap() {
        if (area_ != nullptr)
            munmap(area_, size_);
        area_ = nullptr;
    }
    size_t page_;
    size_t size_ = 0;
    char *area_ = nullptr;
};

} // namespace plex::test
