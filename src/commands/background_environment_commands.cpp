// The scene-wide nodes set by command: the background (25), the environment (37) and the
// post-processing applied to every rendered image (73); and the view's post-processing of the
// image it holds. The descriptions are read by the scene-description readers.
#include "core/use_counted.h"
#include "commands/scene_content_commands.h"
#include "instance/vorn_script_parser.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/shader_node.h"
#include "script/command_numbers.h"

namespace {

// The background statement's node becomes the scene's background. A background light made by
// `lightAdd background` stays the background's light while the statement names that light's own
// node (`background shader n`): they remain one sky, which every renderer counts once. Any other
// background leaves the light as a sky light of its own, lighting the scene beside the new
// background, whose light the rays that meet it bring as well; the user hears of it once, as it
// happens.
void setSceneBackground(VornScriptParser& p, MShaderNode* node) {
    Scene& scene = p.sc();
    Light* light = scene.backgroundLight();
    if (light && node && node == scene.backgroundNode()) {
        scene.setBackground(node, light);
        return;
    }
    if (light)
        p.pout() << "**! The scene now has a sky light apart from its background: the light of "
                    "'lightAdd background' still lights it, and the new background lights it too "
                    "(write 'background shader n' with the light's own node n to keep one sky)"
                 << pgtsEndLine;
    scene.setBackground(node, nullptr);
}

} // namespace

int parseSceneNodeCommand(VornScriptParser& p, int id) {
    SceneContentParsers* cp = sceneContentParsers();
    if (!cp) return 0;
    switch (id) {
    case cmdBackground: {
        p.storeMeta(ParserInterface::metaDescription, "Changes scene background");
        p.previewersNotify(17, 0);
        MShaderNode* node = cp->parseBackground(p);
        if (p.executing()) setSceneBackground(p, node);
        return VornScriptParser::resultDone;
    }
    case cmdEnvironment: {
        // Preview threads read the compiled environment that the change drops: they pause first.
        p.previewersNotify(17, 0);
        MShaderNode* node = cp->parseEnvironment(p);
        if (p.executing()) p.sc().setEnvironment(node);
        return VornScriptParser::resultDone;
    }
    case cmdPostProcess: {
        p.storeMeta(ParserInterface::metaDescription, "Sets render image postprocessing filter");
        MShaderNode* node = cp->parsePosts(p);
        // The previews apply the node being replaced: they pause while it goes.
        p.previewersNotify(0, 0);
        if (p.executing() && node) p.sc().setPostProcessor(node);
        return VornScriptParser::resultDone;
    }
    default:
        return 0;
    }
}

void parseViewPostProcess(VornScriptParser& p) {
    SceneContentParsers* cp = sceneContentParsers();
    if (!cp) {
        if (p.executing()) p.throwError("Command 'view postProcess' is not available in this build");
        return;
    }
    MShaderNode* node = cp->parsePosts(p);
    if (!node) return;
    // The node lives for this statement only (unless a symbol holds it too).
    UseHold<MShaderNode> hold(node);
    if (!p.executing()) return;
    // Preview threads write the image being processed: they pause first.
    p.previewersNotify(0, 0);
    RenderView* v = p.view();
    BitmapMultiChannel* screen = v ? v->screen() : nullptr;
    if (!screen) {
        p.pout() << "**! No image in view buffer" << pgtsEndLine;
        return;
    }
    node->postProcess(screen, v->xtras());
    v->update();
}
