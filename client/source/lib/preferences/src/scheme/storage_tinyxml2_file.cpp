// Preferences documents: reading through the resource root, saving through a temporary name, the
// root node, and the element and attribute utilities.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "resmgr/binary_block.hpp"
#include "cstdrq/zq_util.hpp"
#include "preferences/scheme/factory_common.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "document_change.hpp"
#include "element_value.hpp"
#include "preferences_log.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/zqresource.hpp"

namespace preferences::storage::tinyxml2 {

namespace {

// A drive letter or a leading '/': the path names a native file as it is.
bool isAbsolutePath(std::string_view path) {
    return (path.size() > 1 && path[1] == ':') || (!path.empty() && path[0] == '/');
}

const ::tinyxml2::XMLElement* asElement(const ::tinyxml2::XMLNode* node) {
    return node == nullptr ? nullptr : node->ToElement();
}

// The path resolved through the resource root; an absolute path stays as it is, and so does a
// relative one that names nothing found there.
std::string resolvedPath(std::string_view path) {
    std::string resolved(path);
    ZQResource::resolveToAbsolutePath(resolved);
    return resolved;
}

// The answer of a file road that ran out of memory: `failed`, with an ERROR naming the road, as the
// document roads answer an allocation failure (nothing is left half done: a save writes the file
// only once its whole text is made, and a load hands out nothing).
template <typename Answer, typename Road>
Answer unlessOutOfMemory(const char* road, Answer failed, Road&& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        detail::logOther(ZQ::LogLevel::ERROR, "%s ran out of memory; nothing was done\n", road);
        return failed;
    }
}

} // namespace

namespace {

// One element at the top, beside nothing but a declaration, comments and blanks: the parser takes
// more (text, or elements after the first), which a document saved back would print where the
// next load refuses it.
bool hasOneTopElement(const ::tinyxml2::XMLDocument& document) {
    int elements = 0;
    for (const ::tinyxml2::XMLNode* node = document.FirstChild(); node != nullptr; node = node->NextSibling()) {
        if (node->ToElement() != nullptr) {
            ++elements;
        } else if (const ::tinyxml2::XMLText* text = node->ToText()) {
            if (!trimmedText(text->Value()).empty())
                return false;
        }
    }
    return elements == 1;
}

// tinyxml2 keeps each name, text and attribute value as parsed and decodes it (references, line
// ends) in place when it is first read; a read of every one of them, in one walk, leaves nothing to
// decode, so the document's readers only read it, on as many threads as share it.
void decodeEveryText(const ::tinyxml2::XMLDocument& document) {
    const ::tinyxml2::XMLNode* node = document.FirstChild();
    while (node != nullptr) {
        node->Value();
        if (const ::tinyxml2::XMLElement* element = node->ToElement()) {
            for (const ::tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
                 attribute = attribute->Next()) {
                attribute->Name();
                attribute->Value();
            }
        }
        if (node->FirstChild() != nullptr) {
            node = node->FirstChild();
            continue;
        }
        while (node != nullptr && node->NextSibling() == nullptr)
            node = node->Parent() != &document ? node->Parent() : nullptr;
        if (node != nullptr)
            node = node->NextSibling();
    }
}

// Whether some element of the text has more than kMaxAttributesPerElement attributes, found in one
// walk that splits the text into nodes as the parser does: a comment ends at its first "-->", a
// CDATA section at "]]>", a declaration ("<?") at "?>", any other "<!" node at its first '>' (with
// no quoted values), and a tag at the first '>' outside its quoted values. Each attribute the parser
// reads has one '=' outside its quoted value, so counting those never counts fewer attributes than
// the parser would read; where the two readings part, the tag is malformed and the parser stops there.
bool hasTooManyAttributes(std::string_view text) {
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        const auto skipTo = [&](std::string_view end) {
            const size_t found = text.find(end, at + 1);
            at = found == std::string_view::npos ? text.size() : found + end.size();
        };
        if (rest.starts_with("<!--")) {
            skipTo("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipTo("]]>");
        } else if (rest.starts_with("<?")) {
            skipTo("?>");
        } else if (rest.starts_with("<!")) {
            skipTo(">");
        } else {
            size_t equals = 0;
            char quote = 0;
            for (++at; at < text.size() && (quote != 0 || text[at] != '>'); ++at) {
                const char c = text[at];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '=' && ++equals > kMaxAttributesPerElement)
                    return true;
            }
        }
    }
    return false;
}

} // namespace

XmlDocumentPtr parseXml(const char* text, size_t length) {
    return unlessOutOfMemory("Reading a preferences document", XmlDocumentPtr(), [&]() -> XmlDocumentPtr {
        auto document = std::make_unique<::tinyxml2::XMLDocument>(true, ::tinyxml2::PRESERVE_WHITESPACE);
        // A document without a root element (only a declaration or comments) holds no preferences;
        // it is refused like an empty one, so every document handed out has a root element.
        if (text != nullptr && hasTooManyAttributes(std::string_view(text, length))) {
            detail::logOther(ZQ::LogLevel::ERROR, "A preferences document has an element of more than %zu attributes\n",
                             kMaxAttributesPerElement);
            return nullptr;
        }
        if (text == nullptr || document->Parse(text, length) != ::tinyxml2::XML_SUCCESS || !hasOneTopElement(*document))
            return nullptr;
        decodeEveryText(*document);
        return document;
    });
}

