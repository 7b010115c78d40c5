// Set-up of the library form of the renderer. The port itself is filled where it is defined; here
// the library makes its scripts able to build scene content, as the program does at start.
#include "commands/scene_content_commands.h"
#include "dialect2/dialect2_interpreter.h"

namespace {

struct LibrarySetup {
    LibrarySetup() {
        registerSceneContentCommands();
        registerDialect2();
    }
} librarySetup;

} // namespace
