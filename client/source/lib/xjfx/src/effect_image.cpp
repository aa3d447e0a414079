// The checked walk over a compiled effect image. Steps and refusals follow the loading order:
// header (magic, version, platform, size, checksum), selection programs, selection tables and
// string pool, types, annotations, selection variables, render states, sampler states (with a
// device), views, the resource index block, techniques, uniform buffers and the shader table
// (with a device). Beyond the format's own limits every count, offset, size, name and index is
// tested against the bytes and the tables already read, in the step that reads it, so nothing
// built from an accepted image can reach outside it.
#include "xjfx/effect_image.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "cstdrq/rq_assert.hpp"
#include "xjfx/shader.hpp"
#include "xjfx/status.hpp"
#include "xjfx/variable_desc.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

// The byte count of an annotation value by its type. The types it does not list give 0, which the
// walk and the accessor take as "no value to read": such a record passes with its value offset
// pointing anywhere. A string is told apart by ANNOTATION_STRING before this is asked, since its
// length depends on its terminator. A new fixed-size type must be added here, or its value is
// neither tested against the image nor handed out.
uint32_t annotationValueSize(uint32_t valueType) {
    switch (valueType) {
    case 1:
    case 2:
    case 3:
    case 4:
        return 4;
    case 6:
        return 16;
    default:
        return 0;
    }
}

namespace {

// The strides of the record tables. The walk tests a table's range with them and the accessors
// step by them, so both read the same bytes. The field offsets written at the reads must stay
// below the stride: a pass record is nine 4-byte words (36), a variable record eight (32), a
// uniform buffer record seven (28).
constexpr uint32_t TYPE_RECORD_SIZE = 24;
constexpr uint32_t VARIABLE_RECORD_SIZE = 32;
constexpr uint32_t BUFFER_RECORD_SIZE = 28;
constexpr uint32_t SELECTION_VARIABLE_RECORD_SIZE = 16;
constexpr uint32_t VIEW_RECORD_SIZE = 24;
constexpr uint32_t TECHNIQUE_RECORD_SIZE = 16;
// The largest stride here: the overflow bound noted in `records` (2^32 * 36) rests on it, so a
// larger record would need that bound worked out again.
constexpr uint32_t PASS_RECORD_SIZE = 36;
constexpr uint32_t SAMPLER_RECORD_SIZE = 20;
constexpr uint32_t RENDER_STATE_RECORD_SIZE = 32;
constexpr uint32_t SHADER_ENTRY_SIZE = 8;
constexpr uint32_t ANNOTATION_RECORD_SIZE = 12;
// The bytes of all names read may reach this many times the image's size: names are shared by
// design (a pass name in every technique), but a long one named by every record is refused.
constexpr uint32_t NAME_BYTES_PER_IMAGE_BYTE = 8;

// Header words holding section offsets.
constexpr std::size_t HEADER_STRING_POOL = 24;
constexpr std::size_t HEADER_TYPES = 28;
constexpr std::size_t HEADER_UNIFORM_BUFFERS = 32;
constexpr std::size_t HEADER_SELECTION_VARIABLES = 36;
constexpr std::size_t HEADER_SRVS = 40;
constexpr std::size_t HEADER_UAVS = 44;
constexpr std::size_t HEADER_RESOURCE_INDICES = 48;
constexpr std::size_t HEADER_TECHNIQUES = 52;
constexpr std::size_t HEADER_SAMPLERS = 56;
constexpr std::size_t HEADER_RENDER_STATES = 60;
constexpr std::size_t HEADER_SHADERS = 64;
constexpr std::size_t HEADER_ANNOTATIONS = 68;
constexpr std::size_t HEADER_PROGRAMS = 72;
constexpr std::size_t HEADER_TABLES = 76;
// The selection tables are the one section whose byte size stands in the header; the byte and
// record sections start with their own count word instead.
constexpr std::size_t HEADER_TABLES_SIZE = 80;
// This word holds the checksum itself, so `header` counts it as zero when it computes the sum.
constexpr std::size_t HEADER_CHECKSUM = 16;

// Indexed by the numeric value of ResourceList and used in messages: the order must follow that
// enum, or a refusal names the wrong list.
const char* const LIST_NAMES[RESOURCE_LIST_COUNT] = {"sampler",        "shader resource view", "unordered access view",
                                                     "uniform buffer", "render state",         "shader"};

// Indexed by ViewKind, in the same order as `views_` and the two arrays in `views`.
const char* const VIEW_NAMES[2] = {"shader resource view", "unordered access view"};

} // namespace

// One read: the image's reader, the step helpers and what later steps need of earlier ones.
class EffectImage::Walk {
public:
    // Binds a reference to the image's reader, so `read` must set the reader before it makes a
    // Walk. The tables found go straight into the image; what the walk keeps for itself (totals,
    // slot maxima, programs checked) ends with it.
    Walk(EffectImage& image, bool withDevice) : image_(image), r_(image.reader_), withDevice_(withDevice) {}

    // Runs the steps in order and stops at the first that refuses. The order is needed: names are
    // tested against the string pool, programs against the selection tables and the slot maxima,
    // index lists against the state and view tables, passes against the index lists. Moving a step
    // ahead of one it reads from would test it against an empty table and refuse good images. A
    // refused image keeps the tables found so far, so the accessors' promises hold after
    // status::OK alone.
    int32_t run() {
        int32_t status = header();
        if (status != status::OK)
            return status;
        // An absent section passes and leaves its run empty. An effect without a string pool
        // therefore gets through here, and is refused at the first record that must have a name.
        if (!countedBytes(HEADER_PROGRAMS, "the selection program section", image_.programs_) || !selectionTables() ||
            !countedBytes(HEADER_STRING_POOL, "the string pool", image_.stringPool_))
            return status::INVALID_DATA;
        status = types();
        if (status == status::OK)
            status = annotations();
        if (status == status::OK)
            status = selectionVariables();
        if (status == status::OK)
            status = renderStates();
        // Without a device the sampler table stays empty, and `directLimit` then sets no upper
        // bound for the sampler index list.
        if (status == status::OK && withDevice_)
            status = samplers();
        if (status == status::OK)
            status = views();
        if (status == status::OK)
            status = resourceIndices();
        if (status == status::OK)
            status = techniques();
        if (status == status::OK)
            status = uniformBuffers();
        // Last, because it also tests the direct entries of the shader index list, which
        // `resourceIndices` lets through with no upper bound. Without a device those entries are
        // not compared with a shader table.
        if (status == status::OK && withDevice_)
            status = shaderTable();
        return status;
    }

private:
    // --- Helpers --------------------------------------------------------------------------------

    template <typename... Args>
    static int32_t refuse(const char* format, const Args&... args) {
        // Logs and hands back INVALID_DATA, so that a step can refuse in one return statement. The
        // helpers that return bool drop this result and return false themselves.
        XJFX_LOG_ERROR(format, args...);
        return status::INVALID_DATA;
    }

    int32_t outside(const std::string& what) const {
        return refuse("Xjfx::Effect::init(): outside the effect image: %s\n", what);
    }

    // Records and values that loading checks and copies out of the image (struct members, pass
    // records, buffer variables, selection programs, shader blobs, annotation values, candidate
    // lists, default data) may be shared: many records may point at one array. Each such total is
    // held to the image's size, so that a small image cannot make work or copies of many times
    // its size.
    bool copiedBytes(uint64_t total, const char* what) const {
        // The caller passes its running total over the whole image, not the size of one array. In
        // an image of 1000 bytes, two struct types sharing one array of 20 members count 2 * 20 *
        // 32 = 1280 bytes and are refused, though the array itself takes 640.
        if (total <= r_.size())
            return true;
        refuse("Xjfx::Effect::init(): the %s take %llu bytes, more than the %zu bytes of the effect image\n", what,
               static_cast<unsigned long long>(total), r_.size());
        return false;
    }

    template <typename T>
    T at(std::size_t position) const {
        // No range is tested here: the caller has first shown, through `records`, `fits` or the
        // header size, that the value lies in the image.
        return XJ::loadLittleEndian<T>(r_.bytesAt(position, sizeof(T)));
    }

    // The position `relative` bytes (an i32 of the data) from `base`, when it lies in the image.
    bool relative(std::size_t base, int64_t relative, std::size_t& out) const {
        // Computed in 64 signed bits, so a negative offset moves back instead of wrapping: base
        // 100 with -40 gives 60.
        const int64_t position = static_cast<int64_t>(base) + relative;
        // A position equal to the image's size is accepted, so that an empty array may stand at
        // the very end. This proves the start alone; the bytes read from it need their own test by
        // `records`, `readAt` or `fits`. `out` is left as it was on failure.
        if (position < 0 || static_cast<uint64_t>(position) > r_.size())
            return false;
        out = static_cast<std::size_t>(position);
        return true;
    }

