// The XML parser: documents with their tree or their error, the in-place rewriting of the block,
// attributes, the mended faults and the bounds on hostile input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "resmgr/xml_section.hpp"
#include "test_sections.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "xml_test_support.hpp"

namespace {

using meshfold::testing::LogCapture;
using resmgr_test::AttributeSwitches;
using resmgr_test::blockBytes;
using resmgr_test::dumpTree;
using resmgr_test::makeBlock;
using resmgr_test::parseXml;

// Expected log entries are compared as whole strings, so this prefix must match the logged text to
// the character, level and spaces included.
const std::string kError = "ERROR: [ResMgr] XMLSection::createFromStream: ";

// Each row is parsed under its own attribute setting and log capture, so nothing logged by one row
// can count for another. A row passes in one of two ways: a tree and no ERROR at all, or no
// section and exactly one ERROR.
TEST(XmlParser, DocumentTable) {
    // Trees are written in the notation of dumpTree: name, then ='value' if there is one, then the
    // children in brackets, with @ marking an attribute. So "a(x@='1' y@='2' c='3')" is an element
    // with two attributes followed by one child element.
    struct Case {
        const char* name;
        std::string text;
        bool attributes;
        std::string tree;  // empty: the parse fails
        std::string error; // the ERROR line of a failure
    };
    // Errors met while a comment or CDATA section is being read carry this prefix, while a
    // malformed opening of either is reported under kError.
    const std::string bang = "ERROR: [ResMgr] XMLSection::processBang: ";
    // Some rows pin results that are easy to change by accident. Inside an element, "<!DOCTYPE x>"
    // loses its first three characters and the rest becomes the value. Comments nest by count, so
    // in "<!-- <!-- -->" the terminator closes the inner one only and the outer is still open when
    // the text ends.
    const Case cases[] = {
        {"elements", "<root><a>1</a><b/></root>", false, "root(a='1' b)", ""},
        {"declaration and comments skipped",
         "<?xml version=\"1.0\"?>\n<!-- before --><root>\n\t<!-- inside -->\n\t<a>1</a>\n</root>", false, "root(a='1')",
         ""},
        {"value trimmed and decoded", "<a> x &amp; y </a>", false, "a='x & y'", ""},
        {"value after a child", "<a><b/>y</a>", false, "a='y'(b)", ""},
        {"cdata kept as it stands", "<a><![CDATA[ <b> &amp; ]]></a>", false, "a=' <b> &amp; '", ""},
        {"attributes ignored when off", "<a x='1'/>", false, "a", ""},
        {"attributes of an empty element", "<a x='1'/>", true, "a(x@='1')", ""},
        {"attributes first", "<a x=\"1\" y = '2'><c>3</c></a>", true, "a(x@='1' y@='2' c='3')", ""},
        {"attribute value decoded", "<a x='&lt;&#65;'/>", true, "a(x@='<A')", ""},
        {"document type inside an element", "<a><!DOCTYPE x></a>", false, "a='OCTYPE x>'", ""},
        {"nested comment", "<a><!-- x <!-- y --> z --><b/></a>", false, "a(b)", ""},
        {"end tag with spaces", "<a>1</a  >", false, "a='1'", ""},
        {"bytes after the root are not read", "<a/><b>never", false, "a", ""},
        // Mended: a quoted value may hold '>'.
        {"quoted '>'", "<a b=\"x>y\"/>", true, "a(b@='x>y')", ""},
        // Mended: the CDATA terminator is found however many ']' precede it.
        {"cdata with extra ']'", "<a><![CDATA[x]]]]></a>", false, "a='x]]'", ""},
        // Mended: a reference above 255 stays as it stands.
        {"reference above 255", "<a>&#256;z</a>", false, "a='&#256;z'", ""},

        {"empty", "", false, "", kError + "Unterminated tag NULL\n"},
        {"blanks only", " \r\n\t", false, "", kError + "Unterminated tag NULL\n"},
        {"text first", "x<a/>", false, "", kError + "File must start with a tag\n"},
        {"document type first", "<!DOCTYPE a><a/>", false, "", kError + "File must start with a tag\n"},
        {"end tag first", "</a>", false, "", kError + "Cannot have an end tag at start of file\n"},
        {"tags do not match", "<a></b>", false, "",
         kError + "Tags do not match\n\tStart tag = \"a\"\n\tEnd tag   = \"b\"\n"},
        {"value twice", "<a>x<b/>y</a>", false, "",
         kError + "Trying to set the value twice\nTag = \"a\"\nOld value = \"x\"\nNew value = \"y\"\n"},
        {"cdata after a value", "<a>x<![CDATA[y]]></a>", false, "",
         bang + "Trying to set the value twice\nTag = \"a\"\nOld value = \"x\"\nNew value = \"y\"\n"},
        {"unclosed tag", "<a", false, "", kError + "Unclosed tag\n"},
        {"unclosed quoted value", "<a b='x>", true, "", kError + "Unclosed tag\n"},
        {"root never closed", "<a>", false, "", kError + "Unterminated tag a\n"},
        {"text runs to the end", "<a><b>text", false, "", kError + "Unterminated tag b\n"},
        {"comment not closed", "<a><!-- x -", false, "", bang + "Comment not closed.\n"},
        {"nested comment not closed", "<a><!-- <!-- --></a>", false, "", bang + "Comment not closed.\n"},
        {"bad comment", "<a><!-x--></a>", false, "", kError + "Bad Comment: Expecting \"--\" following \"<!\"\n"},
        {"bad cdata", "<a><![CDAT x]]></a>", false, "", kError + "Bad CDATA: Expecting \"CDATA[ following \"<[\"\n"},
        {"cdata not closed", "<a><![CDATA[x]]", false, "", bang + "CDATA section not closed.\n"},
        {"cdata outside an element", "<![CDATA[x]]><a/>", false, "", bang + "CDATA outside section.\n"},
        {"question mark not closed", "<?xml ?", false, "",
         "ERROR: [ResMgr] XMLSection::processQuestionMark: \"<?\" section not closed.\n"},
        {"bang at the end", "<a><!", false, "", kError + "Unterminated tag a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttributeSwitches switches(c.attributes, true);
        LogCapture log(ZQ::LogLevel::ERROR);
        const XMLSectionPtr root = parseXml(c.text);
        if (c.tree.empty()) {
            EXPECT_FALSE(root);
            // An entry of lines() is one whole message, so the "Tags do not match" text counts
            // once despite its inner newlines. Comparing the full list also catches a second
            // report of the same failure.
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.error});
        } else {
            // ASSERT leaves the whole test, so a row without a section stops the table here,
            // before dumpTree is given a null; a mere EXPECT failure lets the later rows run.
            ASSERT_TRUE(root);
            EXPECT_EQ(dumpTree(root), c.tree);
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
    }
}

// Faults the parser reports but survives: every row must yield both a section and exactly one
// message. In the attribute rows the tree is a bare "a", so the faulty attribute is dropped
// together with the well-formed one after it: "<a x=1 y='2'>" keeps neither x nor y.
TEST(XmlParser, LoggedButNotFailing) {
    AttributeSwitches switches(true, true);
    struct Case {
        const char* name;
        std::string text;
        std::string tree;
        std::string message;
    };
    const std::string prefix = "[ResMgr] XMLSection::createFromStream: ";
    // The row with a zero byte passes its length, 14, because a string built from the bare literal
    // would end at that zero, after 7 characters.
    const Case cases[] = {
        {"invalid name", "<1a>x</1a>", "1a='x'", "INFO: [ResMgr] 1a is not a valid XML tag\n"},
        {"nested comment", "<a><!--<!-- -->--></a>", "a", "INFO: [ResMgr] XMLSection a contains nested comments\n"},
        {"nested comment before the root", "<!--<!-- -->--><a/>", "a",
         "INFO: [ResMgr] XMLSection NULL contains nested comments\n"},
        {"no equals sign", "<a x y='1'></a>", "a",
         "ERROR: " + prefix + "Attributes must have an equals sign please see tag a\n"},
        {"missing quotes", "<a x=1 y='2'></a>", "a", "ERROR: " + prefix + "Missing quotes for attribute x on tag a\n"},
        {"no end of value", std::string("<a x='1\0'></a>", 14), "a",
         "ERROR: " + prefix + "Unable to find end of attribute x on tag a\n"},
        {"bad reference", "<a>Tom & Jerry</a>", "a='Tom & Jerry'",
         "INFO: [ResMgr] Invalid XML escape sequence '& Jerry;' in 'Tom & Jerry'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture has to start at INFO here, since several rows expect INFO messages; at
        // ERROR, as in the table above, a nested comment leaves the log empty.
        LogCapture log(ZQ::LogLevel::INFO);
        const XMLSectionPtr root = parseXml(c.text);
        ASSERT_TRUE(root);
        EXPECT_EQ(dumpTree(root), c.tree);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.message});
    }
}

