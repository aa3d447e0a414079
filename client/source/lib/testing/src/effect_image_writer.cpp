/*
 * Serialises effect images, shader blobs and shader containers from plain descriptions, so that
 * tests can produce both well-formed and deliberately odd files. An effect image is a header of
 * fixed size followed by aligned sections whose offsets are patched into the header as each one
 * starts. Names are gathered into a string pool first, because the records refer to them by
 * offset. Tables with data of varying length are written in two passes: all fixed records, then
 * the data, with the offsets in the records filled in. Header overrides and the checksum come
 * last.
 */
#include "testing/effect_image_writer.hpp"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace meshfold::testing {

namespace {

// The last header word, at 80, holds the length of the selection tables; the first section can
// start right behind it.
constexpr std::size_t HEADER_BYTES = 84;
// Stands in the header in place of an offset when a section is missing; read back through
// effectSectionOffset it is -1. A zero would not say so as clearly, being an offset within the
// image.
constexpr uint32_t ABSENT = 0xFFFFFFFF;

// Gives the byte position of the header word that holds a section's offset, for the writer and for
// effectSectionOffset alike, so the two cannot disagree.
uint32_t headerWordOf(EffectSection section) {
    switch (section) {
    case EffectSection::StringPool:
        return 24;
    case EffectSection::Types:
        return 28;
    case EffectSection::UniformBuffers:
        return 32;
    case EffectSection::SelectionVariables:
        return 36;
    case EffectSection::ShaderResourceViews:
        return 40;
    case EffectSection::UnorderedAccessViews:
        return 44;
    case EffectSection::ResourceIndices:
        return 48;
    case EffectSection::Techniques:
        return 52;
    case EffectSection::Samplers:
        return 56;
    case EffectSection::RenderStates:
        return 60;
    case EffectSection::Shaders:
        return 64;
    case EffectSection::Annotations:
        return 68;
    case EffectSection::SelectionPrograms:
        return 72;
    case EffectSection::SelectionTables:
        return 76;
    }
    // Reached only with a value outside the enumeration, such as one made by a cast.
    throw std::logic_error("unknown effect section");
}

// Little-endian output with fix-ups of words written before their values are known.
struct Out {
    std::string bytes;

    std::size_t size() const { return bytes.size(); }
    void u32(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void f32(float value) {
        uint32_t word = 0;
        // Copies the bit pattern: 1.0f is written as 0x3F800000, not converted to the integer 1.
        std::memcpy(&word, &value, 4);
        u32(word);
    }
    void raw(const std::string& data) { bytes += data; }
    // Pads to a multiple of four counted from the start of this buffer. A block built in its own
    // Out is therefore aligned to its own beginning, not to the place where it is later inserted.
    void align() {
        while (bytes.size() % 4 != 0)
            bytes.push_back('\0');
    }
    void patch(std::size_t at, uint32_t value) { patchU32(bytes, at, value); }
    // The relative offset from `from` to `to`, as the format stores it.
    void patchRelative(std::size_t at, std::size_t from, std::size_t to) {
        // Offsets are counted from the start of the record that holds them, not from the word
        // itself: a record at 100 with data at 148 stores 48. The signed subtraction also allows
        // data that lies before the record.
        patch(at, static_cast<uint32_t>(static_cast<int32_t>(to) - static_cast<int32_t>(from)));
    }
};

} // namespace

// Decides whether the resource index section is written; one filled list is enough to bring in all
// six.
bool EffectResourceLists::empty() const {
    return samplers.empty() && shaderResourceViews.empty() && unorderedAccessViews.empty() && uniformBuffers.empty() &&
           renderStates.empty() && shaders.empty();
}

// Changes four existing bytes, low byte first, and throws rather than extend the string.
void patchU32(std::string& bytes, std::size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size())
        throw std::out_of_range("patchU32 past the end");
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Stores the CRC-32 of the whole image, computed as if the checksum word at 16 were zero. Sealing
// again after a change therefore needs no clearing first, and sealing an unchanged image gives the
// same value. An image shorter than the header is left as it is.
void sealEffectImage(std::string& image) {
    if (image.size() < HEADER_BYTES)
        return;
    // The word is cleared in a copy of the header; the image itself changes only when the result
    // is stored.
    std::string head = image.substr(0, HEADER_BYTES);
    std::memset(head.data() + 16, 0, 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(head.data()), HEADER_BYTES);
    // Passing the first result in continues the same CRC over the rest, as if header and body had
    // been one run of bytes.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(image.data()) + HEADER_BYTES,
                static_cast<uInt>(image.size() - HEADER_BYTES));
    patchU32(image, 16, static_cast<uint32_t>(crc));
}

