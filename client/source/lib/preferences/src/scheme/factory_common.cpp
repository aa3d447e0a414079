// Item type names and the conversions between preference values and their texts.
#include "preferences/scheme/factory_common.hpp"

#include <locale.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/string_utils.hpp"
#include "cstdrq/zstring_view.hpp"
#include "platform/per_thread.hpp"
#include "preferences_log.hpp"

namespace preferences::factory {

namespace {

// The position in this table is the ItemTypes value itself: the constructor of
// TypeNameSearchEngine reads it as kTypeNames[id]. The order must follow the enum, and a new type
// needs its name at the same position, or every later type takes its neighbour's name.
constexpr std::array<const char*, 23> kTypeNames = {
    "String",        "Integer",       "Float",       "Boolean",       "Vector4",    "Vector",
    "VectorString",  "VectorInteger", "VectorFloat", "VectorBoolean", "Map",        "MapKeyString",
    "MapKeyInteger", "MapString",     "MapInteger",  "MapFloat",      "MapBoolean", "MapValue",
    "Constraint",    "Enum",          "Unknown",     "Count",         "Error",
};

// The tolerance of real comparisons and the magnitude below which a real is written as 0: the
// single-precision constant, also for doubles.
constexpr float kEpsilon = 0.0001f;

// A fixed set that no locale changes. It also takes bytes above 127, which a signed char holds as
// negative numbers and the C library's isspace does not accept.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only the 26 ASCII letters change; other bytes, those of UTF-8 sequences included, pass through
// as they are.
char toUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `upper` must be given in capitals: "True" matches "TRUE", but nothing
// matches "True".
bool equalsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (toUpperAscii(text[i]) != upper[i])
            return false;
    }
    return true;
}

// The result is a view into the same characters, empty when the text is all white space.
std::string_view skipSpace(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.substr(i);
}

// Digits of the given base from the start of `text`, accumulated into 64 bits. `overflow` is set
// when the value does not fit. Returns the number of digits read.
size_t readDigits(std::string_view text, int base, uint64_t& value, bool& overflow) {
    value = 0;
    overflow = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? hexDigitValue(text[i]) : (isDigit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0)
            break;
        // Tests before multiplying, since the product itself would wrap. For base 10 and a value
        // of 1844674407370955161, a digit 5 still fits (it gives the 64-bit maximum) and a digit 6
        // does not. The loop goes on after an overflow so that the returned count covers all the
        // digits; `value` means nothing from then on, so callers look at `overflow` first.
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            overflow = true;
        else
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return i;
}

// White space, an optional sign, then digits of the base (after an optional "0x" when hex); the
// value modulo 2^64 for a minus sign, the largest value when out of range; 0 unless every character
// was read.
uint64_t readWholeUInt64(std::string_view text, bool hex) {
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The prefix goes only when a hex digit follows it. A bare "0x" keeps it, so the read stops at
    // the 'x' after one of two characters and the result is 0.
    if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigitValue(text[2]) >= 0)
        text.remove_prefix(2);
    uint64_t value = 0;
    bool overflow = false;
    const size_t digits = readDigits(text, hex ? 16 : 10, value, overflow);
    // No digits covers an empty text and a lone sign; a count short of the length means something
    // follows the number, as in "12a".
    if (digits == 0 || digits != text.size())
        return 0;
    // Tested before the sign, so a negative number out of range gives the largest value too.
    if (overflow)
        return std::numeric_limits<uint64_t>::max();
    // Unsigned subtraction wraps by definition: "-1" gives 18446744073709551615.
    return negative ? 0 - value : value;
}

// The "C" locale of the C library's number readers, whatever the process's locale is.
locale_t cNumberLocale() {
    // Made once, on the first call, and kept for the life of the process. With the process's own
    // locale, one with a decimal comma would read "1.5" as 1.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// strtod in the "C" locale over the longest leading real number of the text; 0 when there is none.
double readReal(std::string_view text) {
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, cNumberLocale());
}

// Gives a pointer into the value, or null when it holds another type (a string view included); it
// is good only while that value lives and is not reassigned.
const std::string* asText(const std::any& value) { return std::any_cast<std::string>(&value); }

