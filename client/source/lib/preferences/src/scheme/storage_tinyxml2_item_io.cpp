// Saving an item tree's values into a preferences document and loading them back. placeOf says
// where each value lives; the save writes it there and removes what else the document holds that
// a load would read as it, and the load reads it from there.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "element_value.hpp"
#include "preferences/scheme/factory_common.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "preferences/scheme/stored_value.hpp"
#include "preferences_log.hpp"
#include "document_change.hpp"

namespace preferences::storage::tinyxml2::item {

using namespace factory;

ValuePlace placeOf(const SchemeItem& item, StorageTypes handedDown) {
    // An item of the scheme's attributes belongs to its parent's element, so it follows the storage
    // handed down; any other item has its own storage unless it has none.
    const StorageTypes own = item.storage() == ST_UNDEFINED ? handedDown : item.storage();
    const StorageTypes branch = item.isAttribute() && !item.declaredAsAttribute() ? handedDown : own;
    // The parent's "type" attribute names the kind of the parent's own value, never a child's.
    const bool kindAttribute = item.name() == "type";
    if (item.isMapEntry())
        return {ValueForm::ENTRY, branch, false};
    if (isMapType(item.typeId()))
        return {ValueForm::MAP, branch, false};
    if (item.isAttribute() || !item.constraints().empty())
        return {kindAttribute ? ValueForm::NOWHERE : ValueForm::ATTRIBUTE, branch, !kindAttribute};
    return {ValueForm::ELEMENT, branch, !kindAttribute};
}

bool holdsEntries(const SchemeItem& item) {
    switch (placeOf(item, ST_UNDEFINED).form) {
    case ValueForm::MAP:
        return true;
    case ValueForm::ELEMENT:
    case ValueForm::ATTRIBUTE:
    case ValueForm::ENTRY:
    case ValueForm::NOWHERE:
        return false;
    }
    return false;
}

bool writesParentAttribute(const SchemeItem& item) {
    switch (placeOf(item, ST_UNDEFINED).form) {
    case ValueForm::ATTRIBUTE:
        return true;
    case ValueForm::ELEMENT:
    case ValueForm::MAP:
    case ValueForm::ENTRY:
    case ValueForm::NOWHERE:
        return false;
    }
    return false;
}

namespace {

// The item's ancestors, outermost first, from its links to its parent; none when one has gone (the
// item has no place left in a document).
std::optional<std::vector<SchemeItemPtr>> ancestorsOf(const SchemeItemPtr& item) {
    std::vector<SchemeItemPtr> ancestors;
    for (SchemeItemPtr ancestor = item->parent(); ancestor; ancestor = ancestor->parent())
        ancestors.push_back(ancestor);
    if (ancestors.empty() ? item->hasParent() : ancestors.back()->hasParent())
        return std::nullopt;
    std::reverse(ancestors.begin(), ancestors.end());
    return ancestors;
}

} // namespace

std::vector<std::string> elementPathOf(const SchemeItemPtr& item) {
    const std::optional<std::vector<SchemeItemPtr>> ancestors = item ? ancestorsOf(item) : std::nullopt;
    if (!ancestors)
        return {};
    StorageTypes handedDown = ST_LOCAL;
    std::vector<std::string> names{std::string()};
    for (const SchemeItemPtr& ancestor : *ancestors) {
        handedDown = placeOf(*ancestor, handedDown).branch;
        names.push_back(ancestor->name());
    }
    const ValuePlace place = placeOf(*item, handedDown);
    switch (place.form) {
    case ValueForm::ELEMENT:
    case ValueForm::MAP:
        break;
    case ValueForm::ATTRIBUTE:
    case ValueForm::ENTRY:
    case ValueForm::NOWHERE:
        return {};
    }
    names.front() = place.branch == ST_REMOTE ? "remote" : "local";
    names.push_back(item->name());
    return names;
}

namespace {

// How deep (as SchemeItem::depth counts) the deepest element the item's value is written into lies:
// an attribute item's value is an attribute of its parent's element, a map's entries are elements
// below its own.
size_t valueDepth(const SchemeItem& item) {
    switch (placeOf(item, ST_UNDEFINED).form) {
    case ValueForm::ATTRIBUTE:
        return item.depth() - 1;
    case ValueForm::MAP:
        return item.depth() + 1;
    case ValueForm::ELEMENT:
    case ValueForm::ENTRY:
    case ValueForm::NOWHERE:
        return item.depth();
    }
    return item.depth();
}

} // namespace

const char* placeProblem(const SchemeItem& item, const SchemeItem* parent, bool nameTaken, size_t attributesBefore) {
    if (nameTaken)
        return "a second item of that name";
    if (valueDepth(item) > kMaxItemDepth)
        return "deeper than a stored file holds its value";
    bool belowMap = false;
    switch (parent != nullptr ? placeOf(*parent, ST_UNDEFINED).form : ValueForm::NOWHERE) {
    case ValueForm::MAP:
        belowMap = true;
        break;
    case ValueForm::ELEMENT:
    case ValueForm::ATTRIBUTE:
    case ValueForm::ENTRY:
    case ValueForm::NOWHERE:
        break;
    }
    switch (placeOf(item, ST_UNDEFINED).form) {
    case ValueForm::NOWHERE:
        return "an attribute named as the kind of a value";
    case ValueForm::ATTRIBUTE:
        // Constrained and declared-attribute items are always written: one more than an element may
        // hold would make every save write a file no load reads.
        if (attributesBefore >= kMaxItemAttributes)
            return "one attribute more than an element of a stored file may hold";
        [[fallthrough]];
    case ValueForm::ELEMENT:
    case ValueForm::MAP:
        // An attribute item without its attribute reads its element, so none may share the name.
        return belowMap && item.name() == "data" ? "a child of a map named as its entries" : nullptr;
    case ValueForm::ENTRY:
        return nullptr;
    }
    return nullptr;
}

namespace {

// tinyxml2 writes an attribute only by calls that allocate (a new attribute, a new copy of a value)
// and moves none between elements, so a change could not end without a step that may fail. The
// commit moves what the change allocated (a copy's attributes and their value texts) into the
// element by relinking them: the links of an element's attribute list and an attribute's value are
// reached through an explicit instantiation, which may name a class's private members.
using AttributeLink = ::tinyxml2::XMLAttribute* ::tinyxml2::XMLElement::*;
using NextLink = ::tinyxml2::XMLAttribute* ::tinyxml2::XMLAttribute::*;
using ValueText = ::tinyxml2::StrPair(::tinyxml2::XMLAttribute::*);
template <typename Member, Member member, typename Tag>
struct Reach {
    friend Member reached(Tag) { return member; }
};
struct RootAttributeTag {
    friend AttributeLink reached(RootAttributeTag);
};
struct NextAttributeTag {
    friend NextLink reached(NextAttributeTag);
};
struct AttributeValueTag {
    friend ValueText reached(AttributeValueTag);
};
template struct Reach<AttributeLink, &::tinyxml2::XMLElement::_rootAttribute, RootAttributeTag>;
template struct Reach<NextLink, &::tinyxml2::XMLAttribute::_next, NextAttributeTag>;
template struct Reach<ValueText, &::tinyxml2::XMLAttribute::_value, AttributeValueTag>;
const AttributeLink rootAttribute = reached(RootAttributeTag{});
const NextLink nextAttribute = reached(NextAttributeTag{});
const ValueText attributeValue = reached(AttributeValueTag{});

// tinyxml2 lists a new node among its document's unlinked nodes before it copies the node's name or
// text, so a copy that fails would leave a nameless node in that list for the document's life; and a
// node pool makes a new block before it lists it among its blocks, so a listing that fails would
// lose the block. The lists are reached (as the links above are, the types of the pools' lists
// being private to tinyxml2) so that the change can make room in them before it makes anything.
template <auto member, typename Tag>
struct ReachList {
    friend auto reachedList(Tag) { return member; }
};
struct UnlinkedNodesTag {
    friend auto reachedList(UnlinkedNodesTag);
};
struct ElementPoolTag {
    friend auto reachedList(ElementPoolTag);
};
struct TextPoolTag {
    friend auto reachedList(TextPoolTag);
};
struct AttributePoolTag {
    friend auto reachedList(AttributePoolTag);
};
struct ElementBlocksTag {
    friend auto reachedList(ElementBlocksTag);
};
struct TextBlocksTag {
    friend auto reachedList(TextBlocksTag);
};
struct AttributeBlocksTag {
    friend auto reachedList(AttributeBlocksTag);
};
using ElementPool = ::tinyxml2::MemPoolT<sizeof(::tinyxml2::XMLElement)>;
using TextPool = ::tinyxml2::MemPoolT<sizeof(::tinyxml2::XMLText)>;
using AttributePool = ::tinyxml2::MemPoolT<sizeof(::tinyxml2::XMLAttribute)>;
template struct ReachList<&::tinyxml2::XMLDocument::_unlinked, UnlinkedNodesTag>;
template struct ReachList<&::tinyxml2::XMLDocument::_elementPool, ElementPoolTag>;
template struct ReachList<&::tinyxml2::XMLDocument::_textPool, TextPoolTag>;
template struct ReachList<&::tinyxml2::XMLDocument::_attributePool, AttributePoolTag>;
template struct ReachList<&ElementPool::_blockPtrs, ElementBlocksTag>;
template struct ReachList<&TextPool::_blockPtrs, TextBlocksTag>;
template struct ReachList<&AttributePool::_blockPtrs, AttributeBlocksTag>;

// Room for one more entry in the list, so that the next push cannot allocate.
template <typename List>
void roomForOneMore(List& list) {
    list.PushArr(1);
    list.PopArr(1);
}

// Room for everything one make of a node or an attribute lists: the document's unlinked nodes and
// each pool's blocks. Made before the make, so the make allocates only what it then owns.
void roomToMake(::tinyxml2::XMLDocument* document) {
    roomForOneMore(document->*reachedList(UnlinkedNodesTag{}));
    roomForOneMore(document->*reachedList(ElementPoolTag{}).*reachedList(ElementBlocksTag{}));
    roomForOneMore(document->*reachedList(TextPoolTag{}).*reachedList(TextBlocksTag{}));
    roomForOneMore(document->*reachedList(AttributePoolTag{}).*reachedList(AttributeBlocksTag{}));
}

// The node `make` asks of the document, or a throw with the document's nodes as they were: room is
// made first (roomToMake), and a node listed by a make that failed while naming it is deleted again.
template <typename Make>
auto newNode(::tinyxml2::XMLDocument* document, Make make) -> decltype(make()) {
    roomToMake(document);
    auto& unlinked = document->*reachedList(UnlinkedNodesTag{});
    const int before = unlinked.Size();
    try {
        return make();
    } catch (...) {
        if (unlinked.Size() > before)
            document->DeleteNode(unlinked[unlinked.Size() - 1]);
        throw;
    }
}

} // namespace

int unlinkedNodeCount(::tinyxml2::XMLDocument& document) { return (document.*reachedList(UnlinkedNodesTag{})).Size(); }

namespace {

// A write the document's file could not hold: the change is undone and fails, with an ERROR that
// says why (see changeDocument).
struct Refused {
    std::string why;
};

// A new attribute into an element already full of attributes it may not drop
// (kMaxAttributesPerElement).
Refused elementFull(const char* element, const char* attribute) {
    return {std::string("The stored element '") + element +
            "' is full of attributes that are other preferences' values; '" + attribute +
            "' cannot be written into it"};
}

// An element or attribute whose name is no XML name (a null one included).
Refused notAName(const char* name) {
    return {"'" + std::string(name != nullptr ? name : "") + "' is no XML name, which a stored file cannot hold"};
}

// A new node (an element, a value's text, named by `what`) at the depth the parser refuses
// (TINYXML2_MAX_ELEMENT_DEPTH, the root element at 1).
Refused tooDeep(const std::string& what) { return {what + " would lie deeper than a stored file can hold"}; }

// The node's level in its document's print (the document at 0, the root element at 1), or -1 when
// the print does not hold it: a node that is no element stands above it (the printer prints no
// child of a comment, a text or a declaration), or no document does (never linked in, or taken
// out). Every write goes into or below the node a change is given, so a change given a node the
// print does not hold writes nothing any file holds, and is refused; the same walk gives the depth
// the parser meets.
int printedLevel(const ::tinyxml2::XMLNode* node) {
    int level = 0;
    for (; node != nullptr && node->ToElement() != nullptr; node = node->Parent())
        ++level;
    return node != nullptr && node->ToDocument() != nullptr ? level : -1;
}

// A write into or below a node the document's print does not hold.
Refused notInThePrint(const ::tinyxml2::XMLNode* node) {
    return {std::string("'") + (node->Value() != nullptr ? node->Value() : "") +
            "' stands in no document's print, so no file would hold what is written there"};
}

// An attribute given no value (a null one).
Refused noValue(const char* attribute) { return {std::string("The attribute '") + attribute + "' was given no value"}; }

// One save's changes of a document, the only writer of its elements, attributes and texts, and the
// save's one reader of attributes. No element the document had before the save has an attribute
// written while the change is open: the first write that changes one of its attributes makes a
// copy of the element with its attributes, held out of the document, and every later write and read
// of that element's attributes goes to the copy. An attribute the save deletes stays in its
// element, read through the change as gone, so a write of its name later in the save takes it back
// in its place. undo() drops the copies and puts back the nodes the save made or took out, so a
// save that fails part-way, in a write of tinyxml2's own that leaves an attribute half made
// (linked, not yet named) included, leaves the document as it was, printed the same, with the same
// objects (nodes and attributes, which a caller may hold). commit() frees the deleted attributes
// and moves each copy's attributes into the element it was copied from, so the element stays the
// object a caller holds, and so does each of its attributes the save keeps (a changed value is
// moved into it). Everything a commit puts in the document was allocated while the change was
// open, so neither end of a change can fail. An element the change made itself
// is written in place: an undo takes it out whole. The cost is what the save changed (a copy is the
// attributes of one element), not what the document holds.
class DocumentChange {
public:
    explicit DocumentChange(::tinyxml2::XMLDocument* document)
        : m_document(document), m_removed(newNode(document, [document] { return document->NewElement("removed"); })) {}
    DocumentChange(const DocumentChange&) = delete;
    DocumentChange& operator=(const DocumentChange&) = delete;
    ~DocumentChange() { m_document->DeleteNode(m_removed); }

