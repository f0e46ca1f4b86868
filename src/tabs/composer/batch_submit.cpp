/*
 * Hands a batch job to the backend, either from a script file the user named or from generated
 * text. Generated text is first written to a new mode-0600 file under temp_dir(), and that file is
 * unlinked after submission whatever the outcome. The first name tried is fixed per process. When
 * that name already exists, random names are tried, up to TEMP_SCRIPT_TRIES names in all.
 */
#include "tabs/composer/batch_submit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "sys/file_write.h"
#include "sys/os_error.h"
#include "text/config_dir.h"

namespace kelvane {

std::string temp_script_path() {
    std::string dir = temp_dir();
    // Adds the separator only when temp_dir() lacks one, so the file name lands inside the
    // directory.
    if (dir.back() != '/') dir += '/';
    return dir + "kelvane-" + std::to_string(long(getpid())) + ".sh";
}

std::string random_temp_script_path() {
    std::random_device device;
    // Two draws from the device are combined into 64 bits, printed below as 16 zero-padded hex
    // digits.
    const uint64_t bits = (uint64_t(device()) << 32) ^ device();
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(bits));
    std::string path = temp_script_path();
    // Inserts before the last three characters, ".sh". For example, "/tmp/kelvane-42.sh" becomes
    // "/tmp/kelvane-42-<16 hex>.sh".
    return path.insert(path.size() - 3, suffix);
}

Result<std::string> write_temp_script(const std::string& text) {
    std::string path = temp_script_path();
    // `attempt` counts names tried: 1 is the fixed name, and each later attempt uses a fresh
    // random name.
    for (int attempt = 1;; ++attempt) {
        const auto written = sys::write_new_file(path, text, 0600);
        if (written) return path;
        // Any error other than EEXIST fails at once. EEXIST on the last allowed name is reported
        // with its own description.
        if (written.error() != EEXIST || attempt == TEMP_SCRIPT_TRIES)
            return failure(sys::error_description(written.error()));
        path = random_temp_script_path();
    }
}

std::string write_temp_script_error(const std::string& system_error) {
    return "Failed to write temp script: " + system_error;
}

Result<std::string> submit_temp_script(const std::string& path, const SlurmBackend& backend,
                                       const DirectiveMap& directives) {
    Result<std::string> result = backend.submit_job(path, directives);
    ::unlink(path.c_str());
    return result;
}

Result<std::string> submit_batch_job(const SlurmBackend& backend, const effect::SubmitBatch& batch) {
    // A named script wins over any text. It is submitted in place and nothing is deleted.
    if (!batch.script_path.empty()) return backend.submit_job(batch.script_path, batch.directives);
    if (batch.script_text.empty()) return failure("No script content to submit");
    const auto path = write_temp_script(batch.script_text);
    if (!path) return failure(write_temp_script_error(path.error()));
    return submit_temp_script(*path, backend, batch.directives);
}

}  // namespace kelvane
