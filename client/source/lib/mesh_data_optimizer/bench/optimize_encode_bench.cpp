// Our optimise-and-encode road against the bare meshoptimizer calls on one generated mesh of a
// million triangles. Prints the ratio of the two mean times after the runs.
#include "mesh_data_optimizer/coder.hpp"
#include "mesh_data_optimizer/optimizer.hpp"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Must equal the size of the eight floats that generatedMesh copies per vertex: 8 x 4 = 32 bytes.
constexpr std::uint32_t kVertexSize = 32; // position, normal, uv, one packed word
constexpr std::uint32_t kColumns = 1001;
constexpr std::uint32_t kRows = 501; // (1001 - 1) x (501 - 1) quads: 1,000,000 triangles

// Raw input shared by both benchmarks: kVertexSize bytes per vertex and three indices per
// triangle. It is handed out const, so each iteration works on its own copies.
struct Mesh {
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint32_t> indices;
    std::uint32_t vertexCount = 0;
};

// A wavy grid whose triangles come in a scrambled order, so that every pass has work to do.
const Mesh& generatedMesh() {
    // Built on the first call and kept for the whole process, so both benchmarks measure the same
    // bytes. They call this before their timing loops, which keeps the construction out of the
    // results.
    static const Mesh mesh = [] {
        Mesh m;
        m.vertexCount = kColumns * kRows;
        m.vertices.resize(std::size_t{m.vertexCount} * kVertexSize);
        for (std::uint32_t y = 0; y < kRows; ++y) {
            for (std::uint32_t x = 0; x < kColumns; ++x) {
                // The position has to come first, because the overdraw pass reads three floats
                // from the start of each vertex. The height repeats over eleven steps from 0 to
                // 1.0: x = 2, y = 1 gives 17 % 11 = 6, so 0.6.
                const float v[8] = {float(x),
                                    float((x * 7 + y * 3) % 11) * 0.1f,
                                    float(y),
                                    0.0f,
                                    1.0f,
                                    0.0f,
                                    float(x) / kColumns,
                                    float(y) / kRows};
                std::memcpy(&m.vertices[(std::size_t{y} * kColumns + x) * kVertexSize], v, sizeof(v));
            }
        }
        std::vector<std::uint32_t> quads((kColumns - 1) * (kRows - 1));
        for (std::uint32_t i = 0; i < quads.size(); ++i) {
            quads[i] = i;
        }
        // The fixed start value gives the same triangle order on every run, so results of separate
        // runs stay comparable.
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        // Fisher-Yates shuffle from the end: each slot swaps with one at or below it, so every
        // quad stays in the list exactly once.
        for (std::size_t i = quads.size() - 1; i > 0; --i) {
            // The shift below drops the low bits, which repeat quickly in a generator modulo a
            // power of two. The 31 bits left easily cover 500,000 quads.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            std::swap(quads[i], quads[(state >> 33) % (i + 1)]);
        }
        for (const std::uint32_t q : quads) {
            // Quads count 1000 to a row but vertices 1001, hence the two different widths. Quad
            // 1001 is x = 1, y = 1, with corners a = 1002, b = 1003, c = 2003, d = 2004. Both
            // triangles wind the same way, as they cross the shared edge in opposite directions.
            const std::uint32_t x = q % (kColumns - 1), y = q / (kColumns - 1);
            const std::uint32_t a = y * kColumns + x, b = a + 1, c = a + kColumns, d = c + 1;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
        return m;
    }();
    return mesh;
}

void ourRoad(benchmark::State& state) {
    const Mesh& mesh = generatedMesh();
    for (auto _ : state) {
        // The optimiser reorders in place, so without fresh copies later iterations would get
        // input that is already optimised. The pause keeps the copying out of the time.
        state.PauseTiming();
        std::vector<std::uint8_t> vertices = mesh.vertices;
        std::vector<std::uint32_t> indices = mesh.indices;
        state.ResumeTiming();

        if (!MeshDataOptimizer::optimizeMeshData<std::uint32_t>(vertices, kVertexSize, indices)) {
            // The loop has to be left by hand after SkipWithError.
            state.SkipWithError("optimise failed");
            break;
        }
        auto encodedVertices = MeshDataOptimizer::encodeVertexData(vertices, mesh.vertexCount, kVertexSize);
        auto encodedIndices =
            MeshDataOptimizer::encodeIndexData<std::uint32_t>(indices, mesh.vertexCount, std::uint32_t(indices.size()));
        benchmark::DoNotOptimize(encodedVertices.data());
        benchmark::DoNotOptimize(encodedIndices.data());
    }
}

// Runs the same passes in the same order as the other road, but with no input checks and no
// header.
void bareCalls(benchmark::State& state) {
    const Mesh& mesh = generatedMesh();
    const std::size_t indexCount = mesh.indices.size();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint8_t> vertices = mesh.vertices;
        std::vector<std::uint32_t> indices = mesh.indices;
        state.ResumeTiming();

        meshopt_optimizeVertexCache(indices.data(), indices.data(), indexCount, mesh.vertexCount);
        // Overdraw works on the clusters left by the vertex cache pass, so these two calls can't
        // be swapped.
        meshopt_optimizeOverdraw(indices.data(), indices.data(), indexCount,
                                 reinterpret_cast<const float*>(vertices.data()), mesh.vertexCount, kVertexSize, 1.0f);
        // The fetch pass writes vertices in order of first use and renumbers the indices to match.
        // Every grid vertex belongs to some quad, so all of them are written and the full count
        // can be encoded.
        std::vector<std::uint8_t> fetched(vertices.size());
        meshopt_optimizeVertexFetch(fetched.data(), indices.data(), indexCount, vertices.data(), mesh.vertexCount,
                                    kVertexSize);
        std::vector<std::uint8_t> encodedVertices(meshopt_encodeVertexBufferBound(mesh.vertexCount, kVertexSize));
        encodedVertices.resize(meshopt_encodeVertexBuffer(encodedVertices.data(), encodedVertices.size(),
                                                          fetched.data(), mesh.vertexCount, kVertexSize));
        std::vector<std::uint8_t> encodedIndices(meshopt_encodeIndexBufferBound(indexCount, mesh.vertexCount));
        encodedIndices.resize(
            meshopt_encodeIndexBuffer(encodedIndices.data(), encodedIndices.size(), indices.data(), indexCount));
        benchmark::DoNotOptimize(encodedVertices.data());
        benchmark::DoNotOptimize(encodedIndices.data());
    }
}

