// Graphs: shortest paths against a reference computed here, the tie rule, the mends for
// negative and huge weights and for removed halves of undirected pairs, invalidation,
// change callbacks and the dump.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/output.h"

namespace {

// The distance held by a vertex that has no path from the origin. It is an ordinary number, so a
// real path whose sum reaches it counts as no path.
constexpr X_INT4 kInf = X_GRAPH_INFINITY;

// Vertex names are compared by address: each graph's names live in a vector of strings
// that is never resized while the graph lives.
struct Names {
    // All strings are added before any name is handed out. Growing the vector later could move
    // them, and short texts stored inside the string object would change address.
    explicit Names(int n) {
        for (int i = 0; i < n; i++)
            text.push_back("v" + std::to_string(i));
    }
    const char *operator[](int i) const { return text[static_cast<size_t>(i)].c_str(); }
    std::vector<std::string> text;
};

// Gives each test a fresh graph and destroys it afterwards, which also checks that destroying a
// graph with vertices and edges succeeds. Callbacks still registered at that point run once more
// during TearDown.
class Graph : public testing::Test {
  protected:
    void SetUp() override { graph_ = XutGraphCreate(); }
    void TearDown() override {
        if (graph_ != nullptr) {
            EXPECT_TRUE(XutGraphDestroy(graph_));
        }
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. The name must
    // outlive the graph; the tests pass string literals, which do.
    XutGraphVertex *Add(const char *name) {
        XutGraphVertex *v = XutGraphVertexAdd(graph_, name);
        EXPECT_NE(v, nullptr);
        return v;
    }
    // Adds one directed edge without user data; the way back needs an edge of its own.
    XutGraphEdge *Edge(XutGraphVertex *a, XutGraphVertex *b, X_INT4 weight) {
        XutGraphEdge *e = XutGraphEdgeAdd(graph_, a, b, nullptr, weight);
        EXPECT_NE(e, nullptr);
        return e;
    }
    XutGraph graph_ = nullptr;
};

TEST_F(Graph, WeightedAndUnweightedPaths) {
    XutGraphVertex *a = Add("A"), *b = Add("B"), *c = Add("C"), *d = Add("D");
    Edge(a, b, 5);
    Edge(b, c, 5);
    Edge(a, c, 20);
    Edge(d, a, 1); // D is not reached from A
    // The route over B costs 5 + 5 = 10 and beats the direct edge of 20, so C's predecessor and
    // first hop are both B. The origin itself and the unreached D have no first hop.
    ASSERT_TRUE(XutGraphSetShortPath(graph_, a));
    EXPECT_EQ(c->distance, 10);
    EXPECT_EQ(c->path_predecessor, b);
    EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, c), b);
    EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, b), b);
    EXPECT_EQ(d->distance, kInf);
    EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, d), nullptr);
    EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, a), nullptr);
    EXPECT_EQ(a->distance, 0);

    X_INT4 flag = -1;
    EXPECT_TRUE(XutGraphGetWeightedEdges(graph_, &flag));
    EXPECT_EQ(flag, 1);
    // With weights off each edge counts as 1, so the direct edge from A to C now wins over the two
    // edges through B. The paths have to be computed again for the new setting to show.
    ASSERT_TRUE(XutGraphSetWeightedEdges(graph_, 0));
    ASSERT_TRUE(XutGraphSetShortPath(graph_, a));
    EXPECT_EQ(c->distance, 1);
    EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, c), c);
}

// Floyd-Warshall on the same edges (kInf for no path).
std::vector<std::vector<int64_t>> AllPairs(int n, const std::vector<std::vector<int64_t>> &w) {
    // Works in 64 bits, and two missing paths add up to twice kInf, which is never below kInf.
    // Missing paths therefore stay missing without a special test, as long as no weight is
    // negative.
    auto d = w;
    // Staying at a vertex costs nothing, which also makes any self loop irrelevant.
    for (int i = 0; i < n; i++)
        d[i][i] = 0;
    // The intermediate vertex must be the outermost loop: after round k, each entry is the best
    // path using only vertices 0 to k in between.
    for (int k = 0; k < n; k++)
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                if (d[i][k] + d[k][j] < d[i][j])
                    d[i][j] = d[i][k] + d[k][j];
    return d;
}

