// Link names: the two splitters, the expansion of short names into link names, and the
// comparison of two names. Every reader goes through the one tokenizer; a name is at most
// kMaxLinkName bytes and its protocol word at most kMaxProtocol, and nothing is truncated.
#include <plexcore/conn/link.h>
#include <plexcore/conn/sna.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <string>
#include <strings.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "foundation/diag/out.h"
#include "transport/link/link_name.h"
#include "transport/link/registry.h"

namespace plex::conn {

// Cuts link names of the form protocol:node:address?properties into parts, completes short names,
// and decides whether two names mean the same place. The two parsers cut the caller's text in
// place and look up the driver by its protocol word, so the node they return points into that
// text. Expansion and comparison leave the caller's names alone and work on views and strings of
// their own. The state kept between calls is the host comparison function and one address buffer
// per thread.
bool Tokenizer::Next(std::string_view separators, std::string_view *token) noexcept {
    // Separators in front of a token are skipped, so a run of them counts as one and no token is
    // empty: tcp::5101 yields tcp and 5101, and the parsers then refuse it for want of an address.
    size_t start = text_.find_first_not_of(separators, pos_);
    if (start == std::string_view::npos) {
        pos_ = text_.size();
        return false;
    }
    size_t end = text_.find_first_of(separators, start);
    if (end == std::string_view::npos)
        end = text_.size();
    *token = text_.substr(start, end - start);
    // Stepping over the separator lets the next call use a different set. On tcp:host:5101 the
    // position goes to 4, then 9, then 13, which is the end of the text.
    pos_ = end < text_.size() ? end + 1 : end;
    return true;
}

char *InPlaceTokenizer::Next(std::string_view separators) noexcept {
    std::string_view token;
    if (!tok_.Next(separators, &token))
        return nullptr;
    // The token is a view into text_, so its offset gives the writable position of the same
    // characters.
    char *start = text_ + (token.data() - text_);
    // The terminator replaces a separator that the tokenizer has already passed, or falls on the
    // text's own terminator after the last token, so the next search is not disturbed.
    start[token.size()] = '\0';
    return start;
}

std::atomic<NodeCompareFunc> node_compare{XutCompareNodeNames};

// Returns the function in use before, so a caller can put it back later. NULL selects
// XutCompareNodeNames, which keeps node_compare callable at all times.
NodeCompareFunc SetNodeCompare(NodeCompareFunc compare) noexcept {
    return node_compare.exchange(compare != nullptr ? compare : XutCompareNodeNames);
}

} // namespace plex::conn

namespace {

using plex::conn::InPlaceTokenizer;
using plex::conn::kMaxLinkName;
using plex::conn::kMaxProtocol;
using plex::conn::Tokenizer;

// Fails the call with an error number; FALSE.
using plex::ut::Fail;

// Looks at no more than one byte past the limit, however long the text is. A name of exactly
// kMaxLinkName bytes passes.
bool TooLong(const char *name) {
    return strnlen(name, kMaxLinkName + 1) > kMaxLinkName;
}

// The views need not end in a terminator, so the sizes are compared first and then bound the
// comparison, which ignores case.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsLocalNodeWord(std::string_view word) {
    return SameText(word, "_node");
}

std::string LocalNode() {
    char node[256];
    XutGetNodeName(node);
    return node;
}

// The per-thread text that carries an address with its pass-through properties. It grows
// to fit and is freed when its thread ends.
struct AddressBuffer {
    char *text;
    size_t capacity;
};

pthread_key_t address_key;
pthread_once_t address_once = PTHREAD_ONCE_INIT;

// Runs at thread end for a thread that has set a buffer.
void FreeAddressBuffer(void *value) {
    auto *buffer = static_cast<AddressBuffer *>(value);
    X_FREE(buffer->text);
    X_FREE(buffer);
}

void MakeAddressKey() {
    pthread_key_create(&address_key, FreeAddressBuffer);
}