    // A new last child element of the name. Every element a change makes lies below an element: the
    // document's one root element is made only by appendRoot.
    ::tinyxml2::XMLElement* append(::tinyxml2::XMLElement* parent, const char* name) {
        return insert(parent, parent->LastChild(), name);
    }
    // A new element of the name just after the sibling, an element below an element.
    ::tinyxml2::XMLElement* insertAfter(::tinyxml2::XMLElement* sibling, const char* name) {
        return insert(parentElementOf(sibling), sibling, name);
    }
    // A new element of the name just before the sibling, an element below an element.
    ::tinyxml2::XMLElement* insertBefore(::tinyxml2::XMLElement* sibling, const char* name) {
        return insert(parentElementOf(sibling), sibling->PreviousSibling(), name);
    }
    // The document's root element of the name, made when the document has none; its one root
    // element otherwise (a document holds one).
    ::tinyxml2::XMLElement* appendRoot(const char* name) {
        if (::tinyxml2::XMLElement* root = m_document->RootElement())
            return root;
        return insert(m_document, m_document->LastChild(), name);
    }
    // The text becomes the element's first child.
    void insertFirstText(::tinyxml2::XMLElement* element, const char* text) {
        if (levelBelow(element) >= TINYXML2_MAX_ELEMENT_DEPTH)
            throw tooDeep(std::string("The value of the element '") + element->Name() + "'");
        ::tinyxml2::XMLText* made = heldOut([&] { return m_document->NewText(text); });
        roomForAStep();
        if (element->InsertFirstChild(made) == nullptr)
            return;
        m_steps.push_back({Step::MADE, made, element, nullptr});
        if (const auto found = m_firstRead.find(element); found != m_firstRead.end())
            found->second = made;
    }
    // The node (an element or a text) leaves its parent. A removed text is the parent's value (or
    // a text beside it) taken out by the writer of the parent's text. A removed element leaves what
    // a load reads as the parent's value (valueText) as it was, in the document and in its print:
    // the texts that no load read and that it would uncover or glue to the value go with it. When
    // the element was the first child the load does not pass over, the texts that come first after
    // it would become the value; when the value stood just before it, the texts just after it would
    // print as part of the value (two texts side by side print as one; a CDATA section prints apart).
    void remove(::tinyxml2::XMLNode* node) {
        ::tinyxml2::XMLNode* parent = node->Parent();
        ::tinyxml2::XMLNode* before = node->PreviousSibling();
        const ::tinyxml2::XMLNode* after = node->NextSibling();
        // Kept in the table (whose entries stay where they are) as the removals below change it.
        const ::tinyxml2::XMLNode*& first = firstRead(parent);
        const bool wasFirst = first == node;
        roomForAStep();
        m_removed->InsertEndChild(node);
        m_steps.push_back({Step::REMOVED, node, parent, before});
        if (wasFirst)
            first = firstReadNode(after);
        if (node->ToText() != nullptr)
            return;
        if (wasFirst) {
            while (first != nullptr && first->ToText() != nullptr)
                remove(const_cast<::tinyxml2::XMLNode*>(first));
        } else if (before != nullptr && before == first && isPlainText(before)) {
            while (before->NextSibling() != nullptr && isPlainText(before->NextSibling()))
                remove(before->NextSibling());
        }
    }
    // An attribute of the name keeps its place (one the save deleted comes back in it); a new one
    // comes last. Setting the value an attribute has changes nothing. A name that is no XML name
    // (a null one too), a null value, or a new attribute into an element that already holds
    // kMaxAttributesPerElement, is refused (Refused): its file could not hold it.
    void setAttribute(::tinyxml2::XMLElement* element, const char* name, const char* value) {
        if (name == nullptr)
            throw notAName(nullptr);
        if (value == nullptr)
            throw noValue(name);
        if (const ::tinyxml2::XMLAttribute* now = holder(element)->FindAttribute(name)) {
            const bool wasGone = m_gone.contains(now);
            if (wasGone && attributeCount(element) >= kMaxAttributesPerElement)
                throw elementFull(element->Name(), name);
            m_gone.erase(now);
            if (std::strcmp(now->Value(), value) == 0)
                return;
        } else {
            if (!isXmlName(name))
                throw notAName(name);
            if (attributeCount(element) >= kMaxAttributesPerElement)
                throw elementFull(element->Name(), name);
        }
        ::tinyxml2::XMLElement* const into = written(element);
        roomToMake(m_document);
        into->SetAttribute(name, value);
    }
    void deleteAttribute(::tinyxml2::XMLElement* element, const char* name) {
        if (const ::tinyxml2::XMLAttribute* attribute = this->attribute(element, name))
            m_gone.emplace(attribute, holder(element));
    }