// The real-number and array texts are built in one stream per thread, made in the "C" locale
// with fixed notation and four decimals, and emptied before each use.
struct TextStream {
    // These settings are made once because emptying the stream's text and clearing its error state
    // leave the locale, notation and precision alone.
    TextStream() {
        stream.imbue(getClassicLocale());
        stream << std::fixed << std::setprecision(4);
    }
    std::ostringstream stream;
};
// constinit makes the compiler refuse this variable unless its initial state is a constant, so no
// initialiser of it has to run when a thread first touches it.
constinit thread_local platform::PerThread<TextStream> t_textStream;

// The text `write` puts in the thread's emptied stream; empty when the stream failed.
template <typename Write>
std::string streamedText(Write&& write) {
    return t_textStream.with([&write](TextStream& text) {
        std::ostringstream& stream = text.stream;
        // Both resets are needed: str() drops the previous text but keeps the error bits, and a
        // stream left in a failed state would turn each later text into an empty one.
        stream.str(std::string());
        stream.clear();
        write(stream);
        return stream.fail() ? std::string() : stream.str();
    });
}

// Narrowing first makes a float and the double made of it give the same text. The comparison is
// negated so that NaN, for which it is false, becomes 0 as well. Small values lose their sign and
// are not rounded up: -0.00001 gives "0.0000" rather than "-0.0000", and 0.00006 gives "0.0000"
// rather than "0.0001".
void writeReal(std::ostringstream& stream, double value) {
    float narrowed = static_cast<float>(value);
    if (!(std::fabs(narrowed) >= kEpsilon))
        narrowed = 0.0f;
    stream << narrowed;
}

// The branch is chosen by the exact element type at compile time. Integers and strings take the
// last one, and the stream's "C" locale keeps digit grouping out of the integers.
template <typename T>
void writeElement(std::ostringstream& stream, const T& element) {
    if constexpr (std::is_same_v<T, float>)
        writeReal(stream, element);
    else if constexpr (std::is_same_v<T, bool>)
        stream << (element ? "true" : "false");
    else
        stream << element;
}

// One blank stands between elements and none at the ends, so {1, 2, 3} gives "1 2 3" and an empty
// array an empty text. Strings are not quoted: a word with a blank in it would read back as two,
// which is why isStorableValue refuses such words.
template <typename Vector>
std::string vectorText(const Vector& values) {
    return streamedText([&values](std::ostringstream& stream) {
        bool first = true;
        for (const auto& element : values) {
            if (!first)
                stream << ' ';
            first = false;
            // The cast to the vector's own element type lets writeElement pick the bool branch
            // even where iterating a std::vector<bool> hands out a proxy object.
            writeElement(stream, static_cast<typename Vector::value_type>(element));
        }
    });
}

// The plain comparison comes first for infinities: the difference of two equal ones is NaN, which
// fails the tolerance test. NaN equals nothing, itself included. Equality within a tolerance does
// not carry over: 0 equals 0.00008 and that equals 0.00016, yet 0 does not equal 0.00016.
bool realsEqual(double a, double b) { return a == b || std::fabs(a - b) <= static_cast<double>(kEpsilon); }

// Only floating-point elements get the tolerance; integers, booleans and strings must match
// exactly.
template <typename T>
bool elementsEqual(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>)
        return realsEqual(a, b);
    else
        return a == b;
}

// Both values must hold a std::vector<T>, since the casts are dereferenced without a test; isEqual
// makes sure of it by comparing the held types first.
template <typename T>
bool vectorsEqual(const std::any& a, const std::any& b) {
    const auto& left = *std::any_cast<std::vector<T>>(&a);
    const auto& right = *std::any_cast<std::vector<T>>(&b);
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (!elementsEqual<T>(left[i], right[i]))
            return false;
    }
    return true;
}

// Matches the exact held type with no conversion, so a float is not a double here; an empty value
// matches none of the types asked for.
template <typename T>
bool holds(const std::any& value) {
    return value.type() == typeid(T);
}

// An int, float or double as a double; false for any other held type.
bool toDouble(const std::any& value, double& out) {
    // The integer is tried first because realOf takes only floats and doubles. Every 32-bit
    // integer is exact as a double, so nothing is lost.
    if (const auto* i = std::any_cast<int32_t>(&value)) {
        out = *i;
        return true;
    }
    return realOf(value, out);
}