    // `count` records of `recordSize` bytes at `position`, all inside the image.
    bool records(std::size_t position, uint64_t count, uint32_t recordSize, Run& out) const {
        const uint64_t bytes = count * recordSize; // at most 2^32 * 36: no overflow
        if (!r_.fits(position, static_cast<std::size_t>(bytes)))
            return false;
        // Set after the range test, so a table that does not fit leaves the image's run untouched
        // and no accessor can reach into it.
        out = Run{position, static_cast<uint32_t>(count)};
        return true;
    }

    // The section offset in the header word at `word`: false for a negative offset other than
    // the absent marker, which gives `present` false. Every caller refuses the image on false:
    // such an offset names no section, and reading one from byte 0 would take the header for it.
    [[nodiscard]] bool sectionStart(std::size_t word, bool& present, std::size_t& position) const {
        // Reads a header word, which `header` has shown to exist. Offset 0 counts as present; the
        // position is not compared with the image's end here, which falls to the read of the count
        // or the range test that follows in the caller.
        const int32_t offset = at<int32_t>(word);
        present = offset >= 0;
        position = present ? static_cast<std::size_t>(offset) : 0;
        return present || offset == ABSENT_SECTION;
    }

    // A section that is a u32 count followed by that many bytes.
    bool countedBytes(std::size_t word, const char* what, Run& out) {
        // The run starts after the count word and its count is in bytes. With the section at 100
        // and a count of 50, the run is bytes 104 to 153 and the image must have at least 154.
        // String pool offsets and program offsets are measured from that start. An absent section
        // leaves `out` empty and succeeds.
        bool present = false;
        std::size_t position = 0;
        uint32_t count = 0;
        if (!sectionStart(word, present, position)) {
            outside(what);
            return false;
        }
        if (!present)
            return true;
        if (!r_.readAt(position, count) || !records(position + 4, count, 1, out)) {
            outside(what);
            return false;
        }
        return true;
    }

    // A section that is a u32 count followed by that many records: absent gives no records.
    // Outputs the count first so that a caller can test it against a limit before the records.
    bool countedSection(std::size_t word, const char* what, uint32_t& count, std::size_t& first) {
        // The records themselves are not tested: a caller must still pass `first` and `count` to
        // `records` before reading one. An absent section gives 0 for both, which that test
        // accepts as an empty table.
        bool present = false;
        std::size_t position = 0;
        count = 0;
        first = 0;
        if (!sectionStart(word, present, position)) {
            outside(what);
            return false;
        }
        if (!present)
            return true;
        if (!r_.readAt(position, count)) {
            outside(what);
            return false;
        }
        first = position + 4;
        return true;
    }

    // A section of `recordSize`-byte records after a u32 count, all inside the image.
    bool recordSection(std::size_t word, const char* what, uint32_t recordSize, Run& out) {
        // The plain form of a section, for tables whose count has no limit of its own beyond
        // fitting the image.
        uint32_t count = 0;
        std::size_t first = 0;
        if (!countedSection(word, what, count, first))
            return false;
        if (!records(first, count, recordSize, out)) {
            outside(what);
            return false;
        }
        return true;
    }

    // A name or semantic: none (-1) passes unless required; anything else must start a string
    // that ends inside the string pool.
    bool name(int32_t offset, bool required, const std::string& what) {
        // Tests a name before anything reads it as text. Offsets count from the first byte of the
        // string pool, and the pool must already be read. `what` is the subject of the message, so
        // it names the record.
        if (offset == NO_NAME) {
            if (required)
                refuse("Xjfx::Effect::init(): %s has no name\n", what);
            return !required;
        }
        const Run pool = image_.stringPool_;
        const void* end = nullptr;
        const uint8_t* start = nullptr;
        // An empty pool fails this for every offset, and a negative offset is caught before the
        // cast turns it into a large number.
        if (offset >= 0 && static_cast<uint32_t>(offset) < pool.count) {
            start = r_.bytesAt(pool.position + offset, pool.count - offset);
            // The search stops at the end of the pool, so a last string without a terminator is
            // refused even if a zero byte follows in the next section. `text` can then hand out a
            // plain C string.
            end = std::memchr(start, 0, pool.count - offset);
        }
        if (end == nullptr) {
            refuse("Xjfx::Effect::init(): %s names no string of the string pool (offset %d)\n", what, offset);
            return false;
        }
        // Many records may name one long string; the bytes of every name read (here and when the
        // effect hashes and compares them) are held to a multiple of the image's size.
        nameBytes_ += static_cast<uint64_t>(static_cast<const uint8_t*>(end) - start) + 1;
        // The length includes the terminator, and a name counts again at each reading. In an image
        // of 1000 bytes the allowance is 8000: a name of 100 bytes can be read 80 times, and the
        // next reading refuses the image.
        if (nameBytes_ > NAME_BYTES_PER_IMAGE_BYTE * r_.size()) {
            refuse("Xjfx::Effect::init(): the names take %llu bytes, more than %u times the %zu bytes of the effect "
                   "image\n",
                   static_cast<unsigned long long>(nameBytes_), NAME_BYTES_PER_IMAGE_BYTE, r_.size());
            return false;
        }
        return true;
    }

    // Valid for an offset that `name` has accepted and that is not NO_NAME; the string is not
    // tested again.
    const char* text(int32_t offset) const {
        return reinterpret_cast<const char*>(r_.bytesAt(image_.stringPool_.position + offset, 1));
    }

    // A type index of a record: it must name a type of the table.
    bool typeIndex(uint32_t type, const std::string& what) const {
        // Needs the type table's run, which `types` sets before it looks at the first member. A
        // member may therefore name a type that comes later in the table.
        if (type < image_.types_.count)
            return true;
        refuse("Xjfx::Effect::init(): %s has the type %u, past the %u types of the type table\n", what, type,
               image_.types_.count);
        return false;
    }

    // --- Header ---------------------------------------------------------------------------------

