// The run-time reader of .geometry files: reads the file of a geometry resource whole into one
// block, unpacks the Tavi::MergedGeometryPrototype image in place and hands out an owning handle
// on the record tree. Nothing is copied or decoded: the merged buffers stay as the file holds
// them, inside the block, which lives as long as the handle.
#pragma once

#include "red/ppa.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/merged_geometry_prototype.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tavi::geometry_data {

// The deleter of a loaded prototype: it holds the only reference on the file's block, which
// holds the whole record tree. Calling it, or destroying the handle, drops that reference.
struct MergedGeometryBlockDeleter {
    BinaryBlockPtr block;

    void operator()(const MergedGeometryPrototype* /*root*/) { block = nullptr; }
};

// An owning handle on a loaded prototype; an empty handle (null pointer, empty deleter) means
// "no prototype".
using MergedGeometryPrototypePtr = std::unique_ptr<const MergedGeometryPrototype, MergedGeometryBlockDeleter>;

// The load's own check of a .geometry image of `size` bytes: it unpacks the image in place (its
// offsets become addresses) and checks that every name ends in its zero byte inside its extent.
// The root record, or null with the failure in `tb`. Writers run it on a copy of what they are
// about to write.
const MergedGeometryPrototype* unpackGeometryImage(red::ppa::Traceback& tb, uint8_t* image, std::size_t size);

// Loads the .geometry file of a resource through the resource root's file systems. The root
// record lies at the start of the block and its records at any byte offset inside it: read them
// with red::ppa::load. An empty handle, silently, when no file system has the file; after an
// ERROR in category "Other" when the id names no known path, the file is empty or its image does
// not hold together. A path that is not a relative ".geometry" path is a caller's error (fatal).
MergedGeometryPrototypePtr loadGeometryPrototype(ResourceID resourceId);

} // namespace Tavi::geometry_data
