/* Utility foundation: graph.
 *
 * A directed graph of named vertices and weighted edges (undirected edges are pairs of
 * directed ones linked as each other's reverse), with one shortest-path computation from an
 * origin that stores, for every vertex, its distance, its predecessor and the first hop out
 * of the origin towards it. The records below are read by callers; they belong to the graph
 * and live until removed or until the graph is destroyed. Every addition or removal clears
 * the origin and so invalidates the path fields until the next XutGraphSetShortPath, and
 * reports itself to the graph's "srv_graph_change" callbacks (type -105): kind 1 after an
 * addition, kind 0 before a removal frees its record. A graph takes no lock: one thread at a
 * time, or under the caller's lock.
 *
 * NULL graph, vertex, edge, name or function arguments set error 3 and give FALSE or NULL. */
#ifndef PLEXCORE_UT_GRAPH_H
#define PLEXCORE_UT_GRAPH_H

#include <plexcore/ut/cb.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* The distance of a vertex the origin does not reach. */
#define X_GRAPH_INFINITY 99999
#define X_CB_TYPE_GRAPH_CHANGE (-105)

typedef struct XutGraphStruct *XutGraph;
struct XutGraphEdgeStruct;

typedef struct XutGraphVertexStruct {
    struct XutGraphVertexStruct *prev; /* the graph's list, newest first */
    struct XutGraphVertexStruct *next;
    X_CONST_STR name; /* the caller's pointer, compared by address */
    X_INT4 distance;  /* X_GRAPH_INFINITY when unreached */
    X_INT4 perm;      /* 1 once the computation settled the vertex */
    struct XutGraphVertexStruct *path_predecessor;
    struct XutGraphVertexStruct *first_hop; /* the origin's neighbour towards this vertex */
    struct XutGraphEdgeStruct *first_edge;  /* outgoing edges, newest first */
} XutGraphVertex;

typedef struct XutGraphEdgeStruct {
    struct XutGraphEdgeStruct *prev;
    struct XutGraphEdgeStruct *next;
    X_PTR data; /* the caller's word */
    X_INT4 weight;
    XutGraphVertex *destination;
    XutGraphVertex *source;
    struct XutGraphEdgeStruct *reverse; /* the other half of an undirected pair, or NULL */
} XutGraphEdge;

/* Call data of "srv_graph_change" callbacks: kind 1 added, 0 removed, with the vertex or
 * the edge that changed (the other NULL). */
typedef struct XutGraphChangeStruct {
    XutCb cb; /* the callback being called */
    X_INT4 kind;
    XutGraphVertex *vertex;
    XutGraphEdge *edge;
} XutGraphChange;

typedef int (*XutGraphPrintFunc)(X_CONST_STR format, ...);

/* An empty graph with weighted edges; NULL with error 30. Freed by XutGraphDestroy. */
X_API XutGraph XutGraphCreate(void);
/* Removes every vertex, destroys the graph's change callbacks and frees it; TRUE when every
 * removal succeeded. */
X_API X_BOOL XutGraphDestroy(XutGraph graph);
/* With the flag 0 every edge counts 1 in the path computation. */
X_API X_BOOL XutGraphSetWeightedEdges(XutGraph graph, X_INT4 flag);
X_API X_BOOL XutGraphGetWeightedEdges(XutGraph graph, X_INT4 *flag);

/* A new vertex at the head of the list; NULL with error 6 when the name (by address) is in
 * the graph already, 30 when it cannot be allocated. */
X_API XutGraphVertex *XutGraphVertexAdd(XutGraph graph, X_CONST_STR name);
/* Removes the vertex with its outgoing edges (both halves of its pairs) and every edge into
 * it; TRUE when every edge removal succeeded. The record is freed. */
X_API X_BOOL XutGraphVertexRemove(XutGraph graph, XutGraphVertex *vertex);
/* The vertex of that name (by address), or NULL without an error number. */
X_API XutGraphVertex *XutGraphVertexLookup(XutGraph graph, X_CONST_STR name);
X_API XutGraphVertex *XutGraphVertexGetFirst(XutGraph graph);
X_API XutGraphVertex *XutGraphVertexGetNext(XutGraphVertex *vertex);

/* A new edge at the head of the source's list; NULL with error 6 when the source has an
 * edge to the destination already, 30 when it cannot be allocated. */
X_API XutGraphEdge *XutGraphEdgeAdd(XutGraph graph, XutGraphVertex *source,
                                    XutGraphVertex *destination, X_PTR data, X_INT4 weight);
/* The edges a to b and b to a with the weight, linked as each other's reverse; returns the
 * a-to-b edge. NULL when either addition fails, leaving no edge behind and that addition's
 * error number set. */
X_API XutGraphEdge *XutGraphEdgeUndirectedAdd(XutGraph graph, XutGraphVertex *a, XutGraphVertex *b,
                                              X_PTR data_ab, X_PTR data_ba, X_INT4 weight);
/* Removes and frees one directed edge; its reverse partner, if any, stays as a plain
 * directed edge. TRUE. */
X_API X_BOOL XutGraphEdgeRemove(XutGraph graph, XutGraphEdge *edge);
/* Removes both halves of an undirected pair; FALSE with error 7 for an edge without
 * reverse. */
X_API X_BOOL XutGraphEdgeUndirectedRemove(XutGraph graph, XutGraphEdge *edge);
/* The edge from source to destination, or NULL. */
X_API XutGraphEdge *XutGraphEdgeLookup(XutGraph graph, XutGraphVertex *source,
                                       XutGraphVertex *destination);
X_API XutGraphEdge *XutGraphEdgeGetFirst(XutGraphVertex *vertex);
X_API XutGraphEdge *XutGraphEdgeGetNext(XutGraphEdge *edge);

/* Computes the shortest paths from the origin (Dijkstra by linear scans, quadratic in the
 * vertices): distances, predecessors and first hops. A settled vertex never changes, so
 * the computation ends for any weights; paths of X_GRAPH_INFINITY or more count as
 * unreached. FALSE with error 12 for an empty graph; a graph of one vertex gives TRUE and
 * leaves the origin cleared. */
X_API X_BOOL XutGraphSetShortPath(XutGraph graph, XutGraphVertex *origin);
/* The origin's neighbour on the shortest path to the vertex (NULL for the origin and for
 * unreached vertices); NULL with error 12 when no computation is valid. */
X_API XutGraphVertex *XutGraphGetFirstHopVertex(XutGraph graph, XutGraphVertex *vertex);

/* Register or find a change callback of this graph; the lookup gives error 8 before the
 * first callback of any graph was registered. */
X_API XutCb XutGraphChangeCbCreate(XutGraph graph, XutCbFunc function, X_PTR argument);
X_API XutCb XutGraphChangeCbLookup(XutGraph graph, XutCbFunc function, X_PTR argument);

/* Prints the graph, its vertices and their edges through print; TRUE. */
X_API X_BOOL XutGraphDump(XutGraph graph, XutGraphPrintFunc print);

X_END_DECLS

#endif