    int32_t header() {
        // The tests go from the most telling to the most costly: something that is not an effect,
        // or is one of another version or platform, gets its own status before the checksum is
        // computed over the whole image. The magic comes before the size test, so a short file of
        // another kind is reported as not an effect.
        uint32_t magic = 0;
        if (!r_.readAt(0, magic) || magic != EFFECT_MAGIC) {
            XJFX_LOG_ERROR("Xjfx::Effect::init(): Not a XJFX effect\n");
            return status::INVALID_DATA;
        }
        if (r_.size() < EFFECT_HEADER_SIZE)
            return refuse("Xjfx::Effect::init(): effect image of %zu bytes is shorter than its %zu-byte header\n",
                          r_.size(), EFFECT_HEADER_SIZE);
        // The fields from here on are read without a range test of their own; the size test above
        // covers the whole header.
        const int32_t version = at<int32_t>(12);
        if (version != EFFECT_VERSION) {
            XJFX_LOG_ERROR("XJFX expected effect version %d, resource effect version %d.\n", EFFECT_VERSION, version);
            return status::VERSION_MISMATCH;
        }
        const int32_t platform = at<int32_t>(4);
        if (platform != static_cast<int32_t>(EFFECT_PLATFORM)) {
            XJFX_LOG_ERROR("Xjfx::Effect::init(): Mismatching effect platform %d (running on platform %d)\n", platform,
                           static_cast<int32_t>(EFFECT_PLATFORM));
            return status::WRONG_PLATFORM;
        }
        // Section offsets are i32: the bytes after the header must fit one.
        if (r_.size() - EFFECT_HEADER_SIZE > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
            return refuse("Xjfx::Effect::init(): effect image of %zu bytes is larger than the format allows\n",
                          r_.size());
        // The header is summed from a copy because its checksum word must count as zero, while the
        // image's bytes stay as they are.
        unsigned char head[EFFECT_HEADER_SIZE];
        std::memcpy(head, r_.bytesAt(0, EFFECT_HEADER_SIZE), EFFECT_HEADER_SIZE);
        std::memset(head + HEADER_CHECKSUM, 0, 4);
        uLong crc = crc32(0L, head, EFFECT_HEADER_SIZE);
        const std::size_t rest = r_.size() - EFFECT_HEADER_SIZE;
        // Continues the sum of the header, so the result is that of one run over the whole image.
        // The length fits zlib's uInt because the size test above keeps it within an i32.
        crc = crc32(crc, r_.bytesAt(EFFECT_HEADER_SIZE, rest), static_cast<uInt>(rest));
        if (static_cast<uint32_t>(crc) != at<uint32_t>(HEADER_CHECKSUM)) {
            XJFX_LOG_ERROR("Xjfx::Effect::init(): XJFX effect is corrupted\n");
            return status::CRC_MISMATCH;
        }
        return status::OK;
    }

    // --- Byte sections --------------------------------------------------------------------------

    bool selectionTables() {
        // Unlike `countedBytes`, the size comes from the header and no count word precedes the
        // data. With the section absent the size word is not looked at, and the empty run makes
        // `program` refuse any program, since none can have a result table.
        bool present = false;
        std::size_t position = 0;
        if (!sectionStart(HEADER_TABLES, present, position)) {
            outside("the selection table section");
            return false;
        }
        if (!present)
            return true;
        const int32_t size = at<int32_t>(HEADER_TABLES_SIZE);
        // The sign is tested before the cast: -1 would otherwise become a size of 4294967295
        // bytes.
        if (size < 0 || !records(position, static_cast<uint32_t>(size), 1, image_.tables_)) {
            outside("the selection table section");
            return false;
        }
        return true;
    }

    // --- Types ----------------------------------------------------------------------------------

    int32_t types() {
        // Checks each type's class, uniform type and name, and for a struct its member records, so
        // that `structMember` can later follow them without tests.
        if (!recordSection(HEADER_TYPES, "the type table", TYPE_RECORD_SIZE, image_.types_))
            return status::INVALID_DATA;
        const uint32_t count = image_.types_.count;
        const std::size_t first = image_.types_.position;
        for (uint32_t i = 0; i < count; ++i) {
            const ImageTypeRecord type = image_.type(i);
            const std::string what = fmt::format("type {}", i);
            if (!name(type.name, false, what))
                return status::INVALID_DATA;
            // A uniform type of 0 is accepted for structs and no other class.
            const bool listed = type.typeClass >= 1 && type.typeClass <= TYPE_CLASS_STRUCT && type.uniformType <= 9 &&
                                (type.uniformType != 0 || type.typeClass == TYPE_CLASS_STRUCT);
            if (!listed)
                return refuse("Xjfx::Effect::init(): type %u has the class %u and the uniform type %u, which the "
                              "format does not list\n",
                              i, type.typeClass, type.uniformType);
            // For a struct, `rows` is the number of members and `columns` the signed distance from
            // the type's own record to the first of them. In other classes `columns` is no offset
            // and must not be followed; a struct without members has nothing to follow.
            if (type.typeClass != TYPE_CLASS_STRUCT || type.rows == 0)
                continue;
            std::size_t members = 0;
            Run run;
            if (!relative(first + std::size_t{i} * TYPE_RECORD_SIZE, static_cast<int32_t>(type.columns), members) ||
                !records(members, type.rows, VARIABLE_RECORD_SIZE, run))
                return outside(fmt::format("the member records of type {}", i));
            // Struct types may share one member array; the effect copies it for each.
            memberBytes_ += uint64_t{type.rows} * VARIABLE_RECORD_SIZE;
            if (!copiedBytes(memberBytes_, "struct member records"))
                return status::INVALID_DATA;
            for (uint32_t m = 0; m < type.rows; ++m) {
                const ImageVariableRecord member = image_.variableAt(members + std::size_t{m} * VARIABLE_RECORD_SIZE);
                const std::string memberWhat = fmt::format("member {} of type {}", m, i);
                // A member must have a name but may lack a semantic. A semantic that is given
                // counts toward the name bytes as well.
                if (!name(member.name, true, memberWhat) || !name(member.semantic, false, memberWhat) ||
                    !typeIndex(member.type, memberWhat))
                    return status::INVALID_DATA;
            }
        }
        return status::OK;
    }

    // --- Annotations ----------------------------------------------------------------------------

    int32_t annotations() {
        // The lists have no index: each one starts where the last ended, so a list must be found
        // whole before the next can be read. A list at byte 200 with 2 records and 20 value bytes
        // has its records at 204, the value size at 228, the values at 232, and the next list at
        // 252.
        uint32_t listCount = 0;
        std::size_t position = 0;
        if (!countedSection(HEADER_ANNOTATIONS, "the annotation section", listCount, position))
            return status::INVALID_DATA;
        // Every list takes at least its two count words.
        image_.annotationLists_.reserve(std::min<std::size_t>(listCount, r_.size() / 8));
        uint64_t total = 0;
        uint64_t valueTotal = 0;
        for (uint32_t list = 0; list < listCount; ++list) {
            uint32_t count = 0;
            Run run;
            int32_t valueBytes = 0;
            // The order of these tests matters: `records` fills `run`, which the later ones use to
            // find the value size, and the sign of that size is tested before it is cast.
            if (!r_.readAt(position, count) || !records(position + 4, count, ANNOTATION_RECORD_SIZE, run) ||
                !r_.readAt(run.position + std::size_t{count} * ANNOTATION_RECORD_SIZE, valueBytes) || valueBytes < 0 ||
                !r_.fits(run.position + std::size_t{count} * ANNOTATION_RECORD_SIZE + 4,
                         static_cast<std::size_t>(valueBytes)))
                return outside(fmt::format("annotation list {}", list));
            for (uint32_t i = 0; i < count; ++i) {
                const std::size_t record = run.position + std::size_t{i} * ANNOTATION_RECORD_SIZE;
                const std::string what = fmt::format("annotation {} of list {}", i, list);
                if (!name(at<int32_t>(record), false, what))
                    return status::INVALID_DATA;
                // Must come before `annotationValueBytes`, which looks for a string's terminator
                // and relies on there being one.
                if (!annotationValue(record))
                    return outside(fmt::format("the value of {}", what));
                // Records may point at one value, and it counts once for each of them. The total
                // is compared after each list and runs on across the lists.
                valueTotal += image_.annotationValueBytes(record);
            }
            if (!copiedBytes(valueTotal, "annotation values"))
                return status::INVALID_DATA;
            image_.annotationLists_.push_back(run);
            total += count;
            // Moves past the value bytes as the list declares them, whether or not its records
            // point into them.
            position = run.position + std::size_t{count} * ANNOTATION_RECORD_SIZE + 4 + valueBytes;
        }
        // The limit is on the annotations of all lists together, so it can be tested only once the
        // lists are walked. The total has 64 bits and cannot wrap on the way.
        if (total > MAX_ANNOTATIONS) {
            XJFX_LOG_ERROR("%d annotations exceeds the number supported by the runtime (%d).", total,
                           static_cast<int32_t>(MAX_ANNOTATIONS));
            return status::INVALID_DATA;
        }
        image_.totalAnnotations_ = static_cast<uint32_t>(total);
        return status::OK;
    }

    // Whether the value of the annotation record at `record` lies inside the image.
    bool annotationValue(std::size_t record) const {
        // The value's offset counts from the start of the record, not from the word that holds it.
        const uint32_t valueType = at<uint32_t>(record + 4);
        std::size_t value = 0;
        // An offset out of the image is accepted for a type that has no value, because
        // `annotation` then leaves the value empty and does not follow it.
        if (!relative(record, at<int32_t>(record + 8), value))
            return annotationValueSize(valueType) == 0 && valueType != ANNOTATION_STRING;
        // A string may end anywhere in the image: it need not lie in the string pool or in its
        // list's value bytes. At the very end of the image no bytes are left to search, and it is
        // refused.
        if (valueType == ANNOTATION_STRING)
            return std::memchr(r_.bytesAt(value, r_.size() - value), 0, r_.size() - value) != nullptr;
        return r_.fits(value, annotationValueSize(valueType));
    }

    // --- Selection variables, render states, samplers -------------------------------------------

    int32_t selectionVariables() {
        // Checks the selection variables and works out, for each value slot, how far a program's
        // index can go. `program` depends on this result, so the step must come before the
        // resource index lists.
        if (!recordSection(HEADER_SELECTION_VARIABLES, "the selection variable table", SELECTION_VARIABLE_RECORD_SIZE,
                           image_.selectionVariables_))
            return status::INVALID_DATA;
        const uint32_t count = image_.selectionVariables_.count;
        const std::size_t first = image_.selectionVariables_.position;
        // One entry per variable is enough, because a slot at or past the variable count is
        // refused below. Slots that no variable uses keep 0.
        slotMaximum_.assign(count, 0);
        uint64_t candidateTotal = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const std::size_t record = first + std::size_t{i} * SELECTION_VARIABLE_RECORD_SIZE;
            const uint32_t offset = at<uint32_t>(record);
            const uint32_t valueSize = at<uint32_t>(record + 4);
            const uint32_t slot = at<uint32_t>(record + 8);
            // Whether the variable also lies inside the "$Selection" buffer is tested in
            // `uniformBuffers`, once that buffer's size is known.
            if (offset >= MAX_BUFFER_OFFSET || offset % 4 != 0) {
                XJFX_LOG_ERROR("Selection variable index %d has an offset of %d, which doesn't meet requirements "
                               "(positive multiple of 4 and not more than %d).\n",
                               static_cast<int32_t>(slot), static_cast<int32_t>(offset),
                               static_cast<int32_t>(MAX_BUFFER_OFFSET));
                return status::INVALID_DATA;
            }
            // The size divides the candidate bytes below, so a zero must not get that far.
            if (valueSize == 0)
                return refuse("Xjfx::Effect::init(): selection variable %u has a value size of 0\n", i);
            if (slot >= count)
                return refuse("Xjfx::Effect::init(): selection variable %u has the value slot %u, past the %u "
                              "selection variables\n",
                              i, slot, count);
            std::size_t candidates = 0;
            uint32_t candidateBytes = 0;
            // A candidate list is a u32 byte count followed by the values, and its offset counts
            // from the variable's record. The count is read before the bytes after it can be
            // tested.
            if (!relative(record, at<int32_t>(record + 12), candidates) || !r_.readAt(candidates, candidateBytes) ||
                !r_.fits(candidates + 4, candidateBytes))
                return outside(fmt::format("the candidate list of selection variable {}", i));
            candidateTotal += candidateBytes;
            if (!copiedBytes(candidateTotal, "candidate lists"))
                return status::INVALID_DATA;
            // Twelve bytes of 4-byte values are 3 candidates at positions 0 to 2, so the slot's
            // maximum becomes 2. Bytes that do not fill a last value are left out by the division.
            const uint32_t candidateCount = candidateBytes / valueSize;
            // Variables may share a slot; the largest position among them is kept, since a program
            // reads the slot and not the variable. Without the count test, an empty list would
            // give 0 - 1, which wraps to a huge maximum.
            if (candidateCount > 0)
                slotMaximum_[slot] = std::max<uint64_t>(slotMaximum_[slot], candidateCount - 1);
        }
        return status::OK;
    }

