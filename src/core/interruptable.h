// A condition that a long task asks whether it should stop what it is doing.
#pragma once

class Interruptable {
public:
    virtual ~Interruptable() = default;
    virtual bool interrupted() = 0;
};