// Reads a section's offset back from a finished image: -1 for an absent section, and an exception
// when the image is too short to hold the word.
int32_t effectSectionOffset(const std::string& image, EffectSection section) {
    const uint32_t word = headerWordOf(section);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(image.at(word + i))) << (8 * i);
    return static_cast<int32_t>(value);
}

// Answers from the pool of the latest call to bytes(), so that call has to come first; a text that
// was not in that pool throws.
int32_t EffectImageWriter::stringOffset(const std::string& text) const { return strings_.at(text); }

// Each use of a name needs a matching pass over it in the gathering part below, since the lookup
// of a text that was not gathered throws. A new kind of named record has to be added in both
// places.
std::string EffectImageWriter::bytes() const {
    // The string pool: every text in order of first use.
    std::string pool;
    // Offsets from an earlier call would be wrong for the pool that starts empty here.
    strings_.clear();
    const auto intern = [&](const EffectText& name) {
        // The offset is the pool's length before the text is added, and a text already known is
        // not added again: "ab", "c", "ab" give 0, 3 and 0, the zero terminator counting as a
        // byte. Names without a text take no room.
        if (name.text && strings_.emplace(*name.text, static_cast<int32_t>(pool.size())).second) {
            pool += *name.text;
            pool.push_back('\0');
        }
    };
    // These go in before all names, so the first extra string has offset 0 and adding one moves
    // the offsets of the names behind it.
    for (const std::string& text : extraStrings)
        intern(EffectText(text));
    const auto internVariables = [&](const std::vector<EffectVariable>& variables) {
        for (const EffectVariable& variable : variables) {
            intern(variable.name);
            intern(variable.semantic);
        }
    };
    for (const EffectType& type : types) {
        intern(type.name);
        internVariables(type.members);
    }
    for (const EffectUniformBuffer& buffer : uniformBuffers) {
        intern(buffer.name);
        internVariables(buffer.variables);
    }
    for (const auto* views : {&shaderResourceViews, &unorderedAccessViews}) {
        for (const EffectView& view : *views) {
            intern(view.name);
            intern(view.semantic);
        }
    }
    for (const EffectTechnique& technique : techniques) {
        intern(technique.name);
        for (const EffectPass& pass : technique.passes)
            intern(pass.name);
    }
    for (const auto& list : annotationLists) {
        for (const EffectAnnotation& annotation : list)
            intern(annotation.name);
    }
    // A name without a text writes its raw offset unchanged, which lets a test store an offset
    // that points at no string of the pool.
    const auto nameOf = [&](const EffectText& name) { return name.text ? strings_.at(*name.text) : name.rawOffset; };

    Out out;
    out.bytes.assign(HEADER_BYTES, '\0');
    out.patch(0, magic);
    out.patch(4, platform);
    out.patch(12, version);
    // Starts a section when it is present; otherwise marks it absent.
    const auto section = [&](EffectSection which, bool hasContent) {
        // A section without content is normally marked absent, but presentWhenEmpty can force it
        // to exist with a count of zero.
        const bool present = hasContent || presentWhenEmpty.count(which) != 0;
        if (present)
            out.align();
        // Header offsets count from the start of the image, unlike most offsets inside the
        // sections. The position is taken after the alignment, so it is the section's first real
        // byte.
        out.patch(headerWordOf(which), present ? static_cast<uint32_t>(out.size()) : ABSENT);
        return present;
    };
    // Shared by structure members and buffer variables: eight words, 32 bytes, for each.
    const auto variableRecords = [&](const std::vector<EffectVariable>& variables) {
        for (const EffectVariable& variable : variables) {
            out.u32(variable.flags);
            out.i32(nameOf(variable.name));
            out.i32(nameOf(variable.semantic));
            out.u32(variable.type);
            out.u32(variable.offset);
            out.u32(variable.elements);
            out.u32(variable.arrayStride);
            out.i32(variable.annotationList);
        }
    };

    if (section(EffectSection::StringPool, !pool.empty())) {
        // Name offsets count from the byte behind this length word, where the pool's text begins.
        out.u32(static_cast<uint32_t>(pool.size()));
        out.raw(pool);
    }

    if (section(EffectSection::Types, !types.empty())) {
        out.u32(static_cast<uint32_t>(types.size()));
        std::vector<std::size_t> records;
        for (const EffectType& type : types) {
            records.push_back(out.size());
            out.i32(nameOf(type.name));
            out.u32(type.uniformType);
            out.u32(type.typeClass);
            // For a type of class 5 with members, this word and the next are overwritten in the
            // second pass by the offset and number of the members.
            out.u32(type.columns);
            out.u32(type.rows);
            out.u32(type.elementSize);
        }
        for (std::size_t i = 0; i < types.size(); ++i) {
            // Other types keep their columns and rows, and so does a class 5 type without members.
            if (types[i].typeClass != 5 || types[i].members.empty())
                continue;
            out.patchRelative(records[i] + 12, records[i], out.size());
            out.patch(records[i] + 16, static_cast<uint32_t>(types[i].members.size()));
            variableRecords(types[i].members);
        }
    }

    if (section(EffectSection::UniformBuffers, !uniformBuffers.empty())) {
        out.u32(static_cast<uint32_t>(uniformBuffers.size()));
        std::vector<std::size_t> records;
        // Records of 28 bytes stand side by side so that a reader can index them. With two buffers
        // the first one's variables start 56 bytes after its record, and if it has one variable
        // its defaults start at 88.
        for (const EffectUniformBuffer& buffer : uniformBuffers) {
            records.push_back(out.size());
            out.u32(buffer.flags);
            out.i32(nameOf(buffer.name));
            out.i32(buffer.annotationList);
            out.u32(0); // variables, fixed below
            out.u32(static_cast<uint32_t>(buffer.variables.size()));
            out.u32(static_cast<uint32_t>(buffer.defaults.size()));
            out.u32(0); // defaults, fixed below
        }
        for (std::size_t b = 0; b < uniformBuffers.size(); ++b) {
            out.patchRelative(records[b] + 12, records[b], out.size());
            variableRecords(uniformBuffers[b].variables);
            out.patchRelative(records[b] + 24, records[b], out.size());
            out.raw(uniformBuffers[b].defaults);
            // Defaults may have any length; without padding the next buffer's variable records
            // would be misaligned. The length stored in the record leaves the padding out.
            out.align();
        }
    }

    if (section(EffectSection::SelectionVariables, !selectionVariables.empty())) {
        out.u32(static_cast<uint32_t>(selectionVariables.size()));
        std::vector<std::size_t> records;
        for (const EffectSelectionVariable& variable : selectionVariables) {
            records.push_back(out.size());
            out.u32(variable.offset);
            out.u32(variable.valueSize);
            out.u32(variable.valueSlot);
            out.u32(0); // candidates, fixed below
        }
        for (std::size_t i = 0; i < selectionVariables.size(); ++i) {
            // The offset leads to the length word in front of the candidates, not to their first
            // byte.
            out.patchRelative(records[i] + 12, records[i], out.size());
            out.u32(static_cast<uint32_t>(selectionVariables[i].candidates.size()));
            out.raw(selectionVariables[i].candidates);
            out.align();
        }
    }

    // Both kinds of view share one record layout and differ only in the section they are written
    // to.
    const std::pair<EffectSection, const std::vector<EffectView>*> viewTables[] = {
        {EffectSection::ShaderResourceViews, &shaderResourceViews},
        {EffectSection::UnorderedAccessViews, &unorderedAccessViews}};
    for (const auto& [which, views] : viewTables) {
        if (!section(which, !views->empty()))
            continue;
        out.u32(static_cast<uint32_t>(views->size()));
        for (const EffectView& view : *views) {
            out.u32(view.flags);
            out.i32(nameOf(view.name));
            out.i32(nameOf(view.semantic));
            out.i32(view.annotationList);
            out.u32(view.type);
            out.u32(view.elements);
        }
    }

    if (section(EffectSection::ResourceIndices, !resourceLists.empty())) {
        // Six offsets, each counted from the start of this block, then the lists, each led by its
        // count. An empty list still writes its count: if all were empty the offsets would be 24,
        // 28, 32 and so on.
        const std::size_t block = out.size();
        out.bytes.append(24, '\0');
        const std::vector<int32_t>* lists[] = {
            &resourceLists.samplers,       &resourceLists.shaderResourceViews, &resourceLists.unorderedAccessViews,
            &resourceLists.uniformBuffers, &resourceLists.renderStates,        &resourceLists.shaders};
        for (std::size_t l = 0; l < 6; ++l) {
            out.patchRelative(block + 4 * l, block, out.size());
            out.u32(static_cast<uint32_t>(lists[l]->size()));
            for (int32_t entry : *lists[l])
                out.i32(entry);
        }
    }

    if (section(EffectSection::Techniques, !techniques.empty())) {
        out.u32(static_cast<uint32_t>(techniques.size()));
        std::vector<std::size_t> records;
        for (const EffectTechnique& technique : techniques) {
            records.push_back(out.size());
            out.i32(nameOf(technique.name));
            out.i32(technique.annotationList);
            out.u32(0); // passes, fixed below
            out.u32(static_cast<uint32_t>(technique.passes.size()));
        }
        for (std::size_t t = 0; t < techniques.size(); ++t) {
            // All passes of one technique lie together, 36 bytes each: name, one further word and
            // seven selectors.
            out.patchRelative(records[t] + 8, records[t], out.size());
            for (const EffectPass& pass : techniques[t].passes) {
                out.i32(nameOf(pass.name));
                out.u32(pass.unread);
                // The order of this list is the order in the file, with the pixel shader ahead of
                // the vertex shader; rearranging it changes the format.
                for (int32_t selector : {pass.renderState, pass.pixelShader, pass.vertexShader, pass.computeShader,
                                         pass.domainShader, pass.hullShader, pass.geometryShader})
                    out.i32(selector);
            }
        }
    }

    if (section(EffectSection::Samplers, !samplers.empty())) {
        out.u32(static_cast<uint32_t>(samplers.size()));
        for (const EffectSampler& sampler : samplers) {
            out.u32(sampler.packed);
            out.u32(sampler.fourth);
            out.f32(sampler.mipLODBias);
            out.i32(sampler.maxMipLevel);
            out.i32(sampler.maxAnisotropy);
        }
    }

    if (section(EffectSection::RenderStates, !renderStates.empty())) {
        out.u32(static_cast<uint32_t>(renderStates.size()));
        // Taken by value because the next step changes its length: a shorter state is filled with
        // zeros and a longer one is cut, so that each record has exactly 32 bytes.
        for (std::string state : renderStates) {
            state.resize(32, '\0');
            out.raw(state);
        }
    }

    if (section(EffectSection::Shaders, !shaders.empty())) {
        out.u32(static_cast<uint32_t>(shaders.size()));
        const std::size_t entries = out.size();
        // A table of offset and size for each shader is reserved first, since the offsets are
        // known only as the shaders are placed.
        out.bytes.append(8 * shaders.size(), '\0');
        for (std::size_t i = 0; i < shaders.size(); ++i) {
            // Aligned before the position is taken, so the stored offset skips the padding. It
            // counts from the start of the image, and the size is the shader's own, without
            // padding.
            out.align();
            out.patch(entries + 8 * i, static_cast<uint32_t>(out.size()));
            out.patch(entries + 8 * i + 4, static_cast<uint32_t>(shaders[i].size()));
            out.raw(shaders[i]);
        }
    }

    if (section(EffectSection::Annotations, !annotationLists.empty())) {
        out.u32(static_cast<uint32_t>(annotationLists.size()));
        for (const auto& list : annotationLists) {
            out.u32(static_cast<uint32_t>(list.size()));
            const std::size_t records = out.size();
            // The values follow the 12-byte records and one length word. With two annotations of
            // 4-byte values they start 28 bytes after the first record, whose offset is 28; the
            // second record stores 28 + 4 - 12 = 20.
            const std::size_t values = records + 12 * list.size() + 4;
            std::string block;
            for (const EffectAnnotation& annotation : list) {
                const std::size_t record = out.size();
                out.i32(nameOf(annotation.name));
                out.u32(annotation.valueType);
                out.i32(static_cast<int32_t>(values + block.size() - record));
                block += annotation.value;
            }
            out.i32(static_cast<int32_t>(block.size()));
            // Nothing is padded here: a value block of odd length leaves the next list unaligned,
            // and only the next section aligns again.
            out.raw(block);
        }
    }

    if (section(EffectSection::SelectionPrograms, !selectionPrograms.empty())) {
        // This count is in bytes, while most sections above begin with a number of records.
        out.u32(static_cast<uint32_t>(selectionPrograms.size()));
        out.raw(selectionPrograms);
    }

    if (section(EffectSection::SelectionTables, !selectionTables.empty()))
        out.raw(selectionTables);
    // The tables have no length word of their own, so it goes into the header, and it is written
    // even when the section is absent.
    out.patch(80, static_cast<uint32_t>(selectionTables.size()));

    // Applied after all sections, so an override beats any value computed above, and before the
    // sealing, so the checksum covers it. An override of the checksum word itself lasts only when
    // sealing is off.
    for (const auto& [offset, value] : headerOverrides)
        out.patch(offset, value);
    if (sealChecksum)
        sealEffectImage(out.bytes);
    return out.bytes;
}

