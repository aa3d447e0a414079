// Preferences XML through tinyxml2.
//
// Scheme documents: the items of an element's children, the values of elements and attributes
// (with a declared "type" or one guessed from the text), trimmed texts, and the loading of a whole
// scheme document from its text.
//
// Stored preferences files: read through the resource root, saved (UTF-8 with a byte-order mark,
// indented) to a native file through a temporary name, so a failed save keeps the old file. A
// stored file has a root element named after the file and, below it, a "local" and a "remote"
// branch; each written item lies under the path elements of its ancestors. item::save writes the
// values of an item tree that differ from the scheme (and those the scheme wants always written),
// item::load reads them back into an existing tree, map entries included. A value is stored as its
// text and, where the text alone would read back as another kind (an array, a text that reads as a
// number or a boolean), the name of its type in a "type" attribute; what a stored file cannot carry
// at all is refused when it is set (SchemeItem::value).
#pragma once

#include <any>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tinyxml2.h>

#include "preferences/scheme/scheme_item.hpp"

namespace preferences::storage::tinyxml2 {

// One item per child element except "constraints", in document order, checked as one list of a
// scheme (SchemeItem::loadChildren); empty for a null element. Items made inside a "constraints"
// element (`inConstraints`) are constraint items.
SchemeItemList loadItems(const SchemeNamespaces& namespaces, const SchemeItemList& topLevel,
                         const ::tinyxml2::XMLElement* element, bool inConstraints = false);
// The element's trimmed text converted by its "type" attribute (a typed array reads every word as
// its kind, and an empty text as the empty array) or by its form; a map descriptor for an empty
// element of type "map"; empty for a null element.
std::any elementToValue(const ::tinyxml2::XMLElement* element);
// The attribute's trimmed text converted by its form; empty for a null attribute.
std::any attributeToValue(const ::tinyxml2::XMLAttribute* attribute);
std::any namedAttributeToValue(const ::tinyxml2::XMLElement* element, const char* name);
// The trimmed text of the named attribute; empty when the element or the attribute is missing.
std::string attributeText(const ::tinyxml2::XMLElement* element, const char* name);
std::string trimmedText(const char* text);

// The top-level items of a scheme document (the children of its root element), with constraints
// resolved in the given namespaces and, without a namespace, in the items loaded before them. The
// text is read as a stored file is (parseXml, its attribute limit included); one it refuses is
// logged as an ERROR and gives nothing.
std::optional<SchemeItemList> loadSchemeFromText(const SchemeNamespaces& namespaces, std::string_view text);

// ---- documents and files ------------------------------------------------------------------------

using XmlDocumentPtr = std::unique_ptr<::tinyxml2::XMLDocument>;

// The document of a file found through the resource root (absolute paths through the native file
// system, others through the search paths); null for a missing, unreadable, empty or malformed
// file, or one without a root element, and (with an ERROR) when an allocation fails. The resource
// root must have been started.
XmlDocumentPtr loadXmlFile(std::string_view path);
// The most attributes one element of a preferences document holds. The parser checks each new
// attribute against those before it, so one element's cost grows with the square of their number.
constexpr size_t kMaxAttributesPerElement = 1024;
// The document of a text (entities processed, white space preserved), or null (also for a text
// without a root element, and, with an ERROR, for one with an element of more than
// kMaxAttributesPerElement attributes, whose parse would cost the square of their number, and for an
// allocation failure).
XmlDocumentPtr parseXml(const char* text, size_t length);
// The printer of stored files: tinyxml2's, except that a carriage return is written as a character
// reference, which a parser reads back as it is (a raw one would come back as a line feed), and so
// are a tab and a line feed inside an attribute's value. With a null file it prints into its
// buffer (CStr).
class StoredFilePrinter : public ::tinyxml2::XMLPrinter {
public:
    // With `withMark`, the print begins with a byte-order mark whether or not the document has one,
    // so a file is printed with it without a write of the document.
    explicit StoredFilePrinter(std::FILE* file = nullptr, bool withMark = false)
        : XMLPrinter(file), m_withMark(withMark) {}

