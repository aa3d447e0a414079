// The registrations of the renderer's prototype types with the prototype database, made by the
// static initialisation of this file before main, before any database exists. Each type has a
// fixed index, whatever order the registrations run in. This file is linked into every program
// whole (see the module's CMakeLists), because nothing refers to these objects.
#include "resmgr/prototype_type_operations.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "tavi/prototypes/material_prototype.hpp"
#include "tavi/prototypes/skeleton_prototype.hpp"
#include "tavi/prototypes/visual_prototype.hpp"

namespace {
using resmgr::PrototypeDatabase;

const PrototypeDatabase::Registrator<Tavi::MaterialPrototype> s_materialRegistrator(0, "MaterialPrototype");
const PrototypeDatabase::Registrator<Tavi::SkeletonPrototype> s_skeletonRegistrator(1, "SkeletonPrototype");
const PrototypeDatabase::Registrator<Tavi::VisualPrototype> s_visualRegistrator(2, "VisualPrototype");
} // namespace