    // Tests where the records lie and not what they hold: `renderState` hands out their 32 bytes
    // as they are.
    int32_t renderStates() {
        return recordSection(HEADER_RENDER_STATES, "the render state table", RENDER_STATE_RECORD_SIZE,
                             image_.renderStates_)
                   ? status::OK
                   : status::INVALID_DATA;
    }

    int32_t samplers() {
        // Samplers are read with a device only, and their values are checked here so that a bad
        // one refuses the file before a sampler is made from it.
        if (!recordSection(HEADER_SAMPLERS, "the sampler state table", SAMPLER_RECORD_SIZE, image_.samplers_))
            return status::INVALID_DATA;
        for (uint32_t i = 0; i < image_.samplers_.count; ++i) {
            const ImageSamplerRecord sampler = image_.sampler(i);
            // Each filter takes two bits of the packed word: magnification bits 6 and 7,
            // minification 8 and 9, mip 10 and 11. The word 0x540 gives 1 for all three.
            const uint32_t magFilter = (sampler.packed >> 6) & 3;
            const uint32_t minFilter = (sampler.packed >> 8) & 3;
            const uint32_t mipFilter = (sampler.packed >> 10) & 3;
            // What the sampler state accepts: magnification POINT or LINEAR, minification not
            // NONE, mip filter not ANISOTROPIC, -16 <= bias < 16, a mip level from 0, an
            // anisotropy from 1.
            const bool accepted = (magFilter == 1 || magFilter == 2) && minFilter != 0 && mipFilter != 3 &&
                                  sampler.mipLODBias >= -16.0f && sampler.mipLODBias < 16.0f &&
                                  sampler.maxMipLevel >= 0 && sampler.maxAnisotropy >= 1;
            // A bias that is not a number fails both comparisons above and is refused as well.
            if (!accepted)
                return refuse("Xjfx::Effect::init(): sampler state %u has values that a sampler does not accept\n", i);
        }
        return status::OK;
    }

    // --- Views ----------------------------------------------------------------------------------

    int32_t views() {
        // Both arrays are indexed by `kind`, as `views_` and VIEW_NAMES are: entry 0 belongs to
        // shader resource views, entry 1 to unordered access views.
        static constexpr std::size_t WORDS[2] = {HEADER_SRVS, HEADER_UAVS};
        static constexpr uint32_t UNIFORM_TYPES[2] = {static_cast<uint32_t>(UniformType::ShaderResource),
                                                      static_cast<uint32_t>(UniformType::UnorderedAccess)};
        bool tooMany = false;
        for (uint32_t kind = 0; kind < 2; ++kind) {
            uint32_t count = 0;
            std::size_t first = 0;
            // The formatted text lives until the end of this call, which is as long as the pointer
            // to it is used.
            if (!countedSection(WORDS[kind], fmt::format("the {} table", VIEW_NAMES[kind]).c_str(), count, first))
                return status::INVALID_DATA;
            if (count > MAX_RESOURCE_VIEWS) {
                XJFX_LOG_ERROR("%d resource views exceeds the maximum supported by the runtime %d\n", count,
                               MAX_PARAM_RESOURCE_BIND_INDEX);
                // The walk goes on to the other table, so that both are reported when both are too
                // long; the image is refused after the loop. The run of a table that is too long
                // stays empty.
                tooMany = true;
                continue;
            }
            if (!records(first, count, VIEW_RECORD_SIZE, image_.views_[kind]))
                return outside(fmt::format("the {} table", VIEW_NAMES[kind]));
            for (uint32_t i = 0; i < count; ++i) {
                const ImageViewRecord view = image_.view(static_cast<ViewKind>(kind), i);
                const std::string what = fmt::format("{} {}", VIEW_NAMES[kind], i);
                if (!name(view.name, true, what) || !name(view.semantic, false, what) || !typeIndex(view.type, what))
                    return status::INVALID_DATA;
                // A view must be of its table's kind. The type's index was tested just above, so
                // its record can be read.
                const uint32_t uniformType = image_.type(view.type).uniformType;
                if (uniformType != UNIFORM_TYPES[kind])
                    return refuse("Xjfx::Effect::init(): %s has the type %u of uniform type %u, not a view's %u\n",
                                  what, view.type, uniformType, UNIFORM_TYPES[kind]);
            }
        }
        return tooMany ? status::INVALID_DATA : status::OK;
    }

    // --- Resource index block and selection programs --------------------------------------------

    int32_t resourceIndices() {
        // The block is one i32 per list, each the distance from the block's start to a list, and a
        // list is a u32 count followed by i32 entries. With the block at 400 and a first word of
        // 24, the first list's count is at 424 and its entries start at 428. An absent block
        // leaves the lists empty, and a pass can then select nothing but -1.
        bool present = false;
        std::size_t block = 0;
        if (!sectionStart(HEADER_RESOURCE_INDICES, present, block))
            return outside("the resource index block");
        if (!present)
            return status::OK;
        if (!r_.fits(block, 4 * RESOURCE_LIST_COUNT))
            return outside("the resource index block");
        for (uint32_t list = 0; list < RESOURCE_LIST_COUNT; ++list) {
            std::size_t position = 0;
            uint32_t count = 0;
            if (!relative(block, at<int32_t>(block + 4 * list), position) || !r_.readAt(position, count) ||
                !records(position + 4, count, 4, image_.lists_[list]))
                return outside(fmt::format("the {} index list", LIST_NAMES[list]));
        }
        for (uint32_t list = 0; list < RESOURCE_LIST_COUNT; ++list) {
            const Run run = image_.lists_[list];
            // Lists whose entries may be chosen by a selection program. In the other lists a large
            // value gets no such meaning and is tested as a plain index.
            const bool programs = list == static_cast<uint32_t>(ResourceList::Samplers) ||
                                  list == static_cast<uint32_t>(ResourceList::RenderStates) ||
                                  list == static_cast<uint32_t>(ResourceList::Shaders);
            for (uint32_t i = 0; i < run.count; ++i) {
                const int32_t entry = at<int32_t>(run.position + 4 * std::size_t{i});
                // From PROGRAM_REFERENCE up, an entry is a byte offset into the program section:
                // PROGRAM_REFERENCE + 40 names the program at byte 40. Below it, an entry is an
                // index into the list's table.
                if (programs && entry >= PROGRAM_REFERENCE) {
                    if (!program(static_cast<uint32_t>(entry - PROGRAM_REFERENCE)))
                        return status::INVALID_DATA;
                    // Remembered for `uniformBuffers`, which refuses an effect that has programs
                    // but no "$Selection" buffer to feed them.
                    hasPrograms_ = true;
                    continue;
                }
                // Uniform buffer and shader entries are tested once their tables are read.
                const int64_t limit = directLimit(static_cast<ResourceList>(list));
                // Negative entries are refused for every list here, so the later tests of the
                // buffer and shader entries have the upper bound left to do.
                if (entry < 0 || entry >= limit)
                    return badEntry(static_cast<ResourceList>(list), i, entry);
            }
        }
        return status::OK;
    }

