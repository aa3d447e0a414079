// Scheme items loaded from small inline schemes: item fields, constraints across namespaces,
// validators, map entries, path lookup, typed defaults, and refused values that end nothing.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "preferences/scheme/scheme_item.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "testing/fatal_text.hpp"
#include "scheme_test_support.hpp"
#include "testing/log_capture.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace scheme_item_tests {

namespace {

using namespace preferences;
using namespace preferences::factory;
namespace xml = preferences::storage::tinyxml2;
using meshfold::testing::LogCapture;

using preferences::test_support::at;
using preferences::test_support::load;

// The container type is a parameter because both a SchemeItemList and the view returned by
// children() are passed in.
template <typename Items>
std::vector<std::string> names(const Items& items) {
    std::vector<std::string> all;
    for (const SchemeItemPtr& item : items)
        all.push_back(item->name());
    return all;
}

// Same held type and equal by the library's own rules.
::testing::AssertionResult sameValue(const std::any& actual, const std::any& expected) {
    // The message prints the type beside the text because two values of different types can have
    // the same text, such as the integer 42 and the string "42".
    if (actual.type() != expected.type() || !isEqual(actual, expected))
        return ::testing::AssertionFailure() << "'" << valueToText(actual) << "' (" << actual.type().name() << ") != '"
                                             << valueToText(expected) << "' (" << expected.type().name() << ")";
    return ::testing::AssertionSuccess();
}

// One element of a snippet, kept with its document.
class Snippet {
public:
    // Entities are processed, so "&amp;" reaches the code as "&". White space is preserved, so the
    // trimming seen in the tests is done by the scheme code and not by the parser.
    explicit Snippet(const char* text) : m_document(true, tinyxml2::PRESERVE_WHITESPACE) {
        EXPECT_EQ(m_document.Parse(text), tinyxml2::XML_SUCCESS) << text;
    }
    // The element belongs to the document inside this object, so the pointer is good only while
    // the Snippet lives. A temporary Snippet lasts to the end of the full expression that uses it.
    const tinyxml2::XMLElement* element() const { return m_document.RootElement(); }

private:
    tinyxml2::XMLDocument m_document;
};

TEST(SchemeItemLoading, ItemFieldsFromElementsAndAttributes) {
    const SchemeItemList items = load(R"(<scheme>
  <volume>42</volume>
  <title type="String">42</title>
  <empty/>
  <flag isAttribute="TRUE">true</flag>
  <lower isAttribute="true">1</lower>
  <far storage="remote">x</far>
  <capital storage="Remote">x</capital>
  <near storage="local">x</near>
  <speed defaultValue="3" unit="m">1.5</speed>
  <parent a="1" b="x"><child>2</child><other/></parent>
</scheme>)");
    EXPECT_EQ(names(items), (std::vector<std::string>{"volume", "title", "empty", "flag", "lower", "far", "capital",
                                                      "near", "speed", "parent"}));

    const SchemeItemPtr volume = at(items, "volume");
    // Without a "type" attribute the type is worked out from the text, and the loaded value serves
    // as both current value and default.
    EXPECT_EQ(volume->typeId(), IT_INTEGER);
    EXPECT_TRUE(sameValue(volume->value(), int32_t(42)));
    EXPECT_TRUE(sameValue(volume->m_defaultValue, int32_t(42)));
    EXPECT_EQ(volume->storage(), ST_UNDEFINED);
    EXPECT_TRUE(volume->children().empty()) << "a \"type\" attribute or none gives no child";

    // The "type" attribute overrides the guess, so the digits stay text.
    EXPECT_TRUE(sameValue(at(items, "title")->value(), std::string("42")));
    EXPECT_EQ(at(items, "title")->typeId(), IT_STRING);

    const SchemeItemPtr empty = at(items, "empty");
    EXPECT_EQ(empty->typeId(), IT_STRING);
    // An element without text holds no value at all, which differs from holding an empty string,
    // and has no default either.
    EXPECT_FALSE(empty->value().has_value());
    EXPECT_FALSE(empty->m_defaultValue.has_value());

    EXPECT_TRUE(at(items, "flag")->isAttribute());
    EXPECT_TRUE(at(items, "flag")->declaredAsAttribute());
    EXPECT_EQ(at(items, "flag")->typeId(), IT_BOOLEAN);
    // The marker is matched by case: "TRUE" makes an attribute item and "true" does not. In
    // neither spelling does it become a child.
    EXPECT_FALSE(at(items, "lower")->isAttribute());
    EXPECT_FALSE(at(items, "lower")->declaredAsAttribute());
    EXPECT_TRUE(at(items, "lower")->children().empty());

    EXPECT_EQ(at(items, "far")->storage(), ST_REMOTE);
    // Storage names are matched by case as well. An unknown spelling is treated as if no storage
    // had been given, without refusing the item.
    EXPECT_EQ(at(items, "capital")->storage(), ST_UNDEFINED);
    EXPECT_EQ(at(items, "near")->storage(), ST_LOCAL);

    // A non-map element's "defaultValue" is only an attribute child; its own default is its value.
    const SchemeItemPtr speed = at(items, "speed");
    EXPECT_TRUE(sameValue(speed->m_defaultValue, 1.5));
    EXPECT_EQ(speed->typeId(), IT_FLOAT);
    EXPECT_EQ(names(speed->children()), (std::vector<std::string>{"defaultValue", "unit"}));
    const SchemeItemPtr attribute = speed->children()[0];
    // The two flags differ: isAttribute is true for an item made from an XML attribute and for an
    // element marked "TRUE", while declaredAsAttribute is true for the marked element but not for
    // this one. Such a child also has local storage, where a plain element has it undefined.
    EXPECT_TRUE(attribute->isAttribute());
    EXPECT_FALSE(attribute->declaredAsAttribute());
    EXPECT_EQ(attribute->storage(), ST_LOCAL);
    EXPECT_TRUE(sameValue(attribute->m_defaultValue, int32_t(3)));
    EXPECT_EQ(attribute->typeId(), IT_INTEGER);

    // Attribute children come first, then element children, each in document order.
    EXPECT_EQ(names(at(items, "parent")->children()), (std::vector<std::string>{"a", "b", "child", "other"}));
    EXPECT_TRUE(sameValue(at(items, "parent.child")->value(), int32_t(2)));
}

TEST(SchemeItemLoading, ElementAndAttributeValues) {
    struct Case {
        const char* snippet;
        std::any expected;
    };
    // Type names in attributes are trimmed and read in several cases. A map with an unreadable
    // value type still gives a descriptor, holding IT_UNKNOWN, while an unreadable type on an
    // ordinary element keeps its text as a string. Blank text, or text that sits only in a child
    // element, gives no value.
    const std::vector<Case> cases = {
        {R"(<e type="map" key="Integer" value="Float"/>)", ItemMap{IT_INTEGER, IT_FLOAT}},
        {R"(<e type=" MAP " key=" string " value="bogus"/>)", ItemMap{IT_STRING, IT_UNKNOWN}},
        {R"(<e type="MapString"/>)", std::any()},
        {R"(<e/>)", std::any()},
        {R"(<e>  </e>)", std::any()},
        {R"(<e><child>1</child></e>)", std::any()},
        {R"(<e>42</e>)", int32_t(42)},
        {R"(<e type="String">42</e>)", std::string("42")},
        {R"(<e type="bogus">42</e>)", std::string("42")},
        {R"(<e type="vectorinteger"> 1 2 </e>)", std::vector<int32_t>{1, 2}},
        {R"(<e>
      2.5
   </e>)",
         2.5},
        {R"(<e type="Boolean">TRUE</e>)", true},
        {R"(<e>a &amp; b</e>)", std::string("a & b")},
    };
    for (const Case& c : cases) {
        const Snippet snippet(c.snippet);
        EXPECT_TRUE(sameValue(xml::elementToValue(snippet.element()), c.expected)) << c.snippet;
    }
    // Map descriptors hold their type ids.
    const Snippet map(R"(<e type="map" key="Integer" value="Float"/>)");
    // The ids are compared one by one because isEqual treats any two map descriptors as equal, so
    // the table rows above check only that a descriptor was made.
    const ItemMap descriptor = std::any_cast<ItemMap>(xml::elementToValue(map.element()));
    EXPECT_EQ(descriptor.first, IT_INTEGER);
    EXPECT_EQ(descriptor.second, IT_FLOAT);

