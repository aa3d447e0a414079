// doRire argument parser: matches a command line against an argument table that the caller
// describes in a callback, binds values through per-entry binders, and writes its errors and the
// generated help text into a text builder.
//
// The table callback defines every entry, in a fixed order, each time it is called; the parser
// calls it several times per parse (help pass, survey, matching, each help section), so it must
// do nothing but define entries.
//
//   XJ::ArgParser::parseArgs(argc, argv, "What the tool does.",
//       [&](XJ::ArgParser::Context& ctx) {
//         XJ::ArgParser::Context::Builder b(ctx, XJ::ArgParser::Context::ArgumentType::Switch);
//         b.name = "tree";
//         b.help = "process the whole tree";
//         b.bind(&tree);
//       },
//       XJ::ArgParser::UseRemainder | XJ::ArgParser::UseGlobalOptions, nullptr);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace XJ {
class StringBuilder;
}

namespace XJ::ArgParser {

// Parse flags (combinable).
enum Flags : std::uint32_t {
    AllowUnknown = 1,                  // no built-in help; unmatched arguments and switch or
                                       // option errors are ignored
    UseRemainder = 2,                  // Remainder entries take part
    UseGlobalOptions = 4,              // the global registrations run after the table callback
    IgnoreUnmatchedSwitches = 8,       // a switch that matches no entry is not an error
    UnmatchedSwitchesToRemainder = 16, // with 8: such a switch goes to the Remainder entries
};

class Context {
public:
    enum class ArgumentType : std::int32_t {
        None = 0,
        Positional = 1, // the k-th argument that is not a switch
        Switch = 2,     // "--name" or "-shortName"; carries no value
        Option = 3,     // like a switch, value in the next argument or after '='
        Remainder = 4,  // collects the arguments nothing else takes
    };

    // Entry flags.
    enum ArgumentFlags : std::uint32_t {
        Required = 1,
        ValueOptional = 2,
        ValueOptionalForSingleDash = 4,
    };

    // Receives a value; false means the value is invalid.
    using Binder = std::function<bool(std::string_view)>;

    struct ArgumentDef {
        ArgumentType type = ArgumentType::None;
        const char* name = nullptr;           // long name, after "--"; default value name
        const char* shortName = nullptr;      // after "-"; may be null
        const char* singleDashName = nullptr; // a further name after "-", never shown in help
        const char* help = nullptr;           // null shows "(undocumented)"
        const char* valueName = nullptr;      // name of the value in help; may be null
        std::uint32_t flags = 0;              // ArgumentFlags
        Binder binder;
        bool isGlobal = false; // defined by a global registration
    };

    class Builder;

    virtual ~Context() = default;
    virtual void addArgument(ArgumentDef def) = 0;

    // True while a global registration's callback is defining entries.
    bool definingGlobals() const { return definingGlobals_; }

protected:
    bool definingGlobals_ = false;
};

// The table callback: defines every entry on the context.
using TableCallback = std::function<void(Context&)>;

namespace Detail {
bool parseValue(std::string_view text, std::int32_t& target);  // [+-]digits, <= 10 characters
bool parseValue(std::string_view text, std::uint32_t& target); // [+]digits, <= 10 characters
bool parseValue(std::string_view text, std::uint64_t& target); // [+]digits, <= 20 characters
bool parseValue(std::string_view text, bool& target);          // '1', 't' or 'T' first: true
bool parseValue(std::string_view text, std::string& target);
bool parseValue(std::string_view text, std::optional<std::string>& target);
} // namespace Detail

// Fills one entry; the entry is added to the context when the builder is destroyed.
class Context::Builder : public Context::ArgumentDef {
public:
    Builder(Context& context, ArgumentType type);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Makes the binder parse the value into `target` (see Detail::parseValue).
    template <typename T>
    Builder& bind(T* target) {
        binder = [target](std::string_view value) { return Detail::parseValue(value, *target); };
        return *this;
    }

private:
    Context* context_;
};

// Runs a table callback (and the global registrations under UseGlobalOptions) and hands every
// entry that passes the filters to a visitor: Remainder entries only with UseRemainder, and only
// entries of the filter's type unless the filter is None.
class IterationContext : public Context {
public:
    using Visitor = std::function<void(const ArgumentDef&)>;

    IterationContext(std::uint32_t flags, ArgumentType filter, const TableCallback& table, Visitor visitor);
    void addArgument(ArgumentDef def) override;
    void run();

private:
    std::uint32_t flags_;
    ArgumentType filter_;
    const TableCallback& table_;
    Visitor visitor_;
};

// A node of the process-wide list of global registrations, pushed at the head when constructed.
// Their entries are matched like any other but never bound by the command-line parser.
class GlobalRegistration final {
public:
    explicit GlobalRegistration(TableCallback callback);
    GlobalRegistration(const GlobalRegistration&) = delete;
    GlobalRegistration& operator=(const GlobalRegistration&) = delete;

    static GlobalRegistration* head();
    const TableCallback& callback() const { return callback_; }
    GlobalRegistration* next() const { return next_; }

private:
    TableCallback callback_;
    GlobalRegistration* next_;
};

// Parses a UTF-16 command line: converts it to UTF-8 and parses that. A command line that needs
// more than 32,768 bytes of conversion storage fails with an error message before anything is
// converted or bound.
bool parseArgs(int argc, const char16_t* const* argv, const char* description, const TableCallback& table,
               std::uint32_t flags, StringBuilder* output);

// Parses a UTF-8 command line (argv[0] is the program). Unless `flags` holds AllowUnknown, a
// first pass looks for "--help" / "-h": when given, the help text is written and the call
// returns false. Messages go to `output`, or, when it is null, to standard output (up to 16 KiB).
bool parseArgs(int argc, const char* const* argv, const char* description, const TableCallback& table,
               std::uint32_t flags, StringBuilder* output);

// The parse itself, without the help pass.
bool parseInternal(int argc, const char* const* argv, const TableCallback& table, std::uint32_t flags,
                   StringBuilder& output);

// Appends the help text: usage line, description wrapped at 80 columns, one entry per argument.
void help(std::string_view programPath, const char* description, StringBuilder& output, const TableCallback& table,
          std::uint32_t flags);

// Binds values from a file of "key = value" lines ('#' starts a comment) to the Switch and
// Option entries named by the keys. False when the file cannot be opened or read.
bool parseFile(std::string_view path, const TableCallback& table, std::uint32_t flags);
bool parseFileInternal(std::string_view path,
                       const std::function<void(std::string_view key, std::string_view value)>& onPair);

namespace Detail {
// Matches "--name", "-shortName" or "-singleDashName", alone or followed by '=' and an inline
// value. No prefix matching.
bool matchSwitch(std::string_view arg, const Context::ArgumentDef& entry, std::optional<std::string_view>& inlineValue,
                 bool& singleDashMatch);

// True for "-x..." and "--x..." with a letter after the dashes ("-5", "-", "--" are values).
bool isSwitch(std::string_view arg);

// Appends `text` word-wrapped to `maxLength` columns, each line indented by `leadingOffset`
// spaces; the last line gets no line end.
void printWrappedText(StringBuilder& output, int leadingOffset, int maxLength, std::string_view text);
} // namespace Detail

} // namespace XJ::ArgParser