    // The number of records an entry of the list indexes, as far as read so far.
    int64_t directLimit(ResourceList list) const {
        // The largest i64 stands for "not known yet": no i32 entry reaches it, so the comparison
        // in `resourceIndices` passes. The result has 64 bits to hold both that value and a full
        // u32 count.
        switch (list) {
        case ResourceList::Samplers:
            return withDevice_ ? image_.samplers_.count : std::numeric_limits<int64_t>::max();
        case ResourceList::ShaderResourceViews:
            return image_.views_[0].count;
        case ResourceList::UnorderedAccessViews:
            return image_.views_[1].count;
        case ResourceList::RenderStates:
            return image_.renderStates_.count;
        case ResourceList::UniformBuffers:
        case ResourceList::Shaders:
            break;
        }
        return std::numeric_limits<int64_t>::max();
    }

    // Shared by the test in `resourceIndices` and the later ones for buffers and shaders, so that
    // a bad entry reads the same in the log whichever step finds it.
    int32_t badEntry(ResourceList list, uint32_t index, int32_t entry) const {
        return refuse("Xjfx::Effect::init(): entry %u of the %s index list is %d, outside its table\n", index,
                      LIST_NAMES[static_cast<uint32_t>(list)], entry);
    }

    // The program at byte `p` of the program section: its words lie in the section, it starts
    // with the magic, its value slots name selection variables and the largest index it can
    // compute stays inside the selection tables.
    bool program(uint32_t p) {
        if (checkedPrograms_.contains(p))
            return true;
        const Run section = image_.programs_;
        const auto refuseProgram = [p](const std::string& why) {
            refuse("Xjfx::Effect::init(): the selection program at byte %u %s\n", p, why);
            return false;
        };
        // Widened to 64 bits, because `p` comes from the data and adding 4 in 32 bits could wrap
        // to a small number.
        if (uint64_t{p} + 4 > section.count)
            return refuseProgram("lies outside the program section");
        // The length counts the bytes after its own word. At least 8 are needed for the magic and
        // the table offset, and each further step adds a pair of two words, hence the multiple of
        // 8.
        const int32_t length = at<int32_t>(section.position + p);
        if (length < 8 || length % 8 != 0 || uint64_t{p} + 4 + static_cast<uint32_t>(length) > section.count)
            return refuseProgram(fmt::format("has a length of {}, which does not fit the program section", length));
        // Programs at different offsets may overlap; the words checked are held to the image.
        programBytes_ += 4 + static_cast<uint32_t>(length);
        if (!copiedBytes(programBytes_, "selection programs checked"))
            return false;
        const std::size_t words = section.position + p + 4;
        if (at<uint32_t>(words) != XJFX_SELECTION_ARRAY_MAGIC)
            return refuseProgram("does not start with the selection magic");
        // A byte offset into the selection tables. Four bytes must follow it, so that index 0 has
        // a result; this also keeps the subtraction below from wrapping.
        const uint32_t table = at<uint32_t>(words + 4);
        if (uint64_t{table} + 4 > image_.tables_.count)
            return refuseProgram(fmt::format("has its result table at byte {}, outside the selection tables", table));
        // The last result index that still lies in the tables. With 100 bytes of tables and the
        // result table at byte 20 it is (100 - 20 - 4) / 4 = 19, whose result takes bytes 96 to
        // 99.
        const uint64_t lastIndex = (image_.tables_.count - uint64_t{table} - 4) / 4;
        uint64_t largest = 0;
        // Word 0 is the magic and word 1 the table, so the pairs of multiplier and slot start at
        // word 2. The index a program computes is bounded by the sum of multiplier times slot
        // maximum: maxima 2 and 3 with multipliers 1 and 3 give 2 + 9 = 11, so the table needs 12
        // results.
        for (uint32_t k = 2; k < static_cast<uint32_t>(length) / 4; k += 2) {
            const uint32_t multiplier = at<uint32_t>(words + 4 * std::size_t{k});
            const uint32_t slot = at<uint32_t>(words + 4 * std::size_t{k} + 4);
            if (slot >= slotMaximum_.size())
                return refuseProgram(
                    fmt::format("uses the value slot {}, past the {} selection variables", slot, slotMaximum_.size()));
            const uint64_t most = slotMaximum_[slot];
            // Divides rather than multiplies, so that large factors cannot overflow and slip
            // through. `largest` stays at or below `lastIndex` after each pair, which keeps the
            // subtraction from wrapping. A slot with maximum 0 adds nothing whatever its
            // multiplier, and would divide by zero.
            if (most != 0 && multiplier > (lastIndex - largest) / most)
                return refuseProgram("can select past the end of its result table");
            largest += uint64_t{multiplier} * most;
        }
        // Entered once the program has passed whole; a program that fails ends the read, so it
        // needs no mark.
        checkedPrograms_.insert(p);
        return true;
    }

    // --- Techniques -----------------------------------------------------------------------------

    int32_t techniques() {
        uint32_t count = 0;
        std::size_t first = 0;
        if (!countedSection(HEADER_TECHNIQUES, "the technique table", count, first))
            return status::INVALID_DATA;
        // The limit is tested before the records, so an effect with too many techniques is
        // reported as that even when its table does not fit the image either.
        if (count > MAX_TECHNIQUES) {
            XJFX_LOG_ERROR("%d techniques exceeds the number supported by the runtime (%d).", count,
                           static_cast<int32_t>(MAX_TECHNIQUES));
            return status::INVALID_DATA;
        }
        if (!records(first, count, TECHNIQUE_RECORD_SIZE, image_.techniques_))
            return outside("the technique table");
        // Pass selectors index these two lists, not the state and shader tables, so the lists'
        // lengths are their limits. As signed 64-bit values they compare correctly with a negative
        // selector.
        const int64_t renderStates = image_.lists_[static_cast<uint32_t>(ResourceList::RenderStates)].count;
        const int64_t shaders = image_.lists_[static_cast<uint32_t>(ResourceList::Shaders)].count;
        for (uint32_t t = 0; t < count; ++t) {
            const std::size_t record = first + std::size_t{t} * TECHNIQUE_RECORD_SIZE;
            const std::string what = fmt::format("technique {}", t);
            if (!name(at<int32_t>(record), true, what))
                return status::INVALID_DATA;
            const int32_t passCount = at<int32_t>(record + 12);
            std::size_t passes = 0;
            Run run;
            // The pass offset counts from the technique's record, the same base from which `pass`
            // follows it.
            if (passCount < 0 || !relative(record, at<int32_t>(record + 8), passes) ||
                !records(passes, static_cast<uint32_t>(passCount), PASS_RECORD_SIZE, run))
                return outside(fmt::format("the pass records of technique {}", t));
            // A technique is chosen with its first pass: one without passes cannot be drawn.
            if (passCount == 0)
                return refuse("Xjfx::Effect::init(): %s has no passes\n", what);
            // Techniques may share one pass array; the effect copies it for each.
            passBytes_ += uint64_t{static_cast<uint32_t>(passCount)} * PASS_RECORD_SIZE;
            if (!copiedBytes(passBytes_, "pass records"))
                return status::INVALID_DATA;
            for (uint32_t p = 0; p < static_cast<uint32_t>(passCount); ++p) {
                // The accessor can be used this early: the technique table's run is set and this
                // technique's pass records have just been tested.
                const ImagePassRecord pass = image_.pass(t, p);
                const std::string passWhat = fmt::format("pass {} of technique {}", p, t);
                if (!name(pass.name, true, passWhat))
                    return status::INVALID_DATA;
                // The render state must stay first: the loop below picks the limit by position,
                // with 0 for the render state list and the rest for the shader list.
                const int32_t selectors[] = {pass.renderState,   pass.pixelShader,  pass.vertexShader,
                                             pass.computeShader, pass.domainShader, pass.hullShader,
                                             pass.geometryShader};
                for (std::size_t s = 0; s < std::size(selectors); ++s) {
                    const int64_t limit = s == 0 ? renderStates : shaders;
                    // -1 stands for "none" and passes; anything lower is refused like an index
                    // that is too large.
                    if (selectors[s] < -1 || selectors[s] >= limit)
                        return refuse("Xjfx::Effect::init(): %s has the selector %d, outside its index list of %d\n",
                                      passWhat, selectors[s], limit);
                }
                // The two tessellation stages must come together; this test and the next refuse
                // either one alone.
                if (pass.hullShader != -1 && pass.domainShader == -1)
                    return refuse("Xjfx::Effect::init(): %s has a hull shader without a domain shader\n", passWhat);
                if (pass.domainShader != -1 && pass.hullShader == -1)
                    return refuse("Xjfx::Effect::init(): %s has a domain shader without a hull shader\n", passWhat);
            }
        }
        return status::OK;
    }

    // --- Uniform buffers ------------------------------------------------------------------------

    struct Extent {
        // The bytes of one variable, from `start` up to but not including `end`. The gap after its
        // last element is left out, so the next variable may begin in it.
        int64_t start;
        int64_t end;
    };

