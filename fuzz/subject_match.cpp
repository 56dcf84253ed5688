// Subject names from peers: match, cover and the first-component match of two names
// taken from the input, then a small table built from patterns cut out of it and
// traversed with both names. Every call must return, agree with itself and free all it
// took; the per-input time limit of the fuzzer is the hang check.
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

X_INT4 Count(XsubjectTraverseInfo *, X_PTR, X_PTR arg) {
    ++*static_cast<int *>(arg);
    return 0;
}

X_INT4 Record(XsubjectTraverseInfo *, X_PTR value, X_PTR arg) {
    ++(*static_cast<std::vector<int> *>(arg))[reinterpret_cast<std::uintptr_t>(value)];
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Names are separated by a newline; the first two are the pair, every one a pattern.
    std::vector<std::string> names(1);
    for (std::size_t k = 0; k < size && names.size() <= 8; ++k) {
        char c = static_cast<char>(data[k]);
        if (c == '\n')
            names.emplace_back();
        else if (c != '\0')
            names.back() += c;
    }
    while (names.size() < 2)
        names.emplace_back("/");
    std::string a = "/" + names[0];
    std::string b = "/" + names[1];

    X_INT4 ab = 0;
    X_INT4 ba = 0;
    X_INT4 cover = 0;
    if (!XsubjectMatch(a.c_str(), b.c_str(), &ab) || !XsubjectMatch(b.c_str(), a.c_str(), &ba) ||
        !XsubjectCover(a.c_str(), b.c_str(), &cover))
        std::abort();
    if (ab != ba || (cover != 0 && ab == 0))
        std::abort();
    XsubjectMatchStringi(a.c_str(), b.c_str());
    XsubjectValid(names[0].c_str());

    // The traversal finds exactly the stored patterns that match, each once.
    XsubjectTable table = XsubjectTableCreate(4);
    std::vector<std::string> stored;
    for (const std::string &name : names) {
        std::string pattern = "/" + name;
        X_PTR value = reinterpret_cast<X_PTR>(static_cast<std::uintptr_t>(stored.size() + 1));
        if (XsubjectTableInsert(table, pattern.c_str(), value))
            stored.push_back(pattern);
    }
    std::vector<int> calls(stored.size() + 1, 0);
    XsubjectTableTraverse(table, b.c_str(), Record, &calls);
    for (std::size_t k = 0; k < stored.size(); ++k) {
        X_INT4 r = 0;
        XsubjectMatch(stored[k].c_str(), b.c_str(), &r);
        if (calls[k + 1] != r)
            std::abort();
    }
    int all = 0;
    XsubjectTableTraverseAll(table, Count, &all);
    if (all != static_cast<int>(stored.size()))
        std::abort();
    XsubjectTableDestroy(table, nullptr, nullptr);
    return 0;
}
