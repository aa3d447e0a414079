// Colour and depth-stencil targets for the render API tests: textures of any size and
// multisampling with the views a frame buffer binds, kept alive by one owner.
#pragma once

#include <memory>
#include <vector>

#include "ari/resource_view.hpp"
#include "ari/texture.hpp"
#include "texture_test_support.hpp"

namespace ari_test {

// Textures and the views of them a frame buffer binds: colour targets and depth-stencils of any
// size and multisampling.
class Targets {
public:
    ari::RenderTargetView* colour(uint32_t width, uint32_t height,
                                  ari::ResourceFormat format = ari::ResourceFormat::A8R8G8B8, uint32_t samples = 0,
                                  uint32_t quality = 0) {
        ari::Texture& texture = make(format, ari::BindType::RENDER_TARGET, width, height, samples, quality);
        views_.push_back(
            std::make_unique<ari::RenderTargetView>(&texture, ari::ResourceFormat::UNKNOWN, 0, 0, 1, "rtv"));
        return static_cast<ari::RenderTargetView*>(views_.back().get());
    }
    ari::DepthStencilView* depth(uint32_t width, uint32_t height, uint32_t samples = 0, uint32_t quality = 0) {
        ari::Texture& texture =
            make(ari::ResourceFormat::D24S8, ari::BindType::DEPTH_STENCIL, width, height, samples, quality);
        views_.push_back(std::make_unique<ari::DepthStencilView>(&texture, ari::ResourceFormat::UNKNOWN, 0, 0, 1,
                                                                 ari::DSVReadOnlyFlags::NONE, "dsv"));
        return static_cast<ari::DepthStencilView*>(views_.back().get());
    }

private:
    ari::Texture& make(ari::ResourceFormat format, ari::BindType bind, uint32_t width, uint32_t height,
                       uint32_t samples, uint32_t quality) {
        ari::SurfaceDesc desc = levelDesc(ari::ResourceType::TEXTURE, format, bind, width, height);
        desc.multiSampleType_ = static_cast<ari::MultisampleType>(samples);
        desc.multiSampleQuality_ = quality;
        textures_.push_back(std::make_unique<ari::Texture>(ari::ResourceType::TEXTURE, std::vector{desc}, 1, "t"));
        return *textures_.back();
    }

    std::vector<std::unique_ptr<ari::Texture>> textures_;
    std::vector<std::unique_ptr<ari::ResourceView>> views_; // destroyed before the textures
};

} // namespace ari_test
