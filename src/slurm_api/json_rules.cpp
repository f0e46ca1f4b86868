#include "slurm_api/json_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "composer/sbatch_parser.h"
#include "text/text.h"

namespace kelvane {
namespace {

void write_string(std::string& out, const std::string& s) {
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void write_compact(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [name, value] : v.items()) {
                if (!first) out += ',';
                first = false;
                write_string(out, name);
                out += ':';
                write_compact(out, value);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                write_compact(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
        case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
        case Json::value_t::number_float: out += float_text(v.get<double>()); break;
        default: out += "null"; break;  // null, discarded, binary
    }
}

// The member's text: "" when absent.
std::string member_text(const Json& detail, const char* name) {
    const Json* m = json_member(detail, name);
    return m ? json_text(*m) : std::string();
}

// Whether the member is the boolean true ("infinite" of a number object,
// a flag of the record).
bool member_is_true(const Json& object, const char* name) {
    const Json* m = json_member(object, name);
    return m && m->is_boolean() && m->get<bool>();
}

// A count for job_to_params: "" when absent or a number object marked unset.
std::string count_text(const Json& detail, const char* name) {
    const Json* m = json_member(detail, name);
    if (!m || is_unset_number(*m)) return "";
    return json_text(*m);
}

// A positive memory figure from a plain number or a set, finite number
// object; none otherwise.
std::optional<std::string> positive_figure_text(const Json& detail, const char* name) {
    const Json* m = json_member(detail, name);
    if (!m || is_unset_number(*m)) return std::nullopt;
    if (!m->is_number() && !m->is_object()) return std::nullopt;
    if (member_is_true(*m, "infinite")) return std::nullopt;
    auto n = json_number(*m);
    if (!n || !(*n > 0)) return std::nullopt;
    return json_text(*m);
}

// A memory figure in MiB as sbatch takes it, exactly: whole gibibytes as
// "{}G", anything else as "{}M" of the figure's text (1500 stays 1500M).
std::optional<std::string> memory_param(const std::string& mib_text) {
    auto v = text::parse_float(mib_text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    if (auto whole = text::parse_u64(mib_text); whole && *whole > 0 && *whole % 1024 == 0)
        return std::to_string(*whole / 1024) + "G";
    return mib_text + "M";
}

// A time limit in minutes as "HH:MM:SS"; "UNLIMITED" stays unlimited.
std::optional<std::string> time_param(const std::string& minutes_text) {
    if (minutes_text == "UNLIMITED") return minutes_text;
    auto minutes = text::parse_i64(minutes_text);
    if (!minutes || *minutes <= 0) return std::nullopt;
    int64_t secs = 0;
    if (__builtin_mul_overflow(*minutes, int64_t{60}, &secs)) return std::nullopt;
    return hms_text(secs);
}

std::optional<std::string> gpus_param(const std::string& gres) {
    if (gres.empty() || gres == "(null)" || gres == "[]") return std::nullopt;
    std::string_view t = gres;
    t = t.substr(0, t.find('('));
    if (auto colon = t.rfind(':'); colon != std::string_view::npos) t = t.substr(colon + 1);
    t = text::trim(t);
    if (!text::parse_u32(t)) return std::nullopt;
    return std::string(t);
}

// The GPU part of a TRES request list as sbatch's GPU options take it:
// "gres/gpu:tesla:2" gives "tesla:2", "gres:gpu:1" (the text form) and
// "gres/gpu=1" (the per-task form of recent Slurm) give "1", a bare
// "gres/gpu" one GPU. The other resources of the list are passed over.
std::optional<std::string> gpu_request(const std::string& tres) {
    std::string_view rest = tres;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view e = text::trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        for (std::string_view prefix : {"gres/gpu", "gres:gpu"}) {
            if (!text::starts_with(e, prefix)) continue;
            std::string_view spec = e.substr(prefix.size());
            if (spec.empty()) return "1";
            if ((spec.front() != ':' && spec.front() != '=') || spec.size() == 1) break;
            spec.remove_prefix(1);
            // The count is the last field; a type may stand before it.
            const size_t colon = spec.rfind(':');
            if (!text::parse_u32(spec.substr(colon == std::string_view::npos ? 0 : colon + 1))) break;
            return std::string(spec);
        }
    }
    return std::nullopt;
}

// A whole-number member: a plain number, a numeric text or a set number
// object; none when absent, unset, unlimited or not whole.
std::optional<int64_t> whole_member(const Json& detail, const char* name) {
    const Json* m = json_member(detail, name);
    if (!m || is_unset_number(*m)) return std::nullopt;
    if (member_is_true(*m, "infinite")) return std::nullopt;
    return text::parse_i64(json_text(*m));
}

// A member that is a list of words (an array, or a text already joined
// with commas) as one comma-separated text.
std::string word_list(const Json& detail, const char* name) {
    const Json* m = json_member(detail, name);
    if (!m || !m->is_array()) return m ? json_text(*m) : std::string();
    std::string out;
    for (const auto& e : *m) {
        const std::string word = json_text(e);
        if (word.empty()) continue;
        if (!out.empty()) out += ',';
        out += word;
    }
    return out;
}

// The items of a comma-separated list, each trimmed.
std::vector<std::string_view> comma_items(std::string_view list) {
    std::vector<std::string_view> items;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        items.push_back(text::trim(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return items;
}

bool has_word(const std::string& list, std::string_view word) {
    const auto items = comma_items(list);
    return std::find(items.begin(), items.end(), word) != items.end();
}

// An epoch time as sbatch takes an absolute time, in local time.
std::optional<std::string> local_time_text(int64_t epoch) {
    const auto t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return std::nullopt;
    return std::string(buf);
}

// A dependency as the record shows it ("afterok:39(unfulfilled)") without
// the state Slurm adds to each condition.
std::string dependency_param(std::string_view shown) {
    std::string out;
    int depth = 0;
    for (char c : shown) {
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (depth == 0) out += c;
    }
    return out;
}

// The node count as the job asked for it: "N" (-N N, at least and at most
// N nodes), "MIN-MAX", or "" when it named no count of its own (one node
// at least, and no most, which the record shows as a count of 1 without
// a most).
std::string nodes_param(const Json& detail) {
    const std::string count = count_text(detail, "node_count");
    if (count == "UNLIMITED") return count;
    const auto min = text::parse_u64(count);
    const auto max = whole_member(detail, "max_nodes");
    if (!min || *min == 0) return "";
    if (max && *max > 0 && static_cast<uint64_t>(*max) > *min) return count + "-" + std::to_string(*max);
    if ((!max || *max == 0) && *min == 1) return "";
    return std::to_string(*min);
}

// CPUs per task as the job asked for them: "" for Slurm's one CPU when the
// job did not ask (recent Slurm records an asked count as "cpu=N" among the
// TRES per task, and a count of CPUs per GPU excludes it).
std::string cpus_param(const Json& detail) {
    const std::string cpus = count_text(detail, "cpus_per_task");
    if (cpus == "0" || gpu_request(member_text(detail, "cpus_per_tres"))) return "";
    const std::string per_task = member_text(detail, "tres_per_task");
    if (cpus == "1" && per_task.find("cpu=") == std::string::npos) return "";
    return cpus;
}

// Mail events by the names sbatch takes; recent Slurm's JSON names some of
// them otherwise.
std::string mail_type_param(const std::string& events) {
    static constexpr std::pair<std::string_view, std::string_view> JSON_NAMES[] = {
        {"INVALID_DEPENDENCY", "INVALID_DEPEND"},
        {"TIME=100%", "TIME_LIMIT"},
        {"TIME=90%", "TIME_LIMIT_90"},
        {"TIME=80%", "TIME_LIMIT_80"},
        {"TIME=50%", "TIME_LIMIT_50"},
    };
    std::string out;
    for (std::string_view event : comma_items(events)) {
        for (const auto& [json_name, name] : JSON_NAMES)
            if (event == json_name) event = name;
        if (event.empty()) continue;
        if (!out.empty()) out += ',';
        out += event;
    }
    return out;
}

// The memory of the job: per GPU, per node (0 is all of the node's
// memory) or per CPU, as sbatch takes one of them.
void add_memory(const Json& detail, ParamMap& p) {
    if (auto per_gpu = gpu_request(member_text(detail, "memory_per_tres"))) {
        // Recent Slurm also shows the figure per node; sbatch takes only one.
        if (auto m = memory_param(*per_gpu)) p["extra.mem-per-gpu"] = *m;
        return;
    }
    const Json* min_mem = json_member(detail, "minimum_memory_per_node");
    if (min_mem && !is_unset_number(*min_mem)) {
        if (auto m = memory_param(json_text(*min_mem))) p["memory"] = *m;
        return;
    }
    auto per_cpu = positive_figure_text(detail, "memory_per_cpu");
    if (auto per_node = positive_figure_text(detail, "memory_per_node")) {
        if (auto m = memory_param(*per_node)) p["memory"] = *m;
    } else if (per_cpu) {
        if (auto m = memory_param(*per_cpu)) p["extra.mem-per-cpu"] = *m;
    } else if (whole_member(detail, "memory_per_node") == 0) {
        p["memory"] = "0";
    }
}

// The GPUs the job asked for, by the option that asked: per node (the
// form's GPUs field), per job, per task, per socket, and the CPUs per GPU.
// What a running job was given stands in only when it asked in none of
// these ways.
void add_gpus(const Json& detail, ParamMap& p) {
    struct GpuOption {
        const char* member;
        const char* key;
    };
    static constexpr GpuOption OPTIONS[] = {
        {"tres_per_node", "gpus"},
        {"tres_per_job", "extra.gpus"},
        {"tres_per_task", "extra.gpus-per-task"},
        {"tres_per_socket", "extra.gpus-per-socket"},
        {"cpus_per_tres", "extra.cpus-per-gpu"},
    };
    bool asked = false;
    for (const GpuOption& o : OPTIONS) {
        auto r = gpu_request(member_text(detail, o.member));
        if (!r) continue;
        p[o.key] = *r;
        asked = true;
    }
    if (asked || p.contains("extra.mem-per-gpu")) return;
    if (auto g = gpus_param(member_text(detail, "gres_detail"))) p["gpus"] = *g;
}

// The options that only the job record keeps (those given on sbatch's
// command line), each from the field it set. Slurm's own defaults (no
// mail, nice 0, requeue, no minimum time) give no option.
void add_record_options(const Json& detail, ParamMap& p) {
    struct TextOption {
        const char* member;
        const char* option;
    };
    static constexpr TextOption TEXTS[] = {
        {"account", "account"},         {"qos", "qos"},
        {"features", "constraint"},     {"licenses", "licenses"},
        {"reservation", "reservation"}, {"comment", "comment"},
        {"required_nodes", "nodelist"}, {"excluded_nodes", "exclude"},
    };
    for (const TextOption& o : TEXTS)
        if (std::string v = member_text(detail, o.member); !v.empty()) p[std::string("extra.") + o.option] = v;

    if (const std::string mail = word_list(detail, "mail_type"); !mail.empty() && mail != "NONE") {
        p["extra.mail-type"] = mail_type_param(mail);
        if (std::string user = member_text(detail, "mail_user"); !user.empty()) p["extra.mail-user"] = user;
    }
    if (const std::string dep = dependency_param(member_text(detail, "dependency")); !dep.empty())
        p["extra.dependency"] = dep;
    if (const std::string in = member_text(detail, "standard_input"); !in.empty() && in != "/dev/null")
        p["extra.input"] = in;
    if (auto nice = whole_member(detail, "nice"); nice && *nice != 0) p["extra.nice"] = std::to_string(*nice);
    if (auto tmp = whole_member(detail, "minimum_tmp_disk_per_node"); tmp && *tmp > 0)
        p["extra.tmp"] = *memory_param(std::to_string(*tmp));
    if (auto t = time_param(count_text(detail, "time_minimum")); t && *t != "UNLIMITED") p["extra.time-min"] = *t;
    // A start deferred past the submission (a job waiting on others is
    // eligible later too: a begin time already past changes nothing).
    const auto eligible = whole_member(detail, "eligible_time");
    if (const auto submitted = whole_member(detail, "submit_time"); eligible && submitted && *eligible > *submitted)
        if (auto at = local_time_text(*eligible)) p["extra.begin"] = *at;
    if (auto deadline = whole_member(detail, "deadline"); deadline && *deadline > 0)
        if (auto at = local_time_text(*deadline)) p["extra.deadline"] = *at;

    const std::string shared = word_list(detail, "shared");
    if (has_word(shared, "none")) p["extra.exclusive"] = "";
    else if (has_word(shared, "user")) p["extra.exclusive"] = "user";
    else if (has_word(shared, "mcs")) p["extra.exclusive"] = "mcs";
    else if (has_word(shared, "oversubscribe")) p["extra.oversubscribe"] = "";
    if (member_is_true(detail, "contiguous")) p["extra.contiguous"] = "";
    if (has_word(word_list(detail, "flags"), "SPREAD_JOB")) p["extra.spread-job"] = "";
    if (const Json* requeue = json_member(detail, "requeue"); requeue && requeue->is_boolean() && !requeue->get<bool>())
        p["extra.no-requeue"] = "";
    // Held by its user, as `--hold` leaves it.
    if (member_text(detail, "state_reason") == "JobHeldUser") p["extra.hold"] = "";
}

// A job id member as digits: "" when absent, unset, not a whole number, or 0
// (Slurm's "no array" for array_job_id).
std::string id_digits(const Json& detail, const char* name) {
    const std::string t = count_text(detail, name);
    if (t.empty() || t == "0" || !text::parse_u64(t) || !std::isdigit(static_cast<unsigned char>(t[0]))) return "";
    return t;
}

// The array a job belongs to, as sbatch's --array takes it: a task's own
// index (the new job is the same task of a new array), or a pending
// remainder's task set with its throttle.
std::optional<std::string> array_param(const Json& detail) {
    if (id_digits(detail, "array_job_id").empty()) return std::nullopt;
    const std::string pending = member_text(detail, "array_task_string");
    if (!pending.empty()) return pending;
    const Json* task = json_member(detail, "array_task_id");
    if (!task || is_unset_number(*task)) return std::nullopt;
    const std::string index = json_text(*task);
    if (index.empty() || !text::parse_u64(index) || !std::isdigit(static_cast<unsigned char>(index[0])))
        return std::nullopt;
    return index;
}

// `name` with every id of `ids` (tried in their order) that stands between
// non-digits replaced by its pattern.
std::string ids_to_patterns(std::string_view name, const std::vector<std::pair<std::string, const char*>>& ids) {
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        if (!text::is_ascii_digit(name[i])) {
            out += name[i++];
            continue;
        }
        const std::string_view rest = name.substr(i);
        const char* pattern = nullptr;
        size_t taken = 0;
        for (const auto& [id, p] : ids) {
            if (!text::starts_with(rest, id) || (id.size() < rest.size() && text::is_ascii_digit(rest[id.size()])))
                continue;
            pattern = p;
            taken = id.size();
            break;
        }
        if (!pattern) {
            taken = 1;
            while (taken < rest.size() && text::is_ascii_digit(rest[taken])) ++taken;
        }
        out += pattern ? std::string_view(pattern) : rest.substr(0, taken);
        i += taken;
    }
    return out;
}

// The task number Slurm writes into the paths of an array's pending
// remainder, which stands for many tasks.
constexpr std::string_view REMAINDER_TASK = "4294967294";

// A log path of the detail as sbatch should get it again, so that the new
// job writes its own file: "" for Slurm's default (slurm-ID.out, or
// slurm-ARRAY_TASK.out, in the working directory); with the old job's ids
// in the file name turned back into patterns: %A and %a for an array's
// job and task (a pending remainder's placeholder task included), %j for
// the job's own id; a path that already holds a pattern (Slurm 22.05 prints
// the raw one) unchanged.
std::string log_path_param(const Json& detail, const std::string& path) {
    if (path.empty() || path.find('%') != std::string::npos) return path;
    const std::string job = id_digits(detail, "job_id");
    const std::string array = id_digits(detail, "array_job_id");
    std::string task = array.empty() ? "" : id_digits(detail, "array_task_id");
    if (!array.empty() && task.empty() && !member_text(detail, "array_task_string").empty()) task = REMAINDER_TASK;
    const bool array_task = !array.empty() && !task.empty();

    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string work_dir = member_text(detail, "current_working_directory");
    if (work_dir.empty()) work_dir = member_text(detail, "working_directory");
    while (work_dir.size() > 1 && work_dir.back() == '/') work_dir.pop_back();
    const bool in_work_dir =
        slash == std::string::npos || work_dir.empty() || dir == work_dir || (dir.empty() && work_dir == "/");
    const std::string own = array_task ? array + "_" + task : job;
    if (!own.empty() && in_work_dir && name == "slurm-" + own + ".out") return "";

    // The array's "A_T" first, so that it reads as %A_%a whatever numbers
    // the array and task have. A lone number that is the job's own id too
    // reads as %j, which gives each task of the new array a file of its own.
    std::vector<std::pair<std::string, const char*>> ids;
    if (array_task) ids.emplace_back(array + "_" + task, "%A_%a");
    if (!job.empty()) ids.emplace_back(job, "%j");
    if (array_task) {
        ids.emplace_back(array, "%A");
        ids.emplace_back(task, "%a");
    }
    std::string renamed = ids_to_patterns(name, ids);
    return slash == std::string::npos ? renamed : path.substr(0, slash + 1) + renamed;
}

}  // namespace

const Json* json_member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool is_unset_number(const Json& v) {
    const Json* set = json_member(v, "set");
    return set && set->is_boolean() && !set->get<bool>();
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0) return out + "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));  // d[.ddd]e[+-]XX
    size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exp = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

    const auto n = static_cast<int>(digits.size());
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        if (n <= exp + 1) return out + digits + std::string(static_cast<size_t>(exp + 1 - n), '0') + ".0";
        return out + digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
    }
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    return out + std::to_string(exp < 0 ? -exp : exp);
}

std::string compact_json(const Json& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

std::string hms_text(int64_t seconds) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600, (seconds % 3600) / 60,
                  seconds % 60);
    return buf;
}