TEST_F(Graph, ShortestPathsMatchAReferenceOnRandomGraphs) {
    std::mt19937 random(20261219);
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Takes 2 to 25 vertices, with an edge density of 5 to 44 percent and every third round
        // unweighted, so both sparse and well connected graphs occur.
        const int n = 2 + static_cast<int>(random() % 24);
        const bool weighted = round % 3 != 0;
        const int percent = 5 + static_cast<int>(random() % 40);
        XutGraph graph = XutGraphCreate();
        XutGraphSetWeightedEdges(graph, weighted ? 1 : 0);
        // Lives until the end of the round, so the names are still there when the graph is
        // destroyed.
        Names names(n);
        std::vector<XutGraphVertex *> v;
        for (int i = 0; i < n; i++)
            v.push_back(XutGraphVertexAdd(graph, names[i]));
        std::vector<std::vector<int64_t>> w(static_cast<size_t>(n),
                                            std::vector<int64_t>(static_cast<size_t>(n), kInf));
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                // Self loops and zero weights included; the last vertices stay apart.
                if (static_cast<int>(random() % 100) >= percent || (j >= n - 2 && i != j))
                    continue;
                X_INT4 weight = static_cast<X_INT4>(random() % 10);
                ASSERT_NE(XutGraphEdgeAdd(graph, v[i], v[j], nullptr, weight), nullptr);
                // The reference has to count like the graph under test: the real weight, or 1 per
                // edge when weights are off.
                int64_t cost = weighted ? weight : 1;
                if (cost < w[i][j])
                    w[i][j] = cost;
            }
        const auto d = AllPairs(n, w);
        const int o = static_cast<int>(random() % static_cast<unsigned>(n));
        ASSERT_TRUE(XutGraphSetShortPath(graph, v[o]));
        for (int j = 0; j < n; j++) {
            SCOPED_TRACE("vertex " + std::to_string(j) + " from " + std::to_string(o));
            XutGraphVertex *hop = XutGraphGetFirstHopVertex(graph, v[j]);
            // No real distance comes near kInf: the longest path has 24 edges of weight 9 at most,
            // which is 216.
            if (d[o][j] >= kInf) {
                EXPECT_EQ(v[j]->distance, kInf);
                EXPECT_EQ(hop, nullptr);
                continue;
            }
            EXPECT_EQ(v[j]->distance, d[o][j]);
            if (j == o) {
                EXPECT_EQ(hop, nullptr);
                continue;
            }
            ASSERT_NE(hop, nullptr);
            // Turns the returned vertex pointer back into its index, so that the reference tables
            // can be used for it.
            int h = 0;
            while (v[h] != hop)
                h++;
            // A neighbour of the origin on a shortest path to the vertex.
            ASSERT_NE(XutGraphEdgeLookup(graph, v[o], hop), nullptr);
            // Several first hops can be equally good, so the test does not expect a certain one.
            // It checks that the edge to the hop plus the best rest of the way adds up to the best
            // total.
            EXPECT_EQ(w[o][h] + d[h][j], d[o][j]);
        }
        EXPECT_TRUE(XutGraphDestroy(graph));
    }
}

// Among equal distances the earliest-added vertex is settled first, and an equal
// candidate keeps the first relaxation.
TEST(GraphTies, EarliestAddedSettlesFirst) {
    // Only the order of adding A and B changes between the two rounds, while the edges are added
    // in the same order. The result therefore depends on vertex order alone.
    for (bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "A added before B" : "B added before A");
        XutGraph graph = XutGraphCreate();
        XutGraphVertex *o = XutGraphVertexAdd(graph, "O");
        XutGraphVertex *a = nullptr, *b = nullptr;
        if (a_first) {
            a = XutGraphVertexAdd(graph, "A");
            b = XutGraphVertexAdd(graph, "B");
        } else {
            b = XutGraphVertexAdd(graph, "B");
            a = XutGraphVertexAdd(graph, "A");
        }
        XutGraphVertex *c = XutGraphVertexAdd(graph, "C");
        XutGraphEdgeAdd(graph, o, a, nullptr, 1);
        XutGraphEdgeAdd(graph, o, b, nullptr, 1);
        XutGraphEdgeAdd(graph, a, c, nullptr, 1);
        XutGraphEdgeAdd(graph, b, c, nullptr, 1);
        ASSERT_TRUE(XutGraphSetShortPath(graph, o));
        EXPECT_EQ(c->distance, 2);
        // A and B both lie at distance 1 and both offer C a distance of 1 + 1 = 2. The one settled
        // first sets the predecessor, and the second offer is equal, not smaller, so it changes
        // nothing.
        EXPECT_EQ(c->path_predecessor, a_first ? a : b);
        EXPECT_EQ(XutGraphGetFirstHopVertex(graph, c), a_first ? a : b);
        XutGraphDestroy(graph);
    }
}

