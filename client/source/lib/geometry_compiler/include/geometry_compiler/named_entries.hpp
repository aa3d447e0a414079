// The compiler's lists of named entries (merged buffers by format name, section entries by
// section name): kept in the order they were added, which is the order of the output, with an
// index by name beside them, so that finding an entry costs the same however many there are.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cstdrq/rq_assert.hpp"

namespace geometry_compiler {

template <typename T>
class NamedEntries {
public:
    using Entry = std::pair<std::string, T>;
    using iterator = typename std::vector<Entry>::iterator;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    // The entries in the order they were added. A name must not be changed through them: the
    // index would no longer find it.
    Entry& operator[](std::size_t position) { return m_entries[position]; }
    const Entry& operator[](std::size_t position) const { return m_entries[position]; }
    Entry& back() { return m_entries.back(); }
    const Entry& back() const { return m_entries.back(); }
    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    // The position of the entry of that name, or npos.
    std::size_t indexOf(std::string_view name) const {
        const auto found = m_positions.find(name);
        return found == m_positions.end() ? npos : found->second;
    }
    bool contains(std::string_view name) const { return indexOf(name) != npos; }
    // The value of the entry of that name, or null.
    T* find(std::string_view name) {
        const std::size_t position = indexOf(name);
        return position == npos ? nullptr : &m_entries[position].second;
    }
    const T* find(std::string_view name) const {
        const std::size_t position = indexOf(name);
        return position == npos ? nullptr : &m_entries[position].second;
    }

    // Adds an entry at the end under a name that has none yet (the caller checks `contains`: of
    // repeated names the first entry is the one kept); returns its value.
    T& append(std::string_view name, T value) {
        const auto [at, added] = m_positions.emplace(std::string(name), m_entries.size());
        RQ_ASSERT(added && "an entry of that name exists already");
        if (!added) {
            return m_entries[at->second].second; // the first entry stays
        }
        try {
            return m_entries.emplace_back(std::string(name), std::move(value)).second;
        } catch (...) {
            m_positions.erase(at);
            throw;
        }
    }

    // Removes the last entry.
    void pop_back() {
        m_positions.erase(m_entries.back().first);
        m_entries.pop_back();
    }

    void clear() {
        m_entries.clear();
        m_positions.clear();
    }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    std::vector<Entry> m_entries;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> m_positions;
};

} // namespace geometry_compiler
