// The job-template store: one JSON file "{name}.json" per template in the
// template directory, plus the five built-in templates.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composer/params.h"
#include "sys/result.h"

namespace kelvane {

struct Template {
    std::string name;
    ParamMap params;
};

// KELVANE_TEMPLATES_DIR when set and valid UTF-8 (even empty); else
// {config dir}/kelvane/templates; else ./kelvane/templates.
std::filesystem::path templates_dir();
// The same rule with the environment and configuration directory given.
std::filesystem::path templates_dir_from(const char* env_value, const std::optional<std::filesystem::path>& config);

// The trimmed name, or "Template name must not be empty", "Invalid template
// name: {:?} (...)" or "Template name too long (max 100 chars)".
Result<std::string> validate_template_name(std::string_view name);

// The file layout of a template: "{", entries "\n  \"key\": \"value\"" joined
// with ",", "\n}"; an empty map is "{}". No final line feed.
std::string template_json(const ParamMap& params);

// Fails with the message. The file is replaced whole or not at all (a new
// file renamed over it); a symbolic link at its name is replaced, never
// written through.
Result<void> save_template(std::string_view name, const ParamMap& params);
// The template's parameters, or why it cannot be used: an invalid name,
// "Cannot read template '{}': {}" or "Template '{}' is not valid: {}" (not
// one JSON object of string members).
Result<ParamMap> read_template(std::string_view name);
// read_template without the reason.
std::optional<ParamMap> load_template(std::string_view name);
// Names of the "*.json" entries of the directory, byte-sorted.
std::vector<std::string> list_templates();
// Whether a valid name's file "{name}.json" exists in the template
// directory (of any kind, a dangling link included): a save would replace it.
bool template_exists(std::string_view name);
// Removes "{name}.json" when it is a regular file; silent otherwise.
void delete_template(std::string_view name);

std::vector<Template> builtin_templates();

// The entry name without ".json" when its extension is exactly "json" (and
// the dot is not its first character); none otherwise or when not UTF-8.
std::optional<std::string> json_template_stem(const std::filesystem::path& file_name);

// True when the directory is missing, cannot be listed or holds no entry
// with the extension "json": the condition for writing the built-ins.
bool templates_need_seeding(const std::filesystem::path& dir);
// Start-up: writes the built-in templates into templates_dir() when
// templates_need_seeding says so. Every failure is ignored.
void seed_builtin_templates();

}  // namespace kelvane
