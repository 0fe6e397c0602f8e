// Checks archives with the zip readers on the machine: Info-ZIP unzip,
// libarchive's bsdtar, Python's zipfile, 7-Zip and Java's java.util.zip. Each
// must accept every archive and list exactly the expected entries.
// Header-only so that the other zip test folders can include it.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zip_readers {

struct Entry {
    std::string name;
    uint64_t size = 0;
};

struct Archive {
    std::string path;
    std::vector<Entry> entries;
};

struct ProgramRun {
    int status = -1;     // exit status, -1 when it did not exit normally
    std::string output;  // standard output and error together
};

// Runs a program found on PATH with no time limit (the large archives take a while).
inline ProgramRun RunProgram(const std::vector<std::string>& argv) {
    ProgramRun run;
    char outputTemplate[] = "/tmp/zip-reader-XXXXXX";
    int fd = mkstemp(outputTemplate);
    if (fd < 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    } else {
        run.output = "cannot start " + argv[0] + "\n";
    }
    lseek(fd, 0, SEEK_SET);
    std::FILE* file = fdopen(fd, "r");
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) run.output.append(chunk, n);
    std::fclose(file);
    unlink(outputTemplate);
    return run;
}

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

// The lines "<prefix><hex name> <bytes read> <size>" a listing reader should print for an archive.
inline std::vector<std::string> ExpectedLines(const Archive& archive, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const Entry& entry : archive.entries) {
        lines.push_back(prefix + Hex(entry.name) + " " + std::to_string(entry.size) + " " + std::to_string(entry.size));
    }
    return lines;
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

inline void ExpectPython(const std::vector<Archive>& archives) {
    std::vector<std::string> argv = {"python3", KZR_SOURCE_DIR "/tests/platform/zip/zip_check.py"};
    for (const Archive& archive : archives) argv.push_back(archive.path);
    ProgramRun run = RunProgram(argv);
    ASSERT_EQ(run.status, 0) << "python zipfile:\n" << run.output;
    auto listed = LinesPerArchive(run.output);
    ASSERT_EQ(listed.size(), archives.size()) << run.output;
    for (size_t i = 0; i < archives.size(); ++i) {
        EXPECT_EQ(listed[i], ExpectedLines(archives[i], "")) << "python zipfile on " << archives[i].path;
    }
}

// Compiles the Java checker once per test binary into a folder of its own.
inline std::string JavaClassDir() {
    static const std::string dir = [] {
        std::string path = std::filesystem::temp_directory_path() / ("zip-java-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        ProgramRun run = RunProgram({"javac", "-d", path, KZR_SOURCE_DIR "/tests/platform/zip/ZipCheck.java"});
        EXPECT_EQ(run.status, 0) << "javac:\n" << run.output;
        std::atexit([] { std::filesystem::remove_all(JavaClassDir()); });
        return path;
    }();
    return dir;
}

inline void ExpectJava(const std::vector<Archive>& archives) {
    std::vector<std::string> argv = {"java", "-cp", JavaClassDir(), "ZipCheck"};
    for (const Archive& archive : archives) argv.push_back(archive.path);
    ProgramRun run = RunProgram(argv);
    ASSERT_EQ(run.status, 0) << "java.util.zip:\n" << run.output;
    auto listed = LinesPerArchive(run.output);
    ASSERT_EQ(listed.size(), archives.size()) << run.output;
    for (size_t i = 0; i < archives.size(); ++i) {
        std::vector<std::string> expected = ExpectedLines(archives[i], "stream ");
        for (const std::string& line : ExpectedLines(archives[i], "file ")) expected.push_back(line);
        EXPECT_EQ(listed[i], expected) << "java.util.zip on " << archives[i].path;
    }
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

inline void ExpectCommandLineReaders(const Archive& archive) {
    std::vector<std::string> expectedNames;
    std::vector<std::string> expectedSizes;
    for (const Entry& entry : archive.entries) {
        expectedNames.push_back(entry.name);
        // 7-Zip shows directory names without their closing "/".
        std::string name = entry.name.ends_with('/') ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        expectedSizes.push_back(Hex(name) + " " + std::to_string(entry.size));
    }

    ProgramRun unzip = RunProgram({"unzip", "-tq", archive.path});
    // An archive without entries is reported as empty with status 1.
    int unzipStatus = archive.entries.empty() ? 1 : 0;
    EXPECT_EQ(unzip.status, unzipStatus) << "unzip -t " << archive.path << ":\n" << unzip.output;

    ProgramRun list = RunProgram({"bsdtar", "-tf", archive.path});
    EXPECT_EQ(list.status, 0) << "bsdtar -tf " << archive.path << ":\n" << list.output;
    std::vector<std::string> names;
    std::istringstream in(list.output);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    EXPECT_EQ(names, expectedNames) << "bsdtar -tf " << archive.path;
    ProgramRun extract = RunProgram({"sh", "-c", "bsdtar -xOf \"$1\" >/dev/null", "sh", archive.path});
    EXPECT_EQ(extract.status, 0) << "bsdtar -xOf " << archive.path << ":\n" << extract.output;

    static const std::string sevenZip = SevenZip();
    ProgramRun test = RunProgram({sevenZip, "t", archive.path});
    EXPECT_EQ(test.status, 0) << "7-Zip t " << archive.path << ":\n" << test.output;
    EXPECT_NE(test.output.find("Everything is Ok"), std::string::npos) << test.output;
    ProgramRun technical = RunProgram({sevenZip, "l", "-slt", archive.path});
    EXPECT_EQ(technical.status, 0) << technical.output;
    EXPECT_EQ(SevenZipListing(technical.output), expectedSizes) << "7-Zip l " << archive.path;
}

// Every reader accepts every archive and lists exactly its expected entries.
inline void ExpectReadersAccept(const std::vector<Archive>& archives) {
    for (const Archive& archive : archives) ExpectCommandLineReaders(archive);
    ExpectPython(archives);
    ExpectJava(archives);
}

}  // namespace zip_readers
