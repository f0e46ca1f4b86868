// Building many HistoryRow values at once: their texts go into blocks of
// tens of kilobytes, shared by the rows in them, instead of a piece of
// memory each.
#pragma once
#include <cstddef>

#include "slurm_api/backend.h"

namespace kelvane {

// Not thread-safe; the rows it made may go anywhere (their blocks are
// counted atomically).
class HistoryRowArena {
public:
    HistoryRowArena() = default;
    HistoryRowArena(const HistoryRowArena&) = delete;
    HistoryRowArena& operator=(const HistoryRowArena&) = delete;
    ~HistoryRowArena() { reset(); }

    // A row with these texts, in the block being filled (a new one when it
    // is full; a row too large for a block gets one of its own).
    HistoryRow make(const HistoryRow::Fields& fields);
    // Lets go of the block being filled: it goes when its rows do.
    void reset() noexcept;
    // Bytes of the blocks made since the arena was built or the count was
    // last started again.
    size_t made() const { return made_; }
    void restart_count() { made_ = 0; }

    // A row in a block of its own, of its exact size.
    static HistoryRow single(const HistoryRow::Fields& fields);

private:
    HistoryRow::Block* block_ = nullptr;
    size_t used_ = 0;  // bytes of the block's room taken
    size_t room_ = 0;
    size_t made_ = 0;
};

}  // namespace kelvane
