// Shared set-up of the compiler's tests: the vertex format registry, a temporary directory for
// the model files, and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geometry_compiler/geometry_compiler.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "testing/container_writer.hpp"
#include "testing/model_writer.hpp"
#include "testing/temp_dir.hpp"
#include "xj/logger.hpp"

namespace compiler_tests
{

// Captures every log line as "LEVEL: text" while it lives.
class LogCapture
{
public:
    LogCapture() : m_sink( std::make_shared< spdlog::sinks::ostream_sink_mt >( m_stream ) )
    {
        addLogSink( getAppLogger(), m_sink, ZQ::LogLevel::TRACE, "%l: %v" );
    }
    ~LogCapture() { removeLogSink( getAppLogger(), m_sink ); }

    std::string text() const { return m_stream.str(); }
    bool contains( const std::string& line ) const { return text().find( line ) != std::string::npos; }
    // Lines at the given level ("WARNING", "ERROR").
    std::vector< std::string > lines( const std::string& level ) const
    {
        std::vector< std::string > found;
        std::istringstream in( text() );
        for ( std::string line; std::getline( in, line ); )
        {
            if ( line.rfind( level + ": ", 0 ) == 0 )
            {
                found.push_back( line );
            }
        }
        return found;
    }

private:
    std::ostringstream m_stream;
    std::shared_ptr< spdlog::sinks::ostream_sink_mt > m_sink;
};

class CompilerTest : public ::testing::Test
{
protected:
    void SetUp() override { Tavi::PrimitiveVertexFormat::init( false ); }
    void TearDown() override { Tavi::PrimitiveVertexFormat::fini(); }

    std::string writeModel( const std::string& name, const testkit::ContainerWriter& writer ) const
    {
        const std::string path = m_dir.join( name );
        writer.writeFile( path );
        return path;
    }

    // Compiles the given .primitives files (and companions) into the temporary directory.
    // Without optimising or encoding, so that saving leaves the merged buffers as they were read.
    bool compile( GeometryCompiler::Request request, bool verify = true )
    {
        return m_compiler.compile( request, m_dir.join( "out.geometry" ), false, false, verify );
    }
    bool compile( const std::vector< std::string >& primitives, bool verify = true )
    {
        GeometryCompiler::Request request;
        request.primitives = primitives;
        return compile( request, verify );
    }

    const GeometryCompiler::MergedGeometry& merged() const { return m_compiler.mergedGeometry(); }

    meshfold::testing::TempDir m_dir;
    GeometryCompiler m_compiler;
};

// A right triangle of world area 2 with texture coordinates (0,0), (s,0), (0,s): texel density s / 2.
inline std::vector< testkit::XyznuvVertex > triangle( float s = 1.0f )
{
    std::vector< testkit::XyznuvVertex > v( 3 );
    v[ 1 ].position[ 0 ] = 2;
    v[ 1 ].uv[ 0 ] = s;
    v[ 2 ].position[ 1 ] = 2;
    v[ 2 ].uv[ 1 ] = s;
    return v;
}

inline std::vector< testkit::XyznuvVertex > vertices( size_t count )
{
    return std::vector< testkit::XyznuvVertex >( count );
}

} // namespace compiler_tests
