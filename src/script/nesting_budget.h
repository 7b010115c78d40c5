// One nesting budget for everything that recurses while a script runs on a thread: expression
// steps, statement sections (braces, if, for, while, included files, parsed strings), function
// calls and the text conversions of functions and objects. Each of them runs inside the others
// (a function body parses expressions that call functions that parse sections ...), so separate
// limits would multiply; one shared count keeps the worst case well inside the thread's stack.
//
// Besides the count, every level checks what is left of the thread's stack, so that a thread
// with a small stack (or a build whose frames are much larger) stops cleanly as well.
#pragma once

#include <cstddef>

class NestingBudget {
public:
    // The levels one thread may nest. A level costs at most a few kilobytes of stack in a
    // release build; the stack check below covers builds with larger frames.
    static constexpr int maxLevels = 3000;
    // A level is refused when less than this much of the thread's stack is left: the handler
    // between two levels (messages, allocations, library calls) runs in it.
    static constexpr size_t stackReserve = 512u * 1024u;

    // Enters one level; exceeded() tells whether the level went past the budget. The level is
    // left by the destructor in either case.
    NestingBudget();
    ~NestingBudget();
    NestingBudget(const NestingBudget&) = delete;
    NestingBudget& operator=(const NestingBudget&) = delete;

    bool exceeded() const { return exceeded_; }

    // The levels entered on the calling thread.
    static int levels();

private:
    bool exceeded_;
};
