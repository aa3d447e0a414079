// Render API callback data: the bytes a recorder attached to a callback command, handed to the
// callback when a device executes the command. Recorders copy the data into the command list's
// memory, so the callback sees a stable copy.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "cstdrq/buffer_ptr.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

class CommandCallbackData {
public:
    explicit CommandCallbackData(ZQ::BufferPtr<const uint8_t> bufferData) : bufferData_(bufferData) {}

    const ZQ::BufferPtr<const uint8_t>& getBufferData() const { return bufferData_; }

    // The data as one value of DataT; the sizes must agree.
    template <class DataT>
    const DataT& get() const {
        static_assert(std::is_trivially_copyable_v<DataT>, "callback data is copied bytewise");
        ZQ_GUARD;
        RQ_ASSERT_TEXT(bufferData_.size() == sizeof(DataT),
                       "bufferData_.size() == sizeof( DataT ) && \"User data is not the same size as DataT.\"");
        return *std::launder(reinterpret_cast<const DataT*>(bufferData_.data()));
    }

private:
    ZQ::BufferPtr<const uint8_t> bufferData_;
};

} // namespace ari
