// What the fault sweep needs of its own platform beyond tests/support: how a
// run ended by the fault shows, the processes a killed run leaves behind, and
// the owner and extended attributes of a file.
#ifndef AUTOREG_TESTS_FAULTS_SWEEP_HOST_H_
#define AUTOREG_TESTS_FAULTS_SWEEP_HOST_H_

#include <string>

#include "support/process.h"

namespace autoreg::faults {

// "posix" or "windows", as the sweep's figures name the platform.
const char* platform_name();

// Whether the run was ended at the chosen call, by the injector or the layer.
bool was_killed(const testing::ProcessResult& result);

// Whether the run was ended by the interrupt signal, as Ctrl-C ends it (POSIX).
bool was_interrupted(const testing::ProcessResult& result);

// Makes the processes that a killed run leaves running (an rmail it started)
// children of this one, so that wait_for_orphans() can wait for them.
void adopt_orphans();

// What a run does before its program starts: it takes a process group of its
// own (POSIX), numbered as the run, which the processes it starts share.
testing::BeforeProgram own_group();

// Waits for the processes left by the run numbered `run`, started in `dir`,
// and for those alone: the runs of other threads go on meanwhile. rmail,
// in a session of its own, is known by its working directory, the run's.
void wait_for_orphans(long run, const std::string& dir);

// Gives `path` an owner and group other than this process's, where the
// process may; false where files have no such owner or it may not.
bool give_away(const std::string& path);

// Gives everything under `top`, `top` too, to the unprivileged user that an
// installation has of its own (nobody, 65534), where the process may; false
// where it may not or files have no such owner.
bool give_to_installation_user(const std::string& top);

// Whether that user may reach what lies in directory `dir` (POSIX, as root).
bool installation_user_reaches(const std::string& dir);

// The owner and group of `path` as text; empty where files have none.
std::string owner_of(const std::string& path);

// Gives `path` extended attributes that go with its content, an attribute of
// the user's and, where `with_list`, an access list, where its file system
// takes them.
void give_extras(const std::string& path, bool with_list);

// The extended attributes of `path`, names and values, as text; empty where
// it has none.
std::string extras_of(const std::string& path);

}  // namespace autoreg::faults

#endif  // AUTOREG_TESTS_FAULTS_SWEEP_HOST_H_
