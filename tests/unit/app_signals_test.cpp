// The program on a pseudo-terminal, signalled from outside: whatever ends
// it gives the terminal back (cooked mode, normal screen, no mouse
// reporting, cursor shown); a stop gives it back and the continue takes it
// again and redraws everything.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tui/session.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string SHOW_CURSOR = "\x1b[?25h";
const std::string CLEAR_SCREEN = "\x1b[2J";
const std::string TAKE = tui::TAKE_SEQUENCE;
const std::string GIVE_BACK = std::string(tui::GIVE_BACK_SEQUENCE) + SHOW_CURSOR;

// How the program is started on the terminal.
enum class Start {
    Leader,    // a session leader owning the terminal (as in a terminal emulator or tmux pane)
    Shell,     // a job of a small job-control shell: its own foreground process group
    PipedOut,  // standard output a pipe that nobody reads
};

// One run of `kelvane --demo` on a fresh pseudo-terminal, with a private
// temporary, configuration and template directory.
class Program {
public:
    // `file_size_limit`: RLIMIT_FSIZE of the program in bytes (none:
    // unlimited); `cols` x `rows`: the terminal's size.
    explicit Program(Start how, std::optional<rlim_t> file_size_limit = std::nullopt, unsigned short cols = 100,
                     unsigned short rows = 30) {
        dir_ = fs::temp_directory_path() /
               ("kelvane_signals_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        struct winsize size = {rows, cols, 0, 0};
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        ::tcgetattr(slave_, &original_);
        int pid_pipe[2], out_pipe[2];
        if (::pipe(pid_pipe) != 0 || ::pipe(out_pipe) != 0) return;
        const std::string env_tmp = "TMPDIR=" + (dir_ / "tmp").string();
        const std::string env_home = "HOME=" + dir_.string();
        const std::string env_config = "KELVANE_CONFIG=" + (dir_ / "config.toml").string();
        const std::string env_templates = "KELVANE_TEMPLATES_DIR=" + (dir_ / "templates").string();
        const std::string err_path = (dir_ / "stderr").string();
        pid_ = ::fork();
        if (pid_ != 0) {
            ::close(pid_pipe[1]);
            ::close(out_pipe[0]);  // nobody reads the pipe: a write to it fails with EPIPE
            ::close(out_pipe[1]);
            program_ = pid_;
            if (how == Start::Shell && ::read(pid_pipe[0], &program_, sizeof program_) != sizeof program_)
                program_ = -1;
            ::close(pid_pipe[0]);
            return;
        }
        // Child: the session leader of the terminal, with every signal at
        // its default action and none blocked, whatever the test runner had.
        ::close(master_);
        ::close(pid_pipe[0]);
        ::close(out_pipe[0]);
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (file_size_limit) {
            struct rlimit size = {*file_size_limit, *file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const auto exec_program = [&] {
            ::dup2(slave_, 0);
            ::dup2(how == Start::PipedOut ? out_pipe[1] : slave_, 1);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            const char* env[] = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", env_tmp.c_str(), env_home.c_str(),
                                 env_config.c_str(),   env_templates.c_str(), nullptr};
            ::execle(KELVANE_BINARY, "kelvane", "--demo", static_cast<char*>(nullptr), env);
            ::_exit(127);
        };
        if (how != Start::Shell) exec_program();
        // A small job-control shell: the program runs in a process group of
        // its own in the foreground, and a stop of it is a real stop.
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(slave_, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            exec_program();
        }
        (void)!::write(pid_pipe[1], &job, sizeof job);
        int status = 0;
        while (::waitpid(job, &status, 0) < 0) {
        }
        ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    }

    ~Program() {
        if (pid_ > 0) {
            ::kill(program_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
        fs::remove_all(dir_);
    }

    bool started() const { return pid_ > 0 && program_ > 0; }
    const fs::path& dir() const { return dir_; }
    pid_t pid() const { return program_; }

    // Reads what the program writes until `needle` appears in what was read
    // since the last `mark()` (at most `secs` seconds); true when it did.
    bool wait_for(const std::string& needle, int secs = 10) {
        const auto deadline = Clock::now() + std::chrono::seconds(secs);
        while (since_mark().find(needle) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            read_some(100);
        }
        return true;
    }
    // Reads whatever arrives within `ms` milliseconds.
    void drain(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) read_some(20);
    }
    void mark() { mark_ = output_.size(); }
    std::string since_mark() const { return output_.substr(mark_); }

    // How the process ended: its status as a shell reports it (128 + the
    // signal for a signal), or none while it runs after `secs` seconds.
    std::optional<int> wait_end(int secs = 10) {
        const auto deadline = Clock::now() + std::chrono::seconds(secs);
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                drain(100);
                return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            }
            read_some(50);
        }
        return std::nullopt;
    }

    // The process state letter from /proc ('T' when stopped).
    char state() const {
        std::ifstream in("/proc/" + std::to_string(program_) + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    }
    bool wait_state(char want, int secs = 5) {
        const auto deadline = Clock::now() + std::chrono::seconds(secs);
        while (state() != want) {
            if (Clock::now() >= deadline) return false;
            read_some(20);
        }
        return true;
    }

    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

    struct termios mode() const {
        struct termios t {};
        ::tcgetattr(slave_, &t);
        return t;
    }
    const struct termios& original() const { return original_; }
    std::string stderr_text() const {
        std::ifstream in(dir_ / "stderr");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

private:
    void read_some(int ms) {
        struct pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) output_.append(buf, size_t(n));
    }

    static inline int counter_ = 0;
    fs::path dir_;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;      // the direct child
    pid_t program_ = -1;  // the program itself
    struct termios original_ {};
    std::string output_;
    size_t mark_ = 0;
};

bool cooked(const struct termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG); }
bool raw(const struct termios& t) { return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO) && !(t.c_lflag & ISIG); }

