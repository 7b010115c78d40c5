// Scene files of every version checked by a second, independent reader: the command-line tool of
// the Open Asset Import Library ("assimp info"), whose node names end in the item identifiers it
// gave, and which counts lights and cameras. It reads no bones, so those are left out of the
// comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "core/test_support/temp_dir.h"
#include "instance/test_support/script_run_fixture.h"
#include "lightwave/scene/test_support/lwsc_writer.h"

namespace {

struct Report {
    std::set<unsigned> ids; // of the nodes of the hierarchy
    long lights = -1, cameras = -1;
    std::string text;
};

Report assimpInfo(const std::string& file) {
    Report r;
    FILE* p = popen(("assimp info '" + file + "' 2>&1").c_str(), "r");
    if (!p) return r;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        r.text += line;
        std::string l(line);
        long v;
        if (std::sscanf(line, "Lights: %ld", &v) == 1) r.lights = v;
        if (std::sscanf(line, "Cameras: %ld", &v) == 1) r.cameras = v;
        // Node names of the hierarchy end in the item's id (a pivot node repeats it).
        size_t open = l.rfind("_(");
        if (open != std::string::npos && l.find(')', open) != std::string::npos)
            r.ids.insert(std::stoul(l.substr(open + 2), nullptr, 16));
    }
    pclose(p);
    return r;
}

class LwscAssimp_ : public ScriptRunTest {};

TEST_F(LwscAssimp_, ItemIdentifiersAndCountsAgree) {
    ASSERT_EQ(std::system("command -v assimp >/dev/null 2>&1"), 0) << "assimp-utils is not installed";
    TempDir dir("lwsc_assimp");
    ASSERT_TRUE(dir.ok());
    for (int version : {3, 4, 5}) {
        LwscWriter s(version);
        s.line("FirstFrame 1").line("LastFrame 30").line("FramesPerSecond 30");
        s.object(0x10000000, "Objects/Body.lwo").bone(0x40000000).bone(0x40010000);
        s.null(0x10000001, "Pivot").line("ParentItem 10000000");
        s.light(0x20000000).line("LightName Key").light(0x20000001).line("LightName Fill");
        s.camera(0x30000000).line("CameraName Cam");
        s.object(0x10000002, "Objects/Box.lwo", 2).null(0x10000003, "End");
        const std::string file = dir.path("v" + std::to_string(version) + ".lws");
        std::ofstream(file) << s.text;

        RecordingLwScene scene(*w);
        ASSERT_EQ(scene.parseLwsc(s.text.c_str(), file.c_str(), 0), 1);
        std::set<unsigned> ours;
        long lights = 0, cameras = 0;
        for (RecordingItem* item : scene.items()) {
            if (item->kind() == AnimLwItem::kindBone) continue;
            ours.insert(item->getId());
            lights += item->kind() == AnimLwItem::kindLight;
            cameras += item->kind() == AnimLwItem::kindCamera;
        }
        Report theirs = assimpInfo(file);
        EXPECT_EQ(ours, theirs.ids) << "version " << version << "\n" << theirs.text;
        EXPECT_EQ(lights, theirs.lights) << theirs.text;
        EXPECT_EQ(cameras, theirs.cameras) << theirs.text;
        EXPECT_EQ(ours.size(), 7u);
    }
}

} // namespace
