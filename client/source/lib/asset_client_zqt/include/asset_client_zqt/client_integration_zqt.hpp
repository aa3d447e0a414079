// The asset client's engine integration: connects an asset client to the engine's resource
// manager so that ordinary resource reads go through the asset server without the reading code
// knowing about it. Linking this library installs it in every asset client made afterwards; a
// client that supports file redirection then gets two hooks:
// - a path resolver on the native file system linked as "jit", which asks the server to convert
//   an effect, texture, geometry or other converted resource before it is opened, and reads what
//   the server names instead (only below the resource or cache roots; writes are never
//   redirected);
// - a modification-monitor callback on the resource manager, which hands the server's update
//   notifications to the modification listeners (the effect and texture managers) as
//   modifications, so they reload what the server rebuilt.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "reduviruridar/asset_pipeline/asset_client.hpp"

namespace XJ {

namespace EngineIntegration {
// Installs the two hooks for `client` (nothing, and null, without SUPPORTS_FILE_REDIRECTION,
// without a resource manager, or without a "jit" file system). The installation it answers holds
// the registration of each hook: its removal takes out only the hooks that are still this
// client's, and its drain returns once no hook call still uses the client. The hooks in place are
// always those of the newest client whose installation is live: when it is removed, the hooks of
// the one installed before it are put back.
std::unique_ptr<AssetClient::Installation> install(AssetClient& client);

// Directories besides the mounted search paths below which the server may place what it
// converted (absolute paths). Taken by the clients integrated afterwards.
void setCacheRoots(std::vector<std::string> roots);
} // namespace EngineIntegration
} // namespace XJ
