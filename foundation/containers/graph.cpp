// Graphs: named vertices, weighted directed edges and undirected pairs, change callbacks,
// and shortest paths from an origin with the first hop towards every vertex stored.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/graph.h>
#include <plexcore/ut/sync.h>

#include <climits>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/sync/sync.h"

// Holds vertices on a list, newest first, each with its own list of outgoing edges; an undirected
// edge is two directed ones joined through reverse. Adding or removing a vertex or edge clears the
// origin, which marks the stored paths as out of date, and reports the change to the graph's
// callbacks. Paths are computed in full on request by settling the nearest vertex next, and the
// first-hop query answers only while the origin is set. The graph frees its vertex and edge
// records but not the names or data.
struct XutGraphStruct {
    XutGraphVertex *first_vertex;
    X_INT4 vertex_count;
    // Never goes down: three additions and one removal leave 3 here and 2 in vertex_count.
    X_INT4 vertex_add_count;
    X_INT4 weighted_edges;
    XutGraphVertex *origin;
};

namespace {

// The change type, once some graph registered a callback. Two threads may register the
// first callbacks of two graphs at once: the type is made under the process mutex.
XutCbType ChangeType(bool create) {
    // Put back only when a type is found, so that a probe does not disturb the caller's error
    // number. On failure the number left by the callback calls stays.
    X_INT4 saved = XutErrNumGet();
    XutCbType type = XutCbTypeNumLookup(X_CB_TYPE_GRAPH_CHANGE);
    if (type == nullptr && create) {
        plex::ut::ProcessLock lock;
        // Looked up again under the lock, because another thread may have made the type since the
        // first lookup.
        type = XutCbTypeNumLookup(X_CB_TYPE_GRAPH_CHANGE);
        if (type == nullptr) {
            type = XutCbTypeCreate(X_CB_TYPE_GRAPH_CHANGE, "srv_graph_change");
            if (type != nullptr) {
                XutCbTypeSetGlobFlag(type, 1);
                XutCbTypeSetLocalFlag(type, 0);
            }
        }
    }
    if (type != nullptr)
        XutErrNumSet(saved);
    return type;
}

// Kind is 1 for an addition and 0 for a removal, and just one of vertex and edge is set. Without a
// registered type there is nobody to tell.
void Report(XutGraph graph, X_INT4 kind, XutGraphVertex *vertex, XutGraphEdge *edge) {
    XutCbType type = ChangeType(false);
    if (type == nullptr)
        return;
    XutGraphChange change{nullptr, kind, vertex, edge};
    XutCbTypeCall(type, graph, &change);
}

using plex::ut::Fail;

using plex::ut::FailNull;

XutGraphEdge *FindEdge(XutGraphVertex *source, XutGraphVertex *destination) {
    for (XutGraphEdge *edge = source->first_edge; edge != nullptr; edge = edge->next)
        if (edge->destination == destination)
            return edge;
    return nullptr;
}

// The unsettled vertex of the smallest distance; among equals the one met last in the
// list, which is the earliest added.
XutGraphVertex *NextToSettle(XutGraph graph) {
    XutGraphVertex *best = nullptr;
    // Unreached vertices are returned as well, at infinite distance, so the caller's loop ends
    // only when every vertex is settled.
    for (XutGraphVertex *v = graph->first_vertex; v != nullptr; v = v->next)
        if (v->perm == 0 && (best == nullptr || v->distance <= best->distance))
            best = v;
    return best;
}

// Relaxes the edges of a settled vertex. Settled vertices keep their distance whatever the
// weights, and sums are taken in 64 bits: with negative weights no predecessor chain can
// close into a cycle, and no sum wraps.
void Relax(XutGraph graph, XutGraphVertex *current) {
    // An unreached vertex has no distance to pass on.
    if (current->distance >= X_GRAPH_INFINITY)
        return;
    for (XutGraphEdge *edge = current->first_edge; edge != nullptr; edge = edge->next) {
        XutGraphVertex *destination = edge->destination;
        if (destination->perm != 0)
            continue;
        X_INT8 step = graph->weighted_edges != 0 ? edge->weight : 1;
        X_INT8 candidate = static_cast<X_INT8>(current->distance) + step;
        // The strict test keeps the first predecessor found when two paths tie. It also bounds the
        // sum from above by a 32-bit distance, so only the lower end needs clamping before the
        // cast.
        if (candidate < destination->distance) {
            destination->distance =
                candidate < INT32_MIN ? INT32_MIN : static_cast<X_INT4>(candidate);
            destination->path_predecessor = current;
        }
    }
}

} // namespace