// Any weight is taken, and the computation still ends with every first hop a neighbour of
// the origin (run under UndefinedBehaviorSanitizer, no sum overflows).
TEST_F(Graph, NegativeAndExtremeWeights) {
    // The ends are indexes into the four vertices created for each case.
    struct EdgeSpec {
        int from, to;
        X_INT4 weight;
    };
    struct Case {
        const char *what;
        std::vector<EdgeSpec> edges;
    } cases[] = {
        {"negative edge back to the origin", {{0, 1, 5}, {1, 0, -100}, {1, 2, -3}, {2, 1, -50}}},
        {"negative cycle", {{0, 1, 1}, {1, 2, -10}, {2, 1, -10}, {2, 3, 1}}},
        {"INT_MAX weights", {{0, 1, INT_MAX}, {1, 2, INT_MAX}, {0, 2, 1}, {2, 3, INT_MAX}}},
        {"INT_MIN weights", {{0, 1, INT_MIN}, {1, 2, INT_MIN}, {2, 3, INT_MIN}, {3, 0, INT_MIN}}},
        {"a path reaching infinity", {{0, 1, kInf - 1}, {1, 2, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutGraph graph = XutGraphCreate();
        Names names(4);
        std::vector<XutGraphVertex *> v;
        for (int i = 0; i < 4; i++)
            v.push_back(XutGraphVertexAdd(graph, names[i]));
        for (const EdgeSpec &e : c.edges)
            ASSERT_NE(XutGraphEdgeAdd(graph, v[e.from], v[e.to], nullptr, e.weight), nullptr);
        ASSERT_TRUE(XutGraphSetShortPath(graph, v[0]));
        // The origin keeps distance 0 even when a negative edge leads back to it, as in the first
        // case with 5 and then -100.
        EXPECT_EQ(v[0]->distance, 0);
        for (int i = 1; i < 4; i++) {
            XutGraphVertex *hop = XutGraphGetFirstHopVertex(graph, v[i]);
            // Exact distances are not checked, since with a negative cycle no shortest path
            // exists. What must hold is that a vertex either has a first hop next to the origin or
            // counts as unreached.
            if (hop != nullptr)
                EXPECT_NE(XutGraphEdgeLookup(graph, v[0], hop), nullptr) << "vertex " << i;
            else
                EXPECT_EQ(v[i]->distance, kInf) << "vertex " << i;
        }
        XutGraphDestroy(graph);
    }
}

TEST_F(Graph, HugeWeightsCountAsUnreached) {
    XutGraphVertex *o = Add("O"), *a = Add("A"), *b = Add("B");
    // One below infinity is the largest distance that still counts as a path, so A is reached.
    Edge(o, a, kInf - 1);
    Edge(a, b, 1);
    Edge(o, b, INT_MAX);
    ASSERT_TRUE(XutGraphSetShortPath(graph_, o));
    EXPECT_EQ(a->distance, kInf - 1);
    EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, a), a);
    // Both ways to B fail: over A the sum is kInf - 1 + 1, which is exactly kInf, and the direct
    // weight lies above it.
    EXPECT_EQ(b->distance, kInf);
    EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, b), nullptr);
}

// Stores the change as text, built while the callback runs, because the vertex or edge may be
// freed once the callback returns.
struct Change {
    // 1 for an addition and 0 for a removal.
    X_INT4 kind;
    std::string what;
};
// Shared by all tests in the file. Destroying a graph also reports its removals here, so entries
// can be left over from an earlier test.
std::vector<Change> changes;

