// Tavi::HeldView: a view together with shared owners of it and of the resource it views, the form
// in which a texture hands its view to a recorder and an effect context holds it until its draw has
// been recorded, so that a device walk, a reload or a quality change that drops the texture's own
// hold frees nothing a binding names.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "ari/texture_sub_resource.hpp"

namespace Tavi {

// Made from a texture's shared view, or from a view and what it views (a buffer). The view is
// released before the resource.
template <class View>
class HeldView {
public:
    HeldView() = default;
    HeldView(std::nullptr_t) {}
    HeldView(const ari::SharedTextureSubResource<View>& view)
        : resource_(view.getSharedTexture()), view_(view.getView()) {}
    HeldView(std::shared_ptr<View> view, std::shared_ptr<const void> resource)
        : resource_(std::move(resource)), view_(std::move(view)) {}

    View* get() const { return view_.get(); }
    explicit operator bool() const { return view_ != nullptr; }
    // The owners, for a holder that keeps them beyond this value (a command list until it is handed
    // to the submission).
    std::shared_ptr<const void> viewOwner() const { return view_; }
    const std::shared_ptr<const void>& resourceOwner() const { return resource_; }

private:
    std::shared_ptr<const void> resource_;
    std::shared_ptr<View> view_;
};

} // namespace Tavi
