/*
 * Turns the kernel's view of the running process into metric families, reading everything anew in
 * each Collect and keeping no state between calls. One parse of /proc/self/stat fills a struct
 * with the CPU, memory, thread and start-time figures, while the descriptor count and the two
 * limits come from reads of their own. A source that cannot be read counts as zero, or as infinity
 * for the thread limit, so a scrape still returns the full set of families.
 */
#include "platform/metrics/process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <prometheus/metric_family.h>

#include "platform/metrics/scraped_values.h"

namespace platform::metrics {

namespace {

struct ProcessFigures {
    double cpuSeconds = 0;
    double residentBytes = 0;
    double virtualBytes = 0;
    double threads = 0;
    double startTimeSeconds = 0;
};

double BootTimeSeconds() {
    std::ifstream stat("/proc/stat");
    std::string key;
    double value = 0;
    while (stat >> key) {
        if (key == "btime" && stat >> value) return value;
        // Drops the rest of the line, so that only the first word of a line is compared with the
        // key.
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

ProcessFigures ReadStat() {
    ProcessFigures figures;
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold blanks: fields count from
    // after its closing parenthesis, which is field 2.
    size_t close = text.rfind(')');
    // Searching from the end matters because the name may itself hold a ")". Without one the
    // figures stay at zero.
    if (close == std::string::npos) return figures;
    // Skips the parenthesis and the blank after it: in "7 (a b) S 1" the parenthesis is at 6, so
    // the text starts at 8 with "S", which is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    for (int number = 3; fields >> field; ++number) {
        double value = std::strtod(field.c_str(), nullptr);
        switch (number) {
            case 14:  // utime
            case 15:  // stime
                // Both fields add up here: 250 and 50 ticks at 100 ticks a second give 3 seconds.
                figures.cpuSeconds += value / ticks;
                break;
            case 20: figures.threads = value; break;
            // The field counts ticks since boot, hence the boot time is added to get seconds since
            // the epoch.
            case 22: figures.startTimeSeconds = BootTimeSeconds() + value / ticks; break;
            case 23: figures.virtualBytes = value; break;
            // This field is in pages, unlike the one before it, which is already in bytes: 2000
            // pages of 4096 bytes are 8192000.
            case 24: figures.residentBytes = value * pageSize; break;
            default: break;
        }
    }
    return figures;
}

double OpenDescriptors() {
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory) return 0;
    double count = 0;
    // Skips "." and "..", which are not descriptors.
    while (dirent* entry = ::readdir(directory))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(directory);
    return count - 1;  // the directory's own descriptor
}

// The pids controller's limit of the process's control group (systemd's
// TasksMax), cgroup v2 or v1; infinity when there is none.
double ControlGroupTaskLimit() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        std::string path;
        if (line.starts_with("0::")) {
            // "0::/a" leads to /sys/fs/cgroup/a.
            path = "/sys/fs/cgroup" + line.substr(3);
        } else if (size_t at = line.find(":pids:"); at != std::string::npos) {
            // The 6 is the length of ":pids:", so "5:pids:/a" leads to /sys/fs/cgroup/pids/a.
            path = "/sys/fs/cgroup/pids" + line.substr(at + 6);
        } else {
            continue;
        }
        std::ifstream limit(path + "/pids.max");
        std::string value;
        // A missing file or "max" does not end the search: a later line may still name a group
        // with a number.
        if (limit >> value && value != "max") return std::strtod(value.c_str(), nullptr);
    }
    return std::numeric_limits<double>::infinity();
}

// How many threads the process may have: the smaller of its user's process
// limit and its control group's task limit, each of which also counts others.
double ThreadLimit() {
    rlimit processes{};
    // Infinity stands for no limit, so the minimum below needs no special case, and it is the
    // result when neither source sets one.
    double limit = ControlGroupTaskLimit();
    if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY)
        limit = std::min(limit, static_cast<double>(processes.rlim_cur));
    return limit;
}

prometheus::MetricFamily One(std::string name, std::string help, prometheus::MetricType type, double value) {
    return {std::move(name), std::move(help), type, {Sample(type, value)}};
}

}  // namespace

std::vector<prometheus::MetricFamily> ProcessMetrics::Collect() const {
    using prometheus::MetricType;
    ProcessFigures figures = ReadStat();
    // Zeroed first, so a failed getrlimit exports 0 rather than an indeterminate value.
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    return {
        One("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", MetricType::Counter,
            figures.cpuSeconds),
        One("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
            figures.residentBytes),
        One("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge, figures.virtualBytes),
        One("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, OpenDescriptors()),
        One("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
            static_cast<double>(descriptors.rlim_cur)),
        One("process_threads", "Number of OS threads in the process.", MetricType::Gauge, figures.threads),
        One("process_max_threads",
            "Most threads the process may have: its user's process limit or its control group's task limit (both "
            "also count other processes), whichever is smaller.",
            MetricType::Gauge, ThreadLimit()),
        One("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
            figures.startTimeSeconds),
    };
}

}  // namespace platform::metrics
