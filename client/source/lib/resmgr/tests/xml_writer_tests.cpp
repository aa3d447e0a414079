// The XML writer, XmlSpecialChars, and the round trip of parse, change, write and parse again.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "resmgr/bin_section.hpp"
#include "resmgr/xml_section.hpp"
#include "resmgr/xml_special_chars.hpp"
#include "test_sections.hpp"
#include "testing/log_capture.hpp"
#include "xml_test_support.hpp"

namespace {

using meshfold::testing::LogCapture;
using resmgr_test::AttributeSwitches;
using resmgr_test::blockBytes;
using resmgr_test::dumpTree;
using resmgr_test::parseXml;

// The smart pointer takes ownership of the new section at once, so a test never holds a bare
// pointer. The name is taken by value and moved in.
XMLSectionPtr makeXmlToWrite(std::string name) { return XMLSectionPtr(new XMLSection(std::move(name))); }

// Writes the section through asBinary and gives the bytes as text. The tests expect "" when the
// write is refused, so comparing with "" checks a refusal.
std::string written(const XMLSectionPtr& section) { return blockBytes(section->asBinary()); }

TEST(XmlWriter, TheSevenLineExample) {
    const XMLSectionPtr root = makeXmlToWrite("root");
    root->newSection("a")->setString("1");
    root->newSection("b");
    DataSectionPtr c = root->newSection("c");
    c->setString("x");
    c->newSection("d")->setString("2");
    // The layout depends on what a section holds. A value alone sits between two tabs on one line,
    // a section with nothing closes itself with " />", and a value followed by children ends its
    // line, so that each child starts its own line one tab deeper.
    EXPECT_EQ(written(root), "<root>\n"
                             "\t<a>\t1\t</a>\n"
                             "\t<b />\n"
                             "\t<c>\tx\n"
                             "\t\t<d>\t2\t</d>\n"
                             "\t</c>\n"
                             "</root>\n");
}

TEST(XmlWriter, RootNamesValuesAndRawText) {
    LogCapture log;
    const XMLSectionPtr root = makeXmlToWrite("1x");
    root->newSection("1x")->setString("v");
    // With tag checking on, the root's name "1x" gives way to "root", while the child of the same
    // name keeps its own.
    EXPECT_EQ(written(root), "<root>\n\t<1x>\tv\t</1x>\n</root>\n");
    {
        // Checking is stopped for the life of this object, so the inner block bounds the effect
        // and the stopper is gone before the next case.
        XMLSectionTagCheckingStopper stopper;
        EXPECT_EQ(written(root), "<1x>\n\t<1x>\tv\t</1x>\n</1x>\n");
    }

    // A root whose name would not read back is written as "root" whatever the tag checking.
    {
        XMLSectionTagCheckingStopper stopper;
        EXPECT_EQ(written(makeXmlToWrite("a b")), "<root />\n");
    }

    const XMLSectionPtr text = makeXmlToWrite("t");
    text->setString("a<b>&\"'\r\n\xC3\xA9");
    // Each byte from outside ASCII becomes its own decimal reference: the two bytes of the UTF-8
    // letter, C3 and A9, give &#195; and &#169;, not one reference to the code point. The carriage
    // return becomes &#13;, while the line feed stays as it is.
    EXPECT_EQ(written(text), "<t>\ta&lt;b&gt;&amp;&quot;&apos;&#13;\n&#195;&#169;\t</t>\n");
    // A raw value is written as it stands: text that already holds its entities reads back as the
    // text they stand for; markup or a bare '&' would read back as another tree, and is refused.
    text->setRawValue(true);
    text->setString("a &lt;b&gt; &amp; c");
    EXPECT_EQ(written(text), "<t>\ta &lt;b&gt; &amp; c\t</t>\n");
    text->setString("a<b>&\"'\r\n\xC3\xA9");
    // The refusal covers the whole image: no shortened or escaped text comes out in place of the
    // raw one.
    EXPECT_EQ(written(text), "");
    text->setRawValue(false);
}

TEST(XmlWriter, Attributes) {
    const XMLSectionPtr element = makeXmlToWrite("e");
    DataSectionPtr x = element->newSection("x");
    x->setString("1 & 2");
    x->setIsAttribute(true);
    DataSectionPtr y = element->newSection("y");
    y->setString("2");
    y->setIsAttribute(true);
    // Each attribute takes a line of its own, two tabs deeper than its element. With no value and
    // no child elements, the start tag closes itself.
    EXPECT_EQ(written(element), "<e\n\t\tx=\"1 &amp; 2\"\n\t\ty=\"2\" />\n");
    {
        // With both switches off, the sections marked as attributes are written as ordinary
        // children. The marks stay on the tree, so once this block ends the same tree is written
        // with attributes again.
        AttributeSwitches switches(false, false);
        EXPECT_EQ(written(element), "<e>\n\t<x>\t1 &amp; 2\t</x>\n\t<y>\t2\t</y>\n</e>\n");
    }

    element->setString("v");
    element->newSection("child");
    // The value and the child come after the attributes, so the start tag now ends with ">" and an
    // end tag is needed.
    EXPECT_EQ(written(element), "<e\n\t\tx=\"1 &amp; 2\"\n\t\ty=\"2\">\tv\n\t<child />\n</e>\n");

    // The element's raw flag is its own value's: its attribute values are escaped, so that they
    // read back as they are.
    element->setRawValue(true);
    x->setString("say \"hi\" & <bye>");
    EXPECT_EQ(written(element),
              "<e\n\t\tx=\"say &quot;hi&quot; &amp; &lt;bye&gt;\"\n\t\ty=\"2\">\tv\n\t<child />\n</e>\n");
}

TEST(XmlWriter, ARepeatedAttributeBecomesAChildElement) {
    LogCapture log;
    const XMLSectionPtr element = makeXmlToWrite("e");
    // newSection adds a second "x" beside the first instead of returning the one already there,
    // which gives the element two attributes of one name.
    for (const char* value : {"1", "2"}) {
        DataSectionPtr x = element->newSection("x");
        x->setString(value);
        x->setIsAttribute(true);
    }
    // XML allows an attribute name once in a start tag. The first "x" keeps the place, and the
    // later one moves into the element's body, so its value is not lost.
    EXPECT_EQ(written(element), "<e\n\t\tx=\"1\">\n\t<x>\t2\t</x>\n</e>\n");
    EXPECT_TRUE(element->openChild(1)->isAttribute()); // a write only reads the tree
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [ResMgr] XMLSection::writeToStream: The attribute \"x\" "
                                                    "can not be saved as an attribute because an attribute already "
                                                    "exists with its name."});
}