    const Snippet attributes(R"(<e n=" 0x10 " t="text" empty="" spaced="  a b "/>)");
    EXPECT_TRUE(sameValue(xml::namedAttributeToValue(attributes.element(), "n"), int32_t(16)));
    EXPECT_TRUE(sameValue(xml::namedAttributeToValue(attributes.element(), "t"), std::string("text")));
    // A present but empty attribute gives an empty string and a missing one gives no value.
    // attributeText returns an empty text for both, so it cannot tell them apart.
    EXPECT_TRUE(sameValue(xml::namedAttributeToValue(attributes.element(), "empty"), std::string()));
    EXPECT_FALSE(xml::namedAttributeToValue(attributes.element(), "missing").has_value());
    EXPECT_FALSE(xml::elementToValue(nullptr).has_value());
    EXPECT_FALSE(xml::attributeToValue(nullptr).has_value());
    EXPECT_EQ(xml::attributeText(attributes.element(), "spaced"), "a b");
    EXPECT_EQ(xml::attributeText(attributes.element(), "missing"), "");
    EXPECT_EQ(xml::attributeText(nullptr, "n"), "");
    EXPECT_EQ(xml::trimmedText(nullptr), "");
    EXPECT_EQ(xml::trimmedText("\t x y \r\n"), "x y");

    // A null element is accepted as having no items, so callers need no check of their own before
    // asking for children.
    EXPECT_TRUE(xml::loadItems({}, {}, nullptr).empty());
    EXPECT_TRUE(SchemeItem::loadChildren({}, {}, nullptr).empty());
    EXPECT_TRUE(names(SchemeItem::loadChildren({}, {}, Snippet(R"(<e type="x"/>)").element())).empty());
}

// Every road that makes items from a scheme's text checks each list as the scheme's walk does: one
// item a name, no attribute item named as the kind attribute, one constraint a name. No item is
// made outside those roads.
TEST(SchemeItemLoading, EveryListOfItemsIsCheckedWhicheverRoadMakesIt) {
    static_assert(!std::is_constructible_v<SchemeItem, std::string>);
    // A copy or a move would be an item made around the check, a copy with its original's link.
    static_assert(!std::is_copy_constructible_v<SchemeItem> && !std::is_move_constructible_v<SchemeItem>);
    static_assert(!std::is_copy_assignable_v<SchemeItem> && !std::is_move_assignable_v<SchemeItem>);
    // The first of several items with one name is kept, and later ones are left out with a
    // warning. In the first row the second "a" goes in both lists, but the "type" item goes only
    // from the ordinary one: constraints are not written, so there it cannot clash with the kind
    // attribute.
    const struct Case {
        const char* children;
        std::vector<std::string> kept;
        // As constraints, which are never written, only a second name is left out.
        std::vector<std::string> keptAsConstraints;
    } cases[] = {
        {R"(<a>1</a><a>2</a><type isAttribute="TRUE">3</type><b>x</b>)", {"a", "b"}, {"a", "type", "b"}},
        {R"(<g a="1"><a>2</a></g><g>3</g>)", {"g"}, {"g"}},
    };
    // The document ends when this lambda returns while the items are used afterwards, so an item
    // has to hold its own data and not point into the XML.
    const auto byLoadItems = [](const char* text, bool inConstraints) {
        const Snippet element(text);
        return xml::loadItems({}, {}, element.element(), inConstraints);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        const std::string wrapped = std::string("<s>") + c.children + "</s>";
        // One capture covers the three loads, so the check below asks for a warning somewhere
        // among them, not for one from each.
        const LogCapture log;
        EXPECT_EQ(names(load(wrapped)), c.kept);
        EXPECT_EQ(names(byLoadItems(wrapped.c_str(), false)), c.kept);
        EXPECT_EQ(names(byLoadItems(wrapped.c_str(), true)), c.keptAsConstraints);
        EXPECT_TRUE(log.contains("WARNING")) << log.text();
    }
    // Attributes become children before elements, so the "a" that stays is the one from a="1";
    // both <a> elements come later and are dropped. The check thus reaches below the top list.
    const SchemeItemList nested = byLoadItems(R"(<s><g a="1"><a>2</a><a>3</a></g></s>)", false);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(names(nested.front()->children()), std::vector<std::string>({"a"}));
}

TEST(SchemeItemLoading, MapItems) {
    const SchemeItemList items = load(R"(<scheme>
  <byId type="map" key="Integer" value="Float" defaultValue=" 0.5 "/>
  <byName type="map" key="String" value="vectorinteger" defaultValue="1 2"/>
  <plain type="map" key="String" value="String"/>
</scheme>)");
    const SchemeItemPtr byId = at(items, "byId");
    // A map's type id comes from its key type alone. The type of its values shows in how
    // "defaultValue" is converted and is not part of the id.
    EXPECT_EQ(byId->typeId(), IT_MAP_KEY_INTEGER);
    EXPECT_TRUE(sameValue(byId->m_defaultValue, 0.5)) << "a \"Float\" is a double";
    // "type" makes no child; "key", "value" and "defaultValue" do.
    EXPECT_EQ(names(byId->children()), (std::vector<std::string>{"key", "value", "defaultValue"}));

    EXPECT_EQ(at(items, "byName")->typeId(), IT_MAP_KEY_STRING);
    // For a map the default comes from the "defaultValue" attribute, converted to the declared
    // value type after trimming. Without the attribute there is no default.
    EXPECT_TRUE(sameValue(at(items, "byName")->m_defaultValue, std::vector<int32_t>{1, 2}));
    EXPECT_EQ(at(items, "plain")->typeId(), IT_MAP_KEY_STRING);
    EXPECT_FALSE(at(items, "plain")->m_defaultValue.has_value());
}