    // The element's attribute of the name as the change leaves it, or null.
    const ::tinyxml2::XMLAttribute* attribute(const ::tinyxml2::XMLElement* element, const char* name) const {
        const ::tinyxml2::XMLAttribute* attribute = holder(element)->FindAttribute(name);
        return attribute != nullptr && !m_gone.contains(attribute) ? attribute : nullptr;
    }
    // The first of the element's attributes, as the change leaves them, for which `stop` is true,
    // in document order; null when there is none.
    template <typename Stop>
    const ::tinyxml2::XMLAttribute* firstAttribute(const ::tinyxml2::XMLElement* element, Stop&& stop) const {
        for (const ::tinyxml2::XMLAttribute* attribute = holder(element)->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next()) {
            if (!m_gone.contains(attribute) && stop(*attribute))
                return attribute;
        }
        return nullptr;
    }
    size_t attributeCount(const ::tinyxml2::XMLElement* element) const {
        size_t count = 0;
        firstAttribute(element, [&count](const ::tinyxml2::XMLAttribute&) {
            ++count;
            return false;
        });
        return count;
    }
    // Whether the element, as the change leaves it, holds no attribute and no child node.
    bool isEmpty(const ::tinyxml2::XMLElement* element) const {
        return element->NoChildren() &&
               firstAttribute(element, [](const ::tinyxml2::XMLAttribute&) { return true; }) == nullptr;
    }

    // The change as written: the deleted attributes leave (each found by its own name, which
    // DeleteAttribute reads before it frees the attribute; those of a copied element from its copy,
    // which holds its marks), each copied element takes its copy's attributes, and the nodes the
    // save took out leave.
    void commit() noexcept {
        for (const auto& [attribute, holder] : m_gone) {
            if (!m_copies.contains(holder))
                holder->DeleteAttribute(attribute->Name());
        }
        for (const auto& [element, copy] : m_copies)
            writeBack(const_cast<::tinyxml2::XMLElement*>(element), copy);
        forget();
    }
    // The document as it was before the change, with the same objects: the copies and the marks of
    // deleted attributes are dropped (the document's own attributes were never written), the nodes
    // the save made leave and those it took out go back where they were. Nothing is allocated.
    void undo() noexcept {
        for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
            switch (step->kind) {
            case Step::MADE:
                m_removed->InsertEndChild(step->node);
                break;
            case Step::REMOVED:
                if (step->before != nullptr)
                    step->parent->InsertAfterChild(step->before, step->node);
                else
                    step->parent->InsertFirstChild(step->node);
                break;
            }
        }
        forget();
    }

private:
    // A new element of the name after `after` (first for null), which is an element, the last
    // child, or just before an element.
    ::tinyxml2::XMLElement* insert(::tinyxml2::XMLNode* parent, ::tinyxml2::XMLNode* after, const char* name) {
        if (name == nullptr || !isXmlName(name))
            throw notAName(name);
        if (levelBelow(parent) >= TINYXML2_MAX_ELEMENT_DEPTH)
            throw tooDeep(std::string("The element '") + name + "'");
        ::tinyxml2::XMLElement* element = heldOut([&] { return m_document->NewElement(name); });
        m_made.insert(element);
        roomForAStep();
        const ::tinyxml2::XMLNode* next = after != nullptr ? after->NextSibling() : parent->FirstChild();
        if ((after != nullptr ? parent->InsertAfterChild(after, element) : parent->InsertFirstChild(element)) ==
            nullptr)
            return nullptr;
        m_steps.push_back({Step::MADE, element, parent, nullptr});
        // Behind nothing but what a load passes over (all the children, or all before the node it
        // now stands before), the element is the first child the load reads.
        if (const auto found = m_firstRead.find(parent);
            found != m_firstRead.end() && (found->second == nullptr || found->second == next))
            found->second = element;
        return element;
    }
    // The level a node placed below `parent` lies at, the root element at 1. The parser refuses a
    // node (an element, a text, a comment) at TINYXML2_MAX_ELEMENT_DEPTH or deeper: an element one
    // level above may stand only empty.
    static int levelBelow(const ::tinyxml2::XMLNode* parent) {
        const int level = printedLevel(parent);
        if (level < 0)
            throw notInThePrint(parent);
        return level + 1;
    }
    // The element that holds the sibling: a change writes below the root element, never beside it.
    static ::tinyxml2::XMLElement* parentElementOf(::tinyxml2::XMLElement* sibling) {
        ::tinyxml2::XMLElement* parent = sibling->Parent()->ToElement();
        RQ_ASSERT_DEV(parent != nullptr);
        return parent;
    }
    static bool isPlainText(const ::tinyxml2::XMLNode* node) {
        const ::tinyxml2::XMLText* text = node->ToText();
        return text != nullptr && !text->CData();
    }
    // The first child of the parent a load does not pass over on its way to the parent's value
    // (firstReadNode), found once a change and then kept as the change adds and removes children,
    // so removals behind a long run of comments cost no walk each. Found before the document
    // changes: a failed allocation here fails the save with nothing changed.
    const ::tinyxml2::XMLNode*& firstRead(const ::tinyxml2::XMLNode* parent) {
        const auto [found, made] = m_firstRead.try_emplace(parent, nullptr);
        if (made)
            found->second = firstReadNode(parent->FirstChild());
        return found->second;
    }
    // Room for one more step, made before the document changes so that recording a change cannot
    // fail after it; the room grows by half again each time, so a save of n steps moves O(n) of them.
    void roomForAStep() {
        if (m_steps.size() == m_steps.capacity())
            m_steps.reserve(m_steps.size() + m_steps.size() / 2 + 8);
    }
    // A node the document makes (newNode), held out of the document until it is placed, so that it
    // is freed with the change should the save fail before.
    template <typename Make>
    auto heldOut(Make make) -> decltype(make()) {
        const auto node = newNode(m_document, make);
        m_removed->InsertEndChild(node);
        return node;
    }
    // The element that holds `element`'s attributes as the change leaves them: its copy, or itself.
    ::tinyxml2::XMLElement* holder(const ::tinyxml2::XMLElement* element) const {
        const auto found = m_copies.find(element);
        return found != m_copies.end() ? found->second : const_cast<::tinyxml2::XMLElement*>(element);
    }
    // The element whose attributes the change writes for `element`: itself when the change made it,
    // otherwise its copy, made at the first write with the name and every attribute (those deleted
    // still marked so). A copy that fails part-way stays held out of the document and unrecorded:
    // the element is unchanged and still read as it is.
    ::tinyxml2::XMLElement* written(::tinyxml2::XMLElement* element) {
        if (m_made.contains(element))
            return element;
        if (const auto found = m_copies.find(element); found != m_copies.end())
            return found->second;
        ::tinyxml2::XMLElement* copy = heldOut([&] { return m_document->NewElement(element->Name()); });
        for (const ::tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next()) {
            roomToMake(m_document);
            copy->SetAttribute(attribute->Name(), attribute->Value());
            if (m_gone.contains(attribute))
                m_gone.emplace(copy->FindAttribute(attribute->Name()), copy);
        }
        m_copies.emplace(element, copy);
        return copy;
    }
    // The copy's attributes written into the element: the element's attributes the copy no longer
    // has leave, those it has take its values in place, and the new ones follow in its order (the
    // copy holds the element's attributes in their order, then those the save added). Nothing is
    // allocated: the values and the new attributes are the copy's, moved into the element.
    static void writeBack(::tinyxml2::XMLElement* element, ::tinyxml2::XMLElement* copy) noexcept {
        ::tinyxml2::XMLAttribute** wanted = &(copy->*rootAttribute);
        ::tinyxml2::XMLAttribute** kept = &(element->*rootAttribute);
        while (*kept != nullptr) {
            ::tinyxml2::XMLAttribute* mine = *kept;
            if (*wanted == nullptr || std::strcmp(mine->Name(), (*wanted)->Name()) != 0) {
                element->DeleteAttribute(mine->Name());
                continue;
            }
            if (std::strcmp(mine->Value(), (*wanted)->Value()) != 0) {
                (mine->*attributeValue).Reset();
                ((*wanted)->*attributeValue).TransferTo(&(mine->*attributeValue));
            }
            kept = &(mine->*nextAttribute);
            wanted = &((*wanted)->*nextAttribute);
        }
        *kept = *wanted;
        *wanted = nullptr;
    }
    void forget() noexcept {
        m_gone.clear();
        m_copies.clear();
        m_made.clear();
        m_steps.clear();
        m_firstRead.clear();
    }

