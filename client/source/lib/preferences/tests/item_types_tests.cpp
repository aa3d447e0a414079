// Item type names and the conversions between preference values and texts, in both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <thread>

#include "cstdrq/zstring_view.hpp"
#include "preferences/scheme/factory_common.hpp"
#include "testing/fatal_text.hpp"
#include "testing/exit_beside_a_reader.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace preferences::factory;
using meshfold::testing::LogCapture;

// NaN equals nothing, itself included, so no row can expect it back through sameValue; the tables
// feed it in and expect a text or a bool. It is a double: rows that need a float NaN take
// numeric_limits<float> or cast this one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same held type and equal by the library's own rules (which compare typed arrays by content).
::testing::AssertionResult sameValue(const std::any& actual, const std::any& expected) {
    // The held type is compared first because the texts can hide a difference: a double 2.5 and a
    // float 2.5f both print as "2.5000", so this failure names the types instead of the values.
    if (actual.type() != expected.type())
        return ::testing::AssertionFailure()
               << "held " << actual.type().name() << ", expected " << expected.type().name();
    // isEqual allows reals a small difference (2.5 equals 2.50005), so a pass here means equal
    // within that tolerance, not bit for bit.
    if (!isEqual(actual, expected))
        return ::testing::AssertionFailure() << "'" << valueToText(actual) << "' != '" << valueToText(expected) << "'";
    return ::testing::AssertionSuccess();
}

// The two directions are not inverses. Map ids print the name of what they hold, so IT_MAP_INTEGER
// gives "Integer", and reading "Integer" back gives IT_INTEGER. Code that needs the map id has to
// start from "MapInteger"-style names or from the id itself.
TEST(ItemTypeNames, NamesAndTypesBothWays) {
    const TypeNameSearchEngine& names = TypeNameSearchEngine::instance();
    const std::vector<std::pair<ItemTypes, std::string>> byId = {
        {IT_STRING, "String"},
        {IT_INTEGER, "Integer"},
        {IT_FLOAT, "Float"},
        {IT_BOOLEAN, "Boolean"},
        {IT_VECTOR4, "Vector4"},
        {IT_VECTOR, "Vector"},
        {IT_VECTOR_STRING, "VectorString"},
        {IT_VECTOR_INTEGER, "VectorInteger"},
        {IT_VECTOR_FLOAT, "VectorFloat"},
        {IT_VECTOR_BOOLEAN, "VectorBoolean"},
        {IT_MAP, "Map"},
        {IT_MAP_KEY_STRING, "Map"},
        {IT_MAP_KEY_INTEGER, "Map"},
        {IT_MAP_STRING, "String"},
        {IT_MAP_INTEGER, "Integer"},
        {IT_MAP_FLOAT, "Float"},
        {IT_MAP_BOOLEAN, "Boolean"},
        {IT_MAP_VALUE, "MapValue"},
        {IT_CONSTRAINT, "Constraint"},
        {IT_ENUM, "Enum"},
        {IT_UNKNOWN, "Unknown"},
    };
    for (const auto& [id, name] : byId) {
        // The engine's method and the free function are checked with the same row, so the two
        // cannot drift apart.
        EXPECT_EQ(names.getName(id), name) << id;
        EXPECT_EQ(getTypeName(id), name) << id;
    }

    // A name is accepted as declared, all upper case or all lower case; other mixtures such as
    // "iNteger" are unknown. "MapString" is readable although getName gives "String" for its id.
    // "Count" and "Error" name no usable type, and an empty name gives IT_UNKNOWN rather than a
    // failure.
    const std::vector<std::pair<std::string, ItemTypes>> byName = {
        {"Integer", IT_INTEGER},
        {"INTEGER", IT_INTEGER},
        {"integer", IT_INTEGER},
        {"iNteger", IT_UNKNOWN},
        {"VECTORFLOAT", IT_VECTOR_FLOAT},
        {"vectorfloat", IT_VECTOR_FLOAT},
        {"MapString", IT_MAP_STRING},
        {"MAPKEYINTEGER", IT_MAP_KEY_INTEGER},
        {"Unknown", IT_UNKNOWN},
        {"Count", IT_UNKNOWN},
        {"Error", IT_UNKNOWN},
        {"", IT_UNKNOWN},
    };
    for (const auto& [name, id] : byName)
        EXPECT_EQ(names.getType(name), id) << name;

    // These four ids are the ones with an element type. IT_VECTOR also counts as a vector type but
    // has none, and asking for its element name ends the process, as the death test below shows.
    EXPECT_EQ(vectorTypeToBasicTypeName(IT_VECTOR_STRING), "String");
    EXPECT_EQ(vectorTypeToBasicTypeName(IT_VECTOR_INTEGER), "Integer");
    EXPECT_EQ(vectorTypeToBasicTypeName(IT_VECTOR_FLOAT), "Float");
    EXPECT_EQ(vectorTypeToBasicTypeName(IT_VECTOR_BOOLEAN), "Boolean");
}

