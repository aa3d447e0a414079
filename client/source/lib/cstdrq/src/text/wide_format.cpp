// printf-style formatting with a UTF-16 format text. The C library's wide formatter works on the
// 32-bit wchar_t of this platform, so the format is walked here: text conversions are done on
// UTF-16 directly, every numeric conversion is handed to snprintf one at a time.
#include "cstdrq/string_utils.hpp"

#include "platform/text_conversion.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string_view>

namespace {
constexpr std::size_t kMaxUnits = 2047;

// The parts of one conversion directive after its '%'.
struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    std::string length;
    char16_t conversion = 0;
};

class WideFormatter {
public:
    explicit WideFormatter(va_list args) { va_copy(args_, args); }
    ~WideFormatter() { va_end(args_); }
    WideFormatter(const WideFormatter&) = delete;
    WideFormatter& operator=(const WideFormatter&) = delete;

    std::u16string run(const char16_t* format) {
        while (*format != u'\0' && out_.size() < kMaxUnits) {
            if (*format != u'%') {
                out_.push_back(*format++);
                continue;
            }
            const char16_t* start = format++;
            Conversion conv;
            if (!parse(format, conv)) {
                // Not a conversion we know: the text stands as written.
                append(std::u16string_view(start, static_cast<std::size_t>(format - start)));
                continue;
            }
            convert(conv);
        }
        if (out_.size() > kMaxUnits)
            out_.resize(kMaxUnits);
        return std::move(out_);
    }

private:
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    int readNumber(const char16_t*& p) {
        if (*p == u'*') {
            ++p;
            return va_arg(args_, int);
        }
        int value = 0;
        while (isDigit(*p) && value < 100000)
            value = value * 10 + (*p++ - u'0');
        while (isDigit(*p))
            ++p;
        return value;
    }

    bool parse(const char16_t*& p, Conversion& conv) {
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
            conv.flags.push_back(static_cast<char>(*p++));
        if (*p == u'*' || isDigit(*p)) {
            conv.width = readNumber(p);
            if (conv.width < 0) {
                // A negative '*' width means left-justified; the most negative int has no positive
                // counterpart, so it becomes the largest width.
                conv.flags.push_back('-');
                conv.width = conv.width == INT_MIN ? INT_MAX : -conv.width;
            }
        }
        if (*p == u'.') {
            ++p;
            conv.precision = readNumber(p);
            if (conv.precision < 0)
                conv.precision = -1; // a negative '*' precision counts as none
        }
        while (*p == u'h' || *p == u'l' || *p == u'L' || *p == u'z' || *p == u'j' || *p == u't' || *p == u'w')
            conv.length.push_back(static_cast<char>(*p++));
        if (*p == u'\0')
            return false;
        conv.conversion = *p++;
        return std::u16string_view(u"diouxXeEfFgGaApcCsSn%").find(conv.conversion) != std::u16string_view::npos;
    }

    // Room left before the cut (one unit more than the result keeps, so a cut is seen).
    std::size_t room() const { return kMaxUnits + 1 - std::min(out_.size(), kMaxUnits + 1); }

    void append(std::u16string_view text) { out_.append(text.substr(0, room())); }

    // Text conversions: precision cuts, width pads with blanks.
    void appendPadded(std::u16string_view text, const Conversion& conv) {
        if (conv.precision >= 0 && text.size() > static_cast<std::size_t>(conv.precision))
            text = text.substr(0, static_cast<std::size_t>(conv.precision));
        const std::size_t pad = conv.width > 0 && text.size() < static_cast<std::size_t>(conv.width)
                                    ? static_cast<std::size_t>(conv.width) - text.size()
                                    : 0;
        const bool left = conv.flags.find('-') != std::string::npos;
        // The padding never grows past the cut, whatever width the caller passed.
        if (!left)
            out_.append(std::min(pad, room()), u' ');
        append(text);
        if (left)
            out_.append(std::min(pad, room()), u' ');
    }

