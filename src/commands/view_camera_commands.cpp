// The view and camera commands: `view` selects, creates, removes, sizes, saves and renders the
// scene's render views; `camera` replaces the camera of the current view. Every handler reads all
// of its arguments in every mode (the command reference runs them too) and changes state only
// when the statement is still good and the parser executes.
#include "commands/view_camera_commands.h"

#include <cmath>
#include <cstdio>

#include "bitmap/bitmap.h"
#include "commands/scene_content_commands.h"
#include "commands/sett_arguments.h"
#include "commands/symbol_creation.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/keyword_tables.h"
#include "script/script_tokens.h"
#include "mesh/mesh_ext.h"
#include "script/shader_node.h"
#include "script/command_numbers.h"

using namespace settings_args;

namespace {

// The numbers that get_enum returns for tokens().s_view_cmds and parseView switches on, so they
// must agree with that keyword table. A number with no case, such as 4 or 9, reaches the default
// branch and changes nothing.
enum ViewCommand {
    viewSelect = 1,
    viewRemove = 2,
    viewClose = 3,
    viewCamAspect = 5,
    viewSize = 6,
    viewSave = 7,
    viewFlags = 8,
    viewFreeRenderedImage = 12,
    viewRemoveAll = 13,
    viewWindow = 14,
    viewOffset = 15,
    viewRayDiff = 16,
    viewPostProcess = 17,
    viewToneMapping = 18,
    viewSetActive = 19,
    viewSelectActive = 20,
    viewRender = 21,
    viewCamFilter = 22
};

// Command words, not projection kinds: parseCamera maps them onto MetaCamera's own kind values.
// Perspective, picture, both lens words and stereo give kindPerspective, parallel and parallelExt
// give kindParallel, and move, rotate and shift keep the kind the view already has. The numbers
// must agree with tokens().s_cams.
enum CameraKind {
    camPerspective = 1,
    camSphere = 2,
    camLens1 = 3,
    camLens2 = 4,
    camMesh = 5,
    camFishEye = 6,
    camParallel = 7,
    camStereo = 8,
    camParallelExt = 9,
    camCastMaps = 10,
    camMove = 11,
    camRotate = 12,
    camShift = 13,
    camPicture = 14
};

const char* const helpView = "Render view controls";
const char* const helpCamera =
    "Controls current view camera\n"
    "The camera's placement is a coordinate system, position @ orientation: (0, 2, 5) @ axes((1, 0, 0), (0, "
    "-1, 0), "
    "(0, 0, -1)) gives the right, down and forward axes; (0, 5, -7) @ <0, 35, 0> * (1, -1, 1) gives heading, "
    "pitch "
    "and bank in degrees (<0, 0, 0> looks along +z, a positive pitch looks down) and flips the second axis. "
    "The "
    "picture's rows grow along the second axis, so it points down for an upright picture.";
const char* const helpSetActive =
    "Sets view as active for rendering. Note that selected view may be different from active view. "
    "Selected view ('view select' command) is used for scene editing, while scene active view ('view "
    "setActive' command) is an active view for rendering ('render' command) \nsee:\nview select\nview "
    "render\nview selectActive\nrender";

// Where "the whole image" reaches when no right-bottom corner is given.
constexpr double wholeImage = 2130706432.0;

void help(VornScriptParser& p, const char* text) {
    p.storeMeta(ParserInterface::metaDescription, text);
}

// A named text argument: read in every mode, kept only when executing.
void readName(VornScriptParser& p, t_string& target, const char* name) {
    t_string scratch;
    p.get_stringable(p.executing() ? target : scratch);
    if (name) p.storeMeta(ParserInterface::metaName, name);
}

vec2d readPair(VornScriptParser& p, const char* name) {
    vec2d v(0.0f, 0.0f);
    p.setnum(v);
    if (name) p.storeMeta(ParserInterface::metaName, name);
    return v;
}

// An image size of whole pixels: each side finite and at least one pixel long (a negative side
// mirrors). Otherwise the statement ends with the reason and nothing changes.
bool usableSize(VornScriptParser& p, vec2d const& size) {
    // The isfinite tests come first so that no infinity or NaN reaches truncateToInt. Sides are
    // judged after truncation: 0.9 and -0.9 become 0 and are refused, while 1.9 becomes 1 and
    // passes.
    if (!(std::isfinite(size.x) && std::isfinite(size.y) && truncateToInt(size.x) != 0 &&
          truncateToInt(size.y) != 0)) {
        p.throwError("Image size must be two finite numbers, each 1 or more in magnitude");
        return false;
    }
    // A mirrored side of one pixel mirrors nothing: -1 is a size given by mistake (as if it kept
    // the current one), and would render a single pixel.
    if (truncateToInt(size.x) == -1 || truncateToInt(size.y) == -1) {
        // Truncation decides here too, so -1.9 is refused and -2 passes as two mirrored pixels.
        // The message prints the sides as they were given, before truncation.
        char text[200];
        std::snprintf(
            text, sizeof text,
            "Image size (%g, %g) has a side of -1: a picture of one pixel there (a negative side only "
            "mirrors); give the sides in pixels",
            static_cast<double>(size.x), static_cast<double>(size.y));
        p.throwError(text);
        return false;
    }
    return true;
}

// A camera description the view may take: one that gives a picture. Otherwise the statement ends
// with the reason and the view keeps its camera.
bool usableCamera(VornScriptParser& p, MetaCamera const& camera) {
    // A null answer means there is nothing wrong. The handlers here pass a changed copy rather
    // than view->cd itself, which is why a refusal needs no undoing.
    const char* problem = camera.problem();
    if (problem) p.throwError(problem);
    return problem == nullptr;
}

// Both forms end in a delete by name: with an argument the view is looked up, without one the
// current view supplies its own name.
void removeView(VornScriptParser& p) {
    t_string name;
    bool named = p.notLineEnd();
    if (named) readName(p, name, "name");
    p.currentPreviewerNotify(4, 1);
    if (!p.executing()) return;
    Scene& scene = p.sc();
    RenderView* view;
    if (named) {
        // The false asks findView not to create the view; with true, as in selectView, a mistyped
        // name would be made just to be removed.
        view = scene.findView(name.c_str(), false);
    } else {
        view = p.view();
        name = view ? view->getName() : "";
    }
    if (!view) {
        // An unknown name is only a printed notice; the statement does not fail and the script
        // goes on.
        p.pout() << "**! There is no '" << name.c_str() << "' view" << pgtsEndLine;
        return;
    }
    // The parser moves to the default view before the delete, so that it never holds a pointer to
    // a view that is gone.
    if (view == p.view()) p.setView(scene.getDefaultView());
    scene.delView(name.c_str());
    // No interpreter may keep the removed view in its context.
    VornScriptParser::refreshContexts(scene);
}

// The focal distance follows the width so that the field of view stays; the view then takes the
// size (a negative size mirrors that axis) and drops its buffers.
void sizeView(VornScriptParser& p) {
    vec2d size = readPair(p, "size");
    p.currentPreviewerNotify(4, 0);
    if (!p.executing() || !usableSize(p, size)) return;
    RenderView* view = p.view();
    // The new focal distance and size are tried on a copy, and the view is touched only after
    // usableCamera accepts them together.
    MetaCamera camera = view->cd;
    // A camera that never had a width has no field of view to keep.
    if (camera.renderWidth != 0)
        camera.focalDistance =
            camera.focalDistance / static_cast<float>(camera.renderWidth) * std::fabs(size.x);
    // Must follow the focal distance step, which divides by the old width. With width 640 and
    // focal distance 200, size (1280.9, 800.2) gives 200 / 640 * 1280.9 = 400.28 and a picture of
    // 1280 by 800. The fabs keeps a mirrored width from turning the focal distance negative: -320
    // gives 100.
    camera.setRenderSize(truncateToInt(size.x), truncateToInt(size.y));
    if (!usableCamera(p, camera)) return;
    view->cd.focalDistance = camera.focalDistance;
    view->setRenderSize(truncateToInt(size.x), truncateToInt(size.y));
}

void saveView(VornScriptParser& p) {
    t_string name;
    readName(p, name, "filename");
    p.previewersNotify(0, 0);
    bmp_save_options options;
    options.defaults();
    // BMP is the starting choice, set before the format arguments and the file name are looked at,
    // since those may replace it.
    options.format.type = image_format_bmp;
    // Runs before the executing() test because the format arguments have to be read in every mode.
    // Outside execution the name is still empty here, as readName keeps the text only when
    // executing.
    p.parseImageFormatOrGetFromFilename(&options, name.c_str());
    if (!p.executing()) return;
    // This also fails when there is no picture to save, for example before anything was rendered,
    // and the failure ends the statement as an error.
    if (!p.view()->saveScreen(name.c_str(), options, 1)) p.throwError("Failed to save rendered image");
}

void windowView(VornScriptParser& p) {
    vec2d leftUp(0.0f, 0.0f);
    // The value is 127 * 2^24, which a float holds exactly and which still fits an int, so neither
    // the cast here nor the truncation below can spoil it. It stays in place for each corner not
    // given, and fixWindow brings it back to the image's edge.
    vec2d rightBottom(static_cast<float>(wholeImage), static_cast<float>(wholeImage));
    if (p.notLineEnd()) {
        leftUp = readPair(p, "leftUp");
        if (p.notLineEnd()) rightBottom = readPair(p, "rightBottom");
    }
    p.currentPreviewerNotify(4, 0);
    if (!p.executing()) return;
    RenderView* view = p.view();
    MetaCamera& camera = view->cd;
    camera.xStart = truncateToInt(leftUp.x);
    camera.xEnd = truncateToInt(rightBottom.x);
    camera.yStart = truncateToInt(leftUp.y);
    camera.yEnd = truncateToInt(rightBottom.y);
    // Puts the four edges in order and inside the image, so they need no check beforehand. On a
    // 100 by 50 image, corners (20, 10) and (5, 60) end as x 20 to 21 and y 10 to 50; with no
    // arguments the window is 0 to 100 by 0 to 50.
    camera.fixWindow();
    view->invalidateViewShaders();
}

void offsetView(VornScriptParser& p) {
    vec2d offset(0.0f, 0.0f);
    if (p.notLineEnd()) offset = readPair(p, "offset");
    p.currentPreviewerNotify(4, 0);
    if (!p.executing()) return;
    MetaCamera camera = p.view()->cd;
    // The offset replaces the earlier one instead of adding to it, and counts from the default
    // shift, not from zero. Offset (1, 2) stores about 1.00314 and 2.00031, and with no argument
    // the shift returns to the defaults.
    camera.shiftX = offset.x + MetaCamera::defaultShiftX;
    camera.shiftY = offset.y + MetaCamera::defaultShiftY;
    if (!usableCamera(p, camera)) return;
    p.view()->cd.shiftX = camera.shiftX;
    p.view()->cd.shiftY = camera.shiftY;
    p.view()->invalidateViewShaders();
}

// A view by name made the scene's active one (created when new); without a name the current view.
void setActive(VornScriptParser& p, bool select) {
    t_string name;
    bool named = p.notLineEnd();
    if (named) readName(p, name, nullptr);
    if (!p.executing()) return;
    Scene& scene = p.sc();
    if (select) {
        if (!named) {
            p.setView(scene.getActiveView());
            return;
        }
        // selectView returns null after reporting its error, and the active view then stays what
        // it was.
        if (RenderView* view = p.selectView(name.c_str())) scene.setActiveView(view);
        return;
    }
    RenderView* view = named ? scene.findView(name.c_str(), true) : p.view();
    if (view) scene.setActiveView(view);
}

void describeViewFlags(VornScriptParser& p) {
    static const FlagLine lines[] = {{"alpha", 1, "Alpha channel on preview"}};
    describeFlags(p, "Sets view flags. Flags bits:\n", lines, 1, 6, 6, nullptr);
}

} // namespace

