// The text forms of the typed values, read and written in the "C" locale whatever the process's
// locale says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "resmgr/xml_section.hpp"
#include "testing/log_capture.hpp"
#include "xml_test_support.hpp"

namespace {

using meshfold::testing::LogCapture;

// Checks how typed values turn into section text and back. The tests on the CommaLocale fixture
// run under a global locale with other number punctuation, so a conversion that follows that
// locale shows up as wrong text or a wrong value. Readers goes from text to value, with the lines
// logged on the way, and Writers from value to text. The round-trip test takes its setter and
// getter pairs from typedCases and runs the getters twice: on the live children, then on the tree
// loaded from their saved text.
XMLSectionPtr valued(const std::string& value) {
    XMLSectionPtr section(new XMLSection(std::string("s")));
    section->setString(value);
    return section;
}

// A process locale with a decimal comma and digit grouping, which the sections must not use.
class CommaLocale : public ::testing::Test {
protected:
    // Under these rules 1234567 would be written as 1.234.567 and one and a half as 1,5, so a leak
    // of the process locale cannot go unseen.
    struct Punct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // One byte of value 3, not the digit: groups of three, repeated.
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale owns the Punct facet and deletes it with its last copy. The call that
    // installs it returns the locale in force before, which is kept for TearDown.
    void SetUp() override { previous_ = std::locale::global(std::locale(std::locale::classic(), new Punct)); }
    // The global locale outlives the test, so without this later tests would run with the comma
    // too.
    void TearDown() override { std::locale::global(previous_); }

private:
    std::locale previous_;
};

// Reads one text per row with a default that the rows do not use as a value, and reports the word
// "default" when that comes back. A new row whose text reads as 12345, or as a vector beginning
// with -7, would be mistaken for a failed read.
TEST_F(CommaLocale, Readers) {
    struct Case {
        const char* reader;
        std::string text;
        std::string result;  // the value read, as fmt would print it
        std::string message; // the line logged, if any
    };
    const std::string prefix = "[ResMgr] XMLSection::";
    // Empty text is not handled alike: int, uint64 and double give the default silently, while
    // bool and int64 also log a line. The expected text has to match the message to the byte,
    // section name and line end included.
    const Case cases[] = {
        {"bool", "TRUE", "true", ""},
        {"bool", "false", "false", ""},
        {"bool", "1", "default", "INFO: " + prefix + "asBool: Invalid bool '1' for s\n"},
        {"bool", "", "default", "INFO: " + prefix + "asBool: Invalid bool '' for s\n"},
        {"int", "0", "0", ""},
        {"int", "", "default", ""},
        {"int", "-42", "-42", ""},
        {"int", " +7", "7", ""},
        {"int", "12abc", "12", ""},
        {"int", "00", "default", "INFO: " + prefix + "asInt: Invalid value \"00\" in section \"s\"\n"},
        {"int", "-0", "default", "INFO: " + prefix + "asInt: Invalid value \"-0\" in section \"s\"\n"},
        {"int", "abc", "default", "INFO: " + prefix + "asInt: Invalid value \"abc\" in section \"s\"\n"},
        {"int", "2147483648", "default", "INFO: " + prefix + "asInt: Invalid value \"2147483648\" in section \"s\"\n"},
        {"int", "-2147483648", "-2147483648", ""},
        {"uint", "4294967295", "4294967295", ""},
        {"uint", "-1", "4294967295", ""},
        {"uint", "4294967296", "default",
         "INFO: " + prefix + "asUInt: Invalid value \"4294967296\" in section \"s\"\n"},
        {"long", "True", "1", ""},
        {"long", "False", "0", ""},
        {"long", "true", "default", "INFO: " + prefix + "asLong: Invalid value \"true\" in section \"s\"\n"},
        {"long", "-9", "-9", ""},
        {"int64", "-9223372036854775808", "-9223372036854775808", ""},
        {"int64", " 12x", "12", ""},
        {"int64", "", "default", "INFO: " + prefix + "asInt64: Invalid value \"\" in section \"s\"\n"},
        {"int64", "9223372036854775808", "default",
         "INFO: " + prefix + "asInt64: Invalid value \"9223372036854775808\" in section \"s\"\n"},
        {"uint64", "0123", "123", ""},
        {"uint64", "18446744073709551615", "18446744073709551615", ""},
        {"uint64", "", "default", ""},
        {"uint64", "x", "default", "INFO: " + prefix + "asUInt64: Invalid value \"x\" in section \"s\"\n"},
        {"uint64", "-5", "18446744073709551611",
         "INFO: " + prefix + "asUInt64: Value -5 in section \"s\" is out of range\n"},
        {"double", "1.5abc", "1.5", ""},
        {"double", "-2.25e2", "-225", ""},
        {"double", "1,5", "1", ""},
        {"double", "", "default", ""},
        {"double", "x", "default", "ERROR: " + prefix + "asDouble: Cannot convert x.\n"},
        {"float", "0.25", "0.25", ""},
        {"vector2", "1 2", "(1, 2)", ""},
        {"vector2", "1.5 -2.5", "(1.5, -2.5)", ""},
        {"vector2", "1 2 3", "default", "ERROR: " + prefix + "asVector2: Bad format '1 2 3' in section s\n"},
        {"vector2", "1 2 ", "default", "ERROR: " + prefix + "asVector2: Bad format '1 2 ' in section s\n"},
        {"vector2", "1,5 2", "default", "ERROR: " + prefix + "asVector2: Bad format '1,5 2' in section s\n"},
        {"vector3", "1 2 3 4", "(1, 2, 3)", ""},
        {"vector3", "1 2", "default", "ERROR: " + prefix + "asVector3: Bad format '1 2' in section s\n"},
        {"vector4", "1 2 3 4", "(1, 2, 3, 4)", ""},
        {"vector4", "1 2 3", "default", "ERROR: " + prefix + "asVector4: Bad format '1 2 3' in section s\n"},
        {"row2", "5 6", "(5, 6, 1, 0)", ""},
        {"row2", "", "(0, 0, 1, 0)", ""},
        {"row0", "9 8 7 6 5", "(9, 8, 7, 6)", ""},
        {"blob", "Zm9vYmFy", "foobar", ""},
        {"blob", "Zm9vYg", "foob", ""},
        {"wide", "caf\xC3\xA9", "caf\xC3\xA9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " '" + c.text + "'");
        // Made anew for each row and before the section, so the lines compared at the end belong
        // to this row alone.
        LogCapture log(ZQ::LogLevel::INFO);
        const XMLSectionPtr s = valued(c.text);
        const std::string reader = c.reader;
        std::string result;
        // Both arguments must have the type the reader returns, or the comparison would mix types;
        // hence the explicit int64_t and uint64_t at the calls. The "{}" format does not consult
        // the global locale, so the fixture cannot distort the result text itself.
        auto orDefault = [&](auto value, auto defaultValue) {
            result = value == defaultValue ? std::string("default") : fmt::format("{}", value);
        };
        auto vector = [](auto v, int n) {
            std::string text = "(";
            for (int i = 0; i < n; ++i) {
                text += (i == 0 ? "" : ", ") + fmt::format("{}", v[i]);
            }
            return text + ")";
        };
        if (reader == "bool") {
            // A bool has no spare value to mark the default, so it is read with both defaults. For
            // "1" the answers are true and false, they differ, and the default was used; for
            // "TRUE" both are true.
            const bool a = s->asBool(true);
            const bool b = s->asBool(false);
            result = a != b ? "default" : (a ? "true" : "false");
        } else if (reader == "int") {
            // Leading digits are enough, so "12abc" gives 12. Zero is stricter: "0" is read, but
            // "00" and "-0" count as invalid.
            orDefault(s->asInt(12345), 12345);
        } else if (reader == "uint") {
            // A negative text wraps around, so "-1" gives 4294967295 without a message, while
            // 4294967296 is one too large and gives the default.
            orDefault(s->asUInt(12345u), 12345u);
        } else if (reader == "long") {
            // The words True and False are taken as 1 and 0 with exactly this case; "true" is
            // refused.
            orDefault(s->asLong(12345), 12345);
        } else if (reader == "int64") {
            orDefault(s->asInt64(12345), int64_t{12345});
        } else if (reader == "uint64") {
            // "-5" is the one row that both logs and returns a value other than the default: it
            // wraps to 2^64 - 5.
            orDefault(s->asUInt64(12345), uint64_t{12345});
        } else if (reader == "double") {
            // "1,5" reads as 1, because the comma ends the number even though the process locale
            // calls it a decimal point.
            orDefault(s->asDouble(12345.0), 12345.0);
        } else if (reader == "float") {
            orDefault(s->asFloat(12345.0f), 12345.0f);
        } else if (reader == "vector2") {
            // The two-component reader wants the text to end after the second number, so a third
            // number or even a trailing space is an error. The three-component reader lets a
            // fourth number pass.
            const Vector2 v = s->asVector2(Vector2(-7, -7));
            // Looking at the first component is enough, as no row's text begins with -7.
            result = v[0] == -7 ? "default" : vector(v, 2);
        } else if (reader == "vector3") {
            const Vector3 v = s->asVector3(Vector3(-7, -7, -7));
            result = v[0] == -7 ? "default" : vector(v, 3);
        } else if (reader == "vector4") {
            const Vector4 v = s->asVector4(Vector4(-7, -7, -7, -7));
            result = v[0] == -7 ? "default" : vector(v, 4);
        } else if (reader == "row2" || reader == "row0") {
            // Missing components come from the identity matrix's row, not from the default passed
            // in: "5 6" as row 2 gives (5, 6, 1, 0), and empty text gives (0, 0, 1, 0). A fifth
            // number is dropped.
            result = vector(s->asMatrix44Row(reader == "row2" ? 2 : 0, Vector4(-7, -7, -7, -7)), 4);
        } else if (reader == "blob") {
            // The padding may be left out: "Zm9vYg" still decodes to "foob".
            result = s->asBlob();
        } else if (reader == "wide") {
            const std::u16string wide = s->asWideString();
            // The expected text is fixed because the table has a single wide row; a second one
            // with other text would need its own value here.
            EXPECT_EQ(wide, u"caf\u00E9");
            result = XMLSection::encodeWideString(wide);
        }
        EXPECT_EQ(result, c.result);
        // Readers that log with the default on both calls log twice.
        std::vector<std::string> expected;
        if (!c.message.empty()) {
            expected.assign(reader == "bool" ? 2 : 1, c.message);
        }
        // For rows without a message the list is empty, so this also proves that those reads stay
        // silent.
        EXPECT_EQ(log.lines(), expected);
    }
}

// One section takes the values in turn, so each setter also has to replace the text of the one
// before, whatever its type.
TEST_F(CommaLocale, Writers) {
    const XMLSectionPtr s = valued("");
    auto text = [&] { return s->asString(); };

    EXPECT_TRUE(s->setBool(true));
    EXPECT_EQ(text(), "true");
    s->setBool(false);
    EXPECT_EQ(text(), "false");
    s->setInt(-1234567);
    // With the locale's grouping this would read -1.234.567.
    EXPECT_EQ(text(), "-1234567");
    s->setUInt(4294967295u);
    EXPECT_EQ(text(), "4294967295");
    s->setLong(-5);
    EXPECT_EQ(text(), "-5");
    s->setInt64(std::numeric_limits<int64_t>::min());
    EXPECT_EQ(text(), "-9223372036854775808");
    s->setUInt64(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(text(), "18446744073709551615");

    // Four decimals, rounded: 1.23456 gives 1.2346. A value that rounds to nothing loses its sign
    // too, so -0.00005 is written as 0.0000 and not as -0.0000.
    const std::pair<float, const char*> floats[] = {
        {-2.5f, "-2.5000"},  {1234567.0f, "1234567.0000"}, {0.00005f, "0.0000"}, {-0.00005f, "0.0000"},
        {0.0001f, "0.0001"}, {std::nanf(""), "0.0000"},    {0.0f, "0.0000"},     {1.23456f, "1.2346"},
    };
    for (const auto& [value, expected] : floats) {
        EXPECT_TRUE(s->setFloat(value));
        EXPECT_EQ(text(), expected);
    }
    EXPECT_TRUE(s->setDouble(1.5));
    // Seventeen decimals are always written, trailing zeros included, so a short value such as 1.5
    // is padded.
    EXPECT_EQ(text(), "1.50000000000000000");
    EXPECT_EQ(s->asDouble(0), 1.5);

    s->setVector2(Vector2(1, 2));
    EXPECT_EQ(text(), "1.0000 2.0000");
    s->setVector3(Vector3(0.5f, -1, 0.00001f));
    EXPECT_EQ(text(), "0.5000 -1.0000 0.0000");
    s->setVector4(Vector4(1, 2, 3, 1000.25f));
    EXPECT_EQ(text(), "1.0000 2.0000 3.0000 1000.2500");
    // Exact equality holds because these components need at most two decimals, so nothing is lost
    // in four.
    EXPECT_EQ(s->asVector4(Vector4()), Vector4(1, 2, 3, 1000.25f));

    // The length is given because the text starts with a zero byte, which would otherwise end it.
    // The literal is split after \xFF because a, b and c are hex digits and would be taken into
    // the escape.
    s->setBlob(std::string("\0\xFF"
                           "abc",
                           5));
    // Five bytes are one full group of three and a rest of two, so the base64 text has eight
    // characters, the last one padding.
    EXPECT_EQ(text(), "AP9hYmM=");
    EXPECT_EQ(s->asBlob(), std::string("\0\xFF"
                                       "abc",
                                       5));

    // Each accented letter is one UTF-16 unit and becomes two bytes of UTF-8.
    s->setWideString(u"\u00E9t\u00E9");
    EXPECT_EQ(text(), "\xC3\xA9t\xC3\xA9");
}

TEST_F(CommaLocale, MatricesAreFourRowChildren) {
    const XMLSectionPtr s = valued("");
    Matrix m;
    for (int r = 0; r < 4; ++r) {
        // The sixteen elements are the numbers 1 to 16, all different, so swapped rows or columns
        // would show. Row 1 is 5 6 7 8.
        m.row(r) = Vector4(r * 4 + 1.0f, r * 4 + 2.0f, r * 4 + 3.0f, r * 4 + 4.0f);
    }
    EXPECT_TRUE(s->setMatrix44(m));
    EXPECT_EQ(resmgr_test::dumpTree(s),
              "s(row0='1.0000 2.0000 3.0000 4.0000' row1='5.0000 6.0000 7.0000 8.0000' "
              "row2='9.0000 10.0000 11.0000 12.0000' row3='13.0000 14.0000 15.0000 16.0000')");
    EXPECT_EQ(s->asMatrix44(Matrix()), m);

    // The 3x4 reader ignores the stored fourth column and puts 0, 0, 0, 1 there: the 4 of row 0
    // becomes 0 and the 16 of row 3 becomes 1.
    const Matrix m34 = s->asMatrix34(Matrix());
    EXPECT_EQ(m34.row(0), Vector4(1, 2, 3, 0));
    EXPECT_EQ(m34.row(3), Vector4(13, 14, 15, 1));

    const XMLSectionPtr t = valued("");
    // Just three numbers a row are stored, so the fourth column of m is not kept.
    EXPECT_TRUE(t->setMatrix34(m));
    EXPECT_EQ(t->findChild("row1")->asString(), "5.0000 6.0000 7.0000");

    // A missing row gives the default's row.
    t->delChild("row2");
    Matrix fallback;
    fallback.row(2) = Vector4(-1, -2, -3, -4);
    EXPECT_EQ(t->asMatrix44(fallback).row(2), Vector4(-1, -2, -3, -4));
    // The fixed fourth column applies to a row taken from the default as well, so its -4 becomes
    // 0, while the 4x4 reader above hands the row over whole.
    EXPECT_EQ(t->asMatrix34(fallback).row(2), Vector4(-1, -2, -3, 0));
}

// One typed value: stored in a section by its setter, read by its getter and printed.
struct TypedCase {
    // Names the case in the trace of a failure; it is not the name of the child section.
    std::string what;
    std::function<bool(DataSection&)> set;
    // Takes the section as an argument, so the same getter serves the live child and the one
    // loaded from the saved text.
    std::function<std::string(DataSection&)> get;
    std::string expected; // what the getter reads right after the setter
};

template <typename T>
std::string printed(const T& value) {
    // Values are compared as text because NaN is not equal to itself: as numbers the NaN case of
    // the doubles could never match, as "nan" it does.
    return fmt::format("{}", value);
}
template <typename V>
std::string printedVector(const V& v, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += (i == 0 ? "" : " ") + printed(v[i]);
    }
    return text;
}
// The bars between rows let a failure message show which row differs.
std::string printedMatrix(const Matrix& m) {
    std::string text;
    for (int r = 0; r < 4; ++r) {
        text += (r == 0 ? "" : " | ") + printedVector(m.row(r), 4);
    }
    return text;
}

// Builds the list of cases. The functions in it run after this one has returned, so they must
// capture their values by copy; a reference to a loop variable would dangle.
std::vector<TypedCase> typedCases() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float fmax = std::numeric_limits<float>::max();
    constexpr float denormal = std::numeric_limits<float>::denorm_min();
    const float nan = std::nanf("");
    constexpr double dinf = std::numeric_limits<double>::infinity();
    constexpr double dmax = std::numeric_limits<double>::max();
    std::vector<TypedCase> cases;
    // The setter and getter are generic parameters because each lambda has its own type; they
    // become std::function objects when the case is stored.
    auto add = [&](std::string what, auto set, auto get, std::string expected) {
        cases.push_back({std::move(what), set, get, std::move(expected)});
    };
    for (const bool v : {true, false}) {
        // The getter's default is the opposite of the stored value, so falling back to it would
        // fail the case.
        add(
            "bool", [v](DataSection& s) { return s.setBool(v); }, [v](DataSection& s) { return printed(s.asBool(!v)); },
            printed(v));
    }
    // The ends of the range and the values around zero. The getters default to 7, which is not in
    // the list, so a failed read cannot pass for a good one.
    for (const int v : {0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        add(
            "int", [v](DataSection& s) { return s.setInt(v); }, [](DataSection& s) { return printed(s.asInt(7)); },
            printed(v));
        add(
            "long", [v](DataSection& s) { return s.setLong(v); }, [](DataSection& s) { return printed(s.asLong(7)); },
            printed(v));
    }
    for (const unsigned int v : {0u, 1u, std::numeric_limits<unsigned int>::max()}) {
        add(
            "uint", [v](DataSection& s) { return s.setUInt(v); }, [](DataSection& s) { return printed(s.asUInt(7)); },
            printed(v));
    }
    for (const int64_t v : {int64_t{0}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        add(
            "int64", [v](DataSection& s) { return s.setInt64(v); },
            [](DataSection& s) { return printed(s.asInt64(7)); }, printed(v));
    }
    for (const uint64_t v : {uint64_t{0}, std::numeric_limits<uint64_t>::max()}) {
        add(
            "uint64", [v](DataSection& s) { return s.setUInt64(v); },
            [](DataSection& s) { return printed(s.asUInt64(7)); }, printed(v));
    }
    // Floats keep four decimals; magnitudes below 0.0001, NaN included, are written as zero.
    const std::pair<float, float> floats[] = {{1.5f, 1.5f}, {-2.25f, -2.25f}, {1.23456f, 1.2346f},
                                              {fmax, fmax}, {-fmax, -fmax},   {inf, inf},
                                              {-inf, -inf}, {nan, 0.0f},      {denormal, 0.0f}};
    // A pair makes six cases: a lone float, the first component of a vector2, the middle of a
    // vector3, the last of a vector4, and two matrices. The value so stands next to a separator on
    // either side or on both.
    for (const auto& [v, kept] : floats) {
        add(
            "float " + printed(v), [v](DataSection& s) { return s.setFloat(v); },
            [](DataSection& s) { return printed(s.asFloat(7)); }, printed(kept));
        add(
            "vector2 " + printed(v), [v](DataSection& s) { return s.setVector2(Vector2(v, 1)); },
            [](DataSection& s) { return printedVector(s.asVector2(Vector2(7, 7)), 2); },
            printedVector(Vector2(kept, 1), 2));
        add(
            "vector3 " + printed(v), [v](DataSection& s) { return s.setVector3(Vector3(1, v, 2)); },
            [](DataSection& s) { return printedVector(s.asVector3(Vector3(7, 7, 7)), 3); },
            printedVector(Vector3(1, kept, 2), 3));
        add(
            "vector4 " + printed(v), [v](DataSection& s) { return s.setVector4(Vector4(1, 2, 3, v)); },
            [](DataSection& s) { return printedVector(s.asVector4(Vector4(7, 7, 7, 7)), 4); },
            printedVector(Vector4(1, 2, 3, kept), 4));
        Matrix m;
        Matrix keptMatrix;
        for (int r = 0; r < 4; ++r) {
            // The last column is 0, 0, 0, 1, just what the 3x4 reader fills in, so one expected
            // matrix serves both matrix forms.
            m.row(r) = Vector4(v, static_cast<float>(r), -v, r == 3 ? 1.0f : 0.0f);
            // Subtracting from zero, instead of negating, keeps a kept value of 0 positive. For
            // NaN and the smallest float, -kept would be printed as "-0", while the text read back
            // is "0".
            keptMatrix.row(r) = Vector4(kept, static_cast<float>(r), 0.0f - kept, r == 3 ? 1.0f : 0.0f);
        }
        add(
            "matrix34 " + printed(v), [m](DataSection& s) { return s.setMatrix34(m); },
            [](DataSection& s) { return printedMatrix(s.asMatrix34(Matrix())); }, printedMatrix(keptMatrix));
        add(
            "matrix44 " + printed(v), [m](DataSection& s) { return s.setMatrix44(m); },
            [](DataSection& s) { return printedMatrix(s.asMatrix44(Matrix())); }, printedMatrix(keptMatrix));
    }
    // Doubles keep seventeen decimals.
    const std::pair<double, double> doubles[] = {{0.1, 0.1},   {-1e300, -1e300}, {dmax, dmax},
                                                 {dinf, dinf}, {-dinf, -dinf},   {std::nan(""), std::nan("")},
                                                 {5e-324, 0.0}};
    // Unlike the floats, a NaN double is kept as NaN. The smallest positive double, 5e-324, has no
    // digit within seventeen decimals and reads back as 0.
    for (const auto& [v, kept] : doubles) {
        add(
            "double " + printed(v), [v](DataSection& s) { return s.setDouble(v); },
            [](DataSection& s) { return printed(s.asDouble(7)); }, printed(kept));
    }
    // Texts that XML handling tends to alter: blanks at the edges, carriage returns, markup
    // characters, control bytes, the end mark of a CDATA section, and a text that looks like a
    // character reference. They must come back byte for byte.
    const std::string strings[] = {"plain",    " lead",     "trail ",     "\tboth\n", "a\r\nb",
                                   "\r",       " ",         "  \r\n\t  ", "",         "<&>\"'",
                                   "\xC3\xA9", "a\x01\x7F", "]]>",        "&#32;",    "one\ntwo"};
    for (const std::string& v : strings) {
        add(
            "string '" + v + "'", [v](DataSection& s) { return s.setString(v); },
            [](DataSection& s) { return s.asString(); }, v);
    }
    // The third text lies outside the 16-bit range, so it is a surrogate pair in UTF-16 and four
    // bytes in UTF-8.
    const std::u16string wides[] = {u"caf\u00E9", u" edge\r\n", u"\U0001F600", u""};
    for (const std::u16string& v : wides) {
        const std::string utf8 = XMLSection::encodeWideString(v);
        add(
            "wide '" + utf8 + "'", [v](DataSection& s) { return s.setWideString(v); },
            [](DataSection& s) { return XMLSection::encodeWideString(s.asWideString()); }, utf8);
    }
    // The length 5 counts the leading zero byte, the 0xFF, the line end's two bytes and the space;
    // without it the string would be empty.
    const std::string blobs[] = {std::string("\0\xFF\r\n ", 5), "", " edge "};
    for (const std::string& v : blobs) {
        add(
            "blob", [v](DataSection& s) { return s.setBlob(v); }, [](DataSection& s) { return s.asBlob(); }, v);
    }
    return cases;
}

TEST(XmlTypedValues, EveryTypedValueReadsBackFromItsSetterAndFromASaveLoadedInAFreshTree) {
    // Spans both passes, so the empty list at the end covers the setters, the save, the load and
    // the getters.
    LogCapture log;
    const std::vector<TypedCase> cases = typedCases();
    const XMLSectionPtr tree(new XMLSection(std::string("root")));
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The children share one name, so they can be told apart by position alone: child i
        // belongs to case i, and the save has to keep that order.
        const DataSectionPtr child = tree->newSection("v");
        ASSERT_TRUE(c.set(*child));
        EXPECT_EQ(c.get(*child), c.expected);
    }
    const BinaryBlockPtr image = tree->asBinary();
    ASSERT_TRUE(image);
    // Loads from a new block built over the saved bytes, so the values come from the text and not
    // from the sections of the first tree.
    const XMLSectionPtr loaded =
        XMLSection::createFromBinary("", BinaryBlockPtr(new BinaryBlock(image->cdata(), image->len(), "fresh")));
    ASSERT_TRUE(loaded);
    // Must hold before the loop below, which pairs children with cases by index.
    ASSERT_EQ(loaded->countChildren(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].get(*loaded->openChild(i)), cases[i].expected);
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(XmlTypedValues, ParsedValuesAreReadInPlaceAndOwnedOnceWritten) {
    const XMLSectionPtr root = resmgr_test::parseXml("<r><n>42</n><v>1 2 3</v></r>");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->readInt("n", 0), 42);
    EXPECT_EQ(root->readVector3("v", Vector3()), Vector3(1, 2, 3));
    // Replaces a value that came from the parsed block. The number and the text are both read
    // again afterwards, so a getter still looking at the old bytes, "42", would be caught.
    root->writeInt("n", 43);
    EXPECT_EQ(root->readInt("n", 0), 43);
    EXPECT_EQ(root->readString("n", ""), "43");
}

} // namespace