// Puts the two numbers to `compare` in their own type when they share one, else as doubles. An
// empty value or one that is no number gives false whatever `compare` asks, so a false result does
// not prove the opposite relation.
template <typename Compare>
bool compareNumbers(const std::any& value, const std::any& bound, Compare compare) {
    if (!value.has_value() || !bound.has_value())
        return false;
    // Mixed types compare after widening, which shows the rounding of a float: 0.1f widens to
    // about 0.1000000015, so it is above the double 0.1 and not equal to it.
    if (value.type() == bound.type()) {
        if (const auto* i = std::any_cast<int32_t>(&value))
            return compare(*i, *std::any_cast<int32_t>(&bound));
        if (const auto* f = std::any_cast<float>(&value))
            return compare(*f, *std::any_cast<float>(&bound));
        if (const auto* d = std::any_cast<double>(&value))
            return compare(*d, *std::any_cast<double>(&bound));
        return false;
    }
    double left = 0.0;
    double right = 0.0;
    return toDouble(value, left) && toDouble(bound, right) && compare(left, right);
}

// A finite real that narrows to a finite float.
bool fitsSinglePrecision(double real) {
    // Bounds the magnitude only, so it can be asked before a cast that would be undefined out of
    // range. A tiny real such as 1e-50 passes and narrows to 0.
    return std::isfinite(real) && std::fabs(real) <= static_cast<double>(std::numeric_limits<float>::max());
}

// The integer of an array text as a float; false, logged as an ERROR, when it does not convert exactly.
bool exactReal(int32_t integer, std::string_view text, float& out) {
    out = static_cast<float>(integer);
    // Compared as doubles, which hold both sides exactly; compared as floats, the integer would be
    // rounded too and the test would always pass. 16777216 converts exactly, while 16777217
    // becomes 16777216 and is refused.
    if (static_cast<double>(out) == static_cast<double>(integer))
        return true;
    detail::logOther(ZQ::LogLevel::ERROR,
                     "The array text '%s' has the integer %d, which a real array cannot hold exactly\n",
                     std::string(text), integer);
    return false;
}

// Calls `word` with each run of characters between white space.
template <typename Word>
void forEachWord(std::string_view text, Word word) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i]))
            ++i;
        // White space at the end of the text leaves an empty run, which must not count as a word.
        // The words are views into `text`, so a callback that keeps one must copy it.
        if (i > start)
            word(text.substr(start, i - start));
    }
}

// The words of an array text as one typed array. Words of one kind give an array of that kind;
// integers and reals together give floats when every integer converts exactly. Any other mix is
// refused with an ERROR and gives an empty value.
std::any wordsToArray(std::string_view text, ItemTypes type) {
    const AnyVector words = splitToValues(text);
    // `type` matters only here: with no words to judge by, the asked type picks the empty array,
    // and a type without a case of its own gets an array of strings. A text with words gets its
    // array type from them alone.
    if (words.empty()) {
        switch (type) {
        case IT_VECTOR_INTEGER:
            return std::vector<int32_t>();
        case IT_VECTOR_FLOAT:
            return std::vector<float>();
        case IT_VECTOR_BOOLEAN:
            return std::vector<bool>();
        default:
            return std::vector<std::string>();
        }
    }
    // splitToValues makes each word an int32_t, a double, a bool or a string, so whatever these
    // three counters leave out is a string.
    size_t ints = 0;
    size_t reals = 0;
    size_t bools = 0;
    for (const std::any& word : words) {
        ints += holds<int32_t>(word) ? 1 : 0;
        reals += holds<double>(word) ? 1 : 0;
        bools += holds<bool>(word) ? 1 : 0;
    }
    const size_t count = words.size();
    if (ints == count) {
        std::vector<int32_t> array;
        array.reserve(count);
        for (const std::any& word : words)
            array.push_back(*std::any_cast<int32_t>(&word));
        return array;
    }
    if (bools == count) {
        std::vector<bool> array;
        array.reserve(count);
        for (const std::any& word : words)
            array.push_back(*std::any_cast<bool>(&word));
        return array;
    }
    // Arrays of integers alone have returned above, so at least one word is a real here: "1 2.5"
    // becomes {1.0f, 2.5f}.
    if (ints + reals == count) {
        std::vector<float> array;
        array.reserve(count);
        for (const std::any& word : words) {
            if (const auto* real = std::any_cast<double>(&word)) {
                // Must come before the cast below, as a double such as 1e99 has no defined value
                // as a float.
                if (!fitsSinglePrecision(*real)) {
                    detail::logOther(ZQ::LogLevel::ERROR, "The array text '%s' has a real beyond single precision\n",
                                     std::string(text));
                    return {};
                }
                array.push_back(static_cast<float>(*real));
                continue;
            }
            float narrowed = 0.0f;
            if (!exactReal(*std::any_cast<int32_t>(&word), text, narrowed))
                return {};
            array.push_back(narrowed);
        }
        return array;
    }
    // No number and no boolean among the words means they are all strings, so asText cannot give
    // null below.
    if (ints + reals + bools == 0) {
        std::vector<std::string> array;
        array.reserve(count);
        for (const std::any& word : words)
            array.push_back(*asText(word));
        return array;
    }
    // Reached by texts such as "1 two" or "true 1".
    detail::logOther(ZQ::LogLevel::ERROR, "The array text '%s' mixes words of different kinds\n", std::string(text));
    return {};
}

} // namespace

