// The one tokenizer under every reader of link names and SNA addresses, and the node
// comparison seam of XipcLinkNameCompare.
#pragma once

#include <plexcore/xtypes.h>

#include <cstddef>
#include <string_view>

namespace plex::conn {

// The longest link name the library reads.
constexpr size_t kMaxLinkName = 4095;

// Splits a text of known length into tokens: leading separators are skipped, a run of
// them counts as one, and the separator that ends a token is consumed with it. Each call
// of Next may name other separators. Nothing outside the text is ever read.
class Tokenizer {
  public:
    explicit Tokenizer(std::string_view text) noexcept : text_(text) {}
    // The next token, or false when only separators are left.
    bool Next(std::string_view separators, std::string_view *token) noexcept;
    // Where the next token would be looked for.
    size_t Position() const noexcept { return pos_; }
    // The text from Position() on.
    std::string_view Rest() const noexcept { return text_.substr(pos_); }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Splits a writable, zero-terminated text in place: each token is cut by a NUL written
// over the separator that ends it. Returns NULL when only separators are left.
class InPlaceTokenizer {
  public:
    InPlaceTokenizer(char *text, size_t length) noexcept : text_(text), tok_({text, length}) {}
    char *Next(std::string_view separators) noexcept;

  private:
    char *text_;
    Tokenizer tok_;
};

// How XipcLinkNameCompare decides that two nodes name one host; XutCompareNodeNames by
// default. Setting NULL puts that back; the previous function is returned.
using NodeCompareFunc = X_BOOL (*)(X_CONST_STR node1, X_CONST_STR node2, X_INT4 *same);
NodeCompareFunc SetNodeCompare(NodeCompareFunc compare) noexcept;

} // namespace plex::conn
