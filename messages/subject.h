// Internal view of subject names: the component helpers the tables share and the work
// counter that tests read to bound the cost of matching and walking.
#pragma once

#include <cstddef>
#include <cstdint>

#include <plexcore/msg/subject.h>

namespace plex::msg {

// ASCII letters only: bytes from 0x80 and the locale play no part.
inline unsigned char FoldCase(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Skips a run of "/".
inline const char *SkipSlashes(const char *p) noexcept {
    while (*p == '/')
        ++p;
    return p;
}

// The end of the component that starts at p: the next "/" or the end of the text.
inline const char *ComponentEnd(const char *p) noexcept {
    while (*p != '\0' && *p != '/')
        ++p;
    return p;
}

// The component [p, end) is exactly "...".
inline bool IsEllipsis(const char *p, const char *end) noexcept {
    return end - p == 3 && p[0] == '.' && p[1] == '.' && p[2] == '.';
}

// Component cells compared and table levels walked by this thread since the last reset.
// Matching adds once per call, so the counter costs nothing per character.
std::uint64_t SubjectWorkCount() noexcept;
void SubjectWorkReset() noexcept;
void SubjectWorkAdd(std::uint64_t amount) noexcept;

// XsubjectMatchStringi on the components [p, p_end) and [q, q_end): 1 or 0, or -1 when
// memory is refused for a long component.
int MatchComponents(const char *p, std::size_t p_len, const char *q, std::size_t q_len);

} // namespace plex::msg