// ---- names ------------------------------------------------------------------------------------

TypeNameSearchEngine::TypeNameSearchEngine() {
    // Each name is entered in three spellings: as in the table, all capitals and all small
    // letters. getType therefore finds "VectorFloat", "VECTORFLOAT" and "vectorfloat", but not
    // "Vectorfloat".
    for (uint64_t id = IT_STRING; id < IT_COUNT; ++id) {
        const auto type = static_cast<ItemTypes>(id);
        const char* name = kTypeNames[id];
        m_nameToType[name] = type;
        m_nameToType[toUpperCopy(name)] = type;
        m_nameToType[toLowerCopy(name)] = type;
        m_typeToName[id] = name;
    }
    // These replace the names the loop has just stored, so they must follow it. Only the
    // type-to-name side changes: getType still finds "MapInteger", while getName gives "Integer"
    // for that type, so for the map types a name does not lead back to its type.
    m_typeToName[IT_MAP_KEY_STRING] = "Map";
    m_typeToName[IT_MAP_KEY_INTEGER] = "Map";
    m_typeToName[IT_MAP_STRING] = "String";
    m_typeToName[IT_MAP_INTEGER] = "Integer";
    m_typeToName[IT_MAP_FLOAT] = "Float";
    m_typeToName[IT_MAP_BOOLEAN] = "Boolean";
}

// Built on the first call, which the language makes safe between threads, and never destroyed or
// changed. The references getName returns thus stay good until the process ends, also during the
// destruction of other statics.
const TypeNameSearchEngine& TypeNameSearchEngine::instance() {
    ZQ_GUARD;
    static const TypeNameSearchEngine& engine = *new TypeNameSearchEngine();
    return engine;
}

const std::string& TypeNameSearchEngine::getName(ItemTypes value) const {
    ZQ_GUARD;
    RQ_ASSERT(value < IT_COUNT && "ItemType not valid");
    // The constructor stores a name for every type from IT_STRING up to IT_COUNT, so within the
    // asserted range the lookup finds one and its result is used directly.
    return m_typeToName.find(value)->second;
}

ItemTypes TypeNameSearchEngine::getType(std::string_view name) const {
    ZQ_GUARD;
    const auto found = m_nameToType.find(std::string(name));
    // The name must match one of the stored spellings exactly; nothing is trimmed or folded here.
    return found == m_nameToType.end() ? IT_UNKNOWN : found->second;
}

const std::string& getTypeName(ItemTypes type) { return TypeNameSearchEngine::instance().getName(type); }

const std::string& vectorTypeToBasicTypeName(ItemTypes value) {
    if (!isVectorType(static_cast<ItemTypes>(value))) {
        // The expression text is the one this check has always reported.
        reportCriticalMessageFormatted(RQ_DETAIL_LOCATION("isVectorType( static_cast< ItemTypes >( value ) )"),
                                       "ASSERTION FAILED: {}\nItemTypes must be a IT_VECTOR_* type: '{}'\n",
                                       "isVectorType( static_cast< ItemTypes >( value ) )",
                                       static_cast<uint64_t>(value));
    }
    // Relies on the typed arrays standing in the enum in the same order as their basic types, the
    // whole group a fixed distance further on. In the name table "VectorFloat" is at 8,
    // "VectorString" at 6 and "String" at 0, so 8 - 6 gives 2, "Float".
    return getTypeName(static_cast<ItemTypes>(value - (IT_VECTOR_STRING - IT_STRING)));
}

// ---- texts to values ----------------------------------------------------------------------------

