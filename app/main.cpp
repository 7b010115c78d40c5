// vornbench: the platform runs the program on a worker thread and returns its result as the
// process's exit status.
#include "commands/script_commands.h"
#include "dialect2/dialect2_interpreter.h"
#include "instance/program_startup.h"
#include "instance/startup_script.h"
#include "platform/linux_main.h"

// Generated at build time from the start-up script source.
extern const EmbeddedStartupScript vornbenchStartupScript;

int main(int argc, char** argv) {
    setEmbeddedStartupScript(&vornbenchStartupScript);
    registerScriptCommands();
    registerDialect2();
    return pgsPlatformMain(argc, argv, MultMain);
}
