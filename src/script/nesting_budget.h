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
#include <cstdint>

class NestingBudget {
public:
    // The levels one thread may nest. A level costs at most a few kilobytes of stack in a
    // release build; the stack check below covers builds with larger frames.
    static constexpr int maxLevels = 3000;
    // A level is refused when less than this much of the thread's stack is left: the handler
    // between two levels (messages, allocations, library calls) runs in it.
    static constexpr size_t stackReserve = 512u * 1024u;

    // Enters one level; exceeded() tells whether the level went past the budget. The level is
    // left by the destructor in either case. Inline: every expression step enters a level.
    NestingBudget() {
        exceeded_ = ++threadLevels_ > maxLevels;
        if (!exceeded_) {
            // The stack grows downwards on every target we build for. The floor reads as the
            // highest address until it is looked up (every level is below it then), and as 0
            // where the stack is unknown.
            char probe = 0;
            const uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
            if (here < threadStackFloor_) exceeded_ = here < lookUpStackFloor();
        }
    }
    ~NestingBudget() { --threadLevels_; }
    NestingBudget(const NestingBudget&) = delete;
    NestingBudget& operator=(const NestingBudget&) = delete;

    bool exceeded() const { return exceeded_; }

    // The levels entered on the calling thread.
    static int levels() { return threadLevels_; }

private:
    // Looks up (once per thread) and returns the lowest stack address a level may use; 0 when
    // the thread's stack is unknown.
    static uintptr_t lookUpStackFloor();

    static inline thread_local int threadLevels_ = 0;
    static inline thread_local uintptr_t threadStackFloor_ = UINTPTR_MAX;
    static inline thread_local bool threadStackKnown_ = false;

    bool exceeded_;
};
