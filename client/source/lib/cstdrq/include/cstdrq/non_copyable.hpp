// Empty base classes that state how an engine object may be moved around: ZQ::NonCopyable has
// no copy construction or assignment; ZQ::NonRelocatable marks an object whose address others keep.
#pragma once

namespace ZQ {
class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

class NonRelocatable {
protected:
    NonRelocatable() = default;
    ~NonRelocatable() = default;
};
} // namespace ZQ
