/*
 * Turns a command line, or a file of key=value lines, into calls to the binders that a caller's
 * table callback describes. The table is not stored: every pass runs the callback again inside an
 * IterationContext, and each Builder hands its entry to that pass's visitor when it is destroyed.
 * parseArgs looks for a help request first, then parseInternal surveys the table and walks the
 * arguments, with at least one further pass for each switch. The UTF-16 overload converts its
 * arguments and joins the same path, while parseFile feeds pairs from a file to the same kind of
 * table. Values are bound during the walk, so an error late in the line leaves earlier values
 * already set.
 */
#include "xj/arg_parser.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "xj/file_stream.hpp"
#include "xj/hooks.hpp"
#include "xj/string_builder.hpp"
#include "xj/string_utils.hpp"

namespace XJ::ArgParser {

using ArgumentType = Context::ArgumentType;
using ArgumentDef = Context::ArgumentDef;

namespace {

// Storage for the UTF-8 form of a wide command line: a pointer and the text of every argument.
constexpr std::size_t kUtf8Storage = 32768;
// Storage of the output builder used when the caller gives none.
constexpr std::size_t kDefaultOutput = 16384;

const char* textOr(const char* text, const char* fallback) { return text ? text : fallback; }

// A null argument reads as an empty one. The index is not checked here; the callers keep it below
// argc.
std::string_view argAt(const char* const* argv, int index) {
    const char* arg = argv[index];
    return arg ? std::string_view(arg) : std::string_view();
}

int lengthOf(std::string_view text) { return static_cast<int>(text.size()); }

bool callBinder(const ArgumentDef& def, std::string_view value) { return def.binder ? def.binder(value) : true; }

// Hands a value to every Remainder entry that the parser may bind.
void passToRemainders(const TableCallback& table, std::uint32_t flags, std::string_view value) {
    // IterationContext drops Remainder entries unless UseRemainder is set in flags, so without
    // that flag this pass binds nothing.
    IterationContext remainders(flags, ArgumentType::Remainder, table, [&](const ArgumentDef& def) {
        if (!def.isGlobal)
            callBinder(def, value);
    });
    remainders.run();
}

// Digits only after an optional sign; at most maxLength characters in all.
bool parseUnsigned(std::string_view text, bool allowMinus, std::size_t maxLength, std::uint64_t& magnitude,
                   bool& negative) {
    negative = false;
    if (text.empty() || text.size() > maxLength)
        return false;
    std::string_view digits = text;
    if (digits.front() == '+' || (allowMinus && digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone "+" or "-" has no digits left at this point and is refused.
    if (digits.empty())
        return false;
    // This also refuses a second sign: "+-5" loses its plus above and then stops at the minus.
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    // from_chars reports a number too large for 64 bits through ec, which is the only overflow
    // check the 64-bit parser relies on.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    return ec == std::errc() && end == digits.data() + digits.size();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Table vocabulary

Context::Builder::Builder(Context& context, ArgumentType entryType) : context_(&context) {
    type = entryType;
    // An entry that never sets a binder still matches and accepts its value, so a table can
    // declare a switch merely to make it known.
    binder = [](std::string_view) { return true; };
}

// Registration happens here, not in the constructor, because the caller fills in name, flags and
// binder on the living object. Entries therefore reach the visitor in the order their Builders go
// out of scope, and positional arguments are numbered by that order.
Context::Builder::~Builder() {
    if (context_ && type != ArgumentType::None) {
        isGlobal = context_->definingGlobals();
        context_->addArgument(static_cast<const ArgumentDef&>(*this));
    }
}

IterationContext::IterationContext(std::uint32_t flags, ArgumentType filter, const TableCallback& table,
                                   Visitor visitor)
    : flags_(flags), filter_(filter), table_(table), visitor_(std::move(visitor)) {}

void IterationContext::addArgument(ArgumentDef def) {
    // Remainder entries stay hidden from every visitor unless UseRemainder is set, so the survey
    // in parseInternal counts none and treats surplus arguments as unexpected.
    const bool remainderAllowed = (flags_ & UseRemainder) || def.type != ArgumentType::Remainder;
    const bool typeAllowed = filter_ == ArgumentType::None || filter_ == def.type;
    if (remainderAllowed && typeAllowed)
        visitor_(def);
}

// The caller's table runs before the registered global ones. While the global callbacks run,
// definingGlobals_ marks their entries, which lets the visitors recognise a global option without
// binding it.
void IterationContext::run() {
    if (table_)
        table_(*this);
    if (flags_ & UseGlobalOptions) {
        definingGlobals_ = true;
        for (GlobalRegistration* node = GlobalRegistration::head(); node; node = node->next()) {
            if (node->callback())
                node->callback()(*this);
        }
        definingGlobals_ = false;
    }
}

namespace {
// The head is a function-local static so that a GlobalRegistration constructed during the static
// initialisation of another source file finds it ready.
GlobalRegistration*& globalHead() {
    static GlobalRegistration* head = nullptr;
    return head;
}
} // namespace

// Each node takes the old head as its successor before it becomes the head, so run() visits the
// latest registration first.
GlobalRegistration::GlobalRegistration(TableCallback callback) : callback_(std::move(callback)), next_(globalHead()) {
    globalHead() = this;
}

GlobalRegistration* GlobalRegistration::head() { return globalHead(); }

// ---------------------------------------------------------------------------------------------
// Value parsers

namespace Detail {

bool parseValue(std::string_view text, std::int32_t& target) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (!parseUnsigned(text, true, 10, magnitude, negative))
        return false;
    // Out-of-range values are refused instead of wrapping.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    // Ten digits can still be too large: 2147483648 gets through parseUnsigned but is one above
    // the limit of 2147483647. The target keeps its old value on every failure.
    if (magnitude > limit)
        return false;
    target = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                      : static_cast<std::int32_t>(magnitude);
    return true;
}

bool parseValue(std::string_view text, std::uint32_t& target) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (!parseUnsigned(text, false, 10, magnitude, negative))
        return false;
    // 4294967296 has ten digits as well and is stopped here, one above the largest 32-bit value.
    if (magnitude > std::numeric_limits<std::uint32_t>::max())
        return false;
    target = static_cast<std::uint32_t>(magnitude);
    return true;
}

bool parseValue(std::string_view text, std::uint64_t& target) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (!parseUnsigned(text, false, 20, magnitude, negative))
        return false;
    target = magnitude;
    return true;
}

// Never fails, since only the first character counts: "1", "true" and "T" give true, while "0",
// "yes" and an empty value give false.
bool parseValue(std::string_view text, bool& target) {
    target = !text.empty() && (text[0] == '1' || text[0] == 't' || text[0] == 'T');
    return true;
}

bool parseValue(std::string_view text, std::string& target) {
    target.assign(text);
    return true;
}

bool parseValue(std::string_view text, std::optional<std::string>& target) {
    // An empty value still engages the optional, so a target that started as nullopt tells an
    // option given without text from one not given at all.
    target.emplace(text);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Switches

bool isSwitch(std::string_view arg) {
    // isalpha is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    if (arg.size() >= 2 && arg[0] == '-' && letter(arg[1]))
        return true;
    return arg.size() >= 3 && arg[0] == '-' && arg[1] == '-' && letter(arg[2]);
}

// Tries the entry's spellings in turn. For the name "level", "--level" matches without a value,
// "--level=3" matches with "3", and "--levels" does not match because the character after the name
// is neither the end nor '='. The inline value is a view into arg, so it lives only as long as
// that text.
bool matchSwitch(std::string_view arg, const ArgumentDef& entry, std::optional<std::string_view>& inlineValue,
                 bool& singleDashMatch) {
    XJ_ASSERT(!arg.empty());
    inlineValue.reset();
    singleDashMatch = false;
    if (arg.empty())
        return false;

    struct Pattern {
        const char* prefix;
        const char* name;
        bool singleDash;
    };
    // Only singleDashName sets singleDashMatch. A shortName also follows one dash, but it does not
    // gain the ValueOptionalForSingleDash leniency in parseInternal.
    const Pattern patterns[] = {
        {"--", entry.name, false},
        {"-", entry.shortName, false},
        {"-", entry.singleDashName, true},
    };
    for (const Pattern& pattern : patterns) {
        if (!pattern.name)
            continue;
        // Prefix and name are compared whole, however long the name: a part of it is no match.
        const std::string_view prefix(pattern.prefix);
        const std::string_view name(pattern.name);
        const std::size_t end = prefix.size() + name.size();
        // The size test has to come first: compare throws when its start position lies beyond the
        // end of the text.
        if (arg.size() < end || arg.compare(0, prefix.size(), prefix) != 0 ||
            arg.compare(prefix.size(), name.size(), name) != 0)
            continue;
        if (arg.size() == end) {
            singleDashMatch = pattern.singleDash;
            return true;
        }
        if (arg[end] == '=') {
            // "--name=" gives an engaged but empty view, which parseInternal treats as a value
            // that was given, so it does not go on to take the next argument.
            inlineValue = arg.substr(end + 1);
            singleDashMatch = pattern.singleDash;
            return true;
        }
    }
    return false;
}

} // namespace Detail

// ---------------------------------------------------------------------------------------------
// Command line

bool parseInternal(int argc, const char* const* argv, const TableCallback& table, std::uint32_t flags,
                   StringBuilder& output) {
    // Refused without a message. At least argv[0] must be there; it is taken as the program name,
    // and both loops below start at 1.
    if (argc < 1 || argv == nullptr)
        return false;
    // With AllowUnknown, mistakes in switches are neither printed nor counted. The check for
    // required positionals at the end does not consult this.
    const bool report = (flags & AllowUnknown) == 0;
    int errors = 0;

    // Survey: how many positional and remainder entries there are, and whether every required
    // switch or option is on the command line.
    int positionalCount = 0;
    int requiredPositionals = 0;
    int remainderCount = 0;
    IterationContext survey(flags, ArgumentType::None, table, [&](const ArgumentDef& def) {
        switch (def.type) {
        case ArgumentType::Positional:
            ++positionalCount;
            if (def.flags & Context::Required)
                ++requiredPositionals;
            break;
        case ArgumentType::Remainder:
            ++remainderCount;
            break;
        case ArgumentType::Switch:
        case ArgumentType::Option: {
            if ((def.flags & Context::Required) == 0)
                break;
            bool present = false;
            for (int i = 1; i < argc && !present; ++i) {
                const std::string_view arg = argAt(argv, i);
                std::optional<std::string_view> inlineValue;
                bool singleDash = false;
                // An empty argument can match no switch.
                present = !arg.empty() && Detail::matchSwitch(arg, def, inlineValue, singleDash);
            }
            // Errors are only counted here, so one run names every missing option. The return
            // after the survey comes before any binder has been called.
            if (!present && report) {
                output.appendf("ERROR: missing required argument --%s.\n", textOr(def.name, ""));
                ++errors;
            }
            break;
        }
        case ArgumentType::None:
            break;
        }
    });
    survey.run();
    if (errors > 0)
        return false;

    int positionalsGiven = 0;
    for (int i = 1; i < argc; ++i) {
        const char* argText = textOr(argv[i], "");
        const std::string_view arg = argAt(argv, i);
        const bool hasNext = i < argc - 1;
        const char* nextText = hasNext ? textOr(argv[i + 1], "") : "";

        if (Detail::isSwitch(arg)) {
            bool matched = false;
            bool tookNext = false;
            // A visitor cannot stop the pass, so every entry that matches the switch is processed;
            // two entries sharing a name both receive the value.
            IterationContext match(flags, ArgumentType::None, table, [&](const ArgumentDef& def) {
                std::optional<std::string_view> inlineValue;
                bool singleDash = false;
                if (!Detail::matchSwitch(arg, def, inlineValue, singleDash))
                    return;
                matched = true;

                std::string_view value;
                bool valueFromNext = false;
                switch (def.type) {
                case ArgumentType::Option:
                    if (inlineValue) {
                        value = *inlineValue;
                    } else if (hasNext && !Detail::isSwitch(nextText)) {
                        // The next argument is taken only if it does not look like a switch:
                        // "--count -5" binds "-5", while "--out --verbose" leaves "--verbose" to
                        // be parsed in its own turn.
                        value = nextText;
                        valueFromNext = true;
                        // Only noted here and acted on after the pass, so the argument is skipped
                        // once even when several entries used it.
                        tookNext = true;
                    } else if ((def.flags & Context::ValueOptional) ||
                               (singleDash && (def.flags & Context::ValueOptionalForSingleDash))) {
                        value = {};
                    } else {
                        if (report) {
                            output.appendf("ERROR: missing value after argument %*s.\n", lengthOf(arg), argText);
                            ++errors;
                        }
                        return;
                    }
                    break;
                case ArgumentType::Switch:
                    if (inlineValue) {
                        if (report) {
                            output.appendf("ERROR: unexpected value after argument %*s.\n", lengthOf(arg), argText);
                            ++errors;
                            return;
                        }
                        // Reached only with AllowUnknown: the text after '=' then goes to the
                        // binder in place of the usual "1".
                        value = *inlineValue;
                    } else {
                        // A bare switch is bound as the text "1", which the bool parser reads as
                        // true.
                        value = "1";
                    }
                    break;
                case ArgumentType::Positional:
                case ArgumentType::Remainder:
                    // Matched by name: only an inline value can be bound.
                    if (!inlineValue) {
                        if (report) {
                            output.appendf("ERROR: missing value after argument %*s.\n", lengthOf(arg), argText);
                            ++errors;
                        }
                        return;
                    }
                    value = *inlineValue;
                    break;
                case ArgumentType::None:
                    return;
                }
                // A global entry has done its part by now: it counts as matched and may have
                // claimed the next argument, so the line parses correctly although nothing is
                // bound.
                if (def.isGlobal)
                    return;
                // callBinder stands on the left of the && so that it runs whether or not errors
                // are reported.
                if (!callBinder(def, value) && report) {
                    output.appendf("ERROR: invalid value %*s", lengthOf(arg), argText);
                    if (valueFromNext)
                        output.appendf(" %*s", static_cast<int>(std::strlen(nextText)), nextText);
                    output.append("\n");
                    ++errors;
                }
            });
            match.run();
            if (errors > 0)
                return false;

            if (!matched) {
                // Without IgnoreUnmatchedSwitches an unknown switch ends the parse, or is dropped
                // silently under AllowUnknown. With it, the switch is skipped, or forwarded if
                // UnmatchedSwitchesToRemainder is set and a Remainder entry exists.
                if ((flags & IgnoreUnmatchedSwitches) == 0) {
                    if (report) {
                        output.appendf("ERROR: unexpected argument %*s.\n", lengthOf(arg), argText);
                        return false;
                    }
                } else if ((flags & UnmatchedSwitchesToRemainder) && remainderCount > 0) {
                    // Only the switch itself is forwarded. A value following it is handled in the
                    // next turn of the loop, as a positional argument.
                    passToRemainders(table, flags, arg);
                }
            }
            if (tookNext)
                ++i;
            continue;
        }

        ++positionalsGiven;
        // With one Positional entry and the arguments "a b c", "a" goes to that entry, and "b" and
        // "c" go to the Remainder entries or are reported.
        if (positionalsGiven > positionalCount) {
            if (remainderCount == 0) {
                if (report) {
                    output.appendf("ERROR: unexpected argument %*s\n", lengthOf(arg), argText);
                    return false;
                }
            } else {
                passToRemainders(table, flags, arg);
            }
            continue;
        }
        int index = 0;
        IterationContext positionals(flags, ArgumentType::Positional, table, [&](const ArgumentDef& def) {
            if (def.isGlobal)
                return;
            // Both counters start at 1 for the first positional, so the table must produce its
            // entries in the same order on every pass.
            if (++index == positionalsGiven)
                callBinder(def, arg);
        });
        positionals.run();
    }

    // Only the counts are compared, so a table has to list its required positionals before its
    // optional ones.
    if (positionalsGiven < requiredPositionals) {
        output.append("ERROR: missing required positional arguments.\n");
        return false;
    }
    return true;
}

// No arguments at all counts as success with nothing bound. False means the caller should not go
// on, and that includes a run that only displayed the help text.
bool parseArgs(int argc, const char* const* argv, const char* description, const TableCallback& table,
               std::uint32_t flags, StringBuilder* output) {
    if (argc == 0)
        return true;
    XJ_ASSERT(argv != nullptr);
    if (argv == nullptr)
        return false;

    char storage[kDefaultOutput];
    StringBuilder local(storage, sizeof storage);
    StringBuilder& out = output ? *output : local;

    // The work sits in a lambda so that the early return for help still reaches the code below
    // that prints the local buffer.
    const auto run = [&]() -> bool {
        if ((flags & AllowUnknown) == 0) {
            bool showHelp = false;
            const TableCallback helpTable = [&showHelp](Context& context) {
                // The entry must be a named local: it registers itself when the callback ends,
                // after the name and binding below are in place.
                Context::Builder entry(context, ArgumentType::Switch);
                entry.name = "help";
                entry.shortName = "h";
                entry.help = "Display this message.";
                entry.bind(&showHelp);
            };
            // This pass knows only the help switch and runs with AllowUnknown, so the caller's own
            // switches pass unreported. "-h" is found in any position, and the caller's table has
            // bound nothing yet.
            parseInternal(argc, argv, helpTable, AllowUnknown, out);
            if (showHelp) {
                help(argc > 0 ? argAt(argv, 0) : std::string_view(), description, out, table, flags);
                return false;
            }
        }
        return parseInternal(argc, argv, table, flags, out);
    };
    const bool result = run();
    if (!output)
        std::fwrite(local.c_str(), 1, local.pos_, stdout);
    return result;
}

bool parseArgs(int argc, const char16_t* const* argvw, const char* description, const TableCallback& table,
               std::uint32_t flags, StringBuilder* output) {
    if (argc == 0)
        return true;
    XJ_ASSERT(argvw != nullptr);
    if (argvw == nullptr || argc < 0) {
        // The cast selects the char overload; a bare nullptr would fit both overloads and make the
        // call ambiguous.
        return parseArgs(argc, static_cast<const char* const*>(nullptr), description, table, flags, output);
    }

    std::vector<std::size_t> lengths(static_cast<std::size_t>(argc));
    std::size_t needed = 0;
    for (int i = 0; i < argc; ++i) {
        lengths[i] = argvw[i] ? std::char_traits<char16_t>::length(argvw[i]) : 0;
        // "ab" is counted as 8 + 8 + 1 = 17 bytes.
        needed += 8 + 4 * lengths[i] + 1; // a pointer and the longest UTF-8 form with its zero
    }
    if (needed > kUtf8Storage) {
        // Refused before anything is converted or bound, but never silently.
        static const char kTooLong[] = "ERROR: command line too long.\n";
        if (output) {
            output->append(kTooLong);
        } else {
            std::fwrite(kTooLong, 1, sizeof kTooLong - 1, stdout);
        }
        return false;
    }

    // The texts take at most 4 * length + 1 bytes each, less than the sum checked above, so the
    // write position stays inside this buffer.
    char store[kUtf8Storage];
    std::vector<const char*> utf8(static_cast<std::size_t>(argc));
    char* pUtf8Storage = store;
    for (int i = 0; i < argc; ++i) {
        const std::size_t wlen = lengths[i];
        utf8[i] = pUtf8Storage;
        // 4 bytes per unit hold every UTF-8 form: only an argument with no exact UTF-8 form (an
        // unpaired surrogate) fails, and it is refused rather than taken for another name.
        if (wlen == 0) {
            *pUtf8Storage = '\0';
        } else if (!StringUtils::wtoutf8(argvw[i], wlen, pUtf8Storage, wlen * 4 + 1)) {
            char refusal[96];
            // Names the argument by its index, because its text has no valid form to print.
            std::snprintf(refusal, sizeof refusal, "ERROR: argument %d is not valid UTF-16 text.\n", i);
            if (output) {
                output->append(refusal);
            } else {
                std::fputs(refusal, stdout);
            }
            return false;
        }
        // Advances by the space reserved, not by the bytes written, which keeps the positions in
        // step with the sum measured above.
        pUtf8Storage += wlen * 4 + 1;
    }
    // The converted texts live in this function's buffer. A binder that keeps its string_view past
    // this call would be left with a dangling one, so it must copy the characters.
    return parseArgs(argc, utf8.data(), description, table, flags, output);
}

// ---------------------------------------------------------------------------------------------
// Argument files

namespace {
// Reads the next line of `fp`, whatever its length, into `line` (its line feed included when it
// has one); false at the end of the file (or on a read error) with nothing read.
bool readLine(std::FILE* fp, std::string& line) {
    line.clear();
    // c stays an int so that the byte 0xFF can be told apart from EOF.
    for (int c = std::getc(fp); c != EOF; c = std::getc(fp)) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line.empty();
}
} // namespace

// The key and value given to onPair are views into the line buffer, which the next line
// overwrites, so they hold only during the call.
bool parseFileInternal(std::string_view path,
                       const std::function<void(std::string_view key, std::string_view value)>& onPair) {
    std::FILE* fp = nullptr;
    if (FileSystem::openFile(fp, path, "r"))
        return false;
    XJ_ASSERT(fp != nullptr);
    if (fp == nullptr)
        return false;

    const auto trim = [](std::string_view text) {
        constexpr std::string_view kBlanks = " \t\r\n\f\v";
        const std::size_t first = text.find_first_not_of(kBlanks);
        if (first == std::string_view::npos)
            return std::string_view();
        return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    };

    // Whole lines, however long: a line cut at a buffer's end would make the tail of a comment a
    // live pair and bind a value cut short.
    std::string line;
    while (readLine(fp, line)) {
        std::string_view text(line.c_str()); // a zero byte ends the line's text
        // Cuts at the first '#', even within a value: "a = b # c" yields the key "a" and the value
        // "b".
        text = text.substr(0, text.find('#'));
        // Only the first '=' splits, so "k=x=y" gives "k" the value "x=y".
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = trim(text.substr(0, equals));
        const std::string_view value = trim(text.substr(equals + 1));
        if (key.empty())
            continue;
        if (onPair)
            onPair(key, value);
    }
    // A read error is not the end of the file.
    const bool complete = std::ferror(fp) == 0;
    std::fclose(fp);
    return complete;
}

bool parseFile(std::string_view path, const TableCallback& table, std::uint32_t flags) {
    return parseFileInternal(path, [&](std::string_view key, std::string_view value) {
        IterationContext entries(flags, ArgumentType::None, table, [&](const ArgumentDef& def) {
            if (def.type != ArgumentType::Switch && def.type != ArgumentType::Option)
                return;
            // Keys are compared with the long name exactly, without dashes. A key that no entry
            // has is ignored, and required entries are not checked for files.
            if (def.isGlobal || def.name == nullptr || key != def.name)
                return;
            callBinder(def, value);
        });
        entries.run();
    });
}

} // namespace XJ::ArgParser
