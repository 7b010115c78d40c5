// The tables of lights, rendered by the built vornbench: each cell is a scene rendered by one GI
// road, twice (two draws: the second run's script says `threads 1;` once more, which ends a frame
// and so moves the random numbers on), and each region of its pictures is held against the same
// region of a reference picture: path tracing of the same world, or, where a light gives direct
// light only, the picture of the road that gives direct light only (model 0).
//
// The statistic is the ratio of the region's means. Its tolerance comes from the noise of both
// pictures. The road's: each road carries the noise of a cell's ratio (or each region the noise of
// each road's cells on it), measured once over all the cells of its table (the median of the two
// draws' differences, which a few cells of a fault do not move), so that a cell is held alike
// whichever other cells run with it; a cell whose own two draws differ by more than that counts
// its own (a median is passed by half the cells: the light of a small bright patch, bounced once
// more, makes its neighbourhood several times noisier than the table's median cell). The
// reference's: it is one draw, path tracing of many paths a pixel (each table gives its count),
// whose pixels draw their paths apart from each other, so that the two halves of a few pixels in
// a checkerboard are two draws of them at half the paths each; over small tiles of the region,
// half their difference gives the noise of the region's mean, and the shading's change across a
// tile, which both halves sample alike, drops out of it (the steps between neighbouring pixels
// carry that change and overstate the noise many times). What all its pixels share (a photon map
// they read) is not seen there. The two noises add in quadrature. The road's bias against path
// tracing (the density estimate's blur, the cache's interpolation) is a measured share added to
// four standard errors, and a floor keeps the test quiet on a loaded machine. A cell's region a
// few percent off fails.
//
// VORN_GI_TABLE_PART=i/n renders only the i-th of n parts of a table (0 <= i < n): the cells are
// dealt out by their reference picture (a halved reference with the picture it is made from), so
// that the cells that share a reference render in one part, and CTest runs the parts side by side.
// Header-only; the test links OpenEXR and gtest and defines VORNBENCH_EXE.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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
// settings in force when it is made), its measured bias against path tracing, the least
// tolerance of its cells and its cells' noise (shares of the reference).
struct GiRoad {
    std::string name;
    int model;
    std::string lines;
    double bias;
    double floor;
    // The standard error of a cell's ratio (the mean of its two draws) over a region of
    // noisePixels pixels, measured over all the cells of the road's table; a region of n pixels
    // takes noise * sqrt(noisePixels / n).
    double noise;
    // Whether the road traces the lights' direct light (model 0 and the final gathers), or shows
    // only what photons or paths carry (the photon map shown directly, Metropolis).
    bool tracesDirect = true;
    // The further bias of its density estimate on a curved region (a disc over a curve loses the
    // photons where the surface bends away).
    double curvedBias = 0;
    // Its pictures' size, as a multiple of the table's (its references are rendered at that size
    // too).
    int scale = 1;
    // The share by which the road reads path tracing low (negative) or high wherever it is right: a
    // bias of its estimator that has a sign and stays whatever the photon count. Its regions are
    // held about 1 + lean, the bias above then the spread about that.
    double lean = 0;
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
    // The noise of each road's cells on this region (by road name, as GiRoad::noise gives it),
    // measured over all the cells of the region's table; a road not named takes its own noise.
    std::map<std::string, double> noise = {};
};

// The pixel count at which a road's noise is given.
inline constexpr double noisePixels = 100;

// The part of a table to render (VORN_GI_TABLE_PART=i/n): {i, n}; {0, 1} for the whole table.
inline std::pair<int, int> tablePart() {
    char const* v = std::getenv("VORN_GI_TABLE_PART");
    int i = 0, n = 1;
    if (v && std::sscanf(v, "%d/%d", &i, &n) == 2 && n >= 1 && i >= 0 && i < n) return {i, n};
    return {0, 1};
}

// The mean of a region (of the mean of the three channels), its pixel count, and the standard
// error of its mean as a share of it, for a picture whose pixels draw their samples apart: over
// tiles of 4 x 4 pixels, half the difference of each tile's two halves in a checkerboard, which
// sample the tile's shading alike (a straight edge along the pixels' rows or columns drops out of
// it, a slanting one not quite), each a draw of the noise of the tile's mean.
struct RegionMean {
    double mean = 0;
    int pixels = 0;
    double split = 0;
};
inline RegionMean regionMean(Picture const& p, Area const& a) {
    RegionMean m;
    int x0 = std::max(0, static_cast<int>(std::lround(a.x0 * p.width))),
        x1 = std::min(p.width, static_cast<int>(std::lround(a.x1 * p.width)));
    int y0 = std::max(0, static_cast<int>(std::lround(a.y0 * p.height))),
        y1 = std::min(p.height, static_cast<int>(std::lround(a.y1 * p.height)));
    int const tile = 4;
    double sum = 0, variance = 0;
    for (int ty = y0; ty < y1; ty += tile)
        for (int tx = x0; tx < x1; tx += tile) {
            double half[2] = {0, 0};
            int count[2] = {0, 0};
            for (int y = ty; y < std::min(y1, ty + tile); y++)
                for (int x = tx; x < std::min(x1, tx + tile); x++) {
                    double const v = (p.at(x, y, 0) + p.at(x, y, 1) + p.at(x, y, 2)) / 3;
                    half[(x + y) & 1] += v;
                    count[(x + y) & 1]++;
                    sum += v;
                    m.pixels++;
                }
            // The tile's share of the region's sum, times half its halves' difference.
            if (count[0] > 0 && count[1] > 0) {
                double const d = (count[0] + count[1]) * (half[0] / count[0] - half[1] / count[1]) / 2;
                variance += d * d;
            }
        }
    if (m.pixels > 0) m.mean = sum / m.pixels;
    if (sum > 0) m.split = std::sqrt(variance) / sum;
    return m;
}

