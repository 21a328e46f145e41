// What the program needs of the operating system, in one neutral form. Each
// platform has its own source file beside this header; the build picks one.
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

// Puts standard input and output in binary mode where the platform has a
// text mode, so that the program's own text streams see every byte; keeps a
// standard stream that is closed from being reused by a file; and makes a
// reader leaving standard output, or a write over the file size limit, a
// failed write, not the end of the process.
void prepare_standard_streams();

// The line end that text output uses for "\n".
const char* line_end();

// Whether `fd` (a standard stream) is a terminal, where someone types.
bool is_terminal(int fd);

// The keys that end what is typed at the terminal, as a user is told them.
const char* end_of_input_keys();

// Where the manual is, as a user is told it.
const char* manual_place();

// The character that separates directory and name in a path.
char path_separator();

// The reason that messages give for a failure with errno `error`: the
// system's text, but for a file that another program holds open (EBUSY on
// Windows, where the system calls that a sharing violation), which is said
// as such, since "Permission denied" would send the reader to the wrong place.
std::string error_text(int error);

// The name `name` in the directory `dir`: the one way a path is joined.
inline std::string path_in(const std::string& dir, const std::string& name) {
  return dir + path_separator() + name;
}

// `path` as seen from the directory `dir` rather than from the current one:
// a relative path is joined to `dir`, and one that names its own place is
// left as it is; an empty path, or an empty `dir`, changes nothing. On Windows a path
// that names its drive (C:...) or a network share (two backslashes first) is whole, and
// one that begins with one backslash is taken on the drive or share of `dir`, in the
// form `dir` names it (C:, \\?\C:, \\.\C:, \\server\share, \\?\UNC\server\share),
// since it would otherwise be on the current drive.
std::string in_directory(const std::string& dir, const std::string& path);

// Whether `path` names a drive without its root (C:BIN), which the system takes
// in whatever directory the caller last stood in on that drive; never on POSIX.
bool drive_relative(const std::string& path);

// The entries of the process environment, "NAME=value" each, in order.
std::vector<std::string> environment();


// Deletes a file; false if it could not.
bool remove_file(const std::string& path);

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

// Opens for reading the regular file that `path` finally leads to through
// symbolic links, without waiting on a FIFO or device and without opening
// anything else. A link is followed only where it belongs to root, to the
// user running the program or to the owner of that file: anyone else could
// lead a privileged run to a file that they may not write themselves.
OpenFile open_for_reading(const std::string& path);

// Creates a new file for writing with the permission bits `mode`; fails,
// returning -1, if anything exists by that name already. On Windows a mode
// with no bits for the group and others gives the file an access list of
// its own, for the user running the program and the system only.
int create_new(const std::string& path, unsigned mode);

// Creates a new file as create_new() does, open for reading as well, so that
// what was written can be handed on through the same descriptor.
int create_readable(const std::string& path, unsigned mode);

// Opens for reading the file that `path` itself names, so that sync() can
// flush it, never through a symbolic link and never waiting on a FIFO or a
// device: a link, a FIFO, a device or a directory there is `not_regular`,
// left unread. On Windows, where only a file open for writing is flushed,
// it is open for writing too, and a directory or a reparse point is refused.
OpenFile open_unfollowed(const std::string& path);

// Creates a new file for writing as create_new does, to take the place of the
// file open at `model`: on Windows born with that file's access list, so that
// it is at no moment open to more users than that file (copy_attributes then
// gives it the rest); on POSIX with the permission bits 0600.
int create_like(const std::string& path, int model);

// Reads up to `size` bytes; 0 at the end, -1 on failure.
long read_some(int fd, char* buffer, std::size_t size);

// Writes all of `data`; false on failure.
bool write_all(int fd, const char* data, std::size_t size);

// Forces what was written to `fd` onto the disk; false on failure.
bool sync(int fd);

// Closes `fd`; false on failure (what was written may be lost).
bool close(int fd);

// Gives the file open at `to` what the platform lets a file carry of its own,
// taken from the file open at `from`: on POSIX its permission bits, and where
// the process may set them its owner and group and its extended attributes
// (access lists among them) where the file systems have them, and no access
// list where `from` has none, whatever the directory's default; on Windows its
// access list, its owner where the process may set it, and its hidden,
// system, archive and not-indexed attributes (a read-only file is never
// replaced, see replaceable(), so that attribute need not travel).
bool copy_attributes(int from, int to);

// Whether users other than its owner and group may read the file at `path`:
// on POSIX the read bit for others of the file a link finally leads to, or an
// entry of its access list that gives a named user or group read through the
// mask. False where that cannot be told, and on Windows, whose access lists
// say it in no one bit.
bool readable_by_everyone(const std::string& path);

// What became of an attempt to give a file a second name.
enum class Link { made, unsupported, failed };

// Gives the file `existing` the second name `name` (a hard link), which must
// not exist yet; `unsupported` where the file system has no such links or the
// two names lie on different file systems.
Link make_link(const std::string& existing, const std::string& name);

