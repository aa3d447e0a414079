/*
 * Turns a status code into a readable message. The code is looked up in one constant table grouped
 * by origin, and a code without a row gets a generated message that carries its hex value. The
 * result is a string the caller owns, and calls share nothing but the constant table.
 */
#include "ari/error_types.hpp"

#include <iterator>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "xj/string_builder.hpp"

namespace ari {

namespace {

// The code is unsigned so that values with the top bit set, such as 0x80004005, can stand in the
// braces without a narrowing error. Some texts end in a space and some do not, so code that joins
// them to other text cannot count on a separator.
struct ErrorText {
    uint32_t code;
    const char* text;
};

// Our own wording, except where the text is the platform's published description of the code.
constexpr ErrorText s_errorTexts[] = {
    // Success codes.
    {0x00000000, "No error occurred. "},
    {0x00000001,
     "No error occurred, but indicated false. E.g., indicates query data not ready yet for query data access. "},
    {0x0876086F, "The call succeeded, but automatic mipmap generation is not supported for this format. "},
    {0x087A0008, "The call succeeded, but a display mode change is in progress. "},
    // General failures.
    {0x80004001, "Not implemented. "},
    {0x80004002, "No object interface is available. "},
    {0x80004005, "An undetermined error occurred"},
    {0x8007000E, "Could not allocate sufficient memory to complete the operation. "},
    {0x80070057, "An invalid parameter was passed to the returning function. "},
    // The render API's own codes.
    {0x80F0F0F0, "The version number for a resource doesn't match the expected version number. Data may be stale. "},
    {0x80F0F0F1, "The CRC code for the data doesn't match the data contents. "},
    {0x80F0F0F2, "A failure was caused by an error creating shader resources. "},
    {0x80F0F0F3, "This resource was built for the different platform from the currently running. "},
    // Direct3D 9.
    {0x8876017C, "Insufficient video memory to perform the operation."},
    {0x8876021C, "The previous operation on this surface is still in progress. "},
    {0x88760818, "The pixel format of the texture surface is not valid. "},
    {0x88760819, "The device does not support a requested texture-blending operation for color values. "},
    {0x8876081A, "The device does not support a requested texture-blending argument for color values. "},
    {0x8876081B, "The device does not support a requested texture-blending operation for alpha values. "},
    {0x8876081C, "The device does not support a requested texture-blending argument for alpha values. "},
    {0x8876081D, "The application requests more texture-filtering operations than the device supports. "},
    {0x8876081E, "The current texture filters cannot be used together. "},
    {0x8876081F, "The device does not support the requested texture factor value. "},
    {0x88760821, "The current render states cannot be used together. "},
    {0x88760822, "The device does not support the requested texture filter. "},
    {0x88760826, "The current textures cannot be used together because of their palettes. "},
    {0x88760827,
     "Internal driver error. Applications should destroy and recreate the device when receiving this error."},
    {0x88760866, "The requested item was not found. "},
    {0x88760867, "There is more data available than the given buffer can hold. "},
    {0x88760868, "The device has been lost but cannot be reset at this time. Therefore, rendering is not possible. "},
    {0x88760869, "The device has been lost but can be reset at this time. "},
    {0x8876086A, "The queried technique is not supported by this device. "},
    {0x8876086B, "The requested device type is not valid. "},
    {0x8876086C, "The method call is invalid, for example because a parameter has a wrong value. "},
    {0x8876086D, "Not used. "},
    {0x88760870, "The hardware adapter has been removed. "},
    {0x88760B59, "The data is invalid. "},
    // DXGI and Direct3D 11.
    {0x887A0007, "The device failed because of a badly formed command and must be recreated. "},
    {0x887A000B, "Frame statistics are not continuous with the previous ones. "},
    {0x887A000C, "The display output is already in use by another device and cannot be taken. "},
    {0x887A0021, "The resource or request is not shared exclusively and cannot be used this way. "},
    {0x887A0022, "The requested resource is not available at this time. "},
    {0x887A0026, "Desktop duplication access was lost and must be set up again. "},
    {0x887A0027, "The wait timed out before the next frame became available. "},
    {0x887A0028, "The remote session was disconnected. "},
    {0x887A0029, "The output restriction is stale and content must be presented again. "},
    {0x887A002A, "Content protection could not be applied to the output. "},
    {0x887A002B, "Access to the resource was denied. "},
    {0x887A002C, "A shared resource with the given name already exists. "},
    {0x887C0001, "There are too many unique state objects of one kind. "},
    {0x887C0002, "The file was not found. "},
    {0x887C0003, "There are too many unique view objects of one kind. "},
};
// Pins the row count: adding or removing a row breaks the build until this number changes too. It
// does not notice a repeated code, of which the scan below would return the first row.
static_assert(std::size(s_errorTexts) == 52);

} // namespace

// Compares the raw 32 bits of the status. 0x887C0002 gives "The file was not found. ", while
// 0x12345678, which has no row, gives "Unknown error with code - 0x12345678".
std::string errorAsString(OpStatus status) {
    ZQ_GUARD;
    const uint32_t code = static_cast<uint32_t>(status);
    // A linear scan needs no order among the rows, so they can be grouped by origin instead of
    // sorted.
    for (const ErrorText& entry : s_errorTexts) {
        if (entry.code == code) {
            const char* errorDesc = entry.text;
            // Building a std::string from a null pointer is undefined, so the text is checked
            // before the return converts it.
            RQ_ASSERT(errorDesc);
            return errorDesc;
        }
    }
    // The longest message is 28 characters of prefix plus eight hex digits, 36 in all, so it fits
    // with its terminator.
    char buffer[128];
    XJ::StringBuilder builder(buffer, sizeof(buffer));
    builder.appendf("Unknown error with code - 0x%08x", code);
    // The text lives in the local buffer; the return copies it into a string before that buffer
    // goes away.
    return builder.c_str();
}

} // namespace ari