    int32_t uniformBuffers() {
        uint32_t count = 0;
        std::size_t first = 0;
        if (!countedSection(HEADER_UNIFORM_BUFFERS, "the uniform buffer table", count, first))
            return status::INVALID_DATA;
        if (count > MAX_UNIFORM_BUFFERS) {
            XJFX_LOG_ERROR("%d uniform buffers exceeds the maximum supported by the runtime %d\n", count,
                           MAX_PARAM_RESOURCE_BIND_INDEX);
            return status::INVALID_DATA;
        }
        if (!records(first, count, BUFFER_RECORD_SIZE, image_.uniformBuffers_))
            return outside("the uniform buffer table");
        // -1 means that no "$Selection" buffer was found. One without bytes gives 0 and counts as
        // found, and any selection variable then lies outside it.
        int64_t selectionBufferSize = -1;
        for (uint32_t b = 0; b < count; ++b) {
            const int32_t status = uniformBuffer(b, selectionBufferSize);
            if (status != status::OK)
                return status;
        }
        // Done here because `resourceIndices` runs before the buffer table is read and has no
        // limit for these entries.
        const Run list = image_.lists_[static_cast<uint32_t>(ResourceList::UniformBuffers)];
        for (uint32_t i = 0; i < list.count; ++i) {
            const int32_t entry = at<int32_t>(list.position + 4 * std::size_t{i});
            if (entry < 0 || static_cast<uint32_t>(entry) >= count)
                return badEntry(ResourceList::UniformBuffers, i, entry);
        }
        // Programs read the selection variables from the "$Selection" buffer.
        if (hasPrograms_ && selectionBufferSize < 0)
            return refuse("Xjfx::Effect::init(): the effect has selection programs but no $Selection buffer\n");
        for (uint32_t i = 0; selectionBufferSize >= 0 && i < image_.selectionVariables_.count; ++i) {
            // The sum is taken in 64 bits, so a large offset and size cannot wrap to a small end.
            // The buffer's size is the rounded one: 20 bytes of default data make 32, and a 4-byte
            // variable at offset 28 is accepted.
            const ImageSelectionVariableRecord variable = image_.selectionVariable(i);
            if (int64_t{variable.offset} + variable.valueSize > selectionBufferSize)
                return refuse("Xjfx::Effect::init(): selection variable %u lies outside the $Selection buffer\n", i);
        }
        return status::OK;
    }

    // Checks one buffer: where its variables and default data lie, the shape and type of each
    // variable, and that no two overlap. When the buffer is "$Selection", its rounded size goes
    // out through `selectionBufferSize` and its index into the image. Both offsets of the record,
    // at bytes 12 and 24, count from the record's start.
    int32_t uniformBuffer(uint32_t b, int64_t& selectionBufferSize) {
        const std::size_t record = image_.uniformBuffers_.position + std::size_t{b} * BUFFER_RECORD_SIZE;
        const uint32_t flags = at<uint32_t>(record);
        const int32_t bufferNameOffset = at<int32_t>(record + 4);
        if (!name(bufferNameOffset, true, fmt::format("uniform buffer {}", b)))
            return status::INVALID_DATA;
        const uint32_t variableCount = at<uint32_t>(record + 16);
        const uint32_t defaultSize = at<uint32_t>(record + 20);
        std::size_t variables = 0;
        std::size_t defaults = 0;
        Run run;
        if (!relative(record, at<int32_t>(record + 12), variables) ||
            !records(variables, variableCount, VARIABLE_RECORD_SIZE, run))
            return outside(fmt::format("the variable records of uniform buffer {}", b));
        // Buffers may share one variable array; each is checked and added for every buffer.
        variableBytes_ += uint64_t{variableCount} * VARIABLE_RECORD_SIZE;
        if (!copiedBytes(variableBytes_, "buffer variable records"))
            return status::INVALID_DATA;
        if (!relative(record, at<int32_t>(record + 24), defaults) || !r_.fits(defaults, defaultSize))
            return outside(fmt::format("the default data of uniform buffer {}", b));
        defaultTotal_ += defaultSize;
        if (!copiedBytes(defaultTotal_, "default data of the uniform buffers"))
            return status::INVALID_DATA;
        const char* bufferName = text(bufferNameOffset);
        // These two names make a buffer the effect's own, even when bit 0 of its flags marks it as
        // shared.
        const bool special = std::strcmp(bufferName, "$Selection") == 0 || std::strcmp(bufferName, "$Global") == 0;
        const bool shared = (flags & 1) != 0 && !special;
        // The buffer's bytes: its default data rounded up to 16.
        const int64_t bufferSize = (int64_t{defaultSize} + 15) / 16 * 16;
        if (std::strcmp(bufferName, "$Selection") == 0) {
            // One buffer holds the selection values; a binding keeps no declaration for a second.
            if (selectionBufferSize >= 0)
                return refuse("Xjfx::Effect::init(): uniform buffer %u is a second $Selection buffer\n", b);
            selectionBufferSize = bufferSize;
            // `checkShaderBindings` uses this index to refuse shaders that bind the buffer.
            image_.selectionBuffer_ = static_cast<int32_t>(b);
        }
        std::vector<Extent> extents;
        extents.reserve(variableCount);
        for (uint32_t v = 0; v < variableCount; ++v) {
            const ImageVariableRecord variable = image_.variableAt(variables + std::size_t{v} * VARIABLE_RECORD_SIZE);
            const std::string what = fmt::format("variable {} of uniform buffer {}", v, b);
            if (!name(variable.name, true, what) || !name(variable.semantic, false, what))
                return status::INVALID_DATA;
            const char* variableName = text(variable.name);
            // Own buffers are held to the limits on offset and size here and below. A shared
            // buffer's variables skip both, but must still end inside the buffer and not overlap.
            if (!shared && (variable.offset >= MAX_BUFFER_OFFSET || variable.offset % 4 != 0)) {
                XJFX_LOG_ERROR("Ubuffer variable %s has an offset of %d, which doesn't meet requirements (positive "
                               "multiple of 4 and not more than %d).\n",
                               variableName, static_cast<int32_t>(variable.offset),
                               static_cast<int32_t>(MAX_BUFFER_OFFSET));
                return status::INVALID_DATA;
            }
            if (!typeIndex(variable.type, what))
                return status::INVALID_DATA;
            const ImageTypeRecord type = image_.type(variable.type);
            // Views and uniform buffers are resources that a shader binds, not bytes that a buffer
            // could store.
            if (type.uniformType == static_cast<uint32_t>(UniformType::ShaderResource) ||
                type.uniformType == static_cast<uint32_t>(UniformType::UnorderedAccess) ||
                type.uniformType == static_cast<uint32_t>(UniformType::UniformBuffer))
                return refuse("Xjfx::Effect::init(): Ubuffer variable %s has the type %u of uniform type %u, which a "
                              "buffer cannot hold\n",
                              variableName, variable.type, type.uniformType);
            const uint64_t elementBytes = uint64_t{type.elementSize} + variable.arrayStride;
            // Sizes past 2^40 are all far too large; capping them keeps the sums below exact.
            constexpr uint64_t HUGE_SIZE = uint64_t{1} << 40;
            // Found by division, since the product itself could pass 64 bits: the element size and
            // the stride can sum to nearly 2^33, times nearly 2^32 elements. With no elements the
            // size is 0, which an own buffer refuses below.
            const bool huge = variable.elements != 0 && elementBytes > HUGE_SIZE / variable.elements;
            const uint64_t size = huge ? HUGE_SIZE : elementBytes * variable.elements;
            if (!shared && (size < 4 || size > MAX_BUFFER_OFFSET - 1 || size % 4 != 0)) {
                XJFX_LOG_ERROR("Ubuffer variable %s has a size of %u, which doesn't meet requirements (positive "
                               "multiple of 4 and not more than %d).\n",
                               variableName, size, static_cast<int32_t>(MAX_BUFFER_OFFSET));
                return status::INVALID_DATA;
            }
            const int64_t start = variable.offset;
            // `arrayStride` is added to the element size for each element, so it acts as the gap
            // after one, and the last gap is not needed. Elements of 12 bytes with a stride of 4,
            // three of them, take (12 + 4) * 3 - 4 = 44 bytes; at offset 16 the variable ends at
            // 60.
            const int64_t end = start + static_cast<int64_t>(size) - static_cast<int64_t>(variable.arrayStride);
            // Catches the capped sizes too: 2^40 less a 32-bit stride is still far past the
            // largest buffer, whose default size is a u32.
            if (end > bufferSize)
                return refuse("Xjfx::Effect::init(): Ubuffer variable %s ends at byte %lld, past the %lld bytes of its "
                              "buffer\n",
                              variableName, static_cast<long long>(end), static_cast<long long>(bufferSize));
            extents.push_back({start, end});
        }
        std::stable_sort(extents.begin(), extents.end(),
                         [](const Extent& a, const Extent& c) { return a.start < c.start; });
        // The ranges are sorted by start, so comparing neighbours finds an overlap. Ranges that
        // touch pass: one ending at 16 and the next starting at 16. `memberDescriptions` asserts
        // on this when it measures each member up to the next one's offset.
        for (std::size_t i = 1; i < extents.size(); ++i) {
            if (extents[i].start < extents[i - 1].end)
                return refuse("Xjfx::Effect::init(): the variables of uniform buffer %u overlap at byte %lld\n", b,
                              static_cast<long long>(extents[i].start));
        }
        return status::OK;
    }

