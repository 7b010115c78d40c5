// Automatic polygon construction: covers a point cloud with triangles by surface growing. A seed
// triangle joins a point with its two nearest neighbours; every open edge is then crossed by one
// new triangle whose third corner is the nearest point beyond that edge, until no edge can be
// crossed. One run's state lives in a MeshConstructorAutopoly on the stack.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "mesh/mesh_ext.h"

class MeshConstructor;

struct MeshTriangle {
    uint64_t c[3]; // candidate numbers
};

class MeshConstructorAutopoly {
public:
    struct VertexVecIndex {
        vec pos;        // the point at mid-shutter
        uint64_t index; // row of the points map
    };

    // Every candidate qualifies.
    struct KdConditionTrue {
        bool operator()(const VertexVecIndex&) const { return true; }
    };
    // Candidates strictly on the positive side of a plane, other than two points.
    struct KdConditionExcludeIndex {
        vec normal;
        float offset;
        uint64_t excluded[2];
        bool operator()(const VertexVecIndex& v) const {
            return dot(normal, v.pos) > offset && v.index != excluded[0] && v.index != excluded[1];
        }
    };

    MeshConstructorAutopoly(MeshConstructor* owner, float largest);
    MeshConstructorAutopoly(const MeshConstructorAutopoly&) = delete;
    MeshConstructorAutopoly& operator=(const MeshConstructorAutopoly&) = delete;
    ~MeshConstructorAutopoly();

    void addPolys();
    void addTriangle(const MeshTriangle& t);
    // Records the edge between two candidates (a second triangle on it marks it full).
    void addEdge(unsigned long a, unsigned long b);
    // Grows the surface across the edge a-b of a triangle whose third corner is c, with
    // everything that leads to; returns 1.
    int addEdge(unsigned long a, unsigned long b, unsigned long c);
    bool doesTriangleContainOtherPoints(const MeshTriangle& t);

    // Triangles on the edge between two candidates (0 when there is no such edge).
    int edgeTriangles(uint64_t a, uint64_t b) const;

    // Up to k nearest candidates to q within the squared bound, nearest first; the candidate
    // numbers go to out, their count is returned.
    template <class Condition>
    int nearest(const vec& q, int k, float bound, const Condition& condition, uint64_t* out) const;

    // kd node: a leaf (axis -1) holds one candidate.
    struct Node {
        int64_t left, right; // children (node numbers), -1 for none
        float split;
        int32_t axis;
        int64_t parent;
        uint64_t candidate;
    };
    struct EdgeEntry {
        uint64_t other;
        int8_t triangles;
    };

private:
    struct Step {
        uint64_t a, b, c;
    };
    int64_t build(uint64_t* order, uint64_t first, uint64_t end, int64_t parent);
    // One growth step; pushes the steps it leads to.
    void grow(const Step& s, std::vector<Step>& pending);

    MeshConstructor* owner;

public:
    // Given at construction (the largest float); no step consults it.
    float largest;

private:
    std::vector<Node> nodes;
    int64_t root = -1;
    VertexVecIndex* candidates = nullptr;
    std::vector<std::vector<EdgeEntry>> edges;
    uint64_t count = 0;
    MeshDynPolys dynPolys;
};
