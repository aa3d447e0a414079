// The three validators of preference values and their factory.
#include "preferences/scheme/validator.hpp"

#include "cstdrq/guard.hpp"
#include "preferences/scheme/factory_common.hpp"

namespace preferences::validator {

// Checks a value against a lower bound, a range with both ends included, or the rule for positive
// values, through the shared factory comparisons. createValidator picks the class by name and
// hands it the bounds.
bool Positive::check(const std::any& value) const {
    ZQ_GUARD;
    return factory::isPositive(value);
}

bool GreaterOrEqual::check(const std::any& value) const {
    ZQ_GUARD;
    return factory::isGreaterOrEqual(value, m_min);
}

bool Interval::check(const std::any& value) const {
    ZQ_GUARD;
    return factory::isGreaterOrEqual(value, m_min) && factory::isLessOrEqual(value, m_max);
}

// Names match exactly, and an unknown one gives null, so callers must test the result. "positive"
// ignores both bounds and "greatOrEqual" ignores max.
std::shared_ptr<Validator> createValidator(std::string_view type, const std::any& min, const std::any& max) {
    ZQ_GUARD;
    if (type == "positive")
        return std::make_shared<Positive>();
    if (type == "greatOrEqual")
        return std::make_shared<GreaterOrEqual>(min);
    if (type == "interval")
        return std::make_shared<Interval>(min, max);
    return nullptr;
}

} // namespace preferences::validator
