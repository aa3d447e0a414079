// Tavi::EffectHelpers: the names of an effect's files. An effect is known by its source name
// (for example "shaders/water.fx"); the file loaded is the compiled effect, whose name also says
// the platform and graphics API it was compiled for ("shaders/water.win.dx11.fxo").
#pragma once

#include <string>

#include "cstdrq/smartpointer.hpp"

class BinaryBlock;

namespace Tavi::EffectHelpers {

// The compiled name of a source name: the name without its last extension, then ".win" and
// ".dx9.fxo" under Direct3D 9 or ".dx11.fxo" under Direct3D 11 and the null device, for the API
// of the render context, which it borrows (any thread may ask). With no render context (before
// start-up, or once its end has begun) there is no API to name: an ERROR and an empty string.
std::string fxoName(const std::string& name);

// The source name of a compiled name: everything before the first dot of the whole name (leading
// dots skipped) followed by ".fx". So the two directions are inverse only for stems without a dot:
// "fx.old/water.win.dx11.fxo" gives "fx.fx". A name whose extension is not exactly "fxo" is
// logged as an ERROR and gives an empty string.
std::string fxName(const std::string& name);

// The bytes of the compiled effect of a source name, read through the resource manager's file
// system; null when the file is missing or unreadable, or there is no render context to name it.
SmartPointer<BinaryBlock> loadEffectBinary(const std::string& name);

} // namespace Tavi::EffectHelpers
