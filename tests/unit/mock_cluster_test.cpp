// The demo cluster's fixed tables, job detail and drawn history.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mock_slurm/mock_slurm.h"
#include "mock_test_util.h"
#include "slurm_api/json_rules.h"
#include "text/text.h"

namespace kelvane {
namespace {

using namespace mocktest;

// Fixed clock reading, in seconds, that cluster_with sets so job ages are measured against a known
// instant.
constexpr double T0 = 1'700'000'000.0;

// The fixed partition table has five rows because gpu appears twice, once per node group;
// list_partitions drops the duplicate and keeps first-seen order.
TEST(MockFixedData, Partitions) {
    const MockSlurm mock("/nonexistent-kelvane-dir");
    const auto rows = mock.partition_info().value();
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.partition);
    EXPECT_EQ(names, (std::vector<std::string>{"debug", "batch", "gpu", "gpu", "bigmem"}));
    EXPECT_EQ(rows[1],
              (PartitionRow{"batch", "up", "7-00:00:00", "20", "mixed", "node[005-024]", "64", "256000", "(null)"}));
    EXPECT_EQ(rows[3],
              (PartitionRow{"gpu", "up", "3-00:00:00", "4", "idle", "gpu[009-012]", "32", "128000", "gpu:a100:4"}));
    EXPECT_EQ(mock.list_partitions(), (std::vector<std::string>{"debug", "batch", "gpu", "bigmem"}));
}

// Every node map must carry exactly the same eight keys and names must be unique. The
// per-partition counts must add up to the 46 rows (4 + 28 + 12 + 2).
TEST(MockFixedData, Nodes) {
    const MockSlurm mock("/nonexistent-kelvane-dir");
    const auto nodes = mock.node_info().value();
    ASSERT_EQ(nodes.size(), 46u);
    const std::set<std::string> keys = {"NodeName", "State",      "CPUTot",  "RealMemory",
                                        "Gres",     "Partitions", "CPULoad", "FreeMem"};
    std::map<std::string, int> per_partition;
    std::map<std::string, NodeInfo> by_name;
    for (const NodeInfo& node : nodes) {
        std::set<std::string> got;
        for (const auto& [k, v] : node) got.insert(k);
        EXPECT_EQ(got, keys);
        ++per_partition[node.at("Partitions")];
        by_name[node.at("NodeName")] = node;
    }
    // The map size equals the row count only if no name was seen twice.
    EXPECT_EQ(by_name.size(), 46u) << "node names are unique";
    EXPECT_EQ(per_partition, (std::map<std::string, int>{{"debug", 4}, {"batch", 28}, {"gpu", 12}, {"bigmem", 2}}));
    EXPECT_EQ(nodes.front().at("NodeName"), "node001");
    EXPECT_EQ(nodes.back().at("NodeName"), "bigmem002");

    struct Case {
        std::string name, state, cpus, memory, gres, load, free;
    };
    // The rows sit at group edges: node004 and node005 on either side of the debug/batch split,
    // node032 as the last batch node, and gpu008/gpu009 where the MIXED gpu group gives way to the
    // IDLE one.
    const Case cases[] = {
        {"node004", "IDLE", "16", "64000", "(null)", "0.00", "62000"},
        {"node005", "MIXED", "64", "256000", "(null)", "25.00", "128000"},
        {"node032", "MIXED", "64", "256000", "(null)", "25.00", "128000"},
        {"gpu008", "MIXED", "32", "128000", "gpu:a100:4", "10.00", "90000"},
        {"gpu009", "IDLE", "32", "128000", "gpu:a100:4", "10.00", "90000"},
        {"bigmem001", "IDLE", "128", "1024000", "(null)", "0.00", "1020000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asserted first because by_name[c.name] would otherwise insert an empty NodeInfo, and the
        // at() calls below would throw.
        ASSERT_TRUE(by_name.count(c.name));
        const NodeInfo& n = by_name[c.name];
        EXPECT_EQ(n.at("State"), c.state);
        EXPECT_EQ(n.at("CPUTot"), c.cpus);
        EXPECT_EQ(n.at("RealMemory"), c.memory);
        EXPECT_EQ(n.at("Gres"), c.gres);
        EXPECT_EQ(n.at("CPULoad"), c.load);
        EXPECT_EQ(n.at("FreeMem"), c.free);
    }
}

TEST(MockFixedData, Filesystems) {
    const MockSlurm mock("/nonexistent-kelvane-dir");
    const auto table = mock.filesystems().value();
    EXPECT_EQ(table.unreadable, std::nullopt);
    const auto& rows = table.rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (FilesystemRow{"/dev/sda1", "500G", "312G", "188G", "62%", "/"}));
    EXPECT_EQ(rows[3], (FilesystemRow{"lustre:/data", "1.0P", "680T", "320T", "68%", "/data"}));
    // The two NFS exports come from one server.
    EXPECT_EQ(rows[1].mount_point, "/home");
    EXPECT_EQ(rows[2].mount_point, "/scratch");
    // Takes the text before the first colon; with no colon, find gives npos and substr returns the
    // whole string.
    const auto server = [](const std::string& fs) { return fs.substr(0, fs.find(':')); };
    EXPECT_EQ(rows[1].filesystem, server(rows[1].filesystem) + ":/home");
    EXPECT_EQ(rows[2].filesystem, server(rows[1].filesystem) + ":/scratch");
    // Rules out an empty server, under which the two checks above would pass for bare ":/home" and
    // ":/scratch".
    EXPECT_FALSE(server(rows[1].filesystem).empty());
}

// A cluster holding one hand-made job, the clock at T0.
MockSlurm cluster_with(MockJob job) {
    // The state is assembled directly, so the job table holds exactly the given job and nothing
    // else.
    MockState state;
    state.demo_dir = "/tmp/kelvane_demo";
    state.sim_jobs.push_back(std::move(job));
    FakeClock clock;
    *clock.now = T0;
    return MockSlurm(std::move(state), clock.fn());
}

// Per-partition resources in the detail: gpu jobs ask 8 CPUs and 32000 MB, debug 4 and 16000,
// bigmem 32 and 256000, and any other name 16 and 64000. The partition is matched byte for byte,
// so "GPU" gets the default.
TEST(MockJobDetail, MembersByPartition) {
    struct Case {
        std::string partition;
        int64_t cpus, memory;
        std::string gres;
        std::string want_memory_param;
        std::optional<std::string> want_gpus;
    };
    const Case cases[] = {
        {"gpu", 8, 32000, "gpu:a100:1", "32000M", std::string("1")},
        {"debug", 4, 16000, "", "16000M", std::nullopt},
        {"bigmem", 32, 256000, "", "250G", std::nullopt},
        {"batch", 16, 64000, "", "64000M", std::nullopt},
        {"GPU", 16, 64000, "", "64000M", std::nullopt},  // compared byte for byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partition);
        MockJob job = make_job("100001", "RUNNING", T0);
        job.partition = c.partition;
        job.name = "train_resnet50";
        job.user = "wen";
        job.node_list = "node[003-067]";
        job.stdout_path = "/tmp/kelvane_demo/slurm-100001.out";
        job.time_limit_secs = 3600;
        job.elapsed_secs = 125;
        job.cpu_samples = {1.5, 2.0};
        job.mem_samples = {3.0};
        job.gpu_samples = {};
        const MockSlurm mock = cluster_with(job);
        const std::optional<Json> detail = mock.job_detail("100001");
        ASSERT_TRUE(detail.has_value());
        const Json& d = *detail;
        // Numbers in the detail use the set/infinite/number object form, built here for
        // comparison.
        const auto number_object = [](int64_t n) { return Json{{"set", true}, {"infinite", false}, {"number", n}}; };
        // time_limit is in minutes (3600 s becomes 60) while run_time stays in seconds (125).
        // standard_error is the output path with .out turned into .err, and the working directory
        // is built from the user and the job name.
        const Json want = {
            {"job_id", "100001"},
            {"name", "train_resnet50"},
            {"job_state", Json::array({"RUNNING"})},
            {"partition", c.partition},
            {"user_name", "wen"},
            {"working_directory", "/home/wen/projects/train_resnet50"},
            {"nodes", "node[003-067]"},
            {"standard_output", "/tmp/kelvane_demo/slurm-100001.out"},
            {"standard_error", "/tmp/kelvane_demo/slurm-100001.err"},
            {"time_limit", number_object(60)},
            {"run_time", number_object(125)},
            {"cpus_per_task", number_object(c.cpus)},
            {"minimum_memory_per_node", number_object(c.memory)},
            {"gres_detail", c.gres},
            {"kelvane_metrics", {{"cpu", {1.5, 2.0}}, {"mem", {3.0}}, {"gpu", Json::array()}}},
        };
        EXPECT_EQ(d, want);
        // nlohmann::json compares integers and floats by value, so EXPECT_EQ alone would accept 3
        // for 3.0; these two checks pin the number kinds.
        EXPECT_TRUE(d["kelvane_metrics"]["mem"][0].is_number_float());
        EXPECT_TRUE(d["time_limit"]["number"].is_number_integer());

        // Read through the JSON rules as the inspector and resubmission do.
        EXPECT_EQ(json_text(d["time_limit"]), "60");
        EXPECT_EQ(json_text(d["minimum_memory_per_node"]), std::to_string(c.memory));
        EXPECT_EQ(job_state_text(d), "RUNNING");
        // The node range node[003-067] yields its first host, node003.
        EXPECT_EQ(first_host(json_text(d["nodes"])), std::optional<std::string>("node003"));
        const ParamMap params = job_to_params(d);
        // The 60-minute limit is written back as 01:00:00.
        EXPECT_EQ(params.at("time"), "01:00:00");
        // One node with no most of its own is sbatch's default: no --nodes.
        EXPECT_EQ(params.at("nodes"), "");
        EXPECT_EQ(params.at("ntasks"), "");
        EXPECT_EQ(params.at("cpus"), std::to_string(c.cpus));
        // 256000 MB is exactly 250 × 1024 and is the one figure written in G here. 16000, 32000
        // and 64000 are not multiples of 1024 and keep the M suffix.
        EXPECT_EQ(params.at("memory"), c.want_memory_param);
        EXPECT_EQ(params.at("script"), "");
        // The job's own id goes back to its pattern: a resubmission writes new files.
        EXPECT_EQ(params.at("output"), "/tmp/kelvane_demo/slurm-%j.out");
        EXPECT_EQ(params.at("error"), "/tmp/kelvane_demo/slurm-%j.err");
        const auto gpus = params.find("gpus");
        // A gpus parameter appears only when gres names a count: gpu:a100:1 gives "1", and an
        // empty gres leaves the key out.
        EXPECT_EQ(gpus == params.end() ? std::nullopt : std::optional<std::string>(gpus->second), c.want_gpus);
    }
}

// Lookup is by exact id, so surrounding spaces are not trimmed, and 100009 does not exist after
// eight jobs. Reading a detail must leave the generator state where it was.
TEST(MockJobDetail, LookupAndNoSideEffects) {
    TempDir dir;
    FakeClock clock;
    MockSlurm mock(dir.path(), clock.fn());
    for (int i = 0; i < 8; ++i) mock.add_mock_job();
    const uint64_t rng = mock.state().rng_state;
    struct Case {
        std::string id;
        bool found;
    };
    const Case cases[] = {
        {"100001", true}, {"100008", true}, {" 100001", false}, {"100001 ", false}, {"100009", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.id + "]");
        const auto detail = mock.job_detail(c.id);
        EXPECT_EQ(detail.has_value(), c.found);
        if (!detail) continue;
        // Generated jobs carry 30 samples per history, and the detail returns all of them.
        for (const char* key : {"cpu", "mem", "gpu"}) EXPECT_EQ((*detail)["kelvane_metrics"][key].size(), 30u);
    }
    EXPECT_EQ(mock.state().rng_state, rng);

    // A finished job still has a detail until it is removed.
    ASSERT_TRUE(mock.cancel_job("100002"));
    const auto cancelled = mock.job_detail("100002");
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(job_state_text(*cancelled), "CANCELLED");
}

// Each history call yields 15 rows with ids 99900 to 99914, names and partitions from the mock
// tables, and generated elapsed time, memory and exit code. COMPLETED rows cost five draws and the
// other states six, matching their non-zero exit code between 1 and 127.
TEST(MockHistory, FifteenFoldedRowsInRange) {
    MockSlurm mock("/nonexistent-kelvane-dir");
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        const uint64_t before = mock.state().rng_state;
        const auto rows = mock.job_history(std::string("ines"), std::string("now-7days")).value();
        ASSERT_EQ(rows.size(), 15u);
        int draws = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const HistoryRow& r = rows[i];
            SCOPED_TRACE(r.job_id());
            EXPECT_EQ(r.job_id(), std::to_string(99900 + i));
            EXPECT_NE(std::find(MOCK_JOB_NAMES.begin(), MOCK_JOB_NAMES.end(), r.job_name()), MOCK_JOB_NAMES.end());
            EXPECT_NE(std::find(MOCK_PARTITIONS.begin(), MOCK_PARTITIONS.end(), r.partition()), MOCK_PARTITIONS.end());
            EXPECT_EQ(r.total_cpu(), "01:23:45");
            // Elapsed from 00:02:00 to 23:59:59, fixed width here.
            ASSERT_EQ(r.elapsed().size(), 8u);
            // Zero-padded fixed width makes string comparison agree with time order.
            EXPECT_GE(r.elapsed(), "00:02:00");
            EXPECT_LE(r.elapsed(), "23:59:59");
            EXPECT_LT(std::stoi(std::string(r.elapsed().substr(3, 2))), 60);
            EXPECT_LT(std::stoi(std::string(r.elapsed().substr(6, 2))), 60);
            ASSERT_TRUE(text::ends_with(r.max_rss(), "K"));
            const auto kib = text::parse_u64(r.max_rss().substr(0, r.max_rss().size() - 1));
            ASSERT_TRUE(kib.has_value()) << r.max_rss();
            // Memory is 512000K plus a whole number of 1024K steps, fewer than 63500 of them.
            EXPECT_GE(*kib, 512000u);
            EXPECT_LT(*kib, 512000u + 1024u * 63500u);
            EXPECT_EQ((*kib - 512000) % 1024, 0u);
            if (r.state() == "COMPLETED") {
                EXPECT_EQ(r.exit_code(), "0:0");
                draws += 5;
            } else {
                EXPECT_TRUE(r.state() == "FAILED" || r.state() == "TIMEOUT" || r.state() == "CANCELLED") << r.state();
                ASSERT_TRUE(text::ends_with(r.exit_code(), ":0"));
                const auto code = text::parse_u32(r.exit_code().substr(0, r.exit_code().size() - 2));
                ASSERT_TRUE(code.has_value()) << r.exit_code();
                EXPECT_GE(*code, 1u);
                EXPECT_LE(*code, 127u);
                draws += 6;
            }
        }
        // Each call continues the generator by exactly its own draws.
        EXPECT_EQ(mock.state().rng_state, advanced(before, draws));
    }
}