TEST(SchemeItemLoading, BadDocumentsGiveNothing) {
    // These cover empty and blank input, elements left open, wrongly nested tags and plain text.
    // Each gives no scheme and one error, and nothing is thrown or ended.
    for (const char* text : {"", "   ", "<a>", "<a></b>", "not xml", "<a><b></a>"}) {
        const LogCapture log;
        EXPECT_FALSE(xml::loadSchemeFromText({}, text).has_value()) << text;
        // The count is asserted and not just expected, since the next statement indexes the first
        // line.
        ASSERT_EQ(log.lines().size(), 1u) << text;
        // rfind from position 0 is a test of the beginning: the rest of the line is the parser's
        // own wording, which this test does not fix.
        EXPECT_EQ(log.lines()[0].rfind("ERROR: [Other] The preferences scheme cannot be parsed: ", 0), 0u)
            << log.lines()[0];
    }
}

// An inline scheme referring to constraints of its own and of another scheme, with validators.
class SchemeConstraints : public ::testing::Test {
protected:
    void SetUp() override {
        // The namespace is loaded first because the references are resolved while the scheme below
        // is loaded; "gfx:quality" would find no namespace if the order were turned round.
        m_namespaces["gfx"] = load(R"(<graphics>
  <quality><LOW>1</LOW><MEDIUM>2</MEDIUM><HIGH>3</HIGH></quality>
</graphics>)");
        m_items = load(R"(<scheme>
  <levels><OFF>0</OFF><ON>1</ON></levels>
  <texture constraints=" gfx:quality ">HIGH</texture>
  <shadows constraints="levels">OFF</shadows>
  <both constraints="levels"><constraints><X>9</X></constraints></both>
  <inline>2<constraints><A>1</A><B>2<deep>5</deep></B><constraints><C/></constraints></constraints></inline>
  <positive>1<constraints type="positive" min="10"/></positive>
  <atLeast>5<constraints type="greatOrEqual" min="3"/></atLeast>
  <range>2<constraints type=" interval " min="1" max="5"/></range>
  <noMax>2<constraints type="interval" min="1"/></noMax>
  <other>2<constraints type="range" min="1"/></other>
</scheme>)",
                       m_namespaces);
    }

    // Keyed by the prefix written before the colon in a reference, as in "gfx:quality".
    SchemeNamespaces m_namespaces;
    SchemeItemList m_items;
};

TEST_F(SchemeConstraints, ReferencesAcrossNamespacesShareTheItems) {
    const SchemeItemPtr texture = at(m_items, "texture");
    const SchemeItem::Children quality = at(m_namespaces["gfx"], "quality")->children();
    // Lists of item pointers are compared, so equality means the same item objects and not copies
    // with equal content.
    EXPECT_EQ(texture->constraints(), SchemeItemList(quality.begin(), quality.end()));
    EXPECT_EQ(names(texture->constraints()), (std::vector<std::string>{"LOW", "MEDIUM", "HIGH"}));
    EXPECT_EQ(texture->typeId(), IT_STRING);
    EXPECT_TRUE(texture->children().empty());
    // The local reference "levels" has no prefix and is looked up in the scheme being loaded.
    const SchemeItem::Children levels = at(m_items, "levels")->children();
    EXPECT_EQ(at(m_items, "shadows")->constraints(), SchemeItemList(levels.begin(), levels.end()));
    // A "constraints" element replaces what the attribute set.
    EXPECT_EQ(names(at(m_items, "both")->constraints()), std::vector<std::string>{"X"});
}

TEST_F(SchemeConstraints, AnUnknownNamespaceIsLoggedAndLeavesNoConstraints) {
    const LogCapture log;
    const SchemeItemList items = load(R"(<s><lost constraints=" nowhere:quality.x ">x</lost></s>)", m_namespaces);
    // The message shows the reference already trimmed and split at the colon. The item itself
    // still loads, and since it has no constraints it accepts a new text below.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR: [Other] The 'nowhere' namespace not found for 'quality.x'\n"});
    EXPECT_TRUE(at(items, "lost")->constraints().empty());
    EXPECT_TRUE(at(items, "lost")->value(std::string("y")));
}

TEST_F(SchemeConstraints, ItemsInsideConstraintsAreConstraintItems) {
    const SchemeItemPtr item = at(m_items, "inline");
    EXPECT_EQ(item->typeId(), IT_INTEGER);
    EXPECT_EQ(item->m_validator, nullptr);
    // The inner "constraints" element adds nothing to the list: its C is absent, and A and B
    // remain.
    ASSERT_EQ(names(item->constraints()), (std::vector<std::string>{"A", "B"}));
    // Inside "constraints" an item's type id is IT_CONSTRAINT whatever its text, and this carries
    // down to nested children such as "deep". Its value is still converted by its text, so A holds
    // the integer 1.
    EXPECT_EQ(item->constraints()[0]->typeId(), IT_CONSTRAINT);
    EXPECT_TRUE(sameValue(item->constraints()[0]->value(), int32_t(1)));
    EXPECT_EQ(item->constraints()[1]->children()[0]->typeId(), IT_CONSTRAINT);
}

// Whether a load is inside "constraints" belongs to its own walk: two trees loaded at once on two
// threads type their items each by its own scheme.
TEST(SchemeItemThreads, ConcurrentLoadsTypeEachTheirOwnItems) {
    constexpr int kRounds = 300;
    // This counter is written by the worker thread and read by the main thread after the join; the
    // main thread's own rounds count separately in plainWrong, so neither needs to be atomic.
    int constrainedWrong = 0;
    std::thread constrained([&] {
        for (int round = 0; round < kRounds; ++round) {
            const auto items = xml::loadSchemeFromText(
                {}, "<s><i attr=\"3\">2<constraints><A>1</A><B>2<deep>5</deep></B></constraints></i></s>");
            // A failed load makes deep null, and the condition below then stops at its first part
            // without reading through the empty items.
            const SchemeItemPtr deep = items ? findItemByPath((*items)[0]->constraints(), "B.deep") : nullptr;
            if (!deep || deep->typeId() != IT_CONSTRAINT || (*items)[0]->children()[0]->typeId() != IT_INTEGER)
                ++constrainedWrong;
        }
    });
    int plainWrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto items = xml::loadSchemeFromText({}, R"(<s><n a="1">5</n><t>text</t><r>0.5</r></s>)");
        // If being inside "constraints" were state shared between threads, items of this scheme
        // would sometimes come out as IT_CONSTRAINT. The attribute child is checked too, as it is
        // typed during the same walk.
        if (!items || items->size() != 3 || (*items)[0]->typeId() != IT_INTEGER ||
            (*items)[0]->children()[0]->typeId() != IT_INTEGER || (*items)[1]->typeId() != IT_STRING ||
            (*items)[2]->typeId() != IT_FLOAT)
            ++plainWrong;
    }
    constrained.join();
    EXPECT_EQ(plainWrong, 0);
    EXPECT_EQ(constrainedWrong, 0);
}