ItemTypes guessTypeFromText(std::string_view text) {
    // Integers do not pass as reals, because isFloatText wants more characters read than an
    // integer would take: "12" is an integer, "12.5" and "1e5" are reals. Whatever fits no test,
    // the empty text included, is a string.
    if (isFloatText(text))
        return IT_FLOAT;
    if (isIntegerText(text))
        return IT_INTEGER;
    if (isBooleanText(text))
        return IT_BOOLEAN;
    return IT_STRING;
}

// A real becomes a double for IT_FLOAT but a float for IT_MAP_FLOAT, and typeOfValue names both
// IT_FLOAT. Types without a case, IT_VECTOR4 among them, give the text itself as a string;
// textToVector4 makes the vector. Only an array text can give an empty value, when wordsToArray
// refuses it.
std::any textToValue(std::string_view text, ItemTypes type) {
    switch (type) {
    case IT_INTEGER:
    case IT_MAP_INTEGER:
        return textToInt(text);
    case IT_FLOAT:
        return readReal(text);
    case IT_MAP_FLOAT:
        return static_cast<float>(readReal(text));
    case IT_BOOLEAN:
    case IT_MAP_BOOLEAN:
        return textToBool(text);
    case IT_VECTOR:
    case IT_VECTOR_STRING:
    case IT_VECTOR_INTEGER:
    case IT_VECTOR_FLOAT:
    case IT_VECTOR_BOOLEAN:
        return wordsToArray(text, type);
    default:
        return std::string(text);
    }
}

// Unlike textToValue, this holds a typed array to the type asked for: the result is an array of
// exactly that type or an empty value. An untyped array still takes its type from its words.
std::any storedTextToValue(std::string_view text, ItemTypes type) {
    if (!isVectorType(type) || type == IT_VECTOR)
        return textToValue(text, type);
    // Words are taken as they stand, without a guess at their kind, so "1 two" gives two strings
    // here where wordsToArray would refuse the mix.
    if (type == IT_VECTOR_STRING) {
        std::vector<std::string> words;
        forEachWord(text, [&](std::string_view word) { words.emplace_back(word); });
        return words;
    }
    std::any array = wordsToArray(text, type);
    if (!array.has_value())
        return array;
    // Reals that all look like integers, as in "1 2", come back from wordsToArray as integers;
    // they are turned into the floats the type asks for.
    if (type == IT_VECTOR_FLOAT) {
        if (const auto* ints = std::any_cast<std::vector<int32_t>>(&array)) {
            std::vector<float> reals;
            reals.reserve(ints->size());
            for (const int32_t integer : *ints) {
                float narrowed = 0.0f;
                if (!exactReal(integer, text, narrowed))
                    return {};
                reals.push_back(narrowed);
            }
            return reals;
        }
    }
    // Catches words of one kind under another kind's name, such as "1.5 2" read as
    // IT_VECTOR_INTEGER. An empty text passes, since wordsToArray gave it the empty array of the
    // asked type.
    if (typeOfValue(array) != type) {
        detail::logOther(ZQ::LogLevel::ERROR, "The array text '%s' has words that are not of the type %s\n",
                         std::string(text), getTypeName(type));
        return {};
    }
    return array;
}

// `reason` is written only when the result is false. Types without a test below, such as integers,
// booleans and Vector4, pass.
bool isStorableValue(const std::any& value, std::string& reason) {
    auto storableText = [&](std::string_view text) {
        if (text.find('\0') == std::string_view::npos)
            return true;
        reason = "a text with a zero character";
        return false;
    };
    auto storableReal = [&](double real) {
        if (fitsSinglePrecision(real))
            return true;
        reason = "a real that is not finite or lies beyond single precision";
        return false;
    };
    if (const auto* text = asText(value))
        return storableText(*text);
    if (const auto* view = std::any_cast<std::string_view>(&value))
        return storableText(*view);
    if (const auto* zview = std::any_cast<ZQ::zstring_view>(&value))
        return storableText(std::string_view(*zview));
    if (const auto* f = std::any_cast<float>(&value))
        return storableReal(*f);
    if (const auto* d = std::any_cast<double>(&value))
        return storableReal(*d);
    if (const auto* floats = std::any_cast<std::vector<float>>(&value))
        return std::all_of(floats->begin(), floats->end(), [&](float real) { return storableReal(real); });
    if (const auto* texts = std::any_cast<std::vector<std::string>>(&value)) {
        for (const std::string& word : *texts) {
            // The array text joins words with blanks and is split at white space again: {"a b"}
            // would come back as two words, and an empty word would vanish.
            if (word.empty() || std::any_of(word.begin(), word.end(), [](char c) { return isSpace(c) || c == '\0'; })) {
                reason = "an array word that is empty or holds white space";
                return false;
            }
        }
    }
    return true;
}