// Copies the text into the calling thread's buffer; NULL when memory is refused.
char *ThreadAddress(const std::string &text) {
    // The key is made once for all threads, before the first use of it. The text returned is
    // overwritten or moved by the same thread's next call, so an address with pass-through
    // properties is good only until then.
    pthread_once(&address_once, MakeAddressKey);
    auto *buffer = static_cast<AddressBuffer *>(pthread_getspecific(address_key));
    if (buffer == nullptr) {
        buffer = static_cast<AddressBuffer *>(X_CALLOC(sizeof(AddressBuffer)));
        if (buffer == nullptr || pthread_setspecific(address_key, buffer) != 0) {
            X_FREE(buffer);
            return nullptr;
        }
    }
    // A fresh buffer is zeroed and has capacity 0, so its first text always allocates; even an
    // empty text needs one byte for the terminator. The buffer does not shrink afterwards.
    if (buffer->capacity < text.size() + 1) {
        auto *grown = static_cast<char *>(X_REALLOC(buffer->text, text.size() + 1));
        if (grown == nullptr)
            return nullptr;
        buffer->text = grown;
        buffer->capacity = text.size() + 1;
    }
    std::memcpy(buffer->text, text.c_str(), text.size() + 1);
    return buffer->text;
}

// Under RUN_TEST the servers of a test run listen on tcp ports 4261 to 4269: s1,
// RERIDIRA1 or server1 is the first (any case).
char run_test_ports[9][5] = {"4261", "4262", "4263", "4264", "4265",
                             "4266", "4267", "4268", "4269"};

// For s3 the prefix s matches, the digit 3 gives index 2 and the result is 4263. For s10 the
// character after the digit is not the end, so the address comes back unchanged. A match returns a
// pointer into the shared table, which callers must not write to.
X_STR RunTestAddress(X_STR address) {
    for (const char *prefix : {"s", "RERIDIRA", "server"}) {
        size_t n = std::strlen(prefix);
        if (strncasecmp(address, prefix, n) == 0 && address[n] >= '1' && address[n] <= '9' &&
            address[n + 1] == '\0')
            return run_test_ports[address[n] - '1'];
    }
    return address;
}

// The properties whose values travel in the address handed to the driver, in this order.
constexpr const char *kPassThroughKeys[] = {"cipher_suite", "client_auth", "max_record_length",
                                            "version"};

// address "?" key=value& ... for the pass-through properties; false when there are none.
bool PassThroughAddress(XipcLinkProps props, const char *address, std::string *out) {
    // A key that is absent may set the error number, and that is no failure of the parse.
    X_INT4 saved = XutErrNumGet();
    bool any = false;
    *out = std::string(address) + "?";
    for (const char *key : kPassThroughKeys) {
        XutPtrAry values = nullptr;
        X_INT4 count = 0;
        if (!XipcLinkPropsGetAllValues(props, key, &values) ||
            !XutPtrAryGetItemCount(values, &count))
            continue;
        // A key given more than once is passed on once for each value. Address 5101 with version=3
        // and client_auth=1 becomes 5101?client_auth=1&version=3& in the order of the key table,
        // with a closing ampersand.
        for (X_INT4 i = 0; i < count; i++) {
            X_PTR value = nullptr;
            XutPtrAryGetItemAtIndex(values, i, &value);
            *out += key;
            *out += "=";
            *out += static_cast<const char *>(value);
            *out += "&";
            any = true;
        }
    }
    XutErrNumSet(saved);
    return any;
}

// On success node points into name and address into name or the thread's buffer, while the
// properties become the caller's to destroy. On failure properties is NULL and the other results
// are not written.
X_BOOL ParseExtended(X_STR name, XipcLinkDriver *driver, X_STR *node, X_STR *address,
                     XipcLinkProps *properties) {
    *properties = nullptr;
    InPlaceTokenizer split(name, std::strlen(name));
    X_STR protocol = split.Next(":");
    X_STR node_part = split.Next(":");
    // Splitting at the question mark alone keeps colons in the address: tcp:h:a:b?x=1 gives the
    // address a:b and the properties x=1.
    X_STR address_part = split.Next("?");
    X_STR props_text = split.Next("?");
    if (protocol == nullptr || node_part == nullptr || address_part == nullptr)
        return Fail(X_ERR_VALUE_INVALID);
    if (std::strlen(protocol) > kMaxProtocol)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    XipcLinkProps props = nullptr;
    X_STR driver_address = address_part;
    if (props_text != nullptr) {
        props = XipcLinkPropsCreate(props_text);
        if (props == nullptr)
            return FALSE;
        std::string passed;
        // Without a pass-through property the driver gets the plain address, and the text built in
        // passed is dropped.
        if (PassThroughAddress(props, address_part, &passed)) {
            driver_address = ThreadAddress(passed);
            if (driver_address == nullptr) {
                XipcLinkPropsDestroy(props);
                return Fail(X_ERR_NO_MEMORY);
            }
        }
    }
    XipcLinkDriver found = XipcLinkDriverLookup(protocol);
    if (found == nullptr) {
        // The properties have not been handed over yet, so a failed lookup must release them here.
        if (props != nullptr)
            XipcLinkPropsDestroy(props);
        return FALSE;
    }
    *driver = found;
    *node = node_part;
    *address = driver_address;
    *properties = props;
    return TRUE;
}

