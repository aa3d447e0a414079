// Scheme items: the typed settings tree that a preferences scheme in XML describes.
//
// Every element of a scheme, and every attribute except the reserved ones ("type", "isAttribute",
// "storage", "constraints"), becomes a SchemeItem: its name, the value written in the scheme
// (which is also its default), the item type worked out from that value, where it is stored,
// whether it is written as an XML attribute, its children, and optionally the values it may take:
// a list of constraint items (an enumeration, possibly referenced in another scheme through a
// namespace) or a validator. Map items grow and shrink by entries made at run time.
//
// Items are owned through shared pointers; a parent owns its children and constraint items. A
// load keeps its state in its own walk (whether it is inside "constraints" is handed down), so
// loads of different trees may run on different threads at once. What a constrained item may take
// is fixed when the scheme is made (a ConstraintSet: the constraint items' names and the values the
// scheme gave them), so a load or a setter of the tree the constraints were taken from (another
// scheme's, through a namespace) never changes what a stored name reads back as, and never races
// with a load that reads it.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "preferences/scheme/factory_common.hpp"
#include "preferences/scheme/validator.hpp"

namespace tinyxml2 {
class XMLAttribute;
class XMLElement;
} // namespace tinyxml2

namespace preferences {

enum StorageTypes : int32_t {
    ST_UNDEFINED = 0, // no "storage" attribute: the storage handed down from the parent applies
    ST_LOCAL = 1,
    ST_REMOTE = 2,
};

class SchemeItem;
using SchemeItemPtr = std::shared_ptr<SchemeItem>;
using SchemeItemList = std::vector<SchemeItemPtr>;
// Namespace name to the top-level items of another, already loaded scheme.
using SchemeNamespaces = std::unordered_map<std::string, SchemeItemList>;

// The result of every constraint lookup that finds nothing.
const SchemeItemList& emptyItemList();

class DeclaredItems;

// The items of a list as a scheme made them: each one's name and the value the scheme gave it, and
// indexes of their names and values. Made once, from a list that went through the scheme's check
// (DeclaredItems, so one item a name), and never changed: it is shared by every item constrained to
// the list and read by loads on any thread without a lock.
class ConstraintSet {
public:
    // The set of the items (their names and current values are taken now); null for no items.
    static std::shared_ptr<const ConstraintSet> of(const DeclaredItems& items);
    const SchemeItemList& items() const { return m_items; }
    // The one reading of a value set to, saved by or loaded into a constrained item, and of the
    // scheme's default: the value is taken as the text a stored file holds of it (selectionText), so
    // a typed value and the text a load reads of it select the same constraint. A text that names a
    // constraint selects it, whatever the values; otherwise the first constraint whose value has
    // that text. So the name a setter stores reads back, from a stored file or from the item
    // itself, as the constraint it names. Only names and stored texts select: a text in another
    // form of a constraint's value (the scheme's "0.5" for the stored "0.5000", "TRUE" for "true",
    // "01" for "1"), as a hand-written file may hold it, selects nothing: the setter refuses it and
    // a load leaves the value as it was; a save always writes the name. Null when none matches.
    const SchemeItemPtr* select(const std::any& candidate) const;
    // The item of the name, or null.
    const SchemeItemPtr* named(std::string_view name) const;

private:
    SchemeItemList m_items;
    std::unordered_map<std::string_view, size_t> m_first;
    std::unordered_map<std::string, size_t> m_byText;
};
using ConstraintSetPtr = std::shared_ptr<const ConstraintSet>;

class SchemeItem {
    // Only the scheme's walk and createChildItem make items: every item is checked where it is made.
    struct Made {
        explicit Made() = default;
    };

public:
    // For std::make_shared inside the class; no caller outside it can name `Made`.
    SchemeItem(Made, std::string name);
    // An item is one place of one tree: a copy would be an item made around the scheme's check,
    // holding its original's link to a parent (which deleteChildItem cuts only for the original),
    // and a move would leave an unnamed item in the tree.
    SchemeItem(const SchemeItem&) = delete;
    SchemeItem(SchemeItem&&) = delete;
    SchemeItem& operator=(const SchemeItem&) = delete;
    SchemeItem& operator=(SchemeItem&&) = delete;

