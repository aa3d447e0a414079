// Saving an item tree's values into a preferences document and loading them back.
#include <algorithm>
#include <cstring>

#include "cstdrq/guard.hpp"
#include "preferences/scheme/factory_common.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "preferences_log.hpp"

namespace preferences::storage::tinyxml2::item {

using namespace factory;

namespace {

// The branch an item is written to. An item of the scheme's attributes belongs to its parent's
// element, so it follows the storage handed down; any other item has its own storage unless it
// has none.
StorageTypes storageOf(const SchemeItem& item, StorageTypes handedDown) {
    if (item.m_isAttribute && !item.m_declaredAsAttribute)
        return handedDown;
    return item.m_storage == ST_UNDEFINED ? handedDown : item.m_storage;
}

// Appends a name to the path for a scope.
class PathScope {
public:
    PathScope(std::vector<std::string>& path, const std::string& name) : m_path(path) { m_path.push_back(name); }
    ~PathScope() { m_path.pop_back(); }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

private:
    std::vector<std::string>& m_path;
};

// Whether the stored text of a value must name the value's type to read back as the same kind: an
// array always (its words do not tell an empty array, nor texts that read as numbers), any other
// value when the text the reader sees, trimmed, would be taken for another kind.
bool needsTypeName(const std::any& value, const std::string& text) {
    const ItemTypes type = typeOfValue(value);
    if (!value.has_value())
        return false;
    if (isVectorType(type))
        return true;
    const std::string seen = trimmedText(text.c_str());
    return !seen.empty() && (!isBasicType(type) || guessTypeFromText(seen) != type);
}

// An empty text is written as no text node at all, which reads back the same and keeps the
// printer's indentation of the element's children.
void setElementText(::tinyxml2::XMLElement* element, const std::string& text) {
    if (!text.empty()) {
        element->SetText(text.c_str());
        return;
    }
    ::tinyxml2::XMLNode* first = element->FirstChild();
    if (first != nullptr && first->ToText() != nullptr)
        element->DeleteChild(first);
}

// The one writer of a value into an element (an item's own element or a map entry's "data"
// element): its text, and its type's name where the text alone would not tell it.
void setElementValue(::tinyxml2::XMLElement* element, const std::any& value) {
    const std::string text = valueToText(value);
    if (needsTypeName(value, text))
        element->SetAttribute("type", getTypeName(typeOfValue(value)).c_str());
    else
        element->DeleteAttribute("type");
    setElementText(element, text);
}

void removeChildElements(::tinyxml2::XMLElement* element, const char* name) {
    while (::tinyxml2::XMLElement* child = element->FirstChildElement(name))
        element->DeleteChild(child);
}

// The types a map entry's "data" element can carry and read back: the basic values (their map
// forms too) and arrays of one kind.
bool isStorableEntryType(ItemTypes type) { return isBasicType(type) || isMapValueType(type) || isVectorType(type); }

// Every entry of a map is written, as a "data" element holding its key as an attribute, whatever its
// value: the key is outside text (any characters, not an XML name), and loadMap reads entries only
// from "data" elements. A value whose text does not tell its type (an array, a text that reads as
// a number) names its type.
void saveMapEntry(::tinyxml2::XMLElement* container, const SchemeItemPtr& entry) {
    ::tinyxml2::XMLElement* element = childElement(container, "data", false);
    if (element == nullptr)
        return;
    element->SetAttribute("key", entry->m_name.c_str());
    setElementValue(element, entry->m_value);
}

} // namespace

bool mustSave(const SchemeItemPtr& item) {
    if (!item)
        return false;
    if (!item->m_constraints.empty() || item->m_validator)
        return true;
    if (!item->m_isAttribute && item->m_value.has_value() && isMapValueType(item->m_typeId))
        return true;
    if (item->m_declaredAsAttribute && item->m_value.has_value())
        return true;
    return !isEqual(item->m_value, item->m_defaultValue);
}

void saveAll(::tinyxml2::XMLNode* root, const SchemeItemPtr& item) {
    std::vector<std::string> path;
    save(root, ST_LOCAL, path, item);
}

namespace {

// The element of the storage branch and the path, made where missing; null when none results.
::tinyxml2::XMLElement* pathElement(::tinyxml2::XMLNode* root, StorageTypes storage,
                                    const std::vector<std::string>& path) {
    ::tinyxml2::XMLElement* current = storageElement(root, storage);
    for (const std::string& name : path) {
        current = childElement(current, name.c_str(), true);
        if (current == nullptr)
            return nullptr;
    }
    return current;
}

// Whether the child is one of the item's map entries: a map keeps them as its last children.
bool isMapEntryOf(const SchemeItem& item, const SchemeItemPtr& child) {
    if (!isMapType(item.m_typeId))
        return false;
    const size_t entries = std::min<uint64_t>(item.m_mapSize, item.m_children.size());
    return std::find(item.m_children.end() - static_cast<std::ptrdiff_t>(entries), item.m_children.end(), child) !=
           item.m_children.end();
}

} // namespace

void save(::tinyxml2::XMLNode* root, StorageTypes storage, std::vector<std::string>& path, const SchemeItemPtr& item) {
    if (root == nullptr || !item)
        return;
    const StorageTypes used = storageOf(*item, storage);
    if (!mustSave(item)) {
        saveChildren(root, used, path, item, item->m_children);
        return;
    }

    ::tinyxml2::XMLElement* current = pathElement(root, used, path);
    if (current == nullptr)
        return;

    const bool childrenWritten = std::any_of(item->m_children.begin(), item->m_children.end(),
                                             [](const SchemeItemPtr& child) { return mustSave(child); });
    if (!childrenWritten && (item->m_isAttribute || !item->m_constraints.empty())) {
        current->SetAttribute(item->m_name.c_str(), valueToText(item->m_value).c_str());
        return;
    }

    if (isMapValueType(item->m_typeId)) {
        // An entry saved on its own (not through its map) has the same form.
        saveMapEntry(current, item);
        return;
    }
    ::tinyxml2::XMLElement* element = childElement(current, item->m_name.c_str(), true);
    if (element == nullptr)
        return;

    if (!isMapType(item->m_typeId)) {
        setElementValue(element, item->m_value);
        saveChildren(root, used, path, item, item->m_children);
        return;
    }
    // The entries written before (an earlier save into the same document, or a loaded file) are
    // replaced, so each entry stands in the file once and removed entries leave it.
    removeChildElements(element, "data");
    const size_t entries = std::min<uint64_t>(item->m_mapSize, item->m_children.size());
    for (const SchemeItemPtr& entry :
         std::span<const SchemeItemPtr>(item->m_children).subspan(item->m_children.size() - entries))
        saveMapEntry(element, entry);
}

void saveChildren(::tinyxml2::XMLNode* root, StorageTypes storage, std::vector<std::string>& path,
                  const SchemeItemPtr& item, std::span<const SchemeItemPtr> children) {
    const PathScope scope(path, item->m_name);
    for (const SchemeItemPtr& child : children) {
        if (!child || !isMapEntryOf(*item, child)) {
            save(root, storage, path, child);
            continue;
        }
        // A map that carries no value of its own still writes its entries, in their one form.
        if (::tinyxml2::XMLElement* container = pathElement(root, storageOf(*child, storage), path))
            saveMapEntry(container, child);
    }
}

void loadAll(const ::tinyxml2::XMLElement* element, const SchemeItemList& items) {
    if (element == nullptr)
        return;
    for (const SchemeItemPtr& item : items)
        load(element, item);
}

bool load(const ::tinyxml2::XMLNode* parent, const SchemeItemPtr& item) {
    if (parent == nullptr || !item)
        return false;
    if (const ::tinyxml2::XMLElement* element = parent->FirstChildElement(item->m_name.c_str())) {
        // A map's value is the descriptor of its entries, which no save writes: a text in its
        // element is not read over it.
        if (!isMapType(item->m_typeId))
            loadText(element, item);
        for (const SchemeItemPtr& child : item->m_children)
            load(element, child);
        if (isMapType(item->m_typeId))
            loadMap(element, item);
    } else if (const ::tinyxml2::XMLElement* parentElement = parent->ToElement()) {
        item->valueFromText(trimmedText(parentElement->Attribute(item->m_name.c_str())));
    }
    return true;
}

void loadText(const ::tinyxml2::XMLElement* element, const SchemeItemPtr& item) {
    if (element == nullptr || !item)
        return;
    const std::string text = trimmedText(element->GetText());
    // An empty text changes nothing, as stored files expect, except where the element names an
    // array type: then it is the empty array the item held when it was saved.
    const ItemTypes declared =
        TypeNameSearchEngine::instance().getType(toUpperCopy(attributeText(element, "type").c_str()));
    if (text.empty() && isVectorType(declared) && isVectorType(item->m_typeId))
        item->value(storedTextToValue(text, item->m_typeId));
    else
        item->valueFromText(text);
}

void loadMap(const ::tinyxml2::XMLElement* element, const SchemeItemPtr& item) {
    ZQ_GUARD;
    if (element == nullptr || !item)
        return;
    // Loading the same file again gives the same entries, not a second copy of each.
    while (item->m_mapSize > 0)
        SchemeItem::deleteChildItem(item, static_cast<int32_t>(item->m_children.size() - 1));
    for (const ::tinyxml2::XMLElement* data = element->FirstChildElement("data"); data != nullptr;
         data = data->NextSiblingElement("data")) {
        const ::tinyxml2::XMLAttribute* key = data->FindAttribute("key");
        if (key == nullptr)
            continue;
        const std::string name = trimmedText(key->Value());
        if (name.empty() || name.find('.') != std::string::npos) {
            detail::logOther(ZQ::LogLevel::WARNING, "The map entry key '%s' of '%s' is not a valid name; skipped\n",
                             name, item->m_name);
            continue;
        }
        // A value of a kind no entry can hold (a map, a four-component vector, a constraint) would
        // not be written back as it was read: it is refused. Type names the system does not know
        // read the text as it stands.
        const std::string typeText = attributeText(data, "type");
        const ItemTypes type = TypeNameSearchEngine::instance().getType(toUpperCopy(typeText.c_str()));
        if (!typeText.empty() && type != IT_UNKNOWN && !isStorableEntryType(type)) {
            detail::logOther(ZQ::LogLevel::ERROR,
                             "The map entry '%s' of '%s' has the type '%s', which a map entry cannot hold; skipped\n",
                             name, item->m_name, typeText);
            continue;
        }
        const SchemeItemPtr entry = SchemeItem::createChildItem(item, name);
        // An entry saved with an empty text (a text of blanks or none) takes the map's default, as an
        // item's empty text leaves its default.
        const std::any value = elementToValue(data);
        entry->value(value.has_value() ? value : entry->m_defaultValue);
        entry->determinateTypeId();
    }
}

} // namespace preferences::storage::tinyxml2::item
