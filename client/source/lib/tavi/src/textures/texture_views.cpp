#include "tavi/textures/texture_views.hpp"

#include <type_traits>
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

// The answer of a creation that made nothing: how the device stood, never "makes objects" (an empty
// result with that answer is a fault of our creators).
Xjfx::DeviceAnswer answerOfNone(Xjfx::DeviceAnswer answer) {
    switch (answer) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        RQ_ASSERT_TEXT(false, "an empty creation answered MAKES_OBJECTS");
        return Xjfx::DeviceAnswer::REFUSED;
    case Xjfx::DeviceAnswer::MAKES_NONE:
    case Xjfx::DeviceAnswer::REFUSED:
        return answer;
    }
    return Xjfx::DeviceAnswer::REFUSED;
}

// A holder takes a texture with its making's answer and makes its view of the whole texture when
// the first level is a shader resource (single or shared owners alike); it answers by what it
// then holds.
template <class TexturePtr, class ViewPtr, class Made>
Xjfx::DeviceAnswer holdWithItsView(TexturePtr& held, ViewPtr& view, Made texture, ari::ResourceFormat format) {
    view.reset();
    held = texture.take();
    if (!held) {
        return answerOfNone(texture.answer());
    }
    if (!firstLevelIsShaderResource(*held)) {
        return Xjfx::DeviceAnswer::MAKES_OBJECTS;
    }
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        // No render context: nothing was asked of a device.
        return Xjfx::DeviceAnswer::MAKES_NONE;
    }
    Creation<ari::ShaderResourceView> made = context->createShaderResourceView(held.get(), format);
    if constexpr (std::is_same_v<ViewPtr, ResourcePtr<ari::ShaderResourceView>>) {
        view = made.take();
    } else {
        view = makeSharedResource(made.take());
    }
    return view ? Xjfx::DeviceAnswer::MAKES_OBJECTS : answerOfNone(made.answer());
}

// Sizes the array for the texture and stores the view `make` gives for every (level, face,
// element), element innermost, stopping at the first view not made; MAKES_OBJECTS when all are,
// else the answer of the one not made.
template <class View, class Make>
Xjfx::DeviceAnswer fillViewsArray(ResourceViewsArray<View>& array, ari::Texture* texture, ari::ResourceFormat& format,
                                  Make make) {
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
                array[rvIndex] = makeSharedResource(made.take());
                if (!array[rvIndex]) {
                    return answerOfNone(made.answer());
                }
            }
        }
    }
    return Xjfx::DeviceAnswer::MAKES_OBJECTS;
}

template <class View>
const ari::SharedTextureSubResource<View>& emptySharedSubResource() {
    static const ari::SharedTextureSubResource<View>& empty = *new ari::SharedTextureSubResource<View>();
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

Xjfx::DeviceAnswer createResourceViewsArray(ResourceViewsArray<ari::ShaderResourceView>& array, ari::Texture* texture,
                                            ari::ResourceFormat format) {
    // Views are made on load paths off the main thread too: one borrow of the render context for
    // the whole array, and with none the array stays unmade, as on a device that makes none.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return Xjfx::DeviceAnswer::MAKES_NONE;
    }
    return fillViewsArray(array, texture, format, [&](uint32_t level, uint32_t slice) {
        return context->createShaderResourceView(texture, format, level, 1, slice, 1, nullptr);
    });
}

Xjfx::DeviceAnswer createResourceViewsArray(ResourceViewsArray<ari::RenderTargetView>& array, ari::Texture* texture,
                                            ari::ResourceFormat format) {
    // Views are made on load paths off the main thread too: one borrow of the render context for
    // the whole array, and with none the array stays unmade, as on a device that makes none.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return Xjfx::DeviceAnswer::MAKES_NONE;
    }
    return fillViewsArray(array, texture, format, [&](uint32_t level, uint32_t slice) {
        return context->createRenderTargetView(texture, format, level, slice, 1, nullptr);
    });
}

Xjfx::DeviceAnswer createResourceViewsArray(ResourceViewsArray<ari::DepthStencilView>& array, ari::Texture* texture,
                                            ari::ResourceFormat format, ari::DSVReadOnlyFlags readOnlyFlags) {
    // Views are made on load paths off the main thread too: one borrow of the render context for
    // the whole array, and with none the array stays unmade, as on a device that makes none.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return Xjfx::DeviceAnswer::MAKES_NONE;
    }
    return fillViewsArray(array, texture, format, [&](uint32_t level, uint32_t slice) {
        return context->createDepthStencilView(texture, format, level, slice, 1, readOnlyFlags, nullptr);
    });
}