    // The items of an element's children ("constraints" apart), as one list of a scheme: checked as
    // every list of items is (DeclaredItems), and resolving constraints references without a
    // namespace in `topLevel` through one load, so the list costs what its text costs. Items made
    // for a "constraints" element (`inConstraints`) are constraint items. Empty for a null element.
    static SchemeItemList loadChildren(const SchemeNamespaces& namespaces, const SchemeItemList& topLevel,
                                       const tinyxml2::XMLElement* element, bool inConstraints = false);
    // The top-level items of a scheme (the children of its root element, "constraints" apart), each
    // resolving its constraints references among the items declared before it or in a namespace;
    // each reference is looked up through name indexes, so a scheme costs what its text costs.
    static SchemeItemList loadTopLevel(const SchemeNamespaces& namespaces, const tinyxml2::XMLElement* root);

    // Appends a map entry to the parent. The name must be a valid entry key (entryKeyProblem;
    // fatal otherwise). Null, logged as an ERROR, when the parent is no map (only a map's element
    // holds entries) or already holds an entry of that key (a stored file keeps one entry a key).
    static SchemeItemPtr createChildItem(const SchemeItemPtr& parent, const std::string& name);
    // Why a text cannot be a map entry's key (empty, holding a '.' or a zero character), or null.
    // A key is outside text kept as it stands: a stored file writes and reads it unchanged.
    static const char* entryKeyProblem(std::string_view name);
    // Removes the entry at the index among the children (its key is free again, and the entry loses
    // its link to the map, so no save writes it); a declared child is kept (an ERROR). An index
    // outside the children is fatal.
    static void deleteChildItem(const SchemeItemPtr& parent, int32_t index);
    static SchemeItemPtr findChild(const SchemeItemPtr& item, std::string_view name);

    // The default value of the named child as int32_t, float, std::string or std::vector<int32_t>;
    // the fallback when there is no such child. A default of another type is converted where that
    // is exact (a double also narrows to float); otherwise it is logged as an ERROR and the
    // fallback is returned.
    template <typename T>
    static T defaultValue(const SchemeItemPtr& item, std::string_view name, T fallback);

    // The enumeration value named by the child's text default; the fallback for an empty text,
    // and, logged as an ERROR, for a text the map does not hold.
    template <typename E>
    requires(std::is_enum_v<E> && sizeof(E) == 1) static E
        defaultValue(const SchemeItemPtr& item, std::string_view name, const std::unordered_map<std::string, E>& values,
                     E fallback) {
        const std::string text = defaultValue<std::string>(item, name, std::string());
        if (text.empty())
            return fallback;
        const auto found = values.find(text);
        if (found != values.end())
            return found->second;
        reportUnknownEnumText(text, name);
        return fallback;
    }

    // The current value. Only the setter below changes it.
    const std::any& value() const { return m_value; }
    // Sets the value; false when it did not change or was refused: by the validator, by the
    // constraints (which store the name of the matching constraint item instead), or, logged as an
    // ERROR, because the item could not load it back as it is (see acceptsValue). A text is kept as
    // owned text without the blanks around it, which a stored file does not keep.
    bool value(const std::any& newValue);
    // Whether the setter would take the value (before constraints and validator), and why not: the
    // value must be of a kind the item holds and its stored form must read back as the value
    // (factory::encodeStoredValue). An item takes the kind of its type; a map takes only its
    // descriptor; a map entry not yet typed takes a basic value or a typed array; an item of
    // unknown type, and an element item that the scheme gave no default, take every stored kind.
    bool acceptsValue(const std::any& candidate, std::string& reason) const;
    // Whether a map entry just made (createChildItem, not typed yet) takes the value, and why not:
    // no value, or a basic value or typed array whose stored form reads back as the value.
    static bool newEntryTakes(const std::any& candidate, std::string& reason);
    // A map entry given the value its map's file holds for it, as an entry just made takes it (its
    // kind follows the value, as after a load of the whole map); false, changing nothing, for an
    // item that is no entry or a value newEntryTakes refuses.
    bool reloadEntry(const std::any& stored);
    // The kind a stored text without a kind's name reads as for this item (IT_UNKNOWN: by the form
    // of the text).
    factory::ItemTypes unnamedTextKind() const;
    // Sets the value from its text read as the item's type (unnamedTextKind); nothing for an empty
    // text or a refused array text.
    void valueFromText(std::string_view text);
    bool isValidValue(const std::any& candidate) const;
    // The constraint item the value selects (ConstraintSet::select), or null.
    SchemeItemPtr checkConstraints(const std::any& candidate) const;
    // Works out m_typeId while it is IT_UNKNOWN or IT_MAP_VALUE (IT_CONSTRAINT for an item made
    // inside "constraints").
    void determinateTypeId();

