// Internal helpers of the error-number module.
#pragma once

namespace plex::ut {

// Cuts carriage returns and line feeds off the end of a text, in place.
void TrimLineEnd(char *text) noexcept;

} // namespace plex::ut
