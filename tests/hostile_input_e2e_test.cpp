// Readers of outside input given what never ends or never fits: a device of zero bytes, an endless
// stream through a named pipe, a line of many megabytes. Each run must end by itself with a "!!! "
// line that says why, or, asked to terminate while it reads, end at the first request with the
// interruption's line and leave no partial file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support/temp_dir.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "program_run.h"

namespace {

// The most address space a run may take, so that a reader that grows without bound fails the run
// instead of the machine. The sanitizers reserve far more address space than this for their own
// bookkeeping, so their builds run without the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kAddressLimit = 0;
#else
constexpr long kAddressLimit = 3l << 30;
#endif

// The names of the folder's entries.
std::set<std::string> entries(std::string const& dir) {
    std::set<std::string> names;
    std::error_code error;
    for (auto const& e : std::filesystem::directory_iterator(dir, error))
        names.insert(e.path().filename().string());
    return names;
}

// Writes into a named pipe for as long as a reader holds it open and the feeder lives: the prefix
// after every open, then the filler over and over, a 64 KB block every two milliseconds at most
// (32 MB a second: a copy fills little of the disk, and a bounded read takes seconds to reach its
// bound). Stands for a device or a network stream that never ends.
class PipeFeeder {
public:
    PipeFeeder(std::string path, std::string prefix, std::string filler)
        : path_(std::move(path)), prefix_(std::move(prefix)) {
        while (block_.size() < 65536)
            block_ += filler;
        thread_ = std::thread([this] { run(); });
    }
    ~PipeFeeder() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        while (!stop_.load()) {
            // Without a reader the open fails at once; the feeder then looks again shortly.
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            ::fcntl(fd, F_SETFL, 0);
            bool good = writeAll(fd, prefix_);
            while (good && !stop_.load()) {
                good = writeAll(fd, block_);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ::close(fd);
            // The same run may open the pipe again only after this end is closed.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static bool writeAll(int fd, std::string const& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false; // the reader went away (EPIPE; SIGPIPE is ignored)
            done += static_cast<size_t>(n);
        }
        return true;
    }

    std::string path_, prefix_, block_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A LightWave object, a square whose surface shows clip 1 through a planar image map, the clip
// a still image of the given file; and a scene that loads it before a camera.
std::string quadShowingClip(std::string const& image) {
    LwoBytes chunks;
    chunks.chunk("TAGS", lwoStrings({"Quad"}));
    chunks.chunk("LAYR", lwoLayer(0, "quad"));
    chunks.chunk("PNTS", lwoPoints({{-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2}}));
    chunks.chunk("POLS", lwoPolygons("FACE", {{0, 3, 2, 1}}));
    chunks.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}}));
    chunks.chunk("CLIP", LwoBytes().u4(1).sub("STIL", LwoBytes().s0(image)));
    LwoBytes head;
    head.s0("\x80").sub("CHAN", LwoBytes().id("COLR")).sub("ENAB", LwoBytes().u2(1));
    LwoBytes block = LwoBytes().sub("IMAP", head);
    block.sub("PROJ", LwoBytes().u2(0)).sub("AXIS", LwoBytes().u2(1)).sub("IMAG", LwoBytes().vx(1));
    chunks.chunk("SURF", lwoSurface("Quad").sub("BLOK", block));
    return lwoForm("LWO2", chunks);
}

std::string sceneOf(std::string const& object) {
    LwscWriter s(5);
    s.object(0x10000000, object);
    s.camera(0x30000000).line("CameraName Eye").line("ZoomFactor 2").line("FrameSize 16 16");
    return s.text;
}

// A profile whose header holds one line of `length` letters and whose data is sound.
std::string profileWithLongLine(size_t length) {
    return "IESNA:LM-63-2002\n[TEST] long\n" + std::string(length, 'A') +
           "\nTILT=NONE\n1 1000 1 3 2 1 2 0 0 0\n1 1 100\n0 45 90\n0 90\n100 50 10\n100 50 10\n";
}

