// The compute-engine command through the interpreter.
#include <gtest/gtest.h>

#include "instance/test_support/script_run_fixture.h"
#include "render/compute_engines.h"

namespace {

class ComputeCommands : public ScriptRunTest {};

} // namespace

TEST_F(ComputeCommands, EditAndListTheTable) {
    int result = -1;
    EXPECT_EQ(run("gpGpu listUsed;", &result), "*** GPGPU setup:\n     <engines not configured>\n");
    EXPECT_EQ(result, 0);
    run("gpGpu useGpus; gpGpu addInternal 'half', 2; gpGpu addInternal 'CPU', 1, 0;", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run("gpGpu listUsed;"),
              "*** GPGPU setup:\n     engine id=half desc=Internal/CPU\n     engine id=CPU desc=Internal/CPU\n");
    ComputeEngineInternal* cpu = static_cast<ComputeEngineInternal*>(w->engines()->find("CPU"));
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->cpuThreads, 1);
    EXPECT_EQ(cpu->complementaryThreads, 0);
    ComputeEngineInternal* half = static_cast<ComputeEngineInternal*>(w->engines()->find("half"));
    EXPECT_EQ(half->complementaryThreads, -1);

    // An unknown id is removed silently; addDebug adds nothing.
    run("gpGpu remove 'none'; gpGpu remove 'half'; gpGpu addDebug 'dbg';", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run("gpGpu listUsed;"), "*** GPGPU setup:\n     engine id=CPU desc=Internal/CPU\n");
    run("gpGpu useInternal;");
    cpu = static_cast<ComputeEngineInternal*>(w->engines()->first());
    EXPECT_EQ(cpu->cpuThreads, -1);
    EXPECT_EQ(cpu->next, nullptr);
    run("gpGpu clear;");
    EXPECT_EQ(w->engines()->first(), nullptr);

    // The machine's OpenCL device (PoCL's CPU device here) is added by its indices.
    EXPECT_EQ(run("gpGpu addOpenCl 'cl', 0, 0, 1;", &result), "");
    EXPECT_EQ(result, 0);
    std::string used = run("gpGpu listUsed;");
    EXPECT_EQ(used.rfind("*** GPGPU setup:\n     engine id=cl desc=OpenCL/", 0), 0u) << used;
    run("gpGpu clear;");

    std::string listed = run("gpGpu listAvailable;", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listed.rfind("*** Available compute engines:\n     Internal CPU\n      ", 0), 0u) << listed;
    EXPECT_NE(listed.find("\n     OpenCL\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("not loaded"), std::string::npos) << listed;
}

TEST_F(ComputeCommands, RefusedRequests) {
    // A device that is not there: the engine of that id goes all the same, and the statement
    // goes on.
    run("gpGpu addInternal 'GPU0';");
    int result = -1;
    EXPECT_EQ(run("gpGpu addOpenCl 'GPU0', 1000;", &result), "**! Failed to add OpenCL engine\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(w->engines()->find("GPU0"), nullptr);
    const Failing cases[] = {
        {"gpGpu oct 'nope' stats;", "Engine id not found"},
        {"openCl platforms;", "Command 'openCl' is not available in this build"},
    };
    expectFailures(cases);
    // The internal engine has no octree settings: limits change nothing and stats shows nothing.
    run("gpGpu addInternal 'CPU';");
    OctreeBuildSettings before = w->settings()->octree;
    EXPECT_EQ(run("gpGpu oct 'CPU' limits 7, 3; gpGpu oct 'CPU' stats;", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(w->settings()->octree.recurse_max, before.recurse_max);
    EXPECT_EQ(w->settings()->octree.min_leaf_weight, before.min_leaf_weight);
}