    struct Step {
        enum Kind { MADE, REMOVED } kind;
        ::tinyxml2::XMLNode* node;
        ::tinyxml2::XMLNode* parent;
        // The sibling a removed node followed, or null for a first child.
        ::tinyxml2::XMLNode* before;
    };
    ::tinyxml2::XMLDocument* m_document;
    // The nodes the change made before they are placed, the copies before commit(), and what the
    // save took out: freed with the change.
    ::tinyxml2::XMLElement* m_removed;
    std::vector<Step> m_steps;
    // The elements the change made, whose attributes it writes in place.
    std::unordered_set<const ::tinyxml2::XMLNode*> m_made;
    // Each element the document had whose attributes the change writes, with its copy.
    std::unordered_map<const ::tinyxml2::XMLElement*, ::tinyxml2::XMLElement*> m_copies;
    // The attributes the change deleted, each with the element holding it, which commit() frees.
    std::unordered_map<const ::tinyxml2::XMLAttribute*, ::tinyxml2::XMLElement*> m_gone;
    // Of each parent a removal met: its first child a load does not pass over (firstRead).
    std::unordered_map<const ::tinyxml2::XMLNode*, const ::tinyxml2::XMLNode*> m_firstRead;
};

// What a save writes as attributes of one element, and the one writer of every attribute the save
// writes. An element of a stored file holds at most kMaxAttributesPerElement attributes, and a
// loaded one may hold that many already (or a later element of an item's name, which no load read,
// may become the item's when the save removes the first). A new attribute then takes the place of
// one that no load reads as a value this save does not write: one no item can read there (an item's
// element holds only its declared children's attributes, a "data" element only its key and kind),
// or one an item reads there whose value this same save writes elsewhere (its element); it is
// dropped with a WARNING. A branch element's attributes are the top-level items', of this tree or
// of another kept in the same file, which no save knows all of: only the second kind is dropped
// there. When there is none to drop, the write throws elementFull and the whole save fails without
// a change; nothing is dropped while an element has room. The load only reads.
class ElementAttributes {
public:
    // Of a map entry's "data" element: its key and the kind of its value.
    static ElementAttributes ofEntry() { return ElementAttributes(); }
    // Of a branch element in `branch`, which holds the top-level items `topLevel`. `savesDeclared`
    // says whether this save writes every one of them (with its descendants).
    ElementAttributes(std::span<const SchemeItemPtr> topLevel, StorageTypes branch, bool savesDeclared)
        : m_topLevel(topLevel), m_branch(branch), m_savesDeclared(savesDeclared) {}
    // Of the element of `owner`'s path in `branch`, which holds the owner's declared children; the
    // owner hands them the branch `handedDown`. `savesDeclared` says whether this save writes every
    // one of them (with its descendants).
    ElementAttributes(const SchemeItem& owner, StorageTypes handedDown, StorageTypes branch, bool savesDeclared)
        : m_owner(&owner), m_handedDown(handedDown), m_branch(branch), m_savesDeclared(savesDeclared) {}

    // Sets the attribute, making room for it when the element is full.
    void write(DocumentChange& change, ::tinyxml2::XMLElement* element, const std::string& name,
               const std::string& value) {
        if (change.attribute(element, name.c_str()) == nullptr &&
            change.attributeCount(element) >= kMaxAttributesPerElement)
            dropOne(change, element, name);
        change.setAttribute(element, name.c_str(), value.c_str());
    }

private:
    ElementAttributes() : m_entry(true) {}

    // What the element's attribute of a name is to the save (no entry: read by no item of the tree
    // there): KEPT is written there by the save, or read as a value the save does not write;
    // MOVED is read as a value the save writes elsewhere.
    enum class Use { KEPT, MOVED };
    const std::unordered_map<std::string_view, Use>& uses() {
        if (m_uses)
            return *m_uses;
        std::unordered_map<std::string_view, Use>& uses = m_uses.emplace();
        if (m_entry) {
            uses.emplace("key", Use::KEPT);
            uses.emplace("type", Use::KEPT);
            return uses;
        }
        // The kind attribute of the owner's value, wherever the load reads that value from the owner's
        // element text: an element item's always, an attribute item's when the parent's element has no
        // attribute of its name (loadFound, then loadText, which honours the kind).
        switch (m_owner != nullptr ? placeOf(*m_owner, m_handedDown).form : ValueForm::NOWHERE) {
        case ValueForm::ELEMENT:
        case ValueForm::ATTRIBUTE:
            uses.emplace("type", Use::KEPT);
            break;
        case ValueForm::MAP:
        case ValueForm::ENTRY:
        case ValueForm::NOWHERE:
            break;
        }
        const auto declared = [&](const SchemeItemPtr& item) {
            // A listed item that has a parent is refused by the whole save, which writes nothing of it.
            if (!item || item->isMapEntry() || (m_owner == nullptr && item->hasParent()))
                return;
            const ValuePlace place = placeOf(*item, m_handedDown);
            if (place.form == ValueForm::ATTRIBUTE && place.branch == m_branch)
                uses.insert_or_assign(item->name(), Use::KEPT);
            else if (place.readsParentAttribute)
                uses.emplace(item->name(), m_savesDeclared ? Use::MOVED : Use::KEPT);
        };
        if (m_owner != nullptr) {
            for (const SchemeItemPtr& item : m_owner->children())
                declared(item);
        } else {
            for (const SchemeItemPtr& item : m_topLevel)
                declared(item);
        }
        return uses;
    }
    void dropOne(DocumentChange& change, ::tinyxml2::XMLElement* element, const std::string& adding) {
        const std::unordered_map<std::string_view, Use>& uses = this->uses();
        // A branch element's attributes the tree does not know are other top-level items' values.
        const bool unknownIsUnread = m_entry || m_owner != nullptr;
        const ::tinyxml2::XMLAttribute* moved = nullptr;
        const ::tinyxml2::XMLAttribute* dropped =
            change.firstAttribute(element, [&](const ::tinyxml2::XMLAttribute& attribute) {
                const auto found = uses.find(attribute.Name());
                if (found == uses.end())
                    return unknownIsUnread;
                switch (found->second) {
                case Use::MOVED:
                    if (moved == nullptr)
                        moved = &attribute;
                    return false;
                case Use::KEPT:
                    return false;
                }
                return false;
            });
        if (dropped == nullptr)
            dropped = moved;
        if (dropped == nullptr)
            throw elementFull(element->Name(), adding.c_str());
        const std::string name = dropped->Name();
        if (!m_warned) {
            m_warned = true;
            detail::logOther(ZQ::LogLevel::WARNING,
                             "The stored element '%s' is full; attributes no preference writes there (first '%s') are "
                             "dropped to make room for the preferences saved into it\n",
                             std::string(element->Name()), name);
        }
        change.deleteAttribute(element, name.c_str());
    }

    const SchemeItem* m_owner = nullptr;
    std::span<const SchemeItemPtr> m_topLevel;
    StorageTypes m_handedDown = ST_LOCAL;
    StorageTypes m_branch = ST_LOCAL;
    bool m_savesDeclared = false;
    bool m_entry = false;
    bool m_warned = false;
    std::optional<std::unordered_map<std::string_view, Use>> m_uses;
};

// The element of one path of the document in one branch ("local" or "remote", then the names of
// an item's ancestors), found once and made only when something is written below it, with the
// child elements of each name found in one walk of its children. Each item of a save looks its
// elements up among its parent's in constant time and keeps that table as it makes and removes
// elements of its own name (no sibling shares it), so a save costs what the document holds.
void setElementText(DocumentChange& change, ::tinyxml2::XMLElement* element, const std::string& text);

// Whether the save writes what the element holds (its declared items, with their descendants), or
// only makes it as the path to a descendant it writes.
enum class Saves { DECLARED, PATH_ONLY };

class PathNode {
public:
    // The branch element, which holds the top-level items `declared`.
    PathNode(DocumentChange& change, ::tinyxml2::XMLElement* root, StorageTypes branch,
             std::span<const SchemeItemPtr> declared, Saves saves)
        : m_change(change), m_root(root), m_branch(branch), m_attributes(declared, branch, saves == Saves::DECLARED) {}
    // The element of the owner's path below the parent's, where the owner hands its declared items
    // the branch `handedDown` (the branch of its own value).
    PathNode(PathNode& parent, const SchemeItem& owner, StorageTypes handedDown, Saves saves)
        : m_change(parent.m_change), m_parent(&parent), m_owner(&owner), m_handedDown(handedDown),
          m_branch(parent.m_branch), m_attributes(owner, handedDown, parent.m_branch, saves == Saves::DECLARED) {}
    PathNode(const PathNode&) = delete;
    PathNode& operator=(const PathNode&) = delete;