// The picture at half the size: the mean of each block of 2 x 2 pixels.
inline Picture halve(Picture const& p) {
    Picture h;
    h.width = p.width / 2;
    h.height = p.height / 2;
    h.rgb.resize(static_cast<size_t>(h.width) * h.height * 3);
    for (int y = 0; y < h.height; y++)
        for (int x = 0; x < h.width; x++)
            for (int c = 0; c < 3; c++)
                h.rgb[(static_cast<size_t>(y) * h.width + x) * 3 + c] =
                    static_cast<float>((p.at(2 * x, 2 * y, c) + p.at(2 * x + 1, 2 * y, c) +
                                        p.at(2 * x, 2 * y + 1, c) + p.at(2 * x + 1, 2 * y + 1, c)) /
                                       4);
    return h;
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
    // The statement that renders the cell's pictures (a LightWave scene's items enter the scene
    // only with the frame `anim renderFrame` sets up).
    std::string renderLine = "render;";
    // The road's own bias on these regions of the cell, measured apart from the table (by
    // region name; why and how it was measured goes with the value): the ratio is held about 1
    // plus it.
    std::map<std::string, double> regionBias = {};
};

struct TableCell {
    std::string label;
    std::string reference; // the picture it is held against
    std::string job;       // its first draw; the second is job + "_2"
    std::vector<TableRegion> const* regions;
    GiRoad road;
    CellOptions options;
};

// The diffuse models the program offers, from `help surface;` (its lines " Codes: 0 1").
inline std::vector<int> offeredCodes(TempDir& dir) {
    std::string folder = dir.path("help");
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/help.vs") << "help surface;\n";
    ProgramRun run = runVornbench(folder, folder + "/help.vs");
    std::vector<int> codes;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(" Codes:");
        if (at == std::string::npos) continue;
        std::istringstream words(line.substr(at + 7));
        for (int c; words >> c;)
            codes.push_back(c);
    }
    return codes;
}

// A table: the pictures to render, the cells, and the statistic.
class CellTable {
public:
    explicit CellTable(TempDir& d) : dir(d) {}

    // A picture to render once under its name (a second call with the name adds nothing).
    std::string picture(std::string const& name, std::string const& scene,
                        void (*prepare)(std::string const&) = nullptr,
                        std::string const& renderLine = "render;") {
        std::string n = jobName(name);
        if (names.insert(n).second) {
            RenderJob job{n, scene};
            job.prepare = prepare;
            job.renderLine = renderLine;
            jobs.push_back(job);
        }
        return n;
    }

    // A picture made from another (registered with picture()) by averaging each block of 2 x 2
    // pixels: a reference rendered at twice the size serves as the reference of that size too.
    // Its pixels are the means over the same areas as a picture rendered at this size would
    // have, from four times the paths.
    std::string halved(std::string const& name, std::string const& source) {
        std::string n = jobName(name);
        if (names.insert(n).second) halves.emplace_back(n, source);
        return n;
    }

    // A cell of the scene under the road, in two draws, against the picture reference.
    void cell(std::string const& label, std::string const& scene, std::string const& reference,
              std::vector<TableRegion> const* regions, GiRoad const& road, CellOptions const& options = {}) {
        std::string job = picture(label, scene, options.prepare, options.renderLine);
        picture(label + "_2", secondDraw + scene, options.prepare, options.renderLine);
        cells.push_back(TableCell{label, reference, job, regions, road, options});
    }