    bool VisitEnter(const ::tinyxml2::XMLDocument& document) override;
    bool VisitEnter(const ::tinyxml2::XMLElement& element, const ::tinyxml2::XMLAttribute* attribute) override;

protected:
    using XMLPrinter::Write;
    void Write(const char* data, size_t size) override;
    void Putc(char ch) override;

private:
    bool m_inAttribute = false;
    bool m_withMark = false;
};

// The document printed as a stored file holds it: a byte-order mark when the document has one or
// `withMark` asks for it.
std::string printStoredFile(const ::tinyxml2::XMLDocument& document, bool withMark = false);

// A preferences file being written: the one road by which a document reaches a file. The document
// is printed by the stored-file printer into a new file beside the destination, which replaces the
// destination with one rename once it is complete, so a failed write leaves the old file.
class StoredFileWriter {
public:
    explicit StoredFileWriter(std::string path) : m_path(std::move(path)) {}
    // Writes the document, printed with a byte-order mark, and puts it in place; the document is
    // only read. False, logged as an ERROR, when the file cannot be written (an allocation failure
    // included); the old file is then left as it was. A writer writes once.
    bool write(const ::tinyxml2::XMLDocument& document);
    const std::string& path() const { return m_path; }

private:
    bool writeOnce(const ::tinyxml2::XMLDocument& document) const;

