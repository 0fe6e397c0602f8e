// The tagged print to zip converter against raw deflate of the same content at
// the same level: the conversion should cost little beyond compression. Input:
// a generated source-like corpus of ~200 MB in files of 1 to 64 KiB, as the
// depot client prints it, handed over in 32768-byte chunks. At the end the
// converter's speed is printed as a ratio to raw deflate's; run with
// --benchmark_repetitions=N on a busy machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dodozadi/internal/streaming/vx_print_zip_writer.h"

namespace {

constexpr size_t kCorpusBytes = 200u << 20;
constexpr size_t kChunk = 32768;

struct Corpus {
    std::vector<std::string> files;
    std::string stream;  // the tagged print of all files
    size_t contentBytes = 0;
};

// Lines of made-up code from a small vocabulary: repetitive the way sources are.
std::string SourceLikeFile(std::mt19937& random, size_t size) {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w = {"if", "else", "return", "for", "while", "const", "auto", "int", "std::string",
                                      "size_t", "nullptr", "true", "false", "void", "static", "class", "struct"};
        std::mt19937 names(1);
        for (int i = 0; i < 400; ++i) {
            std::string name;
            for (int n = 3 + names() % 9; n > 0; --n) name.push_back(static_cast<char>('a' + names() % 26));
            if (names() % 3 == 0) name[0] = static_cast<char>(name[0] - 'a' + 'A');
            w.push_back(name);
        }
        return w;
    }();
    static const char* punctuation[] = {" = ", "(", ") ", "; ", ", ", " + ", "->", ".", " == ", " { ", "[", "] "};
    std::string text;
    int depth = 0;
    while (text.size() < size) {
        text.append(4 * depth, ' ');
        if (random() % 9 == 0) text += "// ";
        for (int n = 2 + random() % 8; n > 0; --n) {
            text += words[random() % words.size()];
            text += punctuation[random() % std::size(punctuation)];
            if (random() % 11 == 0) text += std::to_string(random() % 1000);
        }
        text += "\n";
        if (random() % 5 == 0 && depth < 6) ++depth;
        if (random() % 5 == 0 && depth > 0) --depth;
    }
    text.resize(size);
    return text;
}

const Corpus& TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        std::mt19937 random(42);
        while (c.contentBytes < kCorpusBytes) {
            std::string file = SourceLikeFile(random, 1024 + random() % (63 * 1024));
            c.stream += "... depotFile //depot/src/module" + std::to_string(c.files.size() % 97) + "/file" +
                        std::to_string(c.files.size()) + ".cpp\n... rev 1\n... fileSize " +
                        std::to_string(file.size()) + "\n\n";
            c.stream += file;
            c.contentBytes += file.size();
            c.files.push_back(std::move(file));
        }
        return c;
    }();
    return corpus;
}

class CountingSink : public platform::io::Writer {
public:
    platform::io::IoResult Write(std::string_view data) override {
        bytes += data.size();
        return {data.size(), std::nullopt};
    }
    size_t bytes = 0;
};

dodozadi::streaming::Logger& QuietLogger() {
    static dodozadi::streaming::Logger logger(::open("/dev/null", O_WRONLY | O_CLOEXEC), "");
    return logger;
}

// zlib at the same level with the same framing (raw deflate, one stream per
// file), fed in 32768-byte chunks; no zip records, no CRC.
void BM_RawDeflate(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    z_stream stream{};
    deflateInit2(&stream, 5, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(65536);
    size_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        for (const std::string& file : corpus.files) {
            deflateReset(&stream);
            for (size_t at = 0; at <= file.size(); at += kChunk) {
                size_t n = std::min(kChunk, file.size() - at);
                bool last = at + n == file.size();
                stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
                stream.avail_in = static_cast<uInt>(n);
                int rc;
                do {
                    stream.next_out = out.data();
                    stream.avail_out = static_cast<uInt>(out.size());
                    rc = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
                    compressed += out.size() - stream.avail_out;
                } while (stream.avail_out == 0 || (last && rc != Z_STREAM_END));
                if (last) break;
            }
        }
        benchmark::DoNotOptimize(compressed);
    }
    deflateEnd(&stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.contentBytes));
    state.counters["output_MB"] = static_cast<double>(compressed) / 1e6;
}
BENCHMARK(BM_RawDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Converter(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    size_t archive = 0;
    for (auto _ : state) {
        CountingSink sink;
        auto converter = dodozadi::streaming::NewVxPrintZipWriter(sink, QuietLogger(), "snapshot");
        std::string_view stream = corpus.stream;
        for (size_t at = 0; at < stream.size(); at += kChunk) {
            if (!converter->Write(stream.substr(at, kChunk)).ok()) state.SkipWithError("write failed");
        }
        if (!converter->Close()) state.SkipWithError("close failed");
        archive = sink.bytes;
    }
    // Counted in content bytes, like the raw deflate run, so the rates compare.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.contentBytes));
    state.counters["output_MB"] = static_cast<double>(archive) / 1e6;
}
BENCHMARK(BM_Converter)->Unit(benchmark::kMillisecond)->UseRealTime();

// One header block of 16 MiB arriving in 4096-byte chunks: each chunk is
// searched once, so this stays linear in the block's size.
void BM_LongBlockInSmallChunks(benchmark::State& state) {
    std::string block;
    while (block.size() < (16u << 20)) block += "... attribute value " + std::to_string(block.size()) + "\n";
    block += "... depotFile //depot/x\n... fileSize 1\n\nx";
    for (auto _ : state) {
        CountingSink sink;
        auto converter = dodozadi::streaming::NewVxPrintZipWriter(sink, QuietLogger(), "snapshot");
        for (size_t at = 0; at < block.size(); at += 4096) {
            converter->Write(std::string_view(block).substr(at, 4096));
        }
        converter->Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_LongBlockInSmallChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints what the console reporter prints, and keeps each benchmark's least
// CPU time per iteration over its repetitions for the closing ratio (the least
// disturbed by other load on the machine).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            auto [it, added] = seconds.emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
            if (!added) it->second = std::min(it->second, run.GetAdjustedCPUTime());
        }
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto raw = reporter.seconds.find("BM_RawDeflate");
    auto converter = reporter.seconds.find("BM_Converter");
    if (raw != reporter.seconds.end() && converter != reporter.seconds.end()) {
        std::printf("converter speed / raw deflate speed (least CPU time): %.3f\n", raw->second / converter->second);
    }
    benchmark::Shutdown();
}