    // The element when the document has it; never made.
    ::tinyxml2::XMLElement* existing() {
        if (!m_looked) {
            m_looked = true;
            if (m_parent == nullptr) {
                m_element = m_root->FirstChildElement(m_branch == ST_REMOTE ? "remote" : "local");
            } else if (m_parent->existing() != nullptr) {
                const std::vector<::tinyxml2::XMLElement*>& named = m_parent->elementsNamed(m_owner->name());
                m_element = named.empty() ? nullptr : named.front();
            }
        }
        return m_element;
    }
    // The element, made with the path above it where missing. Every element of an item's path is
    // made here, so what a load read as the owner's value stays its value.
    ::tinyxml2::XMLElement* made() {
        if (existing() != nullptr)
            return m_element;
        if (m_parent == nullptr) {
            m_element = m_change.append(m_root, m_branch == ST_REMOTE ? "remote" : "local");
            return m_element;
        }
        m_element = m_parent->append(m_owner->name());
        if (m_element != nullptr)
            carryParentAttribute();
        return m_element;
    }
    // The element's child elements of the name, in document order (empty when it has none or is
    // missing). Whoever removes one of them removes it here too.
    std::vector<::tinyxml2::XMLElement*>& elementsNamed(const std::string& name) {
        if (!m_indexed) {
            m_indexed = true;
            for (::tinyxml2::XMLElement* child = existing() != nullptr ? m_element->FirstChildElement() : nullptr;
                 child != nullptr; child = child->NextSiblingElement())
                m_children[child->Name()].push_back(child);
        }
        return m_children[name];
    }
    // A new last child element of the name (the element made first), or null.
    ::tinyxml2::XMLElement* append(const std::string& name) {
        std::vector<::tinyxml2::XMLElement*>& named = elementsNamed(name);
        ::tinyxml2::XMLElement* parent = made();
        ::tinyxml2::XMLElement* element = parent != nullptr ? m_change.append(parent, name.c_str()) : nullptr;
        if (element != nullptr)
            named.push_back(element);
        return element;
    }
    // The writer of the element's attributes.
    ElementAttributes& attributes() { return m_attributes; }
    // The change of the document this save makes, through which every write goes.
    DocumentChange& change() { return m_change; }

private:
    // An element item without an element has its value in the parent's attribute of its name (a
    // hand-written file); the reader takes an element of the name first, so the element made here
    // takes that value over (its text, and the kind's name where an empty text would read as no
    // value) and the attribute goes.
    void carryParentAttribute() {
        const ValuePlace place = placeOf(*m_owner, m_handedDown);
        switch (place.form) {
        case ValueForm::ELEMENT:
            break;
        case ValueForm::ATTRIBUTE:
            // Read from the attribute before the element: the element hides nothing.
        case ValueForm::MAP:
        case ValueForm::ENTRY:
        case ValueForm::NOWHERE:
            return;
        }
        ::tinyxml2::XMLElement* parent = m_parent->existing();
        if (!place.readsParentAttribute || place.branch != m_branch || parent == nullptr)
            return;
        const ::tinyxml2::XMLAttribute* attribute = m_change.attribute(parent, m_owner->name().c_str());
        if (attribute == nullptr)
            return;
        const std::string text = trimmedText(attribute->Value());
        const ItemTypes kind = m_owner->unnamedTextKind();
        if (text.empty() && (kind == IT_STRING || isVectorType(kind)))
            m_attributes.write(m_change, m_element, "type", getTypeName(kind));
        setElementText(m_change, m_element, text);
        m_change.deleteAttribute(parent, m_owner->name().c_str());
    }

    DocumentChange& m_change;
    PathNode* m_parent = nullptr;
    const SchemeItem* m_owner = nullptr;
    StorageTypes m_handedDown = ST_LOCAL;
    ::tinyxml2::XMLElement* m_root = nullptr;
    StorageTypes m_branch = ST_LOCAL;
    ::tinyxml2::XMLElement* m_element = nullptr;
    bool m_looked = false;
    bool m_indexed = false;
    std::unordered_map<std::string, std::vector<::tinyxml2::XMLElement*>> m_children;
    ElementAttributes m_attributes;
};

// The elements of one path in both branches.
struct Branches {
    PathNode& local;
    PathNode& remote;
    PathNode& of(StorageTypes branch) const { return branch == ST_REMOTE ? remote : local; }
    PathNode& other(StorageTypes branch) const { return branch == ST_REMOTE ? local : remote; }
};

// The element's text becomes the one text node before its children. Every text node a loaded
// document had in it goes, so two texts left side by side when a child element is removed never
// print as one text that reads back as another value. An empty text is written as no text node at
// all, which reads back the same and keeps the printer's indentation of the element's children.
void setElementText(DocumentChange& change, ::tinyxml2::XMLElement* element, const std::string& text) {
    for (::tinyxml2::XMLNode* child = element->FirstChild(); child != nullptr;) {
        ::tinyxml2::XMLNode* next = child->NextSibling();
        if (child->ToText() != nullptr)
            change.remove(child);
        child = next;
    }
    if (!text.empty())
        change.insertFirstText(element, text.c_str());
}

// The one writer of a value into an element (an item's own element or a map entry's "data"
// element, whose attributes `attributes` writes): its stored text, and its kind's name where a
// reader that reads an unnamed text as `unnamedKind` would not read the text back as the value. An
// empty value writes neither.
void setElementValue(DocumentChange& change, ::tinyxml2::XMLElement* element, const std::any& value,
                     ItemTypes unnamedKind, ElementAttributes& attributes) {
    std::string reason;
    const std::optional<StoredValue> stored = encodeStoredValue(value, reason);
    if (stored && needsKindName(*stored, value, unnamedKind))
        attributes.write(change, element, "type", getTypeName(stored->kind));
    else
        change.deleteAttribute(element, "type");
    setElementText(change, element, stored ? stored->text : std::string());
}

// The text of a value written as an attribute, which carries no kind: the setter keeps an item
// that is written so to the kind of its type.
std::string attributeValueText(const std::any& value) {
    std::string reason;
    const std::optional<StoredValue> stored = encodeStoredValue(value, reason);
    return stored ? stored->text : valueToText(value);
}

// Removes the element's children of the name in one walk.
void removeChildElements(DocumentChange& change, ::tinyxml2::XMLElement* element, const char* name) {
    for (::tinyxml2::XMLElement* child = element->FirstChildElement(name); child != nullptr;) {
        ::tinyxml2::XMLElement* next = child->NextSiblingElement(name);
        change.remove(child);
        child = next;
    }
}

// The types a map entry's "data" element can carry and read back: the basic values (their map
// forms too) and arrays of one kind.
bool isStorableEntryType(ItemTypes type) { return isBasicType(type) || isMapValueType(type) || isVectorType(type); }

// Every entry of a map is written, as a "data" element holding its key as an attribute, whatever its
// value: the key is outside text (any characters, not an XML name), and loadMap reads entries only
// from "data" elements. A value whose text does not tell its type (an array, a text that reads as
// a number) names its type.
void writeMapEntry(DocumentChange& change, ::tinyxml2::XMLElement* element, const SchemeItem& entry) {
    ElementAttributes attributes = ElementAttributes::ofEntry();
    attributes.write(change, element, "key", entry.name());
    // A "data" element's unnamed text is read by its form.
    setElementValue(change, element, entry.value(), IT_UNKNOWN, attributes);
}

// The value a map's "data" element gives an entry of its key, as an entry just made takes it (no
// value for an element without one), or none, with the reason, for a value no such entry takes: of
// a kind no entry can hold (a map, a four-component vector, a constraint), which would not be
// written back as it was read. Type names the system does not know read the text as it stands.
std::optional<std::any> entryValueOf(const ::tinyxml2::XMLElement* data, std::string& reason) {
    const std::string typeText = attributeText(data, "type");
    const ItemTypes type = TypeNameSearchEngine::instance().getType(toUpperCopy(typeText.c_str()));
    if (!typeText.empty() && type != IT_UNKNOWN && !isStorableEntryType(type)) {
        reason = "the type '" + typeText + "'";
        return std::nullopt;
    }
    std::any value = elementToValue(data);
    if (!SchemeItem::newEntryTakes(value, reason))
        return std::nullopt;
    return value;
}

// The "data" elements of a map's element and what each is to the map's entries, in one walk of its
// children in document order. An entry's element is the first "data" element of its key whose value
// an entry takes (ENTRY, with that value); one of the key before it is REFUSED (its value no entry
// takes), and one after it is LATER, no entry's. Elements without a key are no entry's either and
// are passed over. Both loads of an entry (the whole map's and the entry's alone) make it from its
// ENTRY element, and a save of an entry writes into that element, so the writer and the reader name
// the same element. `visit(data, key, role, value, reason)` answers whether the walk goes on.
enum class EntryRole { ENTRY, REFUSED, LATER };

template <typename Element, typename Visit>
void walkEntryElements(Element* container, Visit&& visit) {
    std::unordered_set<std::string_view> given;
    for (Element* data = container->FirstChildElement("data"); data != nullptr;
         data = data->NextSiblingElement("data")) {
        const ::tinyxml2::XMLAttribute* keyAttribute = data->FindAttribute("key");
        if (keyAttribute == nullptr)
            continue;
        // The attribute's text lives as long as the element, which the walk does not change.
        const std::string_view key = keyAttribute->Value();
        std::string reason;
        std::optional<std::any> value;
        EntryRole role = EntryRole::LATER;
        if (!given.contains(key)) {
            value = entryValueOf(data, reason);
            role = value ? EntryRole::ENTRY : EntryRole::REFUSED;
            if (value)
                given.insert(key);
        }
        if (!visit(data, key, role, value, reason))
            return;
    }
}

// The "data" elements of one map's element by key, found in one walk of its children, for entries
// saved on their own (not with their map's entries): each entry goes into its ENTRY element
// (walkEntryElements), the one its load reads, and the later elements of its key go. Elements of the
// key whose value no entry takes stay: the load passes over them. An entry without an ENTRY element
// gets a new one in its map's order: after the ENTRY element of the nearest entry before it that
// has one, else before that of the nearest entry after it, so entries saved one at a time load back
// in their map's order. The table follows what it writes, so entries saved together cost one walk
// of the map's element and of the map's entries, not one each.
class EntryElements {
public:
    // The table holds the ENTRY element of each entry of the map and the LATER elements of the keys
    // of the entries to be saved (`keys`), so it costs one walk of the element's children whatever
    // else it holds. It is made before the change writes any "data" element of the container, so
    // the walk reads them as the load would.
    EntryElements(DocumentChange& change, ::tinyxml2::XMLElement* container, const SchemeItem& map,
                  const std::unordered_set<std::string>& keys)
        : m_change(change), m_container(container) {
        for (const SchemeItemPtr& entry : map.children()) {
            if (entry && entry->isMapEntry() && m_position.try_emplace(entry->name(), m_keyAt.size()).second)
                m_keyAt.push_back(&entry->name());
        }
        walkEntryElements(container, [&](::tinyxml2::XMLElement* data, std::string_view key, EntryRole role,
                                         const std::optional<std::any>&, const std::string&) {
            const auto position = m_position.find(key);
            if (position == m_position.end())
                return true;
            switch (role) {
            case EntryRole::ENTRY:
                m_byKey[*m_keyAt[position->second]].push_back(data);
                m_placed.insert(position->second);
                break;
            case EntryRole::LATER:
                if (keys.contains(*m_keyAt[position->second]))
                    m_byKey[*m_keyAt[position->second]].push_back(data);
                break;
            case EntryRole::REFUSED:
                break;
            }
            return true;
        });
    }
    void write(const SchemeItem& entry) {
        std::vector<::tinyxml2::XMLElement*>& own = m_byKey[entry.name()];
        while (own.size() > 1) {
            m_change.remove(own.back());
            own.pop_back();
        }
        if (own.empty()) {
            if (::tinyxml2::XMLElement* made = placed(entry.name()))
                own.push_back(made);
        }
        if (!own.empty())
            writeMapEntry(m_change, own.front(), entry);
    }

private:
    // A new "data" element for the entry of the key, in its map's order among the elements of the
    // map's other entries.
    ::tinyxml2::XMLElement* placed(const std::string& key) {
        const auto position = m_position.find(key);
        if (position == m_position.end())
            return m_change.append(m_container, "data");
        const auto next = m_placed.lower_bound(position->second);
        ::tinyxml2::XMLElement* made = nullptr;
        if (next != m_placed.begin())
            made = m_change.insertAfter(m_byKey[*m_keyAt[*std::prev(next)]].front(), "data");
        else if (next != m_placed.end())
            made = m_change.insertBefore(m_byKey[*m_keyAt[*next]].front(), "data");
        else
            made = m_change.append(m_container, "data");
        if (made != nullptr)
            m_placed.insert(position->second);
        return made;
    }

