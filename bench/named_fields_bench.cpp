// Fields by name against the same fields read in order and against a hash map of the
// names: messages of 10 and 100 named int4 and str fields, and deleting the middle field.
#include <plexcore/xmsg.h>

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

XmsgMt Type() {
    // The static is set on the first call and reused by each later Build, so the lookup and the
    // possible create run once. The lookup comes first so that a type already known by this name
    // is used as it is.
    static XmsgMt mt = [] {
        XmsgMt made = XmsgMtLookup("bench_named");
        return made != nullptr ? made : XmsgMtCreate("bench_named", 8081, "verbose");
    }();
    return mt;
}

// Names share a long prefix and differ only in the number at the end. The callers make them before
// their timed loops, so the string building is not measured.
std::vector<std::string> Names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back("field_name_" + std::to_string(i));
    return names;
}

// Even fields are int4, odd ones str.
Xmsg Build(const std::vector<std::string> &names) {
    // The caller owns the result and ends it with XmsgDestroy.
    Xmsg msg = XmsgCreate(Type());
    for (size_t i = 0; i < names.size(); i++) {
        if (i % 2 == 0)
            XmsgAddNamedInt4(msg, names[i].c_str(), static_cast<X_INT4>(i));
        else
            XmsgAddNamedStr(msg, names[i].c_str(), "a text value");
    }
    return msg;
}

// The timed loop covers the whole life of a message: create, add, get and destroy.
void BM_AddAndGetByName(benchmark::State &state) {
    std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
    long sum = 0;
    for (auto _ : state) {
        Xmsg msg = Build(names);
        for (size_t i = 0; i < names.size(); i++) {
            if (i % 2 == 0) {
                X_INT4 v = 0;
                XmsgGetNamedInt4(msg, names[i].c_str(), &v);
                // With 10 names the int4 values add 0+2+4+6+8 = 20 and the five strings add 'a'
                // (97) each, so one pass adds 505; with 100 names it adds 7300.
                sum += v;
            } else {
                X_STR s = nullptr;
                XmsgGetNamedStr(msg, names[i].c_str(), &s);
                sum += s[0];
            }
        }
        XmsgDestroy(msg);
    }
    // The sum runs over all iterations, so it must be divided by their number before two runs are
    // compared.
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_AddAndGetByName)->Arg(10)->Arg(100);

void BM_GetByName(benchmark::State &state) {
    std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
    // Built once outside the loop, so that only the gets are timed.
    Xmsg msg = Build(names);
    long sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < names.size(); i++) {
            if (i % 2 == 0) {
                X_INT4 v = 0;
                XmsgGetNamedInt4(msg, names[i].c_str(), &v);
                sum += v;
            } else {
                X_STR s = nullptr;
                XmsgGetNamedStr(msg, names[i].c_str(), &s);
                sum += s[0];
            }
        }
    }
    XmsgDestroy(msg);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_GetByName)->Arg(10)->Arg(100);

void BM_ReadInOrder(benchmark::State &state) {
    std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
    Xmsg msg = Build(names);
    long sum = 0;
    for (auto _ : state) {
        // Each pass starts again at the first field; without this the second pass would begin
        // where the first one ended.
        XmsgSetCurrent(msg, 0);
        for (size_t i = 0; i < names.size(); i++) {
            // Reads by position must ask for the types in the order Build added them, int4 at even
            // places and str at odd ones.
            if (i % 2 == 0) {
                X_INT4 v = 0;
                XmsgNextInt4(msg, &v);
                sum += v;
            } else {
                X_STR s = nullptr;
                XmsgNextStr(msg, &s);
                sum += s[0];
            }
        }
    }
    XmsgDestroy(msg);
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_ReadInOrder)->Arg(10)->Arg(100);

// Every name looked up is in the map, so find's result is used without a check. One pass adds the
// indexes, 45 for 10 names, so this checksum differs from those of the message benchmarks.
void BM_UnorderedMap(benchmark::State &state) {
    std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, int> map;
    for (size_t i = 0; i < names.size(); i++)
        map[names[i]] = static_cast<int>(i);
    long sum = 0;
    for (auto _ : state)
        for (const std::string &name : names)
            sum += map.find(name)->second;
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_UnorderedMap)->Arg(10)->Arg(100);

void BM_DeleteMiddleOf100(benchmark::State &state) {
    std::vector<std::string> names = Names(100);
    long sum = 0;
    for (auto _ : state) {
        // The delete uses up its field, so each iteration needs a new message; building, counting
        // and destroying it stay outside the timed part.
        state.PauseTiming();
        Xmsg msg = Build(names);
        state.ResumeTiming();
        // Index 50 is even, so the deleted field is an int4.
        XmsgDeleteNamedField(msg, names[50].c_str());
        state.PauseTiming();
        X_INT4 n = 0;
        XmsgGetNumFields(msg, &n);
        // A delete that removed one field leaves 99, so the checksum is then 99 times the
        // iterations.
        sum += n;
        XmsgDestroy(msg);
        state.ResumeTiming();
    }
    state.counters["checksum"] = static_cast<double>(sum);
}
BENCHMARK(BM_DeleteMiddleOf100);

} // namespace
