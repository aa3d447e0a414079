#include "tavi/textures/texture_views.hpp"

#include <utility>

#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/init.hpp"
#include "tavi_log.hpp"

namespace Tavi {

namespace {

bool firstLevelIsShaderResource(const ari::Texture& texture) {
    return ZQ::containsAllFlags(texture.getBaseLevelDesc().bindType_, ari::BindType::SHADER_RESOURCE);
}

// Sizes the array for the texture and stores the view `make` gives for every (level, face,
// element), element innermost; false at the first view not made. The answer of the last view asked
// goes to `answer` when given.
template <class View, class Make>
bool fillViewsArray(ResourceViewsArray<View>& array, ari::Texture* texture, ari::ResourceFormat& format,
                    Xjfx::DeviceAnswer* answer, Make make) {
    ZQ_GUARD;
    RQ_ASSERT(texture);
    const uint32_t levels = texture->getLevelCount();
    if (format == ari::ResourceFormat::UNKNOWN) {
        format = texture->getBaseLevelDesc().format_;
    }
    const uint32_t elements = texture->getNumArrayElements();
    const uint32_t faces = texture->getNumFaces();
    array.resize(static_cast<std::size_t>(levels) * faces * elements);
    for (uint32_t level = 0; level < levels; ++level) {
        for (uint32_t face = 0; face < faces; ++face) {
            for (uint32_t element = 0; element < elements; ++element) {
                const uint32_t rvIndex = getResourceViewsArrayIndex(level, levels, face, faces, element, elements);
                RQ_ASSERT(rvIndex < array.size());
                auto made = make(level, element + face);
                if (answer != nullptr) {
                    *answer = made.answer;
                }
                array[rvIndex] = makeSharedResource(std::move(made.object));
                if (!array[rvIndex]) {
                    return false;
                }
            }
        }
    }
    return true;
}

template <class View>
const ari::SharedTextureSubResource<View>& emptySharedSubResource() {
    static const ari::SharedTextureSubResource<View> empty;
    return empty;
}

} // namespace

uint32_t getResourceViewsArrayIndex(uint32_t level, uint32_t mipLevelCount, uint32_t face, uint32_t numFaces,
                                    uint32_t arrayElement, uint32_t numArrayElements) {
    ZQ_GUARD;
    RQ_ASSERT(level < mipLevelCount);
    RQ_ASSERT(arrayElement < numArrayElements);
    RQ_ASSERT(face < numFaces);
    return (level * numFaces + face) * numArrayElements + arrayElement;
}

bool createResourceViewsArray(ResourceViewsArray<ari::ShaderResourceView>& array, ari::Texture* texture,
                              ari::ResourceFormat format, Xjfx::DeviceAnswer* answer) {
    // Views are made on load paths off the main thread too: one borrow of the render context for
    // the whole array, and with none the array stays unmade.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return false;
    }
    return fillViewsArray(array, texture, format, answer, [&](uint32_t level, uint32_t slice) {
        return context->createShaderResourceView(texture, format, level, 1, slice, 1, nullptr);
    });
}

bool createResourceViewsArray(ResourceViewsArray<ari::RenderTargetView>& array, ari::Texture* texture,
                              ari::ResourceFormat format, Xjfx::DeviceAnswer* answer) {
    // Views are made on load paths off the main thread too: one borrow of the render context for
    // the whole array, and with none the array stays unmade.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return false;
    }
    return fillViewsArray(array, texture, format, answer, [&](uint32_t level, uint32_t slice) {
        return context->createRenderTargetView(texture, format, level, slice, 1, nullptr);
    });
}

bool createResourceViewsArray(ResourceViewsArray<ari::DepthStencilView>& array, ari::Texture* texture,
                              ari::ResourceFormat format, ari::DSVReadOnlyFlags readOnlyFlags,
                              Xjfx::DeviceAnswer* answer) {
    // Views are made on load paths off the main thread too: one borrow of the render context for
    // the whole array, and with none the array stays unmade.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return false;
    }
    return fillViewsArray(array, texture, format, answer, [&](uint32_t level, uint32_t slice) {
        return context->createDepthStencilView(texture, format, level, slice, 1, readOnlyFlags, nullptr);
    });
}

bool createResourceViewsArray(ResourceViewsArray<ari::UnorderedAccessView>& array, ari::Texture* texture,
                              ari::ResourceFormat format, Xjfx::DeviceAnswer* answer) {
    // Unordered access binds the whole first level, whatever the entry.
    // Views are made on load paths off the main thread too: one borrow of the render context for
    // the whole array, and with none the array stays unmade.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return false;
    }
    return fillViewsArray(array, texture, format, answer, [&](uint32_t, uint32_t) {
        return context->createUnorderedAccessView(texture, format, 0, 0, 1, nullptr);
    });
}