    // What says where the item's value lives (item::placeOf) is fixed when the item is made, its
    // type only by determinateTypeId, its children only by the scheme and the map's entry calls.
    const std::string& name() const { return m_name; }
    StorageTypes storage() const { return m_storage; }
    const SchemeItemList& constraints() const { return m_constraints ? m_constraints->items() : emptyItemList(); }
    // The children of an item (the declared children, then a map's entries in the order they were
    // made), read from the item at each use. A view holds only its item, so one kept across an edit
    // of the list (createChildItem, deleteChildItem) reads the list as it is then, as a reference to
    // the list would, and never shows a child that has gone; it lives as long as its item. An
    // iterator is a position in the list: one at or past the list's end (as one kept across a delete
    // may be) equals end(), so a loop that compares with end() stops there; reading it is fatal. A child read through
    // either, kept by reference, lasts until the list's next edit; a copy of its pointer lasts for good.
    class Children {
    public:
        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = SchemeItemPtr;
            using difference_type = std::ptrdiff_t;
            using pointer = const SchemeItemPtr*;
            using reference = const SchemeItemPtr&;

            Iterator() = default;
            reference operator*() const { return m_item->childAt(m_index); }
            pointer operator->() const { return &m_item->childAt(m_index); }
            Iterator& operator++() {
                ++m_index;
                return *this;
            }
            Iterator operator++(int) {
                Iterator was = *this;
                ++m_index;
                return was;
            }
            // Iterators of one list at one position are equal, and so are all those at or past its
            // end as it is now: an iterator kept across a delete that shrank the list meets end()
            // instead of walking past it.
            friend bool operator==(const Iterator& a, const Iterator& b) {
                return a.m_item == b.m_item && (a.m_index == b.m_index || (a.pastEnd() && b.pastEnd()));
            }

        private:
            friend class Children;
            Iterator(const SchemeItem* item, size_t index) : m_item(item), m_index(index) {}
            bool pastEnd() const { return m_item == nullptr || m_index >= m_item->children().size(); }
            const SchemeItem* m_item = nullptr;
            size_t m_index = 0;
        };

        size_t size() const { return m_item->m_children.size() - m_item->m_firstChild; }
        bool empty() const { return size() == 0; }
        // The child at the position; fatal outside the list.
        const SchemeItemPtr& operator[](size_t index) const { return m_item->childAt(index); }
        const SchemeItemPtr& front() const { return m_item->childAt(0); }
        const SchemeItemPtr& back() const { return m_item->childAt(size() - 1); }
        Iterator begin() const { return Iterator(m_item, 0); }
        Iterator end() const { return Iterator(m_item, size()); }
        // The first child of the name (a declared child before an entry of its key), found through
        // the item's indexes of its declared children and its entries; null when there is none.
        SchemeItemPtr find(std::string_view name) const;

    private:
        friend class SchemeItem;
        explicit Children(const SchemeItem& item) : m_item(&item) {}
        const SchemeItem* m_item;
    };
    Children children() const { return Children(*this); }
    factory::ItemTypes typeId() const { return m_typeId; }
    bool isAttribute() const { return m_isAttribute; }
    bool declaredAsAttribute() const { return m_declaredAsAttribute; }
    // How deep the item lies in its tree: 1 for a top-level item, one more for each parent.
    size_t depth() const { return m_depth; }

    std::shared_ptr<validator::Validator> m_validator;
    std::any m_defaultValue;

    // The item whose child it is (set when a scheme or createChildItem makes it), or null for a
    // top-level item, one whose parent has gone and an entry removed from its map.
    SchemeItemPtr parent() const { return m_parent.lock(); }
    // Whether the item was made as a child of another item (which may have gone since).
    bool hasParent() const { return m_hasParent; }