TEST(XmlParser, TheBlockIsRewrittenInPlaceAndLaterBytesAreUntouched) {
    BinaryBlockPtr block = makeBlock("<root><a>1</a><b/></root>tail<");
    const XMLSectionPtr root = XMLSection::createFromBinary("", block);
    ASSERT_TRUE(root);
    // The block keeps its 30 bytes. The '>' after a name becomes a zero that ends the name, "/>"
    // becomes two zeros, and the '<' of "</a>" becomes the zero that ends the value "1". The '<'
    // of "</root" stays, as no value stands before it. The literal is split before the 1 because
    // "\01" would be read as a single octal escape.
    EXPECT_EQ(blockBytes(block), std::string("<root\0<a\0"
                                             "1\0/a\0<b\0\0</root\0tail<",
                                             30));
    // Names and values point into the block, which the sections keep alive.
    DataSectionPtr a = root->openChild(0);
    // Dropping the test's own reference first matters: otherwise the read below would succeed even
    // if the sections held none.
    block = nullptr;
    EXPECT_EQ(a->asString(), "1");
}

TEST(XmlParser, TheTagGivenReplacesTheRootName) {
    EXPECT_EQ(parseXml("<root><a/></root>", "settings.xml")->sectionName(), "settings.xml");
    EXPECT_EQ(parseXml("<root><a/></root>")->sectionName(), "root");
    // A null block gives a null section.
    EXPECT_FALSE(XMLSection::createFromBinary("x", BinaryBlockPtr()));
}

