// Readers of outside input given what never ends or never fits: a device of zero bytes, an endless
// stream through a named pipe, a line of many megabytes. Each run must end by itself with a "!!! "
// line that says why, or, asked to terminate while it reads, end at the first request with the
// interruption's line and leave no partial file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cext/file_cache_key.h"
#include "core/test_support/temp_dir.h"
#include "lightwave/object/test_support/lwo_writer.h"
#include "lightwave/scene/test_support/lwsc_writer.h"
#include "png_read.h"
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
    // The bytes a reader took so far: past what the pipe holds, the program is reading.
    uint64_t written() const { return written_.load(); }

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
    bool writeAll(int fd, std::string const& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false; // the reader went away (EPIPE; SIGPIPE is ignored)
            done += static_cast<size_t>(n);
            written_ += static_cast<uint64_t>(n);
        }
        return true;
    }

    std::string path_, prefix_, block_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> written_{0};
    std::thread thread_;
};

// Gives its bytes to the first reader that opens a named pipe, as a program writing into it once
// does; a later open finds the writer gone (the end of the stream at once). A reader that opens
// the pipe again for what it read already gets nothing.
class OnceFeeder {
public:
    OnceFeeder(std::string path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {
        thread_ = std::thread([this] { run(); });
    }
    ~OnceFeeder() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        bool given = false;
        while (!stop_.load()) {
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (!given) {
                ::fcntl(fd, F_SETFL, 0);
                size_t done = 0;
                while (done < bytes_.size()) {
                    ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
                given = true;
            }
            ::close(fd);
            // The reader sees the end before a later open finds this writer again.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string path_, bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Little-endian fields of the image headers below.
std::string le16(unsigned v) {
    return {char(v & 255), char(v >> 8)};
}
std::string le32(unsigned v) {
    return le16(v & 0xffff) + le16(v >> 16);
}

// Pictures of two pixels, the left one red, the right one blue, in formats read by each reader.
std::string redBlueBmp() {
    std::string pixels = std::string("\0\0\xff\xff\0\0", 6) + std::string(2, '\0'); // rows of 4n bytes
    return "BM" + le32(54 + 8) + le32(0) + le32(54) + le32(40) + le32(2) + le32(1) + le16(1) + le16(24) +
           le32(0) + le32(8) + le32(2835) + le32(2835) + le32(0) + le32(0) + pixels;
}
std::string redBlueHdr() {
    return std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n") +
           std::string("\x80\0\0\x81\0\0\x80\x81", 8);
}
std::string redBlueTga() {
    // Uncompressed true colour, 24 bits, rows from the top.
    return std::string("\0\0\x02\0\0\0\0\0\0\0\0\0", 12) + le16(2) + le16(1) + "\x18\x20" +
           std::string("\0\0\xff\xff\0\0", 6);
}

// The pixels of a 24-bit BMP file the program wrote, as (r, g, b) from the top left; empty when
// the file is no such BMP.
std::vector<std::vector<int>> bmpPixels(std::string const& f) {
    std::vector<std::vector<int>> out;
    if (f.size() < 54 || f.compare(0, 2, "BM") != 0) return out;
    auto u32 = [&](size_t at) {
        return unsigned(uint8_t(f[at])) | unsigned(uint8_t(f[at + 1])) << 8 |
               unsigned(uint8_t(f[at + 2])) << 16 | unsigned(uint8_t(f[at + 3])) << 24;
    };
    unsigned const offset = u32(10), w = u32(18), h = u32(22);
    if (uint8_t(f[28]) != 24 || w > 64 || h > 64) return out;
    size_t const row = (3 * w + 3) / 4 * 4;
    if (f.size() < offset + row * h) return out;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            size_t at = offset + (h - 1 - y) * row + 3 * x;
            out.push_back({uint8_t(f[at + 2]), uint8_t(f[at + 1]), uint8_t(f[at])});
        }
    return out;
}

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
// would take hours end the same way. The request is sent once the long part is under way: the
// pipe's reader has taken more than the pipe holds, or the part printed its marker. Where the
// request lands (in the statement, or between it and the one before) changes nothing the user
// reads.
TEST(HostileInput, EndlessReadsEndAtTheFirstTerminateRequest) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir{"vorn_hostile_term"};
    ASSERT_TRUE(dir.ok());
    std::string const pipe = dir.path("stream");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string statement;
        std::string prefix, filler; // what the stream holds; no stream when both are empty
        std::string marker = "";    // printed when the long part runs (for parts without a stream)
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
         "", "", "started"},
        // Numbers without end for a picture of 2^24 pixels (100 MB of text: seconds of the feed).
        {"bitmap a, charRgba, (4096, 4096);\nbitmapOp a, loadRaw, 'stream', 0;", "", "0 "},
        // A profile's first line without end.
        {"shOb i ies 'stream';", "IESNA91\n", "A"},
        // A copy of an endless stream: neither the target nor a temporary file may stay.
        {"fs copy 'stream', 'copy.bin';", "", std::string(1, '\0')},
        // An image whose data never ends: its first bytes show a PNG.
        {"bitmap b, load, 'stream';", "\x89PNG\r\n\x1a\n", std::string(1, '\0')},
        // Scripts without end: a string literal, a line comment, a block comment.
        {"include 'stream';", "string s = \"", "x"},
        {"include 'stream';", "echo 1; // ", "x"},
        {"include 'stream';", "echo 1; /* ", "x"},
        // The subsurface irradiance pass before a render: hundreds of thousands of samples on a
        // ball, each lit by 40000 lights (hours of shadow rays) listens between its blocks.
        {"texture white color (0.9, 0.9, 0.9);\nsurface matte shaded white;\n"
         "surface jade sss (0.2, 0.2, 0.2), (2, 2, 2), 1.3, white, matte;\nblend opaque total;\n"
         "sett sssErr 0.05, 0.03, 0.05, 0.05;\nobjectAdd sphere (0, 2, 0), 1, jade, opaque;\n"
         "for (var i = 0; i < 40000; i = i + 1) { lightAdd fadePoint (i * 0.00025 - 5, 4, 6), (0.01, 0.01, "
         "0.01); }\n"
         "camera perspective (16, 12), 50, (0, 2, 5) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
         "sett outputTo \"sss.png\";\nrender;",
         "", "", "*** Computing irradiances ("},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(dir.write("run.vs", c.statement + "\necho \"after the statement\";\n"));
        // A read deaf to the request would go on until the guard of finishVornbench ends it.
        std::unique_ptr<PipeFeeder> feeder;
        if (c.marker.empty()) feeder = std::make_unique<PipeFeeder>(pipe, c.prefix, c.filler);
        pid_t pid = startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        // A pipe holds 64 KB: a reader that took a megabyte is reading.
        auto underWay = [&] {
            return feeder ? feeder->written() > (1u << 20)
                          : vornbenchOutput(dir.path()).find(c.marker) != std::string::npos;
        };
        while (!underWay()) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(ended) << c.statement << "\n" << vornbenchOutput(dir.path());
        ::kill(pid, SIGTERM);
        ProgramRun run = finishVornbench(pid, dir.path());
        feeder.reset();
        EXPECT_EQ(run.status, 1) << c.statement << "\n" << run.output;
        // One line says it, once, wherever the request landed.
        std::string const line = "!!! Script parsing interrupted by user.\n";
        size_t const at = run.output.find(line);
        EXPECT_NE(at, std::string::npos) << c.statement << "\n" << run.output;
        if (at != std::string::npos) {
            EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << c.statement << "\n" << run.output;
        }
        EXPECT_EQ(run.output.find("!!! Interrupted by user"), std::string::npos) << c.statement << "\n"
                                                                                 << run.output;
        EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << c.statement;
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"stream", "run.vs", "out.txt"})) << c.statement;
    }
}

