// Set-up of the library form of the renderer. The port itself is filled where it is defined; here
// the library registers the script language, as the program does at start.
#include "commands/script_commands.h"
#include "dialect2/dialect2_interpreter.h"

namespace {

struct LibrarySetup {
    LibrarySetup() {
        registerScriptCommands();
        registerDialect2();
    }
} librarySetup;

} // namespace
