// Key and mouse timing: how long each key (or mouse button) has spent released and pressed,
// in milliseconds of the platform root's clock, and snapshots of those totals for a list of
// keys. Counters and snapshots take no lock: their owner changes and reads them on one thread.
#pragma once

#include "platform/pg_object.h"
#include "platform/pgui/pg_types.h"

class MultBase;

class PGKeyTimeCounter : public PGObject {
public:
    struct Entry {
        int32_t up = 0, down = 0; // totals
        int32_t lastChange = 0;   // clock of the last change
        unsigned char state = 0;  // 0 released, 1 pressed
    };

    PGKeyTimeCounter(int n, MultBase const& root);
    ~PGKeyTimeCounter() override;
    PGKeyTimeCounter(PGKeyTimeCounter const&) = delete;
    PGKeyTimeCounter& operator=(PGKeyTimeCounter const&) = delete;

    // Records that the key is now in the state; a repeated state changes nothing. Keys
    // outside the counter are ignored.
    void keyState(int key, char state);
    // Restarts every entry at the current time.
    void clear();

    int32_t now() const;
    int count() const { return n_; }
    // Null for a key outside the counter.
    Entry const* entry(int key) const { return key >= 0 && key < n_ ? &entries_[key] : nullptr; }

private:
    MultBase* root_;
    Entry* entries_;
    int n_;
};

class pgKeyTimeInfo {
public:
    struct Record {
        int32_t baseUp = 0, baseDown = 0, up = 0, down = 0;
    };

    pgKeyTimeInfo() = default;
    pgKeyTimeInfo(pgKeyTimeInfo const&) = delete;
    pgKeyTimeInfo& operator=(pgKeyTimeInfo const&) = delete;
    virtual ~pgKeyTimeInfo();

    // Refreshes every record from the counter; the baseline is taken while its up total is 0.
    virtual void update(PGKeyTimeCounter const& counter);
    // Lists n keys (codes to be filled in), records zero.
    virtual void alloc(int n);
    // Lists the codes of a 0-terminated list.
    virtual void copy(int* keys);

    int count() const { return n_; }
    int* keys() const { return keys_; }
    Record const& record(int i) const { return records_[i]; }
    // Milliseconds listed key i has been held since the baseline.
    int32_t heldSinceBaseline(int i) const { return records_[i].down - records_[i].baseDown; }

protected:
    Record* records_ = nullptr;
    int* keys_ = nullptr;
    int n_ = 0;
};

class PGKeyTimeInfo : public PGObject, public pgKeyTimeInfo {
public:
    // Keys 0 .. n - 1.
    explicit PGKeyTimeInfo(int n);
    // The codes of a 0-terminated list.
    explicit PGKeyTimeInfo(int* keys);
};

class pgMouseTimeInfo {
public:
    pgMouseTimeInfo();
    virtual ~pgMouseTimeInfo() = default;
    // Stores the position, then refreshes the three button records.
    virtual void update(pgPoint const& position, PGKeyTimeCounter const& counter);

    pgKeyTimeInfo buttons; // left, middle, right
    pgPoint position;
};

class PGMouseTimeInfo : public PGObject, public pgMouseTimeInfo {};