// Silent unless executing, so handlers may call it before their own executing() test. Mode 0
// pauses the previewer and any other mode stops it; the handlers that remove views or close the
// preview pass 1, the rest pass 0.
void VornScriptParser::previewersNotify(int bits, int mode) {
    if (!executing()) return;
    sc().previewer().sceneNotify(static_cast<uint32_t>(bits),
                                 mode != 0 ? Previewer::notifyStop : Previewer::notifyPause, nullptr);
}

// The scene's previewer gets the mode but no bits; the bits go to the view alone. A null view is
// allowed and leaves just the scene's notice.
void VornScriptParser::previewerNotify(RenderView* view, int bits, int mode) {
    if (!executing()) return;
    previewersNotify(0, mode);
    if (view) view->previewerNotify(bits);
}

void VornScriptParser::currentPreviewerNotify(int bits, int mode) {
    previewerNotify(view(), bits, mode);
}

// Finds the view or creates it, then makes it the parser's current one. On failure the current
// view is unchanged and the statement ends with an error.
RenderView* VornScriptParser::selectView(const char* name) {
    Scene& scene = sc();
    RenderView* view = scene.findView(name, true);
    if (!view) {
        throwError("Failed to create new render view");
        return nullptr;
    }
    // A view without a frame is reported but still selected, so the script can go on editing it.
    if (!view->hasFrame() && ki().pixelBase())
        pout() << "**! Failed to create frame for '" << (name ? name : "<default>") << "' view."
               << pgtsEndLine;
    setView(view);
    return view;
}

