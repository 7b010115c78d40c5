// The tables of lights, rendered by the built vornbench: each cell is a scene rendered by one GI
// road, twice (two draws: the second run's script says `threads 1;` once more, which ends a frame
// and so moves the random numbers on), and each region of its pictures is held against the same
// region of a reference picture: path tracing of the same world, or, where a light gives direct
// light only, the picture of the road that gives direct light only (model 0).
//
// The statistic is the ratio of the region's means. Its tolerance comes from the draws: the two
// draws of a cell differ by their noise alone, and over all the cells of a road and region (the
// median, which a few cells of a fault do not move) that difference gives the noise of a cell's
// ratio; a cell whose own draws differ by more than three of those counts its own.
// The reference, path tracing of many paths a pixel (each table gives its count), is taken as
// quiet beside a cell: its count is chosen so that its region means hold to a few tenths of a
// percent from one draw to the next (the steps between its neighbouring pixels, which also carry
// the shading's change across the region, would overstate its noise many times). The road's bias against path
// tracing (the density estimate's blur, the cache's interpolation) is a measured share added to four standard
// errors, and a floor keeps the test quiet on a loaded machine. A cell's region a few percent off fails.
// Header-only; the test links OpenEXR and gtest and defines VORNBENCH_EXE.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "gi_compare.h"
#include "program_run.h"

// Whether the tables run their large variant (VORN_GI_TABLE=large).
inline bool large() {
    char const* v = std::getenv("VORN_GI_TABLE");
    return v && std::string(v) == "large";
}

// A point or direction of a scene, and its text in a script.
struct V {
    double x, y, z;
};

inline std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}
inline std::string vt(V v) {
    return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ")";
}

// A road of the tables: the diffuse model of the scene's diffuse surfaces ("shaded" for 0), its
// settings (given before the surfaces, as a user writes them: a surface takes the final-gather
// settings in force when it is made), its measured bias against path tracing and the least
// tolerance of its cells (shares of the reference).
struct GiRoad {
    std::string name;
    int model;
    std::string lines;
    double bias;
    double floor;
    // Whether the road traces the lights' direct light (model 0 and the final gathers), or shows
    // only what photons or paths carry (the photon map shown directly, Metropolis).
    bool tracesDirect = true;
    // The further bias of its density estimate on a curved region (a disc over a curve loses the
    // photons where the surface bends away).
    double curvedBias = 0;
    // Its pictures' size, as a multiple of the table's (its references are rendered at that size
    // too).
    int scale = 1;
};

// Every road and every reference renders with the same image sampler: four rays a pixel on a grid,
// so that a pixel of every picture is the mean over the pixel's area (one ray a pixel against a
// reference that averages each pixel differs wherever the light changes within a pixel).
inline std::string const tableSampler = "sett imageSampler totalUniform 2;\n";

// What the second draw's script starts with: `threads` ends a frame, and every frame draws fresh
// random numbers.
inline std::string const secondDraw = "threads 1;\n";

// A region of a table's picture: its place, and whether only the light reaches it directly (the
// shading without any bounce, model 0, must then show it as path tracing does).
struct TableRegion {
    const char* name;
    Area area;
    bool directOnly;
    bool curved = false;
};

// The mean of a region (of the mean of the three channels) and its pixel count.
struct RegionMean {
    double mean = 0;
    int pixels = 0;
};
inline RegionMean regionMean(Picture const& p, Area const& a) {
    RegionMean m;
    int x0 = std::max(0, static_cast<int>(std::lround(a.x0 * p.width))),
        x1 = std::min(p.width, static_cast<int>(std::lround(a.x1 * p.width)));
    int y0 = std::max(0, static_cast<int>(std::lround(a.y0 * p.height))),
        y1 = std::min(p.height, static_cast<int>(std::lround(a.y1 * p.height)));
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            sum += (p.at(x, y, 0) + p.at(x, y, 1) + p.at(x, y, 2)) / 3;
            m.pixels++;
        }
    if (m.pixels > 0) m.mean = sum / m.pixels;
    return m;
}

