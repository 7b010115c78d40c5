// A render instance of a host application. Its text streams and pixel frames are the
// library-mode proxies, so everything it writes or shows reaches the host as events; the host
// shows them its own way or hands them back to processMessage, which carries them out on the
// process's real console streams and frames.
#pragma once

#include "instance/host_mt.h"
#include "instance/host_port.h"
#include "platform/lib_bridge_events.h"

class winstance;

// What a host needs before its first instance or thread group: the platform root and the module
// registry (whose threads module makes the groups). False when the platform cannot start.
bool libraryGlobalInit();
class VornScriptParser;
class PTBaseDLL;
class PXBaseDLL;
class PGTextStream;

// What a render instance sees of its host.
class VornLibraryInstanceBase {
public:
    VornLibraryInstanceBase(VornLibraryPort* port, Vorn::Instance* host)
        : library(host ? host->library : nullptr), host(host), port(port) {}

    // The directory the host loaded the library from; null when the host names none.
    char const* libraryDir() const { return library ? library->getLibraryDir() : nullptr; }

    Vorn::Library* library;
    winstance* instance = nullptr;      // owned
    VornScriptParser* parser = nullptr; // owned
    Vorn::Instance* host;
    VornLibraryPort* port;
};

class VornLibraryInstance : public VornLibraryInstanceBase, public LibraryEventTarget {
public:
    // Builds the render instance over the process's platform root with the proxy bases (its
    // stream and frame come from the host when first needed) and counts it in the port.
    VornLibraryInstance(VornLibraryPort* port, Vorn::Instance* host);
    VornLibraryInstance(VornLibraryInstance const&) = delete;
    VornLibraryInstance& operator=(VornLibraryInstance const&) = delete;
    virtual ~VornLibraryInstance();

    // Fills in the sender and the user data and calls the host's event callback (nothing when the
    // host has none).
    void sendEvent(Vorn::EventData& e) override;
    // Carries one event out on the process's own streams and frames.
    void processMessage(Vorn::EventData& e);

    PTBaseDLL* textBase = nullptr;
    PXBaseDLL* pixelBase = nullptr;
    VornLibraryThreadsCallbacks threadHooks;
    // The process's main stream while a stream request was answered with it.
    PGTextStream* mainStream = nullptr;
};