    DocumentChange& m_change;
    ::tinyxml2::XMLElement* m_container;
    // Each entry's key by its place among the map's entries, and the other way.
    std::vector<const std::string*> m_keyAt;
    std::unordered_map<std::string_view, size_t> m_position;
    // The places of the entries that have an ENTRY element.
    std::set<size_t> m_placed;
    std::unordered_map<std::string, std::vector<::tinyxml2::XMLElement*>> m_byKey;
};

// Replaces the "data" elements of a map's element with the map's entries: each entry stands in the
// file once, and entries removed since the document was loaded or saved leave it.
void saveMapEntries(DocumentChange& change, ::tinyxml2::XMLElement* element, const SchemeItem& map) {
    if (element == nullptr)
        return;
    removeChildElements(change, element, "data");
    for (const SchemeItemPtr& entry : map.children()) {
        if (!entry || !entry->isMapEntry())
            continue;
        if (::tinyxml2::XMLElement* data = change.append(element, "data"))
            writeMapEntry(change, data, *entry);
    }
}

// Removes the value (text and kind name) of every element named `name` below the node's element
// after `kept` (all of them when it is null), and each such element that is left empty: the reader
// takes the first element of a name, and a file may hold several, so none of the others may come
// to the fore when the first goes.
void forgetLaterElements(PathNode& node, ::tinyxml2::XMLElement* kept, const std::string& name) {
    std::vector<::tinyxml2::XMLElement*>& named = node.elementsNamed(name);
    std::vector<::tinyxml2::XMLElement*> left;
    for (::tinyxml2::XMLElement* element : named) {
        if (element == kept) {
            left.push_back(element);
            continue;
        }
        node.change().deleteAttribute(element, "type");
        setElementText(node.change(), element, std::string());
        if (node.change().isEmpty(element))
            node.change().remove(element);
        else
            left.push_back(element);
    }
    named = std::move(left);
}

// Removes everything below the node's element that a load would read as the item's own value (the
// attribute of its name, the text and kind name of its elements, each element left empty), so a
// value a loaded file held does not outlive a save that writes it otherwise or not at all. A map
// has no value of its own; an entry's lies in its map's element, replaced with the map's entries.
void forgetValue(PathNode& node, const SchemeItem& item, const ValuePlace& place) {
    ::tinyxml2::XMLElement* parent = node.existing();
    if (parent == nullptr)
        return;
    switch (place.form) {
    case ValueForm::NOWHERE:
    case ValueForm::MAP:
    case ValueForm::ENTRY:
        return;
    case ValueForm::ATTRIBUTE:
    case ValueForm::ELEMENT:
        if (place.readsParentAttribute)
            node.change().deleteAttribute(parent, item.name().c_str());
        forgetLaterElements(node, nullptr, item.name());
        return;
    }
}

// Removes what the branch an item is not written to holds of it at the same path (`other`): its
// value and, for a map, the entries of its elements there. A loaded file may hold an item in both
// branches and the reader takes both, so a copy left in the other branch would come back over what
// the save wrote. A map's declared children are saved (and so forgotten there) as items of their
// own.
void forgetInOtherBranch(PathNode& other, const ValuePlace& place, const SchemeItem& item) {
    ::tinyxml2::XMLElement* parent = other.existing();
    if (parent == nullptr)
        return;
    switch (place.form) {
    case ValueForm::NOWHERE:
    case ValueForm::ENTRY:
        return;
    case ValueForm::ATTRIBUTE:
    case ValueForm::ELEMENT:
        forgetValue(other, item, place);
        return;
    case ValueForm::MAP: {
        std::vector<::tinyxml2::XMLElement*>& named = other.elementsNamed(item.name());
        std::vector<::tinyxml2::XMLElement*> left;
        for (::tinyxml2::XMLElement* element : named) {
            removeChildElements(other.change(), element, "data");
            if (other.change().isEmpty(element))
                other.change().remove(element);
            else
                left.push_back(element);
        }
        named = std::move(left);
        return;
    }
    }
}

// The item's value from an attribute. An attribute that is there but empty is the empty text of a
// text item, or the empty array of an array item, as the save wrote them.
void loadAttribute(const ::tinyxml2::XMLAttribute* attribute, const SchemeItemPtr& item) {
    const std::string text = trimmedText(attribute->Value());
    const ItemTypes kind = item->unnamedTextKind();
    if (text.empty() && (kind == IT_STRING || isVectorType(kind)))
        item->value(decodeStoredValue(text, kind));
    else
        item->valueFromText(text);
}

void logRefusedEntryValue(std::string_view key, const SchemeItem& map, const std::string& reason) {
    detail::logOther(ZQ::LogLevel::ERROR, "The map entry '%s' of '%s' has %s, which a map entry cannot hold; skipped\n",
                     std::string(key), map.name(), reason);
}

// A map's entry of the key from its ENTRY element (walkEntryElements), unless the map refuses the
// key (no valid key: a WARNING). A key's LATER element is refused as one an earlier element gave an
// entry.
void loadMapEntry(const std::string& name, EntryRole role, const std::optional<std::any>& value,
                  const std::string& reason, const SchemeItemPtr& item) {
    switch (role) {
    case EntryRole::REFUSED:
        logRefusedEntryValue(name, *item, reason);
        return;
    case EntryRole::ENTRY:
    case EntryRole::LATER:
        break;
    }
    // A key is outside text kept as it stands: trimming it would lose a key of blanks and merge
    // " k " with "k".
    if (const char* refusal = item->entryRefusal(name)) {
        detail::logOther(ZQ::LogLevel::WARNING, "The map entry key '%s' of '%s' is refused (%s); skipped\n", name,
                         item->name(), refusal);
        return;
    }
    if (!value)
        return;
    // An entry saved without a value (no text, no kind) comes back without one, and as untyped as
    // an entry just made, so it takes what that takes.
    if (const SchemeItemPtr entry = SchemeItem::createChildItem(item, name))
        entry->reloadEntry(*value);
}

// An entry loaded on its own from its map's element: the value loadMap gives the entry of its key,
// from the key's ENTRY element (walkEntryElements), taken as that entry takes it (its kind follows
// the value). False when the key has no such element: loadMap makes no entry of the key then, and
// the entry keeps what it held.
bool loadEntry(const ::tinyxml2::XMLElement* element, const SchemeItemPtr& entry) {
    const SchemeItemPtr map = entry->parent();
    if (!map)
        return false;
    bool loaded = false;
    walkEntryElements(element, [&](const ::tinyxml2::XMLElement*, std::string_view key, EntryRole role,
                                   const std::optional<std::any>& value, const std::string& reason) {
        if (key != entry->name())
            return true;
        switch (role) {
        case EntryRole::ENTRY:
            entry->reloadEntry(*value);
            loaded = true;
            return false;
        case EntryRole::REFUSED:
            logRefusedEntryValue(key, *map, reason);
            return true;
        case EntryRole::LATER:
            return true;
        }
        return true;
    });
    return loaded;
}

} // namespace

bool mustSave(const SchemeItemPtr& item) {
    if (!item)
        return false;
    switch (placeOf(*item, ST_UNDEFINED).form) {
    case ValueForm::NOWHERE:
    case ValueForm::MAP:
        return false;
    case ValueForm::ENTRY:
        // An entry stands in the file by its key, with a value or without one.
        return true;
    case ValueForm::ATTRIBUTE:
    case ValueForm::ELEMENT:
        break;
    }
    // A constrained item holds a constraint's name, or no value when its scheme's value selected
    // none: that is written as nothing, which a load reads as no change.
    if (!item->constraints().empty())
        return item->value().has_value();
    if (item->m_validator)
        return true;
    if (item->declaredAsAttribute() && item->value().has_value())
        return true;
    return !sameStoredText(item->value(), item->m_defaultValue);
}

