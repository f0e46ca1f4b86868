// Handing a batch job to Slurm as the Submit tab asks for it: the script
// file the form names, or the generated text through a private temporary
// script.
#pragma once
#include <string>

#include "composer/params.h"
#include "slurm_api/backend.h"
#include "sys/result.h"
#include "tabs/effect.h"

namespace kelvane {

// The temporary batch script: "kelvane-{pid}.sh" in temp_dir().
std::string temp_script_path();
// The same name with a random part, "kelvane-{pid}-{16 hex digits}.sh".
std::string random_temp_script_path();
// Most names tried for the temporary script.
inline constexpr int TEMP_SCRIPT_TRIES = 5;
// Writes the text to a new private (0600) temporary script and gives its
// path: temp_script_path(), or while that name is taken (by a stale file or
// another user's), random_temp_script_path() up to TEMP_SCRIPT_TRIES names
// in all. No existing file or link is followed or replaced. Fails with the
// system's error text.
Result<std::string> write_temp_script(const std::string& text);
std::string write_temp_script_error(const std::string& system_error);
// Submits the script at `path` (its bytes as they are) and removes it
// whatever the result.
Result<std::string> submit_temp_script(const std::string& path, const SlurmBackend& backend,
                                       const DirectiveMap& directives);

// Submits what the Submit tab asked for: the named script file with the
// directives, or else the script text through a temporary script. Gives
// the new job's id, or the failure as the status line reports it ("No
// script content to submit", "Failed to write temp script: {}", or the
// backend's error).
Result<std::string> submit_batch_job(const SlurmBackend& backend, const effect::SubmitBatch& batch);

}  // namespace kelvane
