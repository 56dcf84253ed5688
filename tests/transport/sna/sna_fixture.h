// Shared pieces of the SNA tests: a private rendezvous directory for the CPI-C stand-in,
// option lists, and SNA addresses.
#pragma once

#include <gtest/gtest.h>

#include <plexcore/conn/sna.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/sync.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace plex::test {

// Sets a string-list option to the items given; no item leaves it without a value.
inline X_BOOL SetStrList(const char *name, const std::vector<std::string> &items) {
    XutOption opt = XutOptionLookup(name);
    if (opt == nullptr)
        return FALSE;
    if (items.empty())
        return XutOptionSetUnknown(opt);
    std::vector<std::string> texts(items);
    std::vector<XutStrListNode> nodes(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        nodes[i].text = texts[i].data();
        nodes[i].next = i + 1 < texts.size() ? &nodes[i + 1] : nullptr;
    }
    return XutOptionSetStrList(opt, nodes.data());
}

inline std::string LocalNode() {
    char node[256] = {};
    XutGetNodeName(node);
    return node;
}

// Every SNA test runs in thread mode with conversations of its own.
class SnaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        XutInitThreads();
        env_.set("PLEXCORE66_CPIC_DIR", dir_.path());
    }

    // The address of the text, with the node a client names.
    static SnaLuAddress Address(const char *text, const char *node = nullptr) {
        SnaLuAddress a;
        std::memset(&a, 0, sizeof a);
        EXPECT_TRUE(XipcLinkSnaParseLuAddress(text, &a));
        a.pszNodeName = const_cast<X_STR>(node);
        return a;
    }

    TempDir dir_;
    EnvOverride env_;
};

} // namespace plex::test
