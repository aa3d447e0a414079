// Scheme items: loading from tinyxml2 elements and attributes, constraints and validators, map
// entries, path lookup, the value setter and the typed default readers.
#include "preferences/scheme/scheme_item.hpp"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/string_utils.hpp"
#include "cstdrq/zstring_view.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "preferences/scheme/stored_value.hpp"
#include "preferences_log.hpp"

namespace preferences {

using namespace factory;

namespace {

bool isNamed(const char* text, const char* name) { return text != nullptr && std::strcmp(text, name) == 0; }

StorageTypes storageFromText(const char* text) {
    if (isNamed(text, "remote"))
        return ST_REMOTE;
    if (isNamed(text, "local"))
        return ST_LOCAL;
    return ST_UNDEFINED;
}

// Reports a default that cannot be read as the asked type.
void refuseDefault(std::string_view name, const std::any& value, const char* wanted) {
    if (!value.has_value()) {
        detail::logOther(ZQ::LogLevel::ERROR, "The '%s' setting has no default value of type %s\n", std::string(name),
                         wanted);
    } else {
        detail::logOther(ZQ::LogLevel::ERROR, "The default value '%s' of the '%s' setting is not of type %s\n",
                         valueToText(value), std::string(name), wanted);
    }
}

// The value as a 32-bit int when it is one or a real with an integral value in range.
bool exactInt(const std::any& value, int32_t& out) {
    if (const auto* i = std::any_cast<int32_t>(&value)) {
        out = *i;
        return true;
    }
    double real = 0.0;
    if (const auto* f = std::any_cast<float>(&value))
        real = *f;
    else if (const auto* d = std::any_cast<double>(&value))
        real = *d;
    else
        return false;
    if (!(std::trunc(real) == real && real >= std::numeric_limits<int32_t>::min() &&
          real <= std::numeric_limits<int32_t>::max()))
        return false;
    out = static_cast<int32_t>(real);
    return true;
}

bool readDefault(const std::any& value, int32_t& out) { return exactInt(value, out); }

bool readDefault(const std::any& value, float& out) {
    if (const auto* f = std::any_cast<float>(&value)) {
        out = *f;
        return true;
    }
    if (const auto* d = std::any_cast<double>(&value)) {
        out = static_cast<float>(*d);
        return true;
    }
    if (const auto* i = std::any_cast<int32_t>(&value)) {
        const auto narrowed = static_cast<float>(*i);
        if (static_cast<double>(narrowed) != static_cast<double>(*i))
            return false;
        out = narrowed;
        return true;
    }
    return false;
}

bool readDefault(const std::any& value, std::string& out) {
    if (value.type() == typeid(std::string) || value.type() == typeid(std::string_view) ||
        value.type() == typeid(ZQ::zstring_view) || value.type() == typeid(int32_t) || value.type() == typeid(bool)) {
        out = valueToText(value);
        return true;
    }
    return false;
}

bool readDefault(const std::any& value, std::vector<int32_t>& out) {
    if (const auto* ints = std::any_cast<std::vector<int32_t>>(&value)) {
        out = *ints;
        return true;
    }
    int32_t single = 0;
    if (exactInt(value, single)) {
        out = {single};
        return true;
    }
    if (const auto* floats = std::any_cast<std::vector<float>>(&value)) {
        std::vector<int32_t> converted;
        for (const float element : *floats) {
            if (!exactInt(element, single))
                return false;
            converted.push_back(single);
        }
        out = std::move(converted);
        return true;
    }
    return false;
}

template <typename T>
const char* wantedTypeName() {
    if constexpr (std::is_same_v<T, int32_t>)
        return "Integer";
    else if constexpr (std::is_same_v<T, float>)
        return "Float";
    else if constexpr (std::is_same_v<T, std::string>)
        return "String";
    else
        return "VectorInteger";
}

} // namespace

const SchemeItemList& emptyItemList() {
    static const SchemeItemList& empty = *new SchemeItemList();
    return empty;
}

SchemeItem::SchemeItem(Made, std::string name) : m_name(std::move(name)) {}

// ---- loading ------------------------------------------------------------------------------------

namespace {

// The one form in which a value meets a constraint list: the text a stored file holds of it (a text
// without the blanks around it, which no file keeps). The setter's typed value, the scheme's
// default and a text a load reads all pass through it, so none of them selects by its kind. Nothing
// for no value or one no file can carry.
std::optional<std::string> selectionText(const std::any& value) {
    if (!value.has_value())
        return std::nullopt;
    std::any owned = ownedValue(value);
    if (auto* text = std::any_cast<std::string>(&owned)) {
        trimWhitespace(*text);
        return std::move(*text);
    }
    std::string reason;
    std::optional<StoredValue> stored = encodeStoredValue(owned, reason);
    if (!stored)
        return std::nullopt;
    return std::move(stored->text);
}

} // namespace

std::shared_ptr<const ConstraintSet> ConstraintSet::of(const DeclaredItems& declared) {
    if (declared.items().empty())
        return nullptr;
    auto set = std::make_shared<ConstraintSet>();
    set->m_items = declared.items();
    for (size_t i = 0; i < set->m_items.size(); ++i) {
        const SchemeItemPtr& item = set->m_items[i];
        set->m_first.try_emplace(item->name(), i);
        if (std::optional<std::string> text = selectionText(item->value()))
            set->m_byText.try_emplace(std::move(*text), i);
    }
    return set;
}

const SchemeItemPtr* ConstraintSet::named(std::string_view name) const {
    const auto found = m_first.find(name);
    return found != m_first.end() ? &m_items[found->second] : nullptr;
}

const SchemeItemPtr* ConstraintSet::select(const std::any& candidate) const {
    const std::optional<std::string> text = selectionText(candidate);
    if (!text)
        return nullptr;
    if (const SchemeItemPtr* byName = named(*text))
        return byName;
    const auto found = m_byText.find(*text);
    return found != m_byText.end() ? &m_items[found->second] : nullptr;
}

// The state of one scheme load, handed down its walk: the namespaces and the items declared so far
// at the top level, which constraints references are resolved in, and the name index of each
// namespace's top-level items, made the first time a reference names it.
struct SchemeItem::Load {
    const SchemeNamespaces& namespaces;
    const DeclaredItems* declared = nullptr;
    const SchemeItemList* topLevel = nullptr;
    std::unordered_map<std::string, std::unordered_map<std::string_view, SchemeItemPtr>> indexes;
    // The depth of the items being made: 1 for those of the list loaded, one more below each item.
    size_t depth = 1;