// The resident memory of a running process in bytes; 0 when it cannot be read.
uint64_t residentBytes(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
    std::fclose(f);
    return read ? resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// A bitmap whose pixels take seconds to fill ends at the first terminate request with the
// interruption's line alone: the fill listens between its rows. The request goes once the fill
// has touched 64 MB. A fill deaf to it would first write every row of the bitmap (gigabytes),
// which the run's peak memory shows, before the script heard the request after the statement.
TEST(HostileInput, LargeBitmapFillsEndAtTheFirstTerminateRequest) {
    TempDir dir{"vorn_hostile_fill"};
    ASSERT_TRUE(dir.ok());
    const uint64_t pixels = uint64_t(16383) * 16383;
    struct Case {
        std::string statement;
        long addressLimit;
        uint64_t bytes; // the bitmap's pixels
    };
    const Case cases[] = {
        // Made opaque black: the alpha of every pixel is written. Its 4.3 GB are past the bound of
        // the other runs' address space.
        {"bitmap b1, floatRgba, (16383, 16383);", kAddressLimit ? 8l << 30 : 0, pixels * 16},
        // Made at once (black without alpha is zeroed memory), then cleared to a colour.
        {"bitmap g, floatGray, (16383, 16383);\nbitmapOp g, clear, (1, 1, 1, 1);", kAddressLimit, pixels * 4},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.statement);
        ASSERT_TRUE(dir.write("run.vs", c.statement + "\necho \"after the statement\";\n"));
        pid_t pid = startVornbench(dir.path(), dir.path("run.vs"), 0, c.addressLimit);
        ASSERT_GT(pid, 0);
        int status = 0;
        struct rusage usage {};
        bool ended = false;
        while (residentBytes(pid) < (uint64_t(64) << 20)) {
            if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(ended) << vornbenchOutput(dir.path());
        ::kill(pid, SIGTERM);
        // The hang guard of every run: ten minutes.
        auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
            if (std::chrono::steady_clock::now() > giveUp) {
                ::kill(pid, SIGKILL);
                ::wait4(pid, &status, 0, &usage);
                ADD_FAILURE() << "the run did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string const output = vornbenchOutput(dir.path());
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 1) << output;
        // The interruption's line is the run's only "!!! " line: no lack of memory is reported.
        std::string const line = "!!! Script parsing interrupted by user.\n";
        size_t const at = output.find(line);
        EXPECT_NE(at, std::string::npos) << output;
        EXPECT_EQ(output.find("!!! "), at) << output;
        if (at != std::string::npos) {
            EXPECT_EQ(output.find("!!! ", at + 1), std::string::npos) << output;
        }
        EXPECT_EQ(output.find("after the statement"), std::string::npos) << output;
        // The fill stopped where the request found it, far from its last row.
        EXPECT_LT(static_cast<uint64_t>(usage.ru_maxrss) * 1024, c.bytes / 2)
            << "peak memory " << usage.ru_maxrss << " KB";
    }
}

// A pipe nobody writes into holds every read of it: the user's own include and bitmap load wait,
// and the first terminate request ends them with the interruption's line. A scene whose object is
// such a pipe, or whose chunk includes one from its folder, says so at once and waits for nothing.
TEST(HostileInput, APipeNobodyWritesIntoHoldsNothingPastOneTerminateRequest) {
    TempDir dir{"vorn_hostile_silent"};
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkfifo(dir.path("silent").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.path("obj.lwo").c_str(), 0600), 0);
    for (char const* statement : {"include 'silent';", "bitmap b, load, 'silent';"}) {
        ASSERT_TRUE(dir.write("run.vs", std::string(statement) + "\necho \"after the statement\";\n"));
        pid_t pid = startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit);
        ASSERT_GT(pid, 0);
        // The program is under way (its banner printed) and then waits in the read: a request sent
        // before the statement is heard as well, so when exactly it lands changes nothing.
        while (vornbenchOutput(dir.path()).find("*** ") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGTERM);
        ProgramRun run = finishVornbench(pid, dir.path());
        EXPECT_EQ(run.status, 1) << statement << "\n" << run.output;
        EXPECT_NE(run.output.find("!!! Script parsing interrupted by user.\n"), std::string::npos)
            << statement << "\n"
            << run.output;
        EXPECT_EQ(run.output.find("after the statement"), std::string::npos) << statement;
    }
    // The scene's object and a chunk's include: refused without a wait, each naming its reason.
    ASSERT_TRUE(dir.write("s.lws", sceneOf("obj.lwo")));
    ASSERT_TRUE(dir.write("run.vs", "lw sceneLoad 's.lws';\necho \"loaded\";\n"));
    ProgramRun run = runVornbench(dir.path(), dir.path("run.vs"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(
                  "**! LightWave object 'obj.lwo' of the scene 's.lws' cannot be loaded: it is a pipe or "
                  "a device, not a file"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("loaded\n"), std::string::npos) << run.output;
    ASSERT_TRUE(dir.write("s.lws", LwscWriter(5).chunk(-1, "include 'silent';").text));
    run = runVornbench(dir.path(), dir.path("run.vs"));
    EXPECT_NE(
        run.output.find("**! Skipped line 1 of 's.lws/pre:-1': A script inside a scene file may not read "
                        "'silent': it is a pipe or a device, "
                        "not a file"),
        std::string::npos)
        << run.output;
}

// The user's own writes into a pipe: nobody opens it to read (the open waits), or a reader
// opens it and never reads (the write waits once the pipe is full); and a projection clip that
// is a pipe nobody writes into (the read waits). The first terminate request ends each with the
// interruption's line alone: no failure of the statement's own, nothing after it, and no file
// left beside the pipe.
TEST(HostileInput, APipeNobodyReadsHoldsNoWritePastOneTerminateRequest) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir{"vorn_hostile_sink"};
    ASSERT_TRUE(dir.ok());
    std::string const pipe = dir.path("sink");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    {
        LwscWriter s(5);
        s.light(0x20000000).line("LightName Lamp").line("LightType 2").line("LightConeAngle 30");
        s.line("LightProjImage").line("{ Clip").line("  Still \"sink\"").line("}");
        s.camera(0x30000000).line("CameraName Eye").line("ZoomFactor 2").line("FrameSize 8 8");
        ASSERT_TRUE(dir.write("clip.lws", s.text));
    }
    std::string const mesh = "vertexMap pts, 3;\nvertexData pts, 0, {0,0,0, 1,0,0, 0,1,0};\nmesh m;\n"
                             "meshOp m, points, pts;\nmeshAddPoly m, 0, {0,1,2};\n";
    struct Case {
        std::string statement;
        bool reader; // a reader holds the pipe open and never reads
    };
    const Case cases[] = {
        {"sett logFile 'sink';", false},
        {mesh + "meshOp m, export, 'sink', json;", false},
        {mesh + "meshOp m saveScript 'sink';", false},
        {"fg save 'sink';", false},
        {"bitmap b, floatRgb, (4, 4);\nbitmapOp b, save, 'sink', bmp;", false},
        // Megabytes into a pipe that holds 64 KB.
        {"bitmap b, floatRgb, (1024, 1024);\nbitmapOp b, save, 'sink', bmp;", true},
        {"sett logFile 'sink';\nfor (var i = 0; i < 200000; i = i + 1) { echo 'line ' + i; }", true},
        {"lw sceneLoad 'clip.lws';\nanim renderFrame 0;", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.statement);
        ASSERT_TRUE(dir.write("run.vs", c.statement + "\necho \"after the statement\";\n"));
        int const holder = c.reader ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (c.reader) {
            ASSERT_GE(holder, 0);
        }
        pid_t pid = startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit);
        ASSERT_GT(pid, 0);
        // Under way (its banner printed) and then waiting: a request that lands before the
        // statement is heard as well, so when exactly it lands changes nothing.
        while (vornbenchOutput(dir.path()).find("*** ") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGTERM);
        ProgramRun run = finishVornbench(pid, dir.path());
        if (holder >= 0) ::close(holder);
        EXPECT_EQ(run.status, 1) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000
                                                                               : 0);
        std::string const line = "!!! Script parsing interrupted by user.\n";
        size_t const at = run.output.find(line);
        EXPECT_NE(at, std::string::npos) << run.output.substr(0, 3000);
        // The line is the run's only "!!! " line, and nothing failed before it.
        EXPECT_EQ(run.output.find("!!! "), at) << run.output.substr(0, 3000);
        if (at != std::string::npos) {
            EXPECT_EQ(run.output.find("!!! ", at + 1), std::string::npos) << run.output.substr(at);
        }
        for (char const* failure : {"Cannot", "Failed", "Unable"})
            EXPECT_EQ(run.output.find(failure), std::string::npos) << failure << "\n"
                                                                   << run.output.substr(0, 3000);
        EXPECT_EQ(run.output.find("after the statement"), std::string::npos);
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"sink", "clip.lws", "run.vs", "out.txt"}));
    }
}

