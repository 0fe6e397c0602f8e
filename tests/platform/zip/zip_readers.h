// Checks archives with the zip readers on the machine: Info-ZIP unzip,
// libarchive's bsdtar, Python's zipfile, 7-Zip and Java's java.util.zip. Each
// must accept every archive and list exactly the expected entries.
// Header-only so that the other zip test folders can include it.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zip_readers {

struct Entry {
    std::string name;
    uint64_t size = 0;
};

// Entries of this size or more are "large".
inline constexpr uint64_t kLarge = uint64_t{1} << 30;

struct Archive {
    std::string path;
    std::vector<Entry> entries;
    // Readers that can pick entries leave the large ones unread (the archive
    // is then checked whole in process and by Java's ZipInputStream, which
    // streams through it).
    bool skipLarge = false;
};

struct ProgramRun {
    int status = -1;     // exit status, -1 when it did not exit normally
    std::string output;  // standard output and error together
};

// A program found on PATH, started with its standard output and error going
// to a temporary file; Finish waits with no time limit (the large archives
// take a while) and collects the output.
class StartedProgram {
public:
    explicit StartedProgram(const std::vector<std::string>& argv) : name_(argv[0]) {
        char outputTemplate[] = "/tmp/zip-reader-XXXXXX";
        fd_ = mkstemp(outputTemplate);
        if (fd_ < 0) return;
        unlink(outputTemplate);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd_, 1);
        posix_spawn_file_actions_adddup2(&actions, fd_, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    ProgramRun Finish() {
        ProgramRun run;
        if (pid_ < 0) {
            run.output = "cannot start " + name_ + "\n";
        } else {
            int wstatus = 0;
            while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
        }
        if (fd_ >= 0) {
            char chunk[4096];
            for (ssize_t n; (n = pread(fd_, chunk, sizeof chunk, static_cast<off_t>(run.output.size()))) > 0;) {
                run.output.append(chunk, static_cast<size_t>(n));
            }
            close(fd_);
        }
        return run;
    }

private:
    std::string name_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

inline ProgramRun RunProgram(const std::vector<std::string>& argv) { return StartedProgram(argv).Finish(); }

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

inline std::string SevenZip() {
    for (const char* name : {"7zz", "7z"}) {
        if (RunProgram({"sh", "-c", std::string("command -v ") + name}).status == 0) return name;
    }
    return "7z";
}

// The lines "<prefix><hex name> <bytes read> <size>" a listing reader should
// print for an archive; "unread" for entries it was told to skip.
inline std::vector<std::string> ExpectedLines(const Archive& archive, const std::string& prefix, bool skips) {
    std::vector<std::string> lines;
    for (const Entry& entry : archive.entries) {
        std::string read = skips && entry.size >= kLarge ? "unread" : std::to_string(entry.size);
        lines.push_back(prefix + Hex(entry.name) + " " + read + " " + std::to_string(entry.size));
    }
    return lines;
}

// The names a reader that picks entries should test, none meaning all.
inline std::vector<std::string> PickedNames(const Archive& archive) {
    std::vector<std::string> names;
    if (!archive.skipLarge) return names;
    for (const Entry& entry : archive.entries) {
        if (entry.size < kLarge) names.push_back(entry.name);
    }
    return names;
}

// Splits a listing reader's output into its lines per archive ("archive <path>" starts each).
inline std::vector<std::vector<std::string>> LinesPerArchive(const std::string& output) {
    std::vector<std::vector<std::string>> perArchive;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("archive ")) {
            perArchive.emplace_back();
        } else if (!perArchive.empty()) {
            perArchive.back().push_back(line);
        }
    }
    return perArchive;
}

// One reader run: its command line and what its run must show.
struct Check {
    std::vector<std::string> argv;
    std::function<void(const ProgramRun&)> verify;
};

// Starts every check at once (the readers of large archives are slow), then
// verifies each.
inline void RunChecks(const std::vector<Check>& checks) {
    std::vector<std::unique_ptr<StartedProgram>> started;
    for (const Check& check : checks) started.push_back(std::make_unique<StartedProgram>(check.argv));
    for (size_t i = 0; i < checks.size(); ++i) checks[i].verify(started[i]->Finish());
}

inline Check PythonCheck(const std::vector<Archive>& archives) {
    std::vector<std::string> argv = {"python3", KZR_SOURCE_DIR "/tests/platform/zip/zip_check.py"};
    for (const Archive& archive : archives) argv.push_back((archive.skipLarge ? "skip-large:" : "") + archive.path);
    return {argv, [archives](const ProgramRun& run) {
                ASSERT_EQ(run.status, 0) << "python zipfile:\n" << run.output;
                auto listed = LinesPerArchive(run.output);
                ASSERT_EQ(listed.size(), archives.size()) << run.output;
                for (size_t i = 0; i < archives.size(); ++i) {
                    EXPECT_EQ(listed[i], ExpectedLines(archives[i], "", archives[i].skipLarge))
                        << "python zipfile on " << archives[i].path;
                }
            }};
}

// The Java checker, compiled once per test binary into a folder of its own
// that goes away with the binary.
inline std::string JavaClassDir() {
    struct CompiledChecker {
        std::string path = std::filesystem::temp_directory_path() / ("zip-java-" + std::to_string(getpid()));
        CompiledChecker() {
            std::filesystem::create_directories(path);
            ProgramRun run = RunProgram({"javac", "-d", path, KZR_SOURCE_DIR "/tests/platform/zip/ZipCheck.java"});
            EXPECT_EQ(run.status, 0) << "javac:\n" << run.output;
        }
        ~CompiledChecker() { std::filesystem::remove_all(path); }
    };
    static const CompiledChecker checker;
    return checker.path;
}

