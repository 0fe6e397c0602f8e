// vx: a stand-in for the depot client, driven by environment variables (see
// README.md beside this file). It prints a directory tree as the tagged print
// stream, answers login and info, and can be told to record how it was
// started, cut its output, fail, or wait.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/print_block.h"

extern char** environ;

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    std::string value = Env(name);
    return value.empty() ? fallback : std::strtoull(value.c_str(), nullptr, 10);
}

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::_Exit(3);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

int ExitStatus() { return static_cast<int>(EnvNumber("VX_STANDIN_EXIT", 0)); }

// Called once the output is over, or cut: hangs when asked, else exits.
[[noreturn]] void Finish(int status) {
    if (!Env("VX_STANDIN_HANG").empty()) {
        for (;;) pause();
    }
    std::exit(status);
}

// Standard output in writes of VX_STANDIN_PIECE bytes. Output longer than
// VX_STANDIN_FAIL_AFTER bytes is cut there and the program fails (status
// VX_STANDIN_EXIT, or 1). File content is read straight into the piece being
// filled, so a byte is copied once on its way to the pipe.
class Output {
public:
    Output() : piece_(std::max<uint64_t>(1, EnvNumber("VX_STANDIN_PIECE", 65536))) {
        if (!Env("VX_STANDIN_FAIL_AFTER").empty()) failAfter_ = EnvNumber("VX_STANDIN_FAIL_AFTER", 0);
        pending_.reserve(piece_);
    }

    void Put(std::string_view data) {
        while (!data.empty()) {
            size_t n = std::min<uint64_t>(Room(), data.size());
            pending_.append(data.substr(0, n));
            Took(n);
            data.remove_prefix(n);
        }
    }

    // Puts up to `size` bytes read from fd; returns false when fd fails.
    bool PutFrom(int fd, uint64_t size) {
        while (size > 0) {
            size_t want = std::min<uint64_t>(Room(), size);
            ssize_t n = 0;
            pending_.resize_and_overwrite(pending_.size() + want, [&](char* bytes, size_t total) {
                size_t used = total - want;
                n = ::read(fd, bytes + used, want);
                return used + static_cast<size_t>(std::max<ssize_t>(n, 0));
            });
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;  // the file shrank: what it had is out
            Took(static_cast<size_t>(n));
            size -= static_cast<uint64_t>(n);
        }
        return true;
    }

    void End() { Flush(); }

    void Flush() {
        WriteAll(1, pending_);
        pending_.clear();
    }

private:
    // Bytes the piece being filled takes before it goes out, cut where the
    // output must end; once at that cut, ends the program.
    uint64_t Room() {
        if (failAfter_ && written_ == *failAfter_) {
            Flush();
            Finish(ExitStatus() != 0 ? ExitStatus() : 1);
        }
        uint64_t room = piece_ - pending_.size();
        if (failAfter_) room = std::min(room, *failAfter_ - written_);
        return room;
    }

    void Took(size_t n) {
        written_ += n;
        if (pending_.size() == piece_) Flush();
    }

    uint64_t piece_;
    std::optional<uint64_t> failAfter_;
    uint64_t written_ = 0;
    std::string pending_;
};

void Record(int argc, char** argv) {
    std::string path = Env("VX_STANDIN_RECORD");
    if (path.empty()) return;
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
    for (char** entry = environ; *entry; ++entry) out << "env " << *entry << "\n";
}

// Appends one line with the numbers of the descriptors this process holds,
// in ascending order, leaving out the one that reads the list.
void RecordDescriptors() {
    std::string path = Env("VX_STANDIN_DESCRIPTORS");
    if (path.empty()) return;
    std::vector<int> held;
    if (DIR* list = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(list)) {
            if (entry->d_name[0] == '.') continue;
            if (int fd = std::atoi(entry->d_name); fd != ::dirfd(list)) held.push_back(fd);
        }
        ::closedir(list);
    }
    std::sort(held.begin(), held.end());
    std::string line;
    for (int fd : held) line += (line.empty() ? "" : " ") + std::to_string(fd);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return;
    WriteAll(out, line + "\n");
    ::close(out);
}

