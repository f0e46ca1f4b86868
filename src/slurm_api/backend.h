// The one interface through which every screen reads and changes the
// cluster, and the records its operations return.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "composer/params.h"
#include "slurm_api/optional_json.h"
#include "sys/result.h"

namespace kelvane {

struct Job {
    std::string job_id;
    std::string name;
    std::string partition;
    std::string state;
    std::string elapsed;  // "{:02}:{:02}:{:02}", hours unbounded; "" when unknown
    std::string node_count;
    std::string state_reason;
    friend bool operator==(const Job&, const Job&) = default;
};

struct PartitionRow {
    std::string partition, avail, timelimit, nodes, state, nodelist, cpus, memory, gres;
    friend bool operator==(const PartitionRow&, const PartitionRow&) = default;
};

// One node: Slurm node field name -> text (NodeName, State, CPUTot,
// RealMemory, FreeMem, CPULoad, Gres, Partitions, ...). No defined order.
using NodeInfo = std::unordered_map<std::string, std::string>;

// One job of the accounting history. Its eight texts sit one after the
// other in memory it shares with the rows built beside it (HistoryRowArena,
// history_row.h): a row is two pointers, and a month of history takes
// little more than its text. Copying a row shares its texts; the texts
// never change in place (the setters give the row texts of its own).
class HistoryRow {
public:
    static constexpr size_t FIELDS = 8;
    using Fields = std::array<std::string_view, FIELDS>;

    HistoryRow() noexcept = default;
    HistoryRow(std::string_view job_id, std::string_view job_name, std::string_view partition, std::string_view state,
               std::string_view elapsed, std::string_view total_cpu, std::string_view max_rss,
               std::string_view exit_code);
    explicit HistoryRow(const Fields& fields);
    HistoryRow(const HistoryRow& other) noexcept;
    HistoryRow(HistoryRow&& other) noexcept : block_(other.block_), row_(other.row_) {
        other.block_ = nullptr;
        other.row_ = nullptr;
    }
    HistoryRow& operator=(const HistoryRow& other) noexcept;
    HistoryRow& operator=(HistoryRow&& other) noexcept;
    ~HistoryRow();

    std::string_view job_id() const noexcept { return field(0); }
    std::string_view job_name() const noexcept { return field(1); }
    std::string_view partition() const noexcept { return field(2); }
    std::string_view state() const noexcept { return field(3); }
    std::string_view elapsed() const noexcept { return field(4); }
    std::string_view total_cpu() const noexcept { return field(5); }
    std::string_view max_rss() const noexcept { return field(6); }
    std::string_view exit_code() const noexcept { return field(7); }
    Fields fields() const noexcept;

    void set_total_cpu(std::string_view text);
    void set_max_rss(std::string_view text);

    friend bool operator==(const HistoryRow& a, const HistoryRow& b) noexcept { return a.fields() == b.fields(); }

private:
    friend class HistoryRowArena;
    struct Block;  // memory shared by rows, counted

    // A row's bytes: the width w (1, 2 or 4) of its offsets, then the end
    // of each of its eight texts as a w-byte number, then the texts. No
    // bytes at all (row_ null) for a row whose texts are all empty.
    HistoryRow(Block* block, const char* row) noexcept : block_(block), row_(row) {}
    static size_t end_of(const char* ends, size_t i, size_t width) noexcept {
        switch (width) {
            case 1: return static_cast<unsigned char>(ends[i]);
            case 2: {
                uint16_t v;
                std::memcpy(&v, ends + 2 * i, 2);
                return v;
            }
            default: {
                uint32_t v;
                std::memcpy(&v, ends + 4 * i, 4);
                return v;
            }
        }
    }
    std::string_view field(size_t i) const noexcept {
        if (!row_) return {};
        const auto width = static_cast<size_t>(static_cast<unsigned char>(row_[0]));
        const char* ends = row_ + 1;
        const char* texts = ends + FIELDS * width;
        const size_t begin = i ? end_of(ends, i - 1, width) : 0;
        return {texts + begin, end_of(ends, i, width) - begin};
    }
    void let_go() noexcept;

    Block* block_ = nullptr;
    const char* row_ = nullptr;
};

struct FilesystemRow {
    std::string filesystem, size, used, avail, use_percent, mount_point;
    friend bool operator==(const FilesystemRow&, const FilesystemRow&) = default;
};

// What df read: the rows it printed and, when it could not read every
// mount, its first error line as one line of plain text ("" when it gave
// none).
struct FilesystemTable {
    std::vector<FilesystemRow> rows;
    std::optional<std::string> unreadable;
    friend bool operator==(const FilesystemTable&, const FilesystemTable&) = default;
};

struct JobStats {
    std::string ave_cpu, max_rss, max_vm_size;
    friend bool operator==(const JobStats&, const JobStats&) = default;
};

// All operations are const and never throw; failures give false or none
// (submit_job: an error text), and the real backend leaves a message for
// take_last_error where its rules say so. The list queries that the tabs
// refresh answer none when the query failed, so that a tab can keep what
// it showed, and a list (maybe empty) when it succeeded.
class SlurmBackend {
public:
    virtual ~SlurmBackend() = default;
    /* 0 */ virtual std::string current_user() const = 0;
    /* 1 */ virtual std::string cluster_name() const = 0;
    /* 2 */ virtual std::optional<std::vector<Job>> list_jobs(const std::optional<std::string>& user) const = 0;
    /* 3 */ virtual std::vector<std::string> list_partitions() const = 0;
    /* 4 */ virtual std::optional<Json> job_detail(const std::string& job_id) const = 0;
    /* 5 */ virtual bool cancel_job(const std::string& job_id) const = 0;
    /* 6 */ virtual bool hold_job(const std::string& job_id) const = 0;
    /* 7 */ virtual bool release_job(const std::string& job_id) const = 0;
    /* 8 */ virtual Result<std::string> submit_job(const std::string& script_path,
                                                   const DirectiveMap& directives) const = 0;
    /* 9 */ virtual std::optional<std::vector<PartitionRow>> partition_info() const = 0;
    /* 10 */ virtual std::optional<std::vector<NodeInfo>> node_info() const = 0;
    /* 11 */ virtual std::optional<std::vector<HistoryRow>> job_history(
        const std::optional<std::string>& user, const std::optional<std::string>& since) const = 0;
    /* 12 */ virtual std::optional<JobStats> job_stats(const std::string& job_id) const = 0;
    /* 13 */ virtual std::optional<FilesystemTable> filesystems() const = 0;
    /* 14 */ virtual std::vector<double> gpu_utilization(const std::optional<std::string>& host) const = 0;
    /* 15 */ virtual std::optional<std::string> take_last_error() const = 0;
    /* 16 */ virtual bool is_live() const = 0;
    // The batch script the job runs, as Slurm keeps it, byte for byte (it
    // need not be valid UTF-8); none when Slurm no longer holds it (the job
    // has left the controller) or the id is no job; an error when it could
    // not be read (a script over MAX_SCRIPT_BYTES, a time-out).
    /* 17 */ virtual Result<std::optional<std::string>> batch_script(const std::string& job_id) const = 0;
};

}  // namespace kelvane
