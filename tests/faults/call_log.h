// The call log of a run without faults, read alike from the preloaded
// injector and the fault layer: what each call is done to, which failures a
// run must report, and whether the changes reach the disk in their order.
#ifndef AUTOREG_TESTS_FAULTS_CALL_LOG_H_
#define AUTOREG_TESTS_FAULTS_CALL_LOG_H_

#include <set>
#include <string>
#include <vector>

namespace autoreg::faults {

inline constexpr const char* kConfigFiles[] = {"systems", "perms", "domain"};

// One call of the log, in the words common to the injector and the layer.
enum class Kind {
  open,
  read,
  write,
  sync,
  close,
  attributes,
  lock,
  link,
  rename,
  dir_sync,
  replaceable,
  remove,
  other
};

struct Call {
  Kind kind = Kind::other;
  bool creates = false;  // an open that may create the file
  int fd = -1;
  std::string path;  // what an open or a directory flush names; a rename's target
  std::string from;  // a rename's or a link's source
};

// What each call of the log is done to: its own path, or that of the open file.
struct Annotated {
  std::string line;
  Call call;
  std::string file;
  bool file_created = false;  // `file` was opened by an open that may create it
};

std::string normal(const std::string& path);
std::string name_of(const std::string& path);
bool is_config(const std::string& path);
// A new file that the run writes beside a configuration file.
bool is_fresh(const std::string& path);
// A backup of a configuration file.
bool is_backup(const std::string& path);
// A new backup under its own name, before it takes the backup's.
bool is_new_backup(const std::string& path);

// Each line of a call log ("NAME DETAIL", without the number) with what it
// is done to.
std::vector<Annotated> annotate(const std::vector<std::string>& lines);

// Whether a failure of the call must not end with status 0: a write, flush,
// close or change of mode or owner of a file the run writes, any flush, the
// question whether a file may be replaced, and the one whether rmail can be
// given its names.
bool strict(const Annotated& call, const std::set<std::string>& directories);

// What the order check found, and what it saw made.
struct Order {
  std::vector<std::string> faults;
  int copies = 0;         // backup copies created
  int fresh_renames = 0;  // new files renamed into place
  int flushes = 0;        // of files and directories
};

// What the call log of a run without faults shows against the order the
// changes must reach the disk in, with no flush more than that order needs:
// the lock comes before the message file and every rename; every new file
// and backup copy is flushed and closed before the rename that relies on it
// (a new backup's own rename over the old backup among them);
// each backup made is followed by a flush of its directory before that
// rename; each rename over a configuration file is followed by a flush of
// its directory before the process ends; a directory is flushed again only
// where a rename waits for that flush (a flush that the next flush of the
// directory would carry is one too many); and a message file that was
// `delivered` is never flushed. `directories` are those that a flush may be of.
Order check_order(const std::vector<Annotated>& calls,
                  const std::set<std::string>& directories, bool delivered);

}  // namespace autoreg::faults

#endif  // AUTOREG_TESTS_FAULTS_CALL_LOG_H_
