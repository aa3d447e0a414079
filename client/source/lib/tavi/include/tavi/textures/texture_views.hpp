// Textures held together with their views. `TextureWithSRV` and `SharedTextureWithSRV` keep a
// texture and the shader-resource view of the whole texture (single and shared ownership);
// `RenderTargetViews` adds the render-target, depth-stencil, read-only depth-stencil,
// shader-resource and unordered-access views of every level, face and array element that the
// texture's bind flags call for, made all at once and handed out by sub-resource. Every device
// object is owned through `RenderContextDeleter`, so dropping one hands it to the render context's
// deferred deletion; a view handed out keeps its texture and view alive after the holder dropped
// them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ari/resource_format.hpp"
#include "ari/resource_view.hpp"
#include "ari/texture.hpp"
#include "ari/texture_sub_resource.hpp"
#include "tavi/device/held_against_walks.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

// Shared owner of a render context object: the last owner hands it to the deleter.
template <class T>
std::shared_ptr<T> makeSharedResource(ResourcePtr<T> resource) {
    if (!resource) {
        return {};
    }
    return std::shared_ptr<T>(resource.release(), RenderContextDeleter{});
}

// A creation's object under shared owners, its answer with it: what holders that share a texture
// are given.
template <class T>
class SharedCreation {
public:
    SharedCreation() = default;
    SharedCreation(std::shared_ptr<T> made, Xjfx::DeviceAnswer stood)
        : object_(std::move(made)), answer_(answerOfCreation(object_ != nullptr, stood)) {}

    const std::shared_ptr<T>& object() const { return object_; }
    T* get() const { return object_.get(); }
    Xjfx::DeviceAnswer answer() const { return answer_; }

    // Hands the object over; the creation then answers as an empty one (read `answer` first).
    std::shared_ptr<T> take() {
        answer_ = answerOfCreation(false, answer_);
        return std::move(object_);
    }

private:
    std::shared_ptr<T> object_;
    Xjfx::DeviceAnswer answer_ = Xjfx::DeviceAnswer::MAKES_NONE;
};
template <class T>
SharedCreation<T> share(Creation<T> made) {
    const Xjfx::DeviceAnswer stood = made.answer();
    return {makeSharedResource(made.take()), stood};
}

template <class View>
using ResourceViewsArray = std::vector<std::shared_ptr<View>>;

// Where the view of (level, face, element) sits in a views array: (level x numFaces + face) x
// numArrayElements + arrayElement. Each argument must lie below its count (fatal).
uint32_t getResourceViewsArrayIndex(uint32_t level, uint32_t mipLevelCount, uint32_t face, uint32_t numFaces,
                                    uint32_t arrayElement, uint32_t numArrayElements);

// Sizes the array to levels x faces x elements of the texture and makes the view of every entry
// (a cube face f of element e is array slice e + f); stops at the first view the render context
// does not make. A format of UNKNOWN takes the format of the texture's first level. The
// depth-stencil form makes its views with the given read-only flags; unordered-access entries are
// all views of level 0. The answer: MAKES_OBJECTS with every view made, else that of the view not
// made, as the view creators answer (MAKES_NONE without a render context).
[[nodiscard]] Xjfx::DeviceAnswer createResourceViewsArray(ResourceViewsArray<ari::ShaderResourceView>& array,
                                                          ari::Texture* texture, ari::ResourceFormat format);
[[nodiscard]] Xjfx::DeviceAnswer createResourceViewsArray(ResourceViewsArray<ari::RenderTargetView>& array,
                                                          ari::Texture* texture, ari::ResourceFormat format);
[[nodiscard]] Xjfx::DeviceAnswer createResourceViewsArray(ResourceViewsArray<ari::DepthStencilView>& array,
                                                          ari::Texture* texture, ari::ResourceFormat format,
                                                          ari::DSVReadOnlyFlags readOnlyFlags);
[[nodiscard]] Xjfx::DeviceAnswer createResourceViewsArray(ResourceViewsArray<ari::UnorderedAccessView>& array,
                                                          ari::Texture* texture, ari::ResourceFormat format);

// The view of (level, face, element) with its texture. An index past the array is allowed only
// while the device is lost (fatal otherwise) and answers the empty value of the view type.
template <class View>
ari::SharedTextureSubResource<View> getResourceView(const ResourceViewsArray<View>& array,
                                                    const std::shared_ptr<ari::Texture>& texture, uint32_t level,
                                                    uint32_t face, uint32_t element);

// A texture with its whole-texture shader-resource view, single owner. The view is released before
// the texture.
class TextureWithSRV {
public:
    TextureWithSRV() = default;
    TextureWithSRV(TextureWithSRV&&) = default;
    TextureWithSRV& operator=(TextureWithSRV&&) = default;
    ~TextureWithSRV();