template <class View>
ari::SharedTextureSubResource<View> getResourceView(const ResourceViewsArray<View>& array,
                                                    const std::shared_ptr<ari::Texture>& texture, uint32_t level,
                                                    uint32_t face, uint32_t element) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(texture, "false && \"RenderTargetViews: Trying to get a resource view of invalid texture\"");
    const uint32_t faces = texture->getNumFaces();
    const uint32_t elements = texture->getNumArrayElements();
    const uint32_t index = getResourceViewsArrayIndex(level, texture->getLevelCount(), face, faces, element, elements);
    if (index < array.size()) {
        // The set is the array slice the view was made on.
        return ari::SharedTextureSubResource<View>(texture, array[index], level, element * faces + face);
    }
    // An empty set is what the device left when the views were made or released (its creations
    // judged their refusals by the state they were made in); the state now says nothing of it. An
    // entry past a filled set is the caller's error.
    RQ_ASSERT_TEXT(array.empty(), "array.empty() && \"RenderTargetViews: past the end of a filled set\"");
    return emptySharedSubResource<View>();
}

template ari::SharedTextureSubResource<ari::ShaderResourceView>
getResourceView(const ResourceViewsArray<ari::ShaderResourceView>&, const std::shared_ptr<ari::Texture>&, uint32_t,
                uint32_t, uint32_t);
template ari::SharedTextureSubResource<ari::RenderTargetView>
getResourceView(const ResourceViewsArray<ari::RenderTargetView>&, const std::shared_ptr<ari::Texture>&, uint32_t,
                uint32_t, uint32_t);
template ari::SharedTextureSubResource<ari::DepthStencilView>
getResourceView(const ResourceViewsArray<ari::DepthStencilView>&, const std::shared_ptr<ari::Texture>&, uint32_t,
                uint32_t, uint32_t);
template ari::SharedTextureSubResource<ari::UnorderedAccessView>
getResourceView(const ResourceViewsArray<ari::UnorderedAccessView>&, const std::shared_ptr<ari::Texture>&, uint32_t,
                uint32_t, uint32_t);

// ---- TextureWithSRV

TextureWithSRV::TextureWithSRV(ResourcePtr<ari::Texture>&& texture) {
    setTexture(std::move(texture), ari::ResourceFormat::UNKNOWN);
}

TextureWithSRV::~TextureWithSRV() { srv_.reset(); }

bool TextureWithSRV::setTexture(ResourcePtr<ari::Texture> texture, ari::ResourceFormat format) {
    srv_.reset();
    texture_ = std::move(texture);
    if (!texture_) {
        return false;
    }
    if (firstLevelIsShaderResource(*texture_)) {
        const RenderContextUse context = borrowRenderContext();
        srv_ = context ? context->createShaderResourceView(texture_.get(), format).object : nullptr;
        return srv_ != nullptr;
    }
    return true;
}

void TextureWithSRV::resetSRV() { srv_.reset(); }

ResourcePtr<ari::Texture> TextureWithSRV::detachTexture() {
    srv_.reset();
    return std::move(texture_);
}

// ---- SharedTextureWithSRV

SharedTextureWithSRV::SharedTextureWithSRV(std::shared_ptr<ari::Texture>&& texture) {
    setTexture(std::move(texture), ari::ResourceFormat::UNKNOWN);
}

SharedTextureWithSRV::SharedTextureWithSRV(ResourcePtr<ari::Texture>&& texture) {
    setTexture(makeSharedResource(std::move(texture)), ari::ResourceFormat::UNKNOWN);
}

SharedTextureWithSRV::~SharedTextureWithSRV() { srv_.reset(); }

bool SharedTextureWithSRV::setTexture(std::shared_ptr<ari::Texture> texture, ari::ResourceFormat format,
                                      Xjfx::DeviceAnswer* answer) {
    srv_.reset();
    texture_ = std::move(texture);
    if (!texture_) {
        return false;
    }
    if (firstLevelIsShaderResource(*texture_)) {
        const RenderContextUse context = borrowRenderContext();
        if (!context) {
            // No render context: nothing was asked of a device.
            if (answer != nullptr) {
                *answer = Xjfx::DeviceAnswer::MAKES_NONE;
            }
            return false;
        }
        Creation<ari::ShaderResourceView> made = context->createShaderResourceView(texture_.get(), format);
        if (answer != nullptr) {
            *answer = made.answer;
        }
        srv_ = makeSharedResource(std::move(made.object));
        return srv_ != nullptr;
    }
    return true;
}

void SharedTextureWithSRV::resetSRV() { srv_.reset(); }