std::string json_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            return s == "(null)" ? std::string() : s;
        }
        case Json::value_t::array: {
            std::string out;
            for (const auto& e : value) {
                if (!e.is_string() || e.get_ref<const std::string&>().empty()) continue;
                if (!out.empty()) out += ", ";
                out += e.get_ref<const std::string&>();
            }
            return out;
        }
        case Json::value_t::object: {
            if (member_is_true(value, "infinite")) return "UNLIMITED";
            if (const Json* number = json_member(value, "number")) return json_text(*number);
            return compact_json(value);
        }
        case Json::value_t::null:
        case Json::value_t::discarded: return "";
        default: return compact_json(value);
    }
}

std::optional<double> json_number(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return text::parse_float(value.get_ref<const std::string&>());
    if (const Json* number = json_member(value, "number")) return json_number(*number);
    return std::nullopt;
}

std::string job_state_text(const Json& job) {
    const Json* state = json_member(job, "job_state");
    if (!state) return "UNKNOWN";
    if (state->is_string()) return state->get<std::string>();
    if (state->is_array() && !state->empty() && state->front().is_string()) return state->front().get<std::string>();
    return "UNKNOWN";
}

std::optional<std::string> first_host(std::string_view host_list) {
    std::string_view t = text::trim(host_list);
    if (t.empty() || t == "(null)") return std::nullopt;
    if (auto open = t.find('['); open != std::string_view::npos) {
        std::string_view rest = t.substr(open + 1);
        std::string_view start = rest.substr(0, rest.find_first_of("],-"));
        if (start.empty()) return std::nullopt;
        return std::string(t.substr(0, open)) + std::string(start);
    }
    return std::string(t.substr(0, t.find(',')));
}