// In registration order ourRoad runs first, and its encoders set the library's process-wide stream
// version, which bareCalls doesn't set itself.
BENCHMARK(ourRoad)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(bareCalls)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Averages the real time per iteration over the repetitions of each benchmark, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Single runs count; with repetitions, the mean aggregate replaces them.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean") {
                // The function name carries no suffix for options such as the minimum time, so
                // printRatio can look it up plainly. A count of 1 lets value() return the
                // aggregate unchanged.
                times_[run.run_name.function_name] = Mean{run.GetAdjustedRealTime(), 1, true};
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
                       !times_[run.run_name.function_name].final) {
                Mean& mean = times_[run.run_name.function_name];
                // Repetitions of 40 and 44 ms leave sum 84 and count 2, so a mean of 42.
                mean.sum += run.GetAdjustedRealTime();
                ++mean.count;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints nothing when a filter or an error leaves one side without a time. Means of 46 and 40
    // ms print 1.150.
    void printRatio() const {
        const auto ours = times_.find("ourRoad");
        const auto bare = times_.find("bareCalls");
        if (ours != times_.end() && bare != times_.end() && bare->second.sum > 0) {
            std::printf("ratio ourRoad / bareCalls: %.3f (aim: at most 1.15)\n",
                        ours->second.value() / bare->second.value());
        }
    }

private:
    struct Mean {
        double sum = 0;
        int count = 0;
        bool final = false; // a mean aggregate
        // The count is at least 1 for each stored entry, because ReportRuns fills an entry as soon
        // as it creates it.
        double value() const { return sum / count; }
    };
    std::map<std::string, Mean> times_;
};

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so it has to come before the run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