    // --- Shader table ---------------------------------------------------------------------------

    int32_t shaderTable() {
        // Reads where each compiled shader lies and settles the shader index list. The blobs'
        // contents are not looked at here.
        if (!recordSection(HEADER_SHADERS, "the shader table", SHADER_ENTRY_SIZE, image_.shaders_))
            return status::INVALID_DATA;
        const uint32_t count = image_.shaders_.count;
        const std::size_t first = image_.shaders_.position;
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t offset = at<int32_t>(first + std::size_t{i} * SHADER_ENTRY_SIZE);
            const int32_t size = at<int32_t>(first + std::size_t{i} * SHADER_ENTRY_SIZE + 4);
            // A blob's offset counts from the start of the image, unlike the offsets in the other
            // records, which count from the record. Both words are signed, so their signs are
            // tested before the casts.
            if (offset < 0 || size < 0 || !r_.fits(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)))
                return outside(fmt::format("shader {} (offset {}, size {})", i, offset, size));
            // Entries may share one blob; every entry's shader is made from its blob.
            blobBytes_ += static_cast<uint32_t>(size);
            if (!copiedBytes(blobBytes_, "shader blobs"))
                return status::INVALID_DATA;
        }
        const Run list = image_.lists_[static_cast<uint32_t>(ResourceList::Shaders)];
        for (uint32_t i = 0; i < list.count; ++i) {
            const int32_t entry = at<int32_t>(list.position + 4 * std::size_t{i});
            // Entries from PROGRAM_REFERENCE up name programs, which `resourceIndices` has
            // checked. Negative ones were refused there too, so the cast keeps the value.
            if (entry < PROGRAM_REFERENCE && static_cast<uint32_t>(entry) >= count)
                return badEntry(ResourceList::Shaders, i, entry);
        }
        return status::OK;
    }

    // Filled step by step; a later step reads through it what an earlier one has found.
    EffectImage& image_;
    const XJ::ByteReader& r_;
    // Whether sampler states and shaders will be made from the image: without a device their two
    // tables are skipped.
    const bool withDevice_;
    // Per value slot, the largest candidate position a selection variable of that slot can have.
    std::vector<uint64_t> slotMaximum_;
    // Set by `resourceIndices` and read by `uniformBuffers`.
    bool hasPrograms_ = false;
    // From here to `programBytes_`, running totals for `copiedBytes`. Each adds up over the whole
    // image and is not reset between records, since the sharing it limits goes across them.
    uint64_t defaultTotal_ = 0;
    uint64_t memberBytes_ = 0;
    uint64_t passBytes_ = 0;
    uint64_t variableBytes_ = 0;
    uint64_t blobBytes_ = 0;
    uint64_t programBytes_ = 0;
    // Held to NAME_BYTES_PER_IMAGE_BYTE times the image's size, where the totals above are held to
    // the size itself.
    uint64_t nameBytes_ = 0;
    // Byte offsets of the selection programs already checked: list entries naming one program
    // check it once.
    std::unordered_set<uint32_t> checkedPrograms_;
};

// Starts from an empty image, so that nothing of an earlier read stays behind: a section absent
// from the new bytes must give an empty table and not the old one.
int32_t EffectImage::read(const void* image, std::size_t byteCount, bool withDevice) {
    *this = EffectImage();
    // Must precede the Walk, which keeps a reference to this reader.
    reader_ = XJ::ByteReader(image, byteCount);
    return Walk(*this, withDevice).run();
}

// --- Accessors: positions were checked by `read` ---------------------------------------------------

ImageTypeRecord EffectImage::type(uint32_t index) const {
    // The index is asserted and not reported, as in the accessors below: a caller takes it from
    // the table's count or from a record that `read` accepted. `types` and later steps use it
    // during the walk too, once the table's run is set.
    RQ_ASSERT(index < types_.count);
    const std::size_t at = types_.position + std::size_t{index} * TYPE_RECORD_SIZE;
    return {word<int32_t>(at),       word<uint32_t>(at + 4),  word<uint32_t>(at + 8),
            word<uint32_t>(at + 12), word<uint32_t>(at + 16), word<uint32_t>(at + 20)};
}

ImageVariableRecord EffectImage::variableAt(std::size_t at) const {
    // Takes a position in the image and tests nothing. Struct members and buffer variables have
    // the same record layout, so both accessors end here after working out where their array
    // starts.
    return {word<uint32_t>(at),      word<int32_t>(at + 4),   word<int32_t>(at + 8),   word<uint32_t>(at + 12),
            word<uint32_t>(at + 16), word<uint32_t>(at + 20), word<uint32_t>(at + 24), word<int32_t>(at + 28)};
}

// Follows the struct's member offset from the type's own record, as `types` did when it tested the
// array. With the table at byte 100, type 2 has its record at 148; an offset of 96 puts its
// members at 244, and member 1 at 276.
ImageVariableRecord EffectImage::structMember(uint32_t typeIndex, uint32_t member) const {
    const ImageTypeRecord record = type(typeIndex);
    RQ_ASSERT(record.typeClass == TYPE_CLASS_STRUCT && member < record.rows);
    // `columns` is stored unsigned but holds a signed distance. The casts restore the sign, so
    // members that stand before the type are found as well.
    const std::size_t first = types_.position + std::size_t{typeIndex} * TYPE_RECORD_SIZE +
                              static_cast<std::ptrdiff_t>(static_cast<int32_t>(record.columns));
    return variableAt(first + std::size_t{member} * VARIABLE_RECORD_SIZE);
}

// The walk calls it for a record that `annotationValue` has accepted, so the terminator is known
// to exist and the search cannot fail. A string's size includes its terminator: "abc" gives 4.
std::size_t EffectImage::annotationValueBytes(std::size_t record) const {
    const uint32_t valueType = word<uint32_t>(record + 4);
    if (valueType != ANNOTATION_STRING)
        return annotationValueSize(valueType);
    const std::size_t value = record + static_cast<std::ptrdiff_t>(word<int32_t>(record + 8));
    const auto* start = reader_.bytesAt(value, reader_.size() - value);
    return static_cast<const uint8_t*>(std::memchr(start, 0, reader_.size() - value)) - start + 1;
}

// `list` counts the lists in the order the walk met them. Each run starts at the first record,
// past the list's count word.
ImageAnnotationRecord EffectImage::annotation(uint32_t list, uint32_t index) const {
    RQ_ASSERT(list < annotationLists_.size() && index < annotationLists_[list].count);
    const std::size_t record = annotationLists_[list].position + std::size_t{index} * ANNOTATION_RECORD_SIZE;
    ImageAnnotationRecord annotation{word<int32_t>(record), word<uint32_t>(record + 4), {}};
    const std::size_t size = annotationValueBytes(record);
    // A value of size 0 stays empty and its offset is not followed, since for such a type the
    // offset may point outside the image.
    if (size != 0) {
        const std::size_t value = record + static_cast<std::ptrdiff_t>(word<int32_t>(record + 8));
        annotation.value = {reader_.bytesAt(value, size), size};
    }
    return annotation;
}

// The candidates come as raw bytes, to be divided by the variable's value size. They can end with
// bytes that do not fill a value, which the walk left out of its count.
ImageSelectionVariableRecord EffectImage::selectionVariable(uint32_t index) const {
    RQ_ASSERT(index < selectionVariables_.count);
    const std::size_t at = selectionVariables_.position + std::size_t{index} * SELECTION_VARIABLE_RECORD_SIZE;
    const std::size_t candidates = at + static_cast<std::ptrdiff_t>(word<int32_t>(at + 12));
    const uint32_t candidateBytes = word<uint32_t>(candidates);
    return {word<uint32_t>(at),
            word<uint32_t>(at + 4),
            word<uint32_t>(at + 8),
            {reader_.bytesAt(candidates + 4, candidateBytes), candidateBytes}};
}