    // Whether the item is a map entry (made by createChildItem), whatever kind of value it holds.
    bool isMapEntry() const { return m_isMapEntry; }
    // The number of the item's children that are map entries.
    size_t entryCount() const;
    // Why the map could not take an entry of the key (see entryKeyProblem; a key an entry holds
    // already), or null.
    const char* entryRefusal(const std::string& key) const;

private:
    std::string m_name;
    StorageTypes m_storage = ST_LOCAL;
    ConstraintSetPtr m_constraints;
    // The children are m_children from m_firstChild on. A child deleted nearer the front moves those
    // before it one place on (the room before the first grows), one nearer the back those after it,
    // so a delete costs its distance to the nearer end: deleting a map's entries from the front or
    // the back costs the same whatever the map holds.
    SchemeItemList m_children;
    size_t m_firstChild = 0;
    // The declared children as the scheme made them: what a reference to the item constrains to,
    // and the index a reference's path is looked up in. Set once, when the scheme makes the item.
    ConstraintSetPtr m_declared;
    struct Load;
    static SchemeItemList loadList(Load& load, DeclaredItems& items, const tinyxml2::XMLElement* element,
                                   bool inConstraints);
    static SchemeItemPtr loadFromTag(Load& load, const tinyxml2::XMLElement* element, bool inConstraints);
    // A new attribute item; null for an attribute named "type".
    static SchemeItemPtr loadFromAttr(const tinyxml2::XMLAttribute* attribute, bool inConstraints);
    factory::ItemTypes m_typeId = factory::IT_UNKNOWN;
    bool m_isAttribute = false;
    bool m_declaredAsAttribute = false;
    size_t m_depth = 1;
    std::any m_value;
    // Set at creation by the load walk: the item was made inside a "constraints" element.
    bool m_inConstraints = false;
    std::weak_ptr<SchemeItem> m_parent;
    bool m_hasParent = false;
    static void adopt(const SchemeItemPtr& parent, const SchemeItemPtr& child);
    // Set only by createChildItem: the one mark of a map entry.
    bool m_isMapEntry = false;
    // The map entries by key (one an entry), kept by createChildItem and deleteChildItem with the
    // entries' marks.
    std::unordered_map<std::string, SchemeItemPtr> m_entryKeys;

    // Removes the child at the position among the children.
    void eraseChild(size_t position);
    // The child at the position among the children; fatal outside them.
    const SchemeItemPtr& childAt(size_t position) const;

    static void reportUnknownEnumText(const std::string& text, std::string_view name);
};

// The items declared beside each other in a scheme (one parent's children, or the top-level
// items), appended one by one unless a stored file could not keep an item's value apart from
// theirs (item::placeProblem): a second item of one name, an item written as an attribute named
// "type" (the attribute naming a value's kind), a child named "data" of a map (the element of
// its entries) and an item written as an attribute beyond those one element of a stored file may
// hold (item::kMaxItemAttributes) are left out with a WARNING. Each append checks the names before
// it in constant time, so a scheme costs what its text costs.
class DeclaredItems {
public:
    // What the list is: an item's children (or the top-level items), or the constraints an item
    // lists inline, which are never written and so need only names of their own.
    enum List { CHILDREN, CONSTRAINTS };
    explicit DeclaredItems(const SchemeItem* parent, List list = CHILDREN) : m_parent(parent), m_list(list) {}
    void append(SchemeItemPtr item);
    const SchemeItemList& items() const { return m_items; }
    SchemeItemList take() && { return std::move(m_items); }
    // The item of the name, or null.
    SchemeItemPtr find(std::string_view name) const;

private:
    const SchemeItem* m_parent;
    List m_list;
    SchemeItemList m_items;
    std::unordered_map<std::string, size_t> m_names;
    // How many of the items a stored file writes as attributes of the parent's element.
    size_t m_attributes = 0;
};

// Mapped value ids: IT_MAP_STRING to IT_MAP_VALUE.
constexpr bool isMapValueType(factory::ItemTypes type) {
    return type >= factory::IT_MAP_STRING && type <= factory::IT_MAP_VALUE;
}

// The item list a constraints reference ("namespace:path" or "path") is resolved in: the current
// scheme's, a namespace's, or (logged as an ERROR for an unknown namespace) the empty list.
const SchemeItemList& selectConstraints(const SchemeNamespaces& namespaces, const SchemeItemList& current,
                                        std::string reference);
// The validator a "constraints" element describes, or null.
std::shared_ptr<validator::Validator> loadValidator(const tinyxml2::XMLElement* element);
// The item at a dotted path ("a.b.c", with an optional "namespace:" prefix that is ignored), or null.
// The first name is looked for among the items, each later one among the children of the item
// before it (SchemeItem::Children::find), so a path below a large map costs its length.
SchemeItemPtr findItemByPath(std::span<const SchemeItemPtr> items, std::string path);
// The same, with the first name looked for among an item's children.
SchemeItemPtr findItemByPath(const SchemeItem::Children& items, std::string path);

} // namespace preferences