// Takes what a reader that leaves early takes: from fd, until it holds `bytes` bytes (or, with
// bytes 0, a whole line) or `done` is set; then closes fd. A named pipe opened without a writer yet
// reads as ended: the reader waits on for one.
class LeavingReader {
public:
    LeavingReader(int fd, size_t bytes) : fd_(fd), bytes_(bytes) {
        thread_ = std::thread([this] { run(); });
    }
    ~LeavingReader() { leave(); }
    void leave() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    std::string const& taken() const { return taken_; }

private:
    void run() {
        while (!done_.load()) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            size_t const want = bytes_ ? bytes_ - taken_.size() : 1;
            ssize_t const n = ::read(fd_, buffer, want < sizeof buffer ? want : sizeof buffer);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            taken_.append(buffer, static_cast<size_t>(n));
            if (bytes_ ? taken_.size() >= bytes_ : taken_.back() == '\n') break;
        }
        ::close(fd_);
    }

    int fd_;
    size_t bytes_;
    std::string taken_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Whether a 24-bit BMP of width x height shows the scene below: the lit sphere in the middle, the
// black background in the corner.
bool showsLitSphere(std::string const& f, unsigned width, unsigned height) {
    if (f.size() < 54 || f.compare(0, 2, "BM") != 0 || uint8_t(f[28]) != 24) return false;
    auto u32 = [&](size_t at) {
        return unsigned(uint8_t(f[at])) | unsigned(uint8_t(f[at + 1])) << 8 |
               unsigned(uint8_t(f[at + 2])) << 16 | unsigned(uint8_t(f[at + 3])) << 24;
    };
    unsigned const offset = u32(10), w = u32(18), h = u32(22);
    size_t const row = (3 * w + 3) / 4 * 4;
    if (w != width || h != height || f.size() < offset + row * h) return false;
    auto red = [&](unsigned x, unsigned y) { return uint8_t(f[offset + (h - 1 - y) * row + 3 * x + 2]); };
    return red(w / 2, h / 2) > 100 && red(0, 0) == 0;
}

