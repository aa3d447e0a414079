// Fuzz harness of the stored preferences reader: the input is parsed as a stored file and its
// "local" and "remote" branches are loaded into a scheme tree with plain values, arrays,
// constraints, a validator, attribute items, a child named as the kind attribute and maps (with
// declared children, constraints and a default no entry takes); the tree is then saved, and what was saved is parsed
// and loaded again, which must give values of the same kinds and texts and the same saved text;
// saved into the loaded document, and each map entry saved on its own into it, it loads back too,
// as do the entries, and every item, saved on their own into the document as it was loaded. A save
// that fails leaves the document as it was. Every item and every entry loaded on its own (an entry
// holding a value of another kind before) holds what the whole load gave it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "preferences/scheme/factory_common.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "stored_tree_difference.hpp"

namespace {

using namespace preferences;
namespace xml = preferences::storage::tinyxml2;

constexpr const char* kScheme = R"(<scheme>
  <levels><LOW>1</LOW><HIGH>2</HIGH></levels>
  <alias><A>B</A><B>2</B></alias>
  <named constraints="alias">A</named>
  <gfx storage="remote" mode="1">
    <quality constraints="levels">LOW</quality>
    <ratio>0.5<constraints type="interval" min="0" max="1"/></ratio>
    <skip type="VectorInteger">0 0 0 0</skip>
    <names type="VectorString">a b</names>
    <weights type="VectorFloat">0.5 1.5</weights>
    <flags type="VectorBoolean">true</flags>
    <flag isAttribute="TRUE">true</flag>
    <entries type="map" key="String" value="Float" defaultValue="1.0"/>
    <arr isAttribute="TRUE" type="VectorInteger">1 2</arr>
    <n><type>a</type></n>
    <C type="map" key="String" value="Integer" constraints="levels"/>
    <B type="map" key="String" value="Float" defaultValue="1e39"/>
  </gfx>
  <name>player</name>
  <m type="map" key="String" value="String"/>
  <g>1<v>0</v><w>a</w><gm type="map" key="String" value="Integer"/></g>
</scheme>)";

} // namespace