// A driver lookup that leaves the error number alone when it finds nothing.
XipcLinkDriver TryDriver(const std::string &name) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XipcLinkDriver driver = XipcLinkDriverLookup(name.c_str());
    if (driver == nullptr)
        XutErrNumRestore(state);
    return driver;
}

// Expands one name with a default protocol (NULL: none) for a logical name.
bool ExpandOne(std::string_view name, const char *protocol, const char *logical,
               XipcLinkDriver *driver_out, std::string *out) {
    XipcLinkDriver driver = nullptr;
    std::string_view rest;
    size_t colon = name.find(':');
    if (colon != std::string_view::npos) {
        // The index of the colon is also the length of the protocol word, so this enforces its
        // limit before the lookup.
        if (colon > kMaxProtocol)
            return Fail(X_ERR_VALUE_TOO_LARGE);
        driver = XipcLinkDriverLookup(std::string(name.substr(0, colon)).c_str());
        if (driver == nullptr)
            return false;
        // What follows the first colon is a node, or a node with its address: tcp:ws1 leaves ws1.
        rest = name.substr(colon + 1);
        if (rest.empty())
            return Fail(X_ERR_VALUE_INVALID);
    } else {
        // A word is first tried as a protocol; a miss there is no failure.
        if (!IsLocalNodeWord(name))
            driver = TryDriver(std::string(name));
        // If the word was a protocol, rest stays empty, which later stands for the local node with
        // the default address.
        if (driver == nullptr) {
            // ExpandTraverse relies on this failure: its first try passes no protocol, so a bare
            // node name fails here and goes on to the protocol list.
            if (protocol == nullptr)
                return Fail(X_ERR_NULL_POINTER);
            driver = XipcLinkDriverLookup(protocol);
            if (driver == nullptr)
                return false;
            rest = name;
        }
    }
    // A missing default does not matter when the name brings its own address, so the error that
    // lookup may leave is taken back below.
    X_INT4 saved = XutErrNumGet();
    XipcLinkDefault def = XipcLinkDefaultLookup(driver, logical);
    size_t inner = rest.find(':');
    // Past this test def can be NULL only if rest holds a colon, and the branch for that case does
    // not read def.
    if (def == nullptr && inner == std::string_view::npos)
        return Fail(X_ERR_NOT_FOUND);
    XutErrNumSet(saved);
    *out = driver->name;
    *out += ":";
    // The bare word tcp with logical name REridira becomes tcp, the local node's name and the
    // default 5101, joined by colons.
    if (rest.empty()) {
        *out += LocalNode() + ":" + def->address;
    } else if (inner != std::string_view::npos) {
        // A colon with nothing after it, as in tcp:ws1:, is an error and does not fall back to the
        // default address.
        if (inner + 1 == rest.size())
            return Fail(X_ERR_VALUE_INVALID);
        // Only the node word is replaced; the substring from inner on keeps its colon and the
        // address as given.
        if (IsLocalNodeWord(rest.substr(0, inner)))
            *out += LocalNode() + std::string(rest.substr(inner));
        else
            *out += rest;
    } else {
        *out += IsLocalNodeWord(rest) ? LocalNode() : std::string(rest);
        *out += ":";
        *out += def->address;
    }
    *driver_out = driver;
    return true;
}

