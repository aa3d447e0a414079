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

#include <string>
#include <vector>

namespace XJ {
class AssetClient;

namespace EngineIntegration {
// Installs the two hooks for `client` (nothing without SUPPORTS_FILE_REDIRECTION, without a
// resource manager, or without a "jit" file system).
void initialize(AssetClient& client);
// Removes them.
void shutdown(AssetClient& client);
// Returns once no hook call still uses `client`; the client calls it when it answers nothing any
// more.
void drain(AssetClient& client);

// Directories besides the mounted search paths below which the server may place what it
// converted (absolute paths). Taken by the clients integrated afterwards.
void setCacheRoots(std::vector<std::string> roots);
} // namespace EngineIntegration
} // namespace XJ