// Reads of devices and long lines end by themselves and say why. The address space is limited so
// that a reader that would grow without bound fails instead of taking the machine's memory.
TEST(HostileInput, EndlessOrHugeInputEndsWithItsMessage) {
    TempDir dir{"vorn_hostile"};
    ASSERT_TRUE(dir.ok());
    // A line of 48 MB in a profile's header: its keyword text grows in place (copied whole for
    // every 1023-byte record, the read would take hours).
    ASSERT_TRUE(dir.write("long.ies", profileWithLongLine(48u << 20)));
    // A regular file to copy past the limit on file sizes below.
    ASSERT_TRUE(dir.write("four.bin", std::string(4u << 20, 'x')));
    // A PNG signature and then nothing (a sparse file) past the bound of image files, which is 16
    // bytes for each of the 2^26 pixels an image may have and 16 MB: refused by its length.
    ASSERT_TRUE(dir.write("huge.png", "\x89PNG\r\n\x1a\n"));
    std::filesystem::resize_file(dir.path("huge.png"), (uint64_t(1) << 30) + (uint64_t(16) << 20) + 1);
    ASSERT_TRUE(dir.write("clip.lwo", quadShowingClip("/dev/zero")));
    ASSERT_TRUE(dir.write("clip.lws", sceneOf("clip.lwo")));
    struct Case {
        std::string script;
        int status;
        std::string printed;        // a line (part) that must be printed; empty for none
        long fileSizeLimit;         // 0 for none
        std::set<std::string> left; // the folder's entries afterwards besides the inputs
    };
    const Case cases[] = {
        // An image from a device: its first bytes show no format, so it is not read to the end.
        {"bitmap b, load, '/dev/zero';",
         1,
         "!!! Unable to load bitmap '/dev/zero': not a readable image",
         0,
         {}},
        {"bitmap b, load, 'huge.png';",
         1,
         "!!! Unable to load bitmap 'huge.png': the file is longer than 1090519040 bytes, the bound of image "
         "files",
         0,
         {}},
        // The same image named by a LightWave object's clip.
        {"lw sceneLoad 'clip.lws', 0;\nanim renderFrame 0;",
         1,
         "!!! Cannot load '/dev/zero' needed by 'clip.lwo'",
         0,
         {}},
        // Raw numbers as text: zero bytes are no number, and at most 1 MB of them is skipped.
        {"bitmap a, floatRgb, (4, 4);\nbitmapOp a, loadRaw, '/dev/zero', 0;",
         1,
         "!!! Failed to load bitmap '/dev/zero': it ends before the last pixel's value, or has 1048576 bytes "
         "without a number",
         0,
         {}},
        {"shOb i ies 'long.ies';\necho \"loaded\";", 0, "loaded", 0, {}},
        // A copy that cannot be written whole leaves neither the target nor its temporary file.
        {"fs copy 'four.bin', 'copy.bin';", 1, "!!! File write error", 1 << 20, {}},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(dir.write("run.vs", c.script + "\n"));
        pid_t pid = startVornbench(dir.path(), dir.path("run.vs"), c.fileSizeLimit, kAddressLimit);
        ProgramRun run = finishVornbench(pid, dir.path());
        EXPECT_EQ(run.status, c.status) << c.script << "\n" << run.output.substr(0, 3000);
        if (!c.printed.empty()) {
            EXPECT_NE(run.output.find(c.printed), std::string::npos) << c.script << "\n" << run.output;
        }
        if (c.status == 0) {
            EXPECT_EQ(run.output.find("!!! "), std::string::npos) << c.script << "\n" << run.output;
        }
        std::set<std::string> expected = {"long.ies", "four.bin", "huge.png", "clip.lwo",
                                          "clip.lws", "run.vs",   "out.txt"};
        expected.insert(c.left.begin(), c.left.end());
        EXPECT_EQ(entries(dir.path()), expected) << c.script;
    }
}

// A read that only an endless stream would finish ends at the first terminate request with the
// interruption's line and the failure status, and leaves no partial file. The stream comes
// through a named pipe that a feeder keeps full. A function plot and a pass before a render that
// would take hours end the same way.
TEST(HostileInput, EndlessReadsEndAtTheFirstTerminateRequest) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir{"vorn_hostile_term"};
    ASSERT_TRUE(dir.ok());
    std::string const pipe = dir.path("stream");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string statement;
        std::string prefix, filler;     // what the stream holds
        std::string marker = "started"; // printed when the long part runs
    };
    // A function plot of a million points, each the sum of 10000 sines: the evaluation listens
    // between its points (a point takes a moment, the plot hours).
    std::string sum = "sin(u*v)";
    for (int i = 1; i < 10000; ++i)
        sum += "+sin(u*v)";
    const Case cases[] = {
        {"group select 'x';\ntexture w color (1, 1, 1);\nsurface s shaded w;\nblend b total;\necho "
         "\"started\";\n"
         "group attachSet function '" +
             sum + "', (0, 0, 0) @ <0, 0, 0>, 1, 1, 1000, 1000, s, b;",
         "", " "},
        // Numbers without end for a picture of 2^24 pixels (100 MB of text: seconds of the feed).
        {"bitmap a, charRgba, (4096, 4096);\necho \"started\";\nbitmapOp a, loadRaw, 'stream', 0;", "", "0 "},
        // A profile's first line without end.
        {"echo \"started\";\nshOb i ies 'stream';", "IESNA91\n", "A"},
        // A copy of an endless stream: neither the target nor a temporary file may stay.
        {"echo \"started\";\nfs copy 'stream', 'copy.bin';", "", std::string(1, '\0')},
        // The subsurface irradiance pass before a render: hundreds of thousands of samples on a
        // ball, each lit by 40000 lights (hours of shadow rays) listens between its blocks.
        {"texture white color (0.9, 0.9, 0.9);\nsurface matte shaded white;\n"
         "surface jade sss (0.2, 0.2, 0.2), (2, 2, 2), 1.3, white, matte;\nblend opaque total;\n"
         "sett sssErr 0.05, 0.03, 0.05, 0.05;\nobjectAdd sphere (0, 2, 0), 1, jade, opaque;\n"
         "for (var i = 0; i < 40000; i = i + 1) { lightAdd fadePoint (i * 0.00025 - 5, 4, 6), (0.01, 0.01, "
         "0.01); }\n"
         "camera perspective (16, 12), 50, (0, 2, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
         "sett outputTo \"sss.png\";\nrender;",
         "", " ", "*** Computing irradiances ("},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(dir.write("run.vs", c.statement + "\necho \"after the statement\";\n"));
        // A read deaf to the request would go on until the guard of finishVornbench ends it.
        PipeFeeder feeder(pipe, c.prefix, c.filler);
        pid_t pid = startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        while (vornbenchOutput(dir.path()).find(c.marker) == std::string::npos) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(ended) << c.statement << "\n" << vornbenchOutput(dir.path());
        // The read is under way once the stream has been opened and filled for a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGTERM);
        ProgramRun run = finishVornbench(pid, dir.path());
        EXPECT_EQ(run.status, 1) << c.statement << "\n" << run.output;
        EXPECT_NE(run.output.find("!!! Interrupted by user"), std::string::npos) << c.statement << "\n"
                                                                                 << run.output;
        EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << c.statement;
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"stream", "run.vs", "out.txt"})) << c.statement;
    }
}

} // namespace
