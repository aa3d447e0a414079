// Seam: saving the merged geometry (optimising, encoding, packing and writing the .geometry
// file) lives in its own source files. Until they are part of the build, a compile reads and
// merges everything and then reports that nothing could be written. Remove this file when the
// saving code lands.
#include "compiler_log.hpp"
#include "geometry_compiler/geometry_compiler.hpp"

bool GeometryCompiler::save( const std::string& destination )
{
    GC_LOG( ZQ::LogLevel::ERROR, "GeometryCompiler::save cannot write '%s': saving is not part of this build.\n",
            destination.c_str() );
    return false;
}
