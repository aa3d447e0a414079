// red::core::Result: a value or an error code. Reading the value of an error is a fatal assertion.
#pragma once

#include "cstdrq/rq_assert.hpp"

#include <utility>

namespace red::core {
template <typename ErrorCode, typename T>
struct Result {
    ErrorCode code{};
    T value{};

    Result() = default;
    Result(ErrorCode errorCode, T v) : code(errorCode), value(std::move(v)) {}

    bool isError() const { return code != ErrorCode{}; }

    ErrorCode getCode() const { return code; }

    const T& getValue() const {
        RQ_ASSERT(!isError());
        return value;
    }

    T& getValue() {
        RQ_ASSERT(!isError());
        return value;
    }
};
} // namespace red::core