// Each word is typed on its own, so one result can mix types: "1 2.5 true x" gives an int32_t, a
// double, a bool and a string.
AnyVector splitToValues(std::string_view text) {
    AnyVector values;
    forEachWord(text, [&](std::string_view word) { values.push_back(textToValue(word, guessTypeFromText(word))); });
    return values;
}

Vector4 textToVector4(std::string_view text) {
    const std::string copy(text);
    const char* cursor = copy.c_str();
    Vector4 result;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        result[i] = strtof_l(cursor, &end, cNumberLocale());
        // strtof leaves `end` at the start when it finds no number, as for the fourth component of
        // "1 2 3". The whole result is then a default vector, not a partly filled one.
        if (end == cursor)
            return Vector4();
        cursor = end;
    }
    // The fourth number must end the text. White space before a number is skipped by strtof, but
    // any character after the last one, even a blank, gives the default vector.
    return cursor == copy.c_str() + copy.size() ? result : Vector4();
}

// ---- values to texts ----------------------------------------------------------------------------

std::string valueToText(const std::any& value) {
    if (!value.has_value())
        return std::string();
    if (const auto* i = std::any_cast<int32_t>(&value))
        return std::to_string(*i);
    // Single and double precision share one path, so 0.5f and 0.5 both give "0.5000".
    if (holds<float>(value) || holds<double>(value)) {
        double real = 0.0;
        toDouble(value, real);
        return streamedText([real](std::ostringstream& stream) { writeReal(stream, real); });
    }
    if (const auto* b = std::any_cast<bool>(&value))
        return *b ? "true" : "false";
    if (const auto* text = asText(value))
        return *text;
    if (const auto* view = std::any_cast<std::string_view>(&value))
        return std::string(*view);
    if (const auto* zview = std::any_cast<ZQ::zstring_view>(&value))
        return std::string(*zview);
    if (const auto* ints = std::any_cast<std::vector<int32_t>>(&value))
        return vectorText(*ints);
    if (const auto* floats = std::any_cast<std::vector<float>>(&value))
        return vectorText(*floats);
    if (const auto* bools = std::any_cast<std::vector<bool>>(&value))
        return vectorText(*bools);
    if (const auto* texts = std::any_cast<std::vector<std::string>>(&value))
        return vectorText(*texts);
    if (const auto* anys = std::any_cast<AnyVector>(&value)) {
        // Joined in a string of its own and not in the thread's stream, because the call for each
        // element may itself empty and use that stream.
        std::string joined;
        for (size_t i = 0; i < anys->size(); ++i) {
            if (i != 0)
                joined += ' ';
            joined += valueToText((*anys)[i]);
        }
        return joined;
    }
    // Types without a branch above, Vector4 and ItemMap among them, give an empty text, which
    // cannot be told from that of an empty value.
    return std::string();
}

// ---- types of values ----------------------------------------------------------------------------

ItemTypes typeOfValue(const std::any& value) {
    // The types are matched exactly. An empty value reports void as its type and so ends as
    // IT_STRING, as do the string views and every type not listed.
    const std::type_info& type = value.type();
    if (type == typeid(int32_t))
        return IT_INTEGER;
    if (type == typeid(float) || type == typeid(double))
        return IT_FLOAT;
    if (type == typeid(bool))
        return IT_BOOLEAN;
    if (type == typeid(Vector4))
        return IT_VECTOR4;
    if (type == typeid(AnyVector))
        return IT_VECTOR;
    if (type == typeid(std::vector<std::string>))
        return IT_VECTOR_STRING;
    if (type == typeid(std::vector<int32_t>))
        return IT_VECTOR_INTEGER;
    if (type == typeid(std::vector<float>))
        return IT_VECTOR_FLOAT;
    if (type == typeid(std::vector<bool>))
        return IT_VECTOR_BOOLEAN;
    if (type == typeid(ItemMap))
        return IT_MAP;
    return IT_STRING;
}