// A reader that goes away early: the console read as "vornbench -pstdio | head -1" reads it, a
// named pipe given as the log file or as the picture whose reader takes a few bytes and leaves.
// Only the writes into that pipe fail: the console goes quiet, the log says once that it stopped,
// the picture fails as a save that cannot be written does; the rest of the script runs, and the
// exit status says what failed (a closed console or log fails nothing the script made). Each
// writer fills more than a pipe holds, so the reader is gone before it is done.
TEST(HostileInput, AReaderThatLeavesStopsOnlyItsOwnOutput) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir{"vorn_hostile_leaving"};
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkfifo(dir.path("log.pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.path("pic.bmp").c_str(), 0600), 0);
    // A grey sphere lit from the camera's side, seen along -z: a 200 x 150 BMP takes 90 KB, more
    // than a pipe holds.
    std::string const scene =
        "view size (200, 150);\n"
        "camera perspective (200, 150), 60, (0, 0, 6) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
        "texture w color (0.8, 0.8, 0.8);\nsurface s shaded w;\nblend b total;\n"
        "objectAdd sphere (0, 0, 0), 1, s, b;\n"
        "lightAdd fadePoint (0, 0, 4), (100, 100, 100);\n";
    std::string const lines = "for (var i = 0; i < 20000; i = i + 1) { echo 'line ' + i; }\n";
    struct Case {
        char const* name;
        std::string statements;
        char const* pipe; // the named pipe read; none: the console
        size_t taken;     // what its reader takes before it leaves (0: one line)
        int status;
        // Said once on the console (none: the console is the pipe). A log whose reader leaves
        // while its header is written is said as a log file that cannot be written.
        std::vector<std::string> said;
        std::vector<std::string> pictures;
    };
    const Case cases[] = {
        {"console",
         lines + scene + "sett outputTo 'a.bmp';\nrender;\nsett outputTo 'b.bmp';\nrender;\n",
         nullptr,
         0,
         0,
         {},
         {"a.bmp", "b.bmp"}},
        {"log",
         "sett logFile 'log.pipe';\n" + lines + scene + "sett outputTo 'a.bmp';\nrender;\n",
         "log.pipe",
         20,
         0,
         {"**! Log file 'log.pipe' stopped: Broken pipe\n",
          "**! Cannot write log file 'log.pipe': Broken pipe\n"},
         {"a.bmp"}},
        {"picture",
         scene + "sett outputTo 'pic.bmp';\nrender;\nsett outputTo 'b.bmp';\nrender;\n",
         "pic.bmp",
         10,
         2,
         {"**! Cannot write image 'pic.bmp': Broken pipe\n**! Failed to save rendered image\n"},
         {"b.bmp"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::string const& p : c.pictures)
            std::remove(dir.path(p).c_str());
        ASSERT_TRUE(dir.write("run.vs", c.statements + "echo \"after the statement\";\n"));
        int console[2] = {-1, -1};
        int readFrom = -1;
        if (c.pipe) {
            readFrom = ::open(dir.path(c.pipe).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
            readFrom = console[0];
        }
        ASSERT_GE(readFrom, 0);
        LeavingReader reader(readFrom, c.taken);
        pid_t const pid = startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit, {}, console[1]);
        if (console[1] >= 0) ::close(console[1]);
        ProgramRun run = finishVornbench(pid, dir.path());
        reader.leave();
        // 141 (or -1, ended by the signal) would be the pipe's signal.
        EXPECT_EQ(run.status, c.status) << run.output.substr(0, 3000);
        EXPECT_FALSE(reader.taken().empty());
        if (c.pipe) {
            EXPECT_EQ(reader.taken().size(), c.taken);
            int said = 0;
            for (std::string const& line : c.said)
                for (size_t at = run.output.find(line); at != std::string::npos;
                     at = run.output.find(line, at + 1))
                    ++said;
            EXPECT_EQ(said, 1) << run.output.substr(0, 3000);
            EXPECT_NE(run.output.find("after the statement\n"), std::string::npos)
                << run.output.substr(0, 3000);
            EXPECT_EQ(run.output.find("!!! "), std::string::npos) << run.output.substr(0, 3000);
        } else {
            EXPECT_EQ(reader.taken(), "\r*** VornBenchMark 2017\n");
            // Nothing else reached standard error.
            EXPECT_EQ(run.output, "");
        }
        for (std::string const& p : c.pictures)
            EXPECT_TRUE(showsLitSphere(readFile(dir.path(p)), 200, 150)) << p;
    }
}

// An image that comes through a pipe, written into it once, loads: the file is opened once and
// every reader sniffs the bytes read (a second open would find the writer gone).
TEST(HostileInput, AnImageFromAPipeIsReadOnce) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir{"vorn_hostile_once"};
    ASSERT_TRUE(dir.ok());
    std::string const pipe = dir.path("stream");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        char const* format;
        std::string bytes;
    };
    // The program's own BMP and Radiance readers and the image module's TGA decoder.
    const Case cases[] = {{"BMP", redBlueBmp()}, {"Radiance", redBlueHdr()}, {"TGA", redBlueTga()}};
    for (Case const& c : cases) {
        for (char const* how :
             {"bitmap b, load, 'stream';", "bitmap b, floatRgb, (1, 1);\nbitmapOp b, load, 'stream';"}) {
            ASSERT_TRUE(dir.write("run.vs", std::string(how) + "\nbitmapOp b, save, 'copy.bmp', bmp;\n"));
            ProgramRun run;
            {
                OnceFeeder feeder(pipe, c.bytes);
                run = finishVornbench(startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit),
                                      dir.path());
            }
            EXPECT_EQ(run.status, 0) << c.format << " " << how << "\n" << run.output;
            EXPECT_EQ(run.output.find("!!! "), std::string::npos) << c.format << " " << how << "\n"
                                                                  << run.output;
            // Red on the left, blue on the right.
            std::vector<std::vector<int>> const expected = {{255, 0, 0}, {0, 0, 255}};
            EXPECT_EQ(bmpPixels(readFile(dir.path("copy.bmp"))), expected) << c.format << " " << how;
            std::remove(dir.path("copy.bmp").c_str());
        }
    }
}

// A script text that never ends a statement (a string literal fed without end) stops at the bound
// of one statement with a line naming the file; with less memory than that takes, at "No memory".
// Neither ends the program by a signal.
TEST(HostileInput, AnEndlessStatementStopsAtItsBound) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir{"vorn_hostile_statement"};
    ASSERT_TRUE(dir.ok());
    std::string const pipe = dir.path("stream");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(dir.write("run.vs", "include 'stream';\necho \"after the include\";\n"));
    struct Case {
        long addressLimit;
        std::string printed;
    };
    std::vector<Case> cases = {
        {kAddressLimit,
         "The statement of 'stream' that begins on line 1 is longer than 268435456 bytes, the most "
         "one statement may hold"}};
    // Room for the program but not for the statement's text. The sanitizers' builds run without
    // bounds on the address space.
    if (kAddressLimit > 0) cases.push_back({400l << 20, "!!! No memory"});
    for (Case const& c : cases) {
        ProgramRun run;
        {
            PipeFeeder feeder(pipe, "string s = \"", "x");
            run = finishVornbench(startVornbench(dir.path(), dir.path("run.vs"), 0, c.addressLimit),
                                  dir.path());
        }
        EXPECT_EQ(run.status, 1) << c.addressLimit << "\n" << run.output.substr(0, 3000);
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << c.addressLimit << "\n"
                                                                 << run.output.substr(0, 3000);
        EXPECT_EQ(run.output.find("after the include"), std::string::npos) << run.output.substr(0, 3000);
    }
}

// A scene file's chunks read below the folder its bytes came from, not below whatever its folder's
// name stands for once the file is read. The scene file is a pipe in rpkg/: once the program holds
// it open, the test writes the scene, renames rpkg away and puts a link in its place (to the
// working folder, or to another folder), each holding a private file, and then writes the chunk,
// which reads that file by its name and lays it over the picture. A pipe is no file in a folder,
// so its chunks have no folder to read below: the read is refused as it is without the swap, and
// the picture's first pixels stay black instead of showing the file's bytes.
TEST(HostileInput, ASceneFilesFenceIsTheFolderItWasReadFrom) {
    ::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* what;
        const char* link;          // what rpkg becomes; null: no swap
        std::string privateFolder; // where private.txt lies ("" the working folder)
        std::string refusedName;   // the name the refusal quotes
    };
    const Case cases[] = {
        {"no swap", nullptr, "", "private.txt"},
        {"a link to the working folder", ".", "", "private.txt"},
        {"a link to another folder", "secret", "secret/", "private.txt"},
    };
    LwscWriter head(5);
    head.camera(0x30000000).line("CameraName Eye").line("ZoomFactor 2").line("FrameSize 8 8");
    const std::string chunk = "// Vorn3ScriptLWSInlined 1\nbitmap b, charRgba, (4, 1);\n"
                              "bitmapOp b, loadRaw, 'private.txt', 0x20042;\n"
                              "postProcess bitmapOverlay 0, 0, b;\n// Vorn3ScriptLWSEnd\n";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir{"vorn_hostile_swap"};
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(::mkdir(dir.path("rpkg").c_str(), 0700), 0);
        if (!c.privateFolder.empty()) {
            ASSERT_EQ(::mkdir(dir.path(c.privateFolder).c_str(), 0700), 0);
        }
        ASSERT_TRUE(dir.write(c.privateFolder + "private.txt", std::string(16, '\xff')));
        ASSERT_EQ(::mkfifo(dir.path("rpkg/r.lws").c_str(), 0600), 0);
        ASSERT_TRUE(dir.write("run.vs",
                              "lw sceneLoad 'rpkg/r.lws';\nsett outputTo 'out.bmp';\nanim renderFrame 0;\n"));
        pid_t pid = startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit);
        ASSERT_GT(pid, 0);
        // A writer's open succeeds once the program holds the pipe open to read it.
        int fd = -1;
        int status = 0;
        bool ended = false;
        while ((fd = ::open(dir.path("rpkg/r.lws").c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(ended) << vornbenchOutput(dir.path());
        ::fcntl(fd, F_SETFL, 0);
        std::string const scene = head.text;
        EXPECT_EQ(::write(fd, scene.data(), scene.size()), ssize_t(scene.size()));
        if (c.link) {
            EXPECT_EQ(::rename(dir.path("rpkg").c_str(), dir.path("rpkg.away").c_str()), 0);
            EXPECT_EQ(::symlink(c.link, dir.path("rpkg").c_str()), 0);
        }
        EXPECT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        ::close(fd);
        ProgramRun run = finishVornbench(pid, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("A script inside a scene file may not read '" + c.refusedName +
                                  "': the scene file was read from a pipe or a device, not from a file "
                                  "in a folder"),
                  std::string::npos)
            << run.output;
        std::vector<std::vector<int>> const pixels = bmpPixels(readFile(dir.path("out.bmp")));
        ASSERT_EQ(pixels.size(), 64u) << run.output;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixels[x], (std::vector<int>{0, 0, 0})) << "pixel " << x;
    }
}