    // Renders every picture, holds every cell's regions against its reference, prints the table
    // and checks each cell.
    void run() {
        // The part's cells (dealt out by reference, in the order the references first appear)
        // and the pictures they read.
        std::pair<int, int> const part = tablePart();
        std::map<std::string, int> referenceIndex;
        std::vector<TableCell> kept;
        std::set<std::string> needed;
        std::map<std::string, std::string> sourceOf(halves.begin(), halves.end());
        for (TableCell const& cell : cells) {
            // A halved reference goes with the picture it is made from.
            auto source = sourceOf.find(cell.reference);
            std::string const& key = source == sourceOf.end() ? cell.reference : source->second;
            int index = referenceIndex.emplace(key, static_cast<int>(referenceIndex.size())).first->second;
            if (index % part.second != part.first) continue;
            kept.push_back(cell);
            needed.insert({cell.reference, cell.job, cell.job + "_2"});
        }
        for (auto const& [half, source] : halves)
            if (needed.count(half)) needed.insert(source);
        std::vector<RenderJob> partJobs;
        for (RenderJob const& j : jobs)
            if (needed.count(j.name)) partJobs.push_back(j);
        if (part.second > 1)
            std::printf("part %d of %d: %zu of %zu cells, %zu of %zu pictures\n", part.first, part.second,
                        kept.size(), cells.size(), partJobs.size(), jobs.size());
        renderJobs(dir, partJobs, parallelRenders());
        std::map<std::string, RenderJob const*> byName;
        for (RenderJob const& j : partJobs)
            byName[j.name] = j.ok ? &j : nullptr;
        std::vector<RenderJob> halvedJobs;
        halvedJobs.reserve(halves.size());
        for (auto const& [half, source] : halves) {
            auto it = byName.find(source);
            if (!needed.count(half) || it == byName.end()) continue;
            halvedJobs.emplace_back(half, "");
            RenderJob& j = halvedJobs.back();
            j.ok = it->second != nullptr;
            if (j.ok) j.picture = halve(it->second->picture);
        }
        for (RenderJob const& j : halvedJobs)
            byName[j.name] = j.ok ? &j : nullptr;
        auto find = [&](std::string const& n) -> RenderJob const* {
            auto it = byName.find(n);
            return it == byName.end() ? nullptr : it->second;
        };
        // The draws' ratios of every cell and region.
        struct Reading {
            TableCell const* cell;
            TableRegion const* region;
            double a, b;
            int pixels;
            double referenceNoise;
        };
        std::vector<Reading> readings;
        for (TableCell const& cell : kept) {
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
                readings.push_back({&cell, &r, ra, rb, m.pixels, m.split});
            }
        }
        std::printf("%-64s %-16s %4s %7s %7s %7s %7s %7s %7s %7s %6s\n", "cell (table | scene | road)",
                    "region", "px", "ratio", "draws", "own%", "ref%", "sigma%", "about", "tol %", "");
        std::map<TableCell const*, std::string> failed;
        for (Reading const& r : readings) {
            TableCell const& cell = *r.cell;
            // The road's noise at the region's size: what the road's cells show over its whole
            // table, whichever of them run.
            auto measured = r.region->noise.find(cell.road.name);
            double noise = measured == r.region->noise.end() ? cell.road.noise : measured->second;
            double road = noise * std::sqrt(noisePixels / std::max(1, r.pixels));
            // Half the difference of two draws is, for normal noise, a half-normal number whose
            // spread is the standard error of the pair's mean.
            double own = r.a + r.b > 0 ? std::fabs(r.a - r.b) / (r.a + r.b) : 0;
            // The larger of the road's and the cell's own, with the reference's noise beside it.
            double const reference = r.referenceNoise;
            double sigma = std::sqrt(std::pow(std::max(own, road), 2) + reference * reference);
            double bias = cell.road.bias + (r.region->curved ? cell.road.curvedBias : 0);
            double tol = std::max(cell.road.floor, bias + 4 * sigma);
            double ratio = (r.a + r.b) / 2;
            auto const shifted = cell.options.regionBias.find(r.region->name);
            double const expected =
                1 + cell.road.lean + (shifted == cell.options.regionBias.end() ? 0 : shifted->second);
            bool off = std::fabs(ratio - expected) > tol;
            // Black: at most a hundredth of the reference, what the pixel filter carries over.
            if (cell.options.black) {
                tol = 0.01;
                off = std::fabs(ratio) > tol;
            }
            char line[320];
            std::snprintf(line, sizeof line,
                          "%-64s %-16s %4d %7.4f %7.4f %7.2f %7.2f %7.2f %7.4f %7.2f %6s\n",
                          cell.label.c_str(), r.region->name, r.pixels, ratio, r.b - r.a, 100 * own,
                          100 * reference, 100 * sigma, expected, 100 * tol, off ? "FAIL" : "pass");
            std::printf("%s", line);
            if (off) failed[&cell] += line;
        }
        std::fflush(stdout);
        for (auto const& [cell, why] : failed)
            ADD_FAILURE()
                << cell->label
                << ": outside the tolerance (ratio of the two draws' mean to the reference, held about "
                << 1 + cell->road.lean << ")\n"
                << why;
    }

private:
    TempDir& dir;
    std::vector<RenderJob> jobs;
    std::set<std::string> names;
    std::vector<TableCell> cells;
    std::vector<std::pair<std::string, std::string>> halves; // name, source
};