bool realOf(const std::any& value, double& out) {
    if (const auto* f = std::any_cast<float>(&value))
        out = *f;
    else if (const auto* d = std::any_cast<double>(&value))
        out = *d;
    else
        return false;
    return true;
}

// True for an empty list, so a caller to whom that matters tests for it first.
bool allValuesOfType(const AnyVector& values, const std::type_info& type) {
    for (const std::any& value : values) {
        if (value.type() != type)
            return false;
    }
    return true;
}

ItemTypes typeOfVector(const AnyVector& values) {
    // An empty list counts as reals. Each test wants one exact type throughout, so a list mixing
    // floats with doubles, or integers with reals, falls through to IT_VECTOR_STRING.
    if (values.empty() || allValuesOfType(values, typeid(float)) || allValuesOfType(values, typeid(double)))
        return IT_VECTOR_FLOAT;
    if (allValuesOfType(values, typeid(int32_t)))
        return IT_VECTOR_INTEGER;
    if (allValuesOfType(values, typeid(bool)))
        return IT_VECTOR_BOOLEAN;
    return IT_VECTOR_STRING;
}

// ---- comparisons --------------------------------------------------------------------------------

bool isEqual(const std::any& a, const std::any& b) {
    // Two empty values are equal; an empty one never equals one that holds something.
    if (!a.has_value() || !b.has_value())
        return a.has_value() == b.has_value();
    // The same number in two types is not equal: neither 1 and 1.0 nor 1.0f and 1.0. The casts of
    // `b` below are dereferenced untested and rely on this check.
    if (a.type() != b.type())
        return false;
    if (const auto* i = std::any_cast<int32_t>(&a))
        return *i == *std::any_cast<int32_t>(&b);
    if (const auto* f = std::any_cast<float>(&a))
        return realsEqual(*f, *std::any_cast<float>(&b));
    if (const auto* d = std::any_cast<double>(&a))
        return realsEqual(*d, *std::any_cast<double>(&b));
    if (const auto* flag = std::any_cast<bool>(&a))
        return *flag == *std::any_cast<bool>(&b);
    if (const auto* text = asText(a))
        return *text == *asText(b);
    if (const auto* view = std::any_cast<std::string_view>(&a))
        return *view == *std::any_cast<std::string_view>(&b);
    if (const auto* zview = std::any_cast<ZQ::zstring_view>(&a))
        return std::string_view(*zview) == std::string_view(*std::any_cast<ZQ::zstring_view>(&b));
    // Components are compared exactly, without the tolerance that single reals and float arrays
    // get.
    if (const auto* v = std::any_cast<Vector4>(&a)) {
        const Vector4& w = *std::any_cast<Vector4>(&b);
        return v->x == w.x && v->y == w.y && v->z == w.z && v->w == w.w;
    }
    if (holds<ItemMap>(a))
        return true;
    if (holds<std::vector<int32_t>>(a))
        return vectorsEqual<int32_t>(a, b);
    if (holds<std::vector<float>>(a))
        return vectorsEqual<float>(a, b);
    if (holds<std::vector<bool>>(a))
        return vectorsEqual<bool>(a, b);
    if (holds<std::vector<std::string>>(a))
        return vectorsEqual<std::string>(a, b);
    // Elements go through isEqual again, so each pair must agree in type as well, and nested lists
    // are compared to their full depth.
    if (const auto* left = std::any_cast<AnyVector>(&a)) {
        const AnyVector& right = *std::any_cast<AnyVector>(&b);
        if (left->size() != right.size())
            return false;
        for (size_t i = 0; i < left->size(); ++i) {
            if (!isEqual((*left)[i], right[i]))
                return false;
        }
        return true;
    }
    return false;
}

// The lambda takes `auto` because compareNumbers calls it with integers, floats or doubles. NaN on
// either side gives false, here and in isLessOrEqual.
bool isGreaterOrEqual(const std::any& value, const std::any& bound) {
    return compareNumbers(value, bound, [](auto v, auto b) { return v >= b; });
}

bool isLessOrEqual(const std::any& value, const std::any& bound) {
    return compareNumbers(value, bound, [](auto v, auto b) { return v <= b; });
}

// Zero is not positive, NaN fails the comparison, and an empty value or another type gives false.
bool isPositive(const std::any& value) {
    if (const auto* i = std::any_cast<int32_t>(&value))
        return *i > 0;
    if (const auto* f = std::any_cast<float>(&value))
        return *f > 0.0f;
    if (const auto* d = std::any_cast<double>(&value))
        return *d > 0.0;
    return false;
}

