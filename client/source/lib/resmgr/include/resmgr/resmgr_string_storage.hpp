// resmgr::StringStorage<StringID,16384>: keeps every text that was turned into a StringID so that
// the identifier can be turned back into text. Texts are packed, zero-terminated, into pages
// that stand for one flat text area (page k begins at byte DATA_SIZE * k); a map leads from an
// identifier to its text's offset in that area. A loaded prototype database adds a read-only map
// and text area in front of it.
#pragma once

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "red/data/hash_map.hpp"
#include "xj/logger.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace resmgr {
template <typename Id, uint32_t PageSize>
class StringStorage {
public:
    struct Page {
        // The first DATA_SIZE bytes of the data area take texts.
        static constexpr uint32_t DATA_SIZE = PageSize - 2;

        char data[PageSize];
        uint16_t used;
    };

    StringStorage() { pages_.push_back(newPage()); }
    StringStorage(const StringStorage&) = delete;
    StringStorage& operator=(const StringStorage&) = delete;

    // The longest text the storage keeps: a page holds it with its terminating zero.
    static constexpr std::size_t MAX_TEXT_LENGTH = Page::DATA_SIZE - 2;

    // Stores the text under `id` (already computed) unless the identifier is known with this very
    // text, and returns the identifier through `out`. True only when getString(id) gives this text
    // back. False, after an ERROR, when it cannot: the text is longer than MAX_TEXT_LENGTH bytes,
    // it holds a zero byte (getString would give back only the part before it), another text
    // holds the identifier already (the first one stays), or the map has no room
    // for the identifier. Nothing is stored then.
    bool add(Id& out, Id id, const char* text, std::size_t length) {
        ZQ_GUARD;
        out = id;
        const std::string_view given = length == 0 ? std::string_view() : std::string_view(text, length);
        if (length > MAX_TEXT_LENGTH) {
            ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "ResMgr", 0},
                           ZQ::LogLevel::ERROR,
                           "StringStorage: the text '{}...' of {} bytes is longer than {} bytes; it is not kept\n",
                           given.substr(0, 64), length, MAX_TEXT_LENGTH);
            return false;
        }
        if (length != 0 && std::memchr(text, '\0', length) != nullptr) {
            ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "ResMgr", 0},
                           ZQ::LogLevel::ERROR,
                           "StringStorage: the text '{}' of {} bytes holds a zero byte, so it could not be given "
                           "back; it is not kept\n",
                           std::string_view(text), length);
            return false;
        }
        if (loadedText_ != nullptr && loaded_.find(id) >= 0)
            return holdsTextOf(id, given);

        const std::size_t size = length + 1;
        Page* last = pages_.back().get();
        const uint32_t freeBytes = Page::DATA_SIZE - last->used;
        const uint32_t offset = freeBytes >= size ? totalSize_ : totalSize_ + freeBytes;

        // The page a text needs is made, and room for it in the list, before the identifier is
        // committed: an allocation that throws leaves the storage as it was, with no identifier
        // past its pages.
        std::unique_ptr<Page> fresh;
        if (freeBytes < size) {
            fresh = newPage();
            pages_.reserve(pages_.size() + 1);
        }
        const red::data::ErrorCode code = offsets_.insert(id, offset, false);
        if (code == red::data::EC_SUCCESS) {
            if (fresh != nullptr) {
                pages_.push_back(std::move(fresh));
                last = pages_.back().get();
            }
            if (length != 0)
                std::memcpy(last->data + last->used, text, length);
            last->data[last->used + length] = '\0';
            last->used = static_cast<uint16_t>(last->used + size);
            totalSize_ = offset + static_cast<uint32_t>(size);
            return true;
        }
        if (code != red::data::EC_ALREADY_EXISTS) {
            // Identifiers are public hashes of texts from outside: texts chosen so that their
            // identifiers share a neighbourhood of a sparse map are not kept, rather than grow
            // the map without bound. The identifier stands; only its text cannot be given back.
            ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "ResMgr", 0},
                           ZQ::LogLevel::ERROR,
                           "StringStorage: no room for the text '{}' of identifier 0x{:08x}; it is not kept\n",
                           std::string_view(text, length), idValue(id));
            return false;
        }
        return holdsTextOf(id, given);
    }

    // The stored text of `id` with its terminating zero, or null for an unknown identifier (or a
    // loaded offset that does not lead to a terminated text inside the loaded area).
    const char* getString(Id id) const {
        ZQ_GUARD;
        if (loadedText_ != nullptr) {
            const int32_t index = loaded_.find(id);
            if (index >= 0) {
                const uint32_t offset = loaded_.getValue(index);
                if (offset >= loadedTextSize_ ||
                    std::memchr(loadedText_ + offset, '\0', loadedTextSize_ - offset) == nullptr)
                    return nullptr;
                return loadedText_ + offset;
            }
        }
        const int32_t index = offsets_.find(id);
        if (index < 0)
            return nullptr;
        const uint32_t offset = *offsets_.getValuePtr(index);
        return pages_[offset / Page::DATA_SIZE]->data + offset % Page::DATA_SIZE;
    }

    // Makes the storage a view over a loaded database: its map arrays and its text area of
    // `textSize` bytes, which must outlive the view. The texts added so far are no longer
    // answered; the offsets map keeps its capacity with empty buckets. Their pages are kept until
    // the storage goes, since getString has handed out pointers into them.
    void reset(const void* buckets, const void* values, uint32_t capacity, const char* text, uint32_t textSize) {
        ZQ_GUARD;
        auto page = newPage();
        retired_.reserve(retired_.size() + pages_.size());
        loaded_.setup(capacity, buckets, values);
        loadedText_ = text;
        loadedTextSize_ = textSize;
        offsets_.clear();
        for (std::unique_ptr<Page>& old : pages_)
            retired_.push_back(std::move(old));
        pages_.clear();
        pages_.push_back(std::move(page));
        totalSize_ = 0;
    }

    // Writes every text the storage answers in database form, so that a file made of them answers
    // the same: the loaded database's text area as it is, the storage's own texts behind it, and
    // in `map` each identifier's offset in that area. False when they do not fit, and, after an
    // ERROR naming it, when the map refuses an identifier (identifiers chosen to share a
    // neighbourhood): a dump that left a text out would not answer what the storage answers.
    bool dumpEveryText(red::data::StoredHashMap<Id, unsigned int>& map, std::vector<char>& text) const {
        ZQ_GUARD;
        text.assign(loadedText_, loadedText_ + (loadedText_ != nullptr ? loadedTextSize_ : 0));
        for (uint32_t i = 0; i < loaded_.getCapacity(); ++i) {
            if (!loaded_.isBucketOccupied(i)) {
                continue;
            }
            // The bucket a lookup of the key finds, once for a key that a damaged file holds twice.
            const Id id = loaded_.getKey(i);
            const auto index = static_cast<int32_t>(i);
            if (loaded_.find(id) == index && getString(id) != nullptr &&
                !insertForDump(map, id, loaded_.getValue(index))) {
                return false;
            }
        }
        const std::size_t base = text.size();
        if (base + totalSize_ > UINT32_MAX) {
            return false;
        }
        text.resize(base + totalSize_);
        writeOwnText(text.data() + base);
        for (int32_t i = 0; i < offsets_.getCapacity(); ++i) {
            if (offsets_.isBucketOccupied(i) &&
                !insertForDump(map, offsets_.getBuckets()[i].key,
                               static_cast<unsigned int>(base + *offsets_.getValuePtr(i)))) {
                return false;
            }
        }
        return true;
    }

    uint32_t getCapacity() const {
        return static_cast<uint32_t>(offsets_.getCapacity() < 0 ? 0 : offsets_.getCapacity());
    }
    uint32_t getTotalSize() const { return totalSize_; }
    std::size_t getPageCount() const { return pages_.size(); }
    bool hasLoadedDatabase() const { return loadedText_ != nullptr; }

