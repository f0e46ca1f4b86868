// Where the user's configuration lives, shared by the configuration file
// and the template store.
#pragma once
#include <optional>
#include <string>

namespace kelvane {

// The user's configuration directory: XDG_CONFIG_HOME when absolute, else
// "<home>/.config" (HOME, or the password database's entry); none without
// a home directory.
std::optional<std::string> config_dir();

}  // namespace kelvane
