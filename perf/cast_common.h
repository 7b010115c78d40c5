// What the ray-casting benchmarks share: the scene files, the run of a ray set on N threads with
// its hit count and distance sum, the result lines, and the exact reference test that checks
// them.
//   triangles.f32: 9 floats per triangle; primary.f32 and diffuse.f32: 6 floats per ray
//   (origin, direction; the direction need not be of unit length, distances are in its units).
#pragma once

#include "core/threads.h"
#include "platform/text_stream.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <vector>

namespace cast {

inline double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Reads a whole file of floats; false (with a message) when it cannot be read or is not a
// whole number of records.
inline bool readFloats(PGTextStream& out, std::string const& path, size_t perRecord, std::vector<float>& v) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        out << "!!! Cannot open '" << path.c_str() << "'" << pgtsEndLine;
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    bool ok = bytes >= 0 && bytes % long(sizeof(float) * perRecord) == 0;
    if (ok) {
        v.resize(size_t(bytes) / sizeof(float));
        ok = std::fread(v.data(), sizeof(float), v.size(), f) == v.size();
    }
    std::fclose(f);
    if (!ok) out << "!!! '" << path.c_str() << "' is not a whole number of records" << pgtsEndLine;
    return ok;
}

// The command line and the scene files every cast program starts from:
//   NAME DIR THREADS [CHECKSTEP ...]
struct Inputs {
    int threads = 0;
    size_t checkStep = 0;
    std::vector<float> tri, primary, diffuse;
    size_t count = 0; // triangles
};

// 0 when the inputs were read; else the exit status (2 for bad arguments, 1 for unreadable files)
// after a message.
inline int readInputs(PGTextStream& out, int argc, char** argv, const char* usage, Inputs& in) {
    if (argc < 3) {
        out << "!!! usage: " << usage << pgtsEndLine;
        return 2;
    }
    std::string dir = argv[1];
    in.threads = std::atoi(argv[2]);
    if (in.threads < 1 || in.threads > c_thread_base::maxThreads()) {
        out << "!!! THREADS must be 1 to " << c_thread_base::maxThreads() << pgtsEndLine;
        return 2;
    }
    in.checkStep = argc > 3 ? size_t(std::atol(argv[3])) : 0;
    if (!readFloats(out, dir + "/triangles.f32", 9, in.tri) ||
        !readFloats(out, dir + "/primary.f32", 6, in.primary) ||
        !readFloats(out, dir + "/diffuse.f32", 6, in.diffuse))
        return 1;
    in.count = in.tri.size() / 9;
    return 0;
}

// Result of one ray set.
struct SetResult {
    double seconds = 0.0;
    uint64_t hits = 0;
    double sum = 0.0;
};

// Runs cast(threadIndex, first, end, hits, sum) over chunks of the rays on n threads of a group;
// each thread sums its own hits and distances.
template <class Cast> SetResult runSet(EasyThreadsGroup& group, int n, size_t rays, Cast& cast) {
    struct Runner : ez_runable {
        Cast* cast;
        size_t rays;
        std::atomic<size_t> next{0};
        std::vector<uint64_t> hits;
        std::vector<double> sums;
        void run(int index) override {
            uint64_t h = 0;
            double s = 0.0;
            size_t const chunk = 1024;
            for (;;) {
                size_t first = next.fetch_add(chunk);
                if (first >= rays) break;
                size_t end = first + chunk < rays ? first + chunk : rays;
                (*cast)(index, first, end, h, s);
            }
            hits[size_t(index)] = h;
            sums[size_t(index)] = s;
        }
    } runner;
    runner.cast = &cast;
    runner.rays = rays;
    runner.hits.assign(size_t(n), 0);
    runner.sums.assign(size_t(n), 0.0);
    SetResult r;
    double t0 = now();
    group.start(runner, n);
    r.seconds = now() - t0;
    for (int i = 0; i < n; i++) {
        r.hits += runner.hits[size_t(i)];
        r.sum += runner.sums[size_t(i)];
    }
    return r;
}

inline void printFixed(PGTextStream& out, double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    out << buf;
}

inline void printBuild(PGTextStream& out, double seconds, size_t triangles, int threads) {
    out << "build ";
    printFixed(out, seconds, 3);
    out << " s, " << (unsigned long)triangles << " triangles, " << threads << " threads" << pgtsEndLine;
}

inline void printSet(PGTextStream& out, char const* name, size_t rays, SetResult const& r) {
    out << name << " ";
    printFixed(out, double(rays) / r.seconds * 1e-6, 3);
    out << " Mrays/s hits " << (unsigned long)r.hits << " sum ";
    printFixed(out, r.sum, 4);
    out << pgtsEndLine;
}

