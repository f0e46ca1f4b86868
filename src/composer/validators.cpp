/*
 * Turns the composer's time-limit, memory and job-name text into checked values or an error
 * message. parse_time_limit trims the text, answers the no-limit words at once, splits an optional
 * day count off at the first dash and hands the rest to parse_time_parts. It then maps the one to
 * three numbers according to whether days were given, and sums them as seconds with wrapping
 * arithmetic. parse_memory_mb matches a pattern and scales the number to megabytes with
 * saturation. validate_job_name and is_gpu_request only check character sets and forms.
 */
#include "composer/validators.h"

#include <algorithm>
#include <limits>

#include "text/pattern.h"
#include "text/text.h"

namespace kelvane {

// Text with no colon gives one part. "1:2:3:4" gives four parts, which parse_time_limit then
// rejects, so the count is not checked here.
Result<std::vector<int64_t>> parse_time_parts(std::string_view rest) {
    std::vector<int64_t> parts;
    size_t start = 0;
    while (true) {
        const size_t colon = rest.find(':', start);
        const std::string_view piece =
            rest.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        const auto n = text::parse_i64(piece);
        if (!n) return failure("invalid number in time limit: " + text::quoted(piece));
        parts.push_back(*n);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return parts;
}

namespace {

// Arithmetic on the two's-complement ring: an out-of-range figure gives
// some number instead of undefined behaviour; callers only ask for success.
int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

}  // namespace

Result<int64_t> parse_time_limit(std::string_view input) {
    const std::string_view t = text::trim(input);
    if (t.empty()) return failure("empty time limit");
    // sbatch's words for no limit (the time limit of a job that had none).
    if (const std::string word = text::to_lower(t); word == "unlimited" || word == "infinite")
        return std::numeric_limits<int64_t>::max();

    bool has_days = false;
    int64_t days = 0;
    std::string_view rest = t;
    // Only the first dash splits. Any later dash stays in rest and reaches parse_time_parts as
    // part of a piece.
    if (const size_t dash = t.find('-'); dash != std::string_view::npos) {
        const std::string_view day_part = t.substr(0, dash);
        // An optional "+" and ASCII digits only ("-" cannot occur before the first "-").
        const auto d = text::parse_i64(day_part);
        if (day_part.empty() || !d) return failure("invalid day count in time limit");
        has_days = true;
        days = *d;
        rest = t.substr(dash + 1);
    }

    auto parts = parse_time_parts(rest);
    if (!parts) return failure(parts.error());
    const std::vector<int64_t>& p = *parts;

    int64_t hours = 0, minutes = 0, seconds = 0;
    switch (p.size()) {
        // One number means minutes without a day count but hours with one: "90" gives 90 minutes,
        // "2-5" gives 2 days and 5 hours.
        case 1: (has_days ? hours : minutes) = p[0]; break;
        case 2:
            if (has_days) {
                hours = p[0];
                minutes = p[1];
            } else {
                minutes = p[0];
                seconds = p[1];
            }
            break;
        // Three parts are always hours, minutes and seconds, with or without days.
        case 3:
            hours = p[0];
            minutes = p[1];
            seconds = p[2];
            break;
        default: return failure("time limit needs 1 to 3 colon-separated numbers");
    }
    // Worked example: "1-02:30:00" gives 1*86400 + 2*3600 + 30*60 + 0 = 95400 seconds.
    int64_t total = wrap_mul(days, 86400);
    total = wrap_add(total, wrap_mul(hours, 3600));
    total = wrap_add(total, wrap_mul(minutes, 60));
    total = wrap_add(total, seconds);
    return total;
}

Result<int64_t> parse_memory_mb(std::string_view input) {
    // ASCII digits and unit letters only: Unicode \d takes other scripts'
    // digits, and a caseless K takes the Kelvin sign.
    static const Regex MEMORY_PATTERN(R"(^\s*([0-9]+)\s*([KMGTkmgt]?)[Bb]?\s*$)");
    const auto caps = MEMORY_PATTERN.captures(input);
    if (!caps) return failure("invalid memory size: " + text::quoted(input));
    // The pattern only guarantees ASCII digits, so a digit run too long for int64_t fails here and
    // not at the pattern.
    const auto number = text::parse_i64((*caps)[1].value_or(""));
    if (!number) return failure("memory size out of range: " + text::quoted(input));

    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    // "M" and no unit leave the number as megabytes. K divides and rounds down; G and T compare
    // against MAX first, so the multiplication cannot overflow and saturates at MAX instead.
    const std::string unit = text::to_upper((*caps)[2].value_or(""));
    int64_t mb = *number;
    if (unit == "K") {
        mb /= 1024;
    } else if (unit == "G") {
        mb = mb > MAX / 1024 ? MAX : mb * 1024;
    } else if (unit == "T") {
        mb = mb > MAX / 1048576 ? MAX : mb * 1048576;
    }
    // "512K" gives 512/1024 = 0, raised to 1. "0" also gives 1, so the result is never below one
    // megabyte.
    return mb < 1 ? 1 : mb;
}

Result<std::string> validate_job_name(std::string_view input) {
    // The first character must be a letter or digit, so a name that starts with a dot, hyphen or
    // slash is rejected.
    static const Regex JOB_NAME_PATTERN(R"(^[a-zA-Z0-9][a-zA-Z0-9_.@:+/-]*$)");
    const std::string_view name = text::trim(input);
    if (name.empty()) return failure("Job name must not be empty");
    // The length is counted after trimming, so surrounding white space does not count toward the
    // 200.
    if (name.size() > 200) return failure("Job name too long (max 200 chars)");
    if (!JOB_NAME_PATTERN.is_match(name))
        return failure(
            "Job name contains invalid characters (use letters, digits, dots, underscores, @, colons, +, /, "
            "hyphens)");
    return std::string(name);
}

bool is_gpu_request(std::string_view value) {
    // The last colon splits, so "a100:2" gives type "a100" and count "2". "a:b:2" fails because a
    // colon is not a type character. Without a colon, the whole value must parse as an unsigned
    // 32-bit count, and an empty count such as "a100:" fails.
    const size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view type = value.substr(0, colon);
        const auto type_char = [](char c) {
            return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_' || c == '-' || c == '.';
        };
        if (type.empty() || !std::all_of(type.begin(), type.end(), type_char)) return false;
    }
    return text::parse_u32(value.substr(colon == std::string_view::npos ? 0 : colon + 1)).has_value();
}

}  // namespace kelvane