// Writes a header of 32 bytes, the number of bindings, 16 bytes for each binding, and then the
// code without padding. With two bindings the code starts at 32 + 4 + 32 = 68.
std::string ShaderBlobWriter::bytes() const {
    Out out;
    out.bytes.assign(32, '\0');
    out.patch(0, magic);
    out.patch(4, platform);
    out.patch(12, version);
    out.patch(28, 32);
    out.i32(static_cast<int32_t>(bindings.size()));
    for (const ShaderBlobBinding& binding : bindings) {
        out.u32(binding.kind);
        out.u32(0);
        out.i32(binding.resourceIndex);
        out.u32(binding.slot);
    }
    out.raw(code);
    return out.bytes;
}

std::string ShaderContainerWriter::bytes() const {
    // Works on a copy, so the signature chunk added below does not pile up in chunksBefore from
    // call to call.
    std::vector<ShaderContainerChunk> chunks = chunksBefore;
    if (withInputSignature) {
        Out data;
        data.u32(static_cast<uint32_t>(inputs.size()));
        data.u32(8);
        std::string names;
        // Name offsets count from the start of the chunk's data: 8 bytes of lead, then 24 for each
        // input. With two inputs the names begin at 56, and if the first is "POSITION" the second
        // stands at 65. Equal names are stored once per input.
        const std::size_t namesAt = 8 + 24 * inputs.size();
        for (const ShaderInputElement& input : inputs) {
            data.u32(static_cast<uint32_t>(namesAt + names.size()));
            data.u32(input.index);
            data.u32(input.systemValueType);
            data.u32(input.componentType);
            data.u32(input.registerIndex);
            data.bytes.push_back(static_cast<char>(input.mask));
            data.bytes.push_back(static_cast<char>(input.readWriteMask));
            // Fills the two mask bytes up to a whole word, which makes the record 24 bytes long as
            // the name offsets assume.
            data.bytes.append(2, '\0');
            names += input.name;
            names.push_back('\0');
        }
        data.raw(names);
        data.align();
        chunks.push_back({"ISGN", data.bytes});
    }
    Out out;
    out.raw("DXBC");
    out.bytes.append(16, '\0');
    out.u32(1);
    out.u32(0); // total size, patched below
    out.u32(static_cast<uint32_t>(chunks.size()));
    const std::size_t offsetsAt = out.size();
    // One offset per chunk, filled in as the chunks are placed; each points at the chunk's
    // four-character code, counted from the start of the container.
    out.bytes.append(4 * chunks.size(), '\0');
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        out.patch(offsetsAt + 4 * i, static_cast<uint32_t>(out.size()));
        // Codes are cut to four characters but not filled up, so a shorter one would shift
        // everything behind it.
        out.raw(chunks[i].code.substr(0, 4));
        out.u32(static_cast<uint32_t>(chunks[i].data.size()));
        out.raw(chunks[i].data);
    }
    out.patch(TOTAL_SIZE_AT, static_cast<uint32_t>(out.size()));
    return out.bytes;
}

// Finds the first byte of the signature's data, for tests that patch it; it holds only when the
// signature is written. It repeats the layout of bytes(): the offset table has one entry more than
// chunksBefore, and each chunk has 8 bytes of code and length before its data. With one earlier
// chunk of 10 bytes, that chunk starts at 40, the signature chunk at 58 and its data at 66.
std::size_t ShaderContainerWriter::inputSignatureAt() const {
    std::size_t at = FIRST_CHUNK_OFFSET_AT + 4 * (chunksBefore.size() + 1);
    for (const ShaderContainerChunk& chunk : chunksBefore)
        at += 8 + chunk.data.size();
    return at + 8;
}

} // namespace meshfold::testing