// Reads the record it is told about: a report after the record was freed shows under
// AddressSanitizer.
void RecordChange(X_PTR, X_PTR call_data, X_PTR) {
    auto *change = static_cast<XutGraphChange *>(call_data);
    std::string what;
    if (change->vertex != nullptr)
        what = std::string("vertex ") + change->vertex->name;
    // The edge text replaces the vertex text if both are set. It reads the names through the end
    // vertices, so these must still exist when an edge removal is reported.
    if (change->edge != nullptr)
        what = std::string("edge ") + change->edge->source->name + "-" +
               change->edge->destination->name + " " + std::to_string(change->edge->weight);
    changes.push_back({change->kind, what});
}

// Empties the list as it returns it, so each expectation covers just the changes since the
// previous call.
std::string Log() {
    std::string text;
    for (const Change &c : changes)
        text += std::to_string(c.kind) + " " + c.what + "\n";
    changes.clear();
    return text;
}

TEST_F(Graph, RemovingAVertexRemovesEveryEdgeAtIt) {
    // Registered before the first vertex, so the log starts with the additions. An undirected edge
    // is reported as two additions, one per direction.
    ASSERT_NE(XutGraphChangeCbCreate(graph_, RecordChange, nullptr), nullptr);
    XutGraphVertex *a = Add("A"), *b = Add("B"), *c = Add("C");
    Edge(a, b, 1);
    Edge(b, a, 2);
    ASSERT_NE(XutGraphEdgeUndirectedAdd(graph_, b, c, nullptr, nullptr, 3), nullptr);
    Edge(c, c, 4);
    EXPECT_EQ(Log(), "1 vertex A\n1 vertex B\n1 vertex C\n1 edge A-B 1\n1 edge B-A 2\n"
                     "1 edge B-C 3\n1 edge C-B 3\n1 edge C-C 4\n");
    ASSERT_TRUE(XutGraphVertexRemove(graph_, b));
    // Outgoing edges first (each pair's reverse before it), then the edges into it, then the
    // vertex itself.
    EXPECT_EQ(Log(), "0 edge C-B 3\n0 edge B-C 3\n0 edge B-A 2\n0 edge A-B 1\n0 vertex B\n");
    EXPECT_EQ(XutGraphEdgeGetFirst(a), nullptr);
    // The self loop is the only edge of C that does not touch B, so it alone is left.
    XutGraphEdge *left = XutGraphEdgeGetFirst(c);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->destination, c);
    EXPECT_EQ(XutGraphEdgeGetNext(left), nullptr);
    // The list of vertices runs from the newest to the oldest, so C comes before A once B is gone.
    EXPECT_EQ(XutGraphVertexGetFirst(graph_), c);
    EXPECT_EQ(XutGraphVertexGetNext(c), a);
    EXPECT_EQ(XutGraphVertexGetNext(a), nullptr);
    EXPECT_EQ(XutGraphVertexLookup(graph_, "B"), nullptr);
}

// Removing one half of an undirected pair makes the other a plain directed edge.
TEST_F(Graph, RemovingOneHalfOfAPair) {
    XutGraphVertex *a = Add("A"), *b = Add("B");
    // The addresses of a and b serve only as two distinct data values, which show that each half
    // receives its own.
    XutGraphEdge *ab = XutGraphEdgeUndirectedAdd(graph_, a, b, &a, &b, 7);
    ASSERT_NE(ab, nullptr);
    XutGraphEdge *ba = XutGraphEdgeLookup(graph_, b, a);
    ASSERT_NE(ba, nullptr);
    EXPECT_EQ(ab->reverse, ba);
    EXPECT_EQ(ba->reverse, ab);
    EXPECT_EQ(ab->data, &a);
    EXPECT_EQ(ba->data, &b);
    EXPECT_EQ(ba->weight, 7);
    ASSERT_TRUE(XutGraphEdgeRemove(graph_, ab));
    // The partner has to forget the removed half, or its reverse pointer would lead to a freed
    // edge.
    EXPECT_EQ(ba->reverse, nullptr);
    XutErrNumSet(X_ERR_NONE);
    // An edge without a partner is refused here and stays in the graph, so the vertex removal
    // below still finds it.
    EXPECT_FALSE(XutGraphEdgeUndirectedRemove(graph_, ba));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // Removing the partner's source removes it once.
    ASSERT_TRUE(XutGraphVertexRemove(graph_, b));
    EXPECT_EQ(XutGraphEdgeGetFirst(a), nullptr);

    XutGraphVertex *c = Add("C");
    ASSERT_NE(XutGraphEdgeUndirectedAdd(graph_, a, c, nullptr, nullptr, 1), nullptr);
    // Passes the half that runs from C to A, although the pair was added from A to C: either half
    // removes both.
    EXPECT_TRUE(XutGraphEdgeUndirectedRemove(graph_, XutGraphEdgeLookup(graph_, c, a)));
    EXPECT_EQ(XutGraphEdgeGetFirst(a), nullptr);
    EXPECT_EQ(XutGraphEdgeGetFirst(c), nullptr);
}