TEST(ItemTypeNames, GroupTests) {
    // This loop pins the numeric order of the enumeration, since the group tests are ranges of
    // ids: 0 to 3 basic, 5 to 9 vectors, 10 to 12 maps. Id 4, IT_VECTOR4, is in none of them.
    // Inserting an enumerator in the middle shifts the ranges and fails here.
    for (uint64_t id = IT_STRING; id <= IT_ERROR; ++id) {
        const auto type = static_cast<ItemTypes>(id);
        EXPECT_EQ(isBasicType(type), id <= 3) << id;
        EXPECT_EQ(isVectorType(type), id >= 5 && id <= 9) << id;
        EXPECT_EQ(isMapType(type), id >= 10 && id <= 12) << id;
        // A basic id moves up by 13, so 1 becomes 14; an id above 3 comes back unchanged. Passing
        // an id that is already a map type therefore has no effect.
        EXPECT_EQ(basicTypeToMapType(type), id <= 3 ? id + 13 : id) << id;
    }
}

TEST(ItemTypeNamesDeathTest, InvalidIdsAreFatal) {
    // The threadsafe style runs the test program anew for each death statement, so the child does
    // not start as a fork of a process that may have had other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches what the child writes to standard error, so the log is sent there
    // inside the statement, before the call that fails. Done outside, in the parent alone, it
    // would not be part of the statement under test.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            getTypeName(IT_COUNT);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: value < IT_COUNT && \"ItemType not valid\""));
    // IT_VECTOR4 holds four numbers but is not an array type, so the group check refuses it before
    // an element id is derived. The quoted '4' in the message is its numeric id.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            vectorTypeToBasicTypeName(IT_VECTOR4);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: isVectorType( static_cast< ItemTypes >( value ) )\n"
                                          "ItemTypes must be a IT_VECTOR_* type: '4'"));
    // The untyped vector has no element type: the derived id is out of range.
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            vectorTypeToBasicTypeName(IT_VECTOR);
        },
        meshfold::testing::literalPattern("value < IT_COUNT && \"ItemType not valid\""));
}