// Whatever a constrained item is set to, the name it stores selects that same constraint again:
// when it is set back, read back as text, or saved and loaded. A name is read as a name before any
// constraint's value is compared, even when an earlier constraint's value is that text.
TEST(SchemeConstraintNames, AStoredNameReadsBackAsTheConstraintItNames) {
    // First row: setting 2 matches B's value, so "B" is stored. Setting "B" again must select B by
    // name, although A comes earlier and its value is the text "B". Comparing values first would
    // turn the stored name into another constraint. The last row shows that a bool is read as a
    // name as well: true selects the constraint named "true" before A, whose value is true.
    const struct Case {
        const char* scheme;
        std::any set;
        const char* stored;
    } cases[] = {
        {R"(<s><lv><A>B</A><B>2</B></lv><q constraints="lv">A</q></s>)", int32_t(2), "B"},
        {R"(<s><lv><A>B</A><B>2</B></lv><q constraints="lv">A</q></s>)", std::string("B"), "B"},
        {R"(<s><lv><A>B</A><B>A</B></lv><q constraints="lv">B</q></s>)", std::string("A"), "A"},
        {R"(<s><q>C<constraints><A>C</A><B>A</B><C>1</C></constraints></q></s>)", std::string("A"), "A"},
        {R"(<s><q>C<constraints><A>C</A><B>A</B><C>1</C></constraints></q></s>)", int32_t(1), "C"},
        {R"(<s><g><lv><A>true</A><true>0</true></lv></g><q constraints="g.lv">A</q></s>)", true, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme + std::string(" set to ") + valueToText(c.set));
        const SchemeItemList items = load(c.scheme);
        const SchemeItemPtr q = at(items, "q");
        q->value(c.set);
        // This is asserted because the steps after it start from the stored name and would mean
        // nothing if another one were held.
        ASSERT_TRUE(sameValue(q->value(), std::string(c.stored)));
        EXPECT_FALSE(q->value(std::any(q->value()))) << "setting the name it holds is no change";
        q->valueFromText(c.stored);
        EXPECT_TRUE(sameValue(q->value(), std::string(c.stored)));
        // checkConstraints returns the constraint item itself, so its name shows which one was
        // chosen and not merely that the value is allowed.
        EXPECT_EQ(q->checkConstraints(q->value())->name(), c.stored);
    }
}

// A tree constrained through a namespace is loaded on several threads while the namespace's own
// tree takes other values on another: what a stored value selects is what the scheme made the
// constraints, and no load reads the other tree's values.
TEST(SchemeItemThreads, ConcurrentLoadsReadConstraintsWhileTheirNamespaceChanges) {
    // Texts of this length are kept on the heap in common std::string implementations, so
    // replacing one while another thread reads it would disturb memory that is still being read. A
    // short text might hide that.
    const std::string high = "the-high-level-named-by-a-long-text-" + std::string(40, 'h');
    const std::string other = "another-long-text-of-the-high-level-" + std::string(40, 'o');
    SchemeNamespaces spaces;
    spaces["other"] = load("<other><levels><LOW>low</LOW><HIGH>" + high + "</HIGH></levels></other>");
    // The item is fetched before the threads start and then written directly, so the changer needs
    // no path lookup of its own for it.
    const SchemeItemPtr namespaceHigh = at(spaces["other"], "levels.HIGH");
    const std::string scheme = R"(<s><g><q constraints="other:levels">LOW</q></g></s>)";
    // The file stores the constraint's value and not its name. Loading it has to find the
    // constraint whose value is this text and store its name, HIGH, in place of the scheme's
    // default LOW.
    const std::string file = "<u><local><g q=\"" + high + "\"/></local></u>";
    const xml::XmlDocumentPtr document = xml::parseXml(file.data(), file.size());
    // The documents are asserted before a thread exists: leaving the function with a thread still
    // joinable would end the process.
    ASSERT_NE(document, nullptr);
    const std::string namespaceFile = "<o><local><levels><HIGH>" + other + "</HIGH></levels></local></o>";
    const xml::XmlDocumentPtr namespaceDocument = xml::parseXml(namespaceFile.data(), namespaceFile.size());
    ASSERT_NE(namespaceDocument, nullptr);

    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int round = 0; !stop; ++round) {
            // Alternating between the two texts makes each round a real change, once through a
            // file load and once through the item's setter, so both ways of writing run beside the
            // loaders.
            if (round % 2 == 0)
                xml::item::loadAll(namespaceDocument->RootElement(), spaces["other"]);
            else
                namespaceHigh->value(std::string(high));
        }
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> loaders;
    for (int thread = 0; thread < 3; ++thread) {
        loaders.emplace_back([&] {
            for (int round = 0; round < 300; ++round) {
                const auto items = xml::loadSchemeFromText(spaces, scheme);
                if (!items) {
                    // A failed load is counted and skipped, since the next steps read through
                    // items.
                    ++wrong;
                    continue;
                }
                // The document is shared by the loaders, which read it; the item tree written here
                // belongs to one round of one thread.
                xml::item::loadAll(document->RootElement(), *items);
                const SchemeItemPtr q = findItemByPath(*items, "g.q");
                // The constraints must keep the value the scheme gave them. If a load read the
                // namespace item's current value, then while that is the other text the file's
                // value would match nothing and q would not be HIGH.
                if (!q || !isEqual(q->value(), std::string("HIGH")))
                    ++wrong;
            }
        });
    }
    for (std::thread& loader : loaders)
        loader.join();
    // The changer is stopped after the loaders have been joined, so changes go on for as long as a
    // load runs.
    stop = true;
    changer.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(SchemeConstraints, ConstrainedValuesStoreTheConstraintName) {
    const SchemeItemPtr texture = at(m_items, "texture");
    EXPECT_TRUE(sameValue(texture->value(), std::string("HIGH")));
    // The integer 2 matches MEDIUM's value, and the name is what gets stored. Readers of a
    // constrained item therefore see a name even after a number was set.
    EXPECT_TRUE(texture->value(int32_t(2)));
    EXPECT_TRUE(sameValue(texture->value(), std::string("MEDIUM")));
    EXPECT_FALSE(texture->value(std::string("MEDIUM")));
    // No constraint has the value 7, so the setter returns false and the item keeps MEDIUM.
    EXPECT_FALSE(texture->value(int32_t(7)));
    EXPECT_TRUE(sameValue(texture->value(), std::string("MEDIUM")));
    EXPECT_TRUE(texture->value(std::string("LOW")));
    EXPECT_TRUE(texture->isValidValue(int32_t(3)));
    EXPECT_FALSE(texture->isValidValue(int32_t(9)));
    // MEDIUM is the integer 2, and isEqual needs the same held type, so the real 2.0 does not
    // select it.
    EXPECT_FALSE(texture->isValidValue(2.0));
    EXPECT_EQ(texture->checkConstraints(std::string("HIGH")), texture->constraints()[2]);
    EXPECT_EQ(texture->checkConstraints(std::any()), nullptr);

    // valueFromText returns nothing, so the result is read back. An empty text names no constraint
    // and leaves the stored name as it was.
    texture->valueFromText("HIGH");
    EXPECT_TRUE(sameValue(texture->value(), std::string("HIGH")));
    texture->valueFromText("");
    EXPECT_TRUE(sameValue(texture->value(), std::string("HIGH")));
}