namespace {

// Loads a stored document into a fresh scheme tree, as an application reads its preferences file.
SchemeItemList loadStored(const ::tinyxml2::XMLDocument& stored) {
    SchemeItemList items = *xml::loadSchemeFromText({}, kScheme);
    xml::item::loadAll(stored.RootElement(), items);
    return items;
}

// The tree saved into a new document, printed as the file would hold it: the scheme keeps what one
// element holds within the limit, so this save never fails.
std::string savedText(const SchemeItemList& items) {
    ::tinyxml2::XMLDocument saved(true, ::tinyxml2::PRESERVE_WHITESPACE);
    if (xml::item::saveAll(xml::createRootNode(saved, "fuzz/user.xml"), items) != xml::item::Saved::ALL) {
        std::fprintf(stderr, "a whole save into a new document failed\n");
        std::abort();
    }
    return xml::printStoredFile(saved);
}

using test_support::firstDifference;

// A save of items of a loaded tree (each in its place, none refused): either it wrote them all, or
// it wrote nothing and the document printed as before (`before`).
void expectWhollyOrNot(xml::item::Saved saved, const ::tinyxml2::XMLDocument& document, const std::string& before,
                       const char* what) {
    switch (saved) {
    case xml::item::Saved::ALL:
        return;
    case xml::item::Saved::ALL_BUT_REFUSED:
        std::fprintf(stderr, "%s refused an item of a loaded tree:\n%s", what, before.c_str());
        std::abort();
    case xml::item::Saved::NOTHING:
        if (xml::printStoredFile(document) != before) {
            std::fprintf(stderr, "%s wrote nothing and changed the document:\n%s", what, before.c_str());
            std::abort();
        }
        return;
    }
}

// One save of one item into the document: either it succeeds or the document is as it was.
void saveAlone(::tinyxml2::XMLElement* root, const SchemeItemPtr& item) {
    const std::string before = xml::printStoredFile(*root->GetDocument());
    expectWhollyOrNot(xml::item::save(root, item), *root->GetDocument(), before, "a save of one item");
}

// Saves each map entry of the item's tree on its own into the document, as a caller saves the one
// entry it changed (its place comes from its links).
void saveEntriesAlone(::tinyxml2::XMLElement* root, const SchemeItemPtr& item) {
    for (const SchemeItemPtr& child : item->children()) {
        if (child->isMapEntry())
            saveAlone(root, child);
        else
            saveEntriesAlone(root, child);
    }
}

// Saves the item and each item below it on its own into the document, deepest first, as a caller
// saves the one setting it changed.
void saveItemsAlone(::tinyxml2::XMLElement* root, const SchemeItemPtr& item) {
    for (const SchemeItemPtr& child : item->children())
        saveItemsAlone(root, child);
    saveAlone(root, item);
}

// The map entries of the item's tree, in tree order.
void collectEntries(const SchemeItemPtr& item, std::vector<SchemeItemPtr>& entries) {
    for (const SchemeItemPtr& child : item->children()) {
        if (child->isMapEntry())
            entries.push_back(child);
        else
            collectEntries(child, entries);
    }
}

// The saved text parsed and loaded into a fresh tree, which must hold the values of `loaded`;
// `what` names the save in the report that ends the run otherwise.
SchemeItemList expectLoadsBack(const std::string& text, const SchemeItemList& loaded, const char* what) {
    const xml::XmlDocumentPtr reread = xml::parseXml(text.data(), text.size());
    if (!reread) {
        std::fprintf(stderr, "%s does not parse:\n%s", what, text.c_str());
        std::abort();
    }
    SchemeItemList reloaded = loadStored(*reread);
    if (const std::string difference = firstDifference(loaded, reloaded); !difference.empty()) {
        std::fprintf(stderr, "%s loads back changed: %s\n%s", what, difference.c_str(), text.c_str());
        std::abort();
    }
    return reloaded;
}

// Loads the item and each item below it on its own from the document, outermost first (a load of
// an item reads its descendants too, each again in its turn); a map's entries come with its load.
void loadItemsAlone(const ::tinyxml2::XMLElement* root, const SchemeItemPtr& item) {
    if (!xml::item::load(root, item)) {
        std::fprintf(stderr, "a load of the item '%s' alone failed\n", item->name().c_str());
        std::abort();
    }
    for (const SchemeItemPtr& child : item->children()) {
        if (!child->isMapEntry())
            loadItemsAlone(root, child);
    }
}

// Each map of `alone` gets the entries of its counterpart in `loaded` anew, each holding a value of
// another kind than the loaded one first, then loaded on its own from the document.
void loadEntriesAlone(const ::tinyxml2::XMLElement* root, const SchemeItemPtr& alone, const SchemeItemPtr& loaded) {
    if (!xml::item::holdsEntries(*alone)) {
        for (size_t i = 0; i < alone->children().size(); ++i)
            loadEntriesAlone(root, alone->children()[i], loaded->children()[i]);
        return;
    }
    while (!alone->children().empty() && alone->children().back()->isMapEntry())
        SchemeItem::deleteChildItem(alone, static_cast<int32_t>(alone->children().size() - 1));
    for (const SchemeItemPtr& entry : loaded->children()) {
        if (!entry->isMapEntry())
            continue;
        const SchemeItemPtr made = SchemeItem::createChildItem(alone, entry->name());
        const bool text = entry->value().type() == typeid(std::string);
        made->value(text ? std::any(int32_t(7)) : std::any(std::string("other")));
        if (!xml::item::load(root, made)) {
            std::fprintf(stderr, "the entry '%s' loaded alone is not given by the file, which the whole load gave\n",
                         entry->name().c_str());
            std::abort();
        }
    }
    // A key the whole load gave no entry: loaded alone, the file does not give it either, and the
    // entry keeps what it held.
    for (const char* key : {"a", "b", "c", "k", "absent"}) {
        if (SchemeItem::findChild(loaded, key) || alone->entryRefusal(key) != nullptr)
            continue;
        const SchemeItemPtr made = SchemeItem::createChildItem(alone, key);
        made->value(std::string("held"));
        if (xml::item::load(root, made) || !factory::isEqual(made->value(), std::string("held"))) {
            std::fprintf(stderr, "the entry '%s' loaded alone is given by the file, which the whole load did not\n",
                         key);
            std::abort();
        }
        SchemeItem::deleteChildItem(alone, static_cast<int32_t>(alone->children().size() - 1));
    }
}

// Every item, and every map entry, loaded on its own from the document into a fresh tree holds
// what the whole load gave it.
void expectLoadsAlone(const ::tinyxml2::XMLDocument& stored, const SchemeItemList& loaded) {
    SchemeItemList alone = *xml::loadSchemeFromText({}, kScheme);
    for (const SchemeItemPtr& item : alone)
        loadItemsAlone(stored.RootElement(), item);
    for (size_t i = 0; i < alone.size(); ++i)
        loadEntriesAlone(stored.RootElement(), alone[i], loaded[i]);
    if (const std::string difference = firstDifference(loaded, alone); !difference.empty()) {
        std::fprintf(stderr, "an item or entry loaded alone differs from the whole load: %s\n%s", difference.c_str(),
                     xml::printStoredFile(stored).c_str());
        std::abort();
    }
}

} // namespace