XmlDocumentPtr loadXmlFile(std::string_view path) {
    ZQ_GUARD;
    return unlessOutOfMemory("Loading a preferences file", XmlDocumentPtr(), [&]() -> XmlDocumentPtr {
        SmartPointer<IFileStreamer> stream;
        {
            // Preferences are read beside the root's start and end: the root is borrowed while the
            // file is opened, and with no root there is no file.
            const ZQResource::Borrow resource = ZQResource::borrow();
            const IFileSystemPtr fileSystem = !resource              ? nullptr
                                              : isAbsolutePath(path) ? resource->nativeFileSystem()
                                                                     : resource->fileSystem();
            if (fileSystem && (isAbsolutePath(path) || fileSystem->getFileType(path, nullptr) != FileType::NOT_FOUND))
                stream = fileSystem->streamFile(path);
        }
        if (!stream)
            return nullptr;
        const uint64_t size = stream->size();
        std::vector<char> buffer(static_cast<size_t>(size));
        if (stream->read(size, buffer.data()) != size)
            return nullptr;
        return parseXml(buffer.data(), buffer.size());
    });
}

std::unique_ptr<StoredFileWriter> openFileForWrite(std::string_view path) {
    ZQ_GUARD;
    return unlessOutOfMemory(
        "Opening a preferences file to write", std::unique_ptr<StoredFileWriter>(),
        [&]() -> std::unique_ptr<StoredFileWriter> {
            const std::string resolved = resolvedPath(path);
            if (!isAbsolutePath(resolved)) {
                detail::logOther(ZQ::LogLevel::ERROR,
                                 "Cannot save the preferences file '%s': it does not resolve to an absolute path\n",
                                 std::string(path));
                return nullptr;
            }
            return std::make_unique<StoredFileWriter>(resolved);
        });
}

bool StoredFileWriter::write(const ::tinyxml2::XMLDocument& document) {
    ZQ_GUARD;
    if (m_written) {
        detail::logOther(ZQ::LogLevel::ERROR, "The preferences file '%s' has been written already\n", m_path);
        return false;
    }
    m_written = true;
    return unlessOutOfMemory("Saving a preferences file", false, [&] { return writeOnce(document); });
}

bool StoredFileWriter::writeOnce(const ::tinyxml2::XMLDocument& document) const {
    // What is written is what the next load reads: a printed document that the load's parse would
    // refuse (an element or attribute name that is no XML name) is not written, and the old file
    // stays. The file carries a byte-order mark; the caller's document is printed with one, not
    // changed to hold one.
    const std::string text = printStoredFile(document, true);
    if (parseXml(text.data(), text.size()) == nullptr) {
        detail::logOther(ZQ::LogLevel::ERROR,
                         "Cannot save the preferences file '%s': the document would not load back\n", m_path);
        return false;
    }
    // The file is written through the native file system the load reads it through, so a path that
    // road refuses (too long, not UTF-8, climbing above its root) is refused here too; it replaces
    // the old file only once the whole text is written.
    // The load opens the system form of its path, in which each invalid UTF-8 sequence is U+FFFD:
    // a path that is not UTF-8 names another file there.
    if (std::u16string wide; !ZQUtil::widePathOf(m_path, wide)) {
        detail::logOther(ZQ::LogLevel::ERROR, "Cannot save the preferences file '%s': its path is not UTF-8\n", m_path);
        return false;
    }
    const BinaryBlockPtr block(new BinaryBlock(text.data(), static_cast<int64_t>(text.size()), "preferences file"));
    const ZQResource::Borrow resource = ZQResource::borrow();
    const IFileSystemPtr fileSystem = resource ? resource->nativeFileSystem() : nullptr;
    if (!fileSystem) {
        detail::logOther(ZQ::LogLevel::ERROR, "Cannot save the preferences file '%s': no resources are open\n", m_path);
        return false;
    }
    if (block->len() != static_cast<int64_t>(text.size()) || !fileSystem->writeFile(m_path, block, true)) {
        detail::logOther(ZQ::LogLevel::ERROR,
                         "Cannot save the preferences file '%s': the file system the load reads it through refused "
                         "to write it\n",
                         m_path);
        return false;
    }
    return true;
}

bool saveXmlFile(::tinyxml2::XMLDocument* document, std::string_view path) {
    ZQ_GUARD;
    return unlessOutOfMemory("Saving a preferences file", false, [&] {
        if (document == nullptr) {
            detail::logOther(ZQ::LogLevel::ERROR, "Cannot save the preferences file '%s': there is no document\n",
                             std::string(path));
            return false;
        }
        const std::unique_ptr<StoredFileWriter> file = openFileForWrite(path);
        return file != nullptr && file->write(*document);
    });
}