TEST_F(SchemeConstraints, ValidatorsAcceptAndRefuse) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* item;
        std::any candidate;
        bool accepted;
    };
    // "positive" accepts 1 although its element has min="10", so that attribute plays no part in
    // it. An interval includes both ends. Without a max, an interval refuses whatever is tried
    // here, because comparing with an empty bound is false. "other" has an unknown validator type
    // and no constraints, so isValidValue lets even a text through.
    const std::vector<Case> cases = {
        {"positive", int32_t(1), true},
        {"positive", int32_t(0), false},
        {"positive", -0.5, false},
        {"positive", 0.25f, true},
        {"positive", nan, false},
        {"positive", std::string("5"), false},
        {"atLeast", int32_t(3), true},
        {"atLeast", 4.5, true},
        {"atLeast", int32_t(2), false},
        {"atLeast", nan, false},
        {"range", 4.5f, true},
        {"range", int32_t(5), true},
        {"range", int32_t(1), true},
        {"range", int32_t(6), false},
        {"range", int32_t(0), false},
        {"range", nan, false},
        {"range", std::string("3"), false},
        {"range", std::any(), false},
        {"noMax", int32_t(2), false},
        {"noMax", 1.5, false},
        {"other", std::string("x"), true},
        {"inline", std::string("y"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(m_items, c.item)->isValidValue(c.candidate), c.accepted)
            << c.item << " " << valueToText(c.candidate);

    // The numbers identify the validator kind to code that does not know the class, so they are
    // fixed here as well as the behaviour.
    EXPECT_EQ(at(m_items, "positive")->m_validator->m_type, 0);
    EXPECT_EQ(at(m_items, "atLeast")->m_validator->m_type, 1);
    EXPECT_EQ(at(m_items, "range")->m_validator->m_type, 2);
    EXPECT_EQ(at(m_items, "other")->m_validator, nullptr);

    const SchemeItemPtr range = at(m_items, "range");
    // Setting a value goes through the validator, and a refused one leaves 2 in place. The last
    // step returns false for another reason: 4 is already held. False therefore means "nothing
    // changed", not "invalid"; isValidValue answers that question.
    EXPECT_FALSE(range->value(int32_t(9)));
    EXPECT_FALSE(range->value(nan));
    EXPECT_TRUE(sameValue(range->value(), int32_t(2)));
    EXPECT_TRUE(range->value(int32_t(4)));
    EXPECT_FALSE(range->value(int32_t(4)));
}

TEST(SchemeValidators, Factory) {
    EXPECT_NE(std::dynamic_pointer_cast<validator::Positive>(validator::createValidator("positive", 1, 2)), nullptr);
    // The upper bound is passed but dropped, as this kind has no use for one; Interval below keeps
    // both.
    const auto atLeast = validator::createValidator("greatOrEqual", int32_t(3), int32_t(8));
    ASSERT_NE(std::dynamic_pointer_cast<validator::GreaterOrEqual>(atLeast), nullptr);
    EXPECT_TRUE(sameValue(atLeast->m_min, int32_t(3)));
    EXPECT_FALSE(atLeast->m_max.has_value());
    const auto interval = validator::createValidator("interval", 1.0, 2.0);
    ASSERT_NE(std::dynamic_pointer_cast<validator::Interval>(interval), nullptr);
    EXPECT_TRUE(sameValue(interval->m_max, 2.0));
    // Kind names are matched by case. An unknown or empty one gives null, which leaves the item
    // without a validator instead of failing the load.
    EXPECT_EQ(validator::createValidator("Positive", {}, {}), nullptr);
    EXPECT_EQ(validator::createValidator("", {}, {}), nullptr);
    EXPECT_EQ(loadValidator(nullptr), nullptr);
}

TEST(SchemeItemValues, EqualArraysAreNoChangeAndRefusedTextsKeepTheValue) {
    const SchemeItemList items = load(R"(<s>
  <levels type="VectorInteger">1 2 3</levels>
  <reals type="VectorFloat">0.5 1.5</reals>
  <name>abc</name>
</s>)");
    const SchemeItemPtr levels = at(items, "levels");
    EXPECT_EQ(levels->typeId(), IT_VECTOR_INTEGER);
    // Arrays are compared by content, so setting an equal one is reported as no change even though
    // it is a different object.
    EXPECT_FALSE(levels->value(std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(levels->value(std::vector<int32_t>{1, 2}));
    levels->valueFromText("1 2");
    EXPECT_TRUE(sameValue(levels->value(), std::vector<int32_t>{1, 2}));

    // The capture starts after the scheme has loaded and covers just the refused text.
    const LogCapture log;
    // A mixed array text converts to no value, and the item keeps what it had instead of being
    // cleared.
    levels->valueFromText("1 x");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR: [Other] The array text '1 x' mixes words of different kinds\n"});
    EXPECT_TRUE(sameValue(levels->value(), std::vector<int32_t>{1, 2}));

    EXPECT_FALSE(at(items, "reals")->value(std::vector<float>{0.5f, 1.5f}));

    const SchemeItemPtr name = at(items, "name");
    EXPECT_FALSE(name->value(std::string("abc")));
    // The item got its type from the scheme's text, and a value of another kind is refused without
    // being converted to text.
    EXPECT_FALSE(name->value(int32_t(4))) << "a text item takes only texts";
    EXPECT_EQ(name->typeId(), IT_STRING) << "a worked-out type does not change";

    // An element the scheme gave no value is a text item that takes a value of any stored kind.
    const SchemeItemPtr untyped = at(load("<s><fresh/></s>"), "fresh");
    // Without a scheme value the type id is still IT_STRING, so the text "12" is stored as text
    // and not guessed to be a number. The kind is left open, though, which is why the integer is
    // then accepted, unlike for "name" above.
    untyped->valueFromText("12");
    EXPECT_TRUE(sameValue(untyped->value(), std::string("12")));
    EXPECT_TRUE(untyped->value(int32_t(12)));
    EXPECT_TRUE(sameValue(untyped->value(), int32_t(12)));
}

TEST(SchemeItemValues, MixedArraysInASchemeAreRefusedAndLoadingGoesOn) {
    const LogCapture log;
    const SchemeItemList items = load(
        R"(<s><bad type="Vector">1 a</bad><words>1 a</words><mixed type="VectorFloat">true 2.5</mixed><good>3</good></s>)");
    // Two errors for three mixed texts: "words" has no type, so it is read as one string and no
    // array is attempted.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ERROR: [Other] The array text '1 a' mixes words of different kinds\n",
                                        "ERROR: [Other] The array text 'true 2.5' mixes words of different kinds\n"}));
    EXPECT_EQ(names(items), (std::vector<std::string>{"bad", "words", "mixed", "good"}));
    // A refused item stays in the list without a value, and its type id falls back to IT_STRING in
    // place of the declared array type, as for an empty element.
    EXPECT_FALSE(at(items, "bad")->m_defaultValue.has_value());
    EXPECT_EQ(at(items, "bad")->typeId(), IT_STRING);
    EXPECT_TRUE(sameValue(at(items, "words")->value(), std::string("1 a"))) << "without a type it is one text";
    EXPECT_TRUE(sameValue(at(items, "good")->value(), int32_t(3)));
}

