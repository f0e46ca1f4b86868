/*
 * Finds the user's configuration directory from XDG_CONFIG_HOME, then HOME, then the password
 * database, and the temporary directory from TMPDIR. Any variable set to an empty string counts as
 * unset.
 */
#include "text/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvane {

namespace {

std::optional<std::string> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> config_dir() {
    // A relative XDG_CONFIG_HOME is ignored and the home directory is used instead.
    if (auto xdg = non_empty_env("XDG_CONFIG_HOME"); xdg && (*xdg)[0] == '/') return xdg;
    std::optional<std::string> home = non_empty_env("HOME");
    if (!home) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = std::string(pw->pw_dir);
    }
    if (!home) return std::nullopt;
    return *home + "/.config";
}

std::string temp_dir() { return non_empty_env("TMPDIR").value_or("/tmp"); }

}  // namespace kelvane