// Exact reference: the nearest t > 0 at which the ray o + t d meets a triangle, in double
// precision with the edge functions of the hit point in the triangle's plane; -1 for no hit.
// Independent of the renderer's own triangle test.
inline double referenceHit(float const* tri, size_t count, float const* ray) {
    double o[3] = {ray[0], ray[1], ray[2]}, d[3] = {ray[3], ray[4], ray[5]};
    double best = -1.0;
    for (size_t i = 0; i < count; i++) {
        float const* p = tri + 9 * i;
        double a[3] = {p[0], p[1], p[2]}, b[3] = {p[3], p[4], p[5]}, c[3] = {p[6], p[7], p[8]};
        double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
               e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
        double den = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
        if (den == 0.0) continue;
        double t = (n[0] * (a[0] - o[0]) + n[1] * (a[1] - o[1]) + n[2] * (a[2] - o[2])) / den;
        if (!(t > 0.0) || (best >= 0.0 && t >= best)) continue;
        double q[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
        double const* v[3] = {a, b, c};
        bool inside = true;
        double sign = 0.0;
        for (int k = 0; k < 3 && inside; k++) {
            double const* u = v[k];
            double const* w = v[(k + 1) % 3];
            double eu[3] = {w[0] - u[0], w[1] - u[1], w[2] - u[2]},
                   qu[3] = {q[0] - u[0], q[1] - u[1], q[2] - u[2]};
            double cr[3] = {eu[1] * qu[2] - eu[2] * qu[1], eu[2] * qu[0] - eu[0] * qu[2],
                            eu[0] * qu[1] - eu[1] * qu[0]};
            double s = cr[0] * n[0] + cr[1] * n[1] + cr[2] * n[2];
            if (s != 0.0) {
                if (sign == 0.0)
                    sign = s;
                else if ((s > 0.0) != (sign > 0.0))
                    inside = false;
            }
        }
        if (inside) best = t;
    }
    return best;
}

// Absolute slack of a distance check: single-precision plane tests of a scene about 1 across
// round hit distances by up to a few units in the last place of the coordinates, which matters
// for the very short distances of rays that start next to a surface.
double const distanceSlack = 1e-6;

// Checks every step-th ray of a set against the reference on n threads: counts the rays whose
// hit or miss differs, and those whose distance differs by more than a relative 1e-4 plus the
// slack; the first few differences are listed.
template <class Cast1>
void checkSet(PGTextStream& out, EasyThreadsGroup& group, int n, char const* name,
              std::vector<float> const& tri, std::vector<float> const& rays, size_t step, Cast1& castOne) {
    struct Checker : ez_runable {
        std::vector<float> const* tri;
        std::vector<float> const* rays;
        size_t step, count;
        Cast1* castOne;
        std::atomic<size_t> next{0};
        std::atomic<uint64_t> checked{0}, hitMismatch{0}, distMismatch{0};
        std::atomic<int> shown{0};
        PGTextStream* out;
        _c_mutex outMutex;
        void run(int index) override {
            for (;;) {
                size_t k = next.fetch_add(1);
                if (k >= count) break;
                float const* ray = rays->data() + 6 * (k * step);
                double ref = referenceHit(tri->data(), tri->size() / 9, ray);
                double got = (*castOne)(index, ray);
                checked++;
                bool differs = false;
                if ((ref >= 0.0) != (got >= 0.0))
                    hitMismatch++, differs = true;
                else if (ref >= 0.0 && std::fabs(ref - got) > 1e-4 * std::fabs(ref) + distanceSlack)
                    distMismatch++, differs = true;
                if (differs && shown.fetch_add(1) < 10) {
                    char line[160];
                    std::snprintf(line, sizeof line, "  ray %zu: reference %.9g, cast %.9g", k * step, ref,
                                  got);
                    outMutex.lock();
                    *out << line << pgtsEndLine;
                    outMutex.unlock();
                }
            }
        }
    } c;
    c.tri = &tri;
    c.rays = &rays;
    c.step = step;
    c.count = rays.size() / 6 / step;
    c.castOne = &castOne;
    c.out = &out;
    c.outMutex.init();
    group.start(c, n);
    out << "check " << name << " rays " << (unsigned long)c.checked.load() << " hit/miss differ "
        << (unsigned long)c.hitMismatch.load() << " distance differs " << (unsigned long)c.distMismatch.load()
        << pgtsEndLine;
}

} // namespace cast
