// Tavi::BaseTexture: the reference-counted base of every texture object of the renderer (file
// textures, render targets, cube render targets). It holds what they share, the resource path, the
// memory pool and the loading status, and defines the virtual interface through which materials,
// the texture manager and the diagnostics query any texture. A subclass that wants to be found
// through the texture manager joins it only once the object is whole, through a road the compiler
// checks: a final class from its own constructor, a device callback from its `onJoined` (a managed
// texture through the manager's first-load road); and calls delFromManager first thing in its
// destructor. The texture keeps a link to the manager it joined, and leaves that manager only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/render_targets/render_target_configuration.hpp"
#include "tavi/textures/held_surface.hpp"
#include "tavi/textures/held_view.hpp"

namespace Tavi {

class TextureManager;

// Which texture manager a texture joined: the stamp of that manager's life, made only by the
// manager's join, or none while the texture is in no registry. Each manager made gets a new
// stamp, so a link to one that ended never matches a later one.
class ManagerLink {
public:
    ManagerLink() = default;
    bool joined() const { return stamp_ != 0; }

private:
    friend class TextureManager;
    explicit ManagerLink(uint64_t stamp) : stamp_(stamp) {}

    uint64_t stamp_ = 0;
};

class BaseTexture : public SafeReferenceCountBase<StandardDeleter> {
public:
    enum Status : uint32_t {
        STATUS_NOT_READY = 0, // nothing loaded: after construction and after release
        STATUS_LOADING = 1,   // a load, reload or quality change is in flight
        STATUS_READY = 2,     // usable
        STATUS_FAILED = 3,    // the last load produced no texture
    };

    // The count starts at 0, the status at STATUS_NOT_READY.
    BaseTexture(std::string resourceID, ari::Pool pool);
    ~BaseTexture() override;

    BaseTexture(const BaseTexture&) = delete;
    BaseTexture& operator=(const BaseTexture&) = delete;

    // The whole-texture view as a draw binds it, and the texture as a copy takes it, each handed
    // out only with shared owners: a device walk, a reload or a quality change drops the texture's
    // own hold, and what a recorder took stays whole for as long as it holds it (a binding holds it
    // until its draw has been recorded). The empty value when there is none, together with the
    // record of why: a render target's own (read with its view under its lock, the view with the
    // device's state), NOTHING_ASKED for a texture that is no target. These are the only roads to
    // a texture through the base: a target's texture and views are never handed out without its
    // record, and there is no raw getter, so a pointer read before a walk and used after it cannot
    // name a freed object.
    virtual ViewForBinding<ari::ShaderResourceView> srvForDrawing() const = 0;
    virtual TargetTexture textureToCopy() const = 0;
    // Hands out `srv` in place of the whole-texture view (none restores that view); kinds that
    // have no other view ignore it.
    virtual void setSRV(std::shared_ptr<ari::ShaderResourceView> srv);
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    virtual ari::ResourceFormat format() const = 0;
    // Top mip levels of the source not held by the GPU texture.
    virtual uint32_t mipSkip() const;
    virtual uint32_t getLevelCount() const;
    virtual uint32_t getArraySize() const;
    virtual uint32_t textureMemoryUsed() const = 0;
    virtual bool isCubeMap() const;
    virtual bool isVolumeMap() const;
    // No texture kind of this system answers true.
    virtual bool reservedQuery() const;
    // Whether the texture is registered with the texture streaming manager.
    virtual bool isStreaming() const;
    virtual void load();
    virtual void release();
    virtual void reload();

    // Read by any thread (walks, materials, the streaming evaluation) while the texture's own code
    // changes it under its lock.
    Status status() const { return status_.load(std::memory_order_acquire); }
    const std::string& resourceID() const { return resourceID_; }
    ari::Pool pool() const { return pool_; }

protected:
    // Registration with the texture manager: joins the manager there is now (none while no manager
    // exists or its end has begun) and keeps the link; leaving goes to that manager only, and does
    // nothing when the texture joined none or its manager has ended since. A walk of the manager
    // may call the texture on another thread from the moment it joins, so it joins whole:
    // - from the constructor of a final class, handing `*this`: the class is deduced from it, and
    //   one that may be derived from (whose derived part would not exist yet) does not compile;
    // - from a device callback's `onJoined`, handed what only the device callbacks' join makes,
    //   after the expression that made the object.
    template <class Self>
    void joinTextureManager(Self& self) {
        static_assert(std::is_base_of_v<BaseTexture, Self>);
        static_assert(std::is_final_v<Self>,
                      "a texture joins the texture manager from its constructor only if its class is final");
        RQ_ASSERT(static_cast<BaseTexture*>(&self) == this);
        addToManager();
    }
    void joinTextureManager(const DeviceCallback::Whole& whole);
    void delFromManager();
    bool inManager() const { return managerLink_.joined(); }

    void setStatus(Status status) { status_.store(status, std::memory_order_release); }

private:
    // The join itself, reached only through the two roads above.
    void addToManager();

    // Set by the manager's join (under its lock); read by the texture's destructor.
    friend class TextureManager;
    ManagerLink managerLink_;
    std::string resourceID_;
    ari::Pool pool_;
    std::atomic<Status> status_{STATUS_NOT_READY};
};

} // namespace Tavi
