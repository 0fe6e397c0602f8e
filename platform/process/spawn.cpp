#include "platform/process/spawn.h"

#include <spawn.h>

#include "platform/log/held_entries.h"
#include "platform/process/default_signal_attributes.h"

namespace platform::process {
namespace {

std::vector<char*> NullTerminated(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Result<pid_t> Spawn(const SpawnRequest& request) {
    std::vector<char*> argv = NullTerminated(request.args);
    std::vector<char*> envp = NullTerminated(request.environment);

    // The three standard streams are all the child gets: the service opens
    // its own descriptors close-on-exec, but one that whoever started the
    // service left open would reach the child too, so everything from 3 up
    // is closed once the streams are in place.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = 0; target < 3; ++target) {
        posix_spawn_file_actions_adddup2(&actions, request.stdio[target], target);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!request.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.dir.c_str());

    DefaultSignalAttributes attributes;

    // The child may write to the service's own log streams: what the service
    // logged before starting it goes first.
    log::FlushHeldEntries();
    pid_t pid = -1;
    int error = posix_spawn(&pid, request.path.c_str(), &actions, attributes.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return Fail("fork/exec " + request.path + ": " + ErrnoText(error));
    return pid;
}

}  // namespace platform::process
