// The tagged print to zip converter against its encoders alone: the
// conversion (parsing, cutting into jobs, CRC, records, ordering) should cost
// little beyond compression. Input: a generated source-like corpus of ~200 MB
// in files of 1 to 64 KiB and a few of 1 to 4 MiB, as the depot client
// prints it, handed over in 32768-byte chunks. At the end the converter's CPU
// time with one worker is printed as a ratio to the encoders'; the runs with
// 2 and 4 workers show the wall-clock speed-up. Run with
// --benchmark_repetitions=N on a busy machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dodozadi/internal/streaming/vx_print_zip_writer.h"
#include "platform/zip/encoder.h"
#include "platform/zip/zip_writer.h"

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
        std::vector<std::string> w = {"if",    "else", "return",      "for",    "while",   "const",
                                      "auto",  "int",  "std::string", "size_t", "nullptr", "true",
                                      "false", "void", "static",      "class",  "struct"};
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
            // One file in fifty is large, so blocks weigh as they do in real snapshots.
            size_t size =
                c.files.size() % 50 == 49 ? (1u << 20) + random() % (3u << 20) : 1024 + random() % (63 * 1024);
            std::string file = SourceLikeFile(random, size);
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

// The same jobs as the converter cuts, through the same encoders on one
// thread, with the CRC of each: no print parsing, no zip records, no ordering.
void BM_Encoders(benchmark::State& state) {
    using platform::zip::kDictionarySize;
    using platform::zip::kJobSize;
    const Corpus& corpus = TheCorpus();
    auto encoder = platform::zip::NewHybridEncoder();
    std::string output;
    size_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        for (const std::string& file : corpus.files) {
            std::string_view content = file;
            benchmark::DoNotOptimize(libdeflate_crc32(0, content.data(), content.size()));
            if (content.size() <= kJobSize) {
                if (!encoder->DeflateWhole(content, output)) state.SkipWithError("deflate failed");
                compressed += output.size();
                continue;
            }
            for (size_t at = 0; at < content.size(); at += kJobSize) {
                std::string_view dictionary =
                    content.substr(at - std::min(at, kDictionarySize), std::min(at, kDictionarySize));
                bool last = at + kJobSize >= content.size();
                if (!encoder->DeflateBlock(dictionary, content.substr(at, kJobSize), last, output)) {
                    state.SkipWithError("deflate failed");
                }
                compressed += output.size();
            }
        }
        benchmark::DoNotOptimize(compressed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.contentBytes));
    state.counters["output_MB"] = static_cast<double>(compressed) / 1e6;
}
BENCHMARK(BM_Encoders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Converter(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    size_t archive = 0;
    for (auto _ : state) {
        CountingSink sink;
        auto converter =
            dodozadi::streaming::NewVxPrintZipWriter(sink, QuietLogger(), "snapshot", static_cast<int>(state.range(0)));
        std::string_view stream = corpus.stream;
        for (size_t at = 0; at < stream.size(); at += kChunk) {
            if (!converter->Write(stream.substr(at, kChunk)).ok()) state.SkipWithError("write failed");
        }
        if (!converter->Close()) state.SkipWithError("close failed");
        archive = sink.bytes;
    }
    // Counted in content bytes, like the encoders' run, so the rates compare.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.contentBytes));
    state.counters["output_MB"] = static_cast<double>(archive) / 1e6;
}
BENCHMARK(BM_Converter)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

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
            auto [it, added] = seconds.emplace(run.benchmark_name(), run.GetAdjustedCPUTime());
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
    auto encoders = reporter.seconds.find("BM_Encoders/real_time");
    auto converter = reporter.seconds.find("BM_Converter/workers:1/real_time");
    if (encoders != reporter.seconds.end() && converter != reporter.seconds.end()) {
        std::printf("converter speed / encoders' speed, one worker (least CPU time): %.3f\n",
                    encoders->second / converter->second);
    }
    benchmark::Shutdown();
}
