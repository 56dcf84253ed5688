// Helpers of the message-type tests: a parsed grammar as text, the catalog trace's level.
#pragma once

#include <plexcore/xmsg.h>

#include <string>

#include "foundation/diag/out.h"
#include "messages/mt.h"

namespace plex::test {

// The element list as words, a group as "group{...}": "int4 group{str int4}".
inline std::string GrammarText(const plex::msg::GrammarElem *list) {
    std::string text;
    for (; list != nullptr; list = list->next) {
        if (!text.empty())
            text += ' ';
        X_CONST_STR name = nullptr;
        text += XmsgFtToStr(list->type, &name) ? name : "?" + std::to_string(list->type);
        if (list->group != nullptr)
            text += "{" + GrammarText(list->group) + "}";
    }
    return text;
}

inline std::string GrammarText(XmsgMt mt) {
    return GrammarText(mt->grammar);
}

// The number of registered types, by a traversal.
inline X_INT4 CountTypes() {
    X_INT4 count = 0;
    XmsgMtTraverse(
        [](X_CONST_STR, XmsgMt, X_PTR arg) -> X_INT4 {
            ++*static_cast<X_INT4 *>(arg);
            return 0;
        },
        &count);
    return count;
}

// Makes the catalog trace (the first catalog output does) and sets its level.
inline bool SetCatalogLevel(X_INT4 level) {
    if (plex::ut::CatalogTrace() == nullptr)
        XutOutCat(9, 147);
    XutTraceRec trace = plex::ut::CatalogTrace();
    return trace != nullptr && XutTraceLevelSet(trace, level);
}

} // namespace plex::test
