// Where the user's configuration lives, shared by the configuration file
// and the template store, and where temporary files go.
#pragma once
#include <optional>
#include <string>

namespace kelvane {

// The user's configuration directory: XDG_CONFIG_HOME when absolute, else
// "<home>/.config" (HOME, or the password database's entry); none without
// a home directory.
std::optional<std::string> config_dir();

// The system's temporary directory: TMPDIR when it is set and not empty,
// else "/tmp". Its bytes are kept as they are, valid UTF-8 or not, so that
// what is created there and what is named to another program is the same
// path.
std::string temp_dir();

}  // namespace kelvane
