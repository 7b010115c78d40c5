// The compute-engine command through the interpreter.
#include <gtest/gtest.h>

#include "instance/test_support/script_run_fixture.h"
#include "render/compute_engines.h"

namespace {

// Adds nothing to the script fixture; it gives these tests a common name.
class ComputeCommands : public ScriptRunTest {};

} // namespace

// One table is carried through the whole test, so each block depends on what the previous one left
// in it.
TEST_F(ComputeCommands, EditAndListTheTable) {
    // Starts at -1 so that a later 0 proves that the run wrote a result.
    int result = -1;
    EXPECT_EQ(run("gpGpu listUsed;", &result), "*** GPGPU setup:\n     <engines not configured>\n");
    EXPECT_EQ(result, 0);
    run("gpGpu useGpus; gpGpu addInternal 'half', 2; gpGpu addInternal 'CPU', 1, 0;", &result);
    EXPECT_EQ(result, 0);
    // The comparison is exact, so it holds where useGpus puts no engine of its own in the table:
    // an extra engine would add a line. It also fixes the order, which is the order of adding.
    EXPECT_EQ(
        run("gpGpu listUsed;"),
        "*** GPGPU setup:\n     engine id=half desc=Internal/CPU\n     engine id=CPU desc=Internal/CPU\n");
    ComputeEngineInternal* cpu = static_cast<ComputeEngineInternal*>(w->engines()->find("CPU"));
    // Asserted rather than expected, because the fields are read through the pointer next.
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->cpuThreads, 1);
    EXPECT_EQ(cpu->complementaryThreads, 0);
    ComputeEngineInternal* half = static_cast<ComputeEngineInternal*>(w->engines()->find("half"));
    // The script gave 'half' one number, 2, so the second keeps the default of -1.
    EXPECT_EQ(half->complementaryThreads, -1);

    // An unknown id is removed silently; addDebug adds nothing.
    run("gpGpu remove 'none'; gpGpu remove 'half'; gpGpu addDebug 'dbg';", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run("gpGpu listUsed;"), "*** GPGPU setup:\n     engine id=CPU desc=Internal/CPU\n");
    run("gpGpu useInternal;");
    // Looked up again because useInternal clears the table first, which makes the earlier pointer
    // stale. The thread count going from 1 to -1 shows that this is a new engine.
    cpu = static_cast<ComputeEngineInternal*>(w->engines()->first());
    EXPECT_EQ(cpu->cpuThreads, -1);
    EXPECT_EQ(cpu->next, nullptr);
    run("gpGpu clear;");
    EXPECT_EQ(w->engines()->first(), nullptr);

    // The machine's OpenCL device (PoCL's CPU device here) is added by its indices.
    EXPECT_EQ(run("gpGpu addOpenCl 'cl', 0, 0, 1;", &result), "");
    EXPECT_EQ(result, 0);
    std::string used = run("gpGpu listUsed;");
    // rfind with position 0 tests for a prefix; the device name after it differs between machines.
    EXPECT_EQ(used.rfind("*** GPGPU setup:\n     engine id=cl desc=OpenCL/", 0), 0u) << used;
    run("gpGpu clear;");

    std::string listed = run("gpGpu listAvailable;", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listed.rfind("*** Available compute engines:\n     Internal CPU\n      ", 0), 0u) << listed;
    EXPECT_NE(listed.find("\n     OpenCL\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("not loaded"), std::string::npos) << listed;
}

// The OpenCL listings of the machine's platform (the CPU device the build installs) and the
// indices that name nothing.
TEST_F(ComputeCommands, OpenClListsPlatformsAndDevices) {
    std::string platforms = run("openCl platforms;");
    // The remaining checks use platform 0, so the test stops here if there is none.
    ASSERT_EQ(platforms.rfind("*** OpenCL platforms:\n    Platform id = 0\n     CL_PLATFORM_NAME = ", 0), 0u)
        << platforms;
    EXPECT_NE(platforms.find("     CL_PLATFORM_VERSION = "), std::string::npos) << platforms;
    EXPECT_EQ(platforms.find("CL_PLATFORM_PROFILE"), std::string::npos) << "the listing's mask is 7";
    std::string devices = run("openCl devices 0;");
    EXPECT_EQ(devices.rfind("    Devices of OpenCL plaform id=0 name=", 0), 0u) << devices;
    EXPECT_NE(devices.find("\n     CL device id = 0\n      CL_DEVICE_NAME = "), std::string::npos) << devices;
    EXPECT_NE(devices.find("CL_DEVICE_MAX_COMPUTE_UNITS = "), std::string::npos) << devices;
    EXPECT_EQ(devices.find("CL_DEVICE_ADDRESS_BITS"), std::string::npos) << "the default mask is 0x800B";
    EXPECT_EQ(run("openCl devices;"), devices) << "every platform: here the one";
    // A given mask replaces the default: 0x80 shares no bit with 0x800B, so the name that the
    // default listing prints is gone.
    EXPECT_EQ(run("openCl devices 0, 0x80;").find("CL_DEVICE_NAME"), std::string::npos);
    std::string info = run("openCl deviceInfo 0, 0;");
    EXPECT_EQ(info.rfind("*** OpenCL platform id=0 device=0\n     CL_DEVICE_NAME = ", 0), 0u) << info;
    EXPECT_NE(info.find("CL_DEVICE_ADDRESS_BITS = "), std::string::npos) << "every field";
    EXPECT_EQ(run("openCl platformInfo 0;").rfind("*** OpenCL platform id=0\n     CL_PLATFORM_NAME = ", 0),
              0u);
    // Messages are compared letter for letter, so a change of wording in the command must be made
    // here too.
    struct {
        const char* script;
        const char* printed;
    } const refused[] = {
        {"openCl devices 99;", "**! Invalid platform id 99\n"},
        {"openCl platformInfo 99;", "**! Invalid plaform id\n"},
        {"openCl deviceInfo 99, 0;", "**! Invalid platform id\n"},
        {"openCl deviceInfo 0, 99;", "**! Invalid device id\n"},
    };
    for (auto const& c : refused) {
        int result = -1;
        EXPECT_EQ(run(c.script, &result), c.printed) << c.script;
        // A bad index is reported in the output and the script still ends with 0, unlike the
        // errors that expectFailures looks for.
        EXPECT_EQ(result, 0) << c.script;
    }
}

TEST_F(ComputeCommands, RefusedRequests) {
    // A device that is not there: the engine of that id goes all the same, and the statement
    // goes on.
    run("gpGpu addInternal 'GPU0';");
    int result = -1;
    EXPECT_EQ(run("gpGpu addOpenCl 'GPU0', 1000;", &result), "**! Failed to add OpenCL engine\n");
    EXPECT_EQ(result, 0);
    // The internal engine added above under the same id must be gone, although nothing took its
    // place.
    EXPECT_EQ(w->engines()->find("GPU0"), nullptr);
    const Failing cases[] = {
        {"gpGpu oct 'nope' stats;", "Engine id not found"},
    };
    // Here the unknown id is a script error, whereas "remove" with an unknown id passes silently.
    expectFailures(cases);
    // The internal engine has no octree settings: limits change nothing and stats shows nothing.
    run("gpGpu addInternal 'CPU';");
    // A copy by value, so that it keeps the old limits whatever the script does to the instance's
    // settings.
    OctreeBuildSettings before = w->settings()->octree;
    // If parseOct fell back to the instance's settings, limits would write 7 and 3 there and the
    // two comparisons below would catch it.
    EXPECT_EQ(run("gpGpu oct 'CPU' limits 7, 3; gpGpu oct 'CPU' stats;", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(w->settings()->octree.recurse_max, before.recurse_max);
    EXPECT_EQ(w->settings()->octree.min_leaf_weight, before.min_leaf_weight);
}
