// Tavi::ManagerRegistry<V>: a manager's registry of its objects by resource id, for objects that
// leave it from their own destructors (a `ResourceMap` that does not keep them alive).
//
// Any thread may hold an object across its manager's end, so an object outliving its manager is
// not a fault: the manager's end closes the registry in the step that clears its instance
// (`Singleton<T>::detachBorrowers`), and each object still held is named at INFO with one text for
// every kind ("-- <kind> still in use at the end: <path>"). Such an object lives on with its
// holders, finds no manager from its destructor and is in no registry. `close` is the only way a
// registry ends: one left open at its destruction is a broken invariant of the manager.
#pragma once

#include <string>
#include <vector>

#include "cstdrq/resource_map.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/identifiers.hpp"

namespace Tavi {

// The report of an object still held at its manager's end (INFO); the texture manager, whose
// registry is of its own kind, names its textures through it too.
void reportStillInUseAtTheEnd(const char* kind, const std::string& name);
void reportStillInUseAtTheEnd(const char* kind, ResourceID id);

template <typename V>
class ManagerRegistry : private ResourceMap<ResourceID, V> {
    using Map = ResourceMap<ResourceID, V>;

public:
    // `kind` names the objects in the end's report ("Geometry", "Effect", ...).
    explicit ManagerRegistry(const char* kind) : kind_(kind) {}
    ~ManagerRegistry() { RQ_ASSERT_TEXT(closed_, "a manager's registry is closed at its end"); }

    using Map::empty;
    using Map::erase;
    using Map::find;
    using Map::for_each;
    using Map::insert;
    using Map::size;

    // Closes the registry and reports every object still held; nothing enters it afterwards.
    // With `kept`, a reference on each of them is handed out there (for a manager that lets go of
    // what they name after its borrowers have ended).
    void close(std::vector<SmartPointer<V>>* kept = nullptr) {
        std::vector<ResourceID> held;
        Map::close([&held, kept](const ResourceID& id, V* object) {
            if (kept == nullptr) {
                held.push_back(id);
            } else if (object->incRefIfNotZero()) {
                held.push_back(id);
                kept->emplace_back(object, true);
            }
        });
        closed_ = true;
        for (const ResourceID& id : held)
            reportStillInUseAtTheEnd(kind_, id);
    }

private:
    const char* const kind_;
    bool closed_ = false;
};

} // namespace Tavi
