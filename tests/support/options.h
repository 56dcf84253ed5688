// Options the tests need. The option table may create them itself one day, so a test
// looks the option up first and creates it only when it is missing.
#pragma once

#include <plexcore/ut/option.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace plex::test {

inline XutOption EnsureOption(const char *name, X_INT4 type) {
    XutOption opt = XutOptionLookup(name);
    return opt != nullptr ? opt : XutOptionCreate(name, type);
}

// Sets an enumerated list option to the words given.
inline X_BOOL SetEnumList(XutOption opt, std::initializer_list<const char *> words) {
    std::vector<std::string> texts(words.begin(), words.end());
    std::vector<XutStrListNode> nodes(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        nodes[i].text = texts[i].data();
        nodes[i].next = i + 1 < texts.size() ? &nodes[i + 1] : nullptr;
    }
    return XutOptionSetEnumList(opt, nodes.empty() ? nullptr : nodes.data());
}

} // namespace plex::test