Xjfx::DeviceAnswer createResourceViewsArray(ResourceViewsArray<ari::UnorderedAccessView>& array, ari::Texture* texture,
                                            ari::ResourceFormat format) {
    // Unordered access binds the whole first level, whatever the entry.
    // Views are made on load paths off the main thread too: one borrow of the render context for
    // the whole array, and with none the array stays unmade, as on a device that makes none.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return Xjfx::DeviceAnswer::MAKES_NONE;
    }
    return fillViewsArray(array, texture, format, [&](uint32_t, uint32_t) {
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

TextureWithSRV::~TextureWithSRV() { srv_.reset(); }

Xjfx::DeviceAnswer TextureWithSRV::setTexture(Creation<ari::Texture> texture, ari::ResourceFormat format) {
    return holdWithItsView(texture_, srv_, std::move(texture), format);
}

void TextureWithSRV::resetSRV() { srv_.reset(); }

ResourcePtr<ari::Texture> TextureWithSRV::detachTexture() {
    srv_.reset();
    return std::move(texture_);
}

// ---- SharedTextureWithSRV

SharedTextureWithSRV::~SharedTextureWithSRV() { srv_.reset(); }

Xjfx::DeviceAnswer SharedTextureWithSRV::setTexture(SharedCreation<ari::Texture> texture, ari::ResourceFormat format) {
    return holdWithItsView(texture_, srv_, std::move(texture), format);
}

void SharedTextureWithSRV::resetSRV() { srv_.reset(); }

std::shared_ptr<ari::Texture> SharedTextureWithSRV::detachTexture() {
    srv_.reset();
    return std::move(texture_);
}

// ---- RenderTargetViews

RenderTargetViews::~RenderTargetViews() { destroyResourceViews(); }

Xjfx::DeviceAnswer RenderTargetViews::create(SharedCreation<ari::Texture> texture, bool perSubresourceSRVs,
                                             ari::ResourceFormat format) {
    clear();
    // Whole or nothing: a view the device refuses (a device lost, or one that stopped taking
    // creations between the texture and its views, or the usable device itself) drops the texture
    // too, so the holder reads empty; the answer says which, and the next walk makes all of it.
    Xjfx::DeviceAnswer answer = setTexture(std::move(texture), format);
    if (answer == Xjfx::DeviceAnswer::MAKES_OBJECTS) {
        answer = createResourceViews(perSubresourceSRVs, format);
    }
    switch (answer) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        break;
    case Xjfx::DeviceAnswer::MAKES_NONE:
    case Xjfx::DeviceAnswer::REFUSED:
        clear();
        break;
    }
    return answer;
}

void RenderTargetViews::clear() {
    destroyResourceViews();
    detachTexture();
}

Xjfx::DeviceAnswer RenderTargetViews::createResourceViews(bool perSubresourceSRVs, ari::ResourceFormat format) {
    ZQ_GUARD;
    ari::Texture* texture = pTexture();
    RQ_ASSERT(texture != nullptr);
    const ari::BindType bindType = texture->getBaseLevelDesc().bindType_;
    Xjfx::DeviceAnswer answer = Xjfx::DeviceAnswer::MAKES_OBJECTS;
    // Each kind is made while every earlier one was.
    const auto next = [&answer](auto&& make) {
        if (answer == Xjfx::DeviceAnswer::MAKES_OBJECTS) {
            answer = make();
        }
    };
    if (ZQ::containsAllFlags(bindType, ari::BindType::SHADER_RESOURCE)) {
        if (perSubresourceSRVs) {
            RQ_ASSERT(texture->getTextureType() != ari::ResourceType::CUBETEXTURE);
            // The ask is the holder's, the capability the device's record: a device without views
            // of single levels refuses them as it refuses a view it cannot make.
            const RenderContextUse context = borrowRenderContext();
            if (context && context->isDeviceSelected() && !context->createdDeviceInfo().caps_.supportsSubTextureSRVs_) {
                TAVI_LOG(ERROR, "RenderTargetViews : the device makes no shader views of single levels\n");
                return Xjfx::DeviceAnswer::REFUSED;
            }
            next([&] { return createResourceViewsArray(srvs_, texture, format); });
        } else if (texture->getLevelCount() == 1) {
            // A one-level texture's whole-texture view is the view of its only level.
            srvs_.push_back(sharedSRV());
        }
    }
    if (ZQ::containsAllFlags(bindType, ari::BindType::RENDER_TARGET)) {
        next([&] { return createResourceViewsArray(rtvs_, texture, format); });
    }
    if (ZQ::containsAllFlags(bindType, ari::BindType::DEPTH_STENCIL)) {
        // The read-only views are made read-only in depth.
        next([&] { return createResourceViewsArray(dsvs_, texture, format, ari::DSVReadOnlyFlags::NONE); });
        next([&] {
            return createResourceViewsArray(readOnlyDsvs_, texture, format, ari::DSVReadOnlyFlags::READ_ONLY_DEPTH);
        });
    }
    if (ZQ::containsAllFlags(bindType, ari::BindType::UNORDERED_ACCESS)) {
        next([&] { return createResourceViewsArray(uavs_, texture, format); });
    }
    return answer;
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