// A scene file's fence is the folder that holds the file its bytes were read from, however its
// name reached that file: a link as the name's last part, a link in a folder of the name, or a
// name of the process's own descriptors. The chunk reads one file by its name and lays its bytes
// (white) over the picture; a refused read leaves the first pixels black. Bytes that come from
// no file in a folder (a pipe through /dev/stdin or /proc/self/fd/0) give the chunks no folder at
// all: every read is refused, and the load says so once.
TEST(HostileInput, ASceneFilesFenceIsTheFolderOfTheFileItsBytesCameFrom) {
    TempDir dir{"vorn_hostile_link"};
    ASSERT_TRUE(dir.ok());
    for (const char* folder : {"scenes", "dl", "dl/evil"})
        ASSERT_EQ(::mkdir(dir.path(folder).c_str(), 0700), 0);
    std::string const white(16, '\xff');
    ASSERT_TRUE(dir.write("scenes/private.txt", white));
    ASSERT_TRUE(dir.write("dl/evil/own.txt", white));
    ASSERT_EQ(::symlink("../dl/evil/s.lws", dir.path("scenes/current.lws").c_str()), 0);
    ASSERT_EQ(::symlink("scenes", dir.path("lnk").c_str()), 0);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir.path("dl/evil").c_str(), real), nullptr);
    std::string const evil = std::string(real) + "/";
    // Links inside the package by absolute names: one to a folder of its own, and one whose
    // "../.." the user's name of the scene climbs back out of.
    ASSERT_EQ(::mkdir(dir.path("dl/evil/real").c_str(), 0700), 0);
    ASSERT_TRUE(dir.write("dl/evil/real/inner.txt", white));
    ASSERT_EQ(::symlink((evil + "real").c_str(), dir.path("dl/evil/abs").c_str()), 0);
    // A file of our own below /dev, where a fence of /dev/ would let the chunk read it.
    std::string const shm = "/dev/shm/vorn_fence_" + std::to_string(::getpid()) + ".txt";
    bool const haveShm = [&] {
        std::FILE* f = std::fopen(shm.c_str(), "wb");
        if (!f) return false;
        bool const written = std::fwrite(white.data(), 1, white.size(), f) == white.size();
        return std::fclose(f) == 0 && written;
    }();
    struct Case {
        const char* what;
        std::string scene; // the name the user loads
        std::string input; // "": standard input is closed; else "< file" or "file |" for the shell
        std::string read;  // the name the chunk reads
        bool shown;        // its bytes reach the picture
        std::string said;  // a line the run prints ("" none to look for)
    };
    std::string const outside = "': it lies outside the scene file's folder '";
    std::string const noFolder = "': the scene file was read from a pipe or a device, not from a file in a "
                                 "folder, so its scripts may read no file";
    const Case cases[] = {
        {"a link as the last part", "scenes/current.lws", "", "scenes/private.txt", false,
         "may not read 'scenes/private.txt" + outside + evil + "'"},
        {"a link in a folder of the name and as the last part", "lnk/current.lws", "", "scenes/private.txt",
         false, "may not read 'scenes/private.txt" + outside + evil + "'"},
        {"the file the link leads to", "dl/evil/s.lws", "", "scenes/private.txt", false,
         "may not read 'scenes/private.txt" + outside + "dl/evil/'"},
        {"the link reads the folder of its file", "scenes/current.lws", "", "dl/evil/own.txt", true, ""},
        {"/proc/self/fd/0 redirected from the file", "/proc/self/fd/0", "< dl/evil/s.lws", "dl/evil/own.txt",
         true, ""},
        {"/dev/stdin from a pipe", "/dev/stdin", "cat dl/evil/s.lws |", shm, false,
         "may not read '" + shm + noFolder},
        {"/proc/self/fd/0 from a pipe", "/proc/self/fd/0", "cat dl/evil/s.lws |", "dl/evil/own.txt", false,
         "may not read 'dl/evil/own.txt" + noFolder},
        // A link that names a place inside the package by its absolute name is followed to where
        // it lands; the user's own file stays out of reach through it.
        {"an absolute link inside the package", "dl/evil/s.lws", "", "dl/evil/abs/inner.txt", true, ""},
        {"an absolute name through an absolute link", "dl/evil/s.lws", "", evil + "abs/inner.txt", true, ""},
        {"'..' after an absolute link in the scene's name", "dl/evil/abs/../../evil/s.lws", "",
         "dl/evil/abs/../../evil/own.txt", true, ""},
        {"'..' after an absolute link out of the package", "dl/evil/s.lws", "",
         "dl/evil/abs/../../../scenes/private.txt", false,
         "may not read 'dl/evil/abs/../../../scenes/private.txt': it leads out of the scene file's folder "
         "'dl/evil/'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.read == shm && !haveShm) continue;
        LwscWriter s(5);
        s.camera(0x30000000).line("CameraName Eye").line("ZoomFactor 2").line("FrameSize 8 8");
        s.chunk(1, "bitmap b, charRgba, (4, 1);\nbitmapOp b, loadRaw, '" + c.read +
                       "', 0x20042;\npostProcess bitmapOverlay 0, 0, b;");
        ASSERT_TRUE(dir.write("dl/evil/s.lws", s.text));
        ASSERT_TRUE(
            dir.write("run.vs", "lw sceneLoad '" + c.scene +
                                    "';\nsett outputTo 'out.bmp';\nanim renderFrame 0;\nfs pathShow;\n"));
        ::unlink(dir.path("out.bmp").c_str());
        ProgramRun run;
        if (c.input.empty()) {
            run = runVornbench(dir.path(), dir.path("run.vs"));
        } else {
            // As a user runs it from a shell: the scene on the program's standard input.
            bool const redirected = c.input[0] == '<';
            std::string const command = "cd '" + dir.path() + "' && " + (redirected ? "" : c.input + " ") +
                                        "env VORNBENCH_SCRIPT=run.vs '" + VORNBENCH_EXE + "' -pstdio " +
                                        (redirected ? c.input : "") + " > out.txt 2>&1";
            int const status = std::system(command.c_str());
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.output = vornbenchOutput(dir.path());
        }
        EXPECT_EQ(run.status, 0) << run.output;
        if (!c.said.empty()) {
            EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        }
        // Said once for the load, not for each read.
        size_t const notices = [&] {
            size_t n = 0;
            for (size_t at = 0;
                 (at = run.output.find("was not read from a file in a folder", at)) != std::string::npos;
                 ++at)
                ++n;
            return n;
        }();
        EXPECT_EQ(notices, c.said.find(noFolder) != std::string::npos ? 1u : 0u) << run.output;
        // Bytes from no file in a folder bring no scene folders: the folders of their name
        // (/dev/, /proc/self/fd/) serve none of the user's later reads.
        for (const char* folder : {"/\n", "/dev/", "/proc/"})
            EXPECT_EQ(run.output.find("           " + std::string(folder)), std::string::npos) << run.output;
        std::vector<std::vector<int>> const pixels = bmpPixels(readFile(dir.path("out.bmp")));
        ASSERT_EQ(pixels.size(), 64u) << run.output;
        std::vector<int> const expected =
            c.shown ? std::vector<int>{255, 255, 255} : std::vector<int>{0, 0, 0};
        std::vector<std::vector<int>> const first(pixels.begin(), pixels.begin() + 4);
        EXPECT_EQ(first, std::vector<std::vector<int>>(4, expected)) << run.output;
    }
    if (haveShm) ::unlink(shm.c_str());
}