// A depot path passes when no filter is given, or one filter names it:
// exactly, or as a prefix when the filter ends in "...".
bool Selected(const std::string& depotPath, const std::vector<std::string>& filters) {
    if (filters.empty()) return true;
    for (const std::string& filter : filters) {
        if (filter.ends_with("...")) {
            if (depotPath.starts_with(std::string_view(filter).substr(0, filter.size() - 3))) return true;
        } else if (depotPath == filter) {
            return true;
        }
    }
    return false;
}

int Print(const std::vector<std::string>& filters, const std::string& fileSpec) {
    std::string root = Env("VX_STANDIN_ROOT");
    if (root.empty()) {
        WriteAll(2, "vx: VX_STANDIN_ROOT is not set\n");
        return 1;
    }
    std::string change = "1";
    if (size_t at = fileSpec.find('@'); at != std::string::npos) change = fileSpec.substr(at + 1);

    // Paths under the root are taken apart lexically: resolving each one
    // would cost more system calls than printing the file.
    std::filesystem::path base(root);
    if (!base.has_filename()) base = base.parent_path();
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(base)) {
        if (item.is_regular_file()) files.push_back(item.path().lexically_relative(base).string());
    }
    std::sort(files.begin(), files.end());

    Output out;
    for (const std::string& file : files) {
        std::string depotPath = "//depot/" + file;
        if (!Selected(depotPath, filters)) continue;
        int fd = ::open((root + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            WriteAll(2, "vx: cannot open " + file + "\n");
            return 1;
        }
        auto size = static_cast<uint64_t>(info.st_size);
        out.Put(kzr::test::PrintBlock(depotPath, size, change));
        bool read = out.PutFrom(fd, size);
        ::close(fd);
        if (!read) {
            WriteAll(2, "vx: cannot read " + file + "\n");
            return 1;
        }
    }
    out.End();
    return ExitStatus();
}

int Login(const std::string& user) {
    if (!Env("VX_STANDIN_INTERLEAVE").empty()) {
        // Unbuffered writes in a fixed order, so the reader can check it.
        for (int i = 1; i <= 3; ++i) {
            WriteAll(1, "out " + std::to_string(i) + "\n");
            WriteAll(2, "err " + std::to_string(i) + "\n");
        }
    }
    Output out;
    out.Put("... User " + user + "\n... Expiration 43200\n... TicketExpiration 43200\n");
    out.End();
    return ExitStatus();
}

int Info() {
    Output out;
    out.Put("User name: " + Env("VXUSER") + "\nClient name: standin\nServer address: " + Env("VXPORT") +
            "\nServer version: standin/1\n");
    out.End();
    return ExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
    RecordDescriptors();
    Record(argc, argv);
    if (std::string text = Env("VX_STANDIN_STDERR"); !text.empty()) WriteAll(2, text);
    if (uint64_t ms = EnvNumber("VX_STANDIN_SLEEP_MS", 0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));

    std::vector<std::string> filters;
    std::string user;
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-ztag") continue;
        if (arg.starts_with("-zlimitMap") && arg.find('=') != std::string_view::npos) {
            filters.emplace_back(arg.substr(arg.find('=') + 1));
        } else if (arg == "-u" && i + 1 < argc) {
            user = argv[++i];
        } else {
            break;
        }
    }
    std::string command = i < argc ? argv[i] : "";
    int status;
    if (command == "print" && i + 1 < argc) {
        status = Print(filters, argv[i + 1]);
    } else if (command == "login") {
        status = Login(user);
    } else if (command == "info") {
        status = Info();
    } else {
        WriteAll(2, "vx: unknown command\n");
        status = 1;
    }
    Finish(status);
}