TEST(SchemeItemMaps, EntriesAreMadeAndRemoved) {
    const SchemeItemList items = load(R"(<s><list type="map" key="String" value="Integer" defaultValue="7"
      storage="remote"/></s>)");
    const SchemeItemPtr list = at(items, "list");
    // The three declared children are "key", "value" and "defaultValue". Entries follow them, so
    // the first entry has index 3, and deleteChildItem counts from the first declared child.
    ASSERT_EQ(list->children().size(), 3u);

    const SchemeItemPtr first = SchemeItem::createChildItem(list, "first");
    EXPECT_EQ(list->entryCount(), 1u);
    // A new entry takes its default and its storage from the map, but no value: it stays unset,
    // with type id IT_MAP_VALUE, until one is given.
    EXPECT_TRUE(sameValue(first->m_defaultValue, int32_t(7)));
    EXPECT_FALSE(first->value().has_value());
    EXPECT_EQ(first->typeId(), IT_MAP_VALUE);
    EXPECT_EQ(first->storage(), ST_REMOTE);
    EXPECT_FALSE(first->isAttribute());
    // The first value fixes the entry's kind, and the map's declared value type does not restrict
    // it: this map is declared with Integer values and still accepts a text.
    EXPECT_TRUE(first->value(std::string("abc")));
    EXPECT_EQ(first->typeId(), IT_MAP_STRING);
    EXPECT_FALSE(first->value(int32_t(3))) << "an entry takes only the kind it was given first";
    EXPECT_EQ(first->typeId(), IT_MAP_STRING) << "a worked-out type does not change";

    const std::vector<std::pair<std::any, ItemTypes>> kinds = {
        {int32_t(3), IT_MAP_INTEGER}, {2.5f, IT_MAP_FLOAT},
        {true, IT_MAP_BOOLEAN},       {Vector4(1, 2, 3, 4), IT_MAP_VALUE}, // refused: no entry holds one
        {std::any(), IT_MAP_VALUE},
    };
    for (const auto& [value, type] : kinds) {
        // The name is built from the count before the entry is made. One entry exists at the
        // start, so these are "entry1" to "entry5".
        const SchemeItemPtr entry = SchemeItem::createChildItem(list, "entry" + std::to_string(list->entryCount()));
        ASSERT_NE(entry, nullptr);
        entry->value(value);
        EXPECT_EQ(entry->typeId(), type) << valueToText(value);
    }
    EXPECT_EQ(list->entryCount(), 6u);
    EXPECT_EQ(list->children().size(), 9u);

    // Only entries are deleted: a declared child of the map is part of its scheme (an ERROR).
    {
        const LogCapture log;
        // With entries present, deleting a declared child is refused with an error and the program
        // goes on. On a map without entries the same call is fatal, as the death test below shows.
        SchemeItem::deleteChildItem(list, 0);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Other] The map 'list' keeps its declared item 'key'; "
                                                        "only entries are deleted\n"});
    }
    EXPECT_EQ(list->entryCount(), 6u);
    EXPECT_EQ(list->children().size(), 9u);
    EXPECT_EQ(names(list->children()).front(), "key");

    // Index 3 is the entry "first". Eight children are left after it, so the next delete at index
    // 7 takes the last one, "entry5".
    SchemeItem::deleteChildItem(list, 3);
    EXPECT_EQ(list->entryCount(), 5u);
    SchemeItem::deleteChildItem(list, 8 - 1);
    EXPECT_EQ(list->entryCount(), 4u);
    EXPECT_EQ(names(list->children()),
              (std::vector<std::string>{"key", "value", "defaultValue", "entry1", "entry2", "entry3", "entry4"}));
    EXPECT_EQ(SchemeItem::findChild(list, "first"), nullptr);
    EXPECT_EQ(SchemeItem::findChild(list, "entry1"), list->children()[3]);
    EXPECT_EQ(SchemeItem::findChild(nullptr, "entry"), nullptr);

    // Deletes near the front, in the middle and at the back, and entries made again after them (past
    // the room the front deletes left), keep the children in order.
    const auto remove = [&](const char* name) {
        const std::vector<std::string> before = names(list->children());
        const auto found = std::find(before.begin(), before.end(), name);
        ASSERT_NE(found, before.end()) << name;
        SchemeItem::deleteChildItem(list, static_cast<int32_t>(found - before.begin()));
    };
    remove("entry1");
    remove("entry3");
    // At this point the entries are entry2 and entry4. Adding a to e and then removing entry2, e,
    // entry4 and a takes from the front, the back and the front again, which leaves b, c, d. A new
    // entry1 goes to the end and not to its former place.
    for (const char* name : {"a", "b", "c", "d", "e"})
        ASSERT_NE(SchemeItem::createChildItem(list, name), nullptr);
    remove("entry2");
    remove("e");
    remove("entry4");
    remove("a");
    ASSERT_NE(SchemeItem::createChildItem(list, "entry1"), nullptr) << "a deleted entry's key is free again";
    EXPECT_EQ(names(list->children()),
              (std::vector<std::string>{"key", "value", "defaultValue", "b", "c", "d", "entry1"}));
    EXPECT_EQ(list->entryCount(), 4u);
    // Emptying the map and then adding to it checks that appending still works once no entry is
    // left, and that the declared children stay in front.
    for (const char* name : {"b", "c", "d", "entry1"})
        remove(name);
    EXPECT_EQ(names(list->children()), (std::vector<std::string>{"key", "value", "defaultValue"}));
    ASSERT_NE(SchemeItem::createChildItem(list, "z"), nullptr);
    EXPECT_EQ(names(list->children()), (std::vector<std::string>{"key", "value", "defaultValue", "z"}));
}

// A view of an item's children kept across edits of the list reads the list as it is at each read,
// as a reference to the list would: after a delete at the front or the back, and after appends that
// move the list, it shows the children the item holds, never a gone or null one.
TEST(SchemeItemMaps, AKeptViewOfTheChildrenReadsTheListAsItIs) {
    const SchemeItemList items = load(R"(<s><m type="map" key="String" value="Integer"/></s>)");
    const SchemeItemPtr map = at(items, "m");
    for (const char* key : {"k0", "k1", "k2", "k3"})
        ASSERT_NE(SchemeItem::createChildItem(map, key), nullptr);
    // The view is taken once, before the edits, and is not refreshed. The current lambda asks the
    // map anew each time, which gives the list to compare against.
    const auto& kept = map->children();
    const auto current = [&] { return names(map->children()); };
    // The edits build on one another, so their order matters. Index 2 is k0, behind "key" and
    // "value". The 36 appends then make 41 children, the next edit leaves 40, and index 10 is a5.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"the first entry deleted", [&] { SchemeItem::deleteChildItem(map, 2); }},
        {"appends that move the list",
         [&] {
             for (int i = 0; i < 36; ++i)
                 SchemeItem::createChildItem(map, "a" + std::to_string(i));
         }},
        {"the last entry deleted",
         [&] { SchemeItem::deleteChildItem(map, static_cast<int32_t>(map->children().size()) - 1); }},
        {"a middle entry deleted", [&] { SchemeItem::deleteChildItem(map, 10); }},
    };
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        edit();
        // The size is asserted before the walk, so that the loop does not run over a view that
        // already disagrees with the map.
        ASSERT_EQ(kept.size(), map->children().size());
        std::vector<std::string> seen;
        for (const SchemeItemPtr& child : kept) {
            ASSERT_NE(child, nullptr);
            seen.push_back(child->name());
        }
        EXPECT_EQ(seen, current());
        EXPECT_EQ(kept.back()->name(), current().back());
    }
}

