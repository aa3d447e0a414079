// The text forms of XMLSection's typed values. Numbers are read and written in the "C" locale
// whatever the process's locale is.
#include <locale.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "cstdrq/base64.hpp"
#include "cstdrq/string_utils.hpp"
#include "resmgr/xml_section.hpp"
#include "resmgr_log.hpp"

using resmgr::detail::logResMgrPrintf;

namespace {

// strtod in the "C" locale.
double cStrtod(const char* text, char** end) {
    // Built on the first call and kept for the rest of the process. Passing the locale to strtod_l
    // leaves the process and thread locale alone, so a decimal comma set elsewhere can't change
    // how "1.5" reads.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, end, cLocale);
}

// The one reader of every floating-point number a value holds, alone or as a vector, matrix-row
// or double component: up to `count` numbers read one after another, each as strtod reads it in
// the "C" locale (blanks before it skipped; "inf", "nan", exponents and out-of-range magnitudes
// read as the writers write them). Returns how many were read, with `end` where reading stopped.
size_t readNumbers(const char* text, double* out, size_t count, const char*& end) {
    end = text;
    for (size_t i = 0; i < count; ++i) {
        char* stop = nullptr;
        const double value = cStrtod(end, &stop);
        // strtod leaves the end pointer at its start when it finds no number, so this catches both
        // the end of the text and foreign characters. Slots from i on stay as the caller set them:
        // "1 2 x" with count 3 returns 2, with end just after the "2".
        if (stop == end) {
            return i;
        }
        out[i] = value;
        end = stop;
    }
    return count;
}

// atoi into 32 bits: errno is ERANGE when the value lies outside them.
int toInt32(const char* text) {
    // strtoll sets errno on failure but doesn't clear it on success. A stale ERANGE from an
    // earlier call would make checkConversion refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    // Also covers text too long for 64 bits, since strtoll then returns its own extreme, which
    // lies outside int. "3000000000" gives INT_MAX with ERANGE.
    if (value < INT_MIN || value > INT_MAX) {
        errno = ERANGE;
        return value < 0 ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(value);
}

// strtoul with base 10 into 32 bits: a leading '-' negates modulo 2^32.
unsigned int toUInt32(const char* text) {
    errno = 0;
    const char* p = text;
    // strtoull skips the same blanks itself; they are skipped here so that the sign can be seen.
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const bool negative = *p == '-';
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    // strtoull negates modulo 2^64 after a '-', so negating again recovers the digits' magnitude
    // for the 32-bit range check. "-1" arrives as 2^64 - 1, has magnitude 1 and ends as
    // 4294967295.
    const unsigned long long magnitude = negative ? 0 - value : value;
    if (magnitude > UINT_MAX) {
        errno = ERANGE;
        return UINT_MAX;
    }
    return negative ? static_cast<unsigned int>(0u - static_cast<unsigned int>(magnitude))
                    : static_cast<unsigned int>(magnitude);
}

// A new stream takes the global locale, whose digit grouping could change what counts as a number;
// the imbue replaces it before anything is read.
std::istringstream cStream(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(getClassicLocale());
    return stream;
}

// The matrix readers and writers both build their child names here, row0 to row3, so a stored
// matrix is found again under the same names.
std::string rowName(int row) { return "row" + std::to_string(row); }

} // namespace

std::string XMLSection::valueString() const {
    // A non-null m_valueText takes precedence over m_value. The string is copied while locked, so
    // the result stays usable when another thread sets a new value.
    return locked([&] { return m_valueText != nullptr ? std::string(m_valueText) : m_value; });
}

// Reads the errno left by toInt32 or toUInt32, so nothing that may change errno can come between
// the conversion and this call. A zero result counts only when the text is exactly "0": "abc",
// "00" and " 0" are logged and refused, while "12abc" passes as 12.
bool XMLSection::checkConversion(XMLSection& section, long long value, const char* text, const char* readerName) {
    if (errno != ERANGE && (value != 0 || std::strcmp(text, "0") == 0)) {
        return true;
    }
    logResMgrPrintf(ZQ::LogLevel::INFO, "XMLSection::%s: Invalid value \"%s\" in section \"%s\"\n", readerName, text,
                    section.sectionName());
    return false;
}

// ---- readers ------------------------------------------------------------------------------------

std::string XMLSection::asString(const std::string&, int) { return valueString(); }

std::u16string XMLSection::decodeWideString(const std::string& text) {
    std::u16string wide;
    if (!text.empty()) {
        zq_utf8tow(text, wide);
    }
    return wide;
}

std::string XMLSection::encodeWideString(std::u16string_view text) {
    std::string narrow;
    zq_wtoutf8(text, narrow);
    return narrow;
}

std::u16string XMLSection::asWideString(const std::u16string&, int) { return decodeWideString(asString()); }

bool XMLSection::asBool(bool defaultValue) {
    const std::string text = asString();
    if (strcasecmp(text.c_str(), "true") == 0) {
        return true;
    }
    if (strcasecmp(text.c_str(), "false") == 0) {
        return false;
    }
    // Reached by whatever is not exactly one of the two words, letter case aside; an empty value,
    // "1" and " true" are logged and give the default.
    logResMgrPrintf(ZQ::LogLevel::INFO, "XMLSection::asBool: Invalid bool '%s' for %s\n", text, sectionName());
    return defaultValue;
}

int XMLSection::asInt(int defaultValue) {
    // Keeps the copy alive for as long as text points into it.
    const std::string held = valueString();
    const char* text = held.c_str();
    if (text[0] == '\0') {
        return defaultValue;
    }
    const int value = toInt32(text);
    return checkConversion(*this, value, text, "asInt") ? value : defaultValue;
}

unsigned int XMLSection::asUInt(unsigned int defaultValue) {
    const std::string text = asString();
    if (text.empty()) {
        return defaultValue;
    }
    const unsigned int value = toUInt32(text.c_str());
    return checkConversion(*this, value, text.c_str(), "asUInt") ? value : defaultValue;
}

int32_t XMLSection::asLong(int32_t defaultValue) {
    const std::string text = asString();
    // These two spellings match with their capital only. "true" goes on to toInt32, reads as 0,
    // fails checkConversion and gives the default.
    if (text == "True") {
        return 1;
    }
    if (text == "False") {
        return 0;
    }
    if (text.empty()) {
        return defaultValue;
    }
    const int value = toInt32(text.c_str());
    return checkConversion(*this, value, text.c_str(), "asLong") ? value : defaultValue;
}

int64_t XMLSection::asInt64(int64_t defaultValue) {
    const std::string text = asString();
    std::istringstream stream = cStream(text);
    int64_t value = 0;
    stream >> value;
    // The extraction fails on an empty value, on text without a leading number and on 64-bit
    // overflow. Unlike in asInt, an empty value is therefore logged too. What follows the number
    // is ignored.
    if (stream.fail()) {
        logResMgrPrintf(ZQ::LogLevel::INFO, "XMLSection::asInt64: Invalid value \"%s\" in section \"%s\"\n", text,
                        sectionName());
        return defaultValue;
    }
    return value;
}

uint64_t XMLSection::asUInt64(uint64_t defaultValue) {
    const std::string text = asString();
    if (text.empty()) {
        return defaultValue;
    }
    // One "%llu" field: white space, an optional sign and at least one digit.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin) {
        logResMgrPrintf(ZQ::LogLevel::INFO, "XMLSection::asUInt64: Invalid value \"%s\" in section \"%s\"\n", text,
                        sectionName());
        return defaultValue;
    }
    // Such text may differ from the formatted number without being out of range, as "007" does
    // from "7", so it skips the comparison below.
    if (text[0] == '+' || text[0] == '0') {
        return value;
    }
    // The range is checked by formatting the number back. "99999999999999999999" saturates to
    // 18446744073709551615, which differs from the text. A difference is only logged and the value
    // still returned, so "-1" yields 18446744073709551615, and "12abc" yields 12 with the same
    // message.
    if (fmt::format("{}", value) != text) {
        logResMgrPrintf(ZQ::LogLevel::INFO, "XMLSection::asUInt64: Value %s in section \"%s\" is out of range\n", text,
                        sectionName());
    }
    return value;
}