void expect_given_back(const Program& p, const std::string& written) {
    const struct termios now = p.mode();
    EXPECT_EQ(now.c_lflag, p.original().c_lflag);
    EXPECT_EQ(now.c_iflag, p.original().c_iflag);
    EXPECT_EQ(now.c_oflag, p.original().c_oflag);
    EXPECT_TRUE(cooked(now));
    // The last thing written: normal screen, mouse, paste and focus modes
    // off, the cursor shown.
    const size_t at = written.rfind(GIVE_BACK);
    ASSERT_NE(at, std::string::npos) << "no give-back sequence";
    EXPECT_EQ(written.find(TAKE, at), std::string::npos) << "taken again afterwards";
}

TEST(Signals, EverySignalThatEndsTheProgramGivesTheTerminalBack) {
    const int signals[] = {SIGINT,  SIGQUIT, SIGTERM,   SIGHUP,  SIGUSR1, SIGUSR2,
                           SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,  SIGRTMIN + 3};
    for (const int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        Program p(Start::Leader);
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for(TAKE));
        ASSERT_TRUE(p.wait_for("Jobs"));
        EXPECT_TRUE(raw(p.mode()));
        p.mark();
        ASSERT_EQ(::kill(p.pid(), sig), 0);
        EXPECT_EQ(p.wait_end(), 128 + sig);
        expect_given_back(p, p.since_mark());
    }
}

// SIGPIPE and SIGXFSZ only say that a write failed: the program goes on,
// and the write itself reports the error.
TEST(Signals, SignalsOfAFailedWriteAreIgnored) {
    for (const int sig : {SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(sig));
        Program p(Start::Leader);
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for("Jobs"));
        ASSERT_EQ(::kill(p.pid(), sig), 0);
        EXPECT_EQ(p.wait_end(1), std::nullopt) << strsignal(sig) << " ended the program";
        EXPECT_TRUE(raw(p.mode()));
        p.mark();
        p.type("q");
        EXPECT_EQ(p.wait_end(), 0);
        expect_given_back(p, p.since_mark());
    }
}

TEST(Signals, AWriteToAClosedPipeIsAnError) {
    Program p(Start::PipedOut);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait_end(), 1);
    EXPECT_NE(p.stderr_text().find("Error: Failed to write to the terminal: Broken pipe"), std::string::npos)
        << p.stderr_text();
    EXPECT_TRUE(cooked(p.mode()));
}

// The names in a directory that begin with `prefix` or contain `part`.
std::vector<std::string> names_like(const fs::path& dir, const std::string& prefix, const std::string& part) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) || name.find(part) != std::string::npos) out.push_back(name);
    }
    return out;
}