// Returns a copy of the 32 bytes, so the result does not depend on the image staying in memory.
std::array<uint8_t, 32> EffectImage::renderState(uint32_t index) const {
    RQ_ASSERT(index < renderStates_.count);
    std::array<uint8_t, 32> record;
    std::memcpy(record.data(),
                reader_.bytesAt(renderStates_.position + std::size_t{index} * RENDER_STATE_RECORD_SIZE, 32), 32);
    return record;
}

ImageSamplerRecord EffectImage::sampler(uint32_t index) const {
    // After a read without a device the table is empty and no index passes this.
    RQ_ASSERT(index < samplers_.count);
    const std::size_t at = samplers_.position + std::size_t{index} * SAMPLER_RECORD_SIZE;
    return {word<uint32_t>(at), word<uint32_t>(at + 4), word<float>(at + 8), word<int32_t>(at + 12),
            word<int32_t>(at + 16)};
}

// One accessor serves both kinds of view, which differ in their table and not in their record.
ImageViewRecord EffectImage::view(ViewKind kind, uint32_t index) const {
    const Run run = views_[static_cast<uint32_t>(kind)];
    RQ_ASSERT(index < run.count);
    const std::size_t at = run.position + std::size_t{index} * VIEW_RECORD_SIZE;
    return {word<uint32_t>(at),     word<int32_t>(at + 4),   word<int32_t>(at + 8),
            word<int32_t>(at + 12), word<uint32_t>(at + 16), word<uint32_t>(at + 20)};
}

// Gives the entry as stored. In the sampler, render state and shader lists it can be a program
// reference, so a caller must compare it with PROGRAM_REFERENCE before using it as an index.
int32_t EffectImage::resourceListEntry(ResourceList list, uint32_t index) const {
    const Run run = lists_[static_cast<uint32_t>(list)];
    RQ_ASSERT(index < run.count);
    return word<int32_t>(run.position + 4 * std::size_t{index});
}

ImageTechniqueRecord EffectImage::technique(uint32_t index) const {
    RQ_ASSERT(index < techniques_.count);
    const std::size_t at = techniques_.position + std::size_t{index} * TECHNIQUE_RECORD_SIZE;
    // Leaves out the word at byte 8, the offset of the passes: it means nothing without the
    // record's position, so `pass` reads it itself.
    return {word<int32_t>(at), word<int32_t>(at + 4), word<uint32_t>(at + 12)};
}

ImagePassRecord EffectImage::pass(uint32_t technique, uint32_t pass) const {
    const ImageTechniqueRecord record = this->technique(technique);
    RQ_ASSERT(pass < record.passCount);
    const std::size_t first = techniques_.position + std::size_t{technique} * TECHNIQUE_RECORD_SIZE;
    // The pass array is found from the technique's record, and techniques that share an array
    // reach it by different offsets.
    const std::size_t at =
        first + static_cast<std::ptrdiff_t>(word<int32_t>(first + 8)) + std::size_t{pass} * PASS_RECORD_SIZE;
    return {word<int32_t>(at),      word<uint32_t>(at + 4), word<int32_t>(at + 8),
            word<int32_t>(at + 12), word<int32_t>(at + 16), word<int32_t>(at + 20),
            word<int32_t>(at + 24), word<int32_t>(at + 28), word<int32_t>(at + 32)};
}

// The default data keeps its stored size, without the rounding to 16 that the walk used for its
// range tests. The flags are as stored too: that "$Selection" and "$Global" are own buffers
// whatever bit 0 says is not applied here.
ImageUniformBufferRecord EffectImage::uniformBuffer(uint32_t index) const {
    RQ_ASSERT(index < uniformBuffers_.count);
    const std::size_t at = uniformBuffers_.position + std::size_t{index} * BUFFER_RECORD_SIZE;
    const uint32_t defaultSize = word<uint32_t>(at + 20);
    const std::size_t defaults = at + static_cast<std::ptrdiff_t>(word<int32_t>(at + 24));
    return {word<uint32_t>(at),
            word<int32_t>(at + 4),
            word<int32_t>(at + 8),
            word<uint32_t>(at + 16),
            {reader_.bytesAt(defaults, defaultSize), defaultSize}};
}

// Variables come in the order of the image, which need not be that of their offsets;
// `memberDescriptions` sorts them for that reason.
ImageVariableRecord EffectImage::bufferVariable(uint32_t buffer, uint32_t variable) const {
    RQ_ASSERT(variable < uniformBuffer(buffer).variableCount);
    const std::size_t at = uniformBuffers_.position + std::size_t{buffer} * BUFFER_RECORD_SIZE;
    return variableAt(at + static_cast<std::ptrdiff_t>(word<int32_t>(at + 12)) +
                      std::size_t{variable} * VARIABLE_RECORD_SIZE);
}

std::span<const uint8_t> EffectImage::shaderBlob(uint32_t index) const {
    // Passes after a read with a device only, as the shader table is skipped otherwise.
    RQ_ASSERT(index < shaders_.count);
    const std::size_t at = shaders_.position + std::size_t{index} * SHADER_ENTRY_SIZE;
    const auto offset = static_cast<std::size_t>(word<int32_t>(at));
    const auto size = static_cast<std::size_t>(word<int32_t>(at + 4));
    return {reader_.bytesAt(offset, size), size};
}

// Compares a shader that has been made with the index lists of the effect. It is not part of
// `read`, because the bindings come from the shader and not from the image's tables, and it needs
// the lists and the "$Selection" index that `read` leaves behind.
int32_t EffectImage::checkShaderBindings(uint32_t shaderIndex, const Shader& shader) const {
    const struct {
        const std::vector<ShaderBinding>& bindings;
        ResourceList list;
    } kinds[] = {{shader.getSamplerBindings(), ResourceList::Samplers},
                 {shader.getSRVBindings(), ResourceList::ShaderResourceViews},
                 {shader.getUAVBindings(), ResourceList::UnorderedAccessViews},
                 {shader.getUniformBufferBindings(), ResourceList::UniformBuffers}};
    // Every binding names an entry of its list: a sampler binding without a sampler (-1) would
    // leave the pipeline state a slot that no draw can fill.
    for (const auto& kind : kinds) {
        for (const ShaderBinding& binding : kind.bindings) {
            // Must come first: the last loop uses `resIdx` as an index without testing it again.
            // The comparison is made in 64 bits so that signed and unsigned values do not mix.
            if (binding.resIdx < 0 || binding.resIdx >= int64_t{resourceListSize(kind.list)}) {
                XJFX_LOG_ERROR("Xjfx::Effect::init(): shader %u binds %s index %d, outside its index list of %u\n",
                               shaderIndex, LIST_NAMES[static_cast<uint32_t>(kind.list)], binding.resIdx,
                               resourceListSize(kind.list));
                return status::INVALID_DATA;
            }
        }
    }
    // One resource per slot: a second binding at a slot would leave the first unread, and the
    // bindings of a kind stay within the kind's slots (each evaluation places every one).
    for (const auto& kind : kinds) {
        // A fresh set for each kind, since slots are numbered per kind: a sampler and a shader
        // resource view may both use slot 0, but two samplers may not.
        std::vector<bool> used(MAX_SHADER_SLOTS, false);
        for (const ShaderBinding& binding : kind.bindings) {
            if (used[binding.slot]) {
                XJFX_LOG_ERROR("Xjfx::Effect::init(): shader %u binds %s slot %u twice\n", shaderIndex,
                               LIST_NAMES[static_cast<uint32_t>(kind.list)], binding.slot);
                return status::INVALID_DATA;
            }
            used[binding.slot] = true;
        }
    }
    // A pipeline state marks the uniform buffers it binds in 32 bits.
    const std::vector<ShaderBinding>& buffers = shader.getUniformBufferBindings();
    // The limit itself is refused as well, so the most a shader may bind is one less, which is the
    // number the message gives.
    if (buffers.size() >= MAX_SHADER_UNIFORM_BUFFER_BINDINGS) {
        XJFX_LOG_ERROR("Xjfx::Effect::init(): shader %u binds %zu uniform buffers, more than the %u allowed\n",
                       shaderIndex, buffers.size(), MAX_SHADER_UNIFORM_BUFFER_BINDINGS - 1);
        return status::INVALID_DATA;
    }
    // The "$Selection" buffer drives the selection programs; bindings keep no GPU buffer of it.
    for (const ShaderBinding& binding : buffers) {
        // A binding names a place in the index list, and the entry there is the buffer. Two places
        // can hold the same buffer, so the entry is what must be compared with the "$Selection"
        // index.
        const int32_t buffer = resourceListEntry(ResourceList::UniformBuffers, static_cast<uint32_t>(binding.resIdx));
        if (buffer == selectionBuffer_) {
            XJFX_LOG_ERROR("Xjfx::Effect::init(): shader %u binds the $Selection buffer as a uniform buffer\n",
                           shaderIndex);
            return status::INVALID_DATA;
        }
    }
    return status::OK;
}

} // namespace Xjfx