double XMLSection::asDouble(double defaultValue) {
    const std::string held = valueString();
    const char* text = held.c_str();
    double value = 0;
    const char* end = nullptr;
    if (readNumbers(text, &value, 1, end) != 1) {
        // An empty value takes the default silently; a value of blanks only is logged. Text after
        // the first number is ignored, so "1.5 2" gives 1.5.
        if (text[0] != '\0') {
            logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::asDouble: Cannot convert %s.\n", text);
        }
        return defaultValue;
    }
    return value;
}

float XMLSection::asFloat(float defaultValue) { return static_cast<float>(asDouble(defaultValue)); }

namespace {
// A vector of N float components read through readNumbers (with `whole`, they must use up the
// text), or the default with the reader's ERROR.
template <typename Vector, size_t N>
Vector readVector(XMLSection& section, const char* text, bool whole, Vector defaultValue, const char* readerName) {
    double values[N] = {};
    const char* end = nullptr;
    // readNumbers has to run first, as it sets end for the second test. It skips blanks before a
    // number but not after the last one, so with whole set even a trailing blank, as in "1 2 ",
    // gives the default.
    if (readNumbers(text, values, N, end) != N || (whole && *end != '\0')) {
        logResMgrPrintf(ZQ::LogLevel::ERROR, "XMLSection::%s: Bad format '%s' in section %s\n", readerName, text,
                        section.sectionName());
        return defaultValue;
    }
    Vector result;
    for (size_t i = 0; i < N; ++i) {
        result[static_cast<int>(i)] = static_cast<float>(values[i]);
    }
    return result;
}
} // namespace