// Under a file size limit, a write past it fails with EFBIG instead of
// ending the program: a template save and a submission's temporary script
// say why on the status line and leave no file behind, and the form stays.
TEST(Signals, WritesPastTheFileSizeLimitFailAndTheProgramGoesOn) {
    Program p(Start::Leader, rlim_t(0));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for("Jobs"));
    // A focus-gained report redraws the whole screen, so that the status
    // text arrives in one piece.
    const std::string redraw = "\x1b[I";
    struct Step {
        const char* name;
        std::string keys;
        const char* status;
    };
    const std::vector<Step> steps = {
        {"template save",
         "2\x14"
         "abc\r",
         "! Write error: File too large"},
        // Up from Mode reaches Init Cmds; Esc ends its editor; Ctrl+S submits.
        {"temporary script", "\x1b[Aecho hi\x1b", nullptr},
        {"submission", "\x13", "! Submit failed: Failed to write temp script: File too large"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        p.drain(300);  // a lone Esc needs its wait before the next key
        p.mark();
        p.type(step.keys);
        if (!step.status) continue;
        p.drain(300);
        p.mark();
        p.type(redraw);
        EXPECT_TRUE(p.wait_for(step.status)) << p.since_mark();
    }
    EXPECT_EQ(p.wait_end(1), std::nullopt) << "the program ended";
    EXPECT_EQ(names_like(p.dir() / "templates", ".", ".tmp-"), std::vector<std::string>{});
    EXPECT_EQ(names_like(p.dir() / "tmp", "kelvane-", ".sh"), std::vector<std::string>{});
    p.mark();
    p.type("q");
    EXPECT_EQ(p.wait_end(), 0);
    expect_given_back(p, p.since_mark());
}

// A terminal that reports 65535 x 65535 cells gets a frame of what a
// screen can show: the program runs and quits as on any other terminal.
TEST(Signals, AHugeTerminalSizeIsDrawnCapped) {
    Program p(Start::Leader, std::nullopt, 65535, 65535);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for("Jobs", 30));
    p.mark();
    p.type("q");
    EXPECT_EQ(p.wait_end(30), 0) << p.stderr_text();
    EXPECT_EQ(p.stderr_text(), "");
    expect_given_back(p, p.since_mark());
}

// SIGTSTP from kill (Ctrl-Z arrives as a key in raw mode): the terminal is
// given back before the stop; SIGCONT takes it again and the whole screen
// is drawn anew. SIGSTOP cannot be caught: the continue still takes the
// terminal again and redraws.
TEST(Signals, StopAndContinue) {
    Program p(Start::Shell);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for("Jobs"));
    for (const int stop : {SIGTSTP, SIGSTOP, SIGTSTP}) {
        SCOPED_TRACE(strsignal(stop));
        p.drain(300);
        p.mark();
        ASSERT_EQ(::kill(p.pid(), stop), 0);
        ASSERT_TRUE(p.wait_state('T'));
        p.drain(200);
        if (stop == SIGTSTP) {
            expect_given_back(p, p.since_mark());
        } else {
            EXPECT_TRUE(raw(p.mode()));  // nothing can be done before this stop
        }

        p.mark();
        ASSERT_EQ(::kill(p.pid(), SIGCONT), 0);
        ASSERT_TRUE(p.wait_for(TAKE));
        ASSERT_TRUE(p.wait_for(CLEAR_SCREEN));
        EXPECT_TRUE(p.wait_for("Jobs")) << "no full redraw after the continue";
        EXPECT_TRUE(raw(p.mode()));
        EXPECT_NE(p.state(), 'T');
    }
    // Still taking keys after the last continue.
    p.mark();
    p.type("q");
    EXPECT_EQ(p.wait_end(), 0);
    expect_given_back(p, p.since_mark());
}

// With no shell to continue it, the system drops a SIGTSTP (the process
// group is orphaned): the terminal given back for it is taken again at once.
TEST(Signals, StopThatTheSystemDropsTakesTheTerminalAgain) {
    Program p(Start::Leader);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for("Jobs"));
    p.drain(200);
    p.mark();
    ASSERT_EQ(::kill(p.pid(), SIGTSTP), 0);
    ASSERT_TRUE(p.wait_for(GIVE_BACK));
    ASSERT_TRUE(p.wait_for(TAKE));
    const std::string out = p.since_mark();
    EXPECT_LT(out.find(GIVE_BACK), out.rfind(TAKE));
    EXPECT_TRUE(p.wait_for("Jobs"));
    EXPECT_TRUE(raw(p.mode()));
    p.type("q");
    EXPECT_EQ(p.wait_end(), 0);
}

}  // namespace
}  // namespace kelvane