private:
    // The own texts' flat area, `totalSize_` bytes; bytes of no text are zero.
    void writeOwnText(char* outText) const {
        for (std::size_t k = 0; k < pages_.size(); ++k) {
            const std::size_t start = k * Page::DATA_SIZE;
            if (start >= totalSize_)
                break;
            const std::size_t used = pages_[k]->used;
            std::memcpy(outText + start, pages_[k]->data, used);
            const std::size_t end = std::min<std::size_t>(start + Page::DATA_SIZE, totalSize_);
            std::memset(outText + start + used, 0, end - start - used);
        }
    }

    // Whether the identifier, which the storage knows, gives `text` back; an ERROR when it gives
    // another text (or none: a damaged loaded one).
    bool holdsTextOf(Id id, std::string_view text) const {
        const char* stored = getString(id);
        if (stored != nullptr && std::string_view(stored) == text)
            return true;
        ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "ResMgr", 0}, ZQ::LogLevel::ERROR,
                       "StringStorage: '{}' has the same identifier 0x{:08x} as '{}'; it is not kept\n", text,
                       idValue(id), stored != nullptr ? std::string_view(stored) : std::string_view("<unreadable>"));
        return false;
    }

    // One text of a dump; false, after an ERROR naming it, when the map refuses its identifier.
    bool insertForDump(red::data::StoredHashMap<Id, unsigned int>& map, Id id, unsigned int offset) const {
        if (map.insert(id, offset, false) != red::data::EC_CANNOT_GROW) {
            return true;
        }
        const char* text = getString(id);
        ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "ResMgr", 0}, ZQ::LogLevel::ERROR,
                       "StringStorage: no room in the saved map for the text '{}' of identifier 0x{:08x}; the "
                       "texts cannot be saved\n",
                       text != nullptr ? std::string_view(text) : std::string_view(), idValue(id));
        return false;
    }

    static std::unique_ptr<Page> newPage() {
        auto page = std::make_unique<Page>();
        page->used = 0;
        return page;
    }

    static auto idValue(Id id) { return red::data::_details::keyBits(id); }

    red::data::HashMapRO<Id, unsigned int> loaded_;
    red::data::RunTimeHashMap<Id, unsigned int> offsets_;
    const char* loadedText_ = nullptr;
    uint32_t loadedTextSize_ = 0;
    std::vector<std::unique_ptr<Page>> pages_;
    // Pages of texts a reset stopped answering, whose texts may still be read through pointers.
    std::vector<std::unique_ptr<Page>> retired_;
    uint32_t totalSize_ = 0;
};
} // namespace resmgr
