// Script chunks carried inside scene files come from whoever made the file: while one runs, the
// thread may not write files or open network names, the commands that start instances, serve
// the network or run host commands are refused, and so is every statement that names where later
// output goes (the render's picture, a post-processor's saved buffer, the log): that would let
// the file choose what the user's next render overwrites. Each refusal is a "!!! " message. The
// environment variable VORN_LWSC_SCRIPTS_UNRESTRICTED set to "1" lifts the restriction (the file
// cannot set it itself).
#pragma once

#include "cext/cext_fsm.h"
#include "core/t_string.h"

class winstance;
class VornScriptParser;

class EmbeddedScriptGuard : public cextOpenRestriction {
public:
    static constexpr const char* settingName = "VORN_LWSC_SCRIPTS_UNRESTRICTED";

    // Restricts the calling thread (unless the setting allows everything) for the guard's life.
    explicit EmbeddedScriptGuard(winstance& w);
    ~EmbeddedScriptGuard() override;
    EmbeddedScriptGuard(const EmbeddedScriptGuard&) = delete;
    EmbeddedScriptGuard& operator=(const EmbeddedScriptGuard&) = delete;

    void refused(char const* path, bool writing) override;

    static bool unrestricted();
    // True while a chunk of the instance runs under the restriction.
    static bool restricted(winstance const& w);
    // The refusal of an act ("use command 'net'", "open the URL 'x'"), without the marker.
    static t_string refusal(const char* act, const char* what);
    // Prints the refusal of an act as a "!!! " line.
    static void report(winstance const& w, const char* act, const char* what);
    // Whether the statement being executed may name the file that later output goes to; false,
    // with the statement failed, inside a restricted chunk. True when not executing.
    static bool mayChooseOutput(VornScriptParser& p, const char* act, const char* name);

private:
    winstance& w;
    cextOpenRestriction* previous = nullptr;
    bool active;
};