// Vector2 and Vector4 take the whole text; Vector3 ignores what follows its third number.
Vector2 XMLSection::asVector2(Vector2 defaultValue) {
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // throughout readVector.
    return readVector<Vector2, 2>(*this, valueString().c_str(), true, defaultValue, "asVector2");
}

Vector3 XMLSection::asVector3(Vector3 defaultValue) {
    return readVector<Vector3, 3>(*this, valueString().c_str(), false, defaultValue, "asVector3");
}

Vector4 XMLSection::asVector4(Vector4 defaultValue) {
    return readVector<Vector4, 4>(*this, valueString().c_str(), true, defaultValue, "asVector4");
}

Matrix XMLSection::asMatrix34(Matrix defaultValue) {
    Matrix result;
    for (int i = 0; i < 4; ++i) {
        const Vector4& row = defaultValue.row(i);
        const Vector3 value = readVector3(rowName(i), Vector3(row[0], row[1], row[2]));
        // The fourth column is not read from the section or from defaultValue: it is fixed at 0,
        // 0, 0, 1 down the rows.
        result.row(i) = Vector4(value[0], value[1], value[2], i == 3 ? 1.0f : 0.0f);
    }
    return result;
}

Matrix XMLSection::asMatrix44(Matrix defaultValue) {
    Matrix result;
    for (int i = 0; i < 4; ++i) {
        result.row(i) = readMatrix44Row(rowName(i), i, defaultValue.row(i));
    }
    return result;
}

// The default row is ignored and a short row is not logged. For row 1 the text "5" gives (5, 1, 0,
// 0).
Vector4 XMLSection::asMatrix44Row(int row, Vector4) {
    double values[4] = {};
    const char* end = nullptr;
    const std::string text = valueString();
    const size_t read = readNumbers(text.c_str(), values, 4, end);
    Vector4 result;
    for (size_t column = 0; column < 4; ++column) {
        // From the first number missing on, the identity row's elements.
        result[static_cast<int>(column)] =
            column < read ? static_cast<float>(values[column]) : (static_cast<int>(column) == row ? 1.0f : 0.0f);
    }
    return result;
}

std::string XMLSection::asBlob(const std::string&) {
    const std::string text = asString();
    // Base64 decodes four characters to at most three bytes, so a buffer as long as the text is
    // large enough.
    std::vector<char> buffer(text.size());
    const int written = Base64::decode(text, buffer.data(), buffer.size());
    // A failed decode and an empty blob both come back as an empty string.
    return written > 0 ? std::string(buffer.data(), static_cast<size_t>(written)) : std::string();
}

// ---- writers ------------------------------------------------------------------------------------

