// ZQ::ResILInterface: the library's one-time initialisation and image creation.
#include <cstddef>

#include "cstdrq/rq_assert.hpp"
#include "platform/image_library.hpp"
#include "texture_conversion/zq_resil.hpp"
#include "xj/memory.hpp"

namespace ZQ {
namespace {

using namespace platform::image_library;

// identifyFileFormat hands the library's type code straight back as a ResILFileType, so the two
// sets of values must stay equal.
static_assert(ResILFileType::BMP == IL_BMP && ResILFileType::JPEG == IL_JPG && ResILFileType::PNG == IL_PNG &&
              ResILFileType::TGA == IL_TGA && ResILFileType::DDS == IL_DDS &&
              ResILFileType::Unknown == IL_TYPE_UNKNOWN);

// The library allocates its pixels through the process allocator.
void* resilMalloc(std::size_t size) { return XJ::Memory::malloc(size); }
void resilFree(void* pointer) { XJ::Memory::free(pointer); }

} // namespace

ResILInterface::ResILInterface() {
    // The library's state is shared by all wrappers in the process, so a second ResILInterface
    // leaves it untouched.
    if (il2IsInit() != IL_FALSE)
        return;
    // The allocator pair goes in before il2Init, so whatever initialisation allocates is already
    // released by the matching function.
    RQ_ASSERT_TEXT(il2SetMemory(resilMalloc, resilFree) != IL_FALSE,
                   "il2SetMemory( resilMalloc, resilFree ) != IL_FALSE");
    RQ_ASSERT_TEXT(il2SetInteger(IL_ORIGIN_MODE, IL_ORIGIN_UPPER_LEFT) != IL_FALSE,
                   "il2SetInteger( IL_ORIGIN_MODE, IL_ORIGIN_UPPER_LEFT ) != IL_FALSE");
    RQ_ASSERT_TEXT(il2Init() != IL_FALSE, "il2Init() != IL_FALSE");
    RQ_ASSERT_TEXT(ilu2Init() != IL_FALSE, "ilu2Init() != IL_FALSE");
}

ResILInterface::~ResILInterface() = default;

ResILImagePtr ResILInterface::createImage() {
    ILimage* image = il2GenImage();
    return image != nullptr ? std::make_unique<ResILImage>(image) : nullptr;
}

ResILImagePtr ResILInterface::createImage(uint32_t width, uint32_t height, uint32_t depth) {
    // Four bytes per pixel and one byte per channel. The library gives null for a size it refuses,
    // such as a width of 0, and the caller then gets an empty pointer.
    ILimage* image = il2NewImage(width, height, depth, 4, 1);
    return image != nullptr ? std::make_unique<ResILImage>(image) : nullptr;
}

uint32_t ResILInterface::identifyFileFormat(const char16_t* path) {
    const ILenum type = il2DetermineType(path);
    // A type outside these five, such as IL_GIF, becomes Unknown even though the library
    // recognises it.
    switch (type) {
    case IL_BMP:
    case IL_JPG:
    case IL_PNG:
    case IL_TGA:
    case IL_DDS:
        return type;
    default:
        return ResILFileType::Unknown;
    }
}

} // namespace ZQ
