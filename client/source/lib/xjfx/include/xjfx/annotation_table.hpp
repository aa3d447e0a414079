// Xjfx::AnnotationTable: an effect's annotation lists with their values in one byte vector, and
// all annotations numbered in one sequence in image order.
#pragma once

#include <cstdint>
#include <vector>

namespace Xjfx {

class EffectImage;

struct Annotation {
    uint32_t valueType = 0;     // 1 int, 2 unsigned int, 3 float, 4 bool, 5 string, 6 four floats
    const char* name = nullptr; // null when the record has none
    const uint8_t* value = nullptr;
    int32_t index = 0; // position in the sequence of all annotations
};

class AnnotationTable {
public:
    AnnotationTable() = default;
    // Moves keep the pointers into its tables valid; copies would not.
    AnnotationTable(const AnnotationTable&) = delete;
    AnnotationTable& operator=(const AnnotationTable&) = delete;
    AnnotationTable(AnnotationTable&&) = default;
    AnnotationTable& operator=(AnnotationTable&&) = default;

    // Fills the table from the annotation section of an image that `EffectImage::read`
    // accepted. Names point into `stringPool`, the effect's copy of the image's string pool.
    void init(const EffectImage& image, const char* stringPool);

    // Number of annotations in the list; 0 for a list index past the end.
    int32_t getAnnotationCount(uint32_t list) const;
    // The annotation index of the one at `position` in the list, or -1 when either is out of range.
    int32_t getAnnotationIndex(uint32_t list, uint32_t position) const;
    // The annotation index of the list's first annotation named `name`, or -1.
    int32_t findAnnotation(uint32_t list, const char* name) const;
    // Fatal for an index at or past the end.
    const Annotation& getAnnotationDesc(uint32_t index) const;

    uint32_t getTotalCount() const { return static_cast<uint32_t>(annoList_.size()); }
    const std::vector<uint8_t>& getValues() const { return annotationValues_; }

private:
    std::vector<std::vector<Annotation>> annotationLists_;
    std::vector<uint8_t> annotationValues_;
    std::vector<Annotation*> annoList_;
    const char* stringPool_ = nullptr;
};

} // namespace Xjfx
