// `mesh` declares a symbol over a new editable mesh (empty, or made from another mesh, a vertex
// map, a file, an animated item or a height bitmap); `meshOp` applies one operation to the mesh of
// a symbol; `meshAddPoly` adds one polygon.
#include "commands/mesh_commands.h"

#include <cerrno>
#include <cmath>
#include <new>

#include "bitmap/bitmap.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "commands/optional_args.h"
#include "commands/scene_content_commands.h"
#include "commands/shape_kinds.h"
#include "commands/mesh_vmap_grab.h"
#include "commands/sett_arguments.h"
#include "commands/symbol_creation.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "mesh/mesh_processor.h"
#include "mesh/mesh_symbol.h"
#include "scene/vmap_kinds.h"
#include "platform/text_stream.h"
#include "script/anim_object.h"
#include "script/script_tokens.h"
#include "script/symbol_name.h"
#include "script/command_numbers.h"

namespace {

// parseMesh hands the number that get_enum reads from the s_meshes token table straight to
// createMesh, which switches on these constants. The two must stay in step: a value changed on one
// side only would run another keyword's branch, and a value without a case makes no mesh.
enum Creation {
    makeTriple = 1,
    makeFromVertexMap = 2,
    makeImport = 3,
    makeFromAnimOb = 4,
    makeFromBitmap = 5
};
// Numbers of the meshOp keywords, as get_enum returns them from the s_mesh_ops table in
// parseMeshOp. They have to agree with that table, since nothing else ties a keyword to its case.
enum Operation {
    opExport = 1,
    opRemoveDuplicates = 2,
    opAlign = 3,
    opRemoveUnusedTags = 4,
    opAutoGroup = 5,
    opGeometricNormalFlip = 6,
    opSetUvIndexShift = 7,
    opSaveScript = 8,
    opPoints = 9,
    opPointMeta = 10,
    opPolyMeta = 11,
    opMetaShare = 12,
    opPointNormals = 13,
    opPolyNormals = 14,
    opTagsMap = 15,
    opTag = 16,
    opAddPolyTagName = 17,
    opFindQuads = 18,
    opFlip = 19,
    opShadingNormalFlip = 20
};
// Numbers from the s_mesh_exporters table. This second keyword is read inside exportMesh, after
// the file name.
enum Exporter { exportGrabVertexMap = 1, exportVideoScape = 2, exportJson = 3 };

using settings_args::describeArgument;
using settings_args::describeCommand;
using settings_args::fileFailure;
using settings_args::readOptionalInt;

const char* const metaText = "Meta VertexMap contains various data for use with metasurfaces and "
                             "metatextures (UV maps, vertex colors, "
                             "vertex weigths etc.).";
// Shared by "pointNormals" and "polyNormals", so the wording has to fit both.
const char* const normalsText =
    "Global normal map for polygon normals interpolation. If not provided, Vorn will compute this map based "
    "on "
    "tags data and polygon group ids.\nnote:\n Normal maps can be defined per meta tag (different for each "
    "material).";

// An optional "bool" argument of a chain (a number, true when not zero).
bool optionalBool(OptionalArgs& a, const char* name, bool fallback, const char* fallbackText) {
    // The fallback stands when the chain has no further argument; otherwise a nonzero number, such
    // as 1, -1 or 0.5, gives true. The type hint and the description are stored in both cases, so
    // a left-out argument is still described. fallbackText is only the text shown for the default
    // and must be kept equal to fallback by hand.
    bool v = fallback;
    if (a.more()) v = a.p.get_double() != 0.0;
    a.p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
    a.describe(name, fallbackText);
    return v;
}

// An optional vertex map of that dimension (an empty link when the statement ends).
VmapLink optionalMap(VornScriptParser& p, int dimension) {
    return p.notLineEnd() ? p.getVertexMapLink(dimension) : VmapLink();
}

// ---------------------------------------------------------------- mesh

// The new mesh of a creation keyword (one use held by the pointer); empty while describing or
// after an error.
void createMesh(VornScriptParser& p, int kind, typepointer<MeshExt>& made) {
    // Every creation case reads its arguments first and tests executing() afterwards, so
    // describing a statement walks the same arguments as running it. Work on a source or a new
    // mesh belongs after that test. A case may raise an error with the mesh already in "made",
    // because parseMesh checks executing() again before it makes the symbol.
    switch (kind) {
    case makeTriple: {
        describeCommand(p, "Creates new mesh by converting all polygons from existing mesh to triangles.");
        MeshExt* source = gettptr<MeshExt>(p, "Mesh required");
        // The source is used only past this point, so a statement that is merely described, or
        // whose mesh argument failed, never reaches importTriMesh.
        if (!p.executing()) return;
        made.set(new MeshExt);
        made->importTriMesh(source);
        return;
    }
    case makeFromVertexMap: {
        describeCommand(p, "Connects all points from given vertex map into new mesh.");
        VmapLink points = p.getVertexMapLink(3);
        if (!p.executing()) return;
        made.set(new MeshExt);
        made->attachPointsVertexmap(points);
        // The map is asked back from the mesh after attaching. With no map or no points the
        // constructor is skipped, and the result is still a mesh, one for which no polygons were
        // built here.
        const VertexVecMap* map = made->pointsMap();
        if (map && map->size > 0) {
            MeshConstructor constructor(*made.get(), made.get());
            constructor.createMeshFromPoints();
        }
        return;
    }
    case makeImport: {
        describeCommand(
            p, "Imports mesh from a file. Only VideoScape3d files (.geo) are read; other formats (such as "
               ".3ds or .obj) are refused");
        t_string file, meshName;
        p.get_stringable(file);
        p.storeMeta(ParserInterface::metaName, "filename");
        bool more = true;
        // The mesh name is read only if this call leaves "more" true and the statement goes on.
        // Otherwise meshName stays empty and goes to import() like that, while its metadata is
        // stored either way.
        const int layer = readOptionalInt(p, "layer", 0, &more);
        if (more && p.notLineEnd()) p.get_stringable(meshName);
        p.storeMeta(ParserInterface::metaName, "meshname");
        if (!p.executing()) return;
        made.set(new MeshExt);
        // On failure the half-made mesh stays in "made"; the error raised here is what keeps
        // parseMesh from giving it to a symbol.
        if (!made->import(p.ki(), file.c_str(), layer, meshName.c_str())) {
            t_string message("Failed to import '");
            message += file;
            message += "'";
            p.throwError(message.c_str());
        }
        return;
    }
    case makeFromAnimOb: {
        describeCommand(p, "Obtains mesh reference from AnimOb");
        t_string name;
        AnimObject* item = p.getAnimOb(name);
        const int flags = readOptionalInt(p, "flags", 0);
        if (!p.executing()) return;
        // A missing item is an error only when the statement runs. Tested before the executing()
        // check, it would also make a mere description fail.
        if (!item) {
            p.throwError("AnimOb not found");
            return;
        }
        // The item reports how it finds its mesh only while the instance traces meshes.
        PGTextStream silent;
        MeshExt* mesh = item->getMesh(p.ki().debugFlags & 0x2 ? p.pout() : silent, flags);
        // The mesh the item returns is taken as it is, with no copy made here. An item that
        // returns none gives a new empty mesh, so the symbol is still created.
        made.set(mesh ? mesh : new MeshExt);
        return;
    }
    case makeFromBitmap: {
        describeCommand(p, "Converts height map into a mesh");
        SharedLinkAuto<Bitmap> bitmap = p.getBitmapLink();
        vec corners[2][4];
        parseHeightMap(p, corners);
        if (!p.executing()) return;
        if (Bitmap* b = bitmap.get()) {
            // Both factors are widened before multiplying, because the product of two ints can
            // pass the 32-bit range: 65536 by 65536 is 4294967296. A bitmap with a zero side gives
            // 0, which is below the lower limit of 1 and is refused.
            int64_t const points = int64_t(b->width()) * int64_t(b->height());
            if (!p.checkCountIn(double(points), "Height map pixel count", 1, MeshExt::maxHeightMapPoints))
                return;
        }
        // A pixel that is not a number would put its point nowhere (NaN) or at infinity.
        if (Bitmap* b = bitmap.get())
            for (int y = 0; y < b->height(); ++y)
                for (int x = 0; x < b->width(); ++x)
                    if (!std::isfinite(b->getgray(x, y))) {
                        // The scan goes row by row and stops at the first bad pixel, so one error
                        // names one position. It returns before "made" is set, leaving no mesh to
                        // drop.
                        t_string message("Height map pixel (");
                        message += x;
                        message += ", ";
                        message += y;
                        message += ") is not a finite number";
                        p.throwError(message.c_str());
                        return;
                    }
        made.set(new MeshExt);
        if (!made->importHeightMap(bitmap.get(), corners)) p.throwError("Height map conversion failed");
        return;
    }
    default:
        return;
    }
}

// The name comes first and the creation keyword is optional: a statement that ends after the name
// makes an empty mesh, without going through createMesh.
void parseMesh(VornScriptParser& p) {
    SymbolName name;
    p.getInitName(name);
    typepointer<MeshExt> mesh;
    if (p.notLineEnd())
        createMesh(p, p.get_enum(p.tokens().s_meshes), mesh);
    else if (p.executing())
        mesh.set(new MeshExt);
    // On any error the new mesh goes with the pointer and no symbol is made.
    if (!p.executing() || !mesh) return;
    // The typepointer gives up its use when this function returns, so the symbol has to hold a use
    // of its own for the mesh to live on.
    p.replace_symbol(nullptr, name, new ScriptSymbol(new sl_mesh(mesh.get())));
}

// ---------------------------------------------------------------- meshOp

// Why an export wrote no file: a mesh without points, a variable name a script cannot read
// back, or the system's reason for the file (errno as the export left it).
void exportFailed(VornScriptParser& p, MeshExt* mesh, const char* file, const char* variable = nullptr) {
    // errno is copied before anything else, since the calls below, building the message included,
    // may overwrite it. The causes are then tried in order: a mesh without points is reported even
    // if the name is bad too, and the system's reason is given only when neither of the first two
    // applies. A variable called "2nd" ends in the second branch; exporters that pass no variable
    // skip it.
    const int systemError = errno;
    if (!mesh->pointsMap()) {
        p.throwError("Failed to export mesh: it has no points");
    } else if (variable && !plainScriptName(variable)) {
        t_string message("Failed to export mesh: '");
        message += variable;
        message += "' is not a plain script name (letters, digits and '_', not starting with a digit)";
        p.throwError(message.c_str());
    } else {
        p.throwError(fileFailure("Failed to export mesh to", file, systemError).c_str());
    }
}

void exportMesh(VornScriptParser& p, MeshExt* mesh) {
    describeCommand(p, "Exports mesh to a file");
    t_string file;
    p.get_stringable(file);
    p.storeMeta(ParserInterface::metaName, "filename");
    switch (p.get_enum(p.tokens().s_mesh_exporters)) {
    case exportGrabVertexMap: {
        describeCommand(p, "Converts mesh to points cloud and exports them to file.");
        // The returned points cloud belongs to this case, which deletes it after the file has been
        // dealt with, whether or not the file could be opened. A null cloud ends the case before
        // any file is opened.
        VertexMap* cloud = parseMeshVmapGrab(p, mesh, 0);
        if (!cloud) return;
        errno = 0;
        cext_object* out = p.ki().fopen(file.c_str(), "w");
        if (!out) {
            p.throwError(ParseError::IOError);
        } else {
            cloud->save(out, 0.5f, 0);
            // The stream's state must be read before fcloseChecked, as the stream is gone
            // afterwards. The close is checked as well, because buffered data may fail to reach
            // the file only then. Either failure, or both, raises a single error.
            const bool written = out->ok();
            if (fcloseChecked(out) != 0 || !written) p.throwError(ParseError::IOError);
        }
        delete cloud;
        return;
    }
    case exportVideoScape:
        describeCommand(p, "Exports a mesh to a file in VideoScape ASCII format (.geo).");
        // Cleared so that exportFailed cannot report a reason left over from some earlier call
        // when the export fails without setting errno.
        errno = 0;
        if (p.executing() && !mesh->exportGeo(p.ki(), file.c_str())) exportFailed(p, mesh, file.c_str());
        return;
    case exportJson: {
        describeCommand(p, "Exports a mesh in JavaScript Object Notation format");
        const int flags = readOptionalInt(p, "flags", 0);
        errno = 0;
        if (!p.executing()) return;
        if (!mesh->exportJson(p.ki(), file.c_str(), flags)) {
            exportFailed(p, mesh, file.c_str());
            return;
        }
        // The format lists triangles only: the user learns what the file lacks.
        uint64_t left = 0;
        // Skipped polygons are not counted. With 6 triangles, 3 quads and 1 skipped quad, "left"
        // becomes 3. The export has already succeeded here, so the user gets a notice and not an
        // error.
        for (uint64_t i = 0; i < mesh->polyCount; ++i)
            if (!mesh->polys[i].skipped() && mesh->polys[i].count != 3) ++left;
        if (left)
            p.pout() << "**! JSON export leaves out " << left << (left == 1 ? " polygon" : " polygons")
                     << " that " << (left == 1 ? "is" : "are") << " not a triangle" << pgtsEndLine;
        return;
    }
    default:
        return;
    }
}

// "pointMeta" and "polyMeta": the named map, marked per point or per polygon corner, or the name
// removed when no map is given.
void attachMeta(VornScriptParser& p, MeshExt* mesh, uint32_t kind) {
    describeCommand(p, metaText);
    t_string name;
    p.get_stringable(name);
    p.storeMeta(ParserInterface::metaName, "name");
    VmapLink map = optionalMap(p, 0);
    if (!p.executing()) return;
    // The mark is put on the map itself, before the mesh receives the link. With an empty link
    // there is nothing to mark, but replace() must still run, as it is what removes the name.
    if (VertexMap* m = vmapOf(map)) m->setIndexKind(kind);
    mesh->vmaps()->replace(map, name.c_str());
}

// The processor's normal flips: the geometric one from a given per-polygon map (or the mesh's
// own normals), the shading one back onto the geometry. Failures only warn.
void flipNormals(VornScriptParser& p, MeshExt* mesh, bool shading, const VmapLink& map) {
    // The shading flip includes the geometric one: autoNormalsFlip runs first in both modes, and
    // adjustShadingNormalToGeometric follows only if it returned nonzero. A null map argument
    // selects the mesh's own normals, which is what happens when the link is empty. A zero from
    // either step prints one warning, worded by the requested mode and not by the step that
    // failed.
    MeshProcessor processor(*mesh);
    VertexMap* m = vmapOf(map);
    int done = processor.autoNormalsFlip(m ? m->isVecMap() : nullptr);
    if (done && shading) done = processor.adjustShadingNormalToGeometric();
    if (!done)
        p.pout() << (shading ? "**! Shading normal flip failed" : "**! Geometric normal flip failed")
                 << pgtsEndLine;
}

// The mesh and the operation keyword are read before the switch, and each case then reads its own
// arguments. While describing or after an error the mesh may not be usable, so a case must test
// executing() before touching it, or call a helper that does.
void parseMeshOp(VornScriptParser& p) {
    MeshExt* mesh = gettptr<MeshExt>(p, "Mesh required");
    const int op = p.get_enum(p.tokens().s_mesh_ops);
    // Operations act on the polygons the script added so far.
    if (p.executing() && mesh) mesh->submitDynPolys();
    switch (op) {
    case opExport:
        exportMesh(p, mesh);
        break;
    case opRemoveDuplicates: {
        describeCommand(p, "Converts all polygon front/back pairs into single double sided polygon");
        OptionalArgs a(p);
        const float tolerance = a.number("samePointsTolerance", -1.0f, "-1");
        const bool ignoreBackSide = optionalBool(a, "ignoreBackSide", false, "0");
        const bool ignoreBackSideUv = optionalBool(a, "ignoreBackSideUv", false, "0");
        // The script gives the tolerance first, but removeDuplicates takes it last, after the two
        // flags.
        if (p.executing()) mesh->removeDuplicates(ignoreBackSide, ignoreBackSideUv, tolerance);
        break;
    }
    case opAlign: {
        describeCommand(p, "Aligns polygons facing");
        OptionalArgs a(p);
        // This flag reaches align() as a pointer: the instance when the facing check is wanted,
        // null when it is not.
        const bool checkFacing = optionalBool(a, "checkFacingDirection", true, "1");
        const bool mergeFirst = optionalBool(a, "findSamePointsWithDifferentIndicesFirst", false, "0");
        const bool doubleSidedOnly = optionalBool(a, "doubleSidedOnly", false, "0");
        // Points at the same place count as one only when asked: otherwise no merging at all.
        if (p.executing())
            mesh->align(checkFacing ? &p.ki() : nullptr, mergeFirst ? 0.0 : -1.0, doubleSidedOnly);
        break;
    }
    case opRemoveUnusedTags:
        describeCommand(p, "Removes all mesh tags, which are not referred by any polygon");
        if (p.executing()) mesh->removeUnusedTags();
        break;
    case opAutoGroup: {
        describeCommand(p, "Automatically assigns group number to connected polygons");
        OptionalArgs a(p);
        const bool edgeMode = optionalBool(a, "edgeMode", false, "0");
        // The script's flag is passed on as mode 1 or 0; left out, it is 0.
        if (p.executing()) MeshProcessor(*mesh).groupPolys(edgeMode ? 1 : 0, nullptr, 0.5f);
        break;
    }
    case opGeometricNormalFlip: {
        describeCommand(
            p, "Flips polygons (reverse polygon geometric normal) according to provided per poly normal "
               "map or according to normal map attached to mesh");
        VmapLink map = optionalMap(p, 3);
        if (p.executing()) flipNormals(p, mesh, false, map);
        break;
    }
    case opSetUvIndexShift: {
        // Unlike the optional arguments of other operations, this number is required. It is read
        // as a double and turned into an identifier by vmapToIdentifier only when the statement
        // runs.
        const double shift = p.get_double();
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_size);
        if (p.executing()) mesh->uvIndexShift = vmapToIdentifier(shift);
        break;
    }
    case opSaveScript: {
        describeCommand(p, "Saves a mesh in Vorn script file.");
        // The variable keeps "msh" unless the statement goes on after the file name. The same
        // default is written again in the describeArgument call below and has to be changed
        // together with this one.
        t_string file, variable("msh");
        p.get_stringable(file);
        p.storeMeta(ParserInterface::metaName, "filename");
        if (p.notLineEnd()) p.get_stringable(variable);
        describeArgument(p, nullptr, "meshVariableName", "msh");
        errno = 0;
        // Passing the variable to exportFailed is what enables its check for a plain script name;
        // the other exports leave it out.
        if (p.executing() && !mesh->exportVornScript(p.ki(), file.c_str(), variable.c_str(), 0))
            exportFailed(p, mesh, file.c_str(), variable.c_str());
        break;
    }
    case opPoints: {
        describeCommand(
            p, "Polygon position vertex map. Indices of polygon vertices of a mesh refers to this vertex "
               "map.");
        // Without an argument the link is empty, and that empty link is what the mesh is given.
        VmapLink map = optionalMap(p, 3);
        if (p.executing()) mesh->attachPointsVertexmap(map);
        break;
    }
    case opPointMeta:
        attachMeta(p, mesh, VertexMap::indexPerPoint);
        break;
    case opPolyMeta:
        attachMeta(p, mesh, VertexMap::indexPerCorner);
        break;
    case opMetaShare: {
        describeCommand(
            p, "Sets sharing mode for attached meta VertexMap. In shared multiple meshes share reference "
               "to the same VertexMap (this saves memory for meshes with same topology). In non shared "
               "mode, each mesh creates a copy of a VertexMap when it is added to scene.");
        t_string name;
        p.get_stringable(name);
        p.storeMeta(ParserInterface::metaName, "name");
        if (p.executing()) mesh->decompressVmap(name.c_str());
        break;
    }
    case opPointNormals:
    case opPolyNormals: {
        describeCommand(p, normalsText);
        VmapVecLink normals;
        normals.set(optionalMap(p, 3));
        // One case serves both keywords; only the last argument tells them apart, 1 for
        // "polyNormals" and 0 for "pointNormals".
        if (p.executing()) mesh->attachNormalVertexmap(normals, op == opPolyNormals ? 1 : 0);
        break;
    }
    case opTagsMap: {
        describeCommand(
            p, "Tags map enables separate material for front and back side of a polygon. Every line of "
               "VertexMap describes material for polygon. Column 0 is front side material, column 1 "
               "back side material");
        // Dimension 2 matches the two columns, front and back, so a row of (3, 5) gives material 3
        // to the front side and 5 to the back.
        VmapLink map = optionalMap(p, 2);
        if (p.executing()) mesh->attachTagsMap(map);
        break;
    }
    case opTag:
        describeCommand(p, "Sets mesh tag information");
        // There is no executing() test around this call or the one for "addPolyTagName": the
        // helpers also have to run while describing, so they must guard their own use of the mesh.
        parseMeshTag(p, mesh);
        break;
    case opAddPolyTagName:
        describeCommand(p,
                        "Adds a poly with mesh tag given by name. Slower version of 'meshAddPoly', sometimes "
                        "convenient");
        // True makes the tag be given by name; the "meshAddPoly" command calls the same helper
        // with false.
        parseMeshAddPoly(p, mesh, true);
        break;
    case opFindQuads:
        describeCommand(
            p, "Finds triange pairs that makes rectangle and converts each found triangle pair to quad");
        if (p.executing()) mesh->convertTrianglePairsToRectangles();
        break;
    case opFlip:
        describeCommand(p, "Changes facing of all polygons to opposite");
        if (p.executing()) mesh->flip();
        break;
    case opShadingNormalFlip:
        describeCommand(
            p, "Flips shading normal map (reverse vertex normals direction) to match geometric polygon "
               "normals");
        // The empty link makes flipNormals work from the mesh's own normals, as this operation
        // takes no map.
        if (p.executing()) flipNormals(p, mesh, true, VmapLink());
        break;
    default:
        break;
    }
}

} // namespace

// A result of 0 tells the caller that the id is not one of the mesh commands. resultDone means
// only that the statement was taken here: errors travel through the parser, so it is returned
// after a failed statement too.
int parseMeshCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdMesh:
        parseMesh(p);
        return VornScriptParser::resultDone;
    case cmdMeshOp:
        parseMeshOp(p);
        return VornScriptParser::resultDone;
    case cmdMeshAddPoly:
        // The mesh is read before the polygon's own arguments. submitDynPolys is not called here;
        // parseMeshOp calls it before the next operation on the mesh.
        parseMeshAddPoly(p, gettptr<MeshExt>(p, "Mesh required"), false);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}

int SceneContentCommands::parseMeshCommand(VornScriptParser& p, int id) {
    // The leading "::" is needed: without it the name would find this member function, which takes
    // the same arguments, and the call would recurse without end.
    return ::parseMeshCommand(p, id);
}
