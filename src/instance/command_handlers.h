// The handlers of the script commands, by topic. The commands build on the instance, so their
// library sits above the interpreter and registers its handlers at start-up
// (registerScriptCommands); the interpreter's dispatch keeps the command numbers, the groups and
// the order in which a group asks its topics. Until the handlers are registered every command
// statement fails with an error that says so.
#pragma once

class VornScriptParser;

struct ScriptCommandHandlers {
    // A topic's handler: the statement result, or 0 for a command number it does not handle.
    using Topic = int (*)(VornScriptParser& p, int id);
    // A single command that reads its own arguments and ends its statement.
    using Statement = void (*)(VornScriptParser& p);

    Topic settings;           // `sett`, asked first in the first group
    Topic general;            // control flow, declarations, script files, instances, services, groups
    Topic view;               // views and cameras
    Topic previewer;          // `pv`
    Topic sceneContent1;      // objects, shapes, blends, textures, surfaces, mappings
    Topic sceneContent2;      // light and shape-selection declarations, selection operations
    Topic sceneContent4;      // light portals and fibre packs
    Topic sceneNodes;         // background, environment, post-processing
    Topic vertexMaps;         // the vertex-map commands
    Topic reference;          // console and command reference
    Topic lightWave;          // `lw`
    Topic compute;            // `gpGpu`
    Topic rayCast;            // ray casts
    Topic anim;               // the animated scene
    Topic openCl;             // OpenCL
    Topic meshOptions;        // `meshes`
    Topic functions;          // function declarations and calls
    Statement photonMaps;     // `pm`
    Statement finalGathering; // `fg`
    Statement bitmap;         // `bitmap`
    Statement bitmapData;     // `bitmapData`
    Statement bitmapOp;       // `bitmapOp`
};

// The registered handlers; null while none are registered.
const ScriptCommandHandlers* scriptCommandHandlers();
void setScriptCommandHandlers(const ScriptCommandHandlers* handlers);
