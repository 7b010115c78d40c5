// The 2.x commands with ids 100 to 297. The commands that have a translation but whose
// translation this build does not carry end the block with an error that names them; the others
// are reported once and their lines skipped.
#include "commands/scene_parser.h"
#include "commands/scene_parser_keywords.h"

namespace {

// The ids of the groups that have a translation.
bool translated(int id) {
    static const short ids[] = {101, 102, 109, 111, 121, 122, 124, 125, 126, 127, 128, 129, 142, 147, 149,
                                151, 152, 156, 161, 168, 169, 172, 177, 178, 183, 184, 202, 215, 221, 224,
                                225, 233, 238, 241, 242, 243, 244, 245, 246, 252, 257, 267, 268, 269, 270,
                                293, 297};
    for (short t : ids)
        if (t == id) return true;
    return false;
}

} // namespace

void scene_parser::parseCmd2(int id) {
    if (translated(id))
        notAvailable(id);
    else
        unsupported(id);
}

void scene_parser::parseCmd3(int id) {
    if (translated(id))
        notAvailable(id);
    else
        unsupported(id);
}
