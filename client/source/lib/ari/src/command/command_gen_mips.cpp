#include "ari/command_gen_mips.hpp"

#include "ari/resource_view.hpp"
#include "ari/texture.hpp"
#include "cstdrq/flags.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

CommandGenerateMips::CommandGenerateMips(ShaderResourceView* srv) : Command(CmdType), srv_(srv) {
    ZQ_GUARD;
    RQ_ASSERT(srv);
    // A device fills the lower levels by drawing into them from the view's most detailed level: the
    // view shows a texture, whose levels can be drawn into.
    RQ_ASSERT_TEXT(isTextureKind(srv->getResource()->getResourceType()), "the view shows a texture");
    RQ_ASSERT_TEXT(ZQ::containsAllFlags(static_cast<const Texture*>(srv->getResource())->getLevelDesc(0).bindType_,
                                        BindType::RENDER_TARGET),
                   "the texture's levels can be drawn into");
}

} // namespace ari