bool StoredFilePrinter::VisitEnter(const ::tinyxml2::XMLDocument& document) {
    const bool enter = XMLPrinter::VisitEnter(document);
    // The base printer pushes the mark for a document that has one.
    if (m_withMark && !document.HasBOM())
        PushHeader(true, false);
    return enter;
}

bool StoredFilePrinter::VisitEnter(const ::tinyxml2::XMLElement& element, const ::tinyxml2::XMLAttribute* attribute) {
    // As the base printer does, with each attribute pushed while its value's blanks are escaped.
    const ::tinyxml2::XMLElement* parent = element.Parent() == nullptr ? nullptr : element.Parent()->ToElement();
    OpenElement(element.Name(), parent != nullptr ? CompactMode(*parent) : false);
    for (; attribute != nullptr; attribute = attribute->Next()) {
        m_inAttribute = true;
        PushAttribute(attribute->Name(), attribute->Value());
        m_inAttribute = false;
    }
    return true;
}

namespace {

// The character reference a stored file writes for a character, or null to write it as it is.
const char* storedReference(char ch, bool inAttribute) {
    if (ch == '\r')
        return "&#13;";
    if (inAttribute && ch == '\t')
        return "&#9;";
    if (inAttribute && ch == '\n')
        return "&#10;";
    return nullptr;
}

} // namespace

void StoredFilePrinter::Write(const char* data, size_t size) {
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        const char* reference = storedReference(data[i], m_inAttribute);
        if (reference == nullptr)
            continue;
        XMLPrinter::Write(data + start, i - start);
        XMLPrinter::Write(reference, std::strlen(reference));
        start = i + 1;
    }
    XMLPrinter::Write(data + start, size - start);
}

void StoredFilePrinter::Putc(char ch) {
    if (const char* reference = storedReference(ch, m_inAttribute))
        XMLPrinter::Write(reference, std::strlen(reference));
    else
        XMLPrinter::Putc(ch);
}

std::string printStoredFile(const ::tinyxml2::XMLDocument& document, bool withMark) {
    StoredFilePrinter printer(nullptr, withMark);
    document.Print(&printer);
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

bool isXmlName(std::string_view name) {
    const auto startsName = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    };
    if (name.empty() || !startsName(static_cast<unsigned char>(name.front())))
        return false;
    return std::all_of(name.begin(), name.end(), [&](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return startsName(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

namespace {

// The root element's name of a file whose name is no XML name ("my prefs.xml", "2024.xml").
constexpr const char* kFixedRootName = "preferences";

} // namespace

::tinyxml2::XMLElement* createRootNode(::tinyxml2::XMLDocument& document, const std::string& path) {
    ZQ_GUARD;
    return unlessOutOfMemory("Making a preferences document's root element",
                             static_cast<::tinyxml2::XMLElement*>(nullptr), [&]() -> ::tinyxml2::XMLElement* {
                                 const size_t separator = path.find_last_of("/\\");
                                 const std::string fileName =
                                     separator == std::string::npos ? path : path.substr(separator + 1);
                                 const std::string name = isXmlName(fileName) ? fileName : kFixedRootName;
                                 if (::tinyxml2::XMLElement* found = document.FirstChildElement(name.c_str()))
                                     return found;
                                 // A document has one root element: one loaded under another name is the root still.
                                 if (::tinyxml2::XMLElement* root = document.RootElement())
                                     return root;
                                 return item::makeRootElement(document, name.c_str());
                             });
}

// ---- element and attribute utilities ----------------------------------------------------------

::tinyxml2::XMLElement* storageElement(::tinyxml2::XMLElement* node, StorageTypes storage) {
    return childElement(node, storage == ST_REMOTE ? "remote" : "local", true);
}

// tinyxml2 reads a null name as any name: the utilities find nothing of a null name.
::tinyxml2::XMLElement* findChildElement(::tinyxml2::XMLNode* node, const char* name) {
    return node == nullptr || name == nullptr ? nullptr : node->FirstChildElement(name);
}

const ::tinyxml2::XMLAttribute* findAttribute(const ::tinyxml2::XMLNode* node, const char* name) {
    const ::tinyxml2::XMLElement* element = asElement(node);
    return element == nullptr || name == nullptr ? nullptr : element->FindAttribute(name);
}

const char* getAttribute(const ::tinyxml2::XMLNode* node, const char* name) {
    const ::tinyxml2::XMLAttribute* attribute = findAttribute(node, name);
    return attribute == nullptr ? nullptr : attribute->Value();
}

void readUInt64Attribute(const ::tinyxml2::XMLNode* node, const char* name, uint64_t& value) {
    if (const char* text = getAttribute(node, name))
        value = factory::textToUInt64(text);
}

bool setUInt64Attribute(::tinyxml2::XMLElement* node, const char* name, uint64_t value) {
    // Made in place: an allocation here would fail outside the change.
    char text[std::numeric_limits<uint64_t>::digits10 + 2];
    const std::to_chars_result made = std::to_chars(text, text + sizeof(text) - 1, value);
    *made.ptr = '\0';
    return setAttribute(node, name, text);
}

} // namespace preferences::storage::tinyxml2
