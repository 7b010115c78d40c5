// The final-gather values the surfaces copy when made, and the warning when one changes later.
#include "commands/gather_copies.h"

#include "instance/vorn_script_parser.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "render/settings_snapshots.h"
#include "render/wsettings.h"
#include "scene/object_holder.h"
#include "scene/scene_holder.h"

// Snapshots the settings that surfaces take over when made, files such snapshots with the current
// group, and later checks them against the settings to warn about values given too late. A caller
// takes one snapshot with gatherSettingsNow before a statement runs and passes it to
// sayGatherCopiesKept afterwards, which compares it with a fresh one. The records in each group's
// gatherCopies link the two halves: noteGatherCopy appends to them and the warning counts them.
// Both do nothing while the parser is not executing.
GatherSettingsCopy gatherSettingsNow(wsettings const& settings) {
    SettingsFinalGather const fg(settings);
    SettingsPhotonSurface const ps(settings);
    GatherSettingsCopy c;
    c.uses = GatherSettingsCopy::usesRays | GatherSettingsCopy::usesRaysPresampled |
             GatherSettingsCopy::usesCache | GatherSettingsCopy::usesCornerSamples;
    c.rays = fg.rays;
    c.raysPresampled = fg.raysPresampled;
    c.backgroundHitDistance = fg.gradientBackgroundHitDistance;
    c.sideThreshold = fg.gradSidethreshold;
    c.raysNMultiplier = fg.raysNMultiplier;
    c.cornerSamples = ps.cornerSamples;
    return c;
}

void noteGatherCopy(VornScriptParser& p, int uses) {
    if (!uses || !p.executing()) return;
    ObjectHolder* group = p.currentHolder();
    if (!group) return;
    GatherSettingsCopy c = gatherSettingsNow(p.sett());
    // The snapshot arrives with all Uses bits set; narrowing them keeps this surface out of the
    // counts for settings it does not use.
    c.uses = uses;
    group->gatherCopies.push_back(c);
}

void sayGatherCopiesKept(VornScriptParser& p, GatherSettingsCopy const& before) {
    if (!p.executing()) return;
    GatherSettingsCopy const now = gatherSettingsNow(p.sett());
    int const changed = before.differences(now);
    // Giving a setting the value it already had ends here, before any group is walked.
    if (!changed) return;
    // The irradiance cache's three values are one Uses bit, but three settings to name.
    struct Setting {
        char const* name;
        int bit;
        // Kept per setting because the shared cache bit cannot tell which of its three values
        // moved.
        bool changed;
    };
    Setting const settings[] = {
        {"fg rays", GatherSettingsCopy::usesRays, (changed & GatherSettingsCopy::usesRays) != 0},
        {"fg raysPresampled", GatherSettingsCopy::usesRaysPresampled,
         (changed & GatherSettingsCopy::usesRaysPresampled) != 0},
        {"fg gradients4", GatherSettingsCopy::usesCache,
         before.backgroundHitDistance < now.backgroundHitDistance ||
             before.backgroundHitDistance > now.backgroundHitDistance},
        {"fg gradSidethreshold", GatherSettingsCopy::usesCache,
         before.sideThreshold < now.sideThreshold || before.sideThreshold > now.sideThreshold},
        {"fg raysNMultiplier", GatherSettingsCopy::usesCache, before.raysNMultiplier != now.raysNMultiplier},
        {"fg pmCorner", GatherSettingsCopy::usesCornerSamples,
         (changed & GatherSettingsCopy::usesCornerSamples) != 0},
    };
    for (Setting const& s : settings) {
        if (!s.changed) continue;
        // Surfaces whose copy already equals the new value lose nothing.
        unsigned long keep = 0;
        // If rays go from 100 to 200 while two copies hold 100 and one holds 200, keep ends at 2.
        for (SceneHolder::GroupElement* e = p.sc().sh().firstGroup(); e; e = e->next)
            if (e->group)
                for (GatherSettingsCopy const& c : e->group->gatherCopies)
                    if ((c.uses & s.bit) && (c.differences(now) & s.bit)) ++keep;
        // Stays silent when no surface holds an outdated copy, as when the setting comes before
        // the surfaces.
        if (!keep) continue;
        p.pout() << "**! '" << s.name << "' changed after surfaces that use it were made: " << keep
                 << (keep == 1 ? " of them keeps the value it" : " of them keep the value they")
                 << " copied when made; give it before the surfaces" << pgtsEndLine;
    }
}
