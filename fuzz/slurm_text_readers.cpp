// The line readers of sinfo, sacct, sstat, scontrol's config, df and the
// GPU query, each given the same arbitrary text, and what the Cluster and
// History tabs do with their rows: no crash; the one-pass accounting
// reader agrees with the line by line one; no field holds a line break
// or its reader's separator; every sort order is a permutation of the
// rows; drawn on screens of every size (with a selection and scroll left
// from a longer list), no cell holds a control character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/job_steps.h"
#include "slurm_api/parsers.h"
#include "tabs/hardware/cluster.h"
#include "tabs/history/history.h"
#include "text/text.h"
#include "tui/buffer.h"
#include "tui/terminal.h"
#include "tui/widgets.h"

namespace {

using namespace kelvane;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool one_line(std::string_view s) { return s.find('\n') == std::string_view::npos; }

// One line, no separator.
bool plain_field(std::string_view s, char separator) {
    return one_line(s) && s.find(separator) == std::string_view::npos;
}

bool permutation(std::vector<size_t> order, size_t n) {
    if (order.size() != n) return false;
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < n; ++i)
        if (order[i] != i) return false;
    return true;
}

void require_no_control_cells(const tui::Buffer& buf) {
    for (const tui::Cell& cell : buf.content())
        for (unsigned char c : cell.symbol) require(c >= 0x20 && c != 0x7f);
}

// The screen follows the input, so tiny, narrow and wide layouts all run.
struct Screen {
    uint16_t width, height;
};

template <class Draw>
void draw_into(Screen screen, Draw draw) {
    tui::Buffer buf(tui::Rect(0, 0, screen.width, screen.height));
    tui::Frame frame(buf);
    draw(frame, buf.area());
    require_no_control_cells(buf);
}

void check_cluster(ClusterState state, Screen screen) {
    for (uint8_t column = 0; column < decltype(state.partition_sort)::COUNT; ++column)
        for (bool ascending : {true, false}) {
            state.partition_sort.column = static_cast<PartitionColumn>(column);
            state.node_sort.column = static_cast<NodeColumn>(column);
            state.partition_sort.ascending = state.node_sort.ascending = ascending;
            require(permutation(partition_display_order(state), state.partition_rows.size()));
            require(permutation(node_display_order(state), state.node_rows.size()));
        }
    for (ClusterView view : {ClusterView::Partitions, ClusterView::Nodes, ClusterView::Storage}) {
        state.view = view;
        draw_into(screen, [&](tui::Frame& frame, tui::Rect area) { draw_cluster(state, frame, area); });
    }
}

void check_history(HistoryState state, Screen screen) {
    for (uint8_t column = 0; column < decltype(state.sort)::COUNT; ++column)
        for (bool ascending : {true, false}) {
            state.sort.column = static_cast<HistoryColumn>(column);
            state.sort.ascending = ascending;
            require(permutation(history_visible_rows(state), state.rows.size()));
        }
    draw_into(screen, [&](tui::Frame& frame, tui::Rect area) { draw_history(state, frame, area); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
    const Screen screen{uint16_t(size % 160), uint16_t(1 + size / 3 % 12)};
    // Selection and scroll kept from an earlier, longer list.
    tui::TableState stale;
    if (size % 5 != 0) stale.selected = size / 5 % 40;
    stale.offset = size / 11 % 40;

    require(one_line(parse_cluster_name(text)));
    for (const std::string& name : parse_partition_names(text)) require(one_line(name));

    ClusterState cluster = new_cluster_state();
    cluster.partition_rows = parse_partition_rows(text);
    for (const PartitionRow& r : cluster.partition_rows)
        for (const std::string* f :
             {&r.partition, &r.avail, &r.timelimit, &r.nodes, &r.state, &r.nodelist, &r.cpus, &r.memory, &r.gres})
            require(plain_field(*f, '|'));
    cluster.node_rows = parse_node_records(text);
    cluster.filesystem_rows = parse_filesystems(text);
    require(cluster.filesystem_rows.size() < lines);
    for (const FilesystemRow& r : cluster.filesystem_rows) {
        for (const std::string* f : {&r.filesystem, &r.size, &r.used, &r.avail, &r.use_percent})
            require(!f->empty() && plain_field(*f, ' '));
        require(!r.mount_point.empty() && one_line(r.mount_point));
    }
    cluster.partition_table = cluster.node_table = cluster.storage_table = stale;
    check_cluster(std::move(cluster), screen);

    // The accounting history read in one pass, whole and in three pieces
    // as it comes from the pipe (each beginning after the text the reader
    // let go), gives the rows of parsing every line of the text as the
    // runner hands it over (invalid UTF-8 replaced) and then folding the
    // steps.
    const std::string handed = text::lossy_utf8(text);
    const std::vector<HistoryRow> folded = merge_job_steps(parse_history_rows(handed));
    require(history_from_sacct(text) == folded);
    HistoryReader reader;
    reader.start();
    size_t gone = 0;
    for (size_t cut : {size / 3, size - size / 4}) {
        reader.take(text.substr(gone, cut - gone), false);
        gone += reader.release();
    }
    reader.take(text.substr(gone), true);
    require(reader.found_valid_utf8() == (handed == text));
    require(reader.finish(text.substr(gone)) == folded);

    HistoryState history = new_history_state(size % 5);
    history.rows = parse_history_rows(text);
    // Only the job name may hold the separator.
    for (const HistoryRow& r : history.rows) {
        const HistoryRow::Fields fields = r.fields();
        for (size_t i = 0; i < fields.size(); ++i) require(i == 1 ? one_line(fields[i]) : plain_field(fields[i], '|'));
    }
    history.table = stale;
    check_history(std::move(history), screen);

    if (const auto stats = parse_job_stats(text)) {
        require(!(stats->ave_cpu.empty() && stats->max_rss.empty() && stats->max_vm_size.empty()));
        for (const std::string* f : {&stats->ave_cpu, &stats->max_rss, &stats->max_vm_size})
            require(plain_field(*f, '|'));
    }
    require(parse_gpu_values(text).size() <= lines);
    return 0;
}