namespace {

void saveChildren(const Branches& own, StorageTypes storage, const SchemeItem& item);

// Writes the item (when it must be written) and its descendants below the elements of its parent's
// path (`parents`), which hands down the branch `handedDown`.
void saveItem(const Branches& parents, StorageTypes handedDown, const SchemeItemPtr& item) {
    const ValuePlace place = placeOf(*item, handedDown);
    forgetInOtherBranch(parents.other(place.branch), place, *item);
    const bool written = mustSave(item);
    PathNode& here = parents.of(place.branch);
    // The elements of the item's own path, which hold its children (found when first used).
    PathNode local(parents.local, *item, place.branch, Saves::DECLARED);
    PathNode remote(parents.remote, *item, place.branch, Saves::DECLARED);
    const Branches own{local, remote};
    switch (place.form) {
    case ValueForm::NOWHERE:
        return;
    case ValueForm::ENTRY:
        // An entry saved on its own (not through its map) has the same form.
        if (::tinyxml2::XMLElement* current = here.made())
            EntryElements(here.change(), current, *item->parent(), {item->name()}).write(*item);
        return;
    case ValueForm::MAP:
        saveChildren(own, place.branch, *item);
        return;
    case ValueForm::ATTRIBUTE: {
        // The item's own element holds only its children: what a loaded element of it held as its
        // value goes, and with it the element when nothing else is left in it, before the children
        // are written (a later element of the name, which no load read, never takes their place).
        ::tinyxml2::XMLElement* current = written ? here.made() : here.existing();
        forgetValue(here, *item, place);
        saveChildren(own, place.branch, *item);
        if (written && current != nullptr)
            here.attributes().write(here.change(), current, item->name(), attributeValueText(item->value()));
        return;
    }
    case ValueForm::ELEMENT: {
        if (!written) {
            forgetValue(here, *item, place);
            saveChildren(own, place.branch, *item);
            return;
        }
        ::tinyxml2::XMLElement* current = here.made();
        if (current == nullptr)
            return;
        if (place.readsParentAttribute)
            here.change().deleteAttribute(current, item->name().c_str());
        ::tinyxml2::XMLElement* element = own.of(place.branch).made();
        if (element == nullptr)
            return;
        forgetLaterElements(here, element, item->name());
        setElementValue(here.change(), element, item->value(), item->unnamedTextKind(),
                        own.of(place.branch).attributes());
        saveChildren(own, place.branch, *item);
        return;
    }
    }
}

// The item's declared children, each below the item's element (`own`, in both branches) in the
// branch it gives them (`storage`), then a map's entries together.
void saveChildren(const Branches& own, StorageTypes storage, const SchemeItem& item) {
    for (const SchemeItemPtr& child : item.children()) {
        if (child && !child->isMapEntry())
            saveItem(own, storage, child);
    }
    switch (placeOf(item, storage).form) {
    case ValueForm::MAP:
        // A map that carries no value of its own still writes its entries, in their one form; one
        // without entries clears those a loaded document holds.
        saveMapEntries(own.of(storage).change(),
                       item.entryCount() > 0 ? own.of(storage).made() : own.of(storage).existing(), item);
        return;
    case ValueForm::ELEMENT:
    case ValueForm::ATTRIBUTE:
    case ValueForm::ENTRY:
    case ValueForm::NOWHERE:
        return;
    }
}

// Every save road writes through this: its writes are one change of the document. When an element
// is full of attributes the save may not drop, or it writes anything else its file could not hold
// (Refused), or any other step fails (an
// allocation, in tinyxml2 or here), the change is undone, with an ERROR, and the save fails, so no
// value a load read is lost to it. The undo costs what the save changed.
template <typename Writes>
bool changeDocument(::tinyxml2::XMLNode* root, Writes&& writes) {
    std::optional<DocumentChange> change;
    try {
        change.emplace(root->GetDocument());
        if (printedLevel(root) < 0)
            throw notInThePrint(root);
        writes(*change);
        change->commit();
    } catch (const Refused& refused) {
        change->undo();
        detail::logOther(ZQ::LogLevel::ERROR, "%s; nothing of this change is written\n", refused.why);
        return false;
    } catch (...) {
        // Any other failure part-way (an allocation): the document is put back the same way.
        if (change)
            change->undo();
        try {
            detail::logOther(ZQ::LogLevel::ERROR, "A preferences save failed part-way; nothing of it is written\n");
        } catch (...) {
        }
        return false;
    }
    return true;
}

// What a save road did with the items it was given: each is written or refused (a null one is
// refused too).
struct Tally {
    size_t written = 0;
    size_t refused = 0;
};

// The answer of a save road, from whether its change was written and what it wrote and refused.
Saved answer(bool changed, Tally tally) {
    if (!changed || (tally.written == 0 && tally.refused > 0))
        return Saved::NOTHING;
    return tally.refused > 0 ? Saved::ALL_BUT_REFUSED : Saved::ALL;
}

} // namespace

::tinyxml2::XMLElement* makeRootElement(::tinyxml2::XMLDocument& document, const char* name) {
    ::tinyxml2::XMLElement* made = nullptr;
    changeDocument(&document, [&](DocumentChange& change) { made = change.appendRoot(name); });
    return made;
}

Saved saveAll(::tinyxml2::XMLElement* root, std::span<const SchemeItemPtr> items) {
    if (root == nullptr)
        return Saved::NOTHING;
    Tally tally;
    const bool changed = changeDocument(root, [&](DocumentChange& change) {
        tally = Tally{};
        PathNode local(change, root, ST_LOCAL, items, Saves::DECLARED);
        PathNode remote(change, root, ST_REMOTE, items, Saves::DECLARED);
        for (const SchemeItemPtr& item : items) {
            if (!item) {
                ++tally.refused;
                continue;
            }
            if (item->hasParent()) {
                detail::logOther(ZQ::LogLevel::ERROR,
                                 "The preferences item '%s' is no top-level item; it is saved only where its parent "
                                 "puts it\n",
                                 item->name());
                ++tally.refused;
                continue;
            }
            saveItem(Branches{local, remote}, ST_LOCAL, item);
            ++tally.written;
        }
    });
    return answer(changed, tally);
}

Saved saveAll(::tinyxml2::XMLElement* root, const SchemeItemPtr& item) { return saveAll(root, std::span(&item, 1)); }

namespace {

// The elements of the path of an item's ancestors in both branches, and the branch they hand down:
// both come from the item's links to its parent, outermost first.
class AncestorPath {
public:
    // False, with an ERROR, when an ancestor has gone: the item has no place left in the document.
    bool build(DocumentChange& change, ::tinyxml2::XMLElement* root, const SchemeItemPtr& item) {
        std::optional<std::vector<SchemeItemPtr>> found = ancestorsOf(item);
        if (!found) {
            detail::logOther(ZQ::LogLevel::ERROR, "The preferences item '%s' has lost an ancestor; it is not saved\n",
                             item->name());
            return false;
        }
        const std::vector<SchemeItemPtr>& ancestors = *found;
        // The one top-level item of the path is the only one the branch elements are known to hold.
        m_topLevel = ancestors.empty() ? item : ancestors.front();
        // The path's elements are made for the item alone: their other items are not written.
        m_nodes.emplace_back(change, root, ST_LOCAL, std::span(&m_topLevel, 1), Saves::PATH_ONLY);
        m_nodes.emplace_back(change, root, ST_REMOTE, std::span(&m_topLevel, 1), Saves::PATH_ONLY);
        for (const SchemeItemPtr& ancestor : ancestors) {
            m_handedDown = placeOf(*ancestor, m_handedDown).branch;
            PathNode& local = m_nodes[m_nodes.size() - 2];
            PathNode& remote = m_nodes[m_nodes.size() - 1];
            m_nodes.emplace_back(local, *ancestor, m_handedDown, Saves::PATH_ONLY);
            m_nodes.emplace_back(remote, *ancestor, m_handedDown, Saves::PATH_ONLY);
        }
        return true;
    }
    Branches branches() { return Branches{m_nodes[m_nodes.size() - 2], m_nodes[m_nodes.size() - 1]}; }
    StorageTypes handedDown() const { return m_handedDown; }

private:
    SchemeItemPtr m_topLevel;
    std::deque<PathNode> m_nodes;
    StorageTypes m_handedDown = ST_LOCAL;
};

} // namespace

Saved save(::tinyxml2::XMLElement* root, const SchemeItemPtr& item) {
    if (root == nullptr || !item)
        return Saved::NOTHING;
    Tally tally;
    const bool changed = changeDocument(root, [&](DocumentChange& change) {
        AncestorPath path;
        if (!path.build(change, root, item)) {
            tally = Tally{0, 1};
            return;
        }
        saveItem(path.branches(), path.handedDown(), item);
        tally = Tally{1, 0};
    });
    return answer(changed, tally);
}

