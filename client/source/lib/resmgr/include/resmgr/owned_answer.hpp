// Resource manager: the answers that may leave a locked reading of the prototype database.
//
// A reset or reload on another thread frees records and tables, so what a reading under the
// prototype mutex answers must own everything it holds. The answers allowed are a positive list
// the compiler checks: nothing, numbers, enums, identifiers and prototype entries, owned
// text, and optionals, vectors,
// arrays, pairs and tuples of those. Anything else (a pointer, a reference, a view, a span, a
// reference wrapper, a class that may hold any of them) does not build.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "resmgr/identifiers.hpp"
#include "resmgr/prototype_database_records.hpp"

namespace resmgr {
namespace detail {
template <typename T>
struct OwnedAnswer : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T>> {};
template <>
struct OwnedAnswer<void> : std::true_type {};
template <>
struct OwnedAnswer<StringID> : std::true_type {};
template <>
struct OwnedAnswer<ResourceID> : std::true_type {};
template <>
struct OwnedAnswer<PrototypeInfo> : std::true_type {};
template <>
struct OwnedAnswer<std::string> : std::true_type {};
template <typename T>
struct OwnedAnswer<std::optional<T>> : OwnedAnswer<T> {};
template <typename T>
struct OwnedAnswer<std::vector<T>> : OwnedAnswer<T> {};
template <typename T, std::size_t N>
struct OwnedAnswer<std::array<T, N>> : OwnedAnswer<T> {};
template <typename A, typename B>
struct OwnedAnswer<std::pair<A, B>> : std::bool_constant<OwnedAnswer<A>::value && OwnedAnswer<B>::value> {};
template <typename... T>
struct OwnedAnswer<std::tuple<T...>> : std::bool_constant<(OwnedAnswer<T>::value && ...)> {};
} // namespace detail

// Whether `T`, as a function answers it (a reference is not owned), owns everything it holds.
template <typename T>
inline constexpr bool isOwnedAnswer = !std::is_reference_v<T> && detail::OwnedAnswer<std::remove_cv_t<T>>::value;

// A reading `use` that takes the arguments and answers an owned value: the constraint of every way
// into the prototype database, so that a reading answering anything else does not build.
template <typename Use, typename... Args>
concept AnswersOwnedValue = std::invocable<Use&, Args...> && isOwnedAnswer<std::invoke_result_t<Use&, Args...>>;

} // namespace resmgr
