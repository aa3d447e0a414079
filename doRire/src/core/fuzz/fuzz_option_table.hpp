// The option table the argument-parser harnesses parse against: one entry of every kind (switch,
// option of every value type, positional, remainder) with every entry flag, so fuzzed command
// lines and argument files reach every binder. `help` texts may come from the fuzzed input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xj/arg_parser.hpp"

namespace fuzz_options {

struct Values {
    bool tree = false;
    std::int32_t count = 0;
    std::uint32_t size = 0;
    std::uint64_t big = 0;
    std::string name;
    std::optional<std::string> label;
    std::string source;
    std::string destination;
    std::vector<std::string> rest;
};

// `requiredPositional` makes the first positional entry required; `helpTexts` (up to four) replace
// the entries' help texts when given.
inline XJ::ArgParser::TableCallback table(Values& values, bool requiredPositional,
                                          const std::vector<std::string>* helpTexts = nullptr) {
    using XJ::ArgParser::Context;
    using Type = Context::ArgumentType;
    return [&values, requiredPositional, helpTexts](Context& context) {
        const auto helpOf = [helpTexts](std::size_t i, const char* fallback) -> const char* {
            return helpTexts != nullptr && i < helpTexts->size() ? (*helpTexts)[i].c_str() : fallback;
        };
        {
            Context::Builder b(context, Type::Switch);
            b.name = "tree";
            b.shortName = "t";
            b.help = helpOf(0, "walk the tree");
            b.bind(&values.tree);
        }
        {
            Context::Builder b(context, Type::Option);
            b.name = "count";
            b.shortName = "c";
            b.flags = Context::ValueOptional;
            b.help = helpOf(1, nullptr);
            b.bind(&values.count);
        }
        {
            Context::Builder b(context, Type::Option);
            b.name = "size";
            b.singleDashName = "sz";
            b.valueName = "BYTES";
            b.flags = Context::ValueOptionalForSingleDash;
            b.help = helpOf(2, "size in bytes");
            b.bind(&values.size);
        }
        {
            Context::Builder b(context, Type::Option);
            b.name = "big-number";
            b.help = helpOf(3, "a 64-bit value");
            b.bind(&values.big);
        }
        {
            Context::Builder b(context, Type::Option);
            b.name = "name";
            b.shortName = "n";
            b.bind(&values.name);
        }
        {
            Context::Builder b(context, Type::Option);
            b.name = "label";
            b.flags = Context::ValueOptional;
            b.bind(&values.label);
        }
        {
            Context::Builder b(context, Type::Positional);
            b.name = "source";
            b.flags = requiredPositional ? std::uint32_t{Context::Required} : 0u;
            b.bind(&values.source);
        }
        {
            Context::Builder b(context, Type::Positional);
            b.name = "destination";
            b.bind(&values.destination);
        }
        {
            Context::Builder b(context, Type::Remainder);
            b.name = "rest";
            b.binder = [&values](std::string_view value) {
                values.rest.emplace_back(value);
                return true;
            };
        }
    };
}

} // namespace fuzz_options
