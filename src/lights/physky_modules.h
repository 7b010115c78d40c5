// The two physical sky models as modules of the registry (sky slots). They carry no state: their
// presence tells the program and the user (about text) that the models are built in.
#pragma once

#include "core/module.h"

class ModPhySkyPreetham : public ::module {
public:
    void destroy() override { delete this; }
    char const* name() override { return "physky"; }
    char const* description(char*) override {
        return "A. J. Preetham, P. Shirley, B. Smits: A Practical Analytic Model for Daylight "
               "(SIGGRAPH 1999)";
    }
};

class ModPhySkyHosek : public ::module {
public:
    void destroy() override { delete this; }
    char const* name() override { return "physky2"; }
    char const* description(char*) override {
        return "L. Hosek, A. Wilkie: An Analytic Model for Full Spectral Sky-Dome Radiance "
               "(SIGGRAPH 2012)";
    }
};
