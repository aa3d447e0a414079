// The help text of an argument table.
#include <cctype>
#include <string>

#include "xj/arg_parser.hpp"
#include "xj/hooks.hpp"
#include "xj/string_builder.hpp"

namespace XJ::ArgParser {

using ArgumentType = Context::ArgumentType;
using ArgumentDef = Context::ArgumentDef;

namespace {

// Builds a command's help screen as plain text in a caller-owned StringBuilder. The help function
// walks the argument table several times through IterationContext, first for the usage line and
// then for the detailed entries, with the description between them. One routine renders an
// argument for both places, so the two spellings agree, and descriptions go through the word
// wrapper. Text that does not fit the builder is cut silently.
constexpr int kLineLength = 80;
constexpr int kHelpIndent = 25;

// The cast is needed because std::isspace is undefined for negative char values, which bytes of
// UTF-8 text can be.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The entry's value name, else its name upper-cased with '-' as '_', else "VALUE".
std::string valueNameOf(const ArgumentDef& def) {
    if (def.valueName)
        return def.valueName;
    if (!def.name)
        return "VALUE";
    std::string text(def.name);
    if (text.size() > 255)
        text.resize(255);
    for (char& c : text) {
        // For example, "out-dir" becomes "OUT_DIR".
        c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

void appendArgumentText(StringBuilder& out, const ArgumentDef& def) {
    // A null must not reach the %s conversions below.
    const char* name = def.name ? def.name : "";
    switch (def.type) {
    case ArgumentType::Positional:
        out.append(valueNameOf(def).c_str());
        break;
    case ArgumentType::Switch:
        out.appendf("--%s", name);
        if (def.shortName)
            out.appendf(", -%s", def.shortName);
        break;
    case ArgumentType::Option: {
        const std::string value = valueNameOf(def);
        out.appendf("--%s %s", name, value.c_str());
        if (def.shortName)
            out.appendf(", -%s %s", def.shortName, value.c_str());
        break;
    }
    case ArgumentType::Remainder:
        out.appendf("[%s...]", valueNameOf(def).c_str());
        break;
    case ArgumentType::None:
        break;
    }
    // Applies to whatever type was printed above, so the mark appears in the usage line as well as
    // in the entry.
    if (def.flags & Context::Required)
        out.append(" (required)");
}

void appendHelpEntry(StringBuilder& out, const ArgumentDef& def) {
    appendArgumentText(out, def);
    out.append("\n");
    // Help text starts at column 25, which leaves 80 - 25 = 55 bytes per line.
    Detail::printWrappedText(out, kHelpIndent, kLineLength, def.help ? def.help : "(undocumented)");
    out.append("\n");
}

} // namespace

namespace Detail {

void printWrappedText(StringBuilder& output, int leadingOffset, int maxLength, std::string_view text) {
    XJ_ASSERT(maxLength > 0);
    XJ_ASSERT(leadingOffset < maxLength);
    // The assertions return when an installed handler does, so the bounds are tested again;
    // otherwise a negative difference would become a huge unsigned width.
    if (maxLength <= 0 || leadingOffset < 0 || leadingOffset >= maxLength)
        return;
    const std::size_t width = static_cast<std::size_t>(maxLength - leadingOffset);

    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t rest = text.size() - pos;
        std::size_t lineEnd = 0; // end of the line's text
        std::size_t next = 0;    // where the following line starts, before skipping blanks
        const std::size_t newline = text.substr(pos, std::min(rest, width)).find('\n');
        if (newline != std::string_view::npos) {
            lineEnd = pos + newline;
            next = lineEnd + 1;
        } else if (rest <= width) {
            lineEnd = text.size();
            // Wrapping by example, with width 5 and "ab cdef": 7 bytes remain and byte 5 is 'e',
            // so the scan goes back to the blank at 2 and emits "ab". The blank is skipped, and
            // "cdef" fits as the last line.
            next = text.size();
        } else if (isBlank(text[pos + width])) {
            lineEnd = pos + width;
            next = lineEnd;
        } else {
            // Back to the last blank after the line's first character; a word longer than the line
            // is cut at the line width.
            lineEnd = pos + width;
            // Stopping before pos keeps lineEnd above pos, so each cut consumes at least one byte
            // and the loop ends.
            for (std::size_t i = pos + width - 1; i > pos; --i) {
                if (isBlank(text[i])) {
                    lineEnd = i;
                    break;
                }
            }
            next = lineEnd;
        }

        for (int i = 0; i < leadingOffset; ++i)
            output.append(' ');
        // append needs zero-terminated text, which a slice of the view is not.
        const std::string line(text.substr(pos, lineEnd - pos));
        output.append(line.c_str());

        pos = next;
        // Blanks after the cut are dropped, but a line end there still ends an (empty) line.
        while (pos < text.size() && isBlank(text[pos]) && text[pos] != '\n')
            ++pos;
        if (pos >= text.size())
            break; // the last line gets no line end here
        output.append("\n");
    }
}

} // namespace Detail

void help(std::string_view programPath, const char* description, StringBuilder& output, const TableCallback& table,
          std::uint32_t flags) {
    // Both separators count, so "bin\tools/pack" is shown as "pack".
    const std::size_t slash = programPath.find_last_of("\\/");
    const std::string program(slash == std::string_view::npos ? programPath : programPath.substr(slash + 1));
    output.appendf("usage: %*s", static_cast<int>(program.size()), program.c_str());

    const auto each = [&](ArgumentType filter, const IterationContext::Visitor& visitor) {
        IterationContext context(flags, filter, table, visitor);
        context.run();
    };
    const auto usageItem = [&](const ArgumentDef& def) {
        output.append(" ");
        appendArgumentText(output, def);
    };
    each(ArgumentType::Positional, usageItem);
    each(ArgumentType::Remainder, usageItem);
    output.append(" [OPTIONS...]\n\n");

    Detail::printWrappedText(output, 0, kLineLength, description ? description : "");
    // The wrapper leaves its last line open, so one line end closes it and the other makes the
    // blank line.
    output.append("\n\n");

    const auto entry = [&](const ArgumentDef& def) { appendHelpEntry(output, def); };
    each(ArgumentType::Positional, entry);
    each(ArgumentType::Remainder, entry);
    // The visitor picks out both kinds itself, so switches and options share one pass instead of
    // forming two groups.
    each(ArgumentType::None, [&](const ArgumentDef& def) {
        if (def.type == ArgumentType::Switch || def.type == ArgumentType::Option) {
            appendHelpEntry(output, def);
        }
    });
}

} // namespace XJ::ArgParser
