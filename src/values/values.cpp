/*
 * Reads numbers out of the texts Slurm's commands print. take_number is the one digit reader:
 * leading_u64 and job_id_order run it after digits_first. cpu_percent reads a percentage itself
 * and otherwise hands the text to duration_secs, where unreadable pieces count as zero through
 * float_or_zero. mem_kib scales by a trailing unit letter, and mib_to_gib_text keeps a trailing
 * "+" on the converted figure.
 */
#include "values/values.h"

#include <array>
#include <cmath>

#include "text/text.h"

namespace kelvane {
namespace {

double float_or_zero(std::string_view s) { return text::parse_float(s).value_or(0.0); }

// Only white space in front can hide the digits (a text that starts with a
// digit, as job ids do, needs no trimming).
std::string_view digits_first(std::string_view raw) {
    return !raw.empty() && text::is_ascii_digit(raw[0]) ? raw : text::trim(raw);
}

}  // namespace

std::optional<uint64_t> take_number(std::string_view& s) {
    size_t n = 0;
    uint64_t value = 0;
    for (; n < s.size() && text::is_ascii_digit(s[n]); ++n) {
        const uint64_t digit = uint64_t(s[n] - '0');
        // Checks value * 10 + digit <= UINT64_MAX without overflowing. At value
        // 1844674407370955161 a digit 5 passes and gives exactly UINT64_MAX, while a digit 6
        // fails, since (UINT64_MAX - 6) / 10 is 1844674407370955160. Returning here leaves s
        // untouched, as remove_prefix has not run.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
    return value;
}

std::optional<uint64_t> leading_u64(std::string_view raw) {
    std::string_view s = digits_first(raw);
    return take_number(s);
}

// The text after the number picks the kind: "123_4" gives {123, Task, 4} and "123_[5-9]" gives
// {123, Remainder, 0}. "123_x" stays {123, Plain, 0}, since no digit follows the underscore.
std::optional<JobIdOrder> job_id_order(std::string_view id) {
    std::string_view s = digits_first(id);
    auto number = take_number(s);
    if (!number) return std::nullopt;
    JobIdOrder order{*number, JobIdKind::Plain, 0};
    if (text::starts_with(s, "_[")) {
        order.kind = JobIdKind::Remainder;
    } else if (text::starts_with(s, "_") && s.size() > 1 && text::is_ascii_digit(s[1])) {
        s.remove_prefix(1);
        auto task = take_number(s);
        if (!task) return std::nullopt;
        order.kind = JobIdKind::Task;
        order.task = *task;
    }
    return order;
}

// The part before the first dash counts as days: "1-02:03:04" gives 86400 + 2*3600 + 3*60 + 4 =
// 93784, and "05:30" gives 330.
double duration_secs(std::string_view raw) {
    std::string_view s = text::trim(raw);
    double days = 0.0;
    std::string_view clock = s;
    if (size_t dash = s.find('-'); dash != std::string_view::npos) {
        days = float_or_zero(s.substr(0, dash)) * 86400.0;
        clock = s.substr(dash + 1);
    }
    std::array<double, 3> parts{};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        size_t colon = clock.find(':', start);
        std::string_view piece = clock.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (count < parts.size()) parts[count] = float_or_zero(piece);
        ++count;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    double clock_secs = 0.0;
    if (count == 2) clock_secs = parts[0] * 60.0 + parts[1];
    else if (count == 3) clock_secs = parts[0] * 3600.0 + parts[1] * 60.0 + parts[2];
    return days + clock_secs;
}

std::optional<double> mem_kib(std::string_view raw) {
    std::string_view s = text::trim(raw);
    if (s.empty()) return std::nullopt;
    // Without a unit letter the figure is bytes, hence 1/1024: "2048" gives 2 KiB, while "4G"
    // gives 4 * 1048576 = 4194304 KiB.
    double factor = 1.0 / 1024.0;
    std::string_view number = s;
    switch (s.back()) {
        case 'K':
        case 'k': factor = 1.0; break;
        case 'M':
        case 'm': factor = 1024.0; break;
        case 'G':
        case 'g': factor = 1048576.0; break;
        case 'T':
        case 't': factor = 1073741824.0; break;
        default: break;
    }
    if (factor >= 1.0) number = s.substr(0, s.size() - 1);
    std::optional<double> value = text::parse_float(text::trim(number));
    if (!value) return std::nullopt;
    return *value * factor;
}

double cpu_percent(std::string_view raw, double run_secs) {
    std::string_view s = text::trim(raw);
    if (s.empty()) return 0.0;
    if (s.back() == '%') {
        std::optional<double> value = text::parse_float(s.substr(0, s.size() - 1));
        // fmin: a NaN percentage gives the cap rather than poisoning callers.
        return value ? std::fmin(*value, 100.0) : 0.0;
    }
    // Otherwise the text is a CPU time: 00:30:00 over a run of 3600 s gives 1800 / 3600 * 100 =
    // 50. A zero run time gives 0 rather than dividing by it.
    double used = duration_secs(s);
    if (run_secs > 0.0 && used > 0.0) return std::fmin(used / run_secs * 100.0, 100.0);
    return 0.0;
}

std::string mib_to_gib_text(std::string_view raw) {
    std::string_view s = text::trim(raw);
    std::string_view suffix;
    if (text::ends_with(s, "+")) {
        suffix = "+";
        s.remove_suffix(1);
    }
    std::optional<double> mib = text::parse_float(s);
    // An unreadable figure comes back as given, untrimmed and with its "+"; "2048+" instead
    // becomes "2.0+".
    if (!mib) return std::string(raw);
    double gib = *mib / 1024.0;
    std::string out;
    if (std::isnan(gib)) out = "NaN";
    else if (std::isinf(gib)) out = gib < 0 ? "-inf" : "inf";
    else out = text::format_fixed(gib, 1);
    out += suffix;
    return out;
}

}  // namespace kelvane
