// LockfreeBoundedMpmcQueue<T>: a fixed-size queue of pointers that any number of threads may fill
// and empty at once without a lock. Each cell carries a sequence number that says whose turn it
// is: a producer may write cell p & mask when its sequence is p, a consumer may read it when its
// sequence is p + 1. Positions only move by compare-and-swap, and a value is published by the
// release store of its cell's sequence.
//
// A queue that holds exactly as many values as it has cells (a pool of objects given out and
// taken back) must never refuse a value it has room for. So "full" means that no consumer has
// claimed the oldest value yet: a consumer that has claimed it but not yet freed its cell is
// waited for, never reported as a full queue. In the same way "empty" means that no producer has
// claimed the next cell: a value whose producer is still writing it is waited for, so a value
// published behind it is never hidden by a report of an empty queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "cstdrq/rq_assert.hpp"

template <typename T>
class alignas(64) LockfreeBoundedMpmcQueue {
public:
    // `bufferSize` is a power of two and at least 2 (fatal otherwise).
    explicit LockfreeBoundedMpmcQueue(std::size_t bufferSize) {
        RQ_DETAIL_CHECK((bufferSize >= 2) && ((bufferSize & (bufferSize - 1)) == 0),
                        "( bufferSize >= 2 ) && ( ( bufferSize & ( bufferSize - 1 ) ) == 0 )",
                        "RQ_ASSERT_DEV FAILED: %s\n");
        m_buffer = std::make_unique<Cell[]>(bufferSize);
        m_mask = bufferSize - 1;
        for (std::size_t i = 0; i != bufferSize; ++i)
            m_buffer[i].sequence.store(i, std::memory_order_relaxed);
        m_enqueuePos.store(0, std::memory_order_relaxed);
        m_dequeuePos.store(0, std::memory_order_relaxed);
    }
    LockfreeBoundedMpmcQueue(const LockfreeBoundedMpmcQueue&) = delete;
    LockfreeBoundedMpmcQueue& operator=(const LockfreeBoundedMpmcQueue&) = delete;

    // False when the queue is full: every cell holds a value no consumer has claimed.
    bool enqueue(T value) noexcept {
        uint64_t pos = m_enqueuePos.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_buffer[pos & m_mask];
            const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
            const int64_t difference = static_cast<int64_t>(sequence - pos);
            if (difference == 0) {
                if (m_enqueuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                // The cell still holds the value of the previous lap.
                const uint64_t claimed = m_dequeuePos.load(std::memory_order_acquire);
                if (static_cast<int64_t>(pos - claimed) >= static_cast<int64_t>(m_mask + 1))
                    return false;
                // A consumer has claimed that value and frees the cell in a moment.
                std::this_thread::yield();
                pos = m_enqueuePos.load(std::memory_order_relaxed);
            } else {
                pos = m_enqueuePos.load(std::memory_order_relaxed);
            }
        }
    }

    // False when the queue is empty: no producer has claimed the next cell.
    bool dequeue(T& value) noexcept {
        uint64_t pos = m_dequeuePos.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_buffer[pos & m_mask];
            const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
            const int64_t difference = static_cast<int64_t>(sequence - (pos + 1));
            if (difference == 0) {
                if (m_dequeuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    value = cell.value;
                    cell.sequence.store(pos + m_mask + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                // The cell is not written yet for this lap.
                if (m_enqueuePos.load(std::memory_order_acquire) == pos)
                    return false;
                // A producer has claimed it and publishes its value in a moment.
                std::this_thread::yield();
                pos = m_dequeuePos.load(std::memory_order_relaxed);
            } else {
                pos = m_dequeuePos.load(std::memory_order_relaxed);
            }
        }
    }

    std::size_t capacity() const noexcept { return m_mask + 1; }

    // Entries in the queue at this moment (a snapshot while others work): enqueue minus dequeue
    // position, 0 when that is not positive.
    uint32_t usedSize() const noexcept {
        const int64_t used = static_cast<int64_t>(m_enqueuePos.load(std::memory_order_relaxed) -
                                                  m_dequeuePos.load(std::memory_order_relaxed));
        return used > 0 ? static_cast<uint32_t>(used) : 0;
    }

private:
    struct Cell {
        std::atomic<uint64_t> sequence;
        T value;
    };

    alignas(64) std::unique_ptr<Cell[]> m_buffer;
    alignas(64) std::size_t m_mask = 0;
    alignas(64) std::atomic<uint64_t> m_enqueuePos;
    alignas(64) std::atomic<uint64_t> m_dequeuePos;
};
