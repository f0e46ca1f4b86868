/*
 * Holds a name-sorted table of sbatch's long options, each with its kind of value and its optional
 * one-letter form, and answers lookups on it. sbatch_option binary-searches for an exact name,
 * sbatch_short_option scans for a letter, and resolve_long_option adds sbatch's acceptance of
 * unambiguous abbreviations. written_without_value combines these with the catalogue's flag marks
 * to decide whether an option with an empty value still has a line in the script.
 */
#include "composer/sbatch_options.h"

#include <algorithm>
#include <array>

#include "composer/catalogue.h"
#include "text/text.h"

namespace kelvane {

namespace {

using enum OptionValue;

// Both versions' options, sorted by name. sbatch lists most with its
// "--help"; those it does not list (and the one-letter forms, the kind of
// value) are as sbatch answers "--<letter>", "--<name>" and "--<name>=x".
constexpr std::array SBATCH_OPTIONS = {
    SbatchOption{"account", Required, 'A'},
    SbatchOption{"acctg-freq", Required},
    SbatchOption{"array", Required, 'a'},
    SbatchOption{"autocomplete", Required},
    SbatchOption{"batch", Required},
    SbatchOption{"bb", Required},
    SbatchOption{"bbf", Required},
    SbatchOption{"begin", Required, 'b'},
    SbatchOption{"chdir", Required, 'D'},
    SbatchOption{"cluster", Required},
    SbatchOption{"cluster-constraint", Required},
    SbatchOption{"clusters", Required, 'M'},
    SbatchOption{"comment", Required},
    SbatchOption{"constraint", Required, 'C'},
    SbatchOption{"container", Required},
    SbatchOption{"container-id", Required},
    SbatchOption{"context", Required},
    SbatchOption{"contiguous", None},
    SbatchOption{"core-spec", Required, 'S'},
    SbatchOption{"cores-per-socket", Required},
    SbatchOption{"cpu-freq", Required},
    SbatchOption{"cpus-per-gpu", Required},
    SbatchOption{"cpus-per-task", Required, 'c'},
    SbatchOption{"deadline", Required},
    SbatchOption{"delay-boot", Required},
    SbatchOption{"dependency", Required, 'd'},
    SbatchOption{"distribution", Required, 'm'},
    SbatchOption{"error", Required, 'e'},
    SbatchOption{"exclude", Required, 'x'},
    SbatchOption{"exclusive", Optional},
    SbatchOption{"export", Required},
    SbatchOption{"export-file", Required},
    SbatchOption{"extra", Required},
    SbatchOption{"extra-node-info", Required, 'B'},
    SbatchOption{"get-user-env", Optional},
    SbatchOption{"gid", Required},
    SbatchOption{"gpu-bind", Required},
    SbatchOption{"gpu-freq", Required},
    SbatchOption{"gpus", Required, 'G'},
    SbatchOption{"gpus-per-node", Required},
    SbatchOption{"gpus-per-socket", Required},
    SbatchOption{"gpus-per-task", Required},
    SbatchOption{"gres", Required},
    SbatchOption{"gres-flags", Required},
    SbatchOption{"help", None, 'h'},
    SbatchOption{"hint", Required},
    SbatchOption{"hold", None, 'H'},
    SbatchOption{"ignore-pbs", None},
    SbatchOption{"input", Required, 'i'},
    SbatchOption{"job-name", Required, 'J'},
    SbatchOption{"kill-on-invalid-dep", Required},
    SbatchOption{"licenses", Required, 'L'},
    SbatchOption{"mail-type", Required},
    SbatchOption{"mail-user", Required},
    SbatchOption{"mcs-label", Required},
    SbatchOption{"mem", Required},
    SbatchOption{"mem-bind", Required},
    SbatchOption{"mem-per-cpu", Required},
    SbatchOption{"mem-per-gpu", Required},
    SbatchOption{"mincpus", Required},
    SbatchOption{"network", Required},
    SbatchOption{"nice", Optional},
    SbatchOption{"no-kill", Optional, 'k'},
    SbatchOption{"no-requeue", None},
    SbatchOption{"nodefile", Required, 'F'},
    SbatchOption{"nodelist", Required, 'w'},
    SbatchOption{"nodes", Required, 'N'},
    SbatchOption{"ntasks", Required, 'n'},
    SbatchOption{"ntasks-per-core", Required},
    SbatchOption{"ntasks-per-gpu", Required},
    SbatchOption{"ntasks-per-node", Required},
    SbatchOption{"ntasks-per-socket", Required},
    SbatchOption{"ntasks-per-tres", Required},
    SbatchOption{"oom-kill-step", Optional},
    SbatchOption{"open-mode", Required},
    SbatchOption{"output", Required, 'o'},
    SbatchOption{"overcommit", None, 'O'},
    SbatchOption{"oversubscribe", None, 's'},
    SbatchOption{"parsable", None},
    SbatchOption{"partition", Required, 'p'},
    SbatchOption{"power", Required},
    SbatchOption{"prefer", Required},
    SbatchOption{"priority", Required},
    SbatchOption{"profile", Required},
    SbatchOption{"propagate", Optional},
    SbatchOption{"qos", Required, 'q'},
    SbatchOption{"quiet", None, 'Q'},
    SbatchOption{"reboot", None},
    SbatchOption{"requeue", None},
    SbatchOption{"reservation", Required},
    SbatchOption{"resv-ports", Optional},
    SbatchOption{"segment", Required},
    SbatchOption{"signal", Required},
    SbatchOption{"sockets-per-node", Required},
    SbatchOption{"spread-job", None},
    SbatchOption{"stepmgr", None},
    SbatchOption{"switches", Required},
    SbatchOption{"tasks-per-node", Required},
    SbatchOption{"test-only", None},
    SbatchOption{"thread-spec", Required},
    SbatchOption{"threads-per-core", Required},
    SbatchOption{"time", Required, 't'},
    SbatchOption{"time-min", Required},
    SbatchOption{"tmp", Required},
    SbatchOption{"tres-bind", Required},
    SbatchOption{"tres-per-task", Required},
    SbatchOption{"uid", Required},
    SbatchOption{"usage", None},
    SbatchOption{"use-min-nodes", None},
    SbatchOption{"verbose", None, 'v'},
    SbatchOption{"version", None, 'V'},
    SbatchOption{"wait", None, 'W'},
    SbatchOption{"wait-all-nodes", Required},
    SbatchOption{"wckey", Required},
    SbatchOption{"wrap", Required},
};
// The binary search in sbatch_option relies on this order, so an entry added out of order fails to
// compile; equal neighbours would still pass.
static_assert(std::is_sorted(SBATCH_OPTIONS.begin(), SBATCH_OPTIONS.end(),
                             [](const SbatchOption& a, const SbatchOption& b) { return a.name < b.name; }));

}  // namespace

const SbatchOption* sbatch_option(std::string_view name) {
    // lower_bound lands on the first name not less than the one sought, and the equality test
    // rejects near misses. For "me" it lands on "mem" (every "ma…" and "mcs-label" sorts before
    // it), which differs, so the result is nullptr.
    const auto it = std::lower_bound(SBATCH_OPTIONS.begin(), SBATCH_OPTIONS.end(), name,
                                     [](const SbatchOption& o, std::string_view n) { return o.name < n; });
    return it != SBATCH_OPTIONS.end() && it->name == name ? &*it : nullptr;
}

const SbatchOption* sbatch_short_option(char letter) {
    // Entries without a one-letter form store 0, so a 0 letter would match the first such entry;
    // it is refused up front. The scan returns the first entry carrying the letter.
    if (letter == 0) return nullptr;
    for (const SbatchOption& o : SBATCH_OPTIONS)
        if (o.letter == letter) return &o;
    return nullptr;
}

const SbatchOption* resolve_long_option(std::string_view name) {
    // An empty name is a prefix of every option, so it is refused before the prefix scan.
    if (name.empty()) return nullptr;
    // The exact name wins before the prefix scan, so "gpus" resolves to itself although
    // "gpus-per-node" and others also begin with it.
    if (const SbatchOption* exact = sbatch_option(name)) return exact;
    const SbatchOption* found = nullptr;
    // "hol" matches only "hold" and resolves to it. "clust" matches "cluster",
    // "cluster-constraint" and "clusters", so the second match returns nullptr.
    for (const SbatchOption& o : SBATCH_OPTIONS) {
        if (!text::starts_with(o.name, name)) continue;
        if (found) return nullptr;  // ambiguous: sbatch refuses it
        found = &o;
    }
    return found;
}

bool written_without_value(std::string_view name) {
    // A catalogue flag mark decides first. After that, an unknown name counts as written, and a
    // known one only when its value is None or Optional. Examples: "hold" gives true, "exclusive"
    // true, an unknown "foo" true, and "account", which is Required, false unless the catalogue
    // marks it as a flag.
    if (const ParamInfo* info = param_info(name); info && info->is_flag) return true;
    const SbatchOption* option = resolve_long_option(name);
    return !option || option->value != Required;
}

}  // namespace kelvane