XutGraph XutGraphCreate(void) {
    auto *graph = static_cast<XutGraph>(X_CALLOC(sizeof(XutGraphStruct)));
    if (graph == nullptr)
        return FailNull<XutGraphStruct>(X_ERR_NO_MEMORY);
    graph->weighted_edges = 1;
    return graph;
}

X_BOOL XutGraphDestroy(XutGraph graph) {
    if (graph == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_BOOL ok = TRUE;
    // Each pass unlinks the first vertex even when it returns FALSE, so the loop ends; a failure
    // only shows in the result.
    while (graph->first_vertex != nullptr)
        if (!XutGraphVertexRemove(graph, graph->first_vertex))
            ok = FALSE;
    // Follows the removals, since those still report to this graph's callbacks, and precedes the
    // release of the graph they refer to.
    if (ChangeType(false) != nullptr)
        XutCbTypeNumObjClear(X_CB_TYPE_GRAPH_CHANGE, graph);
    X_FREE(graph);
    return ok;
}

// Zero makes each edge count as 1. Stored distances are not recomputed; the flag takes effect at
// the next XutGraphSetShortPath.
X_BOOL XutGraphSetWeightedEdges(XutGraph graph, X_INT4 flag) {
    if (graph == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    graph->weighted_edges = flag;
    return TRUE;
}

X_BOOL XutGraphGetWeightedEdges(XutGraph graph, X_INT4 *flag) {
    if (graph == nullptr || flag == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *flag = graph->weighted_edges;
    return TRUE;
}

XutGraphVertex *XutGraphVertexAdd(XutGraph graph, X_CONST_STR name) {
    if (graph == nullptr || name == nullptr)
        return FailNull<XutGraphVertex>(X_ERR_NULL_POINTER);
    if (XutGraphVertexLookup(graph, name) != nullptr)
        return FailNull<XutGraphVertex>(X_ERR_ALREADY_EXISTS);
    auto *vertex = static_cast<XutGraphVertex *>(X_CALLOC(sizeof(XutGraphVertex)));
    if (vertex == nullptr)
        return FailNull<XutGraphVertex>(X_ERR_NO_MEMORY);
    // The pointer is kept as passed and is not freed with the vertex, so the name must outlive it.
    vertex->name = name;
    vertex->distance = X_GRAPH_INFINITY;
    vertex->next = graph->first_vertex;
    if (graph->first_vertex != nullptr)
        graph->first_vertex->prev = vertex;
    graph->first_vertex = vertex;
    graph->vertex_count++;
    graph->vertex_add_count++;
    graph->origin = nullptr;
    Report(graph, 1, vertex, nullptr);
    return vertex;
}

X_BOOL XutGraphVertexRemove(XutGraph graph, XutGraphVertex *vertex) {
    if (graph == nullptr || vertex == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    graph->origin = nullptr;
    X_BOOL ok = TRUE;
    // Removes the outgoing edges, each undirected partner first. Removing the partner clears
    // edge->reverse, so the second call does not touch a freed record.
    while (XutGraphEdge *edge = vertex->first_edge) {
        if (edge->reverse != nullptr && !XutGraphEdgeRemove(graph, edge->reverse))
            ok = FALSE;
        if (!XutGraphEdgeRemove(graph, edge))
            ok = FALSE;
    }
    // Stored paths anywhere may lead through this vertex, so they are dropped in all vertices
    // before it is freed.
    for (XutGraphVertex *v = graph->first_vertex; v != nullptr; v = v->next) {
        v->path_predecessor = nullptr;
        v->first_hop = nullptr;
        // One search per vertex is enough, because XutGraphEdgeAdd refuses a second edge between
        // the same source and destination.
        if (XutGraphEdge *into = FindEdge(v, vertex); into != nullptr)
            if (!XutGraphEdgeRemove(graph, into))
                ok = FALSE;
    }
    if (vertex->prev != nullptr)
        vertex->prev->next = vertex->next;
    else
        graph->first_vertex = vertex->next;
    if (vertex->next != nullptr)
        vertex->next->prev = vertex->prev;
    Report(graph, 0, vertex, nullptr);
    X_FREE(vertex);
    graph->vertex_count--;
    return ok;
}

// A missing name returns null without an error being set here; null arguments do set one.
XutGraphVertex *XutGraphVertexLookup(XutGraph graph, X_CONST_STR name) {
    if (graph == nullptr || name == nullptr)
        return FailNull<XutGraphVertex>(X_ERR_NULL_POINTER);
    for (XutGraphVertex *v = graph->first_vertex; v != nullptr; v = v->next)
        if (v->name == name)
            return v;
    return nullptr;
}

XutGraphVertex *XutGraphVertexGetFirst(XutGraph graph) {
    if (graph == nullptr)
        return FailNull<XutGraphVertex>(X_ERR_NULL_POINTER);
    return graph->first_vertex;
}

// Reads the vertex itself, so a loop that removes vertices must fetch the next one before removing
// the current one.
XutGraphVertex *XutGraphVertexGetNext(XutGraphVertex *vertex) {
    if (vertex == nullptr)
        return FailNull<XutGraphVertex>(X_ERR_NULL_POINTER);
    return vertex->next;
}

// Both vertices must belong to this graph: XutGraphVertexRemove looks for incoming edges only
// among the graph's own vertices.
XutGraphEdge *XutGraphEdgeAdd(XutGraph graph, XutGraphVertex *source, XutGraphVertex *destination,
                              X_PTR data, X_INT4 weight) {
    if (graph == nullptr || source == nullptr || destination == nullptr)
        return FailNull<XutGraphEdge>(X_ERR_NULL_POINTER);
    if (FindEdge(source, destination) != nullptr)
        return FailNull<XutGraphEdge>(X_ERR_ALREADY_EXISTS);
    auto *edge = static_cast<XutGraphEdge *>(X_CALLOC(sizeof(XutGraphEdge)));
    if (edge == nullptr)
        return FailNull<XutGraphEdge>(X_ERR_NO_MEMORY);
    edge->data = data;
    edge->weight = weight;
    edge->destination = destination;
    edge->source = source;
    edge->next = source->first_edge;
    if (source->first_edge != nullptr)
        source->first_edge->prev = edge;
    source->first_edge = edge;
    graph->origin = nullptr;
    Report(graph, 1, nullptr, edge);
    return edge;
}

// Adds both directions or neither, and returns the edge from a to b. With a equal to b the second
// addition is refused as a duplicate and the first is undone.
XutGraphEdge *XutGraphEdgeUndirectedAdd(XutGraph graph, XutGraphVertex *a, XutGraphVertex *b,
                                        X_PTR data_ab, X_PTR data_ba, X_INT4 weight) {
    XutGraphEdge *there = XutGraphEdgeAdd(graph, a, b, data_ab, weight);
    if (there == nullptr)
        return nullptr;
    XutGraphEdge *back = XutGraphEdgeAdd(graph, b, a, data_ba, weight);
    if (back == nullptr) {
        // Saved because the removal below runs callbacks, which may change the error number before
        // it is reported.
        X_INT4 error = XutErrNumGet();
        XutGraphEdgeRemove(graph, there);
        return FailNull<XutGraphEdge>(error);
    }
    // Joined only after both additions were reported, so callbacks for them see edges without a
    // partner.
    there->reverse = back;
    back->reverse = there;
    return there;
}

X_BOOL XutGraphEdgeRemove(XutGraph graph, XutGraphEdge *edge) {
    if (graph == nullptr || edge == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    graph->origin = nullptr;
    if (edge->prev != nullptr)
        edge->prev->next = edge->next;
    else
        edge->source->first_edge = edge->next;
    if (edge->next != nullptr)
        edge->next->prev = edge->prev;
    // The partner stays as a plain directed edge, and never points at a freed record.
    if (edge->reverse != nullptr)
        edge->reverse->reverse = nullptr;
    // The edge is already off its list but still allocated, so callbacks can read it; they must
    // not keep the pointer.
    Report(graph, 0, nullptr, edge);
    X_FREE(edge);
    return TRUE;
}

X_BOOL XutGraphEdgeUndirectedRemove(XutGraph graph, XutGraphEdge *edge) {
    if (graph == nullptr || edge == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (edge->reverse == nullptr)
        return Fail(X_ERR_VALUE_INVALID);
    // The partner goes first, and its removal clears edge->reverse before the edge itself is taken
    // out.
    X_BOOL ok = XutGraphEdgeRemove(graph, edge->reverse);
    return XutGraphEdgeRemove(graph, edge) && ok ? TRUE : FALSE;
}

XutGraphEdge *XutGraphEdgeLookup(XutGraph graph, XutGraphVertex *source,
                                 XutGraphVertex *destination) {
    if (graph == nullptr || source == nullptr || destination == nullptr)
        return FailNull<XutGraphEdge>(X_ERR_NULL_POINTER);
    return FindEdge(source, destination);
}

XutGraphEdge *XutGraphEdgeGetFirst(XutGraphVertex *vertex) {
    if (vertex == nullptr)
        return FailNull<XutGraphEdge>(X_ERR_NULL_POINTER);
    return vertex->first_edge;
}

XutGraphEdge *XutGraphEdgeGetNext(XutGraphEdge *edge) {
    if (edge == nullptr)
        return FailNull<XutGraphEdge>(X_ERR_NULL_POINTER);
    return edge->next;
}

// Computes distances from the origin, which must be in this graph, then the first hops. With edges
// A to B of 1, B to C of 2 and A to C of 5, C is first set to 5, then lowered to 3 once B is
// settled, and its first hop is B. With weights off, C is reached directly at 1 and is its own
// first hop.
X_BOOL XutGraphSetShortPath(XutGraph graph, XutGraphVertex *origin) {
    if (graph == nullptr || origin == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (graph->vertex_count == 0)
        return Fail(X_ERR_VALUE_UNKNOWN);
    // A lone vertex has no other vertex to reach. The origin stays unset, so a first-hop query
    // afterwards fails with X_ERR_VALUE_UNKNOWN.
    if (graph->vertex_count == 1) {
        graph->origin = nullptr;
        return TRUE;
    }
    graph->origin = origin;
    for (XutGraphVertex *v = graph->first_vertex; v != nullptr; v = v->next) {
        v->distance = X_GRAPH_INFINITY;
        v->perm = 0;
        v->path_predecessor = nullptr;
        v->first_hop = nullptr;
    }
    origin->distance = 0;
    // Settled before the loop, so no edge leading back to the origin can change its distance or
    // give it a predecessor.
    origin->perm = 1;
    for (XutGraphVertex *current = origin; current != nullptr;) {
        Relax(graph, current);
        current = NextToSettle(graph);
        if (current != nullptr)
            current->perm = 1;
    }
    // Every predecessor was settled before the vertex it leads to, so each chain ends at
    // the origin.
    for (XutGraphVertex *v = graph->first_vertex; v != nullptr; v = v->next) {
        // The origin and unreachable vertices keep a null first hop.
        if (v == origin || v->path_predecessor == nullptr)
            continue;
        // Walks back until the predecessor is the origin. Starting at v itself makes a direct
        // neighbour its own first hop.
        XutGraphVertex *hop = v;
        while (hop->path_predecessor != origin)
            hop = hop->path_predecessor;
        v->first_hop = hop;
    }
    return TRUE;
}

// Fails with X_ERR_VALUE_UNKNOWN if the graph changed since the paths were computed. A null
// without that error means the vertex is the origin or cannot be reached.
XutGraphVertex *XutGraphGetFirstHopVertex(XutGraph graph, XutGraphVertex *vertex) {
    if (graph == nullptr || vertex == nullptr)
        return FailNull<XutGraphVertex>(X_ERR_NULL_POINTER);
    if (graph->origin == nullptr)
        return FailNull<XutGraphVertex>(X_ERR_VALUE_UNKNOWN);
    return vertex->first_hop;
}

XutCb XutGraphChangeCbCreate(XutGraph graph, XutCbFunc function, X_PTR argument) {
    if (graph == nullptr || function == nullptr)
        return FailNull<XutCbStruct>(X_ERR_NULL_POINTER);
    // The first registration makes the type, so graphs nobody watches skip the callback call in
    // Report.
    XutCbType type = ChangeType(true);
    if (type == nullptr)
        return nullptr;
    return XutCbTypeCbCreate(type, graph, function, argument);
}

XutCb XutGraphChangeCbLookup(XutGraph graph, XutCbFunc function, X_PTR argument) {
    if (graph == nullptr || function == nullptr)
        return FailNull<XutCbStruct>(X_ERR_NULL_POINTER);
    // Does not create the type: without one, no graph has a change callback to find.
    XutCbType type = ChangeType(false);
    if (type == nullptr)
        return FailNull<XutCbStruct>(X_ERR_NOT_FOUND);
    return XutCbTypeCbLookup(type, graph, function, argument);
}

// The print function must take printf-style arguments; the casts to long and the 0UL match %ld and
// %lx. Distances and hops are shown as stored, even when the origin has been cleared since.
X_BOOL XutGraphDump(XutGraph graph, XutGraphPrintFunc print) {
    if (graph == nullptr || print == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    const char *rule = "*************************************\n";
    print(rule);
    print("XutGraphDump: Dumping graph\n");
    print("   Vertex count = %ld \n", static_cast<long>(graph->vertex_count));
    print("   Vertex add count = %ld \n", static_cast<long>(graph->vertex_add_count));
    print("   Weighted edges: <%s>\n", graph->weighted_edges != 0 ? "true" : "false");
    if (graph->origin != nullptr)
        print("   Origin vertex  = |%s|\n", graph->origin->name);
    else
        print("   Origin vertex  = %lx \n", 0UL);
    print(rule);
    for (XutGraphVertex *v = graph->first_vertex; v != nullptr; v = v->next) {
        print("\n*** Vertex |%s| *** \n", v->name);
        print("  distance = %ld \n", static_cast<long>(v->distance));
        print("  perm = %ld \n", static_cast<long>(v->perm));
        if (v->path_predecessor != nullptr)
            print("  path predecessor =  |%s|\n", v->path_predecessor->name);
        else
            print("  path_predecessor = %lx \n", 0UL);
        if (v->first_hop != nullptr)
            print("  first hop = |%s|\n", v->first_hop->name);
        else
            print("  first hop = %lx \n", 0UL);
        for (XutGraphEdge *e = v->first_edge; e != nullptr; e = e->next) {
            print("  ** edge <%s,%s>  ", e->source->name, e->destination->name);
            print("  weight = %ld \n", static_cast<long>(e->weight));
        }
    }
    print("\nXutGraphDump: Done.\n");
    print("*************************************\n\n");
    return TRUE;
}
