#include "app/main_entry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "app/command_line.h"
#include "app/run.h"
#include "composer/templates.h"
#include "config/config.h"
#include "mock_slurm/mock_slurm.h"
#include "slurm_api/real_slurm.h"
#include "sys/io.h"
#include "text/text.h"
#include "tui/session.h"

namespace kelvane {
namespace {

inline constexpr int DEMO_START_JOBS = 8;

// Writes the whole text to standard output; false when it cannot (a closed
// pipe or descriptor). SIGPIPE is ignored for the write so that a closed
// pipe is an error, not the end of the process.
bool write_stdout(std::string_view text) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    const bool ok = sys::write_all(STDOUT_FILENO, text).has_value();
    sigaction(SIGPIPE, &previous, nullptr);
    return ok;
}

std::unique_ptr<SlurmBackend> make_backend(bool demo, const RunConfig& config) {
    if (demo) {
        auto mock = std::make_unique<MockSlurm>(prepare_demo_dir());
        for (int i = 0; i < DEMO_START_JOBS; ++i) (void)mock->add_mock_job();
        return mock;
    }
    return std::make_unique<RealSlurm>(gpu_command_words(config.gpu_command),
                                       timeout_whole_secs(config.subprocess_timeout));
}

int run(int argc, char** argv) {
    tui::session::report_failed_writes();
    CommandLine cl = parse_command_line(arguments_as_text(argc, argv));
    // A version or usage text that cannot be written ends with status 1.
    if (cl.version) return write_stdout(VERSION_LINE) ? 0 : 1;
    if (cl.help) return write_stdout(USAGE_TEXT) ? 0 : 1;

    RunConfig config = load_run_config(config_file_path());
    if (cl.since) config.history_window = *cl.since;
    seed_builtin_templates();
    std::unique_ptr<SlurmBackend> backend = make_backend(cl.demo, config);
    if (const Result<void> ran = run_app(std::move(backend), std::move(config), cl.file); !ran) {
        std::fprintf(stderr, "Error: %s\n", text::terminal_safe(ran.error()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main_entry(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        (void)tui::session::give_back();
        std::fprintf(stderr, "Error: internal error: %s\n", text::terminal_safe(e.what()).c_str());
    } catch (...) {
        (void)tui::session::give_back();
        std::fprintf(stderr, "Error: internal error\n");
    }
    return 1;
}

}  // namespace kelvane
