/*
 * These are OptionalJson's members that need the whole Json type; a present value is owned by
 * value_ alone.
 */
#include "slurm_api/optional_json.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace kelvane {

OptionalJson::OptionalJson() noexcept = default;
OptionalJson::OptionalJson(std::nullopt_t) noexcept {}
OptionalJson::OptionalJson(const Json& value) : value_(std::make_unique<Json>(value)) {}
OptionalJson::OptionalJson(Json&& value) : value_(std::make_unique<Json>(std::move(value))) {}
// A copy builds a new Json, so two holders never share one value.
OptionalJson::OptionalJson(const OptionalJson& other) : OptionalJson() {
    if (other.value_) value_ = std::make_unique<Json>(*other.value_);
}
OptionalJson::OptionalJson(OptionalJson&& other) noexcept = default;
OptionalJson& OptionalJson::operator=(const OptionalJson& other) {
    // Self-assignment is skipped; an absent source leaves this absent.
    if (this != &other) value_ = other.value_ ? std::make_unique<Json>(*other.value_) : nullptr;
    return *this;
}
OptionalJson& OptionalJson::operator=(OptionalJson&& other) noexcept = default;
OptionalJson::~OptionalJson() = default;
void OptionalJson::reset() noexcept { value_.reset(); }
bool operator==(const OptionalJson& a, const OptionalJson& b) {
    // Absent equals only absent; otherwise the two values are compared.
    if (!a || !b) return !a && !b;
    return *a == *b;
}

}  // namespace kelvane
