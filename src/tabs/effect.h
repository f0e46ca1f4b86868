// What a tab's key, click or wheel handler asks of the application. The
// tabs change their own state and return one of these; only the app
// carries them out (it owns the backend calls that act on jobs, the
// confirmation popup, the status line and the other tabs).
#pragma once
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "composer/params.h"
#include "slurm_api/optional_json.h"

namespace kelvane {

namespace effect {
struct None {
    friend bool operator==(const None&, const None&) = default;
};
// Run the shown tab's refresh (the Jobs list, the Cluster views, the
// History rows).
struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
};
// Reload the open job inspector's detail (the job list stays).
struct RefreshInspector {
    friend bool operator==(const RefreshInspector&, const RefreshInspector&) = default;
};
// Job commands on these ids (cancel asks for confirmation first).
struct Cancel {
    std::vector<std::string> job_ids;
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Hold {
    std::vector<std::string> job_ids;
    friend bool operator==(const Hold&, const Hold&) = default;
};
struct Release {
    std::vector<std::string> job_ids;
    friend bool operator==(const Release&, const Release&) = default;
};
// Load these parameters (and the script the job runs, when Slurm still
// holds it) into the Submit form and show it. The job's record, when
// given, tells which log path patterns of the script still hold.
struct Resubmit {
    ParamMap params;
    std::string job_id;
    OptionalJson detail = {};
    friend bool operator==(const Resubmit&, const Resubmit&) = default;
};
struct SubmitBatch {
    std::string script_path;  // non-empty: submit this file
    std::string script_text;  // used when script_path is empty
    DirectiveMap directives;
    friend bool operator==(const SubmitBatch&, const SubmitBatch&) = default;
};
struct RunInteractive {
    std::vector<std::string> args;
    friend bool operator==(const RunInteractive&, const RunInteractive&) = default;
};
struct Status {
    std::string message;
    friend bool operator==(const Status&, const Status&) = default;
};
// Put this text on the terminal's clipboard and show `message`.
struct CopyToClipboard {
    std::string text;
    std::string message;
    friend bool operator==(const CopyToClipboard&, const CopyToClipboard&) = default;
};
// Open the Jobs tab's inspector on this job and show the Jobs tab.
struct Inspect {
    std::string job_id;
    friend bool operator==(const Inspect&, const Inspect&) = default;
};
// Show the tab at this index (title order).
struct SwitchTab {
    size_t index;
    friend bool operator==(const SwitchTab&, const SwitchTab&) = default;
};
}  // namespace effect

using Effect = std::variant<effect::None, effect::Refresh, effect::RefreshInspector, effect::Cancel, effect::Hold,
                            effect::Release, effect::Resubmit, effect::SubmitBatch, effect::RunInteractive,
                            effect::Status, effect::CopyToClipboard, effect::Inspect, effect::SwitchTab>;

}  // namespace kelvane