namespace {

void saveEachEntry(DocumentChange& change, ::tinyxml2::XMLElement* root, std::span<const SchemeItemPtr> entries,
                   Tally& tally) {
    // One path and one table of "data" elements a map and branch, found when its first entry is saved.
    struct MapPlace {
        AncestorPath path;
        bool found = false;
        std::optional<EntryElements> elements[2];
    };
    std::unordered_map<const SchemeItem*, MapPlace> maps;
    // The keys saved into each map, so its table holds only their elements.
    std::unordered_map<const SchemeItem*, std::unordered_set<std::string>> keys;
    for (const SchemeItemPtr& entry : entries) {
        if (entry && entry->isMapEntry())
            keys[entry->parent().get()].insert(entry->name());
    }
    for (const SchemeItemPtr& entry : entries) {
        if (!entry) {
            ++tally.refused;
            continue;
        }
        if (!entry->isMapEntry()) {
            detail::logOther(ZQ::LogLevel::ERROR, "The preferences item '%s' is no map entry; it is not saved here\n",
                             entry->name());
            ++tally.refused;
            continue;
        }
        const SchemeItemPtr map = entry->parent();
        auto [place, made] = maps.try_emplace(map.get());
        if (made)
            place->second.found = place->second.path.build(change, root, entry);
        if (!place->second.found) {
            ++tally.refused;
            continue;
        }
        const StorageTypes branch = placeOf(*entry, place->second.path.handedDown()).branch;
        std::optional<EntryElements>& elements = place->second.elements[branch == ST_REMOTE ? 1 : 0];
        if (!elements) {
            ::tinyxml2::XMLElement* container = place->second.path.branches().of(branch).made();
            if (container == nullptr) {
                ++tally.refused;
                continue;
            }
            elements.emplace(change, container, *map, keys[map.get()]);
        }
        elements->write(*entry);
        ++tally.written;
    }
}

} // namespace

Saved saveEntries(::tinyxml2::XMLElement* root, std::span<const SchemeItemPtr> entries) {
    if (root == nullptr)
        return Saved::NOTHING;
    Tally tally;
    const bool changed = changeDocument(root, [&](DocumentChange& change) {
        tally = Tally{};
        saveEachEntry(change, root, entries, tally);
    });
    return answer(changed, tally);
}

namespace {

// The first child element of each name below an element, found in one walk of its children, so
// the items declared below it find their elements in constant time each.
class FirstElements {
public:
    explicit FirstElements(const ::tinyxml2::XMLNode* parent) {
        for (const ::tinyxml2::XMLElement* child = parent != nullptr ? parent->FirstChildElement() : nullptr;
             child != nullptr; child = child->NextSiblingElement())
            m_first.try_emplace(child->Name(), child);
    }
    const ::tinyxml2::XMLElement* find(const std::string& name) const {
        const auto found = m_first.find(name);
        return found != m_first.end() ? found->second : nullptr;
    }

private:
    std::unordered_map<std::string_view, const ::tinyxml2::XMLElement*> m_first;
};

// load, with the item's element (the parent's first child element of its name) already found.
// False only for a map entry its map's element in this branch gives no value (loadEntry).
bool loadFound(const ::tinyxml2::XMLElement* parentElement, const ::tinyxml2::XMLElement* element,
               const SchemeItemPtr& item, StorageTypes branch, StorageTypes handedDown) {
    const ValuePlace place = placeOf(*item, handedDown);
    // The item's value is read only from the branch its save writes it to: an element of its name
    // in the other branch is a copy a save removes, or the path holder of a child that lives there.
    const bool ownBranch = place.branch == branch;
    const ::tinyxml2::XMLAttribute* attribute = ownBranch && place.readsParentAttribute && parentElement != nullptr
                                                    ? parentElement->FindAttribute(item->name().c_str())
                                                    : nullptr;
    bool readsEntries = false;
    switch (place.form) {
    case ValueForm::NOWHERE:
        return true;
    case ValueForm::ENTRY:
        // Found among its map's "data" elements: a load of its map reads it with the others
        // (loadMap), so only a load of the entry alone comes here.
        return ownBranch && parentElement != nullptr && loadEntry(parentElement, item);
    case ValueForm::MAP:
        readsEntries = ownBranch;
        break;
    case ValueForm::ATTRIBUTE:
        if (attribute != nullptr)
            loadAttribute(attribute, item);
        else if (ownBranch && element != nullptr)
            loadText(element, item);
        break;
    case ValueForm::ELEMENT:
        if (ownBranch && element != nullptr)
            loadText(element, item);
        else if (attribute != nullptr)
            loadAttribute(attribute, item);
        break;
    }
    if (element == nullptr)
        return true;
    // The declared children from the element, matched to its child elements in one walk; a map's
    // entries are its "data" elements, read in one walk (never looked up one by one), so a load
    // costs what the document holds.
    const FirstElements children(element);
    for (const SchemeItemPtr& child : item->children()) {
        if (child && !child->isMapEntry())
            loadFound(element, children.find(child->name()), child, branch, place.branch);
    }
    if (readsEntries)
        loadMap(element, item);
    return true;
}

} // namespace

void loadAll(const ::tinyxml2::XMLElement* root, const SchemeItemList& items) {
    if (root == nullptr)
        return;
    for (const StorageTypes branch : {ST_LOCAL, ST_REMOTE}) {
        const ::tinyxml2::XMLElement* element = root->FirstChildElement(branch == ST_REMOTE ? "remote" : "local");
        if (element == nullptr)
            continue;
        const FirstElements children(element);
        for (const SchemeItemPtr& item : items) {
            if (item)
                loadFound(element, children.find(item->name()), item, branch, ST_LOCAL);
        }
    }
}

bool load(const ::tinyxml2::XMLElement* root, const SchemeItemPtr& item) {
    if (root == nullptr || !item)
        return false;
    const std::optional<std::vector<SchemeItemPtr>> ancestors = ancestorsOf(item);
    if (!ancestors) {
        detail::logOther(ZQ::LogLevel::ERROR, "The preferences item '%s' has lost an ancestor; it is not loaded\n",
                         item->name());
        return false;
    }
    // Each branch's elements of the ancestors' names, as loadAll walks down to them, and the branch
    // each ancestor hands down, as a save finds them.
    bool givenEntry = false;
    for (const StorageTypes branch : {ST_LOCAL, ST_REMOTE}) {
        const ::tinyxml2::XMLElement* parent = root->FirstChildElement(branch == ST_REMOTE ? "remote" : "local");
        StorageTypes handedDown = ST_LOCAL;
        for (const SchemeItemPtr& ancestor : *ancestors) {
            if (parent == nullptr)
                break;
            handedDown = placeOf(*ancestor, handedDown).branch;
            parent = parent->FirstChildElement(ancestor->name().c_str());
        }
        if (parent != nullptr &&
            loadFound(parent, parent->FirstChildElement(item->name().c_str()), item, branch, handedDown))
            givenEntry = true;
    }
    return givenEntry || !item->isMapEntry();
}

void loadText(const ::tinyxml2::XMLElement* element, const SchemeItemPtr& item) {
    if (element == nullptr || !item)
        return;
    const std::string text = trimmedText(valueTextOf(element));
    // A kind's name beside the text is honoured: the writer names it wherever the text read as the
    // item's type would give another value (the empty text and arrays included). An unnamed empty
    // text changes nothing, as stored files expect; the setter refuses a kind the item does not hold.
    const ItemTypes named = storedKindNamed(attributeText(element, "type"));
    if (named != IT_UNKNOWN && (!text.empty() || named == IT_STRING || isVectorType(named))) {
        const std::any decoded = decodeStoredValue(text, named);
        if (decoded.has_value())
            item->value(decoded);
        return;
    }
    item->valueFromText(text);
}

void loadMap(const ::tinyxml2::XMLElement* element, const SchemeItemPtr& item) {
    ZQ_GUARD;
    if (element == nullptr || !item)
        return;
    if (!holdsEntries(*item)) {
        detail::logOther(ZQ::LogLevel::ERROR, "The '%s' setting is no map; no entries are loaded into it\n",
                         item->name());
        return;
    }
    // Loading the same file again gives the same entries, not a second copy of each.
    while (!item->children().empty() && item->children().back() && item->children().back()->isMapEntry())
        SchemeItem::deleteChildItem(item, static_cast<int32_t>(item->children().size() - 1));
    walkEntryElements(element, [&](const ::tinyxml2::XMLElement*, std::string_view key, EntryRole role,
                                   const std::optional<std::any>& value, const std::string& reason) {
        loadMapEntry(std::string(key), role, value, reason, item);
        return true;
    });
}

} // namespace preferences::storage::tinyxml2::item

namespace preferences::storage::tinyxml2 {

// The writers of the element utilities change a document as a save does, each one change of its
// own: a removal takes the texts it would uncover as the parent's value, and a failure (an
// allocation) leaves the document as it was.

::tinyxml2::XMLElement* childElement(::tinyxml2::XMLElement* node, const char* name, bool find) {
    if (node == nullptr)
        return nullptr;
    if (find) {
        if (::tinyxml2::XMLElement* found = findChildElement(node, name))
            return found;
    }
    ::tinyxml2::XMLElement* made = nullptr;
    item::changeDocument(node, [&](item::DocumentChange& change) { made = change.append(node, name); });
    return made;
}

void removeChildElement(::tinyxml2::XMLElement* node, const char* name) {
    if (::tinyxml2::XMLElement* child = findChildElement(node, name))
        item::changeDocument(node, [&](item::DocumentChange& change) { change.remove(child); });
}

bool setAttribute(::tinyxml2::XMLElement* node, const char* name, const char* value) {
    return node != nullptr &&
           item::changeDocument(node, [&](item::DocumentChange& change) { change.setAttribute(node, name, value); });
}

} // namespace preferences::storage::tinyxml2
