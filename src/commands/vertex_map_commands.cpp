// Vertex maps made and filled by scripts: `vertexMap` declares one (registered in the scene under
// the symbol's name, the symbol holding a counted link to the entry), `vertexMapOp` shows,
// resizes, flushes or saves it, and `vertex2d`, `vertex3d` and `vertexData` write its entries.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "commands/scene_content_commands.h"
#include "commands/mesh_vmap_grab.h"
#include "commands/sett_arguments.h"
#include "commands/vertex_map_checks.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "mesh/mesh_ext.h"
#include "render/scene_registries.h"
#include "scene/vmap_kinds.h"
#include "render/preview.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/scene_parser_base.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "script/typepointer.h"
#include "script/command_numbers.h"

namespace {

enum VertexMapKind { kindFixedSize = 1, kindGrabMesh = 2 };
enum VertexMapOp { opShow = 1, opResize = 2, opFlush = 3, opSaveScript = 4 };

// The most values (entries x samples x dimension) one map may hold: a script that asks for more
// gets an error instead of a table that exhausts the machine.
constexpr uint64_t maxMapValues = uint64_t(1) << 28;

using settings_args::describeArgument;
using settings_args::describeCommand;

// A script number as an entry count: negative and NaN give 0, values past the range saturate.
uint64_t toCount(double v) {
    return vmapToIdentifier(v);
}

// Whether a map of that shape stays within the value limit; otherwise the error.
bool sizeAllowed(VornScriptParser& p, uint64_t entries, int dim, int samples) {
    const uint64_t perEntry =
        static_cast<uint64_t>(dim > 0 ? dim : 1) * static_cast<uint64_t>(samples > 0 ? samples : 1);
    if (entries <= maxMapValues / perEntry) return true;
    t_string message("Vertex map of ");
    message += static_cast<unsigned long>(entries);
    message += " entries of dimension ";
    message += dim;
    message += " is too large";
    p.throwError(message.c_str());
    return false;
}

// A map has no negative number of values per entry: refused when declared, not at a later write.
bool dimensionAllowed(VornScriptParser& p, int dim) {
    if (dim >= 0) return true;
    t_string message("Vertex map dimension must not be negative (");
    message += dim;
    message += ")";
    p.throwError(message.c_str());
    return false;
}

// Resizes and checks that the storage came: "No memory" when it did not.
bool resizeMap(VornScriptParser& p, VertexMap* map, int dim, uint64_t entries) {
    map->resize(dim, entries);
    if (map->size == entries) return true;
    p.throwError(ParseError::NoMemory);
    return false;
}

// A map of fixed size; null with the error when it cannot be had.
VertexMap* makeFixedSize(VornScriptParser& p, int dim, uint64_t entries, int samples) {
    if (!sizeAllowed(p, entries, dim, samples < 2 ? 1 : (dim == 3 ? 1 : samples))) return nullptr;
    VertexMap* map;
    if (samples < 2)
        map = new (std::nothrow) VmapNDim;
    else if (dim == 3)
        map = new (std::nothrow) VmapMb3Dim;
    else
        map = new (std::nothrow) VmapMbNDim(samples);
    if (!map) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    if (!resizeMap(p, map, dim, entries)) {
        delete map; // no one holds it yet
        return nullptr;
    }
    return map;
}

void declareVertexMap(VornScriptParser& p) {
    describeCommand(p, "Creates vertexMap object.");
    SymbolName name;
    p.getInitName(name);
    const int dim = truncateToInt(p.get_double());
    describeArgument(p, _parse_subt_int, "dim");
    VertexMap* map = nullptr;
    if (p.notLineEnd()) {
        switch (p.get_enum(p.tokens().s_vertex_map_types)) {
        case kindFixedSize: {
            const uint64_t entries = toCount(p.get_double());
            describeArgument(p, _parse_subt_size, "stop");
            int samples = 1;
            if (p.notLineEnd()) samples = truncateToInt(p.get_double());
            describeArgument(p, _parse_subt_int, "animSamples", "1");
            if (p.executing() && dimensionAllowed(p, dim)) map = makeFixedSize(p, dim, entries, samples);
            break;
        }
        case kindGrabMesh: {
            ScriptSymbolCore* core = p.gs();
            typepointer<MeshExt> mesh;
            if (p.executing() && (!core || !core->get(mesh) || !mesh.get())) {
                p.throwError("Mesh required");
                return;
            }
            if (p.executing() && !dimensionAllowed(p, dim)) return;
            map = parseMeshVmapGrab(p, mesh.get(), dim);
            if (!map) return;
            break;
        }
        default:
            return;
        }
    }
    if (!p.executing()) return;
    if (!map) {
        if (!dimensionAllowed(p, dim) || !sizeAllowed(p, 1, dim, 1)) return;
        map = new (std::nothrow) VmapUniversal(dim);
        if (!map) {
            p.throwError(ParseError::NoMemory);
            return;
        }
    }
    registerVertexMap(p, name, map);
}

// Entries index .. index + count - 1 may be written: within the size of a fixed map, within the
// value limit of a growing one. Otherwise the error.
bool entriesWritable(VornScriptParser& p, VertexMap* map, double index, uint64_t count, int samples) {
    const uint64_t first = toCount(index);
    bool ok = index >= 0.0 && first < UINT64_MAX - count;
    if (ok && map->growable())
        ok = sizeAllowed(p, first + count, map->dimension, samples);
    else if (ok)
        ok = first + count <= map->size;
    if (!ok && p.ok()) {
        t_string message("Vertex index out of range (vertex map size ");
        message += static_cast<unsigned long>(map->size);
        message += ")";
        p.throwError(message.c_str());
    }
    return ok;
}

// Every value written is finite as the map stores it (in single precision): a point at infinity
// or not a number makes no geometry, and an export would write text that no reader takes back.
// Otherwise the error names the value and the entry it was meant for.
bool valuesFinite(VornScriptParser& p, const double* values, size_t n, double index, size_t perEntry) {
    for (size_t k = 0; k < n; ++k) {
        if (std::isfinite(static_cast<float>(values[k]))) continue;
        char value[32];
        std::snprintf(value, sizeof value, "%g", std::isnan(values[k]) ? std::fabs(values[k]) : values[k]);
        t_string message("Vertex map value ");
        message += value;
        message += " (entry ";
        message += static_cast<unsigned long>(toCount(index) + k / (perEntry ? perEntry : 1));
        message += ") is not a finite number";
        p.throwError(message.c_str());
        return false;
    }
    return true;
}

// The index argument (type hint "uint").
double readIndex(VornScriptParser& p) {
    double index = p.get_double();
    describeArgument(p, _parse_subt_size, "index");
    return index;
}

void setVertex2d(VornScriptParser& p) {
    describeCommand(p, "Changes data of 2-dimensional vertexMap");
    VmapLink link = p.getVertexMapLink(0);
    const double index = readIndex(p);
    vec2d data = p.getVec2d();
    describeArgument(p, _parse_subt_xy, "data");
    if (!p.executing()) return;
    VertexMap* map = vmapOf(link);
    if (map->dimension != 2) {
        p.throwError("Vertex map must have dim==2");
        return;
    }
    if (!entriesWritable(p, map, index, 1, 1)) return;
    const double values[2] = {data.x, data.y};
    if (!valuesFinite(p, values, 2, index, 2)) return;
    map->flushCaches();
    map->storeSamples(toCount(index), 1, values);
}

void setVertex3d(VornScriptParser& p) {
    describeCommand(p, "Changes data of 3-dimensional vertexMap. Supports animated 3d vertex maps.");
    VmapLink link = p.getVertexMapLink(0);
    const double index = readIndex(p);
    const size_t count = p.getVecVarlen();
    p.storeMeta(ParserInterface::metaName, "data");
    if (!p.executing()) return;
    VertexVecMap* map = vmapOf(link)->isVecMap();
    if (!map) {
        p.throwError(ParseError::TypeMismatch);
        return;
    }
    if (count == 0) {
        p.throwError("Vector data required");
        return;
    }
    if (count > INT32_MAX || !entriesWritable(p, map, index, 1, static_cast<int>(count))) return;
    for (size_t i = 0; i < count; ++i) {
        const vec& v = p.vecs.items[i];
        const double values[3] = {v.x, v.y, v.z};
        // Every sample belongs to the one entry.
        if (!valuesFinite(p, values, 3, index, 3 * count)) return;
    }
    map->flushCaches();
    map->storeVecSamples(toCount(index), static_cast<int>(count), p.vecs.items);
}

void setVertexData(VornScriptParser& p) {
    describeCommand(
        p, "Changes vertexMap data. This command can change multiple vertices starting from 'index' when "
           "there is more data then for single vertex.");
    VmapLink link = p.getVertexMapLink(0);
    const double index = readIndex(p);
    const size_t n = p.getDoubleVarlen();
    p.storeMeta(ParserInterface::metaName, "data");
    if (!p.executing()) return;
    VertexMap* map = vmapOf(link);
    const int d = map->dimension;
    if (n == 0 || d <= 0 || n % static_cast<size_t>(d) != 0) {
        t_string message("Data length of ");
        message += static_cast<unsigned long>(n);
        message += " is not multiplication of vertex map dimension (";
        message += d;
        message += ")";
        p.throwError(message.c_str());
        return;
    }
    const uint64_t entries = n / static_cast<size_t>(d);
    if (!entriesWritable(p, map, index, entries, 1)) return;
    if (!valuesFinite(p, p.numbers.items, n, index, static_cast<size_t>(d))) return;
    map->flushCaches();
    const uint64_t first = toCount(index);
    for (uint64_t i = 0; i < entries; ++i)
        map->storeSamples(first + i, 1, p.numbers.items + i * static_cast<uint64_t>(d));
}

void showMap(VornScriptParser& p, VertexMap* map) {
    describeCommand(p, "Visualizes vertex map on screen.");
    p.currentPreviewerNotify(4, 0);
    double time = 0.5;
    int position = 0, normals = -1, colour = -1, weight = -1;
    rgb fallback(1.0f, 1.0f, 1.0f);
    if (p.notLineEnd()) time = p.get_double();
    describeArgument(p, nullptr, "time");
    if (p.notLineEnd()) position = truncateToInt(p.get_double());
    describeArgument(p, _parse_subt_int, "position", "0");
    if (p.notLineEnd()) normals = truncateToInt(p.get_double());
    describeArgument(p, _parse_subt_int, "normals", "-1");
    if (p.notLineEnd()) colour = truncateToInt(p.get_double());
    describeArgument(p, _parse_subt_int, "color", "-1");
    if (p.notLineEnd()) weight = truncateToInt(p.get_double());
    describeArgument(p, _parse_subt_int, "weight", "-1");
    if (p.notLineEnd()) fallback = p.get_rgb();
    describeArgument(p, _parse_subt_rgb, "defaultColor", "(1,1,1)");
    if (!p.executing()) return;
    RenderView* view = p.view();
    Preview* preview = view ? view->pre() : nullptr;
    if (!preview || !preview->previewVertexMap3d(map, static_cast<float>(time), position, normals, colour,
                                                 weight, rgba(fallback.r, fallback.g, fallback.b, 1.0f)))
        p.throwError("Vertex map has bad args");
}

// The export's error, with the file and the system's reason when there is one.
void failedExport(VornScriptParser& p, const char* file, int systemError) {
    p.throwError(settings_args::fileFailure("Failed to export vertex map to", file, systemError).c_str());
}

void saveMapScript(VornScriptParser& p, VertexMap* map) {
    describeCommand(p, "Saves vertexmap in Vorn script file.");
    t_string file, variable("vtx");
    p.get_stringable(file);
    p.storeMeta(ParserInterface::metaName, "filename");
    if (p.notLineEnd()) p.get_stringable(variable);
    describeArgument(p, nullptr, "vertexMapVariableName", "vtx");
    if (!p.executing()) return;
    errno = 0;
    cext_object* out = p.ki().fopen(file.c_str(), "wb");
    if (!out) {
        failedExport(p, file.c_str(), errno);
        return;
    }
    errno = 0;
    map->saveScript(out, variable.c_str(), 1);
    // A stream that failed on the way (a full disk) shows here at the latest.
    bool const written = out->ok();
    if (fcloseChecked(out) != 0 || !written) failedExport(p, file.c_str(), errno);
}

void vertexMapOp(VornScriptParser& p) {
    describeCommand(p, "Vertex map operations");
    VmapLink link = p.getVertexMapLink(0);
    VertexMap* map = vmapOf(link);
    switch (p.get_enum(p.tokens().s_vertex_map_ops)) {
    case opShow:
        showMap(p, map);
        break;
    case opResize: {
        describeCommand(p, "Changes size of a vertex map");
        p.previewersNotify(17, 0);
        const uint64_t entries = toCount(p.get_double());
        describeArgument(p, _parse_subt_size, "size");
        if (!p.executing()) break;
        if (sizeAllowed(p, entries, map->dimension, map->growable() ? 1 : map->getNSamples(0)))
            resizeMap(p, map, map->dimension, entries);
        break;
    }
    case opFlush:
        describeCommand(p, "Removes temporary buffers attached to vertex map");
        p.previewersNotify(17, 0);
        if (p.executing()) map->flushCaches();
        break;
    case opSaveScript:
        saveMapScript(p, map);
        break;
    default:
        break;
    }
}

} // namespace

int parseVertexMapCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdVertexMapOp:
        vertexMapOp(p);
        return VornScriptParser::resultDone;
    case cmdVertexMap:
        declareVertexMap(p);
        return VornScriptParser::resultDone;
    case cmdVertex2d:
        setVertex2d(p);
        return VornScriptParser::resultDone;
    case cmdVertex3d:
        setVertex3d(p);
        return VornScriptParser::resultDone;
    case cmdVertexData:
        setVertexData(p);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}

bool vertexMapShapeAllowed(VornScriptParser& p, int dim, uint64_t entries) {
    return dimensionAllowed(p, dim) && sizeAllowed(p, entries, dim, 1);
}

bool resizeVertexMap(VornScriptParser& p, VertexMap* map, int dim, uint64_t entries) {
    return resizeMap(p, map, dim, entries);
}

bool vertexEntriesWritable(VornScriptParser& p, VertexMap* map, double index) {
    return entriesWritable(p, map, index, 1, 1);
}

void registerVertexMap(VornScriptParser& p, SymbolName const& name, VertexMap* map) {
    // The registry takes the map's first use; the symbol holds the entry.
    ScriptSymbol* symbol = p.newSymbol<sl_vertexmap>(name, true);
    NamedObjectEntry<VertexMap>* entry = p.sc().vertexMaps().add(map, nullptr, name.get());
    symbol->core->setsharedlink(SharedHolderLinkBase(entry));
}