// From an independent reference of the generator and the draw order.
TEST(MockHistory, FirstRowsFromSeed) {
    // A fresh cluster starts from the fixed seed, so its first history can be reproduced. The
    // table holds a sample of rows, each compared at the index its id minus 99900 gives, so 99914
    // checks the last row.
    MockSlurm mock("/nonexistent-kelvane-dir");
    const auto rows = mock.job_history(std::nullopt, std::nullopt).value();
    ASSERT_EQ(rows.size(), 15u);
    const HistoryRow want[] = {
        {"99900", "postprocess", "gpu", "COMPLETED", "23:52:34", "01:23:45", "33744896K", "0:0"},
        {"99901", "postprocess", "batch", "COMPLETED", "22:06:27", "01:23:45", "55924736K", "0:0"},
        {"99902", "run_simulation", "bigmem", "TIMEOUT", "11:19:27", "01:23:45", "40666112K", "33:0"},
        {"99903", "inference_batch", "gpu", "FAILED", "18:18:12", "01:23:45", "22990848K", "62:0"},
        {"99914", "preprocess_data", "bigmem", "COMPLETED", "00:22:16", "01:23:45", "60871680K", "0:0"},
    };
    for (const HistoryRow& w : want) {
        SCOPED_TRACE(w.job_id());
        EXPECT_EQ(rows[std::stoul(std::string(w.job_id())) - 99900], w);
    }
}

// History is drawn from the running generator. A second call on the same cluster differs from the
// first, while a new cluster repeats the first.
TEST(MockHistory, CallsDrawAfresh) {
    MockSlurm mock("/nonexistent-kelvane-dir");
    const auto first = mock.job_history(std::nullopt, std::nullopt).value();
    const auto second = mock.job_history(std::nullopt, std::nullopt).value();
    EXPECT_NE(first, second);
    // A fresh cluster draws the same first history.
    MockSlurm again("/nonexistent-kelvane-dir");
    EXPECT_EQ(again.job_history(std::nullopt, std::nullopt), first);
}

}  // namespace
}  // namespace kelvane