// ---- text tests and single conversions ----------------------------------------------------------

bool isHexText(std::string_view text) {
    // Three characters at least, so "0x" without a digit is no hex text; a sign before the prefix
    // is refused too.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    for (size_t i = 2; i < text.size(); ++i) {
        if (hexDigitValue(text[i]) < 0)
            return false;
    }
    return true;
}

// Judges the form and not the size: "99999999999" passes, and textToInt then clamps it. A sign is
// allowed before decimal digits only, and a lone sign is refused.
bool isIntegerText(std::string_view text) {
    if (isHexText(text))
        return true;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

bool isFloatText(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    int32_t integer = 0;
    // The integer read must succeed first, so a text has to begin with digits, after a minus at
    // most: ".5", "+1.5", "inf" and "nan" are not real texts. from_chars takes no account of the
    // locale.
    const auto integerRead = std::from_chars(begin, end, integer);
    if (integerRead.ec != std::errc())
        return false;
    double real = 0.0;
    const auto realRead = std::from_chars(begin, end, real);
    // A real reaches further than its integer part: in "1.5" the integer ends after one character
    // and the real after three, while in "12" both end after two.
    return realRead.ec == std::errc() && realRead.ptr > integerRead.ptr;
}

bool isBooleanText(std::string_view text) { return equalsUpper(text, "TRUE") || equalsUpper(text, "FALSE"); }

// Everything but "true" in any letter case is false, "1" and " true" included, as nothing is
// trimmed.
bool textToBool(std::string_view text) { return equalsUpper(text, "TRUE"); }

int32_t textToInt(std::string_view text) {
    uint64_t magnitude = 0;
    bool overflow = false;
    // Hex gives the 32 bits as they stand rather than a clamped number: "0xFFFFFFFF" is -1 and
    // "0x80000000" the lowest integer. Longer values are held at 0xFFFFFFFF and so give -1 as
    // well.
    if (isHexText(text)) {
        readDigits(text.substr(2), 16, magnitude, overflow);
        if (overflow || magnitude > std::numeric_limits<uint32_t>::max())
            magnitude = std::numeric_limits<uint32_t>::max();
        return static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    }
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The count of digits is not looked at, so reading stops at the first other character: "12abc"
    // gives 12, and a text without digits gives 0.
    readDigits(text, 10, magnitude, overflow);
    // Outside the 32-bit range the value is clamped to its nearest end.
    if (negative) {
        // The negative end lies one further out than the positive: 2147483648. That magnitude has
        // no positive int32_t to negate, so it takes the clamped branch, which gives the right
        // value for it.
        const uint64_t lowest = static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + 1;
        return overflow || magnitude >= lowest ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(magnitude);
    }
    return overflow || magnitude > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(magnitude);
}

uint64_t textToUInt64(std::string_view text) { return readWholeUInt64(text, false); }

uint64_t hexTextToUInt64(std::string_view text) { return readWholeUInt64(text, true); }

// Small letters without a prefix or padding, so 255 gives "ff"; hexTextToUInt64 reads the text
// back as the same number.
std::string uint64ToHexText(uint64_t value) { return fmt::format("{:x}", value); }

// Takes the part before the first separator out of `text`, the separator with it: "a,b,c" gives
// "a" and leaves "b,c". Without a separator the result is empty and `text` stays whole, so the
// last part is left for the caller to take from there. A leading separator also gives an empty
// token, but then `text` gets shorter.
std::string popToken(std::string& text, char separator) {
    const size_t at = text.find(separator);
    if (at == std::string::npos)
        return std::string();
    std::string token = text.substr(0, at);
    text.erase(0, at + 1);
    return token;
}

std::string toUpperCopy(const char* text) {
    // A null pointer gives an empty text, here and in toLowerCopy; building a std::string from it
    // would be undefined.
    std::string copy = text == nullptr ? std::string() : std::string(text);
    for (char& c : copy)
        c = toUpperAscii(c);
    return copy;
}

std::string toLowerCopy(const char* text) {
    std::string copy = text == nullptr ? std::string() : std::string(text);
    for (char& c : copy)
        c = toLowerAscii(c);
    return copy;
}

} // namespace preferences::factory
