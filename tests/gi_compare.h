// Rendering many scenes through the built vornbench side by side and holding a region of one
// picture against the same region of another. Header-only; the test links OpenEXR and gtest and
// defines VORNBENCH_EXE.
//
// A region's mean is compared through the pixels' differences: the shading's change across the
// region is the same in both pictures and cancels, so what is left of the spread is the two
// renders' noise. The tolerance is a few standard errors of the mean difference plus a small
// share of the reference's mean, so that a region a few percent off fails while the noise of two
// fixed-sample renders does not.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "exr_render.h"

// One scene to render: its name (a folder of the run's own, so that runs side by side keep
// their printed text apart) and its text without the output and render lines.
struct RenderJob {
    RenderJob(std::string n, std::string s) : name(std::move(n)), scene(std::move(s)) {}
    std::string name, scene;
    std::string renderLine = "render;";
    void (*prepare)(std::string const& folder) = nullptr; // writes files the scene reads
    Picture picture;
    bool ok = false;
    std::string output;
};

// Renders every job, `parallel` programs at a time, each on one thread: a program on one
// thread draws the same samples however loaded the machine is (the path engine's chains on
// several threads do not), and the runs side by side use the processors instead.
inline void renderJobs(TempDir& dir, std::vector<RenderJob>& jobs, int parallel) {
    std::deque<std::pair<pid_t, RenderJob*>> running;
    auto finish = [&]() {
        auto [pid, job] = running.front();
        running.pop_front();
        std::string folder = dir.path(job->name);
        ProgramRun run = finishVornbench(pid, folder);
        job->output = run.output;
        EXPECT_EQ(run.status, 0) << job->name << "\n" << run.output;
        EXPECT_EQ(run.output.find("!!!"), std::string::npos) << job->name << "\n" << run.output;
        job->ok = run.status == 0 && readExr(folder + "/picture.exr", job->picture);
        EXPECT_TRUE(job->ok) << job->name << "\n" << run.output;
    };
    for (RenderJob& job : jobs) {
        std::string folder = dir.path(job.name);
        ::mkdir(folder.c_str(), 0755);
        if (job.prepare) job.prepare(folder);
        std::ofstream(folder + "/scene.vs") << "threads 1;\n"
                                            << job.scene << "sett outputTo \"picture.exr\";\n"
                                            << job.renderLine << "\n";
        while (static_cast<int>(running.size()) >= std::max(1, parallel))
            finish();
        running.emplace_back(startVornbench(folder, folder + "/scene.vs"), &job);
    }
    while (!running.empty())
        finish();
}

// How many programs to run side by side: VORN_GI_JOBS, or one for each processor (each program
// renders on one thread, and a table's renders would otherwise leave the machine idle between
// them).
inline int parallelRenders() {
    char const* v = std::getenv("VORN_GI_JOBS");
    int n = v ? std::atoi(v) : 0;
    if (n > 0) return n;
    long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    return processors > 0 ? static_cast<int>(processors) : 2;
}

// A rectangle of the picture in fractions of its width and height; pixels whose centres lie
// inside belong to it.
struct Area {
    double x0, y0, x1, y1;
};

// What a region of a picture shows against the same region of the reference: the two means (of
// one channel, 0 to 2, or of the three, 3) and the standard error of their difference.
struct Comparison {
    double reference = 0, mean = 0, sigma = 0;
    int pixels = 0;
    double ratio() const { return reference > 0 ? mean / reference : 0; }
};

// The standard error of the mean difference comes from the noise of the pixels' differences,
// measured by the steps between neighbouring pixels: over one pixel the shading hardly changes,
// the noise does, and where both pictures draw the same samples their shared noise cancels. The
// median of the squared steps gives it, so that the few steps across an edge (a shadow's, or a
// fault's own, such as a lit patch cut short) do not pass for noise. Neighbouring pixels share a
// cached gather, a photon's footprint or their samples' streams, so their noise is not
// independent: the standard error counts one pixel in `correlated` as independent.
inline Comparison compareArea(Picture const& reference, Picture const& p, Area const& a, double correlated,
                              int channel = 3) {
    Comparison c;
    if (reference.width != p.width || reference.height != p.height) return c;
    int x0 = static_cast<int>(std::lround(a.x0 * p.width)),
        x1 = static_cast<int>(std::lround(a.x1 * p.width));
    int y0 = static_cast<int>(std::lround(a.y0 * p.height)),
        y1 = static_cast<int>(std::lround(a.y1 * p.height));
    auto value = [&](Picture const& q, int x, int y) {
        return channel < 3 ? q.at(x, y, channel) : (q.at(x, y, 0) + q.at(x, y, 1) + q.at(x, y, 2)) / 3;
    };
    x0 = std::max(0, x0), x1 = std::min(p.width, x1), y0 = std::max(0, y0), y1 = std::min(p.height, y1);
    double base = 0, sum = 0;
    std::vector<double> steps;
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            double r = value(reference, x, y), v = value(p, x, y);
            base += r;
            sum += v;
            n++;
            if (x + 1 < x1) {
                double step = (v - r) - (value(p, x + 1, y) - value(reference, x + 1, y));
                steps.push_back(step * step);
            }
        }
    c.pixels = n;
    if (n < 2 || steps.empty()) return c;
    c.reference = base / n;
    c.mean = sum / n;
    // A pixel's variance: half the squared step's mean, which is its median over 0.455 for
    // normal noise.
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    double variance = steps[steps.size() / 2] / 0.455 / 2;
    c.sigma = std::sqrt(variance / std::max(1.0, n / correlated));
    return c;
}
