// Render API mip generation: fills the lower levels of the texture a shader-resource view shows
// from its most detailed level.
#pragma once

#include "ari/command.hpp"

namespace ari {

class ShaderResourceView;

class CommandGenerateMips : public Command {
public:
    static constexpr CommandType CmdType = CommandType::GenerateMips;

    explicit CommandGenerateMips(ShaderResourceView* srv);

    ShaderResourceView* getShaderResourceView() const { return srv_; }

private:
    ShaderResourceView* srv_;
};

} // namespace ari
