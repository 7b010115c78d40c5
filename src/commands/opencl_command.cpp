// The `openCl` command: the platforms and devices the machine's OpenCL offers.
#include "commands/opencl_command.h"

#include "instance/vorn_script_parser.h"
#include "platform/text_stream.h"
#include "render/opencl/kernel_cl.h"
#include "render/scene.h"
#include "script/script_tokens.h"
#include "script/command_numbers.h"

namespace {

// Reads a sub-command and its arguments, then prints what the kernel_cl wrappers find on this
// machine. The four values select the branches of parseOpenCl; each executing statement builds its
// own kernel_cl_platforms and passes a platform id from it to kernel_cl_devices. Arguments are
// consumed before the executing check, so a parse that does not execute still steps over them
// without querying OpenCL. A bad index is answered with a printed line, not with a parser error.
enum OpenClCommand { clPlatforms = 1, clDevices = 2, clPlatformInfo = 3, clDeviceInfo = 4 };

// A whole number recorded with its type (and its name, when it has one).
int readInt(VornScriptParser& p, const char* name) {
    double v = p.get_double();
    if (name) p.storeMeta(ParserInterface::metaName, name);
    p.storeMeta(ParserInterface::metaTypeHint, "int");
    // Truncates toward zero, so 2.9 gives 2. NaN and anything at or beyond the int limits, such as
    // 3e9, give -1, which the clDevices branch takes as every platform, every type or a mask with
    // all bits set.
    return v > -2147483648.0 && v < 2147483648.0 ? static_cast<int>(v) : -1;
}

// A device type of -1 (or any negative number) asks for every type.
cl_device_type deviceMask(int type) {
    return type < 0 ? CL_DEVICE_TYPE_ALL : static_cast<cl_device_type>(type);
}

void listDevices(PGTextStream& out, kernel_cl_platforms const& platforms, int index, unsigned mask,
                 int type) {
    cl_platform_id id = platforms.get(index);
    if (!id) {
        out << "**! Invalid platform id " << index << pgtsEndLine;
        return;
    }
    kernel_cl_devices devices(id, deviceMask(type));
    // A platform without a matching device prints nothing, not even its heading, so a listing over
    // all platforms shows just those with a match.
    if (devices.count() < 1) return;
    out << "   "
        << " Devices of OpenCL plaform id=" << index << " name=" << platforms.name(index).c_str()
        << pgtsEndLine;
    devices.display(out, mask);
}

void parseOpenCl(VornScriptParser& p) {
    const int op = p.get_enum(p.tokens().s_opencl_cmds, "openClCmds");
    PGTextStream& out = p.pout();
    switch (op) {
    case clPlatforms: {
        if (!p.executing()) return;
        kernel_cl_platforms platforms;
        if (platforms.count() < 1) {
            out << "**! OpenCL not found" << pgtsEndLine;
            return;
        }
        out << "*** OpenCL platforms:" << pgtsEndLine;
        platforms.display(out, 7u);
        return;
    }
    case clDevices: {
        // The arguments are positional: a mask needs a platform before it, and a type needs both.
        int platform = -1, type = -1;
        unsigned mask = 0x800B;
        if (p.notLineEnd()) platform = readInt(p, nullptr);
        if (p.notLineEnd()) mask = static_cast<unsigned>(readInt(p, nullptr));
        if (p.notLineEnd()) type = readInt(p, nullptr);
        if (!p.executing()) return;
        kernel_cl_platforms platforms;
        if (platform < 0) {
            for (int i = 0; i < platforms.count(); i++)
                listDevices(out, platforms, i, mask, type);
        } else {
            listDevices(out, platforms, platform, mask, type);
        }
        return;
    }
    case clPlatformInfo: {
        int platform = readInt(p, "platformindex");
        if (!p.executing()) return;
        kernel_cl_platforms platforms;
        if (!platforms.get(platform)) {
            out << "**! Invalid plaform id" << pgtsEndLine;
            return;
        }
        out << "*** OpenCL platform id=" << platform << pgtsEndLine;
        platforms.display(out, platform, 255u, "     ");
        return;
    }
    case clDeviceInfo: {
        int platform = readInt(p, "platformindex");
        int device = readInt(p, "deviceindex");
        if (!p.executing()) return;
        kernel_cl_platforms platforms;
        cl_platform_id id = platforms.get(platform);
        if (!id) {
            out << "**! Invalid platform id" << pgtsEndLine;
            return;
        }
        // The device index counts among devices of all types here, so it can differ from the
        // position in a listing narrowed to one type.
        kernel_cl_devices devices(id, CL_DEVICE_TYPE_ALL);
        if (!devices.get(device)) {
            out << "**! Invalid device id" << pgtsEndLine;
            return;
        }
        out << "*** OpenCL platform id=" << platform << " device=" << device << pgtsEndLine;
        devices.display(out, device, ~0u, "     ");
        return;
    }
    default:
        return;
    }
}

} // namespace

int parseOpenClCommand(VornScriptParser& p, int id) {
    if (id != cmdOpenCl) return 0;
    p.storeMeta(ParserInterface::metaDescription, "OpenCL utilities");
    // The statement counts as done whatever the sub-command printed, so a bad platform index does
    // not stop the script here.
    parseOpenCl(p);
    return VornScriptParser::resultDone;
}