void VornScriptParser::parseView() {
    int id = get_enum(tokens().s_view_cmds);
    // Taken once for all cases and dereferenced only under executing(). The pointer must not be
    // used after a case that removes views, because it may name one of them.
    RenderView* view = this->view();
    switch (id) {
    case viewSelect: {
        help(*this, "Changes currently selected view for editing. Creates new view if view name was not "
                    "used before.");
        t_string name;
        if (notLineEnd()) readName(*this, name, nullptr);
        if (executing()) selectView(name.c_str());
        break;
    }
    case viewRemove:
        help(*this, "Removes view from scene.");
        removeView(*this);
        break;
    case viewClose:
        help(*this, "Closes current preview window.");
        currentPreviewerNotify(4, 1);
        if (executing()) view->closePreview();
        break;
    case viewCamAspect: {
        help(*this, "Sets camera pixel aspect ratio for current view.");
        float aspect = readFloatToCheck(*this, "aspect");
        currentPreviewerNotify(4, 0);
        if (!executing()) break;
        // The aspect is tried on a copy first; setAspectRatio runs on the view only when the
        // resulting camera is usable.
        MetaCamera camera = view->cd;
        camera.pixelAspect = aspect;
        if (usableCamera(*this, camera)) view->setAspectRatio(aspect);
        break;
    }
    case viewSize:
        help(*this, "Sets up rendered image size");
        sizeView(*this);
        break;
    case viewSave:
        help(*this, "Saves last rendered image from current view to a file");
        saveView(*this);
        break;
    case viewFlags: {
        describeViewFlags(*this);
        int flags = readInt(*this, "flags");
        currentPreviewerNotify(4, 0);
        // The whole number is stored, including bits that describeViewFlags does not list.
        if (executing()) view->viewFlags = static_cast<uint32_t>(flags);
        break;
    }
    case viewFreeRenderedImage:
        help(*this, "Frees rendered image buffer");
        currentPreviewerNotify(4, 0);
        if (executing()) view->freeBuffers();
        break;
    case viewRemoveAll:
        help(*this, "Removes all views except default view.");
        currentPreviewerNotify(4, 1);
        if (executing()) {
            sc().defaultsView();
            // The view that was current may have just been removed, so the parser's pointer is
            // dropped; the default view is current afterwards. The refresh that follows does the
            // same service for the scene's other interpreters.
            setView(nullptr);
            refreshContexts(sc());
        }
        break;
    case viewWindow:
        help(*this, "Sets up rendering window (rectangular region of interest in rendered image)");
        windowView(*this);
        break;
    case viewOffset:
        help(*this, "Sets upper left corner pixel offset");
        offsetView(*this);
        break;
    case viewRayDiff: {
        help(*this, "Enables or disables ray differentials tracking (which are used for texture filtering)");
        // Read as a number, not as a strict boolean, so that 3 switches tracking on just as 1
        // does. NaN differs from 0.0 as well, hence the second test, value == value, which only
        // NaN fails.
        double value = get_double();
        storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
        storeMeta(ParserInterface::metaName, "rdf");
        // A NaN counts as zero.
        if (executing()) view->cd.setRdf(value != 0.0 && value == value ? 1 : 0);
        break;
    }
    case viewPostProcess:
        help(*this, "Applies postprocessing filter to image rendered in current view");
        ::parseViewPostProcess(*this);
        break;
    case viewToneMapping: {
        help(*this, "Sets preview tone mapper");
        // With no argument the node is null, and passing that on takes the tone mapper away.
        MShaderNode* node = notLineEnd() ? gettptr<MShaderNode>(*this, "Tonemaper required") : nullptr;
        currentPreviewerNotify(2, 0);
        if (executing()) view->setToneMapper(node);
        break;
    }
    case viewSetActive:
        help(*this, helpSetActive);
        setActive(*this, false);
        break;
    case viewSelectActive:
        help(*this, "Selects scene active view for editing. Optional parameter can be used for selecting and "
                    "activating view in single command.");
        setActive(*this, true);
        break;
    case viewRender:
        help(*this, "Renders scene in currently selected view. Opposite to 'render' command which renders "
                    "scene active view.");
        if (executing()) parseRender(view, 0, -1);
        break;
    case viewCamFilter: {
        help(*this, "Sets camera filter");
        // As with the tone mapper, leaving out the argument clears the filter.
        MShaderNode* node = notLineEnd() ? gettptr<MShaderNode>(*this, "MetaTexture required") : nullptr;
        currentPreviewerNotify(4, 0);
        if (executing()) view->setFilter(node);
        break;
    }
    default:
        break;
    }
}

