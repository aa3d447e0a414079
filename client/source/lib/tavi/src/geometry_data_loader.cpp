#include "tavi/geometry_data_loader.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "red/ppa.hpp"
#include "resmgr/zqresource.hpp"
#include "xj/logger.hpp"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavi::geometry_data {
namespace {

constexpr const char* kErrUnterminatedText = "Text does not end in its zero byte";

template <typename... Args>
void logLoaderError(const char* format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::ERROR, format, args...);
}

// Checks the name of every record of an unpacked array: a text must end in its zero byte
// inside its extent, so that no reader of the name as a C string runs past it. Frames as the
// unpack pass records them: the text record, then the array element that holds it.
template <typename Record>
void checkNames(red::ppa::Traceback& tb, const Record* records, std::uint32_t count, red::types::String Record::*name,
                const red::ppa::TypeInfo& recordType, const char* arrayField, const char* nameField) {
    for (std::uint32_t i = 0; i < count && !tb.hasError(); ++i) {
        const auto record =
            red::ppa::load<Record>(reinterpret_cast<const std::uint8_t*>(records) + std::size_t{i} * sizeof(Record));
        const red::types::String& text = record.*name;
        if (text.size != 0 && text.text[text.size - 1] != '\0') {
            tb.setError(kErrUnterminatedText);
            tb.push(red::ppa::kStringType.name, nameField, -1);
            tb.push(recordType.name, arrayField, static_cast<std::int32_t>(i));
        }
    }
}

void checkTexts(red::ppa::Traceback& tb, const MergedGeometryPrototype& root) {
    checkNames(tb, root.mergedVertices, root.mergedVerticesCount, &MergedVerticesPrototype::formatName,
               Ppa::kMergedVerticesType, "mergedVertices", "formatName");
    checkNames(tb, root.collisionModels, root.collisionModelCount, &CollisionModelDataPrototype::collisionModelName,
               Ppa::kCollisionModelType, "collisionModels", "collisionModelName");
    checkNames(tb, root.armorModels, root.armorModelCount, &ArmorDataPrototype::armorModelName, Ppa::kArmorType,
               "armorModels", "armorModelName");
}

// Reads the file at `path` whole into `block` (which keeps whatever the file system delivered,
// also on failure) and unpacks its image in place; the root record, or null.
const MergedGeometryPrototype* unpackBinaryGeometry(const std::string& path, BinaryBlockPtr& block) {
    ZQ_GUARD;
    // Geometry loads on workers: the root is borrowed for the read, and with none nothing is read.
    {
        const ZQResource::Borrow root = ZQResource::borrow();
        const IFileSystemPtr fileSystem = root ? root->fileSystem() : nullptr;
        if (!fileSystem) {
            logLoaderError("unpackBinaryGeometry: Failed to load geometry file '%s': no resources are open\n",
                           path.c_str());
            block = nullptr;
            return nullptr;
        }
        block = fileSystem->readFile(path);
    }
    if (!block) {
        return nullptr;
    }
    if (block->len() == 0) {
        logLoaderError("unpackBinaryGeometry: Failed to load geometry file '%s': zero length data size\n",
                       path.c_str());
        return nullptr;
    }
    red::ppa::Traceback tb;
    if (const MergedGeometryPrototype* root = unpackGeometryImage(tb, reinterpret_cast<std::uint8_t*>(block->data()),
                                                                  static_cast<std::size_t>(block->len()))) {
        return root;
    }
    char text[red::ppa::kTracebackTextSize];
    tb.write(text, sizeof(text));
    logLoaderError("unpackBinaryGeometry: Failed to load geometry file '%s': %s\n", path.c_str(),
                   static_cast<const char*>(text));
    return nullptr;
}

} // namespace

const MergedGeometryPrototype* unpackGeometryImage(red::ppa::Traceback& tb, std::uint8_t* image, std::size_t size) {
    // The pass refuses an image shorter than the root record and any array or text that does
    // not lie wholly inside the image.
    if (red::ppa::unpack<MergedGeometryPrototype>(tb, image, size)) {
        checkTexts(tb, red::ppa::load<MergedGeometryPrototype>(image));
    }
    return tb.hasError() ? nullptr : reinterpret_cast<const MergedGeometryPrototype*>(image);
}

MergedGeometryPrototypePtr loadGeometryPrototype(ResourceID resourceId) {
    ZQ_GUARD;
    // Under the resource root's paths lock, taken shared.
    const std::string resourcePath = resmgr::getResourcePath(resourceId);
    // An id that the paths storage does not know comes from outside data (a damaged visual or
    // database), not from a programming error: it is a failed load.
    if (resourcePath.empty()) {
        logLoaderError("loadGeometryPrototype: Failed to load geometry: unknown resource id 0x%016" PRIx64 "\n",
                       resourceId.value);
        return MergedGeometryPrototypePtr();
    }
    // The assertion texts are the conditions as written here, spaces included.
    // clang-format off
    RQ_ASSERT(ZQResource::getExtension( resourcePath ) == "geometry" && "file extension should be .geometry");
    RQ_ASSERT(ZQResource::isPathRelative( resourcePath ) && "path should be relative to the existing filesystem or jit compiler will ignore this resource");
    // clang-format on

    BinaryBlockPtr block;
    const MergedGeometryPrototype* root = unpackBinaryGeometry(resourcePath, block);
    if (root == nullptr) {
        return MergedGeometryPrototypePtr();
    }
    return MergedGeometryPrototypePtr(root, MergedGeometryBlockDeleter{std::move(block)});
}

} // namespace Tavi::geometry_data