// A scene file's chunks share one memory budget, under the run's own address limit: the bitmaps
// they make and the photon maps their settings ask the user's render to build. What passes it fails
// with a line that names the budget and its setting, and the load with it, long before the machine
// runs out (four 4 GB bitmaps, or a map of a hundred million photons, would take it); the run ends
// by itself, never by a signal. The user raises the budget by the setting; a setting that is no
// number is said, and the default holds.
TEST(HostileInput, ASceneFilesChunksShareOneMemoryBudget) {
    TempDir dir{"vorn_hostile_budget"};
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir(dir.path("pkg").c_str(), 0700), 0);
    std::string const setting = "VORN_LWSC_SCRIPTS_MEMORY";
    auto passes = [&](std::string const& what, int megabytes) {
        return what + " passes the memory budget of the scripts of a scene file, " +
               std::to_string(megabytes) + " MB for all of them together (set " + setting +
               "=<megabytes> to raise it)";
    };
    std::string fourBitmaps;
    for (int n = 1; n <= 4; ++n)
        fourBitmaps += "bitmap b" + std::to_string(n) + ", floatRgba, (16000, 16000);\nbitmapOp b" +
                       std::to_string(n) + ", clear, (1, 1, 1, 1);\n";
    // 1024000000 bytes: one fits the default budget, two do not.
    std::string const gray = "bitmap g, floatGray, (16000, 16000);";
    struct Case {
        const char* what;
        const char* budget; // the setting, null when unset
        std::string pre;    // chunk -1 ("" none)
        std::string post;   // chunk 1
        std::string said;   // "" the load succeeds
    };
    const Case cases[] = {
        {"four bitmaps of 4 GB", nullptr, "", fourBitmaps, passes("A bitmap of 16000 x 16000 pixels", 1024)},
        {"two bitmaps of 1 GB in two chunks", nullptr, gray, "bitmap h, floatGray, (16000, 16000);",
         passes("A bitmap of 16000 x 16000 pixels", 1024)},
        {"one bitmap of 1 GB", nullptr, "", gray, ""},
        {"a photon map of 100000000 photons", nullptr, "", "pm globalBuild 100000000;",
         passes("A photon map of 100000000 photons", 1024)},
        {"a picture the chunk loads", "1", "", "bitmap c, load, 'big.png';", passes("What it made", 1)},
        {"a caustic map beside a bitmap", "2", "bitmap b, floatGray, (600, 600);", "pm causticsBuild 20000;",
         passes("A photon map of 20000 photons", 2)},
        {"the same, the budget raised", "4", "bitmap b, floatGray, (600, 600);", "pm causticsBuild 20000;",
         ""},
        {"a map asked for again in place of the first", "2", "pm globalBuild 20000;", "pm globalBuild 20000;",
         ""},
        {"a setting that is no number", "lots", "", gray + "\nbitmap h, floatGray, (16000, 16000);",
         passes("A bitmap of 16000 x 16000 pixels", 1024)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        LwscWriter s(5);
        s.camera(0x30000000).line("CameraName Eye").line("FrameSize 8 8");
        if (!c.pre.empty()) s.chunk(-1, c.pre);
        s.chunk(1, c.post);
        ASSERT_TRUE(dir.write("pkg/s.lws", s.text));
        // A picture beside the scene (1.9 MB once loaded), which a chunk may load.
        ASSERT_TRUE(dir.write("run.vs", "bitmap p, floatRgba, (800, 800);\nbitmapOp p, save, 'pkg/big.png';\n"
                                        "lw sceneLoad 'pkg/s.lws';\necho 'loaded';\n"));
        if (c.budget)
            ::setenv(setting.c_str(), c.budget, 1);
        else
            ::unsetenv(setting.c_str());
        ProgramRun run =
            finishVornbench(startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit), dir.path());
        ::unsetenv(setting.c_str());
        if (c.said.empty()) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.output.find("\nloaded\n"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("[scene file] !!! " + c.said + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("of the scene file failed; the scene is not loaded"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("No memory"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("\nloaded\n"), std::string::npos) << run.output;
        if (std::string(c.budget ? c.budget : "") == "lots") {
            EXPECT_NE(
                run.output.find("**! " + setting +
                                "='lots' is no whole number of megabytes from 1 to 1048576: the scripts "
                                "of the scene file may take 1024 MB"),
                std::string::npos)
                << run.output;
        }
    }
}

// What the user loaded first is not handed to a scene file's chunk by its name: every kind the
// program keeps for a later load of the same file (photometric profiles, bitmaps, and the images
// of objects' clips), and objects, which a chunk reads each time, are asked for through the
// chunk's fence, by the name the user gave and by another. The package's own file of a kind loads.
TEST(HostileInput, WhatTheUserLoadedIsHandedToAChunkOnlyThroughItsFence) {
    TempDir dir{"vorn_hostile_cache"};
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir(dir.path("private").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.path("pkg").c_str(), 0700), 0);
    std::string const profile =
        "IESNA:LM-63-2002\nTILT=NONE\n1 800 1 2 1 1 2 0 0 0\n1 1 40\n0 90\n0\n100 50\n";
    ASSERT_TRUE(dir.write("private/beam.ies", profile));
    ASSERT_TRUE(dir.write("pkg/own.ies", profile));
    ASSERT_TRUE(dir.write("private/tex.tga", redBlueTga()));
    ASSERT_TRUE(dir.write("private/quad.lwo", quadShowingClip(dir.path("private/tex.tga"))));
    ASSERT_TRUE(dir.write("pkg/quad.lwo", quadShowingClip(dir.path("private/tex.tga"))));
    LwscWriter user(5);
    user.object(0x10000000, dir.path("private/quad.lwo"));
    user.camera(0x30000000).line("CameraName Eye").line("FrameSize 8 8");
    ASSERT_TRUE(dir.write("private/q.lws", user.text));
    std::string const home = dir.path();
    std::string const outside = "': it lies outside the scene file's folder 'pkg/'";
    struct Case {
        const char* what;
        std::string first; // the user's load
        std::string chunk; // the chunk's ask
        std::string said;  // the refusal, or for the package's own file "" (nothing refused)
        bool frame;        // a frame renders after the load (and fails on what it cannot read)
    };
    const Case cases[] = {
        {"a profile by its name", "shOb mine ies 'private/beam.ies';", "shOb beam ies 'private/beam.ies';",
         "may not read 'private/beam.ies" + outside, false},
        {"a profile by another name", "shOb mine ies 'private/beam.ies';",
         "shOb beam ies '" + home + "/private/beam.ies';",
         "may not read '" + home + "/private/beam.ies" + outside, false},
        {"the package's own profile", "shOb mine ies 'private/beam.ies';", "shOb beam ies 'own.ies';", "",
         false},
        {"a bitmap by its name", "bitmap mine, load, 'private/tex.tga';",
         "bitmap b, load, 'private/tex.tga';", "may not read 'private/tex.tga" + outside, false},
        // Found along the user's search path, a file outside is refused by the name asked: the
        // line does not tell the chunk where the user keeps one.
        {"a bitmap along the user's search path", "fs pathAdd '" + home + "/private/';",
         "bitmap b, load, 'tex.tga';", "may not read 'tex.tga" + outside, false},
        {"a bitmap by another name", "bitmap mine, load, 'private/tex.tga';",
         "bitmap b, load, './private/tex.tga';", "may not read './private/tex.tga" + outside, false},
        {"an object by its name", "lw sceneLoad 'private/q.lws';",
         "lw sceneParse 'LoadObjectLayer 1 10000001 private/quad.lwo';",
         "may not read 'private/quad.lwo" + outside, false},
        {"an object by another name", "lw sceneLoad 'private/q.lws';",
         "lw sceneParse 'LoadObjectLayer 1 10000001 " + home + "/private/quad.lwo';",
         "may not read '" + home + "/private/quad.lwo" + outside, false},
        {"a clip's image the user's scene showed", "lw sceneLoad 'private/q.lws';\nanim renderFrame 0;",
         "lw sceneParse 'LoadObjectLayer 1 10000001 quad.lwo';",
         "Cannot load '" + home + "/private/tex.tga' needed by 'quad.lwo'", true},
    };
    LwscWriter head(5);
    head.camera(0x30000000).line("CameraName Eye").line("FrameSize 8 8");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        LwscWriter s = head;
        s.chunk(1, c.chunk);
        ASSERT_TRUE(dir.write("pkg/s.lws", s.text));
        ASSERT_TRUE(dir.write("run.vs", c.first + "\nlw sceneLoad 'pkg/s.lws';\n" +
                                            (c.frame ? "anim renderFrame 0;\n" : "echo 'ran';\n")));
        ProgramRun run = runVornbench(dir.path(), dir.path("run.vs"));
        if (c.said.empty()) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output.find("may not read"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        } else {
            EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        }
        if (!c.frame) {
            EXPECT_NE(run.output.find("ran\n"), std::string::npos) << run.output;
        }
    }
}

