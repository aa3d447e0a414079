// ZQ::zstring_view: a non-owning view of a text that is known to end in a terminating zero, so it
// can be handed to C interfaces through c_str() as well as read as a std::string_view.
#pragma once

#include <string>
#include <string_view>

namespace ZQ {
class zstring_view : public std::string_view {
public:
    constexpr zstring_view() noexcept : std::string_view("") {}
    constexpr zstring_view(const char* text) noexcept : std::string_view(text) {}
    zstring_view(const std::string& text) noexcept : std::string_view(text) {}

    constexpr const char* c_str() const noexcept { return data(); }
};
} // namespace ZQ