TEST_F(Graph, UndirectedAddFailingOnItsSecondHalf) {
    XutGraphVertex *a = Add("A"), *b = Add("B");
    // This edge already fills the place of the second half, so the pair can be added only halfway.
    XutGraphEdge *existing = Edge(b, a, 2);
    ASSERT_TRUE(XutGraphChangeCbCreate(graph_, RecordChange, nullptr));
    // Drops entries that an earlier test's teardown may have left in the shared list.
    changes.clear();
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutGraphEdgeUndirectedAdd(graph_, a, b, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_EQ(XutGraphEdgeLookup(graph_, a, b), nullptr);
    EXPECT_EQ(XutGraphEdgeLookup(graph_, b, a), existing);
    EXPECT_EQ(existing->reverse, nullptr);
    // The first half was really added and then taken back, so listeners see both steps. The older
    // edge from B to A stays untouched and without a partner.
    EXPECT_EQ(Log(), "1 edge A-B 1\n0 edge A-B 1\n");
}

TEST_F(Graph, DuplicatesAndNullArguments) {
    XutGraphVertex *a = Add("A");
    static const char other_a[] = "A"; // the same text at another address is another name
    XutGraphVertex *a2 = XutGraphVertexAdd(graph_, other_a);
    ASSERT_NE(a2, nullptr);
    Edge(a, a2, 1);
    XutGraphEdge *e = nullptr;
    struct Case {
        const char *what;
        bool failed;
        X_INT4 error;
    };
    // The call under test has already run by the time this does, while the Case argument was
    // built, so the error number read here belongs to it. Clearing it afterwards prepares the next
    // check.
    auto check = [](const Case &c) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.failed);
        EXPECT_EQ(XutErrNumGet(), c.error);
        XutErrNumSet(X_ERR_NONE);
    };
    XutErrNumSet(X_ERR_NONE);
    check({"vertex twice", XutGraphVertexAdd(graph_, "A") == nullptr, X_ERR_ALREADY_EXISTS});
    check({"edge twice", XutGraphEdgeAdd(graph_, a, a2, nullptr, 5) == nullptr,
           X_ERR_ALREADY_EXISTS});
    check({"NULL graph", XutGraphVertexAdd(nullptr, "Z") == nullptr, X_ERR_NULL_POINTER});
    check({"NULL name", XutGraphVertexAdd(graph_, nullptr) == nullptr, X_ERR_NULL_POINTER});
    check(
        {"lookup NULL name", XutGraphVertexLookup(graph_, nullptr) == nullptr, X_ERR_NULL_POINTER});
    check({"NULL source", XutGraphEdgeAdd(graph_, nullptr, a, nullptr, 1) == nullptr,
           X_ERR_NULL_POINTER});
    check({"remove NULL vertex", !XutGraphVertexRemove(graph_, nullptr), X_ERR_NULL_POINTER});
    check({"remove NULL edge", !XutGraphEdgeRemove(graph_, e), X_ERR_NULL_POINTER});
    check({"undirected remove NULL", !XutGraphEdgeUndirectedRemove(graph_, e), X_ERR_NULL_POINTER});
    check({"next of NULL", XutGraphVertexGetNext(nullptr) == nullptr, X_ERR_NULL_POINTER});
    check({"edges of NULL", XutGraphEdgeGetFirst(nullptr) == nullptr, X_ERR_NULL_POINTER});
    check({"weighted out NULL", !XutGraphGetWeightedEdges(graph_, nullptr), X_ERR_NULL_POINTER});
    check({"path without origin", !XutGraphSetShortPath(graph_, nullptr), X_ERR_NULL_POINTER});
    check(
        {"hop of NULL", XutGraphGetFirstHopVertex(graph_, nullptr) == nullptr, X_ERR_NULL_POINTER});
    check({"callback without function", XutGraphChangeCbCreate(graph_, nullptr, nullptr) == nullptr,
           X_ERR_NULL_POINTER});
    check({"dump without print", !XutGraphDump(graph_, nullptr), X_ERR_NULL_POINTER});
    check({"destroy NULL", !XutGraphDestroy(nullptr), X_ERR_NULL_POINTER});
    // Not found is no error.
    XutErrNumSet(X_ERR_VALUE_SAME);
    EXPECT_EQ(XutGraphVertexLookup(graph_, "Z"), nullptr);
    EXPECT_EQ(XutGraphEdgeLookup(graph_, a2, a), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
}

