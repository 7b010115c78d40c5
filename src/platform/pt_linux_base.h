// The text base of this platform: the main stream is the terminal console, or
// plain standard output when the root's "stdio" flag is set; either way the
// interrupt signal (Control-C) is routed to it.
#pragma once

#include "platform/pt_base.h"

class MultLinux;

class PTLinuxBase : public PTBase {
public:
    explicit PTLinuxBase(MultLinux& root);
    // The terminal console.
    PGTextStream* createStream() override;
    PGTextStream* getMainStream() override;
    bool supportsUnicode() const override;

private:
    MultLinux& linuxRoot_;
};