    // Releases the view, takes the texture with its making's answer (releasing the old one) and
    // makes the view when the first level is bindable as a shader resource. The answer:
    // MAKES_OBJECTS with the texture held and its view made (or none needed); else the texture's
    // making's answer when it made none, or the view's (MAKES_NONE without a render context), the
    // holder then holding the texture without a view.
    [[nodiscard]] Xjfx::DeviceAnswer setTexture(Creation<ari::Texture> texture, ari::ResourceFormat format);
    void resetSRV();
    // Releases the view and hands the texture to the caller.
    ResourcePtr<ari::Texture> detachTexture();

    ari::Texture* pTexture() const { return texture_.get(); }
    ari::ShaderResourceView* pSRV() const { return srv_.get(); }
    bool empty() const { return !texture_; }

private:
    ResourcePtr<ari::Texture> texture_;
    ResourcePtr<ari::ShaderResourceView> srv_;
};

// A texture with its whole-texture shader-resource view, shared owners. The view is released
// before the texture.
class SharedTextureWithSRV {
public:
    SharedTextureWithSRV() = default;
    SharedTextureWithSRV(const SharedTextureWithSRV&) = delete;
    SharedTextureWithSRV& operator=(const SharedTextureWithSRV&) = delete;
    ~SharedTextureWithSRV();

    // Releases the view, takes the texture with its making's answer and makes the view when the
    // first level is bindable as a shader resource; answered as `TextureWithSRV::setTexture`.
    [[nodiscard]] Xjfx::DeviceAnswer setTexture(SharedCreation<ari::Texture> texture, ari::ResourceFormat format);
    void resetSRV();
    std::shared_ptr<ari::Texture> detachTexture();

    ari::Texture* pTexture() const { return texture_.get(); }
    ari::ShaderResourceView* pSRV() const { return srv_.get(); }
    const std::shared_ptr<ari::Texture>& sharedTexture() const { return texture_; }
    const std::shared_ptr<ari::ShaderResourceView>& sharedSRV() const { return srv_; }
    bool empty() const { return !texture_; }

private:
    std::shared_ptr<ari::Texture> texture_;
    std::shared_ptr<ari::ShaderResourceView> srv_;
};

// A shared texture with every view its bind flags call for.
class RenderTargetViews : public SharedTextureWithSRV {
public:
    RenderTargetViews() = default;
    ~RenderTargetViews();

    // Drops every view, takes the texture with its making's answer and makes the views. Whole or
    // nothing: unless every view is made, the holder is emptied completely. The answer:
    // MAKES_OBJECTS with everything made; else the texture's making's answer when it made none,
    // or the views': REFUSED for a view the usable device refused, or for views of single levels
    // (`perSubresourceSRVs`) on a device that makes none (an error logged either way); MAKES_NONE
    // for views the device made none of in its state (or without a render context).
    [[nodiscard]] Xjfx::DeviceAnswer create(SharedCreation<ari::Texture> texture, bool perSubresourceSRVs,
                                            ari::ResourceFormat format);
    // Drops every view and the texture.
    void clear();
    // Releases every view; the texture stays held.
    void destroyResourceViews();

    ari::SharedTextureSubResource<ari::ShaderResourceView> getSRV(uint32_t level, uint32_t face,
                                                                  uint32_t element) const;
    ari::SharedTextureSubResource<ari::RenderTargetView> getRTV(uint32_t level, uint32_t face, uint32_t element) const;
    ari::SharedTextureSubResource<ari::DepthStencilView> getDSV(uint32_t level, uint32_t face, uint32_t element) const;
    ari::SharedTextureSubResource<ari::DepthStencilView> getReadOnlyDSV(uint32_t level, uint32_t face,
                                                                        uint32_t element) const;
    ari::SharedTextureSubResource<ari::UnorderedAccessView> getUAV(uint32_t level, uint32_t face,
                                                                   uint32_t element) const;

    const ResourceViewsArray<ari::ShaderResourceView>& srvs() const { return srvs_; }
    const ResourceViewsArray<ari::RenderTargetView>& rtvs() const { return rtvs_; }
    const ResourceViewsArray<ari::DepthStencilView>& dsvs() const { return dsvs_; }
    const ResourceViewsArray<ari::DepthStencilView>& readOnlyDsvs() const { return readOnlyDsvs_; }
    const ResourceViewsArray<ari::UnorderedAccessView>& uavs() const { return uavs_; }

private:
    // Makes the views of the held texture, stopping at the first one not made; answered as
    // `create` answers.
    Xjfx::DeviceAnswer createResourceViews(bool perSubresourceSRVs, ari::ResourceFormat format);

    ResourceViewsArray<ari::ShaderResourceView> srvs_;
    ResourceViewsArray<ari::RenderTargetView> rtvs_;
    ResourceViewsArray<ari::DepthStencilView> dsvs_;
    ResourceViewsArray<ari::DepthStencilView> readOnlyDsvs_;
    ResourceViewsArray<ari::UnorderedAccessView> uavs_;
};

} // namespace Tavi