// Every addition and removal clears the origin: the first-hop query then gives 12.
TEST_F(Graph, EveryChangeInvalidatesThePaths) {
    XutErrNumSet(X_ERR_NONE);
    // Passes an address that is not a vertex of this graph, which is refused with an error instead
    // of being used as the origin.
    EXPECT_FALSE(XutGraphSetShortPath(graph_, reinterpret_cast<XutGraphVertex *>(&graph_)));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    XutGraphVertex *a = Add("A");
    EXPECT_TRUE(XutGraphSetShortPath(graph_, a)); // one vertex: TRUE, and no valid paths
    EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, a), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);

    XutGraphVertex *b = Add("B");
    XutGraphVertex *c = Add("C");
    XutGraphEdge *ab = Edge(a, b, 1);
    // Both the adding and the removing step use this one pointer, since names are matched by
    // address.
    const char *d_name = "D";
    // Set by the step that adds the pair and used by the step that removes it, so these steps must
    // run in this order.
    XutGraphEdge *pair = nullptr;
    // Every second step undoes the one before it, so after the last one the graph is back to the
    // three vertices and the single edge from A to B.
    struct Step {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"vertex added", [&] { Add(d_name); }},
        {"vertex removed",
         [&] { XutGraphVertexRemove(graph_, XutGraphVertexLookup(graph_, d_name)); }},
        {"edge added", [&] { Edge(b, c, 1); }},
        {"edge removed", [&] { XutGraphEdgeRemove(graph_, XutGraphEdgeLookup(graph_, b, c)); }},
        {"pair added",
         [&] { pair = XutGraphEdgeUndirectedAdd(graph_, a, c, nullptr, nullptr, 1); }},
        {"pair removed", [&] { XutGraphEdgeUndirectedRemove(graph_, pair); }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Computed again before each step, as the previous step has cleared the paths. The
        // first-hop check then proves that they were valid right before the change.
        ASSERT_TRUE(XutGraphSetShortPath(graph_, a));
        EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, b), b);
        s.change();
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutGraphGetFirstHopVertex(graph_, b), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
    }
    EXPECT_EQ(XutGraphEdgeGetFirst(a), ab);
}

TEST(GraphCallbacks, LookupBeforeAnyTypeThenDestroyClearsThem) {
    XutGraph graph = XutGraphCreate();
    int argument = 0;
    // The callback type exists for the whole process, so an earlier test may already have created
    // it. The error for a missing type can be checked only if that has not happened.
    if (XutCbTypeNumLookup(X_CB_TYPE_GRAPH_CHANGE) == nullptr) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutGraphChangeCbLookup(graph, RecordChange, &argument), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    }
    XutCb cb = XutGraphChangeCbCreate(graph, RecordChange, &argument);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(XutGraphChangeCbLookup(graph, RecordChange, &argument), cb);
    XutCbType type = XutCbTypeNumLookup(X_CB_TYPE_GRAPH_CHANGE);
    ASSERT_NE(type, nullptr);
    X_CONST_STR name = nullptr;
    // Starts at -1, so that a getter that writes nothing can't be mistaken for a result of 0 or 1.
    X_INT4 glob = -1, local = -1;
    XutCbTypeGetName(type, &name);
    XutCbTypeGetGlobFlag(type, &glob);
    XutCbTypeGetLocalFlag(type, &local);
    EXPECT_STREQ(name, "srv_graph_change");
    EXPECT_EQ(glob, 1);
    EXPECT_EQ(local, 0);
    // Another graph's callbacks are its own.
    XutGraph other = XutGraphCreate();
    // The same function and argument are registered, but for the first graph only, so the lookup
    // for this one finds nothing and its changes are not reported.
    EXPECT_EQ(XutGraphChangeCbLookup(other, RecordChange, &argument), nullptr);
    changes.clear();
    XutGraphVertexAdd(other, "X");
    EXPECT_TRUE(changes.empty());
    XutGraphVertexAdd(graph, "A");
    EXPECT_EQ(Log(), "1 vertex A\n");
    // Removals are reported while the callbacks are still attached, and only then are these
    // cleared. That is why the log below holds the removal of A.
    EXPECT_TRUE(XutGraphDestroy(graph));
    EXPECT_EQ(Log(), "0 vertex A\n");
    // The graph's address is only a key to the callback layer now.
    EXPECT_EQ(XutCbTypeNumCbLookup(X_CB_TYPE_GRAPH_CHANGE, graph, RecordChange, &argument),
              nullptr);
    EXPECT_TRUE(XutGraphDestroy(other));
}

