// The rules through which every screen reads Slurm's JSON values, so one
// value always gives the same text, and the conversion of a job's detail
// into the job-parameter map used to resubmit it. All functions are pure
// and never throw.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "composer/params.h"
#include "slurm_api/backend.h"

namespace kelvane {

// Display text of any Slurm JSON value: null, "" and "(null)" give "";
// booleans "true"/"false"; integers their digits, floats float_text; an
// object with "infinite" true gives "UNLIMITED", one with "number" that
// member's text, any other object its compact JSON; an array its non-empty
// string elements joined with ", ".
std::string json_text(const Json& value);

// A value read as a number: a number, a whole-text float literal string,
// or an object's "number" member. None otherwise.
std::optional<double> json_number(const Json& value);

// The member `name` of an object; none when absent or when the value is no
// object.
const Json* json_member(const Json& object, const char* name);

// A Slurm number object that says its value is unset ("set": false).
bool is_unset_number(const Json& value);

// The state of a job object: "job_state" as text, or its first element
// when it is an array of which that element is a string; "UNKNOWN" else.
std::string job_state_text(const Json& job);

// The first host of a Slurm host list: "node[001-004]" gives "node001",
// "a,b" gives "a"; none for "" and "(null)".
std::optional<std::string> first_host(std::string_view host_list);

// A job detail turned into the ParamMap of the Submit tab's form.
ParamMap job_to_params(const Json& detail);

// Shortest round-trip float text: 64000.0, 0.00001, 1e+16, 1.5e-6, -0.0.
std::string float_text(double value);

// JSON without white space, members in byte order, floats as float_text.
std::string compact_json(const Json& value);

// "{:02}:{:02}:{:02}" of a signed number of seconds, hours unbounded,
// division truncating toward zero.
std::string hms_text(int64_t seconds);

}  // namespace kelvane
