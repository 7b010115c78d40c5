// Frame timers: the thread of each running timer calling the responder after each period.
#include "platform/pgui/pg_timer.h"

#include "platform/mult_base.h"
#include "platform/pgui/pg_frame.h"

namespace {
thread_local pgThreadTimerRunnable* runningHere = nullptr;
}

PGTimer::~PGTimer() {
    if (frame_ && slot_ != noSlot) frame_->timers().release(slot_);
}

pgThreadTimerRunnable::pgThreadTimerRunnable(PGThreadTimer* timer, int period, char repeat)
    : timer(timer), period(period), repeat(static_cast<unsigned char>(repeat)) {
    mutex.init();
}

pgThreadTimerRunnable::~pgThreadTimerRunnable() = default;

pgThreadTimerRunnable* pgThreadTimerRunnable::current() {
    return runningHere;
}

void pgThreadTimerRunnable::run() {
    runningHere = this;
    mutex.lock();
    MultBase* root = nullptr;
    if (running) {
        PGThread* thread = timer->frame()->thread();
        PGBase* base = thread ? thread->base() : nullptr;
        root = base ? &base->root() : nullptr;
    }
    mutex.unlock();
    for (bool go = root != nullptr; go;) {
        root->wait(period);
        mutex.lock();
        if (running) {
            timer->frame()->responder()->timer(timer);
            // A stop during the call (the call's own stop included) ends the thread now.
            go = running && repeat;
        } else {
            go = false;
        }
        mutex.unlock();
    }
    runningHere = nullptr;
}

PGThreadTimer::~PGThreadTimer() {
    stopTimer();
}

bool PGThreadTimer::setTimer(int period, char repeat) {
    stopTimer();
    pgThreadTimerRunnable* r = new pgThreadTimerRunnable(this, period, repeat);
    runnable_ = r;
    PGThread* thread = frame() ? frame()->thread() : nullptr;
    PGBase* base = thread ? thread->base() : nullptr;
    if (!base || !base->spawnThread(*r)) {
        runnable_ = nullptr;
        delete r;
        return false;
    }
    return true;
}

void PGThreadTimer::reapRetired() {
    // A thread that stopped itself ends once its call returns; it is waited for here, from
    // any thread but its own.
    if (!retired_ || retired_ == pgThreadTimerRunnable::current()) return;
    retired_->waitStop();
    delete retired_;
    retired_ = nullptr;
}

void PGThreadTimer::stopTimer() {
    reapRetired();
    pgThreadTimerRunnable* r = runnable_;
    if (!r) return;
    runnable_ = nullptr;
    if (r == pgThreadTimerRunnable::current()) {
        // Inside this timer's own call, which holds the mutex: waiting for the thread would
        // wait for ourselves.
        r->running = 0;
        retired_ = r;
        return;
    }
    r->mutex.lock();
    r->running = 0;
    r->mutex.unlock();
    r->waitStop();
    delete r;
}