    // The first item of the name in a list, through the list's index.
    SchemeItemPtr first(const std::string& space, const SchemeItemList& items, const std::string& name) {
        auto [index, made] = indexes.try_emplace(space);
        if (made) {
            for (const SchemeItemPtr& item : items) {
                if (item)
                    index->second.try_emplace(item->name(), item);
            }
        }
        const auto found = index->second.find(name);
        return found != index->second.end() ? found->second : nullptr;
    }

    // The constraints a reference ("namespace:a.b" or "a.b") names: the declared children of the
    // item at the path, as the scheme made them; null when there is no such item. Only what was
    // fixed when the referred items were made is read, never a value or a map's entries, which a
    // load of another tree may be writing.
    ConstraintSetPtr resolve(std::string reference) {
        trimWhitespace(reference);
        const size_t colon = reference.find(':');
        const std::string space = colon == std::string::npos ? std::string() : reference.substr(0, colon);
        std::string path = colon == std::string::npos ? reference : reference.substr(colon + 1);
        if (path.empty())
            return nullptr;
        const std::string whole = path;
        const auto nextSegment = [&path] {
            std::string segment = popToken(path, '.');
            return segment.empty() ? std::exchange(path, std::string()) : segment;
        };
        SchemeItemPtr found;
        if (!space.empty()) {
            const auto list = namespaces.find(space);
            if (list == namespaces.end()) {
                detail::logOther(ZQ::LogLevel::ERROR, "The '%s' namespace not found for '%s'\n", space, whole);
                return nullptr;
            }
            found = first(space, list->second, nextSegment());
        } else if (declared != nullptr) {
            found = declared->find(nextSegment());
        } else if (topLevel != nullptr) {
            found = first(std::string(), *topLevel, nextSegment());
        }
        while (found && !path.empty()) {
            const SchemeItemPtr* child = found->m_declared ? found->m_declared->named(nextSegment()) : nullptr;
            found = child != nullptr ? *child : nullptr;
        }
        return found ? found->m_declared : nullptr;
    }
};

SchemeItemList SchemeItem::loadList(Load& load, DeclaredItems& items, const tinyxml2::XMLElement* element,
                                    bool inConstraints) {
    for (const tinyxml2::XMLElement* child = element != nullptr ? element->FirstChildElement() : nullptr;
         child != nullptr; child = child->NextSiblingElement()) {
        if (!isNamed(child->Name(), "constraints"))
            items.append(loadFromTag(load, child, inConstraints));
    }
    return std::move(items).take();
}

SchemeItemList SchemeItem::loadChildren(const SchemeNamespaces& namespaces, const SchemeItemList& topLevel,
                                        const tinyxml2::XMLElement* element, bool inConstraints) {
    ZQ_GUARD;
    DeclaredItems items(nullptr, inConstraints ? DeclaredItems::CONSTRAINTS : DeclaredItems::CHILDREN);
    Load load{namespaces, nullptr, nullptr, {}};
    load.topLevel = &topLevel;
    return loadList(load, items, element, inConstraints);
}

SchemeItemList SchemeItem::loadTopLevel(const SchemeNamespaces& namespaces, const tinyxml2::XMLElement* root) {
    ZQ_GUARD;
    // Each item is loaded against the items before it, so a reference without a namespace finds
    // the items declared earlier in the same scheme.
    DeclaredItems items(nullptr);
    Load load{namespaces, nullptr, nullptr, {}};
    load.declared = &items;
    return loadList(load, items, root, false);
}

SchemeItemPtr SchemeItem::loadFromTag(Load& load, const tinyxml2::XMLElement* element, bool inConstraints) {
    ZQ_GUARD;
    if (element == nullptr)
        return nullptr;
    auto item = std::make_shared<SchemeItem>(Made(), element->Name());
    item->m_inConstraints = inConstraints;
    item->m_depth = load.depth;
    // The items made below this one lie one deeper, until it is made.
    struct Deeper {
        size_t& depth;
        explicit Deeper(size_t& d) : depth(++d) {}
        ~Deeper() { --depth; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;
    } const deeper(load.depth);
    if (isNamed(element->Attribute("isAttribute"), "TRUE")) {
        item->m_isAttribute = true;
        item->m_declaredAsAttribute = true;
    }
    item->m_storage = storageFromText(element->Attribute("storage"));

    // An element without a value leaves the item without one.
    if (std::any declared = storage::tinyxml2::elementToValue(element); declared.has_value())
        item->value(declared);
    if (const auto* map = std::any_cast<ItemMap>(&item->m_value)) {
        item->m_typeId = map->first == IT_INTEGER ? IT_MAP_KEY_INTEGER : IT_MAP_KEY_STRING;
        if (const tinyxml2::XMLAttribute* defaultAttribute = element->FindAttribute("defaultValue")) {
            item->m_defaultValue = textToValue(storage::tinyxml2::trimmedText(defaultAttribute->Value()),
                                               static_cast<ItemTypes>(map->second));
            // The default is every entry's default: one no entry could take is no default of theirs.
            SchemeItem entry(Made(), item->name());
            entry.m_typeId = IT_MAP_VALUE;
            entry.m_isMapEntry = true;
            std::string reason;
            if (item->m_defaultValue.has_value() && !entry.acceptsValue(item->m_defaultValue, reason)) {
                detail::logOther(ZQ::LogLevel::WARNING,
                                 "The default value of the map '%s' is refused: %s; its entries have no default\n",
                                 item->name(), reason);
                item->m_defaultValue.reset();
            }
        }
    } else {
        item->m_defaultValue = item->m_value;
    }

    DeclaredItems children(item.get());
    for (const tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        const char* name = attribute->Name();
        if (isNamed(name, "isAttribute") || isNamed(name, "storage"))
            continue;
        // A reference makes no item: it shares the referred item's children.
        if (isNamed(name, "constraints")) {
            item->m_constraints = load.resolve(attribute->Value());
            continue;
        }
        if (SchemeItemPtr child = loadFromAttr(attribute, inConstraints)) {
            child->m_depth = item->m_depth + 1;
            children.append(std::move(child));
        }
    }

    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (isNamed(child->Name(), "constraints")) {
            // A list of constraints is checked as every list of items is: a second constraint of a
            // name would be read as the first wherever the name is stored.
            DeclaredItems constraints(item.get(), DeclaredItems::CONSTRAINTS);
            for (const tinyxml2::XMLElement* constraint = child->FirstChildElement(); constraint != nullptr;
                 constraint = constraint->NextSiblingElement()) {
                if (!isNamed(constraint->Name(), "constraints"))
                    constraints.append(loadFromTag(load, constraint, true));
            }
            item->m_constraints = ConstraintSet::of(constraints);
            item->m_validator = loadValidator(child);
            continue;
        }
        children.append(loadFromTag(load, child, inConstraints));
    }
    item->m_declared = ConstraintSet::of(children);
    item->m_children = std::move(children).take();
    for (const SchemeItemPtr& child : item->children())
        adopt(item, child);

    item->determinateTypeId();
    // The scheme's value of a constrained item is read as every value set into it is, now that its
    // constraints are known: it holds the name of the constraint the value selects, or no value
    // when it selects none (the scheme's text stays its default).
    if (!storage::tinyxml2::item::holdsEntries(*item) && !item->constraints().empty()) {
        const std::any declared = std::exchange(item->m_value, std::any());
        if (declared.has_value() && !item->value(declared))
            detail::logOther(ZQ::LogLevel::WARNING,
                             "The value '%s' of the preferences scheme item '%s' selects none of its constraints; it "
                             "holds no value\n",
                             valueToText(declared), item->name());
    }
    return item;
}

void DeclaredItems::append(SchemeItemPtr item) {
    ZQ_GUARD;
    if (!item)
        return;
    // Where a stored file keeps the item's value decides what it could not keep apart.
    const bool nameTaken = m_names.contains(item->name());
    // A constraint is never written: only its name must be its own in the list.
    const char* problem = m_list == CONSTRAINTS
                              ? (nameTaken ? "a second constraint of that name" : nullptr)
                              : storage::tinyxml2::item::placeProblem(*item, m_parent, nameTaken, m_attributes);
    if (problem != nullptr) {
        detail::logOther(ZQ::LogLevel::WARNING, "The preferences scheme item '%s' in '%s' is %s; it is left out\n",
                         item->name(), m_parent != nullptr ? m_parent->name() : std::string(), problem);
        return;
    }
    if (storage::tinyxml2::item::writesParentAttribute(*item))
        ++m_attributes;
    m_names.emplace(item->name(), m_items.size());
    m_items.push_back(std::move(item));
}

SchemeItemPtr DeclaredItems::find(std::string_view name) const {
    const auto found = m_names.find(std::string(name));
    return found != m_names.end() ? m_items[found->second] : nullptr;
}

SchemeItemPtr SchemeItem::loadFromAttr(const tinyxml2::XMLAttribute* attribute, bool inConstraints) {
    ZQ_GUARD;
    if (attribute == nullptr || isNamed(attribute->Name(), "type"))
        return nullptr;
    auto item = std::make_shared<SchemeItem>(Made(), attribute->Name());
    item->m_inConstraints = inConstraints;
    item->m_isAttribute = true;
    item->value(storage::tinyxml2::attributeToValue(attribute));
    item->m_defaultValue = item->m_value;
    item->determinateTypeId();
    return item;
}

void SchemeItem::determinateTypeId() {
    ZQ_GUARD;
    if (m_typeId == IT_UNKNOWN)
        m_typeId = m_inConstraints ? IT_CONSTRAINT : typeOfValue(m_value);
    else if (m_typeId == IT_MAP_VALUE)
        m_typeId = basicTypeToMapType(typeOfValue(m_value));
}

// ---- values -------------------------------------------------------------------------------------

namespace {

// The value as a stored file gives it back; the value itself when it has no stored form.
std::any storedRoundTrip(const std::any& value) {
    std::string reason;
    const std::optional<StoredValue> stored = encodeStoredValue(value, reason);
    if (!stored)
        return value;
    std::any back = decodeStoredValue(stored->text, stored->kind);
    return back.has_value() ? back : value;
}

// The value's stored form, or none with the reason why it cannot be stored.
std::optional<StoredValue> storedForm(const std::any& value, std::string& reason) {
    std::optional<StoredValue> stored = encodeStoredValue(value, reason);
    if (!stored)
        reason += ", which cannot be stored";
    return stored;
}

} // namespace

bool SchemeItem::value(const std::any& newValue) {
    ZQ_GUARD;
    // A map holds only the descriptor of its entries, whatever constraints the scheme gave it.
    if (!storage::tinyxml2::item::holdsEntries(*this) && !constraints().empty()) {
        // A constrained item stores the name of the constraint item the value selects.
        const SchemeItemPtr match = checkConstraints(newValue);
        if (!match)
            return false;
        const std::any candidate = match->name();
        if (isEqual(candidate, m_value))
            return false;
        m_value = candidate;
        determinateTypeId();
        return true;
    }
    std::any held = ownedValue(newValue);
    if (auto* text = std::any_cast<std::string>(&held))
        trimWhitespace(*text);
    // A value the item could not load back as it is would come back changed or not at all after a
    // save: it is refused here, where every value is set, and the item keeps the value it has.
    std::string reason;
    if (!acceptsValue(held, reason)) {
        detail::logOther(ZQ::LogLevel::ERROR, "The '%s' setting refuses %s\n", m_name, reason);
        return false;
    }
    // The validator also takes the value as a stored file gives it back (reals rounded to their
    // stored text): a value it would refuse on the next load is refused now.
    if (m_validator && (!m_validator->check(held) || !m_validator->check(storedRoundTrip(held))))
        return false;
    // A value whose stored text is the one held is no change; one a tolerance apart with another
    // text is, or a save would write the old text.
    if (sameStoredText(held, m_value))
        return false;
    m_value = std::move(held);
    determinateTypeId();
    return true;
}

bool SchemeItem::acceptsValue(const std::any& candidate, std::string& reason) const {
    ZQ_GUARD;
    const bool isMap = candidate.type() == typeid(ItemMap);
    // What a value may be follows where a stored file keeps it.
    using storage::tinyxml2::item::ValueForm;
    switch (storage::tinyxml2::item::placeOf(*this, ST_UNDEFINED).form) {
    case ValueForm::MAP:
        // A map holds the descriptor of its entries, never nothing: its value is not read from a file.
        if (isMap)
            return true;
        reason = "a value that is no map descriptor, as a map";
        return false;
    case ValueForm::ENTRY:
        // An entry saved without a value loads back without one. An entry's "data" element names
        // the kind of a basic value or a typed array; once it holds one, the entry holds values of
        // that kind.
        if (m_typeId == IT_MAP_VALUE)
            return newEntryTakes(candidate, reason);
        if (!candidate.has_value())
            return true;
        break;
    case ValueForm::ELEMENT:
    case ValueForm::ATTRIBUTE:
        // An element or attribute without a value is read as no change: the item would come back
        // holding what it held before, its default on a fresh load.
        if (!candidate.has_value()) {
            reason = "no value, which a stored file cannot hold for it";
            return false;
        }
        break;
    case ValueForm::NOWHERE:
        // Never written nor read: the kind attribute of its parent's value.
        if (!candidate.has_value())
            return true;
        break;
    }
    if (isMap) {
        // Only an item a scheme is making, not typed yet, takes a descriptor (and becomes a map).
        if (m_typeId == IT_UNKNOWN)
            return true;
        reason = "a map descriptor, which only a map holds";
        return false;
    }
    const std::optional<StoredValue> stored = storedForm(candidate, reason);
    if (!stored)
        return false;
    const bool untyped = m_typeId == IT_UNKNOWN || m_typeId == IT_CONSTRAINT ||
                         (m_typeId == IT_STRING && !m_defaultValue.has_value() && !m_isAttribute);
    if (untyped)
        return true;
    const ItemTypes held = unnamedTextKind();
    if (held == IT_UNKNOWN || stored->kind == held)
        return true;
    reason = "a value of the kind " + getTypeName(stored->kind) + ", as it holds " + getTypeName(held) + " values";
    return false;
}

bool SchemeItem::newEntryTakes(const std::any& candidate, std::string& reason) {
    if (!candidate.has_value())
        return true;
    if (candidate.type() == typeid(ItemMap)) {
        reason = "a map descriptor, which only a map holds";
        return false;
    }
    const std::optional<StoredValue> stored = storedForm(candidate, reason);
    if (!stored)
        return false;
    if (isBasicType(stored->kind) || isVectorType(stored->kind))
        return true;
    reason = "a value of the kind " + getTypeName(stored->kind) + ", which a map entry cannot hold";
    return false;
}

bool SchemeItem::reloadEntry(const std::any& stored) {
    std::string reason;
    if (!m_isMapEntry || !newEntryTakes(stored, reason))
        return false;
    std::any held = ownedValue(stored);
    if (auto* text = std::any_cast<std::string>(&held))
        trimWhitespace(*text);
    m_value = std::move(held);
    m_typeId = IT_MAP_VALUE;
    if (m_value.has_value())
        determinateTypeId();
    return true;
}

ItemTypes SchemeItem::unnamedTextKind() const {
    // A constrained item holds the name of the constraint its value selects, whatever its type.
    if (!constraints().empty())
        return IT_STRING;
    if (m_typeId >= IT_MAP_STRING && m_typeId <= IT_MAP_BOOLEAN)
        return static_cast<ItemTypes>(m_typeId - IT_MAP_STRING);
    return isStoredKind(m_typeId) ? m_typeId : IT_UNKNOWN;
}

void SchemeItem::valueFromText(std::string_view text) {
    ZQ_GUARD;
    if (text.empty())
        return;
    if (m_typeId == IT_UNKNOWN)
        m_typeId = guessTypeFromText(text);
    const ItemTypes kind = unnamedTextKind();
    const std::any converted = kind == IT_UNKNOWN ? storedTextToValue(text, m_typeId) : decodeStoredValue(text, kind);
    // A refused array text has been reported; the item keeps the value it has.
    if (!converted.has_value())
        return;
    value(converted);
}

bool SchemeItem::isValidValue(const std::any& candidate) const {
    ZQ_GUARD;
    if (!constraints().empty())
        return checkConstraints(candidate) != nullptr;
    return !m_validator || m_validator->check(candidate);
}

SchemeItemPtr SchemeItem::checkConstraints(const std::any& candidate) const {
    ZQ_GUARD;
    const SchemeItemPtr* match = m_constraints ? m_constraints->select(candidate) : nullptr;
    return match != nullptr ? *match : nullptr;
}

// ---- map entries and lookups --------------------------------------------------------------------

SchemeItemPtr SchemeItem::createChildItem(const SchemeItemPtr& parent, const std::string& name) {
    ZQ_GUARD;
    RQ_ASSERT(parent != nullptr);
    RQ_ASSERT_MSG(!name.empty(), "Child name shouldn't be empty.");
    RQ_ASSERT_MSG(name.find('.') == std::string::npos, "Child name shouldn't have a dot symbol: '.'");
    RQ_ASSERT_MSG(entryKeyProblem(name) == nullptr, "Child name shouldn't have a zero character.");
    // Entries live in their map's element, one "data" element a key: an entry of another item, or
    // a second entry of a key, would be written where no load reads it.
    if (!storage::tinyxml2::item::holdsEntries(*parent)) {
        detail::logOther(ZQ::LogLevel::ERROR, "The '%s' setting is no map; it takes no entry '%s'\n", parent->name(),
                         name);
        return nullptr;
    }
    if (const char* refusal = parent->entryRefusal(name)) {
        detail::logOther(ZQ::LogLevel::ERROR, "The map '%s' takes no entry '%s': %s\n", parent->name(), name, refusal);
        return nullptr;
    }

    // The room deleted children left before the first goes once it is as large as what follows it,
    // so it costs each append at most one move on average.
    if (parent->m_firstChild > 0 && parent->m_firstChild >= parent->m_children.size() - parent->m_firstChild) {
        parent->m_children.erase(parent->m_children.begin(),
                                 parent->m_children.begin() + static_cast<std::ptrdiff_t>(parent->m_firstChild));
        parent->m_firstChild = 0;
    }
    auto child = std::make_shared<SchemeItem>(Made(), name);
    child->m_depth = parent->m_depth + 1;
    child->m_storage = parent->storage();
    child->m_defaultValue = parent->m_defaultValue;
    child->m_typeId = IT_MAP_VALUE;
    child->m_isMapEntry = true;
    adopt(parent, child);
    parent->m_children.push_back(child);
    parent->m_entryKeys.emplace(name, child);
    return child;
}

void SchemeItem::adopt(const SchemeItemPtr& parent, const SchemeItemPtr& child) {
    child->m_parent = parent;
    child->m_hasParent = true;
}

size_t SchemeItem::entryCount() const { return m_entryKeys.size(); }

const char* SchemeItem::entryRefusal(const std::string& key) const {
    if (const char* problem = entryKeyProblem(key))
        return problem;
    // A declared child of the map lies apart in the file (an attribute, or an element of another
    // name than the entries' "data"), so its name is a key like any other.
    if (m_entryKeys.contains(key))
        return "it holds an entry of that key already";
    return nullptr;
}

const char* SchemeItem::entryKeyProblem(std::string_view name) {
    if (name.empty())
        return "it is empty";
    if (name.find('.') != std::string_view::npos)
        return "it holds a '.'";
    if (name.find('\0') != std::string_view::npos)
        return "it holds a zero character";
    return nullptr;
}

void SchemeItem::deleteChildItem(const SchemeItemPtr& parent, int32_t index) {
    ZQ_GUARD;
    RQ_ASSERT(parent != nullptr);
    RQ_ASSERT_MSG(parent->entryCount() > 0, "Sequence count should be greater than zero.");
    const int64_t position = index;
    const auto count = static_cast<int64_t>(parent->children().size());
    RQ_ASSERT_MSG(position >= 0 && position < count, "Children size should be greater than index.");
    // Only an entry goes, and its key is free again: a declared child is part of the map's scheme.
    const SchemeItemPtr& child = parent->children()[static_cast<size_t>(position)];
    using storage::tinyxml2::item::ValueForm;
    switch (child ? storage::tinyxml2::item::placeOf(*child, ST_UNDEFINED).form : ValueForm::NOWHERE) {
    case ValueForm::ENTRY:
        // The entry leaves with its link: a handle a caller keeps has no place in the document any
        // more, and a save of it is refused as that of an entry whose map has gone.
        child->m_parent.reset();
        parent->m_entryKeys.erase(child->name());
        parent->eraseChild(static_cast<size_t>(position));
        return;
    case ValueForm::ELEMENT:
    case ValueForm::ATTRIBUTE:
    case ValueForm::MAP:
    case ValueForm::NOWHERE:
        detail::logOther(ZQ::LogLevel::ERROR, "The map '%s' keeps its declared item '%s'; only entries are deleted\n",
                         parent->name(), child ? child->name() : std::string());
        return;
    }
}

const SchemeItemPtr& SchemeItem::childAt(size_t position) const {
    RQ_ASSERT_MSG(position < m_children.size() - m_firstChild, "Child index should be below the children size.");
    return m_children[m_firstChild + position];
}

void SchemeItem::eraseChild(size_t position) {
    SchemeItemList& list = m_children;
    const size_t count = list.size() - m_firstChild;
    const auto at = list.begin() + static_cast<std::ptrdiff_t>(m_firstChild + position);
    if (position < count - 1 - position) {
        const auto first = list.begin() + static_cast<std::ptrdiff_t>(m_firstChild);
        std::move_backward(first, at, at + 1);
        first->reset();
        ++m_firstChild;
    } else {
        list.erase(at);
    }
    if (m_firstChild == list.size()) {
        list.clear();
        m_firstChild = 0;
    }
}

SchemeItemPtr SchemeItem::Children::find(std::string_view name) const {
    if (m_item->m_declared) {
        if (const SchemeItemPtr* declared = m_item->m_declared->named(name))
            return *declared;
    }
    const auto entry = m_item->m_entryKeys.find(std::string(name));
    return entry != m_item->m_entryKeys.end() ? entry->second : nullptr;
}

SchemeItemPtr SchemeItem::findChild(const SchemeItemPtr& item, std::string_view name) {
    ZQ_GUARD;
    return item ? item->children().find(name) : nullptr;
}

template <typename T>
T SchemeItem::defaultValue(const SchemeItemPtr& item, std::string_view name, T fallback) {
    ZQ_GUARD;
    const SchemeItemPtr child = findChild(item, name);
    if (!child)
        return fallback;
    T result{};
    if (!readDefault(child->m_defaultValue, result)) {
        refuseDefault(name, child->m_defaultValue, wantedTypeName<T>());
        return fallback;
    }
    return result;
}

template int32_t SchemeItem::defaultValue<int32_t>(const SchemeItemPtr&, std::string_view, int32_t);
template float SchemeItem::defaultValue<float>(const SchemeItemPtr&, std::string_view, float);
template std::string SchemeItem::defaultValue<std::string>(const SchemeItemPtr&, std::string_view, std::string);
template std::vector<int32_t> SchemeItem::defaultValue<std::vector<int32_t>>(const SchemeItemPtr&, std::string_view,
                                                                             std::vector<int32_t>);

void SchemeItem::reportUnknownEnumText(const std::string& text, std::string_view name) {
    detail::logOther(ZQ::LogLevel::ERROR, "The '%s' enum index of '%s' setting not found\n", text, std::string(name));
}

namespace {

// The item at the dotted path, the first name found by `first` and each later one among the
// children of the item before it.
template <typename FindFirst>
SchemeItemPtr itemAtPath(std::string path, FindFirst&& first) {
    trimWhitespace(path);
    const size_t colon = path.find(':');
    if (colon != std::string::npos)
        path.erase(0, colon + 1);
    if (path.empty())
        return nullptr;
    SchemeItemPtr found;
    do {
        std::string segment = popToken(path, '.');
        if (segment.empty()) {
            segment = std::move(path);
            path.clear();
        }
        found = found ? found->children().find(segment) : first(segment);
        if (!found)
            return nullptr;
    } while (!path.empty());
    return found;
}

} // namespace

SchemeItemPtr findItemByPath(std::span<const SchemeItemPtr> items, std::string path) {
    ZQ_GUARD;
    return itemAtPath(std::move(path), [items](const std::string& name) {
        for (const SchemeItemPtr& item : items) {
            if (item && item->name() == name)
                return item;
        }
        return SchemeItemPtr();
    });
}

SchemeItemPtr findItemByPath(const SchemeItem::Children& items, std::string path) {
    ZQ_GUARD;
    return itemAtPath(std::move(path), [&items](const std::string& name) { return items.find(name); });
}

const SchemeItemList& selectConstraints(const SchemeNamespaces& namespaces, const SchemeItemList& current,
                                        std::string reference) {
    ZQ_GUARD;
    trimWhitespace(reference);
    const size_t colon = reference.find(':');
    const std::string space = colon == std::string::npos ? std::string() : reference.substr(0, colon);
    const std::string rest = colon == std::string::npos ? reference : reference.substr(colon + 1);
    if (space.empty())
        return current;
    const auto found = namespaces.find(space);
    if (found != namespaces.end())
        return found->second;
    detail::logOther(ZQ::LogLevel::ERROR, "The '%s' namespace not found for '%s'\n", space, rest);
    return emptyItemList();
}

std::shared_ptr<validator::Validator> loadValidator(const tinyxml2::XMLElement* element) {
    ZQ_GUARD;
    const std::string type = storage::tinyxml2::attributeText(element, "type");
    if (type.empty())
        return nullptr;
    return validator::createValidator(type, storage::tinyxml2::namedAttributeToValue(element, "min"),
                                      storage::tinyxml2::namedAttributeToValue(element, "max"));
}

} // namespace preferences