inline Check JavaCheck(const std::vector<Archive>& archives) {
    std::vector<std::string> argv = {"java", "-cp", JavaClassDir(), "ZipCheck"};
    for (const Archive& archive : archives) argv.push_back(archive.path);
    return {argv, [archives](const ProgramRun& run) {
                ASSERT_EQ(run.status, 0) << "java.util.zip:\n" << run.output;
                auto listed = LinesPerArchive(run.output);
                ASSERT_EQ(listed.size(), archives.size()) << run.output;
                for (size_t i = 0; i < archives.size(); ++i) {
                    std::vector<std::string> expected = ExpectedLines(archives[i], "stream ", false);
                    for (const Entry& entry : archives[i].entries) {
                        expected.push_back("file " + Hex(entry.name) + " " + std::to_string(entry.size));
                    }
                    EXPECT_EQ(listed[i], expected) << "java.util.zip on " << archives[i].path;
                }
            }};
}

// 7-Zip's technical listing: "Path = " and "Size = " per entry after the "----------" line.
inline std::vector<std::string> SevenZipListing(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    bool inEntries = false;
    std::string name;
    for (std::string line; std::getline(in, line);) {
        if (line == "----------") inEntries = true;
        if (!inEntries) continue;
        if (line.starts_with("Path = ")) name = line.substr(7);
        if (line.starts_with("Size = ")) lines.push_back(Hex(name) + " " + line.substr(7));
    }
    return lines;
}

// Whether a reader's output speaks of a warning or an error, in any case.
inline bool MentionsTrouble(std::string output) {
    for (char& c : output) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return output.find("warning") != std::string::npos || output.find("error") != std::string::npos;
}

inline std::vector<Check> CommandLineChecks(const Archive& archive) {
    std::vector<std::string> expectedNames;
    std::vector<std::string> expectedSizes;
    for (const Entry& entry : archive.entries) {
        expectedNames.push_back(entry.name);
        // 7-Zip shows directory names without their closing "/".
        std::string name = entry.name.ends_with('/') ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        expectedSizes.push_back(Hex(name) + " " + std::to_string(entry.size));
    }
    const std::string path = archive.path;
    static const std::string sevenZip = SevenZip();
    std::vector<Check> checks;
    // An archive without entries is reported as empty with status 1.
    int unzipStatus = archive.entries.empty() ? 1 : 0;
    std::vector<std::string> unzipTest = {"unzip", "-tq", path};
    std::vector<std::string> sevenZipTest = {sevenZip, "t", path};
    std::vector<std::string> bsdtarExtract = {"sh", "-c", "bsdtar -xPOf \"$@\" >/dev/null", "sh", path};
    for (const std::string& name : PickedNames(archive)) {
        unzipTest.push_back(name);
        sevenZipTest.push_back(name);
        bsdtarExtract.push_back(name);
    }
    checks.push_back({unzipTest, [=](const ProgramRun& run) {
                          EXPECT_EQ(run.status, unzipStatus) << "unzip -t " << path << ":\n" << run.output;
                      }});
    checks.push_back({{"bsdtar", "-tf", path}, [=](const ProgramRun& run) {
                          EXPECT_EQ(run.status, 0) << "bsdtar -tf " << path << ":\n" << run.output;
                          std::vector<std::string> names;
                          std::istringstream in(run.output);
                          for (std::string line; std::getline(in, line);) names.push_back(line);
                          EXPECT_EQ(names, expectedNames) << "bsdtar -tf " << path;
                      }});
    // -P keeps names that begin with "/" as they are (nothing is written but
    // standard output); picked names make it seek to them by the directory.
    checks.push_back({bsdtarExtract, [=](const ProgramRun& run) {
                          EXPECT_EQ(run.status, 0) << "bsdtar -xOf " << path << ":\n" << run.output;
                          EXPECT_EQ(run.output, "") << "bsdtar -xOf " << path;  // no warnings
                      }});
    checks.push_back({sevenZipTest, [=](const ProgramRun& run) {
                          EXPECT_EQ(run.status, 0) << "7-Zip t " << path << ":\n" << run.output;
                          EXPECT_NE(run.output.find("Everything is Ok"), std::string::npos) << run.output;
                          // 7-Zip reports header trouble as warnings and still exits with 0.
                          EXPECT_FALSE(MentionsTrouble(run.output)) << "7-Zip t " << path << ":\n" << run.output;
                      }});
    checks.push_back({{sevenZip, "l", "-slt", path}, [=](const ProgramRun& run) {
                          EXPECT_EQ(run.status, 0) << run.output;
                          EXPECT_EQ(SevenZipListing(run.output), expectedSizes) << "7-Zip l " << path;
                          EXPECT_FALSE(MentionsTrouble(run.output)) << "7-Zip l " << path << ":\n" << run.output;
                      }});
    return checks;
}

// Every reader accepts every archive whole (content and CRC included) and
// lists exactly its expected entries.
inline void ExpectReadersAccept(const std::vector<Archive>& archives) {
    std::vector<Check> checks;
    for (const Archive& archive : archives) {
        for (Check& check : CommandLineChecks(archive)) checks.push_back(std::move(check));
    }
    checks.push_back(PythonCheck(archives));
    checks.push_back(JavaCheck(archives));
    RunChecks(checks);
}

}  // namespace zip_readers
