// The simulation of the demo cluster: the generator, job creation, the
// simulation step and the job and identity operations.
#include "mock_slurm/mock_slurm.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "slurm_api/json_rules.h"
#include "sys/io.h"
#include "sys/regular_file.h"
#include "text/config_dir.h"
#include "text/text.h"

namespace kelvane {

namespace {

// 2^-64 maps a 64-bit draw onto the range 0 to 1.
constexpr double TWO_POW_MINUS_64 = 1.0 / 18446744073709551616.0;

// A uniform number from 0 to 1 (1 itself for a state next to 2^64).
double draw_uniform(MockState& state) { return static_cast<double>(xorshift_next(state)) * TWO_POW_MINUS_64; }

double clamp_percent(double v) { return std::clamp(v, 0.0, 100.0); }

// simulate_tick removes jobs in these states once 30 seconds have passed since their creation.
bool is_finished(std::string_view job_state) {
    return job_state == "COMPLETED" || job_state == "FAILED" || job_state == "TIMEOUT" || job_state == "CANCELLED";
}

// Writes the whole text into the file opened with `flags`; every failure is
// ignored. A symbolic link at the path is not followed (the demo directory
// may sit in a shared temporary directory where anyone can plant one), and
// a FIFO or a device in the log's place is not written to.
void write_log(const std::string& path, std::string_view text, int flags) {
    // The caller's flags decide the mode: O_CREAT | O_TRUNC starts a new log, and O_APPEND adds
    // progress lines to an existing one.
    auto file = sys::open_regular(path, {.flags = flags | O_WRONLY | O_NOFOLLOW});
    if (file) (void)sys::write_all(file->fd.get(), text);
}

}  // namespace

double system_wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A 13, 7, 17 shift generator. A state of zero stays zero, so every draw would then be 0.
uint64_t xorshift_next(MockState& state) {
    uint64_t x = state.rng_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state.rng_state = x;
    return x;
}

// Replaces every ".out", not only a suffix: "/a.out/slurm-1.out" gives "/a.err/slurm-1.err". Text
// without ".out" is copied unchanged.
std::string stderr_path_for(std::string_view stdout_path) {
    std::string out;
    out.reserve(stdout_path.size());
    size_t pos = 0;
    while (true) {
        const size_t hit = stdout_path.find(".out", pos);
        if (hit == std::string_view::npos) break;
        out.append(stdout_path.substr(pos, hit - pos));
        out.append(".err");
        // Skipping past the four matched bytes keeps matches from overlapping.
        pos = hit + 4;
    }
    out.append(stdout_path.substr(pos));
    return out;
}

// Ids come from next_job_id in sequence. The function writes both log files, records the job's
// creation time and returns the new id.
std::string add_mock_job(MockState& state, const std::optional<std::string>& job_state, double now) {
    MockJob job;
    job.id = std::to_string(state.next_job_id);
    ++state.next_job_id;

    // Fields consume generator values in a fixed order, so the same starting state gives the same
    // job. A given state skips one draw and shifts every later field.
    job.state = job_state ? *job_state : std::string(MOCK_STATES[xorshift_next(state) % MOCK_STATES.size()]);
    job.name = MOCK_JOB_NAMES[xorshift_next(state) % MOCK_JOB_NAMES.size()];
    job.partition = MOCK_PARTITIONS[xorshift_next(state) & 3];
    job.user = MOCK_USERS[xorshift_next(state) % MOCK_USERS.size()];
    const bool running = job.state == "RUNNING";
    // Only RUNNING jobs start with 0 to 35999 elapsed seconds and the reason "None"; other jobs
    // start at 0 with a drawn reason.
    job.elapsed_secs = running ? static_cast<int64_t>(xorshift_next(state) % 36000) : 0;
    // "& 7" plus one gives a node count from 1 to 8.
    job.node_count = std::to_string((xorshift_next(state) & 7) + 1);
    job.reason = running ? "None" : std::string(MOCK_REASONS[xorshift_next(state) % MOCK_REASONS.size()]);
    // The first node is drawn from 1 to 49 and the last from 51 to 99, so the first is always
    // lower: for example "node[007-063]".
    const uint64_t first_node = xorshift_next(state) % 49 + 1;
    const uint64_t last_node = xorshift_next(state) % 49 + 51;
    char node_list[64];
    std::snprintf(node_list, sizeof node_list, "node[%03llu-%03llu]", static_cast<unsigned long long>(first_node),
                  static_cast<unsigned long long>(last_node));
    job.node_list = node_list;
    job.time_limit_secs = MOCK_TIME_LIMITS[xorshift_next(state) & 3];

    job.stdout_path = state.demo_dir + "/slurm-" + job.id + ".out";
    // O_TRUNC means logs left from an earlier job with the same id in the demo directory are
    // overwritten.
    write_log(job.stdout_path, "=== SLURM Job " + job.id + " ===\nStarted.\n\n", O_CREAT | O_TRUNC);
    write_log(stderr_path_for(job.stdout_path), "=== SLURM Job " + job.id + " stderr ===\n", O_CREAT | O_TRUNC);

    // Starting levels are CPU 30 to 80, memory 30 to 70 and GPU 15 to 75. Then 30 samples each
    // follow a random walk with steps from -5 to +5, clamped to 0 to 100.
    double cpu = draw_uniform(state) * 50 + 30;
    double mem = draw_uniform(state) * 40 + 30;
    double gpu = draw_uniform(state) * 60 + 15;
    for (int pass = 0; pass < 30; ++pass) {
        job.cpu_samples.push_back(cpu);
        job.mem_samples.push_back(mem);
        job.gpu_samples.push_back(gpu);
        for (double* value : {&cpu, &mem, &gpu}) {
            const double change = draw_uniform(state) * 10 - 5;
            *value = clamp_percent(*value + change);
        }
    }

    job.created = now;
    state.sim_jobs.push_back(std::move(job));
    return state.sim_jobs.back().id;
}

// Performs one step per call, driven by list_jobs. A running job gains 3 elapsed seconds per step
// whatever time has passed; now only drives the age thresholds.
void simulate_tick(MockState& state, double now) {
    constexpr size_t MAX_SAMPLES = 60;
    // The count is taken before the loop, which adds no jobs; the refill happens after the
    // removal.
    const size_t count = state.sim_jobs.size();
    for (size_t i = 0; i < count; ++i) {
        MockJob& job = state.sim_jobs[i];
        // Cancelled and held jobs are frozen.
        if (state.cancelled_ids.count(job.id) || state.held_ids.count(job.id)) continue;
        const double age = std::max(0.0, now - job.created);
        if (job.state == "COMPLETING") {
            // Each step has a 40% chance of turning COMPLETING into COMPLETED.
            if (draw_uniform(state) < 0.4) job.state = "COMPLETED";
        } else if (job.state == "RUNNING") {
            job.elapsed_secs += 3;
            for (std::vector<double>* samples : {&job.cpu_samples, &job.mem_samples, &job.gpu_samples}) {
                const double last = samples->empty() ? 50.0 : samples->back();
                const double change = draw_uniform(state) * 20 - 10;
                samples->push_back(clamp_percent(last + change));
                // Only the newest 60 samples are kept, dropping the oldest.
                if (samples->size() > MAX_SAMPLES) samples->erase(samples->begin());
            }
            write_log(job.stdout_path, "Processing step " + std::to_string(job.elapsed_secs / 3) + " ...\n", O_APPEND);
            bool ended = false;
            // After 20 seconds there is an 8% chance per step of ending. COMPLETED appears twice
            // in ENDINGS, so half of the endings complete, a quarter fail and a quarter time out.
            if (age > 20 && draw_uniform(state) < 0.08) {
                static constexpr std::array<std::string_view, 4> ENDINGS = {"COMPLETED", "COMPLETED", "FAILED",
                                                                            "TIMEOUT"};
                job.state = ENDINGS[xorshift_next(state) & 3];
                ended = true;
            }
            // A job that did not end may, after 15 seconds, move to COMPLETING with a 5% chance.
            if (!ended && age > 15 && draw_uniform(state) < 0.05) job.state = "COMPLETING";
        } else if (job.state == "PENDING") {
            // A pending job older than 10 seconds starts with a 15% chance per step; held jobs
            // were skipped above and never start.
            if (age > 10 && draw_uniform(state) < 0.15) job.state = "RUNNING";
        }
    }

    // Age counts from creation, not from finishing, so a job that finishes after 30 seconds is
    // removed at the same step.
    std::erase_if(state.sim_jobs,
                  [now](const MockJob& job) { return is_finished(job.state) && now - job.created >= 30.0; });

    // While fewer than five jobs remain, each step has a 30% chance of adding one random job.
    if (state.sim_jobs.size() < 5 && draw_uniform(state) < 0.3) add_mock_job(state, std::nullopt, now);
}

std::string prepare_demo_dir() {
    // The directory is shown as text in the job details, so a temporary
    // directory that is not valid UTF-8 gives way to /tmp: the path created
    // and the path written to stay the same bytes.
    std::string base = temp_dir();
    if (!text::is_valid_utf8(base)) base = "/tmp";
    const std::filesystem::path dir = std::filesystem::path(base) / "kelvane_demo";
    std::error_code ignored;
    // Failure is ignored and the path is still returned; write_log then fails silently for each
    // log.
    std::filesystem::create_directories(dir, ignored);
    return dir.native();
}

MockSlurm::MockSlurm(std::string demo_dir, WallClock clock) : clock_(std::move(clock)) {
    state_.demo_dir = std::move(demo_dir);
}

MockSlurm::MockSlurm(MockState state, WallClock clock) : clock_(std::move(clock)), state_(std::move(state)) {}

// The job's creation time is the injected clock's current reading.
std::string MockSlurm::add_mock_job(const std::optional<std::string>& job_state) {
    return kelvane::add_mock_job(state_, job_state, clock_());
}

const MockJob* MockSlurm::find_job(const std::string& job_id) const {
    for (const MockJob& job : state_.sim_jobs)
        if (job.id == job_id) return &job;
    return nullptr;
}

// USER is used when set and valid UTF-8; otherwise the first mock user is.
std::string MockSlurm::current_user() const {
    const char* user = std::getenv("USER");
    if (user && text::is_valid_utf8(user)) return user;
    return std::string(MOCK_USERS[0]);
}

std::string MockSlurm::cluster_name() const { return "demo-cluster"; }

// Every listing advances the simulation one step, so the polling rate sets the simulation's speed.
std::optional<std::vector<Job>> MockSlurm::list_jobs(const std::optional<std::string>&) const {
    simulate_tick(state_, clock_());
    std::vector<Job> jobs;
    jobs.reserve(state_.sim_jobs.size());
    for (const MockJob& job : state_.sim_jobs)
        jobs.push_back(
            Job{job.id, job.name, job.partition, job.state, hms_text(job.elapsed_secs), job.node_count, job.reason});
    return jobs;
}

std::vector<std::string> MockSlurm::list_partitions() const { return {MOCK_PARTITIONS.begin(), MOCK_PARTITIONS.end()}; }

// The id stays in cancelled_ids, so simulate_tick leaves the job CANCELLED until its age gets it
// removed.
bool MockSlurm::cancel_job(const std::string& job_id) const {
    for (MockJob& job : state_.sim_jobs) {
        if (job.id != job_id) continue;
        state_.cancelled_ids.insert(job.id);
        job.state = "CANCELLED";
        return true;
    }
    return false;
}

// Only pending jobs can be held. Holding an already-held job returns true again.
bool MockSlurm::hold_job(const std::string& job_id) const {
    const MockJob* job = find_job(job_id);
    if (!job || job->state != "PENDING") return false;
    state_.held_ids.insert(job->id);
    return true;
}

// True exactly when the id was held, whether or not the job still exists.
bool MockSlurm::release_job(const std::string& job_id) const { return state_.held_ids.erase(job_id) > 0; }

// The script and directives are ignored; each submission adds a PENDING job and returns its id.
Result<std::string> MockSlurm::submit_job(const std::string&, const DirectiveMap&) const {
    return kelvane::add_mock_job(state_, std::string("PENDING"), clock_());
}

// CPU time is the last CPU percentage of the elapsed time: 50% of 3600 s gives 1800 s. RSS is the
// memory percentage of 32000 MiB in KiB, so 50% gives 16384000K, and the second figure adds
// 2048000K to it.
std::optional<JobStats> MockSlurm::job_stats(const std::string& job_id) const {
    const MockJob* job = find_job(job_id);
    if (!job || job->state != "RUNNING") return std::nullopt;
    const double cpu = job->cpu_samples.empty() ? 50.0 : job->cpu_samples.back();
    const double mem = job->mem_samples.empty() ? 50.0 : job->mem_samples.back();
    const auto cpu_secs = static_cast<int64_t>(cpu / 100 * static_cast<double>(job->elapsed_secs));
    const int64_t rss_kib = static_cast<int64_t>(mem / 100 * 32000) * 1024;
    return JobStats{hms_text(cpu_secs), std::to_string(rss_kib) + "K", std::to_string(rss_kib + 2048000) + "K"};
}

// The demo reports no GPU utilisation.
std::vector<double> MockSlurm::gpu_utilization(const std::optional<std::string>&) const { return {}; }

std::optional<std::string> MockSlurm::take_last_error() const { return std::nullopt; }

bool MockSlurm::is_live() const { return false; }

}  // namespace kelvane