bool XMLSection::setString(std::string_view value) {
    locked([&] {
        // valueString prefers m_valueText, so it must be cleared under the same lock that stores
        // m_value, or readers would go on seeing the old text.
        m_valueText = nullptr;
        m_value.assign(value.data(), value.size());
    });
    return true;
}

bool XMLSection::setWideString(std::u16string_view value) { return setString(encodeWideString(value)); }

bool XMLSection::setBool(bool value) { return setString(value ? "true" : "false"); }
// A plain "{}" in fmt ignores the locale. Zero is written as "0", the one spelling of zero that
// checkConversion accepts.
bool XMLSection::setInt(int value) { return setString(fmt::format("{}", value)); }
bool XMLSection::setUInt(unsigned int value) { return setString(fmt::format("{}", value)); }
bool XMLSection::setLong(int32_t value) { return setString(fmt::format("{}", value)); }
bool XMLSection::setInt64(int64_t value) { return setString(fmt::format("{}", value)); }
bool XMLSection::setUInt64(uint64_t value) { return setString(fmt::format("{}", value)); }

std::string XMLSection::formatFloat(float value) const {
    std::ostringstream stream;
    stream.imbue(getClassicLocale());
    stream.setf(std::ios::fixed, std::ios::floatfield);
    // In fixed notation the precision counts digits after the point: with 3, 0.5 becomes "0.500".
    // The member is read under the lock like the value itself.
    stream.precision(static_cast<std::streamsize>(locked([&] { return m_floatPrecision; })));
    // Magnitudes below 0.0001, NaN included, are written as zero.
    stream << (std::fabs(value) >= 0.0001f ? value : 0.0f);
    // An empty string tells setFloat and joinFloats that formatting failed, and they then leave
    // the section's value as it was.
    return stream ? stream.str() : std::string();
}

bool XMLSection::setFloat(float value) {
    const std::string text = formatFloat(value);
    return !text.empty() && setString(text);
}

bool XMLSection::setDouble(double value) {
    std::ostringstream stream;
    stream.imbue(getClassicLocale());
    stream.setf(std::ios::fixed, std::ios::floatfield);
    // Seventeen digits after the point, not significant digits: a magnitude below about 5e-18 is
    // written as zeros.
    stream.precision(17);
    stream << value;
    return stream && setString(stream.str());
}

namespace {
// The whole text is joined before setString is called, so a component that fails to format can't
// leave a partial vector in the section.
template <size_t N>
bool joinFloats(XMLSection& section, const float (&values)[N], std::string (XMLSection::*format)(float) const) {
    std::string text;
    for (size_t i = 0; i < N; ++i) {
        const std::string one = (section.*format)(values[i]);
        if (one.empty()) {
            return false;
        }
        // The blank goes between numbers only, since asVector2 and asVector4 refuse text that has
        // anything after the last number.
        text += i == 0 ? "" : " ";
        text += one;
    }
    return section.setString(text);
}
} // namespace

bool XMLSection::setVector2(Vector2 value) {
    const float values[2] = {value[0], value[1]};
    return joinFloats(*this, values, &XMLSection::formatFloat);
}

bool XMLSection::setVector3(Vector3 value) {
    const float values[3] = {value[0], value[1], value[2]};
    return joinFloats(*this, values, &XMLSection::formatFloat);
}

bool XMLSection::setVector4(Vector4 value) {
    const float values[4] = {value[0], value[1], value[2], value[3]};
    return joinFloats(*this, values, &XMLSection::formatFloat);
}

bool XMLSection::setMatrix34(Matrix value) {
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const Vector4& row = value.row(i);
        // The write stands before "&& ok" so that later rows are still written after one has
        // failed. The fourth column is dropped, and asMatrix34 supplies it again.
        ok = writeVector3(rowName(i), Vector3(row[0], row[1], row[2])) && ok;
    }
    return ok;
}

bool XMLSection::setMatrix44(Matrix value) {
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        // All four elements of the row are stored here, and as above a failed row doesn't stop the
        // rest.
        ok = writeVector4(rowName(i), value.row(i)) && ok;
    }
    return ok;
}

// The size is passed along with the data, so zero bytes inside the blob are encoded too; asBlob is
// the matching reader.
bool XMLSection::setBlob(const std::string& value) { return setString(Base64::encode(value.data(), value.size())); }
