// The built vornbench under a private X server: a render shows its preview window, and the window
// shows the rendered picture (read back from the server and compared with the saved image).
// Without a display the program says so once and renders as before.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/test_support/temp_dir.h"
#include "instance/program_startup.h"
#include "platform/x11/xvfb_test_support.h"
#include "png_read.h"
#include "program_run.h"

namespace {

constexpr int W = 96, H = 72;

// The spheres scene through a camera, saved as shown.png, then a wait that keeps the window up.
std::string writeScript(std::string const& dir, bool wait) {
    std::ifstream f(std::string(VORN_SCENES_DIR) + "/spheres_on_a_floor.vs");
    std::stringstream scene;
    scene << f.rdbuf();
    std::string path = dir + "/shown.vs";
    std::ofstream(path) << scene.str() << "\n"
                        << "camera perspective (96, 72), 80, (0, 7, 8) @ axes((1, 0, 0), (0, -0.8, 0.6), "
                           "(0, -0.6, -0.8));\n"
                        << "sett outputTo \"shown.png\";\nrender;\n"
                        << (wait ? "echo 'rendered';\npause 100;\n" : "");
    return path;
}

// The same scene rendered and saved, then previewed by a previewer mode in the interpreter's
// thread, then a wait that keeps the window up.
std::string writePreviewScript(std::string const& dir, const char* mode) {
    std::string path = writeScript(dir, false);
    std::ofstream(path, std::ios::app)
        << mode << "\npv iterativeWaitLevel 3;\necho 'previewed';\npause 100;\n";
    return path;
}

// The top-level window whose title begins with the preview's "Vorn3", or 0.
Window findPreview(Display* d) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (std::string(name).rfind("Vorn3", 0) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

template <class F> bool eventually(F condition, int seconds = 60) {
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

TEST(PreviewWindow, RenderShowsThePictureInItsWindow) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: the preview window test needs it";
    TempDir dir{"vornbench_preview"};
    ASSERT_TRUE(dir.ok());
    pid_t pid = startVornbench(dir.path(), writeScript(dir.path(), true));
    ASSERT_GT(pid, 0);
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);

    // The frame is done and saved before the script goes on to its wait.
    bool rendered =
        eventually([&] { return vornbenchOutput(dir.path()).find("rendered\n") != std::string::npos; });
    Window window = rendered ? findPreview(d) : 0;
    Image picture;
    bool loaded = rendered && loadPng(dir.path() + "/shown.png", picture);
    if (window && loaded) {
        XWindowAttributes attributes{};
        EXPECT_NE(XGetWindowAttributes(d, window, &attributes), 0);
        EXPECT_EQ(attributes.width, W) << "the whole picture fits: one window pixel per image pixel";
        EXPECT_EQ(attributes.height, H);
        EXPECT_EQ(attributes.map_state, IsViewable);
        ASSERT_EQ(picture.width, W);
        ASSERT_EQ(picture.height, H);

        // The picture itself is not flat: a blank window could not pass.
        double darkest = 3, brightest = 0;
        for (int y = 3; y < H; y += 6)
            for (int x = 4; x < W; x += 8) {
                Rgb c = picture.at(Pixel{x, y});
                darkest = std::min(darkest, c.r + c.g + c.b);
                brightest = std::max(brightest, c.r + c.g + c.b);
            }
        EXPECT_GT(brightest - darkest, 0.5);

        // The last refresh of the window may follow the save by a push period.
        int mismatches = 0;
        std::string report;
        eventually(
            [&] {
                XImage* shown = XGetImage(d, window, 0, 0, W, H, AllPlanes, ZPixmap);
                if (!shown) return false;
                mismatches = 0;
                report.clear();
                for (int y = 3; y < H; y += 6)
                    for (int x = 4; x < W; x += 8) {
                        unsigned long p = XGetPixel(shown, x, y);
                        Rgb want = picture.at(Pixel{x, y});
                        double r = ((p >> 16) & 255) / 255.0, g = ((p >> 8) & 255) / 255.0,
                               b = (p & 255) / 255.0;
                        // Dithering of the saved image moves a channel by a few levels at most.
                        if (std::abs(r - want.r) > 0.03 || std::abs(g - want.g) > 0.03 ||
                            std::abs(b - want.b) > 0.03) {
                            ++mismatches;
                            if (report.size() < 400)
                                report += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
                        }
                    }
                XDestroyImage(shown);
                return mismatches == 0;
            },
            20);
        EXPECT_EQ(mismatches, 0) << "window pixels that differ from the saved picture: " << report;
    }
    XCloseDisplay(d);
    // Control-C ends the wait; the program closes its window and ends by itself.
    kill(pid, SIGINT);
    ProgramRun run = finishVornbench(pid, dir.path());
    EXPECT_TRUE(rendered) << run.output;
    EXPECT_NE(window, 0u) << "no preview window on the display\n" << run.output;
    EXPECT_TRUE(loaded) << run.output;
    EXPECT_NE(run.status, -1) << "the program did not end after Control-C\n" << run.output;
    EXPECT_EQ(run.output.find(noWindowsMessage), std::string::npos) << run.output;
}

// The rasterised preview shows the picture the render saved: each shape where the render has it,
// shaded alike (the render's soft light and glass are sampled, so a few pixels may differ). The
// ray-cast preview shows the distances: the floor nearest the camera brighter than the wall.
TEST(PreviewWindow, PreviewModesShowThePictureInTheWindow) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: the preview window test needs it";
    for (const char* mode : {"pv rasterize;", "pv raycast 0;"}) {
        SCOPED_TRACE(mode);
        TempDir dir{"vornbench_pvmodes"};
        ASSERT_TRUE(dir.ok());
        pid_t pid = startVornbench(dir.path(), writePreviewScript(dir.path(), mode));
        ASSERT_GT(pid, 0);
        Display* d = XOpenDisplay(server.display().c_str());
        ASSERT_NE(d, nullptr);
        bool shown =
            eventually([&] { return vornbenchOutput(dir.path()).find("previewed\n") != std::string::npos; });
        Window window = shown ? findPreview(d) : 0;
        Image picture;
        bool loaded = shown && loadPng(dir.path() + "/shown.png", picture);
        if (window && loaded && picture.width == W && picture.height == H) {
            int mismatches = 0, samples = 0;
            double nearFloor = 0, wall = 0;
            eventually(
                [&] {
                    XImage* image = XGetImage(d, window, 0, 0, W, H, AllPlanes, ZPixmap);
                    if (!image) return false;
                    mismatches = samples = 0;
                    for (int y = 3; y < H; y += 6)
                        for (int x = 4; x < W; x += 8) {
                            unsigned long p = XGetPixel(image, x, y);
                            Rgb want = picture.at(Pixel{x, y});
                            double r = ((p >> 16) & 255) / 255.0, g = ((p >> 8) & 255) / 255.0,
                                   b = (p & 255) / 255.0;
                            ++samples;
                            if (std::abs(r - want.r) > 0.1 || std::abs(g - want.g) > 0.1 ||
                                std::abs(b - want.b) > 0.1)
                                ++mismatches;
                        }
                    nearFloor = XGetPixel(image, W / 2, H - 2) & 255;
                    wall = XGetPixel(image, W / 2, 2) & 255;
                    XDestroyImage(image);
                    return std::string(mode) == "pv rasterize;" ? mismatches * 10 <= samples
                                                                : nearFloor > wall;
                },
                20);
            if (std::string(mode) == "pv rasterize;")
                EXPECT_LE(mismatches * 10, samples) << mismatches << " of " << samples << " samples differ";
            else
                EXPECT_GT(nearFloor, wall) << "nearer is brighter";
        }
        XCloseDisplay(d);
        kill(pid, SIGINT);
        ProgramRun run = finishVornbench(pid, dir.path());
        EXPECT_TRUE(shown) << run.output;
        EXPECT_NE(window, 0u) << "no preview window on the display\n" << run.output;
        EXPECT_TRUE(loaded) << run.output;
        // Only the Control-C that ends the wait may be reported as an error.
        std::string beforeWait = run.output.substr(0, run.output.find("previewed\n"));
        EXPECT_EQ(beforeWait.find("!!!"), std::string::npos) << run.output;
    }
}