// Whether the system lets `path` be replaced: false, with errno EACCES, for a
// file marked read-only on Windows, with EPERM for one that the file
// system keeps from being changed or only lets grow (where it has such marks),
// and with EISDIR for a directory.
bool replaceable(const std::string& path);

// Whether another process holds the file `path` open, or it waits to be
// deleted until one lets go: on Windows, where such a file cannot be
// replaced or made anew (rmail's, when the run that started it was killed);
// never on POSIX, where an open file can be.
bool in_use(const std::string& path);

// The first path of rmail's command line, its directory `bin_dir` or
// `message_file`, that rmail cannot be given on this system; empty where it
// can be given both. On Windows an rmail of the ANSI code page is given a
// path that the code page cannot hold by its short (8.3) name: one whose
// volume has none, or none that the code page holds, cannot be given. Never
// on POSIX.
std::string unnameable_to_rmail(const std::string& bin_dir,
                                const std::string& message_file);

// Renames `from` over `to` in one step, so that `to` is never missing, and
// refuses a `to` that is not replaceable.
bool rename_over(const std::string& from, const std::string& to);

// Gives the file `from` the name `to`, which must not exist: fails with errno
// EEXIST where it does, and never replaces anything.
bool rename_new(const std::string& from, const std::string& to);

// Opens `path` as open_for_reading does, walking the directories on the way
// one name at a time from the root or the current directory, each opened
// without following a link that the walk did not judge by the rule above;
// the directory the walk ends in stays open in `dir` (close_directory), and
// `name` is the file's name in it. On failure nothing stays open.
OpenFile open_in_place(const std::string& path);

// Opens the directory that `path` leads to, by the walk of open_in_place
// (a link followed only by the same rule, the directory's owner taken for
// the file's), into `dir`; `not_regular` for anything but a directory.
OpenFile open_directory(const std::string& path);

// Lets go of a directory that open_in_place or open_directory opened.
void close_directory(Dir& dir);

// Tries to create the directory `name` in `dir`, which nobody but its owner
// may write to (the umask may take more away); false if it could not (it may
// exist). On POSIX it is made in the directory held open, never by a name
// looked up again.
bool make_directory_at(const Dir& dir, const std::string& name);

// Takes the current directory, opened once, by the absolute name that leads
// to it, as the place of every relative name from now on: a walk
// (open_in_place and the calls on it) goes from the root through that name,
// each directory entered without following a link, and whole_name() gives a
// relative name whole, so that what lies above the current directory is
// judged and walked as well. False, with errno, where the current directory
// has no name that leads to it. On Windows, which judges no owners, nothing
// is done.
bool take_current_directory();

// `path` whole, as a walk finds it: joined to the name that
// take_current_directory() took where it is relative; as it is otherwise.
std::string whole_name(const std::string& path);

// Creates the new file `name` in `dir` for writing, as create_like() does, to
// take the place of the file open at `model`; fails if anything exists by
// that name already.
int create_at(const Dir& dir, const std::string& name, int model);

// Gives the file `existing` in `from` the second name `name` in `to` as
// make_link does; `existing` is not followed when it is a symbolic link.
Link link_at(const Dir& from, const std::string& existing, const Dir& to,
             const std::string& name);

// Renames `from` in `from_dir` over `to` in `to_dir` in one step.
bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir,
               const std::string& to);

// Removes the name `name` from `dir` (never what a link there leads to).
bool remove_at(const Dir& dir, const std::string& name);

// The names in `dir` as list_directory gives them.
bool list_directory_at(const Dir& dir, std::vector<std::string>& names);

// Forces the names in `dir` onto the disk, as sync_directory does.
bool sync_directory_at(const Dir& dir);

// Whether `a` and `b` are the one directory.
bool same_directory(const Dir& a, const Dir& b);

// Whether `name` in `dir` is the file open at `fd` (the same file, not a
// copy), following a symbolic link there only when `follow` is set. False
// where it is missing or cannot be looked at, and on Windows when the
// system cannot tell.
bool same_file_at(const Dir& dir, const std::string& name, bool follow, int fd);

// Whether the system lets the file open at `fd` be replaced, as replaceable()
// tells of a name, without looking its name up again.
bool replaceable_open(int fd);

// Whether names in `dir` may be removed and replaced: false, with errno EPERM,
// for a directory that the file system keeps from being changed or only lets
// grow (where it has such marks), in which a new file could be made but not
// renamed into place or removed again.
bool names_replaceable(const Dir& dir);

// Whether the run may make and remove names in `dir`, as far as the
// directory's access tells (POSIX: faccessat with AT_EACCESS, so that the
// run's effective user and groups count): false, with errno, where it may
// not. True on Windows, whose access lists tell only when a name is made.
bool names_writable(const Dir& dir);

// What became of an attempt to lock a file.
enum class Lock { taken, busy, failed };