// Every cache that keeps what is read from files by name keeps a scene file's own items apart
// from the user's statements: after a scene's frame read its package's file of a name, the user's
// statement of that name, found on the user's own path, reads the user's file (the picture of the
// user's script alone), and a broken file of the user's fails as it does alone. The rows are the
// program's own list of such caches: a cache added to it fails here until it has its row.
TEST(HostileInput, AScenesOwnItemsAndTheUsersStatementsNeverShareACacheEntry) {
    TempDir dir{"vorn_scene_caches"};
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(::mkdir(dir.path("pkg").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.path("mine").c_str(), 0700), 0);
    // Two pixels of 24-bit uncompressed TGA, rows from the top, each given as blue, green, red.
    auto tga = [](std::string const& bgr) {
        return std::string("\0\0\x02\0\0\0\0\0\0\0\0\0", 12) + le16(2) + le16(1) + "\x18\x20" + bgr;
    };
    // A uniform photometric profile of the given candela.
    auto profile = [](char const* candela) {
        return std::string("IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 60\n0 90 180\n0\n") +
               candela + " " + candela + " " + candela + "\n";
    };
    LwscWriter photometric(5);
    photometric.light(0x20000000).line("LightName Lamp").line("Plugin LightHandler 1 PhotometricLight");
    photometric.line("{ PhotometricLight").line("  File beam.ies").line("}").line("EndPlugin");
    photometric.camera(0x30000000).line("CameraName Eye").line("FrameSize 8 8");
    struct Row {
        std::string file;                  // the name the scene's item and the user's statement ask for
        std::string package, user, broken; // the package's file, the user's good and broken ones
        std::vector<std::pair<std::string, std::string>> scene; // pkg/s.lws and what it reads besides
        std::string statements; // the user's, naming the file and writing out.png
        std::string failure;    // what they say of the broken file
    };
    std::map<std::string, Row> const rows = {
        // An object's clip (red and blue in the package, green for the user).
        {"image",
         {"tex.tga",
          tga(std::string("\0\0\xff\xff\0\0", 6)),
          tga(std::string("\0\xff\0\0\xff\0", 6)),
          "no image here, only text",
          {{"s.lws", sceneOf("quad.lwo")}, {"quad.lwo", quadShowingClip("tex.tga")}},
          "bitmap b, load, 'tex.tga';\nbitmapOp b, save, 'out.png';\n",
          "Unable to load bitmap 'tex.tga'"}},
        // A photometric light: 2000 cd in the package, 200000 cd for the user, lighting a floor.
        {"profile",
         {"beam.ies",
          profile("2000"),
          profile("200000"),
          "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3\n",
          {{"s.lws", photometric.text}},
          "shOb m ies 'beam.ies';\nsett imageSampler totalUniform 1;\ntexture white color (0.5, 0.5, 0.5);\n"
          "surface floor shaded white;\nblend opaque total;\nobjectAdd wall (0, 0, 0), (0, 1, 0), floor, "
          "opaque;\n"
          "camera parallel (8, 8), 4, (0, 5, 0) @ axes((1, 0, 0), (0, 0, 1), (0, -1, 0));\n"
          "lightAdd ies m, (0, 2, 0) @ <0, 0, 0>, (0.006, 0.006, 0.006), 1;\nsett outputTo "
          "'out.png';\nrender;\n",
          "Failed to load IES light model 'beam.ies'"}},
    };
    auto picture = [&](std::string const& script, Image& out) {
        std::remove(dir.path("out.png").c_str());
        ASSERT_TRUE(dir.write("run.vs", script));
        ProgramRun run = runVornbench(dir.path(), dir.path("run.vs"));
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_EQ(run.output.find("!!!"), std::string::npos) << run.output;
        ASSERT_TRUE(loadPng(dir.path("out.png"), out)) << run.output;
    };
    auto mean = [](Image const& image) {
        double sum = 0;
        for (unsigned char v : image.pixels)
            sum += v;
        return image.pixels.empty() ? 0.0 : sum / image.pixels.size();
    };
    std::string const frame = "lw sceneLoad 'pkg/s.lws';\nanim renderFrame 0;\n";
    for (int k = 0; k < static_cast<int>(FileCacheKind::count); ++k) {
        std::string const kind = fileCacheKindName(static_cast<FileCacheKind>(k));
        SCOPED_TRACE(kind);
        auto found = rows.find(kind);
        ASSERT_NE(found, rows.end()) << "no row for the cache of " << kind << "s";
        Row const& r = found->second;
        ASSERT_TRUE(dir.write("pkg/" + r.file, r.package));
        for (auto const& f : r.scene)
            ASSERT_TRUE(dir.write("pkg/" + f.first, f.second));
        ASSERT_TRUE(dir.write("mine/" + r.file, r.user));
        // The user's script alone, and the same statements on the package's file: the row tells
        // the two files apart.
        Image alone, packaged, after;
        picture("fs pathAdd 'mine/';\n" + r.statements, alone);
        picture("fs pathAdd 'pkg/';\n" + r.statements, packaged);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(packaged.pixels.size(), alone.pixels.size());
        int apart = 0;
        for (size_t i = 0; i < alone.pixels.size(); ++i)
            apart = std::max(apart, std::abs(int(packaged.pixels[i]) - int(alone.pixels[i])));
        ASSERT_GT(apart, 50) << "the row cannot tell the files apart";
        // After the scene's frame the user's statements show the user's file, pixel by pixel.
        picture(frame + "fs pathAdd 'mine/';\n" + r.statements, after);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(after.pixels.size(), alone.pixels.size());
        for (size_t i = 0; i < alone.pixels.size(); ++i)
            ASSERT_NEAR(after.pixels[i], alone.pixels[i], 2)
                << "byte " << i << "; mean " << mean(after) << " against " << mean(alone) << " alone";
        // A broken file of the user's fails the user's statement after the frame too.
        ASSERT_TRUE(dir.write("mine/" + r.file, r.broken));
        ASSERT_TRUE(dir.write("run.vs", frame + "fs pathAdd 'mine/';\n" + r.statements));
        ProgramRun broken = runVornbench(dir.path(), dir.path("run.vs"));
        EXPECT_NE(broken.status, 0) << broken.output;
        EXPECT_NE(broken.output.find("!!! " + r.failure), std::string::npos) << broken.output;
    }
}