// A previewer's ray cast and a rayCast command on one OpenCL engine (PoCL's CPU device): the
// command's task comes and goes between two previews, and the previewer's own task casts again
// after it, with the camera changed in between.
TEST(PreviewWindow, APreviewCastAndACommandCastShareAnOpenClEngine) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started: the preview window test needs it";
    TempDir dir{"vornbench_pvopencl"};
    ASSERT_TRUE(dir.ok());
    std::string path = dir.path() + "/cast.vs";
    std::ofstream(path)
        << "gpGpu clear; gpGpu addOpenCl 'dev', 0, 0;\n"
           "texture grey color (0.8, 0.8, 0.8); surface s shaded grey; blend b total;\n"
           "objectAdd triangle (-3, -3, 5), (3, -3, 5), (0, 3, 5), s, b;\n"
           "objectAdd wall (0, 0, 10), (0, 0, -1), s, b;\n"
           "camera perspective (33, 33), 90, (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));\n"
           "pv raycast 0;\npv iterativeWaitLevel 3;\necho 'previewed';\n"
           "bitmap z, floatGray, (1, 1);\nrayCast cameraZ z;\necho 'cast';\n"
           "camera perspective (33, 33), 80, (0, 0, 0) @ axes((1, 0, 0), (0, 1, 0), (0, 0, 1));\n"
           "pv iterativeWaitLevel 3;\necho 'previewed again';\n";
    ProgramRun run = runVornbench(dir.path(), path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("previewed\ncast\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("previewed again\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("*** Compiling OpenCL kernel ("), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("**!"), std::string::npos) << run.output;
}

TEST(PreviewWindow, WithoutADisplayTheProgramSaysSoOnceAndRenders) {
    const char* old = std::getenv("DISPLAY");
    std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    TempDir dir{"vornbench_nodisplay"};
    ASSERT_TRUE(dir.ok());
    ProgramRun run = runVornbench(dir.path(), writeScript(dir.path(), false));
    setenv("DISPLAY", ":9999", 1); // a display that does not answer
    ProgramRun silent = runVornbench(dir.path(), writeScript(dir.path(), false));
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    for (ProgramRun const* r : {&run, &silent}) {
        EXPECT_EQ(r->status, 0) << r->output;
        size_t at = r->output.find(noWindowsMessage);
        EXPECT_NE(at, std::string::npos) << r->output;
        EXPECT_EQ(r->output.find(noWindowsMessage, at + 1), std::string::npos) << "said once\n" << r->output;
        EXPECT_NE(r->output.find("*** Frame rendering done."), std::string::npos) << r->output;
        EXPECT_EQ(r->output.find("!!!"), std::string::npos) << r->output;
    }
    Image picture;
    EXPECT_TRUE(loadPng(dir.path() + "/shown.png", picture));
}

} // namespace
