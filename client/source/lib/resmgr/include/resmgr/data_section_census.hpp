// Resource manager: DataSectionCensus, the registry of the data sections that are alive, by
// resource path. Two openings of one path share one section object while it is held anywhere.
// The census holds no references: a section leaves it when it is destroyed, and a section whose
// count has reached zero counts as absent.
//
// Every operation may run on any thread: a slot's storage is made exactly once, by the first
// thread that needs it, and is never replaced or destroyed under another thread's operation.
//
// Lock order: the section cache's lock, then the census's (a section released under the cache's
// lock leaves the census from its destructor).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/datasection.hpp"

// One census storage: both maps always hold the same pairs, under `mutex`.
struct DSCStuff : public SafeReferenceCountBase<StandardDeleter> {
    std::map<std::string, DataSection*, std::less<>> sectionsByPath;
    std::map<const DataSection*, std::string> pathsBySection;
    ZQ::CriticalSectionMutex mutex;

    DataSectionPtr add(std::string_view path, DataSectionPtr section);
    DataSectionPtr find(std::string_view path);
    void del(const DataSection* section);
    void clear();
};

class DataSectionCensus {
public:
    // Registers the section under the path, or returns the live section the path already has
    // (the one passed in is then released). Makes the storage when needed.
    static DataSectionPtr add(std::string_view path, DataSectionPtr section);
    // The live section registered under exactly this path, or null.
    static DataSectionPtr find(std::string_view path);
    // Forgets the section; nothing when it is not registered. Called by every section's destructor.
    static void del(const DataSection* section);
    // Forgets every registration; the sections are not touched.
    static void clear();
    // Destroys the calling thread's storage at once and empties its slot.
    static void fini();
    // Points the calling thread at another storage slot (the caller's variable), or back at the
    // process-wide slot with null.
    static void store(SmartPointer<DSCStuff>* slot);
};
