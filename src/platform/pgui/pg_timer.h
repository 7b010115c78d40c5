// Timers of a frame: each running timer has a thread of its own that calls the frame's
// responder's timer() after each period, once or repeatedly, until it is stopped.
#pragma once

#include "core/threads.h"
#include "platform/pg_object.h"
#include "platform/pg_thread.h"

#include <cstdint>

class PGFrame;
class PGThreadTimer;

class PGTimer : public PGObject {
public:
    explicit PGTimer(PGFrame* frame) : frame_(frame) {}
    // Empties its slot of the frame's table, when the table still marks it used.
    ~PGTimer() override;

    // Starts calling after each period (repeat 0: once); true when the thread started.
    virtual bool setTimer(int period, char repeat) = 0;
    virtual void stopTimer() = 0;

    PGFrame* frame() const { return frame_; }
    static constexpr uint64_t noSlot = ~uint64_t(0);
    uint64_t slot() const { return slot_; }
    void setSlot(uint64_t slot) { slot_ = slot; }

private:
    PGFrame* frame_;
    uint64_t slot_ = noSlot;
};

class pgThreadTimerRunnable : public pgRunnable {
public:
    pgThreadTimerRunnable(PGThreadTimer* timer, int period, char repeat);
    ~pgThreadTimerRunnable() override;
    void run() override;

    _c_mutex mutex;
    PGThreadTimer* timer;
    int period;
    unsigned char running = 1;
    unsigned char repeat;

    // The runnable whose run() is on this thread, if any.
    static pgThreadTimerRunnable* current();
};

class PGThreadTimer : public PGTimer {
public:
    explicit PGThreadTimer(PGFrame* frame) : PGTimer(frame) {}
    ~PGThreadTimer() override;

    bool setTimer(int period, char repeat) override;
    // Waits until the timer's thread has ended, except when called from the timer's own call:
    // that thread cannot wait for itself, so it only stops further calls and the thread ends
    // on its own after the call returns (it is waited for at the next start, stop or
    // destruction from elsewhere).
    void stopTimer() override;
    bool running() const { return runnable_ != nullptr; }
    pgThreadTimerRunnable* runnable() const { return runnable_; }

private:
    void reapRetired();

    pgThreadTimerRunnable* runnable_ = nullptr;
    pgThreadTimerRunnable* retired_ = nullptr;
};
