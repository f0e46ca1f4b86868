// What the Jobs and Submit tabs ask of the core.
#pragma once
#include <string>
#include <variant>
#include <vector>

#include "params.h"

namespace kelvane {

namespace monitor_action {
// Each action compares member by member through its defaulted `==`, so two MonitorAction values
// are equal only when they hold the same alternative with equal members.
struct None { friend bool operator==(const None&, const None&) = default; };
struct Refresh { friend bool operator==(const Refresh&, const Refresh&) = default; };
// The ids are compared in order, so the same jobs listed in another order make a different action.
struct Cancel { std::vector<std::string> job_ids; friend bool operator==(const Cancel&, const Cancel&) = default; };
struct Hold { std::vector<std::string> job_ids; friend bool operator==(const Hold&, const Hold&) = default; };
struct Release { std::vector<std::string> job_ids; friend bool operator==(const Release&, const Release&) = default; };
// The whole parameter map is part of equality, not just a job id.
struct Resubmit { ParamMap params; friend bool operator==(const Resubmit&, const Resubmit&) = default; };
}  // namespace monitor_action

using MonitorAction = std::variant<monitor_action::None, monitor_action::Refresh, monitor_action::Cancel,
                                   monitor_action::Hold, monitor_action::Release, monitor_action::Resubmit>;

namespace composer_action {
struct None { friend bool operator==(const None&, const None&) = default; };
// Equality covers path, text and directives, even the field the path rule leaves unused.
struct SubmitBatch {
    std::string script_path;  // non-empty: submit this file
    std::string script_text;  // used when script_path is empty
    DirectiveMap directives;
    friend bool operator==(const SubmitBatch&, const SubmitBatch&) = default;
};
// The words are compared in order, as one vector.
struct RunInteractive { std::vector<std::string> args; friend bool operator==(const RunInteractive&, const RunInteractive&) = default; };
// Carries only a message text, with no job ids, parameters or script.
struct Status { std::string message; friend bool operator==(const Status&, const Status&) = default; };
}  // namespace composer_action

using ComposerAction = std::variant<composer_action::None, composer_action::SubmitBatch,
                                    composer_action::RunInteractive, composer_action::Status>;

}  // namespace kelvane
