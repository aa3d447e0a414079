/*
 * Turns the annotation records of an effect image into lists that can be searched by position or
 * by name. Loading fills the lists and one byte buffer shared by all values, then sets value
 * pointers and numbers the annotations across all lists. The lookups return that running number,
 * or -1 when nothing matches, and getAnnotationDesc turns it back into the annotation. Names point
 * into the caller's string pool, which must outlive the table.
 */
#include "xjfx/annotation_table.hpp"

#include <cstring>

#include "cstdrq/range_check_cast.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xjfx/effect_image.hpp"

namespace Xjfx {

void AnnotationTable::init(const EffectImage& image, const char* stringPool) {
    stringPool_ = stringPool;
    annotationLists_.assign(image.annotationListCount(), {});
    annotationValues_.clear();
    // Value pointers are set once the value bytes stop growing; until then, positions.
    std::vector<std::size_t> positions;
    positions.reserve(image.totalAnnotationCount());
    for (uint32_t l = 0; l < image.annotationListCount(); ++l) {
        std::vector<Annotation>& list = annotationLists_[l];
        list.resize(image.annotationCount(l));
        annotationValues_.reserve(annotationValues_.size() + 4 * list.size());
        for (uint32_t i = 0; i < list.size(); ++i) {
            const ImageAnnotationRecord record = image.annotation(l, i);
            list[i].name = record.name == NO_NAME ? nullptr : stringPool + record.name;
            list[i].valueType = record.valueType;
            positions.push_back(annotationValues_.size());
            annotationValues_.insert(annotationValues_.end(), record.value.begin(), record.value.end());
        }
    }
    annoList_.assign(positions.size(), nullptr);
    uint32_t counter = 0;
    // The lists have their final sizes here, so the element addresses kept in annoList_ stay good.
    // Numbering runs on across lists: after a first list of 2 annotations, the second list starts
    // at index 2.
    for (std::vector<Annotation>& list : annotationLists_) {
        for (Annotation& annotation : list) {
            annotation.value = annotationValues_.data() + positions[counter];
            annotation.index = ZQ::range_check_cast<int32_t>(counter);
            annoList_[counter++] = &annotation;
        }
    }
}

int32_t AnnotationTable::getAnnotationCount(uint32_t list) const {
    return list < annotationLists_.size() ? static_cast<int32_t>(annotationLists_[list].size()) : 0;
}

int32_t AnnotationTable::getAnnotationIndex(uint32_t list, uint32_t position) const {
    if (list >= annotationLists_.size() || position >= annotationLists_[list].size())
        return -1;
    return annotationLists_[list][position].index;
}

// Annotations without a name are passed over, and of two with the same name the first in the list
// is returned.
int32_t AnnotationTable::findAnnotation(uint32_t list, const char* name) const {
    if (list >= annotationLists_.size() || name == nullptr)
        return -1;
    for (const Annotation& annotation : annotationLists_[list]) {
        if (annotation.name != nullptr && std::strcmp(annotation.name, name) == 0)
            return annotation.index;
    }
    return -1;
}

const Annotation& AnnotationTable::getAnnotationDesc(uint32_t index) const {
    RQ_ASSERT(index < annoList_.size());
    return *annoList_[index];
}

} // namespace Xjfx
