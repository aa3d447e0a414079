#include "ari/command_gen_mips.hpp"

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

CommandGenerateMips::CommandGenerateMips(ShaderResourceView* srv) : Command(CmdType), srv_(srv) {
    ZQ_GUARD;
    RQ_ASSERT(srv);
}

} // namespace ari
