// What leaves the composer: the sbatch directives of the form, the batch
// script (or the interactive srun command) and the srun argument list, and
// the check run before a submission.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "composer/form.h"
#include "composer/params.h"
#include "sys/result.h"

namespace kelvane {

// The form's options and the extra parameters (an extra parameter under
// the same key wins; one without a value only when it is written so, see
// written_without_value).
DirectiveMap build_directives(const ComposerForm& form);
// The directives as (key, value) pairs in byte order of the keys.
std::vector<std::pair<std::string, std::string>> sorted_directives(const DirectiveMap& directives);
// The batch script in sbatch mode, the joined srun command in srun mode.
std::string generate_script(const ComposerForm& form);
// "srun", "--pty", the options, then the shell ($SHELL or /bin/bash when
// for_run, else the text "$SHELL").
std::vector<std::string> srun_command(const ComposerForm& form, bool for_run);
// Whether any of the fields holds text other than white space.
bool any_field_set(const ComposerForm& form, const std::vector<size_t>& fields);
// Succeeds when the form may be submitted, else fails with the message to
// show.
Result<void> validate_form(const ComposerForm& form);

}  // namespace kelvane
