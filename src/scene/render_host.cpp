// The renderer's view of the running instance: its build texts and the platform pass-throughs.
#include "scene/render_host.h"

#include "platform/mult_base.h"

// Supplies constant build texts and forwards the clock, the sleep and the platform name to root_,
// which must point to a live object whenever one of these is called.
const char* const RenderHost::buildDate = "Sep 17 2017 09:12:42";
const char* const RenderHost::buildBus = "64bit";
const int RenderHost::buildBusWidth = 64;
const char* const RenderHost::buildEndian = "LE";
const char* const RenderHost::buildCompiler = "Apple Clang 8.0";
// Repeats the texts of buildDate and buildCompiler as a literal, so a change to either has to be
// made here too.
const char* const RenderHost::buildCompilerStamp =
    "compiled='Sep 17 2017 09:12:42' compiler='Apple Clang 8.0'";
const char* const RenderHost::buildFeaturesString = "RayTrace PhotonMaps OpenCL Anim LWO LWSC ";

uint32_t RenderHost::clock() const {
    return root_->clock();
}

void RenderHost::sleep(int milliseconds) const {
    root_->wait(milliseconds);
}

const char* RenderHost::platformname() const {
    return root_->name();
}
