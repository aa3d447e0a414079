// Validators of preference values: a scheme's "constraints" element with a "type" attribute gives
// its item one, which every new value must pass. "positive" wants a value above 0, "greatOrEqual"
// one not below "min", "interval" one between "min" and "max". Only ints, floats and doubles can
// pass (mixed types compare as doubles); NaN passes none.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace preferences::validator {

class Validator {
public:
    virtual ~Validator() = default;
    virtual bool check(const std::any& value) const = 0;

    int32_t m_type;
    std::any m_min;
    std::any m_max;

protected:
    Validator(int32_t type, std::any min, std::any max) : m_type(type), m_min(std::move(min)), m_max(std::move(max)) {}
};

class Positive final : public Validator {
public:
    Positive() : Validator(0, {}, {}) {}
    bool check(const std::any& value) const override;
};

class GreaterOrEqual final : public Validator {
public:
    explicit GreaterOrEqual(std::any min) : Validator(1, std::move(min), {}) {}
    bool check(const std::any& value) const override;
};

class Interval final : public Validator {
public:
    Interval(std::any min, std::any max) : Validator(2, std::move(min), std::move(max)) {}
    bool check(const std::any& value) const override;
};

// "positive", "greatOrEqual" or "interval" (exact names); null for any other type.
std::shared_ptr<Validator> createValidator(std::string_view type, const std::any& min, const std::any& max);

} // namespace preferences::validator