    std::string m_path;
    bool m_written = false;
};

// Writes the document to the file the path resolves to (an absolute path). False, logged as an
// ERROR, for a null document, a path that does not resolve to an absolute one (a relative path
// that names no existing file, a network path), or a file that cannot be written; the old file is
// then left as it was. An allocation failure is such a failure too; the document is only read.
bool saveXmlFile(::tinyxml2::XMLDocument* document, std::string_view path);
// The writer of the file the path resolves to, or null (with an ERROR) when it does not resolve to
// an absolute path or an allocation fails. Nothing is touched until the writer writes.
std::unique_ptr<StoredFileWriter> openFileForWrite(std::string_view path);
// The document's root element named after the path's last component, found or appended; null (with
// an ERROR) when an allocation fails.
::tinyxml2::XMLElement* createRootNode(::tinyxml2::XMLDocument& document, const std::string& path);

// ---- element and attribute utilities (null nodes and null names give null or do nothing) -------
// The writers change a document as a save does (item::save), each one change of its own: a removed
// element takes with it the texts a load would then read as its parent's value, and one that fails
// (an allocation) leaves the document as it was. They write only into or below an element its
// document's print holds (one never linked in, taken out, or linked below a comment, a text or a
// declaration is refused), so the document's one root element is made by createRootNode alone and
// never removed. A writer writes
// nothing its file could not hold back: a name that is no XML name (a null one included), a null
// value, a new attribute into an element that already holds kMaxAttributesPerElement, or a node
// deeper than the parser reads, is refused, and the document left as it was.

// With `find`, the first child element of that name when there is one; else a new one appended
// (null when it is refused or fails).
::tinyxml2::XMLElement* childElement(::tinyxml2::XMLElement* node, const char* name, bool find);
// The "remote" child element for ST_REMOTE, the "local" one otherwise, found or appended.
::tinyxml2::XMLElement* storageElement(::tinyxml2::XMLElement* node, StorageTypes storage);
::tinyxml2::XMLElement* findChildElement(::tinyxml2::XMLNode* node, const char* name);
void removeChildElement(::tinyxml2::XMLElement* node, const char* name);
const ::tinyxml2::XMLAttribute* findAttribute(const ::tinyxml2::XMLNode* node, const char* name);
const char* getAttribute(const ::tinyxml2::XMLNode* node, const char* name);
// False when there is no element, or the write is refused or fails.
bool setAttribute(::tinyxml2::XMLElement* node, const char* name, const char* value);
// `value` becomes the attribute's decimal number (0 unless the whole text is one) when it exists.
void readUInt64Attribute(const ::tinyxml2::XMLNode* node, const char* name, uint64_t& value);
bool setUInt64Attribute(::tinyxml2::XMLElement* node, const char* name, uint64_t value);

namespace item {

// Where an item's value lives in a stored document, below the element of its parent's path.
enum class ValueForm {
    // The text (and the kind's name in "type") of the first child element of the item's name,
    // which also holds the item's children.
    ELEMENT,
    // An attribute of the parent's element named after the item (declared so, or constrained). The
    // item's own element, when it has one, holds only its children.
    ATTRIBUTE,
    // No value of its own: the map's element holds its declared children and its entries, each a
    // "data" element.
    MAP,
    // The first "data" element of its map's element holding its key as an attribute whose value an
    // entry takes (an item made by createChildItem, whatever its value); one of the key before it,
    // whose value no entry takes, and every later one of the key are no entry's. When the key has
    // none, a save makes one in the map's order.
    ENTRY,
    // Nowhere: an attribute item named "type", which is the kind attribute of its parent's value.
    NOWHERE,
};

struct ValuePlace {
    ValueForm form;
    // The branch a save writes the value to and a load reads it from.
    StorageTypes branch;
    // Whether an attribute of the parent's element named after the item is read as its value (in
    // the ATTRIBUTE form, and for a hand-written file in the ELEMENT form): never for the kind
    // attribute "type" of the parent.
    bool readsParentAttribute;
};

// The one answer to where the item's value lives, which the save, the load and the check of a
// scheme's declared items take. `handedDown` is the parent's branch.
ValuePlace placeOf(const SchemeItem& item, StorageTypes handedDown);
// Whether the item is a map: it holds the descriptor of its entries, not a value of its own, and
// only it takes entries.
bool holdsEntries(const SchemeItem& item);
// The most items written as attributes of one element: the parser's limit of attributes an element
// of a stored file may hold (kMaxAttributesPerElement), less the kind attribute "type" of the
// element's own value. A save never writes more, so every save writes a file its load reads: where
// a loaded element is full, a new attribute of the save takes the place of one that no load reads
// as a value the save does not write (one no item of the tree can read there, or one whose value
// the same save writes elsewhere), dropped with a WARNING; without one the save fails (below).
constexpr size_t kMaxItemAttributes = kMaxAttributesPerElement - 1;
// The deepest an element holding an item's value may lie, counted as SchemeItem::depth counts items:
// its element in a stored file lies below the root and branch elements (an item of depth d at level
// d + 2, the root element at 1), and the parser reads nothing inside an element at level
// TINYXML2_MAX_ELEMENT_DEPTH - 1 and no node deeper, so the value of a deeper element item, or of
// an entry of a map at this depth (its "data" element one deeper), would make every save of its file
// fail. An attribute item one deeper is held by its parent's element.
constexpr size_t kMaxItemDepth = static_cast<size_t>(TINYXML2_MAX_ELEMENT_DEPTH) - 4;
// Why a stored file could not keep the item's value apart from what else it holds below the
// parent (its siblings, where `nameTaken` says one has its name and `attributesBefore` counts those
// written as attributes; a map's entries; the kind attribute), or null.
const char* placeProblem(const SchemeItem& item, const SchemeItem* parent, bool nameTaken, size_t attributesBefore);
// Whether the item's value is written as an attribute of its parent's element.
bool writesParentAttribute(const SchemeItem& item);
// The names of the elements from a stored file's root element down to the element of the item's
// value (or a map's entries), as placeOf puts it: its branch ("local" or "remote"), its ancestors'
// names and its own, found from its links to its parent. Empty for a null item, one whose value is
// no element of its own (an attribute item, a map entry, the kind attribute "type"), or one whose
// ancestor has gone.
std::vector<std::string> elementPathOf(const SchemeItemPtr& item);

// What a save did. Every save is one change of the document: NOTHING, with an ERROR, and the
// document as it was (its nodes and attributes the same objects, so a caller's handles into it stay
// good), when an element it writes into is full of attributes it may not drop (those read as values
// the save does not write, a branch element's unknown ones, which other top-level items or another
// tree in the same file may read, included), when it would write what its file could not hold (a
// name that is no XML name, a node deeper than the parser reads) or into an element its document's
// print does not hold, or when any step fails (an allocation). A save that
// writes keeps every element and attribute of the document (a caller's handles to them stay good,
// an attribute's value written into it) except those it takes out: an attribute it deletes, an
// element of an item's name, or a "data" element of an entry's key, that the load does not read
// or that the save leaves empty, the "data" elements of a map whose entries a whole save or a save
// of the map writes (each entry into a new one), and the texts of an element whose value it writes
// or that a removal would uncover as its parent's value. A save never drops a value a load read
// and it does not write.
enum class Saved {
    // Every item given was written (none was given).
    ALL,
    // The items refused (each with an ERROR) were not written; every other item given was.
    ALL_BUT_REFUSED,
    // No item was written, and the document is as it was: every item given was refused (a null one
    // included), the root is null, or the save failed part-way (an element full of other values, or
    // an allocation), with an ERROR.
    NOTHING,
};

// save of the top-level items of a tree (a whole save); an item that has a parent is refused (an
// ERROR): its place is where its parent puts it, which save finds. The items saved together keep
// each other's attributes of a full branch element.
Saved saveAll(::tinyxml2::XMLElement* root, std::span<const SchemeItemPtr> items);
// saveAll of one top-level item.
Saved saveAll(::tinyxml2::XMLElement* root, const SchemeItemPtr& item);
// Writes the item (when it must be written) and its descendants below the storage element of the
// root and the path elements of its ancestors, in the branch they hand down: both come from the
// item's links to its parent, never from the caller. An item whose parent has gone is refused (an
// ERROR).
// The path elements it makes take over what a load read as an ancestor's value from its parent's
// attribute, so the ancestor keeps it.
Saved save(::tinyxml2::XMLElement* root, const SchemeItemPtr& item);
// save of map entries (items made by createChildItem), each into the first "data" element of its
// key below its map's element, as save writes one (a new one placed in the map's order among the
// elements of its other entries, so entries saved one at a time load back in that order); the
// elements of each map are found once for all its entries, so saving the entries a caller changed
// costs one walk of each map's element and entries (finding a key's elements takes that walk). An
// item that is no entry, or whose map has gone, is refused (an ERROR).
Saved saveEntries(::tinyxml2::XMLElement* root, std::span<const SchemeItemPtr> entries);
// Whether the item carries a value of its own in a stored file: a map entry with a value, a
// constrained, validated or declared-attribute item, and an item whose stored text (or kind) is not
// its default's. A map carries none.
bool mustSave(const SchemeItemPtr& item);

// Loads each item from the stored file's root element: its "local" and "remote" branches, each item
// from the branch placeOf gives it (so the order of the branches in the file does not matter). The
// load only reads the document, so one document may be loaded on several threads at once; a save
// into it makes the room its attributes need (kMaxItemAttributes).
void loadAll(const ::tinyxml2::XMLElement* root, const SchemeItemList& items);
// The item's value and its declared children's (a map's entries included) from the stored file's
// root element, each read where loadAll reads it (a map entry's from its map's "data" elements, as
// loadMap gives the entry of its key): the item's path and the branch each ancestor
// hands down come from the item's links to its parent, never from the caller. False when either is
// null, or (with an ERROR) when an ancestor of the item has gone, and for a map entry whose map's
// element gives no value of its key (no "data" element of the key, or only values no entry takes),
// of which loadMap makes no entry: the entry then keeps the value it held.
bool load(const ::tinyxml2::XMLElement* root, const SchemeItemPtr& item);
// The item's value from the element's trimmed text read as the item's type; an empty text changes
// nothing unless the element names an array type, which gives the item's empty array.
void loadText(const ::tinyxml2::XMLElement* element, const SchemeItemPtr& item);
// The map's entries become one per "data" child element with a "key" (entries it had before are
// removed); a key that is empty or holds '.', and a "data" element of a key an earlier one holds,
// are skipped with a WARNING. A "data" element without a value gives an entry without one. An
// item that is no map takes no entries (an ERROR).
void loadMap(const ::tinyxml2::XMLElement* element, const SchemeItemPtr& item);

} // namespace item

} // namespace preferences::storage::tinyxml2
