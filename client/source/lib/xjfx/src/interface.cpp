/*
 * Wires shared-constant storage onto uniform buffer storage, and each context onto its host's
 * shared constants.
 */
#include "xjfx/interface.hpp"

namespace Xjfx {

// Members initialise in their declaration order, not this list's.
Interface::Interface(RenderContextInterface& renderContext, const SharedConstantDecl* declarations)
    : uniformBufferStorage_(renderContext), sharedConstantStorage_(uniformBufferStorage_, declarations) {}

Interface::~Interface() = default;

Context::Context(Interface& host) : sharedConstantContext_(host.getSharedConstantStorage()) {}

Context::~Context() = default;

} // namespace Xjfx