X_INT4 ExpandTraverse(X_CONST_STR short_name, X_CONST_STR logical, const XutStrListNode *protocols,
                      XipcLinkNameExpandFunc function, X_PTR argument) {
    // The properties are taken off before expansion and put back on each candidate. With logical
    // name REridira, tcp:ws1?a=b is expanded as tcp:ws1 to tcp:ws1:5101 and offered as
    // tcp:ws1:5101?a=b.
    std::string copy(short_name);
    std::string props;
    size_t mark = copy.find('?');
    bool has_props = mark != std::string::npos;
    if (has_props) {
        props = copy.substr(mark + 1);
        copy.resize(mark);
    }
    // The candidate is taken by value because the properties are appended to it. The info points
    // into this local string, so a callback that wants to keep the name must copy it.
    auto offer = [&](XipcLinkDriver driver, std::string candidate, X_INT4 from_list) {
        if (has_props)
            candidate += "?" + props;
        XipcLinkNameExpandInfo info{short_name, candidate.c_str(), from_list};
        return function(driver, &info, argument);
    };
    XipcLinkDriver driver = nullptr;
    std::string expanded;
    // The name is first tried on its own. If that works it is the only candidate, and the protocol
    // list is not used whatever the callback answers.
    if (ExpandOne(copy, nullptr, logical, &driver, &expanded)) {
        X_INT4 result = offer(driver, expanded, 0);
        if (result == 0)
            XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
        return result;
    }
    if (protocols == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return 0;
    }
    // A name with a colon states its own protocol, so the list applies only to a bare word. With
    // protocol local and logical name REridira, ws1 becomes local:ws1:RERIDIRA.
    if (copy.find(':') == std::string::npos) {
        for (const XutStrListNode *p = protocols; p != nullptr; p = p->next) {
            // A protocol that has no driver or no default for the logical name is passed over, and
            // the next one is tried.
            if (p->text == nullptr || !ExpandOne(copy, p->text, logical, &driver, &expanded))
                continue;
            X_INT4 result = offer(driver, expanded, 1);
            // A nonzero answer from the callback ends the search and becomes the result.
            if (result != 0)
                return result;
        }
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
        return 0;
    }
    // The print may change the error number; the caller gets the expansion's.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (plex::ut::CatalogWants(-2))
        XutOutCat(-2, plex::ut::msg::kLinkNameNotExpanded, copy.c_str(), XutErrStrGet());
    XutErrNumRestore(state);
    return 0;
}

// A link name cut into the parts a comparison looks at.
struct NameParts {
    std::string_view protocol, node, address;
};

bool SplitForCompare(std::string_view name, NameParts *parts) {
    // The address ends at the question mark, so properties play no part in a comparison.
    Tokenizer split(name);
    if (!split.Next(":", &parts->protocol) || !split.Next(":", &parts->node) ||
        !split.Next("?", &parts->address))
        return false;
    // A proxied name carries the protocol and address behind the proxy.
    if (SameText(parts->protocol, "socks4") || SameText(parts->protocol, "socks5") ||
        SameText(parts->protocol, "http_connect")) {
        Tokenizer inner(parts->address);
        std::string_view first, second;
        // The address behind a proxy is protocol.address: socks5:n:ssl.4433 compares as protocol
        // ssl with address 4433. Without a dot the protocol is tcp, so socks5:n:4433 compares as
        // tcp with 4433. The node is left as it is in both cases.
        if (inner.Next(".", &first)) {
            if (inner.Next(".", &second)) {
                parts->protocol = first;
                parts->address = second;
            } else {
                parts->protocol = "tcp";
                parts->address = first;
            }
        }
    }
    return true;
}

// The function is loaded once, so a change made meanwhile cannot affect this comparison. It takes
// C strings, hence the copies, and a comparison that fails counts as different hosts.
bool SameHost(std::string_view node1, std::string_view node2) {
    X_INT4 same = 0;
    plex::conn::NodeCompareFunc compare = plex::conn::node_compare.load();
    return compare(std::string(node1).c_str(), std::string(node2).c_str(), &same) && same != 0;
}