// A write only reads the tree: writes of one tree on two threads give one text and change nothing.
TEST(XmlWriter, WritesOfOneTreeOnTwoThreadsGiveOneText) {
    // Each write reports the repeated attributes again, so this log fills with lines from both
    // threads. Its contents are not compared.
    LogCapture log;
    const XMLSectionPtr element = makeXmlToWrite("e");
    for (const char* value : {"1", "2", "3"}) {
        DataSectionPtr x = element->newSection("x");
        x->setString(value);
        x->setIsAttribute(true);
    }
    const std::string expected = written(element);
    std::vector<std::string> texts(2);
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, so the references stay valid, and
    // each thread assigns only to its own string. The tree is the one thing both threads share.
    for (std::string& text : texts) {
        threads.emplace_back([&element, &text] {
            for (int i = 0; i < 50; ++i) {
                text = written(element);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Each pass overwrites the thread's string, so what is compared is the last of its 50 texts.
    EXPECT_EQ(texts, std::vector<std::string>(2, expected));
    EXPECT_TRUE(element->openChild(2)->isAttribute());
}

// A tree holding a child named `name` with the value "v", beside a child "keep", made one way.
struct NamingWay {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    XMLSectionPtr (*make)(const std::string& name);
};

// The order matters: the '=' check further down picks the ways by index, 0 for newSection and 3
// for the attribute.
const NamingWay kNamingWays[] = {
    {"newSection",
     [](const std::string& name) {
         const XMLSectionPtr root = makeXmlToWrite("root");
         root->newSection("keep")->setString("1");
         root->newSection(name)->setString("v");
         return root;
     }},
    {"insertSection",
     [](const std::string& name) {
         const XMLSectionPtr root = makeXmlToWrite("root");
         root->newSection("keep")->setString("1");
         root->insertSection(name, 0)->setString("v");
         return root;
     }},
    {"grandchild",
     [](const std::string& name) {
         const XMLSectionPtr root = makeXmlToWrite("root");
         // Puts the name one level further down, so a refusal must come from deep in the tree and
         // still stop the whole write.
         root->newSection("keep")->newSection(name)->setString("v");
         return root;
     }},
    {"attribute",
     [](const std::string& name) {
         const XMLSectionPtr root = makeXmlToWrite("root");
         root->newSection("keep")->setString("1");
         DataSectionPtr child = root->newSection(name);
         child->setString("v");
         child->setIsAttribute(true);
         return root;
     }},
    {"copy of a binary tree",
     [](const std::string& name) {
         const DataSectionPtr binary(new BinSection("b", BinaryBlockPtr()));
         binary->newSection("keep")->setBinary(resmgr_test::makeBlock("1"));
         binary->newSection(name)->setBinary(resmgr_test::makeBlock("v"));
         const XMLSectionPtr root = makeXmlToWrite("root");
         root->copy(binary);
         // Binary children carry no text value; the XML copy is given one to read back.
         root->openChild(1)->setString("v");
         return root;
     }},
};

// The child named `name` anywhere in the tree, depth first.
DataSectionPtr findNamed(const DataSectionPtr& section, const std::string& name) {
    // Each child is compared before its own children are searched, and the first match ends the
    // search. The section passed in is not compared itself, and a null pointer means no match.
    for (size_t i = 0; i < section->countChildren(); ++i) {
        const DataSectionPtr child = section->openChild(i);
        if (child->sectionName() == name) {
            return child;
        }
        if (DataSectionPtr found = findNamed(child, name)) {
            return found;
        }
    }
    return DataSectionPtr();
}

TEST(XmlWriter, ANameThatWouldNotReadBackRefusesTheWholeImageAndEveryOtherReadsBack) {
    // Both switches are on so that the "attribute" way really writes an attribute and the parser
    // reads one back.
    AttributeSwitches switches(true, true);
    struct Name {
        std::string name;
        bool readsBack;
    };
    // The name with a zero byte needs its length given, since a plain literal would end at the
    // zero and become "a". '!' and '?' matter only in first place: "!x" is refused, while "a!?"
    // reads back.
    const Name names[] = {
        {"", false},     {"a b", false},   {"a\tb", false},
        {"a\nb", false}, {"a\rb", false},  {std::string("a\0b", 3), false},
        {"a/b", false},  {"/", false},     {"a>b", false},
        {"a<b", false},  {"a\"b", false},  {"a'b", false},
        {"!x", false},   {"?x", false},    {"a", true},
        {"1x", true},    {"a&b", true},    {"\xC3\xA9", true},
        {"a\\b", true},  {"x.y:z-", true}, {"a!?", true},
        {"\x01", true},
    };
    for (const NamingWay& way : kNamingWays) {
        for (const auto& [name, readsBack] : names) {
            SCOPED_TRACE(std::string(way.what) + " '" + name + "'");
            LogCapture log;
            const XMLSectionPtr root = way.make(name);
            std::ostringstream stream;
            EXPECT_EQ(root->writeToStream(stream, 0), readsBack);
            if (readsBack) {
                const XMLSectionPtr loaded = parseXml(stream.str());
                ASSERT_TRUE(loaded);
                const DataSectionPtr child = findNamed(loaded, name);
                ASSERT_TRUE(child);
                EXPECT_EQ(child->asString(), "v");
                continue;
            }
            EXPECT_EQ(stream.str(), ""); // nothing half-written
            EXPECT_FALSE(root->asBinary());
            // There are two lines because two writes were refused, writeToStream and then
            // asBinary, and each reports the name once.
            ASSERT_EQ(log.lines().size(), 2u);
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // reason after "its name " is left unchecked.
            EXPECT_EQ(log.lines()[0].rfind("ERROR: [ResMgr] XMLSection::writeToStream: Can't write the section \"" +
                                               name + "\": its name ",
                                           0),
                      0u);
        }
    }
    // '=' ends an attribute's name, not an element's.
    LogCapture log;
    // Only asBinary is called here, so one ERROR line is expected. The same name then passes as an
    // element's name.
    EXPECT_FALSE(kNamingWays[3].make("x=y")->asBinary());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(findNamed(parseXml(written(kNamingWays[0].make("x=y"))), "x=y")->asString(), "v");
}

TEST(XmlWriter, ATreeNestedDeeperThanTheParserReadsIsRefusedAndEveryShallowerOneReadsBack) {
    AttributeSwitches switches(true, true);
    // The innermost section of a chain, each shaped so that it is written with or without an end tag.
    struct Shape {
        const char* what;
        void (*make)(DataSection& innermost);
        // Decides the outcome one level past the limit: a section that closes itself is still read
        // there, while one that needs an end tag is refused.
        bool hasEndTag;
    };
    const Shape shapes[] = {
        {"empty", [](DataSection&) {}, false},
        {"value", [](DataSection& s) { s.setString("v"); }, true},
        {"empty child", [](DataSection& s) { s.newSection("c"); }, true},
        {"attribute", [](DataSection& s) { s.newSection("k")->setIsAttribute(true); }, false},
        {"repeated attribute",
         [](DataSection& s) {
             s.newSection("k")->setIsAttribute(true);
             s.newSection("k")->setIsAttribute(true);
         },
         true},
    };
    for (const Shape& shape : shapes) {
        for (const size_t level : {XMLSection::kMaxParseDepth, XMLSection::kMaxParseDepth + 1}) {
            SCOPED_TRACE(std::string(shape.what) + " at level " + std::to_string(level));
            LogCapture log;
            const XMLSectionPtr root = makeXmlToWrite("root");
            DataSectionPtr innermost = root;
            // The root counts as level 1, so the loop adds level - 1 sections and the innermost
            // one lies exactly at `level`.
            for (size_t i = 1; i < level; ++i) {
                innermost = innermost->newSection("e");
            }
            shape.make(*innermost);
            const std::string text = written(root);
            if (level > XMLSection::kMaxParseDepth && shape.hasEndTag) {
                EXPECT_EQ(text, "");
                EXPECT_EQ(log.lines(), std::vector<std::string>{
                                           "ERROR: [ResMgr] XMLSection::writeToStream: Can't write the section \"e\": "
                                           "it lies deeper than 1024 levels, so the text would not load back.\n"});
                continue;
            }
            const XMLSectionPtr loaded = parseXml(text);
            ASSERT_TRUE(loaded);
            // A repeated attribute is written, and so read back, as an element; the written tree
            // keeps its mark.
            std::string expected = dumpTree(root);
            // The dump marks an attribute with '@'. Replacing the five characters "k@ k@" with "k@
            // k" drops the second mark only, and the other shapes have no such text and stay
            // unchanged.
            if (const size_t repeated = expected.find("k@ k@"); repeated != std::string::npos) {
                expected.replace(repeated, 5, "k@ k");
            }
            EXPECT_EQ(dumpTree(loaded), expected);
        }
    }
}

// A stream buffer that refuses every byte.
class FailingBuffer : public std::streambuf {
protected:
    // The buffer never sets up a put area, so each character comes here, and the end-of-file
    // answer puts the stream into its failed state.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(XmlWriter, AFailedStreamIsAFailedWrite) {
    const XMLSectionPtr root = makeXmlToWrite("root");
    root->newSection("a")->setString("1");
    FailingBuffer buffer;
    // The stream only borrows the buffer, so the buffer is declared first and outlives it.
    std::ostream stream(&buffer);
    EXPECT_FALSE(root->writeToStream(stream, 0));

    std::ostringstream good;
    // The second argument is the starting depth: 1 puts one more tab before each line. The failed
    // write before it left the tree fit to be written.
    EXPECT_TRUE(root->writeToStream(good, 1));
    EXPECT_EQ(good.str(), "\t<root>\n\t\t<a>\t1\t</a>\n\t</root>\n");
}

TEST(XmlSpecialChars, ExpandAndReduce) {
    struct Case {
        std::string plain;
        std::string expanded;
    };
    // 0x7F is the last byte kept as it is; from 0x80 (128) on, bytes become decimal references.
    // expand leaves a carriage return alone, although a section's value is written with &#13;.
    const Case cases[] = {
        {"", ""},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"\xC3\xA9", "&#195;&#169;"},
        {"\x7F\x80\xFF", "\x7F&#128;&#255;"},
        {"\t\r\n", "\t\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expanded);
        EXPECT_EQ(XmlSpecialChars::expand(c.plain.c_str()), c.expanded);
        std::string text = c.expanded;
        // reduce decodes in place in the caller's buffer, so it gets a copy. The string object
        // does not learn of the shorter text and keeps its old size, which is why the result is
        // read through c_str() up to the new terminating zero.
        XmlSpecialChars::reduce(text.data());
        EXPECT_EQ(std::string(text.c_str()), c.plain);
    }
}

TEST(XmlSpecialChars, ReduceTable) {
    struct Case {
        std::string text;
        std::string result;
        std::string message; // the INFO line, if any
    };
    // An '&' followed by 30 letters and no ';', for the case where the search for the end of the
    // entity gives up.
    const std::string tooLong = "&" + std::string(30, 'a');
    // Numeric references are worked out as byte values: &#x41; is 4 * 16 + 1 = 65, 'A', and &#x7e;
    // is 7 * 16 + 14 = 126, '~'. Entity names and the hex mark 'x' must be in lower case. A
    // sequence that can't be decoded stays in the text, and decoding reports it.
    const Case cases[] = {
        {"&#x41;&#66;", "AB", ""},
        {"&amp;lt;", "&lt;", ""}, // a decoded byte is not read again
        {"a&amp", "a&", ""},      // the last entity needs no ';'
        {"&#x7e;&#126;&#0126;", "~~~", ""},
        {"&#65abc;", "A", ""}, // digits as atoi reads them
        {"&LT;", "&LT;", "Invalid XML escape sequence '&LT;' in '&LT;'.\n"},
        {"x&", "x&", "XML escape sequence too short in 'x&'.\n"},
        {"&;", "&;", "XML escape sequence too short in '&;'.\n"},
        {"&a", "&a", "XML escape sequence too short in '&a'.\n"},
        {tooLong, tooLong, "XML escape sequence too long (no trailing semicolon found) in '" + tooLong + "'\n"},
        {"A&amp;&q;", "A&&q;", "Invalid XML escape sequence '&q;' in 'A&&q;'.\n"}, // the text as decoded so far
        // Mended: references outside 1..255 stay as they stand instead of becoming a zero byte.
        {"&#0;x", "&#0;x",
         "Invalid char code '&#0;' in '&#0;x'. Only char codes between 1 and 255 are currently supported in "
         "'&#000;' and '&#x00;' style escape sequences.\n"},
        {"&#256;", "&#256;",
         "Invalid char code '&#256;' in '&#256;'. Only char codes between 1 and 255 are currently supported in "
         "'&#000;' and '&#x00;' style escape sequences.\n"},
        {"&#X41;", "&#X41;",
         "Invalid char code '&#X41;' in '&#X41;'. Only char codes between 1 and 255 are currently supported in "
         "'&#000;' and '&#x00;' style escape sequences.\n"},
        {"&#99999999999999999999;", "&#99999999999999999999;",
         "Invalid char code '&#99999999999999999999;' in '&#99999999999999999999;'. Only char codes between 1 and "
         "255 are currently supported in '&#000;' and '&#x00;' style escape sequences.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The messages are INFO lines, so the capture is opened at that level.
        LogCapture log(ZQ::LogLevel::INFO);
        std::string text = c.text;
        XmlSpecialChars::reduce(text.data());
        EXPECT_EQ(std::string(text.c_str()), c.result);
        // An empty message demands that nothing was logged; otherwise exactly one line must be
        // there.
        EXPECT_EQ(log.lines(), c.message.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"INFO: [ResMgr] " + c.message});
    }
}

TEST(XmlRoundTrip, ParseChangeWriteParseKeepsTheTreeAndAttributeOrder) {
    AttributeSwitches switches(true, true);
    // The attributes are out of alphabetical order on purpose, so sorting them anywhere on the way
    // would show in the dump.
    const XMLSectionPtr first =
        parseXml("<?xml version=\"1.0\"?>\n<config z=\"last\" a=\"first\" m=\"&lt;mid&gt;\">\n"
                 "\t<name>  Tank &amp; Co  </name>\n\t<list><item>1</item><item>2</item></list>\n"
                 "\t<text><![CDATA[a < b]]></text>\n\t<accent>caf&#195;&#169;</accent>\n</config>\n",
                 "config");
    ASSERT_TRUE(first);
    // The spaces around the name's value are gone, the CDATA text is taken literally, and the
    // references 195 and 169 join into the two UTF-8 bytes of one letter.
    EXPECT_EQ(dumpTree(first), "config(z@='last' a@='first' m@='<mid>' name='Tank & Co' list(item='1' item='2') "
                               "text='a < b' accent='caf\xC3\xA9')");

    // newSection appends a third "item" next to the two of that name, while writeInt creates the
    // missing "numbers" section on its path. Both additions land after the existing children.
    first->findChild("list")->newSection("item")->setInt(3);
    first->writeInt("numbers/count", 7);
    first->findChild("name")->setString("Tank & Sons");
    first->delChild("text");

    const std::string text = blockBytes(first->asBinary());
    const XMLSectionPtr second = parseXml(text, "config");
    ASSERT_TRUE(second);
    EXPECT_EQ(dumpTree(second), "config(z@='last' a@='first' m@='<mid>' name='Tank & Sons' "
                                "list(item='1' item='2' item='3') accent='caf\xC3\xA9' numbers(count='7'))");
    // Writing the parsed tree again gives the same bytes, so repeated saving does not make the
    // text drift.
    EXPECT_EQ(blockBytes(second->asBinary()), text);
}

} // namespace
