// sbatch's own options: every long option sbatch 22.05 or 24.11 takes, its
// one-letter form and whether it takes a value, as sbatch's option reader
// (getopt_long) reads them on the command line and in "#SBATCH" lines.
#pragma once
#include <string_view>

namespace kelvane {

// Whether an option takes a value: never, only when attached ("--opt=v",
// "-kv"), or always (attached, or else the next word, whatever it is).
enum class OptionValue { None, Optional, Required };

struct SbatchOption {
    std::string_view name;  // long name without "--"
    OptionValue value;
    char letter = 0;  // its one-letter form, 0 when it has none
};

// The option with exactly this long name (case counts), or nullptr.
const SbatchOption* sbatch_option(std::string_view name);
// The option of a one-letter form, or nullptr when sbatch has none.
const SbatchOption* sbatch_short_option(char letter);
// The option a long name given to sbatch stands for: the option of that
// name, else the only option whose name begins with it (sbatch takes an
// unambiguous abbreviation); nullptr when none or several do.
const SbatchOption* resolve_long_option(std::string_view name);

// Whether an option written without a value is written at all: sbatch
// takes it so ("--hold", "--exclusive"), or sbatch does not know it and
// the user wrote it so. An option that needs a value and has none is not
// written (its value is yet to be entered).
bool written_without_value(std::string_view name);

}  // namespace kelvane
