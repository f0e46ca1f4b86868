// A JSON value that may be absent, held behind a pointer: a record that
// keeps one needs only the forward declaration of Json, so its header does
// not pull the whole JSON library into every file that includes it.
#pragma once
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace kelvane {

// nlohmann::json keeps object members in a std::map: byte order of names.
using Json = nlohmann::json;

// Reads and assigns like std::optional<Json>; copies copy the value.
class OptionalJson {
public:
    OptionalJson() noexcept;
    OptionalJson(std::nullopt_t) noexcept;
    OptionalJson(const Json& value);
    OptionalJson(Json&& value);
    // Templates, so that a file without the whole Json never instantiates
    // std::optional<Json> while checking conversions.
    template <class T>
    requires std::same_as<std::remove_cvref_t<T>, std::optional<Json>> OptionalJson(T&& value) : OptionalJson() {
        if (value) *this = OptionalJson(*std::forward<T>(value));
    }
    OptionalJson(const OptionalJson& other);
    OptionalJson(OptionalJson&& other) noexcept;
    OptionalJson& operator=(const OptionalJson& other);
    OptionalJson& operator=(OptionalJson&& other) noexcept;
    ~OptionalJson();

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // Only when has_value().
    const Json& operator*() const noexcept { return *value_; }
    Json& operator*() noexcept { return *value_; }
    const Json* operator->() const noexcept { return value_.get(); }
    Json* operator->() noexcept { return value_.get(); }
    void reset() noexcept;
    // Both absent, or both present with equal values.
    friend bool operator==(const OptionalJson& a, const OptionalJson& b);

private:
    std::unique_ptr<Json> value_;
};

}  // namespace kelvane