inline std::string jobName(std::string s) {
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// One cell: its label (table | scene | road), the pictures it reads, its regions and road, and a
// line its runs must print (a warning the program gives for what the cell shows; empty: none).
// How a cell is held: a line its runs must print (a warning the program gives for what the cell
// shows; empty: none), only the regions the light reaches directly, or black where its reference
// is lit (a light that sends no photons and starts no paths, on a road that shows only those).
struct CellOptions {
    std::string line;
    bool directOnlyRegions = false;
    bool black = false;
    void (*prepare)(std::string const& folder) = nullptr;
};

struct TableCell {
    std::string label;
    std::string reference; // the picture it is held against
    std::string job;       // its first draw; the second is job + "_2"
    std::vector<TableRegion> const* regions;
    GiRoad road;
    CellOptions options;
};

// A table: the pictures to render, the cells, and the statistic.
class CellTable {
public:
    explicit CellTable(TempDir& d) : dir(d) {}

    // A picture to render once under its name (a second call with the name adds nothing).
    std::string picture(std::string const& name, std::string const& scene,
                        void (*prepare)(std::string const&) = nullptr) {
        std::string n = jobName(name);
        if (names.insert(n).second) {
            RenderJob job{n, scene};
            job.prepare = prepare;
            jobs.push_back(job);
        }
        return n;
    }

    // A cell of the scene under the road, in two draws, against the picture reference.
    void cell(std::string const& label, std::string const& scene, std::string const& reference,
              std::vector<TableRegion> const* regions, GiRoad const& road, CellOptions const& options = {}) {
        std::string job = picture(label, scene, options.prepare);
        picture(label + "_2", secondDraw + scene, options.prepare);
        cells.push_back(TableCell{label, reference, job, regions, road, options});
    }

    // Renders every picture, holds every cell's regions against its reference, prints the table
    // and checks each cell.
    void run() {
        renderJobs(dir, jobs, parallelRenders());
        std::map<std::string, RenderJob const*> byName;
        for (RenderJob const& j : jobs)
            byName[j.name] = j.ok ? &j : nullptr;
        auto find = [&](std::string const& n) -> RenderJob const* {
            auto it = byName.find(n);
            return it == byName.end() ? nullptr : it->second;
        };
        // The draws' ratios of every cell and region; the noise of a road's cells in a region
        // from the differences of their two draws.
        struct Reading {
            TableCell const* cell;
            TableRegion const* region;
            double a, b;
            int pixels;
        };
        std::vector<Reading> readings;
        std::map<std::string, std::vector<double>> pool;
        auto poolKey = [](TableCell const& c, TableRegion const& r) {
            return c.road.name + "|" + std::to_string(reinterpret_cast<uintptr_t>(c.regions)) + "|" + r.name;
        };
        for (TableCell const& cell : cells) {
            SCOPED_TRACE(cell.label);
            RenderJob const *ref = find(cell.reference), *a = find(cell.job), *b = find(cell.job + "_2");
            if (!ref || !a || !b) {
                ADD_FAILURE() << "a picture of the cell is missing";
                continue;
            }
            for (std::string const* out : {&a->output, &b->output}) {
                if (cell.options.line.empty()) continue;
                EXPECT_NE(out->find(cell.options.line), std::string::npos)
                    << "the run does not say \"" << cell.options.line << "\"\n"
                    << *out;
            }
            for (TableRegion const& r : *cell.regions) {
                if (cell.options.directOnlyRegions && !r.directOnly) continue;
                RegionMean m = regionMean(ref->picture, r.area);
                EXPECT_GE(m.pixels, 6) << r.name << ": a region of a few pixels at least";
                // Where the reference is black (a lamp that gives direct light only leaves the
                // ceiling above it unlit), the cell must be black too.
                if (!(m.mean > 0)) {
                    EXPECT_LT(regionMean(a->picture, r.area).mean + regionMean(b->picture, r.area).mean, 2e-4)
                        << r.name << ": black in the reference, lit in the cell";
                    continue;
                }
                double ra = regionMean(a->picture, r.area).mean / m.mean;
                double rb = regionMean(b->picture, r.area).mean / m.mean;
                readings.push_back({&cell, &r, ra, rb, m.pixels});
                if (cell.options.black) continue;
                // The draws' difference as a share of their mean: a cell far off (a fault) has its
                // noise in proportion.
                if (ra + rb > 0) pool[poolKey(cell, r)].push_back(std::fabs(ra - rb) / (ra + rb));
            }
        }
        std::printf("%-64s %-16s %4s %7s %7s %7s %7s %6s\n", "cell (table | scene | road)", "region", "px",
                    "ratio", "draws", "sigma%", "tol %", "");
        std::map<TableCell const*, std::string> failed;
        for (Reading const& r : readings) {
            TableCell const& cell = *r.cell;
            // Half the difference of two draws is, for normal noise, a half-normal number whose
            // spread is the standard error of the pair's mean, and whose median is 0.6745 of
            // that: the median over the road's cells, which the few cells of a fault do not move.
            std::vector<double>& p = pool[poolKey(cell, *r.region)];
            double pooled = 0;
            if (!p.empty()) {
                std::nth_element(p.begin(), p.begin() + p.size() / 2, p.end());
                pooled = p[p.size() / 2] / 0.6745;
            }
            double own = r.a + r.b > 0 ? std::fabs(r.a - r.b) / (r.a + r.b) : 0;
            // One cell's own pair is one number: it counts only where it lies beyond three of the
            // road's (a cell noisier than the others).
            double sigma = own > 3 * pooled ? own : pooled;
            double bias = cell.road.bias + (r.region->curved ? cell.road.curvedBias : 0);
            double tol = std::max(cell.road.floor, bias + 4 * sigma);
            double ratio = (r.a + r.b) / 2;
            bool off = std::fabs(ratio - 1) > tol;
            // Black: at most a hundredth of the reference, what the pixel filter carries over.
            if (cell.options.black) {
                tol = 0.01;
                off = std::fabs(ratio) > tol;
            }
            char line[320];
            std::snprintf(line, sizeof line, "%-64s %-16s %4d %7.4f %7.4f %7.2f %7.2f %6s\n",
                          cell.label.c_str(), r.region->name, r.pixels, ratio, r.b - r.a, 100 * sigma,
                          100 * tol, off ? "FAIL" : "pass");
            std::printf("%s", line);
            if (off) failed[&cell] += line;
        }
        std::fflush(stdout);
        for (auto const& [cell, why] : failed)
            ADD_FAILURE() << cell->label
                          << ": outside the tolerance (ratio of the two draws' mean to the reference)\n"
                          << why;
    }

private:
    TempDir& dir;
    std::vector<RenderJob> jobs;
    std::set<std::string> names;
    std::vector<TableCell> cells;
};