// Each branch fills the local camera and installCamera puts it into the view at the end, so an
// error on the way leaves the view alone. The kind words start from a default MetaCamera, which
// resets settings they do not name, such as depth of field or stripes; move, rotate and shift
// start from a copy of the view's camera. Reads follow the order of the script's arguments and
// cannot be rearranged.
void VornScriptParser::parseCamera() {
    MetaCamera camera;
    RenderView* view = this->view();
    bool run = executing();
    vec2d size(0.0f, 0.0f);
    // The size for the words that take none: move, rotate and shift pass the view's own size on to
    // installCamera. The view is read only when executing.
    if (run)
        size = vec2d(static_cast<float>(view->cd.cameraWidth), static_cast<float>(view->cd.cameraHeight));
    int id = get_enum(tokens().s_cams);
    auto imageSize = [&] { size = readPair(*this, "imageSize"); };
    auto number = [&](const char* name) {
        double v = get_double();
        storeMeta(ParserInterface::metaName, name);
        return static_cast<float>(v);
    };
    // Reads the placement in every mode but writes it to the camera only while the statement is
    // good, so a failed read cannot leave half a placement behind.
    auto posOri = [&] {
        vec position;
        axis axes;
        getPosOri(position, axes);
        if (executing()) {
            camera.pos = position;
            camera.ori = axes;
        }
    };
    switch (id) {
    // Both words read the same arguments and give the same camera; 'picture' only adds the notice
    // asking for the newer word.
    case camPerspective:
    case camPicture: {
        help(*this, "Perspective camera");
        imageSize();
        float focal = number("focalDistance");
        posOri();
        camera.kind = MetaCamera::kindPerspective;
        camera.focalDistance = focal;
        if (id == camPicture && executing())
            pout() << "**! Please rename 'picture' camera to 'perspective'" << pgtsEndLine;
        break;
    }
    case camSphere:
        imageSize();
        posOri();
        camera.kind = MetaCamera::kindSphere;
        break;
    // A perspective camera with depth of field: 'lens1 (30, 20), 40, 100, 2, @' gives focal
    // distance 40, dofDistance 100 and dofStrength 2. The lens2 word takes the same arguments and
    // a bokeh image after the placement.
    case camLens1:
    case camLens2: {
        imageSize();
        float focal = number("focalDistance");
        float dofDistance = number("dofDistance");
        float dofStrength = number("dofStrength");
        posOri();
        camera.kind = MetaCamera::kindPerspective;
        camera.focalDistance = focal;
        camera.dofDistance = dofDistance;
        camera.dofStrength = dofStrength;
        if (id == camLens2) {
            SharedLinkAuto<Bitmap> bokeh = getBitmapLink();
            storeMeta(ParserInterface::metaName, "bokehImage");
            if (executing()) camera.bokehImage = bokeh;
        }
        break;
    }
    case camMesh: {
        MeshExt* mesh = gettptr<MeshExt>(*this, "Mesh required");
        t_string uvName;
        readName(*this, uvName, "bakerUvName");
        imageSize();
        posOri();
        camera.kind = MetaCamera::kindMesh;
        // A name that matches no UV map of the mesh would bake nothing: the film would show the
        // whole sphere around the camera instead.
        if (executing() && mesh) {
            // Two cases are refused: no map of that name, and a map whose dimension is not 2. Only
            // the second adds the remark in brackets to the message.
            VertexMap const* uv = mesh->findVmap(uvName.c_str());
            if (!uv || uv->dimension != 2) {
                t_string message("Mesh has no UV map named '");
                message += uvName.c_str();
                message += uv ? "' (that vertex map is not two-dimensional)" : "'";
                throwError(message.c_str());
                break;
            }
        }
        if (executing()) {
            camera.mesh.set(mesh);
            camera.uvName = StringId(uvName.c_str());
        }
        break;
    }
    case camFishEye:
        imageSize();
        posOri();
        camera.kind = MetaCamera::kindFishEye;
        break;
    case camParallel: {
        imageSize();
        float plane = number("planeSize");
        posOri();
        camera.kind = MetaCamera::kindParallel;
        // For parallel cameras focalDistance carries the plane size. A plane of 0 is refused later
        // by usableCamera, and the view keeps its camera.
        camera.focalDistance = plane;
        break;
    }
    case camStereo: {
        help(*this, "Stereo camera: 'stripes' perspective views side by side across the image, their eyes "
                    "eyeSeparation apart along the camera's x axis; stripes below 1 are taken as 1 (one "
                    "perspective view)");
        imageSize();
        float focal = number("focalDistance");
        posOri();
        float separation = number("eyeSeparation");
        int stripes = readInt(*this, "stripes");
        camera.kind = MetaCamera::kindPerspective;
        camera.focalDistance = focal;
        camera.eyeSeparation = separation;
        camera.stripes = stripes < 1 ? 1 : stripes;
        break;
    }
    // The same kind of camera as 'parallel', with the position and the three axes written out as
    // separate vectors in place of one coordinate system.
    case camParallelExt: {
        imageSize();
        float plane = number("planeSize");
        vec pos = get_vec();
        storeMeta(ParserInterface::metaName, "pos");
        vec rows[3];
        const char* names[3] = {"axisX", "axisY", "axisZ"};
        for (int i = 0; i < 3; ++i) {
            rows[i] = get_vec();
            storeMeta(ParserInterface::metaName, names[i]);
        }
        camera.kind = MetaCamera::kindParallel;
        camera.focalDistance = plane;
        camera.pos = pos;
        camera.ori = axis(rows[0], rows[1], rows[2]);
        break;
    }
    // The only kind that takes its image size from a bitmap. The positions map is optional, and a
    // weights map can be given only after a positions map.
    case camCastMaps: {
        posOri();
        SharedLinkAuto<Bitmap> directions = getBitmapLink();
        storeMeta(ParserInterface::metaName, "directionsMap");
        SharedLinkAuto<Bitmap> positions, weights;
        if (notLineEnd()) {
            positions = getBitmapLink();
            storeMeta(ParserInterface::metaName, "positionsMap");
            if (notLineEnd()) {
                weights = getBitmapLink();
                storeMeta(ParserInterface::metaName, "weightsMap");
            }
        }
        camera.kind = MetaCamera::kindCastMaps;
        if (!executing()) break;
        Bitmap* d = directions.get();
        if (!d) break;
        // A map that was left out counts as matching. With a 64 by 32 directions map, a 64 by 64
        // positions map is refused, while no positions map passes.
        auto sameSize = [d](Bitmap* b) {
            return !b || (b->width() == d->width() && b->height() == d->height());
        };
        if (!sameSize(positions.get()) || !sameSize(weights.get())) {
            throwError("Position,direction and weight maps size must match");
            break;
        }
        // One pixel of the picture for each pixel of the directions map.
        size = vec2d(static_cast<float>(d->width()), static_cast<float>(d->height()));
        camera.directionsMap = directions;
        camera.positionsMap = positions;
        camera.weightsMap = weights;
        break;
    }
    case camMove:
        help(*this, "Changes camera position and rotation without camera mode change.");
        // The copy has to come before posOri, which writes into the camera; the other way round
        // the copy would wipe out the new placement.
        if (executing()) camera = view->cd;
        posOri();
        break;
    case camRotate: {
        help(*this, "Rotates camera without camera mode change.");
        if (executing()) camera = view->cd;
        axis axes = get_axis();
        storeMeta(ParserInterface::metaName, "ori");
        if (executing()) camera.ori = axes;
        break;
    }
    // Despite the word, the vector is the new position and not a step from the old one: after a
    // move to (7, 8, 9), 'camera shift (0, 0, 1)' leaves the camera at (0, 0, 1). The orientation
    // is kept.
    case camShift: {
        help(*this, "Changes camera position without camera mode change.");
        if (executing()) camera = view->cd;
        vec pos = get_vec();
        storeMeta(ParserInterface::metaName, "pos");
        if (executing()) camera.pos = pos;
        break;
    }
    default:
        return;
    }
    // Asked again here because an argument or a check above may have failed since the start. The
    // branches that call throwError and break rely on this test to keep their camera from being
    // installed.
    if (!executing()) return;
    installCamera(*this, camera, size, tokens().s_cams.keywordText(static_cast<unsigned long>(id)));
}

