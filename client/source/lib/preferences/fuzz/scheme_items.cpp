// Fuzz harness of the scheme reader and the value texts: the input is loaded as a scheme document
// (with a namespace "other" to refer into), every item is walked and its values are written, read
// back and set again; map items gain and lose an entry. The walked tree is then saved as a stored
// file and loaded into a fresh tree of the scheme, which must give back every value. The same
// input is also read as a value text of every item type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "preferences/scheme/scheme_item.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "stored_tree_difference.hpp"
#include "preferences/scheme/stored_value.hpp"

namespace {

using namespace preferences;
using namespace preferences::factory;

const SchemeNamespaces& otherNamespace() {
    static const SchemeNamespaces namespaces = [] {
        SchemeNamespaces made;
        made["other"] = *storage::tinyxml2::loadSchemeFromText(
            {}, "<other><quality><LOW>1</LOW><MEDIUM>2</MEDIUM><HIGH>3.5</HIGH></quality></other>");
        return made;
    }();
    return namespaces;
}

void walk(const SchemeItemList& topLevel, const SchemeItemPtr& item, int depth) {
    if (!item)
        return;
    const std::string text = valueToText(item->value());
    static_cast<void>(typeOfValue(item->value()));
    static_cast<void>(item->isValidValue(item->m_defaultValue));
    static_cast<void>(item->checkConstraints(item->value()));
    static_cast<void>(findItemByPath(topLevel, item->name()));
    for (const SchemeItemPtr& child : item->children()) {
        static_cast<void>(SchemeItem::defaultValue<int32_t>(item, child->name(), 0));
        static_cast<void>(SchemeItem::defaultValue<float>(item, child->name(), 0.0f));
        static_cast<void>(SchemeItem::defaultValue<std::string>(item, child->name(), std::string()));
        static_cast<void>(SchemeItem::defaultValue<std::vector<int32_t>>(item, child->name(), {}));
        if (depth < 16)
            walk(topLevel, child, depth + 1);
    }
    item->valueFromText(text);
    static_cast<void>(item->value(item->m_defaultValue));
    if (isMapType(item->typeId())) {
        if (const SchemeItemPtr entry = SchemeItem::createChildItem(item, "entry")) {
            entry->valueFromText(text);
            SchemeItem::deleteChildItem(item, static_cast<int32_t>(item->children().size()) - 1);
        }
    }
}

using test_support::firstDifference;

// The walked tree saved as a stored file and loaded into a fresh tree of the same scheme, as an
// application keeps its preferences: the file must parse and give back every value.
void expectSavedTreeLoadsBack(std::string_view scheme, const SchemeItemList& items) {
    namespace xml = storage::tinyxml2;
    ::tinyxml2::XMLDocument document(true, ::tinyxml2::PRESERVE_WHITESPACE);
    ::tinyxml2::XMLElement* root = xml::createRootNode(document, "user.xml");
    xml::item::saveAll(root, items);
    const std::string text = xml::printStoredFile(document);
    const xml::XmlDocumentPtr stored = xml::parseXml(text.data(), text.size());
    if (!stored) {
        std::fprintf(stderr, "a saved preferences file does not parse:\n%s", text.c_str());
        std::abort();
    }
    SchemeItemList fresh = *xml::loadSchemeFromText(otherNamespace(), scheme);
    xml::item::loadAll(stored->RootElement(), fresh);
    if (const std::string difference = firstDifference(items, fresh); !difference.empty()) {
        std::fprintf(stderr, "a saved preferences file loads back changed: %s\n%s", difference.c_str(), text.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto items = storage::tinyxml2::loadSchemeFromText(otherNamespace(), text)) {
        for (const SchemeItemPtr& item : *items)
            walk(*items, item, 0);
        expectSavedTreeLoadsBack(text, *items);
    }

    for (uint64_t type = IT_STRING; type <= IT_ERROR; ++type)
        static_cast<void>(valueToText(textToValue(text, static_cast<ItemTypes>(type))));
    static_cast<void>(textToVector4(text));
    static_cast<void>(typeOfVector(splitToValues(text)));
    static_cast<void>(guessTypeFromText(text));
    static_cast<void>(textToUInt64(text));
    static_cast<void>(hexTextToUInt64(text));
    return 0;
}