X_BOOL Compare(X_CONST_STR name1, X_CONST_STR name2, X_INT4 *result) {
    X_INT4 saved = XutErrNumGet();
    NameParts a, b;
    if (!SplitForCompare(name1, &a) || !SplitForCompare(name2, &b))
        return Fail(X_ERR_VALUE_INVALID);
    X_INT4 same = 0;
    // Two sna names come first because their addresses are compared by a function of their own;
    // the next branch would demand equal text.
    if (SameText(a.protocol, "sna") && SameText(b.protocol, "sna")) {
        same = SameHost(a.node, b.node) && XipcLinkSnaCompareAddrs(std::string(a.address).c_str(),
                                                                   std::string(b.address).c_str());
    } else if (SameText(a.protocol, b.protocol) && SameText(a.address, b.address)) {
        // For tcp and protocols that begin with ssl, two spellings may name one host, so the node
        // comparison function decides. For other protocols the node text must match apart from
        // case.
        bool by_host = SameText(a.protocol, "tcp") ||
                       (a.protocol.size() >= 3 && SameText(a.protocol.substr(0, 3), "ssl"));
        same = by_host ? SameHost(a.node, b.node) : SameText(a.node, b.node);
    }
    *result = same;
    // A host comparison may change the error number even when this call succeeds, so the caller's
    // is put back.
    XutErrNumSet(saved);
    return TRUE;
}

} // namespace

// Cuts name in place, so it must be writable and outlive node and address; it may be cut even when
// the call fails. A question mark has no special meaning here and stays in the address.
X_BOOL XipcLinkParseName(X_STR name, XipcLinkDriver *driver, X_STR *node, X_STR *address) {
    if (name == nullptr || driver == nullptr || node == nullptr || address == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (TooLong(name))
        return Fail(X_ERR_VALUE_TOO_LARGE);
    InPlaceTokenizer split(name, std::strlen(name));
    X_STR protocol = split.Next(":");
    X_STR node_part = split.Next(":");
    X_STR address_part = split.Next(":");
    if (protocol == nullptr || node_part == nullptr || address_part == nullptr)
        return Fail(X_ERR_VALUE_INVALID);
    if (std::strlen(protocol) > kMaxProtocol)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    const char *lookup = protocol;
    // In a test run local links go over tcp, so both the driver and the address are exchanged.
    // Names with another protocol are left as they are.
    if (std::getenv("RUN_TEST") != nullptr && strcasecmp(protocol, "local") == 0) {
        lookup = "tcp";
        address_part = RunTestAddress(address_part);
    }
    XipcLinkDriver found = XipcLinkDriverLookup(lookup);
    if (found == nullptr)
        return FALSE;
    *driver = found;
    *node = node_part;
    *address = address_part;
    return TRUE;
}

X_BOOL XipcLinkParseExtendedName(X_STR name, XipcLinkDriver *driver, X_STR *node, X_STR *address,
                                 XipcLinkProps *properties) {
    if (name == nullptr || driver == nullptr || node == nullptr || address == nullptr ||
        properties == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (TooLong(name))
        return Fail(X_ERR_VALUE_TOO_LARGE);
    try {
        return ParseExtended(name, driver, node, address, properties);
    } catch (const std::bad_alloc &) {
        // The address with its properties is built in a std::string, whose failed allocation is
        // reported as an error number here.
        return Fail(X_ERR_NO_MEMORY);
    }
}

X_INT4 XipcLinkNameExpandTraverse(X_CONST_STR short_name, X_CONST_STR logical_name,
                                  const XutStrListNode *protocols, XipcLinkNameExpandFunc function,
                                  X_PTR argument) {
    // These failures return 0, the same as a callback that accepts nothing; the error number tells
    // them apart, being X_ERR_END_OF_TRAVERSAL after a completed search.
    if (short_name == nullptr || logical_name == nullptr || function == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (TooLong(short_name))
        return Fail(X_ERR_VALUE_TOO_LARGE);
    try {
        return ExpandTraverse(short_name, logical_name, protocols, function, argument);
    } catch (const std::bad_alloc &) {
        return Fail(X_ERR_NO_MEMORY);
    }
}

// result is written only on success; names that differ are a success with 0.
X_BOOL XipcLinkNameCompare(X_CONST_STR name1, X_CONST_STR name2, X_INT4 *result) {
    if (name1 == nullptr || name2 == nullptr || result == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (TooLong(name1) || TooLong(name2))
        return Fail(X_ERR_VALUE_TOO_LARGE);
    try {
        return Compare(name1, name2, result);
    } catch (const std::bad_alloc &) {
        return Fail(X_ERR_NO_MEMORY);
    }
}
