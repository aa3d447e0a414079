// Turns the compiler's full function signature (__PRETTY_FUNCTION__, e.g.
// "bool Outer::run(int) const [with T = int]") into the qualified name "Outer::run" that guard
// scopes and fatal reports carry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ZQ {
namespace detail {

constexpr bool isIdentifierChar(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr bool isOperatorSymbol(char c) noexcept {
    return std::string_view("+-*/%^&|~!=<>,").find(c) != std::string_view::npos;
}

// The position of the bracket that closes the one at `open`, counting only `open`'s kind;
// npos when it is not closed.
constexpr std::size_t matchingBracket(std::string_view text, std::size_t open, char opening, char closing) noexcept {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == opening) {
            ++depth;
        } else if (text[i] == closing && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Collects the name, cut to the room it has (one unit stays for the terminator).
struct NameWriter {
    char* out;
    std::size_t capacity;
    std::size_t length = 0;

    constexpr void append(std::string_view part) noexcept {
        for (char c : part) {
            if (length + 1 < capacity) {
                out[length++] = c;
            }
        }
    }
    // What was collected so far was a return type or a specifier, not the name.
    constexpr void restart() noexcept { length = 0; }
    constexpr bool atComponentStart() const noexcept { return length == 0 || out[length - 1] == ':'; }
};

// The end of the operator name that starts at `at` (just behind the word "operator"): a symbol
// ("operator>", "operator<=>", "operator->*"), a call or subscript ("operator()", "operator[]"),
// a literal suffix, or a type or allocation word up to its parameter list ("operator bool",
// "operator std::map<int, int>", "operator new []").
constexpr std::size_t operatorNameEnd(std::string_view s, std::size_t at) noexcept {
    if (s.substr(at, 2) == "()" || s.substr(at, 2) == "[]") {
        return at + 2;
    }
    if (at < s.size() && isOperatorSymbol(s[at])) {
        while (at < s.size() && isOperatorSymbol(s[at])) {
            ++at;
        }
        return at;
    }
    int depth = 0;
    for (; at < s.size(); ++at) {
        const char c = s[at];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == '(' && depth <= 0) {
            break;
        }
    }
    return at;
}

// Whether the parameter list that ends at `close` belongs to an enclosing function, as in
// "run() const::<lambda()>" or "loc()::L::g()": returns the position of the "::" that follows
// its qualifiers, or npos.
constexpr std::size_t enclosingScopeAfter(std::string_view s, std::size_t close) noexcept {
    std::size_t i = close + 1;
    while (i < s.size() && (s[i] == ' ' || s[i] == '&' || isIdentifierChar(s[i]))) {
        ++i;
    }
    return s.substr(i, 2) == "::" ? i : std::string_view::npos;
}

} // namespace detail

// Writes the "Class::method" part of a full signature into `out` (cut to `capacity` - 1 units
// and terminated) and returns its length. The return type, the parameter list with its
// qualifiers and the template-argument note are dropped; an operator keeps its whole name
// ("Foo::operator bool", "Foo::operator>"); a lambda is named "<lambda>" after the function that
// holds it ("Foo::run::<lambda>"), without the parameter lists of either. A text without these
// parts is written unchanged.
constexpr std::size_t qualifiedFunctionName(std::string_view s, char* out, std::size_t capacity) noexcept {
    if (out == nullptr || capacity == 0) {
        return 0;
    }
    detail::NameWriter name{out, capacity};
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ') {
            if (s.substr(i, 2) == " [") {
                break; // "[with T = int]" after a name without parameter list
            }
            name.restart();
            ++i;
        } else if (c == '(') {
            if (s.substr(i).starts_with("(anonymous namespace)")) {
                name.append("(anonymous namespace)");
                i += 21;
                continue;
            }
            if (s.substr(i, 2) == "(*" || s.substr(i, 2) == "(&") {
                name.restart(); // a function returning a pointer to a function: "int (* f(int))(int)"
                i += 2;
                continue;
            }
            const std::size_t close = detail::matchingBracket(s, i, '(', ')');
            const std::size_t scope = close == std::string_view::npos ? close : detail::enclosingScopeAfter(s, close);
            if (scope == std::string_view::npos) {
                break; // the function's own parameter list
            }
            name.append("::");
            i = scope + 2;
        } else if (c == '<' && name.atComponentStart() && s.substr(i).starts_with("<lambda")) {
            const std::size_t close = detail::matchingBracket(s, i, '<', '>');
            name.append("<lambda>");
            if (close == std::string_view::npos || s.substr(close + 1, 2) != "::") {
                break; // the lambda itself: its parameters and qualifiers follow inside and behind it
            }
            name.append("::");
            i = close + 3;
        } else if (c == '<') {
            const std::size_t close = detail::matchingBracket(s, i, '<', '>');
            const std::size_t end = close == std::string_view::npos ? s.size() : close + 1;
            name.append(s.substr(i, end - i));
            i = end;
        } else if (name.atComponentStart() && s.substr(i).starts_with("operator") &&
                   (i + 8 == s.size() || !detail::isIdentifierChar(s[i + 8]))) {
            const std::size_t end = detail::operatorNameEnd(s, i + 8);
            name.append(s.substr(i, end - i));
            i = end;
        } else {
            name.append(s.substr(i, 1));
            ++i;
        }
    }
    out[name.length] = '\0';
    return name.length;
}

// The same, as a string.
inline std::string qualifiedFunctionName(std::string_view signature) {
    std::string name(signature.size() + 1, '\0');
    name.resize(qualifiedFunctionName(signature, name.data(), name.size()));
    return name;
}

// A qualified name kept in a fixed array, made at compile time from a signature literal; the
// name is never longer than the signature.
template <std::size_t N>
struct FunctionNameText {
    char text[N];
};

template <std::size_t N>
consteval FunctionNameText<N> makeFunctionNameText(const char (&signature)[N]) noexcept {
    FunctionNameText<N> result{};
    qualifiedFunctionName(std::string_view(signature, N - 1), result.text, N);
    return result;
}
} // namespace ZQ