TEST_F(Graph, Dump) {
    XutGraphVertex *a = Add("A"), *b = Add("B");
    Add("C");
    Edge(a, b, 3);
    Edge(a, a, 0);
    // The collected text is shared, so it is emptied before each dump to be compared.
    plex::test::PrintedText().clear();
    EXPECT_TRUE(XutGraphDump(graph_, plex::test::CollectPrint));
    const std::string rule = "*************************************\n";
    // Before any path computation every vertex has the same state, so this block differs from
    // those of B and A only in its name and missing edges.
    const std::string c_none = "\n*** Vertex |C| *** \n  distance = 99999 \n  perm = 0 \n"
                               "  path_predecessor = 0 \n  first hop = 0 \n";
    // Vertices and edges are listed newest first: C, B, A, and the loop at A before the edge to B.
    EXPECT_EQ(plex::test::PrintedText(),
              rule +
                  "XutGraphDump: Dumping graph\n   Vertex count = 3 \n"
                  "   Vertex add count = 3 \n   Weighted edges: <true>\n"
                  "   Origin vertex  = 0 \n" +
                  rule + c_none +
                  "\n*** Vertex |B| *** \n  distance = 99999 \n  perm = 0 \n"
                  "  path_predecessor = 0 \n  first hop = 0 \n"
                  "\n*** Vertex |A| *** \n  distance = 99999 \n  perm = 0 \n"
                  "  path_predecessor = 0 \n  first hop = 0 \n"
                  "  ** edge <A,A>    weight = 0 \n"
                  "  ** edge <A,B>    weight = 3 \n"
                  "\nXutGraphDump: Done.\n" +
                  rule + "\n");

    // Lowers the vertex count to 2, while the add count stays at 3 because it counts additions and
    // is not reduced by a removal.
    XutGraphVertexRemove(graph_, XutGraphVertexLookup(graph_, "C"));
    XutGraphSetWeightedEdges(graph_, 0);
    ASSERT_TRUE(XutGraphSetShortPath(graph_, a));
    plex::test::PrintedText().clear();
    EXPECT_TRUE(XutGraphDump(graph_, plex::test::CollectPrint));
    // With weights off, B has distance 1 although its edge is still printed with weight 3: the
    // stored weight is kept and just not used.
    EXPECT_EQ(plex::test::PrintedText(),
              rule +
                  "XutGraphDump: Dumping graph\n   Vertex count = 2 \n"
                  "   Vertex add count = 3 \n   Weighted edges: <false>\n"
                  "   Origin vertex  = |A|\n" +
                  rule +
                  "\n*** Vertex |B| *** \n  distance = 1 \n  perm = 1 \n"
                  "  path predecessor =  |A|\n  first hop = |B|\n"
                  "\n*** Vertex |A| *** \n  distance = 0 \n  perm = 1 \n"
                  "  path_predecessor = 0 \n  first hop = 0 \n"
                  "  ** edge <A,A>    weight = 0 \n"
                  "  ** edge <A,B>    weight = 3 \n"
                  "\nXutGraphDump: Done.\n" +
                  rule + "\n");
}

} // namespace
