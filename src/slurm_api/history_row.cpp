/*
 * Stores each row's fields as one record inside a reference-counted block: a width byte, one
 * cumulative end offset per field, then the concatenated texts. HistoryRowArena packs small rows
 * one after another into shared blocks of just under 64 KiB, and each row holds one count on its
 * block. Large rows, rows built directly and edited rows get an exact-size block through single.
 * Copying a row adds a count, and the last holder to let go frees the block.
 */
#include "slurm_api/history_row.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace kelvane {

// Header of one allocation whose row bytes follow it directly, which is why room() points just
// past it; refs starts at 1 for whoever made the block.
struct HistoryRow::Block {
    std::atomic<uint32_t> refs{1};

    char* room() noexcept { return reinterpret_cast<char*>(this + 1); }

    static Block* make(size_t room) { return new (::operator new(sizeof(Block) + room)) Block; }
    static void hold(Block* b) noexcept {
        if (b) b->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void let_go(Block* b) noexcept {
        // acq_rel ensures the holder dropping the last count sees every other holder's writes
        // before the block is destroyed.
        if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            b->~Block();
            ::operator delete(b);
        }
    }
};

namespace {

// Room of one shared block: a few hundred rows.
constexpr size_t BLOCK_ROOM = (size_t{64} << 10) - 64;
// A row larger than this gets a block of its own.
constexpr size_t LARGE_ROW = BLOCK_ROOM / 4;

size_t text_bytes(const HistoryRow::Fields& fields) {
    size_t n = 0;
    for (std::string_view f : fields) n += f.size();
    return n;
}

// The width covers the largest end offset: 300 text bytes exceed 255, so each end takes 2 bytes
// and row_bytes(300) is 1 + 2 per field + 300.
size_t offset_width(size_t texts) { return texts <= UINT8_MAX ? 1 : texts <= UINT16_MAX ? 2 : 4; }

size_t row_bytes(size_t texts) { return 1 + HistoryRow::FIELDS * offset_width(texts) + texts; }

// Writes the row's bytes (see HistoryRow) at `at`.
void write_row(char* at, const HistoryRow::Fields& fields, size_t texts) {
    const size_t width = offset_width(texts);
    at[0] = static_cast<char>(width);
    char* ends = at + 1;
    char* out = ends + HistoryRow::FIELDS * width;
    size_t end = 0;
    for (size_t i = 0; i < HistoryRow::FIELDS; ++i) {
        // Empty fields skip memcpy, but their end is still recorded, so field i spans from the
        // previous end to ends[i].
        if (!fields[i].empty()) std::memcpy(out + end, fields[i].data(), fields[i].size());
        end += fields[i].size();
        if (width == 1) {
            ends[i] = static_cast<char>(end);
        } else if (width == 2) {
            const auto v = static_cast<uint16_t>(end);
            std::memcpy(ends + 2 * i, &v, 2);
        } else {
            const auto v = static_cast<uint32_t>(end);
            std::memcpy(ends + 4 * i, &v, 4);
        }
    }
}

}  // namespace

HistoryRow HistoryRowArena::single(const HistoryRow::Fields& fields) {
    const size_t texts = text_bytes(fields);
    // A row whose texts are all empty gets no block at all.
    if (texts == 0) return {};
    HistoryRow::Block* block = HistoryRow::Block::make(row_bytes(texts));
    write_row(block->room(), fields, texts);
    return HistoryRow(block, block->room());
}

HistoryRow HistoryRowArena::make(const HistoryRow::Fields& fields) {
    const size_t texts = text_bytes(fields);
    if (texts == 0) return {};
    const size_t bytes = row_bytes(texts);
    // Large rows still count toward made_ but would waste a shared block, so they get one of their
    // own.
    if (bytes > LARGE_ROW) {
        made_ += sizeof(HistoryRow::Block) + bytes;
        return single(fields);
    }
    // The fresh block is made before reset, so a failed allocation leaves the arena unchanged.
    // reset drops only the arena's count, and the old block lives on while its rows do.
    if (!block_ || room_ - used_ < bytes) {
        HistoryRow::Block* fresh = HistoryRow::Block::make(BLOCK_ROOM);
        made_ += sizeof(HistoryRow::Block) + BLOCK_ROOM;
        reset();
        block_ = fresh;
        room_ = BLOCK_ROOM;
    }
    char* at = block_->room() + used_;
    write_row(at, fields, texts);
    used_ += bytes;
    // Each returned row holds its own count; the arena's count from make keeps the block alive
    // until reset.
    HistoryRow::Block::hold(block_);
    return HistoryRow(block_, at);
}

void HistoryRowArena::reset() noexcept {
    HistoryRow::Block::let_go(block_);
    block_ = nullptr;
    used_ = room_ = 0;
}

// ------------------------------------------------------------ HistoryRow

HistoryRow::HistoryRow(std::string_view job_id, std::string_view job_name, std::string_view partition,
                       std::string_view state, std::string_view elapsed, std::string_view total_cpu,
                       std::string_view max_rss, std::string_view exit_code)
    : HistoryRow(Fields{job_id, job_name, partition, state, elapsed, total_cpu, max_rss, exit_code}) {}

HistoryRow::HistoryRow(const Fields& fields) : HistoryRow(HistoryRowArena::single(fields)) {}

HistoryRow::HistoryRow(const HistoryRow& other) noexcept : block_(other.block_), row_(other.row_) {
    Block::hold(block_);
}

HistoryRow& HistoryRow::operator=(const HistoryRow& other) noexcept {
    Block* const block = other.block_;  // `other` may be this row
    const char* const row = other.row_;
    // Holding the new block before releasing the old one keeps a shared block, or this very row,
    // from being freed in between.
    Block::hold(block);
    let_go();
    block_ = block;
    row_ = row;
    return *this;
}

HistoryRow& HistoryRow::operator=(HistoryRow&& other) noexcept {
    // The moved-from row is left empty, so its destructor releases nothing.
    if (this != &other) {
        let_go();
        block_ = other.block_;
        row_ = other.row_;
        other.block_ = nullptr;
        other.row_ = nullptr;
    }
    return *this;
}

HistoryRow::~HistoryRow() { let_go(); }

void HistoryRow::let_go() noexcept {
    Block::let_go(block_);
    block_ = nullptr;
    row_ = nullptr;
}

HistoryRow::Fields HistoryRow::fields() const noexcept {
    Fields f;
    for (size_t i = 0; i < FIELDS; ++i) f[i] = field(i);
    return f;
}

void HistoryRow::set_total_cpu(std::string_view text) {
    // The views in f point into this row's block, which stays alive until the assignment below has
    // the new copy.
    Fields f = fields();
    f[5] = text;
    *this = HistoryRowArena::single(f);  // built before the old texts go
}

void HistoryRow::set_max_rss(std::string_view text) {
    Fields f = fields();
    f[6] = text;
    *this = HistoryRowArena::single(f);
}

}  // namespace kelvane