ParamMap job_to_params(const Json& detail) {
    ParamMap p;
    p["mode"] = "sbatch";
    p["name"] = member_text(detail, "name");
    p["partition"] = member_text(detail, "partition");
    if (auto t = time_param(member_text(detail, "time_limit"))) p["time"] = *t;

    p["nodes"] = nodes_param(detail);
    // sbatch refuses a count of 0, which recent Slurm reports for unset counts.
    std::string ntasks = count_text(detail, "tasks_per_node");
    p["ntasks"] = ntasks == "0" ? "" : ntasks;
    p["cpus"] = cpus_param(detail);
    // The number of tasks the job ran ("-n 4" on one node is four tasks).
    // One task is sbatch's own unless the job asked for it (recent Slurm
    // flags that; GPUs per task need a count): an asked "-n 1" keeps a
    // range of nodes to one.
    if (const std::string tasks = count_text(detail, "tasks"); text::parse_u64(tasks) && tasks != "0") {
        const bool asked = tasks != "1" || has_word(word_list(detail, "flags"), "EXACT_TASK_COUNT_REQUESTED") ||
                           gpu_request(member_text(detail, "tres_per_task"));
        if (asked) p["extra.ntasks"] = tasks;
    }

    add_memory(detail, p);
    add_gpus(detail, p);
    add_record_options(detail, p);
    // The batch script's path itself: sbatch takes it as the file to
    // submit, and the script text writes it as one shell word.
    p["script"] = member_text(detail, "command");
    std::string work_dir = member_text(detail, "current_working_directory");
    if (work_dir.empty()) work_dir = member_text(detail, "working_directory");
    if (!work_dir.empty()) p["extra.chdir"] = work_dir;
    if (auto array = array_param(detail)) p["extra.array"] = *array;
    p["output"] = log_path_param(detail, member_text(detail, "standard_output"));
    p["error"] = log_path_param(detail, member_text(detail, "standard_error"));
    // Errors that went to the output file go there again.
    if (p["error"] == p["output"]) p["error"] = "";
    return p;
}

}  // namespace kelvane