// Lookups through the shared engine run on four threads at once. Whether they also meet its first
// construction depends on no earlier test in the same process having called instance(), as happens
// when this test is run alone.
TEST(ItemTypeNamesThreads, ManyThreadsLookUpNamesWhileTheEngineIsMade) {
    std::vector<std::thread> threads;
    // Each thread counts into its own element, so the increments need no lock. The vector has its
    // full size before the first thread starts and does not grow, which keeps the elements in
    // place.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes t while the threads run; the
        // counters are captured by reference so the main thread sees them after the joins.
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 200; ++i) {
                const TypeNameSearchEngine& names = TypeNameSearchEngine::instance();
                if (names.getType("vectorinteger") != IT_VECTOR_INTEGER || names.getName(IT_MAP_FLOAT) != "Float")
                    ++wrong[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(ValueTexts, GuessedTypes) {
    // An integer must fill the whole text, while a real may have a tail: "1.5x" is a float. Range
    // is not checked for integers, so "99999999999" is one, though "99999999999.5" is a string. A
    // plus sign is taken before an integer but not before a real, and leading white space makes "
    // 1.5" a string even though textToValue skips it.
    const std::vector<std::pair<std::string, ItemTypes>> cases = {
        {"1.5", IT_FLOAT},           {"-2.0", IT_FLOAT},  {"1e5", IT_FLOAT},    {"1.5x", IT_FLOAT},
        {"15", IT_INTEGER},          {"+15", IT_INTEGER}, {"-15", IT_INTEGER},  {"0x1F", IT_INTEGER},
        {"99999999999", IT_INTEGER}, {".5", IT_STRING},   {"+1.5", IT_STRING},  {" 1.5", IT_STRING},
        {"inf", IT_STRING},          {"-", IT_STRING},    {"", IT_STRING},      {"99999999999.5", IT_STRING},
        {"0x", IT_STRING},           {"1 2", IT_STRING},  {"True", IT_BOOLEAN}, {"FALSE", IT_BOOLEAN},
        {"yes", IT_STRING},
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(guessTypeFromText(text), type) << "'" << text << "'";
}

TEST(ValueTexts, TextsToValues) {
    // The expected value is a std::any so that a row fixes the held C++ type as well as the
    // number: IT_FLOAT gives a double and IT_MAP_FLOAT a float from the same "2.5".
    struct Case {
        std::string text;
        ItemTypes type;
        std::any expected;
    };
    // Hex keeps the low 32 bits, so "0x1FFFFFFFF" becomes -1, while decimals stop at the int32
    // limits. A number ends at the first character that does not fit, and no digits give 0. For
    // arrays the words decide the element type: "1 2 3" read as IT_VECTOR_FLOAT gives integers.
    // The requested type decides only when the text is empty. Types without a conversion of their
    // own keep the text.
    const std::vector<Case> cases = {
        {"0x10", IT_INTEGER, int32_t(16)},
        {"0xFFFFFFFF", IT_INTEGER, int32_t(-1)},
        {"0x1FFFFFFFF", IT_INTEGER, int32_t(-1)},
        {"12abc", IT_INTEGER, int32_t(12)},
        {"abc", IT_INTEGER, int32_t(0)},
        {" \t-42x", IT_MAP_INTEGER, int32_t(-42)},
        {"+7", IT_INTEGER, int32_t(7)},
        {"99999999999", IT_INTEGER, std::numeric_limits<int32_t>::max()},
        {"-99999999999", IT_INTEGER, std::numeric_limits<int32_t>::min()},
        {"-2147483648", IT_INTEGER, std::numeric_limits<int32_t>::min()},
        {"2.5", IT_FLOAT, 2.5},
        {"2.5", IT_MAP_FLOAT, 2.5f},
        {" 1e3xyz", IT_FLOAT, 1000.0},
        {"-0.25", IT_FLOAT, -0.25},
        {"abc", IT_FLOAT, 0.0},
        {"true", IT_BOOLEAN, true},
        {"TRUE", IT_MAP_BOOLEAN, true},
        {"yes", IT_BOOLEAN, false},
        {"1", IT_BOOLEAN, false},
        {"hello", IT_STRING, std::string("hello")},
        {"1 2 3 4", IT_VECTOR4, std::string("1 2 3 4")},
        {"7", IT_MAP, std::string("7")},
        {"7", IT_MAP_STRING, std::string("7")},
        {"7", IT_ENUM, std::string("7")},
        {"7", IT_UNKNOWN, std::string("7")},
        {"1 2 3", IT_VECTOR_FLOAT, std::vector<int32_t>{1, 2, 3}},
        {"1.0 2.5 3.0", IT_VECTOR_FLOAT, std::vector<float>{1.0f, 2.5f, 3.0f}},
        {"true False", IT_VECTOR, std::vector<bool>{true, false}},
        {"hello", IT_VECTOR_INTEGER, std::vector<std::string>{"hello"}},
        {" a\tb\n c ", IT_VECTOR_STRING, std::vector<std::string>{"a", "b", "c"}},
        {"0x10 -3", IT_VECTOR_INTEGER, std::vector<int32_t>{16, -3}},
        {"", IT_VECTOR_INTEGER, std::vector<int32_t>{}},
        {"", IT_VECTOR_FLOAT, std::vector<float>{}},
        {"", IT_VECTOR_STRING, std::vector<std::string>{}},
        // Integers among reals convert exactly.
        {"1 2.5", IT_VECTOR_FLOAT, std::vector<float>{1.0f, 2.5f}},
        {"16777216 0.5", IT_VECTOR_FLOAT, std::vector<float>{16777216.0f, 0.5f}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameValue(textToValue(c.text, c.type), c.expected)) << "'" << c.text << "' as " << c.type;
}

TEST(ValueTexts, MixedArrayTextsAreRefusedWithAnError) {
    // The last row is about exactness: a float has 24 significant bits, so 16777216 fits and
    // 16777217 does not. An integer among reals is refused rather than rounded, and the message
    // names the number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a 1", "ERROR: [Other] The array text 'a 1' mixes words of different kinds\n"},
        {"true 1", "ERROR: [Other] The array text 'true 1' mixes words of different kinds\n"},
        {"1.5 yes", "ERROR: [Other] The array text '1.5 yes' mixes words of different kinds\n"},
        {"16777217 0.5", "ERROR: [Other] The array text '16777217 0.5' has the integer 16777217, which a real "
                         "array cannot hold exactly\n"},
    };
    for (const auto& [text, message] : cases) {
        // The requested array type makes no difference to the refusal, because the words
        // themselves are compared with each other.
        for (const ItemTypes type : {IT_VECTOR, IT_VECTOR_STRING, IT_VECTOR_INTEGER, IT_VECTOR_FLOAT}) {
            // A new capture for each call lets the test demand exactly one line per refusal.
            // Captured lines keep their trailing newline, which the expected messages include.
            const LogCapture log;
            EXPECT_FALSE(textToValue(text, type).has_value()) << text;
            EXPECT_EQ(log.lines(), std::vector<std::string>{message});
        }
    }
}

TEST(ValueTexts, FourNumberVectors) {
    // The parse is strict about the end but not the start: leading white space and tabs are
    // skipped, yet one space after the fourth number refuses the text. A short, long or unreadable
    // text gives a default Vector4, so the result alone does not tell a caller what went wrong.
    const std::vector<std::pair<std::string, Vector4>> cases = {
        {"1 2 3 4", Vector4(1, 2, 3, 4)},
        {" -1.5\t2 3e1 0.25", Vector4(-1.5f, 2, 30, 0.25f)},
        {"1 2 3", Vector4()},
        {"1 2 3 4 ", Vector4()},
        {"1 2 x 4", Vector4()},
        {"1 2 3 4 5", Vector4()},
        {"", Vector4()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(textToVector4(text), expected) << "'" << text << "'";
}

TEST(ValueTexts, ValuesToTexts) {
    // Reals get four decimals, and one that rounds to zero loses its minus sign: -0.00005 prints
    // "0.0000". NaN prints the same. Kinds with no text form, such as Vector4, a map descriptor or
    // a char, give an empty text, like an empty value. Array elements are joined by one space
    // without quoting, so {"a b", "c"} would read back as three words.
    const std::vector<std::pair<std::any, std::string>> cases = {
        {std::any(), ""},
        {int32_t(7), "7"},
        {int32_t(-12), "-12"},
        {0.1, "0.1000"},
        {0.5, "0.5000"},
        {-2.0f, "-2.0000"},
        {0.00005f, "0.0000"},
        {-0.00005f, "0.0000"},
        {-0.00005, "0.0000"},
        {1234.56789f, "1234.5679"},
        {1234.56789, "1234.5679"},
        {1234567.0, "1234567.0000"},
        {kNaN, "0.0000"},
        {true, "true"},
        {false, "false"},
        {std::string("a b"), "a b"},
        {std::string_view("view"), "view"},
        {ZQ::zstring_view("zview"), "zview"},
        {std::vector<int32_t>{1, -2, 3}, "1 -2 3"},
        {std::vector<float>{0.5f, -1.0f, 0.00001f}, "0.5000 -1.0000 0.0000"},
        {std::vector<bool>{true, false}, "true false"},
        {std::vector<std::string>{"a b", "c"}, "a b c"},
        {std::vector<int32_t>{}, ""},
        {AnyVector{int32_t(1), 2.5, std::string("x"), true}, "1 2.5000 x true"},
        {Vector4(1, 2, 3, 4), ""},
        {ItemMap{IT_STRING, IT_INTEGER}, ""},
        {'c', ""},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(valueToText(value), text) << value.type().name();
}

// The numbers here survive because they need at most four decimals and are exact in binary. A
// value such as 0.00001f would come back as zero.
TEST(ValueTexts, RealsRoundTripWithFourDecimals) {
    const std::string text = valueToText(0.5);
    EXPECT_EQ(text, "0.5000");
    EXPECT_TRUE(sameValue(textToValue(text, IT_FLOAT), 0.5));
    // The decimals keep an array's kind across the trip: 4.0f is written "4.0000", a real word, so
    // the array is read as floats and not as integers.
    EXPECT_TRUE(sameValue(textToValue(valueToText(std::vector<float>{0.25f, 4.0f}), IT_VECTOR_FLOAT),
                          std::vector<float>{0.25f, 4.0f}));
    EXPECT_TRUE(sameValue(textToValue(valueToText(std::vector<int32_t>{5, -6}), IT_VECTOR_INTEGER),
                          std::vector<int32_t>{5, -6}));
}

// A process locale with a decimal comma and grouping changes neither direction.
TEST(ValueTexts, ANewThreadWritesAndReadsInTheCLocaleWhateverTheProcessLocaleIs) {
    // With this facet a stream would write 1234.5 with four decimals as "1.234,5000", so a stream
    // that took the process locale would differ from the expected text in both the separator and
    // the decimal sign.
    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet and deletes it with its last reference, so there is
    // no delete here. global() returns the former process locale, which is kept to be put back.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    std::string written;
    std::any read;
    // A new thread makes its text stream under the changed locale.
    std::thread worker([&] {
        written = valueToText(std::vector<float>{1234.5f, 0.25f});
        read = textToValue("2.75", IT_FLOAT);
    });
    // The texts are written by the worker through references, so they may be read only after this
    // join.
    worker.join();
    // The main thread is tried under the changed locale too. The result shows a double passing
    // through float precision: near 98765 floats are 1/128 apart, and 98765.4321 becomes
    // 98765.4296875, printed as "98765.4297".
    const std::string writtenHere = valueToText(98765.4321);
    // The process locale is put back before the expectations, so neither their messages nor later
    // tests run under the changed one.
    std::locale::global(previous);

    EXPECT_EQ(written, "1234.5000 0.2500");
    EXPECT_EQ(writtenHere, "98765.4297");
    EXPECT_TRUE(sameValue(read, 2.75));
}

TEST(ValueTypes, TypesOfValuesAndArrays) {
    // Float and double share IT_FLOAT, so the id does not tell which one std::any_cast needs. An
    // empty value and a kind with no id, such as a char, fall back to IT_STRING.
    const std::vector<std::pair<std::any, ItemTypes>> values = {
        {int32_t(1), IT_INTEGER},
        {1.0f, IT_FLOAT},
        {1.0, IT_FLOAT},
        {true, IT_BOOLEAN},
        {Vector4(), IT_VECTOR4},
        {AnyVector{}, IT_VECTOR},
        {std::vector<std::string>{}, IT_VECTOR_STRING},
        {std::vector<int32_t>{}, IT_VECTOR_INTEGER},
        {std::vector<float>{}, IT_VECTOR_FLOAT},
        {std::vector<bool>{}, IT_VECTOR_BOOLEAN},
        {ItemMap{}, IT_MAP},
        {std::string("x"), IT_STRING},
        {std::string_view("x"), IT_STRING},
        {std::any(), IT_STRING},
        {'c', IT_STRING},
    };
    for (const auto& [value, type] : values)
        EXPECT_EQ(typeOfValue(value), type) << value.type().name();

    // An empty array counts as floats. Otherwise the elements must hold exactly one C++ type: a
    // float beside a double is already a mixture and gives IT_VECTOR_STRING, although each alone
    // would be IT_FLOAT.
    const std::vector<std::pair<AnyVector, ItemTypes>> arrays = {
        {{}, IT_VECTOR_FLOAT},
        {{1.0f, 2.0f}, IT_VECTOR_FLOAT},
        {{1.0, 2.0}, IT_VECTOR_FLOAT},
        {{1.0f, 2.0}, IT_VECTOR_STRING},
        {{int32_t(1), int32_t(2)}, IT_VECTOR_INTEGER},
        {{true}, IT_VECTOR_BOOLEAN},
        {{int32_t(1), true}, IT_VECTOR_STRING},
        {{std::string("a")}, IT_VECTOR_STRING},
    };
    for (const auto& [array, type] : arrays)
        EXPECT_EQ(typeOfVector(array), type) << valueToText(array);

    // With no elements the answer is true, so a caller that needs at least one element has to test
    // for that itself.
    EXPECT_TRUE(allValuesOfType({}, typeid(int32_t)));
    EXPECT_TRUE(allValuesOfType({int32_t(1), int32_t(2)}, typeid(int32_t)));
    EXPECT_FALSE(allValuesOfType({int32_t(1), 2.0}, typeid(int32_t)));
    // Splitting types each word on its own and accepts mixtures; refusing them is done by
    // textToValue. The real word becomes a double here, not a float.
    EXPECT_TRUE(sameValue(std::any(splitToValues("1 2.5 x true")), AnyVector{int32_t(1), 2.5, std::string("x"), true}));
}

TEST(ValueComparisons, Equality) {
    struct Case {
        std::any a;
        std::any b;
        bool equal;
    };
    // Both sides must hold the same type, so 2.5 and 2.5f differ. Reals 0.00005 apart are equal
    // and 0.0002 apart are not. Equal infinities have a row because their difference is NaN, which
    // a tolerance test alone would reject. Two map descriptors are equal whatever type ids they
    // hold, so this cannot be used to compare those.
    const std::vector<Case> cases = {
        {std::any(), std::any(), true},
        {int32_t(1), std::any(), false},
        {std::any(), int32_t(1), false},
        {int32_t(1), 1.0, false},
        {2.5, 2.5f, false},
        {2.5, 2.50005, true},
        {2.5, 2.5002, false},
        {2.5f, 2.50005f, true},
        {kNaN, 1.0, false},
        {1.0, kNaN, false},
        {kNaN, kNaN, false},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, false},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), true},
        {true, true, true},
        {true, false, false},
        {std::string("a"), std::string("a"), true},
        {std::string("a"), std::string("A"), false},
        {std::string_view("a"), std::string_view("a"), true},
        {Vector4(1, 2, 3, 4), Vector4(1, 2, 3, 4), true},
        {Vector4(1, 2, 3, 4), Vector4(1, 2, 3, 5), false},
        {Vector4(static_cast<float>(kNaN), 0, 0, 0), Vector4(0, 0, 0, 0), false},
        {ItemMap{IT_STRING, IT_STRING}, ItemMap{IT_INTEGER, IT_FLOAT}, true},
        {std::vector<int32_t>{1, 2}, std::vector<int32_t>{1, 2}, true},
        {std::vector<int32_t>{1, 2}, std::vector<int32_t>{1, 3}, false},
        {std::vector<int32_t>{1, 2}, std::vector<int32_t>{1}, false},
        {std::vector<float>{1.0f, 2.5f}, std::vector<float>{1.0f, 2.50005f}, true},
        {std::vector<float>{1.0f}, std::vector<float>{1.5f}, false},
        {std::vector<bool>{true}, std::vector<bool>{true}, true},
        {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b"}, true},
        {std::vector<std::string>{"a"}, std::vector<std::string>{"b"}, false},
        {AnyVector{}, AnyVector{}, true},
        {AnyVector{int32_t(1), std::string("a")}, AnyVector{int32_t(1), std::string("a")}, true},
        {AnyVector{int32_t(1)}, AnyVector{1.0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isEqual(c.a, c.b), c.equal) << valueToText(c.a) << " / " << valueToText(c.b);
}

TEST(ValueComparisons, OrderingAndSign) {
    struct Case {
        std::any value;
        std::any bound;
        bool greaterOrEqual;
        bool lessOrEqual;
    };
    // Unlike isEqual, ordering works across integers, floats and doubles. When a side is text,
    // empty or NaN both answers are false, so a false from one function does not mean that the
    // other holds.
    const std::vector<Case> cases = {
        {int32_t(5), 4.5, true, false},
        {int32_t(4), int32_t(4), true, true},
        {int32_t(3), int32_t(4), false, true},
        {2.0f, 2.0f, true, true},
        {4.5f, int32_t(5), false, true},
        {1.0, 2.0, false, true},
        {std::string("5"), int32_t(1), false, false},
        {int32_t(5), std::string("1"), false, false},
        {std::string("b"), std::string("a"), false, false},
        {std::any(), int32_t(1), false, false},
        {int32_t(1), std::any(), false, false},
        {kNaN, 1.0, false, false},
        {kNaN, int32_t(5), false, false},
        {std::numeric_limits<float>::quiet_NaN(), 5.0f, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isGreaterOrEqual(c.value, c.bound), c.greaterOrEqual)
            << valueToText(c.value) << " >= " << valueToText(c.bound);
        EXPECT_EQ(isLessOrEqual(c.value, c.bound), c.lessOrEqual)
            << valueToText(c.value) << " <= " << valueToText(c.bound);
    }

    // No tolerance applies to the sign: 1e-9 is positive although it prints as "0.0000". A bool
    // and a numeric text are not numbers here.
    const std::vector<std::pair<std::any, bool>> signs = {
        {int32_t(1), true},  {int32_t(0), false}, {int32_t(-1), false},
        {0.5f, true},        {0.0f, false},       {-0.5, false},
        {1e-9, true},        {kNaN, false},       {std::string("5"), false},
        {std::any(), false}, {true, false},
    };
    for (const auto& [value, positive] : signs)
        EXPECT_EQ(isPositive(value), positive) << valueToText(value);
}

TEST(TextHelpers, TextTestsAndSingleConversions) {
    // The prefix is required in either case, with at least one hex digit after it and nothing else
    // around it.
    EXPECT_TRUE(isHexText("0x1F"));
    EXPECT_TRUE(isHexText("0Xab"));
    EXPECT_FALSE(isHexText("0x"));
    EXPECT_FALSE(isHexText("0x1G"));
    EXPECT_FALSE(isHexText(" 0x1"));
    EXPECT_FALSE(isHexText("1F"));

    EXPECT_TRUE(isIntegerText("+15"));
    EXPECT_TRUE(isIntegerText("0x1f"));
    EXPECT_FALSE(isIntegerText("-"));
    EXPECT_FALSE(isIntegerText("1.0"));
    EXPECT_FALSE(isIntegerText(""));

    EXPECT_TRUE(isFloatText("1.5"));
    EXPECT_FALSE(isFloatText("15"));
    EXPECT_TRUE(isBooleanText("tRuE"));
    EXPECT_FALSE(isBooleanText("truth"));
    EXPECT_TRUE(textToBool("True"));
    EXPECT_FALSE(textToBool("false"));
    EXPECT_EQ(textToInt("0x7fffffff"), std::numeric_limits<int32_t>::max());

    // Here the whole text must be a number: "42x" gives 0, where textToInt style reading of
    // "12abc" gives 12. A minus wraps around and too large a number stops at the maximum. Zero
    // stands for both a real zero and a refused text.
    const std::vector<std::pair<std::string, uint64_t>> decimals = {
        {" +42", 42},
        {"-1", std::numeric_limits<uint64_t>::max()},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"99999999999999999999", std::numeric_limits<uint64_t>::max()},
        {"42x", 0},
        {"", 0},
        {"0x10", 0},
    };
    for (const auto& [text, value] : decimals)
        EXPECT_EQ(textToUInt64(text), value) << "'" << text << "'";

    // The prefix is optional for this conversion, unlike in isHexText. Sixteen digits fill 64
    // bits, so the seventeen-digit row stops at the maximum.
    const std::vector<std::pair<std::string, uint64_t>> hexes = {
        {"0xff", 255}, {"FF", 255}, {"-0x1", std::numeric_limits<uint64_t>::max()},
        {"0x", 0},     {"fg", 0},   {"12345678901234567", std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& [text, value] : hexes)
        EXPECT_EQ(hexTextToUInt64(text), value) << "'" << text << "'";

    EXPECT_EQ(uint64ToHexText(0), "0");
    EXPECT_EQ(uint64ToHexText(0xBEEF), "beef");
    EXPECT_EQ(uint64ToHexText(std::numeric_limits<uint64_t>::max()), "ffffffffffffffff");
}

TEST(TextHelpers, TokensAndCaseCopies) {
    std::string text = "ns:a.b:c";
    // The token before the first separator is returned and removed from the text together with
    // that separator.
    EXPECT_EQ(popToken(text, ':'), "ns");
    EXPECT_EQ(text, "a.b:c");
    EXPECT_EQ(popToken(text, '.'), "a");
    EXPECT_EQ(text, "b:c");
    std::string plain = "abc";
    // An empty result has two meanings: without a separator the text stays whole, while a leading
    // separator is removed. A caller tells them apart by whether the text changed.
    EXPECT_EQ(popToken(plain, ':'), "");
    EXPECT_EQ(plain, "abc");
    std::string leading = ":x";
    EXPECT_EQ(popToken(leading, ':'), "");
    EXPECT_EQ(leading, "x");

    // Only ASCII letters change case; the two bytes of a UTF-8 letter pass through untouched, so
    // the text stays valid. A null pointer gives an empty text.
    EXPECT_EQ(toUpperCopy("aZ1\xc3\xa9"), "AZ1\xc3\xa9");
    EXPECT_EQ(toLowerCopy("aZ1"), "az1");
    EXPECT_EQ(toUpperCopy(nullptr), "");
    EXPECT_EQ(toLowerCopy(nullptr), "");
}

// The texts of reals and arrays are written in a stream of the thread's own; the exit's work on
// the exiting thread, after that thread's objects have ended, writes them in one made for it.
void writeRealTexts() {
    // This runs while the process is exiting, so a wrong text is turned into an abnormal end with
    // abort instead of a test expectation.
    if (valueToText(0.5) != "0.5000" || valueToText(std::vector<float>{0.25f, 4.0f}) != "0.2500 4.0000")
        std::abort();
}

TEST(ItemTypesDeathTest, TextsWrittenByTheExitsWorkAreWhole) {
    meshfold::testing::expectExitBesideAReader(
        meshfold::testing::reachedByTheExitsWork<writeRealTexts>("the real-number text stream"));
}

} // namespace
