/*
 * Reads an sbatch script into the composer's flat parameter map. parse_script_file loads the file
 * whole through read_regular_file, which opens only regular files, then requires valid UTF-8 and
 * hands the text to parse_batch_script. That walks the lines one by one. #SBATCH directives go
 * through read_directive and add_directive into form keys or "extra." entries, module load and
 * export lines are gathered apart, and the other non-comment lines form the init body.
 */
#include "sbatch_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pattern.h"
#include "text.h"

namespace kelvane {

namespace {

// The value group is optional, so "--name=" matches with an empty value. On a trimmed line a bare
// "--name" has no separator and is left to the next pattern.
const Regex& sbatch_long_pattern() {
    static const Regex re(R"(^\s*#SBATCH\s+--([a-zA-Z][a-zA-Z0-9_-]*)(?:=|\s+)(.+)?$)");
    return re;
}
// A long option alone at the end of the (trimmed) line: no "=", no value.
const Regex& sbatch_bare_long_pattern() {
    static const Regex re(R"(^#SBATCH\s+--([a-zA-Z][a-zA-Z0-9_-]*)$)");
    return re;
}
// The value must follow whitespace: "-N 4" gives N and 4, while "-N4" matches no pattern and the
// line is dropped.
const Regex& sbatch_short_pattern() {
    static const Regex re(R"(^\s*#SBATCH\s+-([a-zA-Z])(?:\s+(.+))?$)");
    return re;
}
const Regex& module_load_pattern() {
    static const Regex re(R"((?i)^\s*module\s+load\s+(.+)$)");
    return re;
}
const Regex& export_pattern() {
    static const Regex re(R"(^\s*export\s+([A-Za-z_][A-Za-z0-9_]*=.+)$)");
    return re;
}

// parse_batch_script sets each of these to "" first, so every result holds them all.
constexpr std::string_view FORM_KEYS[] = {"mode",   "name",   "partition", "time",   "nodes",
                                          "ntasks", "cpus",   "memory",    "gpus",   "script",
                                          "output", "error",  "modules",   "env",    "init"};

// Option name and value of a directive line, when it is one.
bool read_directive(std::string_view t, std::string& name, std::string& value) {
    // The patterns are tried in this order and the first match wins; the bare pattern has only one
    // group, hence the size check.
    for (const Regex* re : {&sbatch_long_pattern(), &sbatch_bare_long_pattern(), &sbatch_short_pattern()}) {
        if (auto caps = re->captures(t)) {
            name = (*caps)[1].value_or("");
            value = caps->size() > 2 && (*caps)[2] ? std::string(text::trim(*(*caps)[2])) : std::string();
            return true;
        }
    }
    return false;
}

}  // namespace

void add_directive(std::string_view name, std::string_view value, ParamMap& result,
                   std::map<std::string, std::string>& extra) {
    for (const auto& [option, key] : OPTION_ALIASES) {
        if (option == name) {
            // A later directive for the same key replaces an earlier one.
            result[std::string(key)] = std::string(value);
            return;
        }
    }
    if (name == "G" || name == "gpus-per-node" || name == "gres" || name == "gpus") {
        // "--gres=gpu:2" gives gpus "2", and "gpu:a100:2" gives "a100:2".
        if (value.size() >= 4 && text::starts_with(value, "gpu:")) value.remove_prefix(4);
        result["gpus"] = std::string(value);
        return;
    }
    extra[std::string(name)] = std::string(value);
}

ParamMap parse_batch_script(std::string_view input) {
    const std::string text = text::normalise_line_ends(input);

    ParamMap result;
    for (std::string_view key : FORM_KEYS) result[std::string(key)] = "";
    result["mode"] = "sbatch";

    std::vector<std::string> modules, exports, body;
    std::map<std::string, std::string> extra;
    bool content = false;

    for (std::string_view line : text::split_lines(text)) {
        const std::string_view t = text::trim(line);
        if (t.empty()) {
            // Blank lines are kept only once a body line exists; trailing ones are removed after
            // the loop.
            if (content && !body.empty()) body.emplace_back();
            continue;
        }
        // Comment lines are dropped unless they hold a readable #SBATCH directive, which counts
        // wherever it stands in the script.
        if (t == "#" || text::starts_with(t, "#!")) continue;
        if (t.front() == '#') {
            std::string name, value;
            if (text::starts_with(t, "#SBATCH") && read_directive(t, name, value))
                add_directive(name, value, result, extra);
            continue;
        }
        if (auto caps = module_load_pattern().captures(t)) {
            modules.emplace_back(text::trim((*caps)[1].value_or("")));
        } else if (auto exp = export_pattern().captures(t)) {
            exports.emplace_back(text::trim((*exp)[1].value_or("")));
        } else {
            body.emplace_back(text::trim_end(line));
        }
        content = true;
    }
    while (!body.empty() && text::trim(body.back()).empty()) body.pop_back();

    result["modules"] = text::join(modules, "\n");
    result["env"] = text::join(exports, "\n");
    result["init"] = text::join(body, "\n");
    // Unrecognised options follow as "extra.NAME" keys, in name order because `extra` is a
    // std::map.
    for (auto& [name, value] : extra) result["extra." + name] = value;
    return result;
}

OpenedFile open_regular_file(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO without a writer cannot stall the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {-1, os_error_text(errno)};
    struct stat st {};
    // Checking the open descriptor judges the file actually opened. Each failing path closes the
    // descriptor before returning.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return {-1, os_error_text(err)};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return {-1, S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string("not a regular file")};
    }
    // The caller must close the returned descriptor.
    return {fd, {}};
}

Checked<std::string> read_regular_file(const std::filesystem::path& path) {
    const OpenedFile file = open_regular_file(path);
    if (file.fd < 0) return Checked<std::string>::failure(file.error);
    std::string content;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A read interrupted by a signal is retried; any other error closes the descriptor and
            // fails.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(file.fd);
            return Checked<std::string>::failure(os_error_text(err));
        }
        content.append(buf, size_t(n));
    }
    ::close(file.fd);
    return Checked<std::string>::success(std::move(content));
}

Checked<ParamMap> parse_script_file(const std::filesystem::path& path) {
    auto fail = [](const std::string& why) { return Checked<ParamMap>::failure("Cannot read file: " + why); };

    const auto content = read_regular_file(path);
    if (!content.ok()) return fail(content.error);
    // Every failure carries the "Cannot read file: " prefix.
    if (!text::is_valid_utf8(*content.value)) return fail("stream did not contain valid UTF-8");
    return Checked<ParamMap>::success(parse_batch_script(*content.value));
}

}  // namespace kelvane
