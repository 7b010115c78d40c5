// Renders a scene script through the built vornbench into an OpenEXR picture and reads its R, G
// and B channels back with the library's own reader, independent of the program's writer.
// Header-only; the test links OpenEXR and gtest and defines VORNBENCH_EXE.
#pragma once

#include <gtest/gtest.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <cstddef>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "program_run.h"

struct Picture {
    int width = 0, height = 0;
    std::vector<float> rgb; // three floats a pixel, row 0 on top
    double at(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
    // The mean of each channel over the picture.
    std::vector<double> mean() const {
        std::vector<double> m(3, 0.0);
        for (size_t i = 0; i < rgb.size(); ++i)
            m[i % 3] += rgb[i];
        for (double& v : m)
            v /= static_cast<double>(width) * height;
        return m;
    }
};

inline bool readExr(std::string const& path, Picture& out) {
    try {
        Imf::InputFile file(path.c_str());
        Imath::Box2i window = file.header().dataWindow();
        out.width = window.max.x - window.min.x + 1;
        out.height = window.max.y - window.min.y + 1;
        out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0.0f);
        Imf::FrameBuffer frame;
        char const* names[3] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(out.rgb.data() + c),
                                              3 * sizeof(float), 3 * sizeof(float) * out.width));
        file.setFrameBuffer(frame);
        file.readPixels(window.min.y, window.max.y);
        return true;
    } catch (std::exception const&) {
        return false;
    }
}

// Runs the scene (without its output and render lines) in dir, writing name.exr, and reads the
// picture back; the run must end well and say no "!!!".
inline bool renderExr(TempDir& dir, std::string const& name, std::string const& scene, Picture& out) {
    std::string script = dir.path(name + ".vs");
    std::ofstream(script) << scene << "sett outputTo \"" << name << ".exr\";\nrender;\n";
    ProgramRun run = runVornbench(dir.path(), script);
    EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << name << "\n" << run.output;
    bool read = readExr(dir.path(name + ".exr"), out);
    EXPECT_TRUE(read) << name << "\n" << run.output;
    return read && run.status == 0;
}
