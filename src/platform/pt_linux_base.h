// The text base of this platform: the main stream is standard output, routed
// to the interrupt signal, when the root's "stdio" flag is set.
#pragma once

#include "platform/pt_base.h"

class MultLinux;

class PTLinuxBase : public PTBase {
public:
    explicit PTLinuxBase(MultLinux& root);
    PGTextStream* getMainStream() override;
    bool supportsUnicode() const override;

private:
    MultLinux& linuxRoot_;
};