TEST(SchemeItemMaps, AKeptIteratorMeetsEndAfterTheListShrank) {
    // The map's children are its declared "key" and "value", then its entries.
    const SchemeItemList items = load(R"(<s><m type="map" key="String" value="Integer"/></s>)");
    const SchemeItemPtr map = at(items, "m");
    const size_t declared = map->children().size();
    const auto deleteFromBack = [&](size_t count) {
        for (size_t i = 0; i < count; ++i)
            SchemeItem::deleteChildItem(map, static_cast<int32_t>(map->children().size()) - 1);
    };
    const auto fill = [&](size_t count) {
        // Leftover entries of the former row are removed first, so each row starts from the
        // declared children alone. The count is read once as an argument, before the deletes
        // change it.
        deleteFromBack(map->entryCount());
        for (size_t i = 0; i < count; ++i)
            ASSERT_NE(SchemeItem::createChildItem(map, "k" + std::to_string(i)), nullptr);
    };
    // An iterator kept at entry `at` of `entries`, then `deleted` entries gone from the back.
    struct Row {
        size_t entries, at, deleted;
        bool atEnd;
    };
    // With two declared children, an iterator at entry 2 stands at position 4. Deleting two of
    // four entries leaves four children, so it is exactly at the end. At entry 3 it stands at
    // position 5, past the end, and must still compare equal to it. At entry 1 its position 3 is
    // still inside.
    for (const Row row : {Row{4, 1, 2, false}, Row{4, 2, 2, true}, Row{4, 3, 2, true}, Row{4, 4, 1, true},
                          Row{3, 0, 3, true}, Row{3, 3, 0, true}}) {
        SCOPED_TRACE(::testing::Message()
                     << row.entries << " entries, kept at " << row.at << ", " << row.deleted << " deleted");
        fill(row.entries);
        auto kept = map->children().begin();
        for (size_t i = 0; i < declared + row.at; ++i)
            ++kept;
        deleteFromBack(row.deleted);
        // Equality is checked with the operands both ways round, since a comparison that handles
        // just the left iterator's position could differ between them.
        EXPECT_EQ(kept == map->children().end(), row.atEnd);
        EXPECT_EQ(map->children().end() == kept, row.atEnd);
        // The declared children are not deleted, so the kept position is at least 2 and cannot be
        // the beginning even when no entry is left.
        EXPECT_NE(kept, map->children().begin());
    }
    // A walk that shrinks the list behind its position stops at the end instead of reading past it.
    fill(6);
    std::vector<std::string> seen;
    const auto view = map->children();
    // end() is asked for again at each step. At k3, position 5, four entries go and four children
    // remain; the iterator moves to position 6, which counts as the end. k4 and k5 are not
    // visited, and k2 was seen before it was deleted.
    for (auto it = view.begin(); it != view.end(); ++it) {
        seen.push_back((*it)->name());
        if (seen.back() == "k3")
            deleteFromBack(4);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"key", "value", "k0", "k1", "k2", "k3"}));
}

TEST(SchemeItemMapsDeathTest, BadEntryOperationsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A map of one declared child, "declared".
    const SchemeItemList items = load(R"(<s><map type="map"><declared>1</declared></map></s>)");
    const SchemeItemPtr map = at(items, "map");
    ASSERT_EQ(map->children().size(), 1u);
    // The operations run in the child process of a death test, so the map here is not changed by
    // them and each case that needs an entry makes its own. A dot is refused in a name because
    // paths are split at dots. The last two cases are the indexes just outside a list of two
    // children.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { SchemeItem::createChildItem(map, ""); }, "Child name shouldn't be empty."},
        {[&] { SchemeItem::createChildItem(map, "a.b"); }, "Child name shouldn't have a dot symbol: '.'"},
        {[&] { SchemeItem::deleteChildItem(map, 0); }, "Sequence count should be greater than zero."},
        {[&] {
             SchemeItem::createChildItem(map, "entry");
             SchemeItem::deleteChildItem(map, -1);
         },
         "Children size should be greater than index."},
        {[&] {
             SchemeItem::createChildItem(map, "entry");
             SchemeItem::deleteChildItem(map, 2);
         },
         "Children size should be greater than index."},
    };
    for (const auto& [operation, message] : cases) {
        EXPECT_DEATH(
            {
                meshfold::testing::logToStandardError();
                operation();
            },
            meshfold::testing::literalPattern(message));
    }
}

