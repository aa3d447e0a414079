// meshfold's single-model and tree modes: gathering one model's files into a compile request,
// and walking a source tree for every main `.primitives` file.
//
// A model is named after its main file MODEL.primitives. Its level-of-detail files
// MODEL_lod<n>.primitives and MODEL_Full.primitives lie in a "lods" directory beside it, its
// companions beside it as MODEL.collision, MODEL.armor and MODEL.armorvisual. Directory
// listings are taken in sorted order, so requests and walks are the same on every machine.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "geometry_compiler/geometry_compiler.hpp"

namespace meshfold {

// Builds the `.geometry` file at `destination` from the request; true when written. The file is
// written through the handle of its checked directory (its `shown` path is for messages).
using CompileFunction =
    std::function<bool(const GeometryCompiler::Request& request, const platform::fs::OutputPlace& destination)>;

// The real compiler: a fresh GeometryCompiler with encoding, optimisation and verification on.
bool compileGeometry(const GeometryCompiler::Request& request, const platform::fs::OutputPlace& destination);

// A command-line path as a file-system path: UTF-16 to UTF-8 exactly, '\' taken as a separator; a
// path with no exact UTF-8 form (an unpaired surrogate) is the empty path, which names no file.
std::filesystem::path toPath(std::u16string_view path);

// The model name of the path's file: its stem cut at the last "_Full", else at the last "_lod".
std::string getModelName(const std::filesystem::path& path);

// A main model file: extension ".primitives" and a stem without a level-of-detail suffix.
bool isMainPrimitives(const std::filesystem::path& path);

// Gathers the model of the main file `source` (main file, sorted "lods" entries of the same
// model, existing companions), logs the used files at INFO, creates the destination's
// directories and compiles. False when the destination cannot be prepared or the compile fails.
bool processModel(const std::filesystem::path& source, const std::filesystem::path& destination,
                  const CompileFunction& compile = compileGeometry);

// The source must be a directory and the destination must not be a regular file; the
// destination then becomes destination/<name of the source directory>. Neither the destination
// nor that directory, when it exists, may be a directory of the source tree (by identity, wherever
// it is mounted), nor may the source lie in them: refused with an ERROR before anything is written.
bool prepareTreeDestination(const std::filesystem::path& source, std::filesystem::path& destination);

// The name of the directory a non-empty path denotes, taken from its absolute form: "." gives
// the current directory's name, "models/" gives "models", the root gives "".
std::string getDirectoryName(const std::filesystem::path& path);

// Converts every main `.primitives` file below `source` (sorted depth-first walk) to
// destinationRoot/<relative path>.geometry, stopping at the first failure. Logs
// "Success: N files generated" at the end.
bool processTree(const std::filesystem::path& source, const std::filesystem::path& destinationRoot,
                 const CompileFunction& compile = compileGeometry);

} // namespace meshfold