// Whatever was loaded is saved, and what was saved must parse and load back to the same tree: a
// save never writes a file that loses preferences on the next load.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const xml::XmlDocumentPtr stored = xml::parseXml(reinterpret_cast<const char*>(data), size);
    if (!stored)
        return 0;
    const std::string original = xml::printStoredFile(*stored);
    const SchemeItemList loaded = loadStored(*stored);
    if (xml::printStoredFile(*stored) != original) {
        std::fprintf(stderr, "the load changed the document it read:\n%s", original.c_str());
        std::abort();
    }
    expectLoadsAlone(*stored, loaded);
    // Each entry saved on its own into the document as it was loaded (no whole save before it), as a
    // caller saves the one entry it changed, loads back.
    {
        const xml::XmlDocumentPtr again = xml::parseXml(reinterpret_cast<const char*>(data), size);
        const SchemeItemList entriesLoaded = loadStored(*again);
        for (const SchemeItemPtr& item : entriesLoaded)
            saveEntriesAlone(again->RootElement(), item);
        expectLoadsBack(xml::printStoredFile(*again), entriesLoaded,
                        "a save of each map entry into the loaded document");
    }
    // So does each item saved on its own, an ancestor's value held in a parent's attribute included.
    {
        const xml::XmlDocumentPtr again = xml::parseXml(reinterpret_cast<const char*>(data), size);
        const SchemeItemList itemsLoaded = loadStored(*again);
        for (const SchemeItemPtr& item : itemsLoaded)
            saveItemsAlone(again->RootElement(), item);
        expectLoadsBack(xml::printStoredFile(*again), itemsLoaded, "a save of each item into the loaded document");
    }
    const std::string first = savedText(loaded);
    const SchemeItemList reloaded = expectLoadsBack(first, loaded, "a saved preferences file");
    const std::string second = savedText(reloaded);
    if (second != first) {
        std::fprintf(stderr, "a saved preferences file loads back differently:\n%s\n---\n%s", first.c_str(),
                     second.c_str());
        std::abort();
    }
    // Saved into the document it was loaded from, as an application saves its open file, the tree
    // loads back the same: nothing of the values the file held before outlives the save.
    {
        const std::string before = xml::printStoredFile(*stored);
        expectWhollyOrNot(xml::item::saveAll(stored->RootElement(), loaded), *stored, before, "a whole save");
    }
    expectLoadsBack(xml::printStoredFile(*stored), loaded, "a save into the loaded document");
    // Each entry saved on its own into that document again takes the element its load reads.
    for (const SchemeItemPtr& item : loaded)
        saveEntriesAlone(stored->RootElement(), item);
    expectLoadsBack(xml::printStoredFile(*stored), loaded, "a save of each map entry on its own");
    // The entries saved together, as a caller saves those it changed, take the same elements.
    std::vector<SchemeItemPtr> entries;
    for (const SchemeItemPtr& item : loaded)
        collectEntries(item, entries);
    {
        const std::string before = xml::printStoredFile(*stored);
        expectWhollyOrNot(xml::item::saveEntries(stored->RootElement(), entries), *stored, before, "a save of entries");
    }
    expectLoadsBack(xml::printStoredFile(*stored), loaded, "a save of the map entries together");
    return 0;
}