TEST(SchemeItemPaths, FindItemByPath) {
    const SchemeItemList items = load("<s><a><b><c>1</c></b><x/></a><y/></s>");
    const SchemeItemPtr a = items[0];
    const SchemeItemPtr b = a->children()[0];
    const SchemeItemPtr c = b->children()[0];
    // Surrounding blanks and a namespace prefix are dropped, and empty steps are skipped, so
    // "a..b" and "a.b." both reach b. The search begins at the given list and does not look deeper
    // for a first step, so "b" alone finds nothing. Names are matched by case.
    const std::vector<std::pair<std::string, SchemeItemPtr>> cases = {
        {"a", a},
        {"a.b.c", c},
        {"  other:a.b  ", b},
        {"a..b", b},
        {"a.b.", b},
        {".a", a},
        {"a.x", a->children()[1]},
        {"y", items[1]},
        {"a.z", nullptr},
        {"b", nullptr},
        {"a.b.c.d", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"ns:", nullptr},
        {"A", nullptr},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(findItemByPath(items, path), expected) << "'" << path << "'";
    EXPECT_EQ(findItemByPath({}, "a"), nullptr);

    // Below a map: a declared child before an entry of its key, an entry by its key, and nothing
    // for one deleted; and the same from the map's parent's children.
    const SchemeItemList maps = load(R"(<s><g><m type="map" key="String" value="Integer"/></g></s>)");
    const SchemeItemPtr map = at(maps, "g.m");
    const SchemeItemPtr declaredKey = map->children()[0];
    // An entry may have the same name as a declared child of the map. Both then exist, and the
    // path lookup below gives the declared one.
    ASSERT_NE(SchemeItem::createChildItem(map, "key"), nullptr);
    const SchemeItemPtr entry = SchemeItem::createChildItem(map, "e");
    ASSERT_NE(SchemeItem::createChildItem(map, "f"), nullptr);
    EXPECT_EQ(findItemByPath(maps, "g.m.key"), declaredKey);
    EXPECT_EQ(findItemByPath(maps, "g.m.e"), entry);
    EXPECT_EQ(findItemByPath(at(maps, "g")->children(), "m.e"), entry);
    EXPECT_EQ(SchemeItem::findChild(map, "e"), entry);
    // The children are "key", "value", the entry "key" and then e, so index 3 is e. The lookup of
    // f afterwards checks that an entry that moved forward is still found under its own name.
    SchemeItem::deleteChildItem(map, 3);
    EXPECT_EQ(findItemByPath(maps, "g.m.e"), nullptr);
    EXPECT_EQ(SchemeItem::findChild(map, "f"), map->children().back());

    SchemeNamespaces namespaces;
    namespaces["ns"] = items;
    // Addresses are compared because the function returns a reference to one of the given lists
    // and not a copy, so the chosen list must outlive its use. No prefix, or an empty one as in
    // ":a", selects the scheme's own items.
    EXPECT_EQ(&selectConstraints(namespaces, {}, " ns:a.b"), &namespaces["ns"]);
    EXPECT_EQ(&selectConstraints(namespaces, items, "a.b"), &items);
    EXPECT_EQ(&selectConstraints(namespaces, items, ":a"), &items);
}

TEST(SchemeItemDefaults, TypedDefaultsConvertOnlyWhereExact) {
    const SchemeItemList items = load(R"(<s><tex>
  <mipsSkip>1</mipsSkip><bias>0.5</bias><scale>2</scale><whole>3.0</whole><mode>HIGH</mode>
  <levels type="VectorInteger">1 2 3</levels><reals type="VectorFloat">1.0 2.0</reals>
  <halves type="VectorFloat">1.5 2.0</halves><text>1 2 3</text><empty/><big>16777217</big><on>true</on>
</tex></s>)");
    const SchemeItemPtr tex = at(items, "tex");

    // One capture over the accepted cases shows that they are silent. That includes the missing
    // setting and the null parent, which give the fallback without an error.
    const LogCapture log;
    EXPECT_EQ(SchemeItem::defaultValue<int32_t>(tex, "mipsSkip", -1), 1);
    // The real 3.0 converts since it is whole; "bias", 0.5, is refused further down. Arrays follow
    // the same rule element by element, so 1.0 2.0 becomes {1, 2}.
    EXPECT_EQ(SchemeItem::defaultValue<int32_t>(tex, "whole", -1), 3);
    EXPECT_EQ(SchemeItem::defaultValue<int32_t>(tex, "missing", -1), -1);
    EXPECT_EQ(SchemeItem::defaultValue<int32_t>(nullptr, "mipsSkip", -1), -1);
    EXPECT_EQ(SchemeItem::defaultValue<float>(tex, "bias", -1.0f), 0.5f);
    EXPECT_EQ(SchemeItem::defaultValue<float>(tex, "scale", -1.0f), 2.0f);
    EXPECT_EQ(SchemeItem::defaultValue<std::string>(tex, "mode", "x"), "HIGH");
    // Integers and bools are given as text when a string is asked for. A real is not: "bias" as a
    // string is refused below.
    EXPECT_EQ(SchemeItem::defaultValue<std::string>(tex, "scale", "x"), "2");
    EXPECT_EQ(SchemeItem::defaultValue<std::string>(tex, "on", "x"), "true");
    EXPECT_EQ(SchemeItem::defaultValue<std::vector<int32_t>>(tex, "levels", {}), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(SchemeItem::defaultValue<std::vector<int32_t>>(tex, "reals", {}), (std::vector<int32_t>{1, 2}));
    // A single number is accepted as an array of one element. The untyped "1 2 3" is a text and
    // not an array, and is refused below.
    EXPECT_EQ(SchemeItem::defaultValue<std::vector<int32_t>>(tex, "scale", {}), std::vector<int32_t>{2});
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // Each case pairs a call that must give its fallback with the error it must log. The
    // fallbacks, such as -1 or {9}, are values the setting does not hold, so a fallback cannot be
    // mistaken for a conversion.
    struct Refused {
        std::function<bool()> fellBack;
        std::string message;
    };
    const std::vector<Refused> refused = {
        {[&] { return SchemeItem::defaultValue<int32_t>(tex, "bias", -1) == -1; },
         "ERROR: [Other] The default value '0.5000' of the 'bias' setting is not of type Integer\n"},
        {[&] { return SchemeItem::defaultValue<int32_t>(tex, "mode", -1) == -1; },
         "ERROR: [Other] The default value 'HIGH' of the 'mode' setting is not of type Integer\n"},
        {[&] { return SchemeItem::defaultValue<float>(tex, "big", -1.0f) == -1.0f; },
         "ERROR: [Other] The default value '16777217' of the 'big' setting is not of type Float\n"},
        {[&] { return SchemeItem::defaultValue<float>(tex, "empty", -1.0f) == -1.0f; },
         "ERROR: [Other] The 'empty' setting has no default value of type Float\n"},
        {[&] { return SchemeItem::defaultValue<std::string>(tex, "bias", "x") == "x"; },
         "ERROR: [Other] The default value '0.5000' of the 'bias' setting is not of type String\n"},
        {[&] { return SchemeItem::defaultValue<std::vector<int32_t>>(tex, "text", {9}) == std::vector<int32_t>{9}; },
         "ERROR: [Other] The default value '1 2 3' of the 'text' setting is not of type VectorInteger\n"},
        {[&] { return SchemeItem::defaultValue<std::vector<int32_t>>(tex, "halves", {9}) == std::vector<int32_t>{9}; },
         "ERROR: [Other] The default value '1.5000 2.0000' of the 'halves' setting is not of type VectorInteger\n"},
    };
    for (const Refused& r : refused) {
        // A fresh capture inside the outer one takes the lines of this call alone, so exactly one
        // message is demanded per refusal.
        const LogCapture each;
        EXPECT_TRUE(r.fellBack()) << r.message;
        EXPECT_EQ(each.lines(), std::vector<std::string>{r.message});
    }
}

TEST(SchemeItemDefaults, EnumerationDefaults) {
    enum class Quality : uint8_t { LOW, MEDIUM, HIGH, UNSET };
    // UNSET has no name in this table, so getting it back means the fallback was used and not a
    // match.
    const std::unordered_map<std::string, Quality> byName = {
        {"LOW", Quality::LOW}, {"MEDIUM", Quality::MEDIUM}, {"HIGH", Quality::HIGH}};
    const SchemeItemList items = load("<s><tex><mode>HIGH</mode><odd>ULTRA</odd><blank/></tex></s>");
    const SchemeItemPtr tex = at(items, "tex");

    const LogCapture log;
    EXPECT_EQ(SchemeItem::defaultValue(tex, "mode", byName, Quality::UNSET), Quality::HIGH);
    // A missing setting falls back silently. A setting that is present with a name outside the
    // table falls back too, but logs an error, as the next call shows.
    EXPECT_EQ(SchemeItem::defaultValue(tex, "missing", byName, Quality::UNSET), Quality::UNSET);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_EQ(SchemeItem::defaultValue(tex, "odd", byName, Quality::UNSET), Quality::UNSET);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR: [Other] The 'ULTRA' enum index of 'odd' setting not found\n"});
}

} // namespace

} // namespace scheme_item_tests