// Opens `path` for reading and writing, creating it with the permission bits
// `mode` when missing, so that it can be locked. It must be a regular file:
// never followed or created through a symbolic link, and a FIFO or device
// there is left alone (`not_regular`). On POSIX it is opened in its directory
// by the walk of open_in_place, and a file with another name (`many_names`)
// or of another owner than the user running the program or root
// (`foreign_owner`, the owner in `link_owner`) is refused before a byte of it
// is read or written. A failure leaves errno EBUSY when
// another program holds the file open and shares it with nobody (Windows).
// Programs that this one starts do not inherit the descriptor.
OpenFile open_lock_file(const std::string& path, unsigned mode);

// Takes the run's lock, an exclusive lock on the open file `fd` as a whole,
// held until `fd` is closed or the process ends, however it ends. Waits for
// another holder to let go for up to `wait_ms` milliseconds (0: not at all)
// and returns `busy` when it did not; the wait ends within a millisecond or
// two of the release. A signal that ends the
// wait early is the platform's own: it ends nothing else.
Lock lock(int fd, long wait_ms);

// Takes an exclusive lock on the `length` bytes from `offset` of the open
// file `fd`, waiting as lock() does. These locks are apart from lock()'s (they
// neither hold nor wait for it), belong to the open file like it, and go at
// its close or the end of the process. The bytes need not exist.
Lock lock_range(int fd, long long offset, long long length, long wait_ms);

// Lets go of what this open file holds of the `length` bytes from `offset`.
bool unlock_range(int fd, long long offset, long long length);

// Reads up to `size` bytes from `offset` of `fd`; 0 past the end, -1 on failure.
long read_at(int fd, long long offset, char* buffer, std::size_t size);

// Writes all of `data` at `offset` of `fd`; false on failure.
bool write_at(int fd, long long offset, const char* data, std::size_t size);

// The names in directory `dir`, "." and ".." left out; false if it cannot be read.
bool list_directory(const std::string& dir, std::vector<std::string>& names);

// Forces the names in directory `dir` onto the disk, so that a rename made
// there survives a power cut; false on failure. Where the rename itself is
// written through (Windows), there is nothing more to do.
bool sync_directory(const std::string& dir);

// The file that `path` finally leads to through the symbolic links that
// open_for_reading follows, `path` itself when it is none; the name is
// returned unresolved when a link leads nowhere or too far, or is not to be
// followed.
std::string final_target(const std::string& path);

// Has a signal that ends the run (interrupt, terminate, hang-up) first remove
// the files named for it, then end the process as it would have ended it.
// No-op where the platform has no such signals.
void catch_interruptions();

// The files that an interruption removes, a slot for each: the new file of a
// rewrite, and the new backup under its temporary name, a link or a copy
// (src/filesafe/backup.cc). `count` is
// none: it tells the platform how many there are.
enum class InterruptSlot { fresh_file, new_backup, count };
constexpr int kInterruptSlots = static_cast<int>(InterruptSlot::count);

// Names the file in `slot` that an interruption removes; an empty name
// clears the slot. Name the file before it is created.
void remove_on_interrupt(InterruptSlot slot, const std::string& path);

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

// Runs the installation's rmail from `bin_dir` to deliver `message_file`,
// open at `message_fd` for reading, to root, and waits for it. rmail is named
// the file in "-iFILE" and gets it on its standard input through
// `message_fd`, from its start, so that an rmail that reads only its standard
// input delivers the whole message too, and what it reads there is the file
// this run wrote, whatever the name has come to lead to. On Windows the file
// is flushed through `message_fd` first, which then holds it for reading
// alone, so that an rmail that shares it for reading only can open it; a
// name that the ANSI code page cannot hold goes by its short (8.3) name, and
// one without such a name is not run (see unnameable_to_rmail). rmail's
// output comes through the run. On POSIX rmail is
// started directly, without a shell; on Windows the DOS command line
// "BIN\rmail root -iFILE" goes to the command interpreter named by COMSPEC,
// whose status counts: quoted where a name holds a blank or one of the
// interpreter's operators, and not run at all (not_started, saying why)
// where a name holds a character that no quoting keeps from it.
Delivery run_rmail(const std::string& bin_dir, const std::string& message_file,
                   int message_fd, OutputSink& output);

// Whether the run has the system administrator's powers, which no owner or
// mode of a file holds back (POSIX: effective uid 0). False on Windows, where
// the program never takes on another identity.
bool runs_as_root();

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

// The owner of what `path` leads to, links followed, and of `path` itself
// where it is a link; false, with errno (ENOENT where nothing is there), where
// it cannot be told. On Windows, whose files have no such owner, always false
// with ENOSYS.
bool owner_of(const std::string& path, Owner& owner);

// What became of an attempt to take on another user's identity.
struct Becoming {
  enum class End { became, unknown_user, failed };
  End end = End::failed;
  std::string user;  // the user's name, with became and failed
  std::string step;  // with failed: the call that failed; errno tells why
};

// Takes the identity of the user `uid` for good, from the password database:
// their groups, their group and their user id, each checked, the saved ids
// too, so that nothing the process does later can take the old identity back.
// Only a run as root may. On Windows nothing is done (failed, ENOSYS).
Becoming become_user(unsigned long uid);

}  // namespace autoreg::platform

#endif  // AUTOREG_PLATFORM_PLATFORM_H_
