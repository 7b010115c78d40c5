// Shader-node graphs whose nodes are shared, run through the built vornbench: a graph is compiled
// once per node however many paths lead to it, a graph too large unfolded (a shared node counted
// once per use, which is how often a hit evaluates it) is refused with the bound named, and a
// very long chain of nodes is released without running out of stack.
#include <gtest/gtest.h>

#include <string>

#include "core/test_support/temp_dir.h"
#include "png_read.h"
#include "program_run.h"
#include "script/shader_node.h"

namespace {

// A run that formed a graph past the bound must not take the machine with it; the sanitizers
// reserve far more address space than this for their own bookkeeping, so their builds run
// without the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kAddressLimit = 0;
#else
constexpr long kAddressLimit = 1L << 30;
#endif

class SharedShaderGraphs : public testing::Test {
protected:
    ProgramRun run(std::string const& text, long addressLimit = 0) {
        EXPECT_TRUE(dir.write("scene.vs", text + "echo \"after the script\";\n"));
        return finishVornbench(startVornbench(dir.path(), dir.path("scene.vs"), 0, addressLimit), dir.path());
    }

    TempDir dir{"vorn_shared_graph"};
};

// Levels n1 .. nL, each the given node kind over the level below taken twice; the level below n1
// is the texture m0.
std::string doubled(int levels, std::string const& kind, std::string const& tail) {
    std::string text;
    for (int i = 1; i <= levels; ++i) {
        std::string below = i == 1 ? "m0" : "n" + std::to_string(i - 1);
        text += "shaderNode n" + std::to_string(i) + " " + kind + below + ", " + below + tail + ";\n";
    }
    return text;
}

// A square of two triangles facing the camera and filling the view, showing the material given.
std::string squareWith(std::string const& material) {
    return "vertexMap pts,3; vertexData pts,0,{-5,-5,0, 5,-5,0, 5,5,0, -5,5,0};\n"
           "mesh sq; meshOp sq,points,pts; meshAddPoly sq,0,{0,1,2}; meshAddPoly sq,0,{0,2,3};\n"
           "meshOp sq,tag,0,material," +
           material +
           ";\ngroup select 'g'; group attachSet, mesh, sq; group select;\n"
           "camera perspective (8, 6), 15, (0, 0, 10) @ axes((1, 0, 0), (0, -1, 0), (0, 0, -1));\n"
           "sett outputTo \"shared.png\";\nrender;\n";
}

// Both graphs hold each level's node twice. Two-sided levels show the same node on both sides,
// so a hit evaluates each level once: 40 levels are small and the flag walks of the mesh
// conversion visit each level once. Mix levels weigh their two copies 1/4 and 3/4 and are
// evaluated twice per level: 19 levels (2^20 - 1 nodes unfolded) are as large as a graph may be.
// Either way the square shows the texture's own colour (0.2, 0.4, 0.6), which it emits.
TEST_F(SharedShaderGraphs, SharedLevelsCompileOnceAndShowTheirColour) {
    const std::string texture = "metaTexture m0; metaTextureSet m0 color (0.2, 0.4, 0.6);\n";
    const struct {
        const char* name;
        std::string graph, top;
    } cases[] = {
        {"two-sided", doubled(40, "twoSided ", ""), "n40"},
        {"mix", doubled(19, "mix {", "}, {0.25}"), "n19"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun r = run(texture + c.graph + squareWith(c.top));
        EXPECT_EQ(r.status, 0) << r.output.substr(0, 2000);
        EXPECT_EQ(r.output.find("!!! "), std::string::npos) << r.output.substr(0, 2000);
        Image picture;
        ASSERT_TRUE(loadPng(dir.path("shared.png"), picture));
        for (Pixel p : {Pixel{0, 0}, Pixel{4, 3}, Pixel{7, 5}}) {
            EXPECT_NEAR(picture.at(p).r, 0.2, 0.01);
            EXPECT_NEAR(picture.at(p).g, 0.4, 0.01);
            EXPECT_NEAR(picture.at(p).b, 0.6, 0.01);
        }
    }
}

// A graph past the bound is refused where it is formed: the 40 mix levels stop at the
// level that doubles past 1048576 nodes. One that grows past it afterwards (a material under 19
// mix levels takes another such graph as its colour) is refused where it is compiled, by the
// surface command and by the mesh conversion. The address limit keeps a run that compiled the
// graph per path from taking the machine's memory.
TEST_F(SharedShaderGraphs, GraphsPastTheSizeBoundAreRefused) {
    static_assert(MShaderNode::maxGraphSize == 1048576, "the cases double past this bound");
    const std::string message = std::string("!!! ") + shaderGraphTooLargeText;
    const std::string texture = "metaTexture m0; metaTextureSet m0 color (0.2, 0.4, 0.6);\n";
    auto grown = [](std::string const& last) {
        std::string text;
        for (std::string const& prefix : {std::string("x"), std::string("y")}) {
            text += "material " + prefix + "0;\n";
            for (int i = 1; i <= 19; ++i) {
                std::string below = prefix + std::to_string(i - 1);
                text += "shaderNode " + prefix + std::to_string(i) + " mix {" + below + ", " + below + "};\n";
            }
        }
        return text + "materialSet y0 texture color x19;\n" + last;
    };
    const struct {
        const char* name;
        std::string script;
        int status;
        const char* refusedAt; // the statement named with the refusal
    } cases[] = {
        {"formed", texture + doubled(40, "mix {", "}, {0.5}") + "surface s fromShader n40;\n", 1,
         "shaderNode n20 mix {n19, n19}"},
        {"grown, surface", grown("surface s fromShader y19;\n"), 1, "surface s fromShader y19"},
        {"grown, mesh", grown(squareWith("y19")), 0, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun r = run(c.script, kAddressLimit);
        EXPECT_EQ(r.status, c.status) << r.output.substr(0, 2000);
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output.substr(0, 2000);
        if (c.refusedAt) {
            EXPECT_NE(r.output.find(c.refusedAt), std::string::npos) << r.output.substr(0, 2000);
            EXPECT_EQ(r.output.find("after the script"), std::string::npos);
        }
    }
}

// Chains of 200 two-sided levels, each hung under the material at the foot of the one before
// after it was built (so every link is checked against a short chain), make one chain of 300000
// nodes held by its top symbol alone. Declaring that symbol anew releases them all.
TEST_F(SharedShaderGraphs, AVeryLongChainIsReleased) {
    std::string text = "shaderNode d dummy;\n";
    const int chains = 1500, per = 200;
    for (int k = 0; k < chains; ++k) {
        std::string foot = "c" + std::to_string(k % 2);
        text += "material " + foot + ";\n";
        std::string below = foot;
        for (int i = 0; i < per; ++i) {
            std::string name = k == 0 && i == per - 1 ? "top" : i % 2 ? "q" : "p";
            text += "shaderNode " + name + " twoSided " + below + ", d;\n";
            below = name;
        }
        if (k > 0) text += "materialSet c" + std::to_string((k - 1) % 2) + " texture color " + below + ";\n";
    }
    ProgramRun r = run(text + "echo \"built\";\nshaderNode top dummy;\necho \"released\";\n");
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 2000);
    EXPECT_NE(r.output.find("released"), std::string::npos) << r.output.substr(0, 2000);
}

} // namespace
