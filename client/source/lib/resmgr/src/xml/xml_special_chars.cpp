// XmlSpecialChars: the writer's escaping and the parser's in-place entity decoding.
#include "resmgr/xml_special_chars.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "resmgr_log.hpp"

using resmgr::detail::logResMgr;

namespace {

// Reduce logs at most this many lines for one text: each line repeats the whole text, so a text
// full of bad references would otherwise log a quadratic amount.
constexpr int kMaxMessagesPerText = 16;

// A numeric reference's value, clamped so that out-of-range values stay out of range.
long referenceValue(const char* digits, int base) {
    errno = 0;
    const long value = std::strtol(digits, nullptr, base);
    return errno == ERANGE ? -1 : value;
}

// The byte as its decimal numeric reference.
void appendReference(std::string& out, unsigned char byte) {
    out += "&#";
    out += std::to_string(byte);
    out += ';';
}

// The byte as expand writes it.
void appendExpanded(std::string& out, unsigned char byte) {
    switch (byte) {
    case '&':
        out += "&amp;";
        break;
    case '<':
        out += "&lt;";
        break;
    case '>':
        out += "&gt;";
        break;
    case '"':
        out += "&quot;";
        break;
    case '\'':
        out += "&apos;";
        break;
    default:
        if (byte >= 0x80) {
            appendReference(out, byte);
        } else {
            out += static_cast<char>(byte);
        }
        break;
    }
}

} // namespace

namespace XmlSpecialChars {

std::string expand(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        appendExpanded(out, static_cast<unsigned char>(*p));
    }
    return out;
}

std::string expandValue(const char* text) {
    const std::string_view value(text);
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = value.find_first_not_of(kBlanks);
    // A value of blanks only is written as references throughout.
    const size_t begin = first == std::string_view::npos ? value.size() : first;
    const size_t end = first == std::string_view::npos ? value.size() : value.find_last_not_of(kBlanks) + 1;
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (i < begin || i >= end || byte == '\r') {
            appendReference(out, byte);
        } else {
            appendExpanded(out, byte);
        }
    }
    return out;
}

void reduce(char* text) {
    // One pass with a read and a write position: the decoded text is text[0, write) followed by
    // the unread rest from `read`, which is what the messages show as the whole text.
    char* write = text;
    const char* read = text;
    int messages = 0;
    auto report = [&](fmt::string_view format, std::string_view name) {
        if (messages++ < kMaxMessagesPerText) {
            logResMgr(ZQ::LogLevel::INFO, format, name, std::string_view(text, static_cast<size_t>(write - text)),
                      std::string_view(read));
        }
    };
    while (*read != '\0') {
        if (*read != '&') {
            *write++ = *read++;
            continue;
        }
        char name[32] = {};
        size_t copied = 0;
        const char* after = read + 1;
        while (copied < 31 && after[copied] != '\0' && after[copied] != ';') {
            name[copied] = after[copied];
            ++copied;
        }
        const bool semicolon = copied < 31 && after[copied] == ';';
        const size_t length = 1 + copied + (semicolon ? 1 : 0);
        const std::string_view nameView(name, copied);

        int byte = -1;
        if (length <= 2) {
            report("XML escape sequence too short in '{1}{2}'.\n", nameView);
        } else if (length >= 31) {
            report("XML escape sequence too long (no trailing semicolon found) in '{1}{2}'\n", nameView);
        } else if (nameView == "amp") {
            byte = '&';
        } else if (nameView == "lt") {
            byte = '<';
        } else if (nameView == "gt") {
            byte = '>';
        } else if (nameView == "quot") {
            byte = '"';
        } else if (nameView == "apos") {
            byte = '\'';
        } else if (name[0] == '#') {
            long value = 0;
            if (name[1] == 'x' && name[2] != '\0') {
                char hex[40] = {};
                std::snprintf(hex, sizeof(hex), "0x%s", name + 2);
                value = referenceValue(hex, 16);
            } else {
                value = referenceValue(name + 1, 10);
            }
            if (value >= 1 && value <= 255) {
                byte = static_cast<int>(value);
            } else {
                // Kept as it stands: a zero byte would end the text for every later reader.
                report("Invalid char code '&{0};' in '{1}{2}'. Only char codes between 1 and 255 are currently "
                       "supported in '&#000;' and '&#x00;' style escape sequences.\n",
                       nameView);
            }
        } else {
            report("Invalid XML escape sequence '&{0};' in '{1}{2}'.\n", nameView);
        }

        if (byte < 0) {
            *write++ = *read++; // the '&' stays; scanning goes on after it
        } else {
            *write++ = static_cast<char>(byte);
            read += length;
        }
    }
    *write = '\0';
}

} // namespace XmlSpecialChars