// A LightWave scene whose object cannot be read says at the load which object and why, and the
// frame then fails naming it; a scene file that cannot be opened is named too.
TEST(HostileInput, ASceneSaysWhichObjectItCannotLoad) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir{"vorn_hostile_lwo"};
    ASSERT_TRUE(dir.ok());
    std::string const pipe = dir.path("stream.lwo");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(dir.write("empty.lwo", ""));
    struct Case {
        std::string object;
        std::string why;
    };
    const Case cases[] = {
        {"nosuch.lwo", "file not found"},
        {"/dev/zero", "it does not begin with FORM"},
        {"empty.lwo", "the file is empty"},
        {"stream.lwo", "it is a pipe or a device, not a file"},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(dir.write("s.lws", sceneOf(c.object)));
        ASSERT_TRUE(dir.write("run.vs", "lw sceneLoad 's.lws';\necho \"loaded\";\nanim renderFrame 0;\n"));
        ProgramRun run;
        {
            // Objects' first bytes without end: wherever a reader comes in, the pipe shows "FORM".
            PipeFeeder feeder(pipe, "", "FORM");
            run =
                finishVornbench(startVornbench(dir.path(), dir.path("run.vs"), 0, kAddressLimit), dir.path());
        }
        EXPECT_EQ(run.status, 1) << c.object << "\n" << run.output;
        size_t const loaded = run.output.find("loaded\n");
        size_t const notice = run.output.find("**! LightWave object '" + c.object +
                                              "' of the scene 's.lws' cannot be loaded: " + c.why);
        EXPECT_NE(notice, std::string::npos) << c.object << "\n" << run.output;
        EXPECT_LT(notice, loaded) << c.object << "\n" << run.output;
        EXPECT_NE(run.output.find("!!! Cannot load LightWave object '" + c.object + "': " + c.why, loaded),
                  std::string::npos)
            << c.object << "\n"
            << run.output;
    }
    ASSERT_TRUE(dir.write("run.vs", "lw sceneLoad 'nosuch.lws';\n"));
    ProgramRun run = runVornbench(dir.path(), dir.path("run.vs"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("!!! Cannot open the scene file 'nosuch.lws'"), std::string::npos)
        << run.output;
}

// A pixel filter nearly as wide as the picture gives every sample a share in almost every pixel:
// a 96 x 72 picture through a box of half-width 72 makes some fifty million shares. The shares a
// pixel takes from its neighbours are held back to the end of the stage only up to a bound, so
// the run stays within memory (it took 3.5 GB when every share was held), and the picture of a
// flat background stays that background in every pixel, as the narrow filter renders it.
TEST(HostileInput, APixelFilterAsWideAsThePictureKeepsToItsMemory) {
    TempDir dir{"vorn_hostile_filter"};
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("run.vs", "threads 2;\nview size (96, 72);\nbackground color (0.2, 0.7, 0.3, 1);\n"
                                    "sett pixelFilter box 72;\nsett outputTo \"wide.png\";\nrender;\n"
                                    "sett pixelFilter box 1;\nsett outputTo \"narrow.png\";\nrender;\n"));
    pid_t const pid = startVornbench(dir.path(), dir.path("run.vs"));
    ASSERT_GT(pid, 0);
    int status = 0;
    struct rusage usage {};
    auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    pid_t ended = 0;
    while ((ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
    }
    std::string const output = vornbenchOutput(dir.path());
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' own bookkeeping takes memory of its own; their builds check the picture only.
    EXPECT_LT(usage.ru_maxrss, 1536l * 1024) << "peak resident kilobytes";
#endif
    Image wide, narrow;
    ASSERT_TRUE(loadPng(dir.path("wide.png"), wide)) << output;
    ASSERT_TRUE(loadPng(dir.path("narrow.png"), narrow)) << output;
    ASSERT_EQ(wide.width, 96);
    ASSERT_EQ(wide.height, 72);
    ASSERT_EQ(narrow.width, 96);
    ASSERT_EQ(narrow.height, 72);
    int off = 0;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 96; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(wide.channel(x, y, c) - narrow.channel(x, y, c)) > 1.5 / 255) ++off;
    EXPECT_EQ(off, 0) << "channels off the background; centre " << wide.channel(48, 36, 0) << " "
                      << wide.channel(48, 36, 1) << " " << wide.channel(48, 36, 2) << " against "
                      << narrow.channel(48, 36, 0) << " " << narrow.channel(48, 36, 1) << " "
                      << narrow.channel(48, 36, 2);
}

} // namespace
