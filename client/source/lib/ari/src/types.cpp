/*
 * Supplies the basic value types and enum helpers that the rest of the library builds on.
 * Rectangles and viewports check their ranges when constructed with explicit values, while boxes
 * check an axis when its extent is asked for. The enum helpers classify pools, resource types and
 * primitive types, or turn values into text through lookup tables and switches. The tables are
 * verified at start-up, before normal lookups rely on them.
 */
#include "ari/types.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "ari/enum_lookup.hpp"

namespace ari {

namespace {

// These strings carry the enum's prefix, unlike the resource type names below.
constexpr EnumLookup::Entry<Pool> s_poolNames[] = {
    {Pool::GPU_READ_ONLY, "Pool::GPU_READ_ONLY"},
    {Pool::GPU_READ_WRITE, "Pool::GPU_READ_WRITE"},
    {Pool::STAGING, "Pool::STAGING"},
    {Pool::DYNAMIC, "Pool::DYNAMIC"},
    {Pool::MANAGED, "Pool::MANAGED"},
};

// The text does not always follow the enumerator: TEXTURE reads TEX_2D and VOLUMETEXTURE reads
// TEX_3D.
constexpr EnumLookup::Entry<ResourceType> s_resourceTypeNames[] = {
    {ResourceType::UNKNOWN, "UNKNOWN"},
    {ResourceType::TEXTURE, "TEX_2D"},
    {ResourceType::VOLUMETEXTURE, "TEX_3D"},
    {ResourceType::CUBETEXTURE, "CUBETEXTURE"},
    {ResourceType::BUFFER, "BUFFER"},
    {ResourceType::RESOURCE_VIEW, "RESOURCE_VIEW"},
    {ResourceType::QUERY, "QUERY"},
    {ResourceType::VERTEXDECLARATION, "VERTEXDECLARATION"},
    {ResourceType::COMPUTE_PIPELINE_STATE, "COMPUTE_PIPELINE_STATE"},
    {ResourceType::GRAPHICS_PIPELINE_STATE, "GRAPHICS_PIPELINE_STATE"},
    {ResourceType::SHADER, "SHADER"},
    {ResourceType::SAMPLER, "SAMPLER"},
};

// Checked once during static initialisation; a malformed table stops start-up.
[[maybe_unused]] const bool s_poolNamesChecked = EnumLookup::checkMappingArrayNumEntries(s_poolNames, 5);
// The expected count is a literal, so adding a resource type to the table means changing the 12 as
// well.
[[maybe_unused]] const bool s_resourceTypeNamesChecked =
    EnumLookup::checkMappingArrayNumEntries(s_resourceTypeNames, 12);

} // namespace

// Both constants are value-initialised in the same way and do not go through the checked
// constructor below.
const Rect ZERO_RECT{};
const Rect EMPTY_RECT{};

// Equal edges are allowed, so a rectangle may have no area, but reversed edges are not.
Rect::Rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : left_(left), top_(top), right_(right), bottom_(bottom) {
    ZQ_GUARD;
    RQ_ASSERT(right_ >= left_);
    RQ_ASSERT(bottom_ >= top_);
}

// Unlike a rectangle, a viewport must have a positive width and height. Its far edge is not
// compared with any target here; FrameBuffer::assertValid does that once the target size is known.
Viewport::Viewport(int32_t width, int32_t height, int32_t x, int32_t y, float minZ, float maxZ)
    : x_(x), y_(y), width_(width), height_(height), minZ_(minZ), maxZ_(maxZ) {
    ZQ_GUARD;
    RQ_ASSERT(width_ > 0);
    RQ_ASSERT(height_ > 0);
    RQ_ASSERT(x_ >= 0);
    RQ_ASSERT(y_ >= 0);
    RQ_ASSERT(0.0f <= minZ_);
    RQ_ASSERT(minZ_ <= maxZ_);
    RQ_ASSERT(maxZ_ <= 1.0f);
}

// The right edge is widened before the subtraction, so a span beyond the signed 32-bit range does
// not overflow. Equal edges give 0.
int64_t Box::getWidth() const {
    RQ_ASSERT(right_ >= left_);
    return int64_t{right_} - left_;
}

int64_t Box::getHeight() const {
    RQ_ASSERT(bottom_ >= top_);
    return int64_t{bottom_} - top_;
}

int64_t Box::getDepth() const {
    RQ_ASSERT(back_ >= front_);
    return int64_t{back_} - front_;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a type is added. A value outside the enum gives false.
bool isTextureKind(ResourceType type) {
    switch (type) {
    case ResourceType::TEXTURE:
    case ResourceType::VOLUMETEXTURE:
    case ResourceType::CUBETEXTURE:
        return true;
    case ResourceType::UNKNOWN:
    case ResourceType::BUFFER:
    case ResourceType::RESOURCE_VIEW:
    case ResourceType::QUERY:
    case ResourceType::VERTEXDECLARATION:
    case ResourceType::COMPUTE_PIPELINE_STATE:
    case ResourceType::GRAPHICS_PIPELINE_STATE:
    case ResourceType::SHADER:
    case ResourceType::SAMPLER:
        return false;
    }
    return false;
}

// MANAGED counts as a GPU pool, while STAGING and DYNAMIC do not.
bool isGPUPool(Pool pool) {
    return pool == Pool::GPU_READ_ONLY || pool == Pool::GPU_READ_WRITE || pool == Pool::MANAGED;
}

bool areFlagsCompatible(Pool pool, UsageFlags usageFlags) {
    ZQ_GUARD;
    // Only the two CPU access bits are kept, so other usage bits have no effect on the answer.
    const uint32_t cpu = static_cast<uint32_t>(usageFlags) &
                         (static_cast<uint32_t>(UsageFlags::CPU_READ) | static_cast<uint32_t>(UsageFlags::CPU_WRITE));
    switch (pool) {
    case Pool::GPU_READ_ONLY:
    case Pool::MANAGED:
        return cpu == 0;
    case Pool::GPU_READ_WRITE:
        return true;
    case Pool::STAGING:
        // At least one kind of CPU access is required; read, write or both will do.
        return cpu != 0;
    case Pool::DYNAMIC:
        // Exactly write access: CPU_READ together with CPU_WRITE is refused, and so is no CPU
        // access at all.
        return cpu == static_cast<uint32_t>(UsageFlags::CPU_WRITE);
    }
    RQ_ASSERT(false && "Unhandled Pool. ");
    return false;
}

const char* getPoolName(Pool pool) {
    ZQ_GUARD;
    return EnumLookup::get(s_poolNames, pool).value_;
}

const char* getResourceTypeName(ResourceType type) {
    ZQ_GUARD;
    return EnumLookup::get(s_resourceTypeNames, type).value_;
}

const char* graphicsAPIName(GraphicsAPI api) {
    ZQ_GUARD;
    switch (api) {
    case GraphicsAPI::DIRECT3D9:
        return "Direct3D9";
    case GraphicsAPI::DIRECT3D11:
        return "Direct3D11";
    case GraphicsAPI::NULL_RENDER_DEVICE:
        return "Null render device";
    }
    RQ_ASSERT(false);
    return "";
}

const char* graphicsAPIShortName(GraphicsAPI api) {
    ZQ_GUARD;
    switch (api) {
    case GraphicsAPI::DIRECT3D9:
        return "D3D9";
    case GraphicsAPI::DIRECT3D11:
        return "D3D11";
    case GraphicsAPI::NULL_RENDER_DEVICE:
        return "NULL";
    }
    RQ_ASSERT(false);
    return "";
}

// A plain range test, which relies on the patch enumerators having consecutive values with no
// other type between them. getNumIndices and the graphics pipeline constructor both depend on it.
bool isPatchType(PrimitiveType type) {
    ZQ_GUARD;
    const uint32_t value = static_cast<uint32_t>(type);
    return value >= static_cast<uint32_t>(PrimitiveType::PATCH_LIST_1) &&
           value <= static_cast<uint32_t>(PrimitiveType::PATCH_LIST_32);
}

} // namespace ari