std::shared_ptr<ari::Texture> SharedTextureWithSRV::detachTexture() {
    srv_.reset();
    return std::move(texture_);
}

// ---- RenderTargetViews

RenderTargetViews::~RenderTargetViews() { destroyResourceViews(); }

bool RenderTargetViews::create(std::shared_ptr<ari::Texture> texture, bool perSubresourceSRVs,
                               ari::ResourceFormat format, Xjfx::DeviceAnswer* answer) {
    destroyResourceViews();
    if (!texture) {
        detachTexture();
        return false;
    }
    // Whole or nothing: a view the device refuses (a device lost, or one that stopped taking
    // creations between the texture and its views, or the usable device itself) drops the texture
    // too, so the holder reads empty; `answer` says which, and the next walk makes all of it.
    if (!setTexture(std::move(texture), format, answer) || !createResourceViews(perSubresourceSRVs, format, answer)) {
        destroyResourceViews();
        detachTexture();
        return false;
    }
    return true;
}

bool RenderTargetViews::createResourceViews(bool perSubresourceSRVs, ari::ResourceFormat format,
                                            Xjfx::DeviceAnswer* answer) {
    ZQ_GUARD;
    ari::Texture* texture = pTexture();
    if (texture == nullptr) {
        return false;
    }
    const ari::BindType bindType = texture->getBaseLevelDesc().bindType_;
    bool success = true;
    if (ZQ::containsAllFlags(bindType, ari::BindType::SHADER_RESOURCE)) {
        if (perSubresourceSRVs) {
            RQ_ASSERT(texture->getTextureType() != ari::ResourceType::CUBETEXTURE);
            // The ask is the holder's, the capability the device's record: a device without views
            // of single levels refuses them as it refuses a view it cannot make.
            const RenderContextUse context = borrowRenderContext();
            if (context && context->isDeviceSelected() && !context->createdDeviceInfo().caps_.supportsSubTextureSRVs_) {
                TAVI_LOG(ERROR, "RenderTargetViews : the device makes no shader views of single levels\n");
                if (answer != nullptr) {
                    *answer = Xjfx::DeviceAnswer::REFUSED;
                }
                return false;
            }
            success = createResourceViewsArray(srvs_, texture, format, answer);
        } else if (texture->getLevelCount() == 1) {
            // A one-level texture's whole-texture view is the view of its only level.
            srvs_.push_back(sharedSRV());
        }
    }
    if (success && ZQ::containsAllFlags(bindType, ari::BindType::RENDER_TARGET)) {
        success = createResourceViewsArray(rtvs_, texture, format, answer);
    }
    if (success && ZQ::containsAllFlags(bindType, ari::BindType::DEPTH_STENCIL)) {
        // The read-only views are made read-only in depth.
        success =
            createResourceViewsArray(dsvs_, texture, format, ari::DSVReadOnlyFlags::NONE, answer) &&
            createResourceViewsArray(readOnlyDsvs_, texture, format, ari::DSVReadOnlyFlags::READ_ONLY_DEPTH, answer);
    }
    if (success && ZQ::containsAllFlags(bindType, ari::BindType::UNORDERED_ACCESS)) {
        success = createResourceViewsArray(uavs_, texture, format, answer);
    }
    return success;
}

void RenderTargetViews::destroyResourceViews() {
    srvs_.clear();
    dsvs_.clear();
    readOnlyDsvs_.clear();
    rtvs_.clear();
    uavs_.clear();
    resetSRV();
}

ari::SharedTextureSubResource<ari::ShaderResourceView> RenderTargetViews::getSRV(uint32_t level, uint32_t face,
                                                                                 uint32_t element) const {
    return getResourceView(srvs_, sharedTexture(), level, face, element);
}

ari::SharedTextureSubResource<ari::RenderTargetView> RenderTargetViews::getRTV(uint32_t level, uint32_t face,
                                                                               uint32_t element) const {
    return getResourceView(rtvs_, sharedTexture(), level, face, element);
}

ari::SharedTextureSubResource<ari::DepthStencilView> RenderTargetViews::getDSV(uint32_t level, uint32_t face,
                                                                               uint32_t element) const {
    return getResourceView(dsvs_, sharedTexture(), level, face, element);
}

ari::SharedTextureSubResource<ari::DepthStencilView> RenderTargetViews::getReadOnlyDSV(uint32_t level, uint32_t face,
                                                                                       uint32_t element) const {
    return getResourceView(readOnlyDsvs_, sharedTexture(), level, face, element);
}

ari::SharedTextureSubResource<ari::UnorderedAccessView> RenderTargetViews::getUAV(uint32_t level, uint32_t face,
                                                                                  uint32_t element) const {
    return getResourceView(uavs_, sharedTexture(), level, face, element);
}

} // namespace Tavi
