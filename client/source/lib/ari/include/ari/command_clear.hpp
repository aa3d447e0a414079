// Render API clear commands: a render-target view to a colour, a depth-stencil view's depth and/or
// stencil, and an unordered-access view to four float or four unsigned values.
#pragma once

#include <array>
#include <cstdint>

#include "ari/command.hpp"
#include "ari/types.hpp"

namespace ari {

class DepthStencilView;
class RenderTargetView;
class UnorderedAccessView;

class CommandClearRenderTarget : public Command {
public:
    static constexpr CommandType CmdType = CommandType::ClearRenderTarget;

    CommandClearRenderTarget(RenderTargetView* rtv, uint32_t color);

    RenderTargetView* getRenderTargetView() const { return rtv_; }
    uint32_t getColor() const { return color_; }

private:
    RenderTargetView* rtv_;
    uint32_t color_;
};

class CommandClearDepthStencil : public Command {
public:
    static constexpr CommandType CmdType = CommandType::ClearDepthStencil;

    // An aspect of the view that is read-only must not be cleared.
    CommandClearDepthStencil(DepthStencilView* dsv, float depth, uint8_t stencil, ClearDSVFlags flags);

    DepthStencilView* getDepthStencilView() const { return dsv_; }
    float getDepth() const { return depth_; }
    ClearDSVFlags getFlags() const { return flags_; }
    uint8_t getStencil() const { return stencil_; }

private:
    DepthStencilView* dsv_;
    float depth_;
    ClearDSVFlags flags_;
    uint8_t stencil_;
};

class CommandClearUnorderedAccess : public Command {
public:
    static constexpr CommandType CmdType = CommandType::ClearUnorderedAccess;

    CommandClearUnorderedAccess(UnorderedAccessView* uav, const std::array<float, 4>& values);
    CommandClearUnorderedAccess(UnorderedAccessView* uav, const std::array<uint32_t, 4>& values);

    UnorderedAccessView* getUnorderedAccessView() const { return uav_; }
    bool isFloat() const { return isFloat_ != 0; }
    // The four values as floats and as unsigned integers (the same 16 bytes).
    std::array<float, 4> getFloatValues() const;
    const std::array<uint32_t, 4>& getUintValues() const { return values_; }

private:
    UnorderedAccessView* uav_;
    std::array<uint32_t, 4> values_;
    uint8_t isFloat_;
};

} // namespace ari
