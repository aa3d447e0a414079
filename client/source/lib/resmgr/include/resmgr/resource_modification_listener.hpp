// ResourceModificationListener: the interface of objects that want to hear of modified
// resources (the renderer's effect and texture managers). They register with the resource root;
// when the root flushes its modification monitor, the installed monitor callback and the file
// systems report each modified resource to them, in the order the modifications happened.
#pragma once

#include <cstdint>
#include <string_view>

#include "resmgr/file_system.hpp"

class ResourceModificationListener {
public:
    virtual ~ResourceModificationListener() = default;

    // `basePath` is the text of the file system that saw the change, `resourcePath` the
    // resource's path relative to it, `action` the kind of modification (the asset client
    // reports 2).
    virtual void onResourceModified(std::string_view basePath, std::string_view resourcePath, int32_t action) = 0;
};