// The kind, the size and the finished camera are checked in that order, and the view is written
// only after all three pass. The caller's camera is changed on the way, as it takes the size, and
// the parser must have a current view.
void installCamera(VornScriptParser& p, MetaCamera& camera, vec2d size, const char* kindWord) {
    // Refused now rather than when a render finds it cannot make the camera.
    if (!MetaCamera::kindBuilt(camera.kind)) {
        t_string message("Camera kind '");
        message += kindWord ? kindWord : "";
        message += "' is not available in this build";
        p.throwError(message.c_str());
        return;
    }
    if (!usableSize(p, size)) return;
    camera.setRenderSize(truncateToInt(size.x), truncateToInt(size.y));
    if (!usableCamera(p, camera)) return;
    RenderView* view = p.view();
    // The size is already in the copied description, but the view has to be told as well: its own
    // setRenderSize also drops the buffers made for the earlier size.
    view->cd = camera;
    view->setRenderSize(truncateToInt(size.x), truncateToInt(size.y));
}

// A handled command returns resultDone even when its statement failed, since errors travel through
// throwError and not through this result.
int parseViewCommand(VornScriptParser& p, int id) {
    if (id == cmdView) {
        help(p, helpView);
        p.parseView();
        return VornScriptParser::resultDone;
    }
    if (id == cmdCamera) {
        help(p, helpCamera);
        // Sent once here for every camera word, so the branches of parseCamera send none. It goes
        // out before the arguments are read, so the preview is paused even if the statement then
        // fails.
        p.currentPreviewerNotify(4, 0);
        p.parseCamera();
        return VornScriptParser::resultDone;
    }
    return 0;
}
