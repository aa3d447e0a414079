// Turns the compiler's full function signature (__PRETTY_FUNCTION__, e.g.
// "bool Outer::run(int) const [with T = int]") into the qualified name "Outer::run" that guard
// scopes and fatal reports carry.
#pragma once

#include <cstddef>
#include <string_view>

namespace ZQ {
// The "Class::method" part of a full signature: drops the template-argument note, the parameter
// list with its qualifiers and the return type. A text without these is returned unchanged.
constexpr std::string_view qualifiedFunctionName(std::string_view signature) noexcept {
    // "... [with T = int]" or "... [T = int]" ends a template's signature.
    for (std::size_t i = 0; i + 1 < signature.size(); ++i) {
        if (signature[i] == ' ' && signature[i + 1] == '[') {
            signature = signature.substr(0, i);
            break;
        }
    }

    // The parameter list: the bracket that matches the last ')'.
    std::size_t end = signature.size();
    const std::size_t close = signature.rfind(')');
    if (close != std::string_view::npos) {
        int depth = 0;
        for (std::size_t i = close + 1; i-- > 0;) {
            if (signature[i] == ')')
                ++depth;
            else if (signature[i] == '(' && --depth == 0) {
                end = i;
                break;
            }
        }
    }

    // The return type ends at the last blank outside template brackets.
    std::size_t begin = 0;
    int depth = 0;
    for (std::size_t i = end; i-- > 0;) {
        const char c = signature[i];
        if (c == '>' || c == ')')
            ++depth;
        else if ((c == '<' || c == '(') && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0) {
            begin = i + 1;
            break;
        }
    }
    return signature.substr(begin, end - begin);
}

// A qualified name kept in a fixed array, made at compile time from a signature literal.
template <std::size_t N>
struct FunctionNameText {
    char text[N];
};

template <std::size_t N>
consteval FunctionNameText<N> makeFunctionNameText(const char (&signature)[N]) noexcept {
    FunctionNameText<N> result{};
    const std::string_view name = qualifiedFunctionName(std::string_view(signature, N - 1));
    for (std::size_t i = 0; i < name.size(); ++i)
        result.text[i] = name[i];
    return result;
}
} // namespace ZQ
