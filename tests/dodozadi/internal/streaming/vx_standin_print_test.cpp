// The converter over real output of the vx stand-in: the archive holds the
// printed tree, whatever the sizes of the stand-in's writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "dodozadi/internal/streaming/vx_print_zip_writer.h"
#include "tests/dodozadi/internal/streaming/zip_listing.h"
#include "tests/platform/zip/zip_readers.h"
#include "tests/support/test_util.h"

namespace dodozadi::streaming {
namespace {

// Built by joining string literals, so KZR_BINARY_DIR has to expand to a literal. The record test
// also expects this exact path as the first recorded argument.
const std::string kVx = KZR_BINARY_DIR "/tests/support/vx/bin/vx";

using Files = std::vector<std::pair<std::string, std::string>>;  // path under the root, content

class VxStandinPrint : public ::testing::Test {
protected:
    void SetUp() override {
        std::string noise = kzr::test::RandomBytes(200000, 11);
        files_ = {{"a.txt", "hello\n"},
                  {"main/caf\xC3\xA9 notes.md", "# title\n\nparagraph\n\n\n"},
                  {"main/empty", ""},
                  {"main/noise.bin", noise},
                  {"rel/tag.txt", "v1\n"}};
        for (const auto& [path, content] : files_) {
            // WriteFile gets paths such as main/empty, so the parent folder is made first; for a
            // folder that already exists this does nothing.
            std::filesystem::create_directories(std::filesystem::path(root_.File(path)).parent_path());
            kzr::test::WriteFile(root_.File(path), content);
        }
    }

    // Runs the stand-in with the extra environment and arguments; its output
    // goes through the converter in chunks of 32768 bytes, as the copier hands it on.
    std::string PrintToZip(const std::vector<std::string>& env, const std::vector<std::string>& args, int status,
                           const std::string& base = "snap") {
        // env takes leading NAME=value words as variables and the first other word as the program,
        // so all the settings must stand before kVx and the arguments after it.
        std::vector<std::string> argv = {"env", "VX_STANDIN_ROOT=" + root_.Path()};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(kVx);
        argv.insert(argv.end(), args.begin(), args.end());
        zip_readers::ProgramRun run = zip_readers::RunProgram(argv);
        EXPECT_EQ(run.status, status) << run.output;
        platform::io::StringWriter sink;
        kzr::test::ScopedTempDir logDir;
        int logFd = ::open(logDir.File("log").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        Logger logger(logFd, "");
        auto converter = NewVxPrintZipWriter(sink, logger, base);
        for (size_t at = 0; at < run.output.size(); at += 32768) {
            EXPECT_TRUE(converter->Write(std::string_view(run.output).substr(at, 32768)).ok());
        }
        // Close has to come before sink.bytes is read, because the archive's end records are
        // written only then.
        EXPECT_TRUE(converter->Close().has_value());
        ::close(logFd);
        // Header errors are logged, so an empty log shows that every block in the output was
        // accepted.
        EXPECT_EQ(kzr::test::ReadFile(logDir.File("log")), "");
        return sink.bytes;
    }

    static Files Listed(const std::string& archive) {
        auto listing = zip_listing::List(archive);
        EXPECT_EQ(listing.error, "");
        Files files;
        for (auto& entry : listing.entries) files.emplace_back(entry.name, entry.content);
        return files;
    }

    // The prefix is the default base "snap" plus the depot path without its leading slashes, so
    // this fits only runs that keep that base. The indices give both the files and their order in
    // the archive.
    Files Expected(const std::vector<size_t>& which) const {
        Files expected;
        for (size_t i : which) expected.emplace_back("snap/depot/" + files_[i].first, files_[i].second);
        return expected;
    }

    kzr::test::ScopedTempDir root_;
    Files files_;
};

TEST_F(VxStandinPrint, WholeTreeInAnyPieceSize) {
    std::string first;
    for (const char* piece : {"1", "7", "4096", "32768", "1000000"}) {
        std::string archive = PrintToZip({std::string("VX_STANDIN_PIECE=") + piece}, {"-ztag", "print", "//..."}, 0);
        EXPECT_EQ(Listed(archive), Expected({0, 1, 2, 3, 4})) << piece;
        // The archive from the first piece size becomes the reference; the later ones must equal
        // it byte for byte, not just list the same entries.
        if (first.empty()) first = archive;
        EXPECT_EQ(archive, first) << piece;
    }

    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("tree.zip"), first);
    const std::string emptyBase = PrintToZip({}, {"-ztag", "print", "//..."}, 0, "");
    kzr::test::WriteFile(dir.File("empty-base.zip"), emptyBase);
    // A base that climbs keeps no ".." in the names the readers list.
    const std::string climbing = PrintToZip({}, {"-ztag", "print", "//..."}, 0, "../../../../tmp/x");
    kzr::test::WriteFile(dir.File("climbing-base.zip"), climbing);
    std::vector<zip_readers::Entry> entries, withoutBase, climbed;
    for (const auto& [path, content] : files_) {
        entries.push_back({"snap/depot/" + path, content.size()});
        withoutBase.push_back({"depot/" + path, content.size()});
        climbed.push_back({"tmp/x/depot/" + path, content.size()});
    }
    zip_readers::ExpectReadersAccept({{dir.File("tree.zip"), entries},
                                      {dir.File("empty-base.zip"), withoutBase},
                                      {dir.File("climbing-base.zip"), climbed}});
}

TEST_F(VxStandinPrint, LimitMapsFilterAndCommitIsRecorded) {
    kzr::test::ScopedTempDir dir;
    std::string archive =
        PrintToZip({"VX_STANDIN_RECORD=" + dir.File("record")},
                   {"-ztag", "-zlimitMap0=//depot/main/...", "-zlimitMap1=//depot/a.txt", "print", "//...@1234"}, 0);
    // rel/tag.txt, index 4, is under neither limit map and is left out. a.txt comes in through the
    // second map alone, so a file needs to match just one of them.
    EXPECT_EQ(Listed(archive), Expected({0, 1, 2, 3}));
    std::string record = kzr::test::ReadFile(dir.File("record"));
    // Only the start of the record is compared: the arguments one per line in the order given,
    // then the first env line. What the environment holds is left open.
    EXPECT_TRUE(record.starts_with("arg " + kVx +
                                   "\narg -ztag\narg -zlimitMap0=//depot/main/...\narg -zlimitMap1=//depot/a.txt\n"
                                   "arg print\narg //...@1234\nenv "))
        << record;
}

// Output cut in the middle of a file: the archive is complete and holds that
// file with the bytes that came.
TEST_F(VxStandinPrint, FailingHalfWayGivesTheArchiveOfWhatWasPrinted) {
    auto header = [](const std::string& path, size_t size) {
        return "... depotFile //depot/" + path + "\n... rev 1\n... change 1\n... fileSize " + std::to_string(size) +
               "\n\n";
    };
    // a.txt whole, then the next file's block and 10 bytes of its content.
    const size_t cut =
        header(files_[0].first, 6).size() + 6 + header(files_[1].first, files_[1].second.size()).size() + 10;
    std::string archive = PrintToZip({"VX_STANDIN_FAIL_AFTER=" + std::to_string(cut)}, {"-ztag", "print", "//..."}, 1);
    Files listed = Listed(archive);
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], Expected({0})[0]);
    EXPECT_EQ(listed[1].first, "snap/depot/main/caf\xC3\xA9 notes.md");
    // The ten bytes are "# title", two LF bytes and "p".
    EXPECT_EQ(listed[1].second, files_[1].second.substr(0, 10));
}

}  // namespace
}  // namespace dodozadi::streaming
