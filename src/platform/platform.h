// What the program needs of the operating system, in one neutral form: the
// types here, and the calls, each declared once in platform/calls.def (a new
// call goes there; that file says how the list is read). Each platform has
// its own source files beside this header; the build picks one set.
// Calls that fail leave the reason in errno, for system_error(). Names are
// UTF-8 (on Windows, one that is not is taken in the ANSI code page). On
// Windows the calls that open, remove, link or rename a file wait a few
// seconds for one that another process holds open without sharing it.
#ifndef AUTOREG_PLATFORM_PLATFORM_H_
#define AUTOREG_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <string>
#include <vector>

namespace autoreg::platform {

constexpr int kStdin = 0;
constexpr int kStdout = 1;

// What became of an attempt to open a file that must be a regular file.
enum class Opened {
  file,          // open, at `fd`
  failed,        // not open; errno tells why
  not_regular,   // a FIFO, a device, a directory or the like, left alone
  foreign_link,  // a symbolic link on the way that is not to be followed
  many_names,    // a lock file with another name as well (a hard link)
  foreign_owner  // a lock file of another owner
};

// A directory held open, so that the names later found in it are found in
// that directory and in no other that its path may come to name. On POSIX
// `fd` is the directory's descriptor; on Windows, where it is -1, the
// directory is found by its path again at each call.
struct Dir {
  int fd = -1;
  std::string path;  // as messages and traces show it
};

// An open file, or why there is none; -1 in `fd` unless `outcome` is `file`.
// For a refusal errno is EPERM.
struct OpenFile {
  Opened outcome = Opened::failed;
  int fd = -1;
  std::string path;        // the file itself: where the name's links lead
  std::string link;        // with foreign_link: the link not followed
  std::string link_owner;  // with foreign_link: the user it belongs to
  Dir dir;                 // with open_in_place: the directory that holds it
  std::string name;        // with open_in_place: its name in `dir`
};

// What became of an attempt to give a file a second name.
enum class Link { made, unsupported, failed };

// What became of an attempt to lock a file.
enum class Lock { taken, busy, failed };

// The files that an interruption removes, a slot for each: the new file of a
// rewrite, and the new backup under its temporary name, a link or a copy
// (src/filesafe/backup.cc). `count` is
// none: it tells the platform how many there are.
enum class InterruptSlot { fresh_file, new_backup, count };
constexpr int kInterruptSlots = static_cast<int>(InterruptSlot::count);

// How a run of rmail ended.
struct Delivery {
  enum class End { exited, killed, not_started };
  End end = End::not_started;
  int number = 0;      // the exit status, or the signal that ended it
  std::string reason;  // why it could not be started
};

// Where the output of a program that the run starts goes, in the chunks it
// comes in.
class OutputSink {
 public:
  // Takes the next `size` bytes of the output.
  virtual void take(const char* data, std::size_t size) = 0;

 protected:
  ~OutputSink() = default;
};

// Who owns a file, and who else may change it.
struct Owner {
  unsigned long uid = 0;
  std::string user;  // the name of that user; empty where the password database has none
  bool shared = false;  // its group or everyone may write to it
  bool sticky = false;  // a directory where each may remove only their own entries
  bool link = false;    // `path` itself is a symbolic link, which belongs to:
  unsigned long link_uid = 0;
  std::string link_user;
};

// What became of an attempt to take on another user's identity.
struct Becoming {
  enum class End { became, unknown_user, failed };
  End end = End::failed;
  std::string user;  // the user's name, with became and failed
  std::string step;  // with failed: the call that failed; errno tells why
};

#include "platform/calls.def"

// The name `name` in the directory `dir`: the one way a path is joined.
inline std::string path_in(const std::string& dir, const std::string& name) {
  return dir + path_separator() + name;
}

}  // namespace autoreg::platform

#endif  // AUTOREG_PLATFORM_PLATFORM_H_