    void convert(const Conversion& conv) {
        const bool shortForm = conv.length == "h";
        const bool longForm = conv.length == "l" || conv.length == "w";
        switch (conv.conversion) {
        case u'%':
            append(u"%");
            return;
        case u'n':
            static_cast<void>(va_arg(args_, void*)); // never written through
            return;
        case u's':
        case u'S': {
            const bool wide = conv.conversion == u's' ? !shortForm : longForm;
            if (wide) {
                const char16_t* text = va_arg(args_, const char16_t*);
                appendPadded(text != nullptr ? std::u16string_view(text) : u"(null)", conv);
            } else {
                const char* text = va_arg(args_, const char*);
                appendPadded(text != nullptr ? platform::toUtf16(text) : u"(null)", conv);
            }
            return;
        }
        case u'c':
        case u'C': {
            const bool wide = conv.conversion == u'c' ? !shortForm : longForm;
            const int value = va_arg(args_, int);
            const char16_t unit =
                wide ? static_cast<char16_t>(value) : static_cast<char16_t>(static_cast<unsigned char>(value));
            appendPadded(std::u16string_view(&unit, 1), conv);
            return;
        }
        default:
            appendNumber(conv);
            return;
        }
    }

    void appendNumber(const Conversion& conv) {
        std::string narrow = "%" + conv.flags;
        if (conv.width >= 0)
            narrow += std::to_string(conv.width);
        if (conv.precision >= 0) {
            narrow += '.';
            narrow += std::to_string(conv.precision);
        }
        const char conversion = static_cast<char>(conv.conversion);
        const std::string& length = conv.length;
        char buffer[kMaxUnits + 2];
        int written = 0;
        if (conversion == 'p') {
            narrow += 'p';
            written = std::snprintf(buffer, sizeof(buffer), narrow.c_str(), va_arg(args_, void*));
        } else if (std::string_view("eEfFgGaA").find(conversion) != std::string_view::npos) {
            narrow += (length == "L" ? "L" : "");
            narrow += conversion;
            // The branches read different C types (va_arg hides the type from clang-tidy).
            if (length == "L") // NOLINT(bugprone-branch-clone)
                written = std::snprintf(buffer, sizeof(buffer), narrow.c_str(), va_arg(args_, long double));
            else
                written = std::snprintf(buffer, sizeof(buffer), narrow.c_str(), va_arg(args_, double));
        } else {
            // Integers: the argument is read at its promoted width and printed at its own.
            narrow += "ll";
            narrow += conversion;
            const bool isSigned = conversion == 'd' || conversion == 'i';
            long long value = 0;
            if (length == "ll" || length == "j") // NOLINT(bugprone-branch-clone): different C types
                value = va_arg(args_, long long);
            else if (length == "l" || length == "z" || length == "t")
                value = isSigned ? va_arg(args_, long) : static_cast<long long>(va_arg(args_, unsigned long));
            else
                value = isSigned ? va_arg(args_, int) : static_cast<long long>(va_arg(args_, unsigned int));
            if (length == "hh")
                value = isSigned ? static_cast<signed char>(value) : static_cast<unsigned char>(value);
            else if (length == "h")
                value = isSigned ? static_cast<short>(value) : static_cast<unsigned short>(value);
            else if (!isSigned && length.empty())
                value = static_cast<unsigned int>(value);
            written = std::snprintf(buffer, sizeof(buffer), narrow.c_str(), value);
        }
        if (written <= 0)
            return;
        const std::string_view text(buffer,
                                    std::min<std::size_t>(static_cast<std::size_t>(written), sizeof(buffer) - 1));
        append(std::u16string(text.begin(), text.end()));
    }

    va_list args_;
    std::u16string out_;
};
} // namespace

std::u16string formatWString(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string result = WideFormatter(args).run(format);
    va_end(args);
    return result;
}