// The root counts as a level: kMaxParseDepth nested elements parse, and one more is refused. The
// depth of 200000 checks that far deeper input ends in the same refusal instead of exhausting the
// stack.
TEST(XmlParser, NestingIsBounded) {
    LogCapture log(ZQ::LogLevel::ERROR);
    // Builds matching tags around nothing, so nested(2) is "<e><e></e></e>" and depth is the only
    // thing that can make it fail.
    auto nested = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) {
            text += "<e>";
        }
        for (size_t i = 0; i < depth; ++i) {
            text += "</e>";
        }
        return text;
    };
    const XMLSectionPtr deepest = parseXml(nested(XMLSection::kMaxParseDepth));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(parseXml(nested(XMLSection::kMaxParseDepth + 1)));
    EXPECT_FALSE(parseXml(nested(200000)));
    // One message per refused document, not one per open level. The 1024 is spelled out, while the
    // depths above follow the constant.
    EXPECT_EQ(log.lines(), (std::vector<std::string>(2, kError + "Tag e is nested deeper than 1024 levels\n")));
}

// The 500000 bytes of input are large enough that shifting the rest of the text at each reference
// would be very slow.
TEST(XmlParser, ManyReferencesDecodeInOnePassWithBoundedMessages) {
    LogCapture log(ZQ::LogLevel::INFO);
    std::string text = "<a>";
    for (int i = 0; i < 50000; ++i) {
        text += "&amp;&bad;";
    }
    text += "</a>";
    const XMLSectionPtr root = parseXml(text);
    ASSERT_TRUE(root);
    // Each pair leaves 6 characters: "&amp;" shrinks to "&" and "&bad;" stays as its 5. The
    // decoded "&" is not taken as the start of another reference.
    EXPECT_EQ(root->asString().size(), 50000u * 6u);
    // There are 50000 bad references but only 16 messages, so hostile text can't flood the log.
    EXPECT_EQ(log.lines().size(), 16u);
}

TEST(XmlParser, ThreadsParseAtTheSameTime) {
    std::vector<std::thread> threads;
    std::vector<std::string> trees(4);
    for (size_t t = 0; t < trees.size(); ++t) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element of a vector sized beforehand, so no lock is needed.
        threads.emplace_back([t, &trees] {
            for (int i = 0; i < 50; ++i) {
                const XMLSectionPtr root = parseXml("<r><a>" + std::to_string(t) + "</a><b><c/></b></r>");
                trees[t] = root ? dumpTree(root) : "failed";
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The strings may be read only after the joins. Each thread's document holds its own number,
    // so text leaking from one parse into another would show in the tree.
    for (size_t t = 0; t < trees.size(); ++t) {
        EXPECT_EQ(trees[t], "r(a='" + std::to_string(t) + "' b(c))");
    }
}

TEST(XmlParser, FromStreamAndFromFile) {
    std::istringstream stream("skip<a>1</a>");
    // Parsing starts at the stream's current position: the first four bytes would otherwise fail
    // as text before the first tag.
    stream.seekg(4);
    EXPECT_EQ(dumpTree(XMLSection::createFromStream("s", stream)), "s='1'");

    meshfold::testing::TempDir temp;
    temp.writeFile("f.xml", "<x><y>2</y></x>");
    // The section is called "root" although the file's own element is x, so a file's root name
    // does not survive loading this way.
    EXPECT_EQ(dumpTree(XMLSection::createFromFile(temp.join("f.xml").c_str())), "root(y='2')");

    LogCapture log(ZQ::LogLevel::ERROR);
    const std::string missing = temp.join("none.xml");
    // With true, a missing file gives an empty section that can be filled; with false it gives
    // null.
    EXPECT_EQ(dumpTree(XMLSection::createFromFile(missing.c_str(), true)), "root");
    EXPECT_FALSE(XMLSection::createFromFile(missing.c_str(), false));
    // Two attempts on the missing file leave a single ERROR between them.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [ResMgr] XMLSection: Could not open " + missing + ".\n"});
}

} // namespace
