// Script chunks carried inside scene files come from whoever made the file: while one runs, the
// thread may not write files or open network names, and the commands that start instances, serve
// the network or run host commands are refused, each with a "!!! " message. The environment
// variable VORN_LWSC_SCRIPTS_UNRESTRICTED set to "1" lifts the restriction (the file cannot set it
// itself).
#pragma once

#include "cext/cext_fsm.h"

class winstance;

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
    // The refusal message of an act ("use command 'net'", "open URL 'x'").
    static void report(winstance const& w, const char* act, const char* what);

private:
    winstance& w;
    cextOpenRestriction* previous = nullptr;
    bool active;
};
