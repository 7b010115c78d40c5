// A mesh turned into a point cloud held in a vertex map.
#include "commands/mesh_vmap_grab.h"

#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "mesh/mesh_processor.h"
#include "scene/vmap_kinds.h"
#include "script/script_tokens.h"

namespace {

// Reads a grab method and its arguments in script order, then has a MeshProcessor build the
// points. The reads run whether or not the script is executing, so the parser passes over the same
// arguments either way, while the conversion itself needs both execution and a mesh. Density and
// time come before the method's own argument, so a script that gives an accuracy or a plane must
// give the time as well.
enum GrabMethod { grabDiscretize = 1, grabSample = 2, grabGrid = 3 };

using settings_args::describeArgument;
using settings_args::describeCommand;

} // namespace

VertexMap* parseMeshVmapGrab(VornScriptParser& p, MeshExt* mesh, int dimension) {
    const int method = p.get_enum(p.tokens().s_mesh_vmap_grab);
    const float density = static_cast<float>(p.get_double());
    describeArgument(p, nullptr, "density");
    float time = 0.5f;
    if (p.notLineEnd()) time = static_cast<float>(p.get_double());
    describeArgument(p, nullptr, "time", "0.5");
    VertexMap* map = nullptr;
    switch (method) {
    case grabDiscretize:
        describeCommand(p, "Converts mesh to points by subdividing each mesh polygon.");
        if (p.executing() && mesh) map = MeshProcessor(*mesh).discretizePoints(density, dimension, time);
        break;
    case grabSample: {
        describeCommand(p, "Convertes mesh to points by randomly sampling mesh surface.");
        int accuracy = 1;
        if (p.notLineEnd()) accuracy = truncateToInt(p.get_double());
        describeArgument(p, _parse_subt_int, "accuracy", "1");
        if (p.executing() && mesh)
            map = MeshProcessor(*mesh).samplePoints(density, accuracy, dimension, time);
        break;
    }
    case grabGrid: {
        describeCommand(p, "Converts mesh to points by casting rays into mesh from given cast plane.");
        axis plane = axis::identity();
        if (p.notLineEnd()) plane = p.get_axis();
        describeArgument(p, nullptr, "plane");
        if (p.executing() && mesh)
            map = MeshProcessor(*mesh).gridSamplePoints(p.ki(), density, plane, dimension, time);
        break;
    }
    default:
        return nullptr;
    }
    // While executing, a null mesh and a conversion that gave no map both end in this error; an
    // unknown method has already returned null above, without it.
    if (p.executing() && !map) p.throwError(ParseError::TypeMismatch);
    return p.executing() ? map : nullptr;
}
