#include "faults/call_log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <tuple>
#include <utility>

namespace autoreg::faults {

namespace fs = std::filesystem;

namespace {

Kind kind_of(const std::string& name) {
  static const std::map<std::string, Kind> kinds{{"open-read", Kind::open},
                                                 {"open-create", Kind::open},
                                                 {"open_for_reading", Kind::open},
                                                 {"create_readable", Kind::open},
                                                 {"open_unfollowed", Kind::open},
                                                 {"open_in_place", Kind::open},
                                                 {"create_at", Kind::open},
                                                 {"open_for_appending", Kind::open},
                                                 {"open_lock_file", Kind::open},
                                                 {"read", Kind::read},
                                                 {"read_some", Kind::read},
                                                 {"pread", Kind::read},
                                                 {"read_at", Kind::read},
                                                 {"write", Kind::write},
                                                 {"write_all", Kind::write},
                                                 {"pwrite", Kind::write},
                                                 {"write_at", Kind::write},
                                                 {"fsync", Kind::sync},
                                                 {"sync", Kind::sync},
                                                 {"close", Kind::close},
                                                 {"closedir", Kind::close},
                                                 {"fchmod", Kind::attributes},
                                                 {"fchown", Kind::attributes},
                                                 {"copy_attributes", Kind::attributes},
                                                 {"flistxattr", Kind::attributes},
                                                 {"fgetxattr", Kind::attributes},
                                                 {"fsetxattr", Kind::attributes},
                                                 {"fremovexattr", Kind::attributes},
                                                 {"flock", Kind::lock},
                                                 {"lock", Kind::lock},
                                                 {"link", Kind::link},
                                                 {"link_at", Kind::link},
                                                 {"linkat", Kind::link},
                                                 {"rename", Kind::rename},
                                                 {"rename_new", Kind::rename},
                                                 {"rename_at", Kind::rename},
                                                 {"renameat", Kind::rename},
                                                 {"sync_directory", Kind::dir_sync},
                                                 {"sync_directory_at", Kind::dir_sync},
                                                 {"names_replaceable", Kind::replaceable},
                                                 {"replaceable_open", Kind::replaceable},
                                                 {"replaceable", Kind::replaceable},
                                                 {"ioctl", Kind::replaceable},
                                                 {"unlink", Kind::remove},
                                                 {"remove_file", Kind::remove}};
  auto kind = kinds.find(name);
  return kind == kinds.end() ? Kind::other : kind->second;
}

// `line` is "NAME DETAIL", as both logs give it after the number.
Call parse_call(const std::string& line) {
  Call call;
  std::size_t blank = line.find(' ');
  std::string name = line.substr(0, blank);
  call.kind = kind_of(name);
  // An open counts as creating unless its name is one of these four, so a name added to the table
  // as an open is taken to create until it is listed here too.
  call.creates = call.kind == Kind::open && name != "open-read" &&
                 name != "open_for_reading" && name != "open_unfollowed" &&
                 name != "open_in_place";
  std::string detail = blank == std::string::npos ? "" : line.substr(blank + 1);
  if (detail.compare(0, 3, "fd=") == 0) {
    call.fd = std::atoi(detail.c_str() + 3);
  }
  std::size_t arrow = detail.find(" -> ");
  // Searching from the end keeps a path whole that itself holds " => fd=". The 4 and 7 added below
  // are the lengths of the two marks: "/s/./systems => fd=5" gives the path "/s/systems" and
  // descriptor 5.
  std::size_t returned = detail.rfind(" => fd=");
  if (arrow != std::string::npos) {
    call.from = normal(detail.substr(0, arrow));
    call.path = normal(detail.substr(arrow + 4));
  } else if (returned != std::string::npos) {
    call.path = normal(detail.substr(0, returned));
    call.fd = std::atoi(detail.c_str() + returned + 7);
  } else if (call.fd < 0) {
    // Reached only without a descriptor: a detail such as "fd=5" leaves the path empty, which
    // tells annotate to look the file up by its number.
    call.path = normal(detail);
  }
  return call;
}

// A file whose loss a run must report: what it writes and later relies on.
bool is_written(const std::string& path) {
  return name_of(path) == "msg.reg" || is_fresh(path) || is_backup(path) ||
         is_new_backup(path);
}

// How each file a run writes has been treated so far.
struct Treatment {
  // Creating a path again starts its flags afresh. An entry made by a sync or close alone keeps
  // `created` false, and renamed passes over it.
  bool created = false, synced = false, closed = false;
};

// Takes the calls one at a time through see. finish then adds what is still pending to the same
// list of faults, so it is to be called once, after the last call.
class OrderCheck {
 public:
  explicit OrderCheck(std::set<std::string> directories)
      : directories_(std::move(directories)) {}

  void see(const Annotated& call) {
    const Call& c = call.call;
    switch (c.kind) {
      case Kind::open:
        opened(c.path, c.creates);
        break;
      case Kind::lock:
        locked_ = true;
        break;
      case Kind::sync:
        files_[call.file].synced = true;
        if (name_of(call.file) == "msg.reg") {
          message_flushed_ = true;
        }
        // An fsync on a directory's descriptor arrives as a sync too, so flushed is asked here as
        // well; it ignores a path that is not in directories_.
        flushed(call.file);
        break;
      case Kind::dir_sync:
        flushed(call.file);
        break;
      case Kind::close:
        files_[call.file].closed = true;
        break;
      case Kind::link:
        backup_dirs_.insert(parent(c.path));
        break;
      case Kind::rename:
        renamed(c);
        break;
      case Kind::remove:
        // The reply's copy for root, gone once delivered: a removal that
        // never reaches the disk brings it back after a crash, and with it
        // a second delivery and the password in the directory.
        if (name_of(c.path) == "msg.reg") {
          removal_dirs_.insert(parent(c.path));
        }
        break;
      default:
        break;
    }
  }

  std::vector<std::string> finish(bool delivered) {
    if (delivered && message_flushed_) {
      faults_.push_back("the message file was flushed, though it was delivered");
    }
    // A flush that no rename waits for is one too many where a later flush
    // of the same directory carries its changes as well.
    for (const auto& [dir, needed] : dir_flushes_) {
      // The last flush of a directory is exempt, as no later one could carry its changes: {true,
      // false, true} gives one fault, {true, false} none.
      for (std::size_t i = 0; i + 1 < needed.size(); ++i) {
        if (!needed[i]) {
          faults_.push_back("a flush of " + dir + " that its next flush would carry");
        }
      }
    }
    for (const std::string& dir : rename_dirs_) {
      faults_.push_back("a rename in " + dir + " was never followed by a flush of it");
    }
    for (const std::string& dir : removal_dirs_) {
      faults_.push_back("the removal of msg.reg in " + dir +
                        " was never followed by a flush of it");
    }
    if (!locked_) {
      faults_.push_back("the lock was never taken");
    }
    return faults_;
  }

  int copies() const { return copies_; }
  int fresh_renames() const { return fresh_renames_; }
  int flushes() const {
    int files = 0;
    for (const auto& [path, treatment] : files_) {
      // Directories are left out because each of their flushes is in dir_flush_count_ already. A
      // file counts once, however often it was synced.
      files += treatment.synced && !directories_.count(path) ? 1 : 0;
    }
    return files + dir_flush_count_;
  }

 private:
  // Gives "/s" for "/s/systems". The directory has to stand in directories_ in the same form,
  // without a closing slash, or no flush is matched to it.
  static std::string parent(const std::string& path) {
    return fs::path(path).parent_path().lexically_normal().string();
  }

  void opened(const std::string& path, bool creates) {
    if (name_of(path) == "msg.reg" && !locked_) {
      faults_.push_back("the message file was opened before the lock was taken");
    }
    // Looking into a file that is there already makes nothing new.
    if (!creates) {
      return;
    }
    if (is_written(path)) {
      files_[path] = Treatment{true, false, false};
    }
    if (is_backup(path) || is_new_backup(path)) {
      ++copies_;
      backup_dirs_.insert(parent(path));
    }
  }

  void flushed(const std::string& dir) {
    if (directories_.count(dir)) {
      // The two sets have to be read before the erasures below. A pending rename alone gives
      // false, which finish lets pass for the last flush and a later call of renamed may still
      // turn true.
      dir_flushes_[dir].push_back(backup_dirs_.count(dir) > 0 ||
                                  removal_dirs_.count(dir) > 0);
      flushed_since_rename_.insert(dir);
      ++dir_flush_count_;
      rename_dirs_.erase(dir);
      backup_dirs_.erase(dir);
      removal_dirs_.erase(dir);
    }
  }

  void renamed(const Call& c) {
    if (!locked_) {
      faults_.push_back("a rename came before the lock was taken: " + c.path);
    }
    // A rename relies on its own source and on the backup copies created so far, so these must be
    // synced and closed by now. reported_ is asked last: a path enters it only together with a
    // fault, and later renames do not report it again.
    for (const auto& [path, treatment] : files_) {
      bool relied_on = path == c.from || is_backup(path);
      if (relied_on && treatment.created && !(treatment.synced && treatment.closed) &&
          reported_.insert(path).second) {
        faults_.push_back(path + " was not flushed and closed before " +
                          (path == c.from ? "its rename" : "the rename of " + c.from));
      }
    }
    // A new backup taking the backup's name is part of making the backup:
    // the flush it waits for is the one before the rename of the new file.
    if (is_new_backup(c.from)) {
      backup_dirs_.insert(parent(c.path));
      return;
    }
    for (const std::string& dir : backup_dirs_) {
      faults_.push_back("a backup in " + dir + " was not flushed before the rename of " +
                        c.from);
    }
    backup_dirs_.clear();
    if (is_fresh(c.from)) {
      ++fresh_renames_;
      // The flush just before a new file's rename is the protocol's own, even
      // where the backup was a name of the live file already and none was made.
      for (const std::string& dir : flushed_since_rename_) {
        // back() has an entry to give, since flushed adds to both containers together. Only the
        // latest flush is credited: two flushes of "/s" with nothing pending before this rename
        // give {false, true}, and finish reports the first.
        dir_flushes_[dir].back() = true;
      }
      flushed_since_rename_.clear();
    }
    // One flush can serve twice: where the next file's backup is made in this directory before it,
    // the flush settles both this rename and that backup.
    if (is_config(c.path)) {
      rename_dirs_.insert(parent(c.path));
    }
  }

  std::set<std::string> directories_;
  std::map<std::string, Treatment> files_;
  std::set<std::string> rename_dirs_, backup_dirs_, removal_dirs_, reported_,
      flushed_since_rename_;
  std::vector<std::string> faults_;
  // For each directory, whether each of its flushes came before a rename
  // that relied on it.
  std::map<std::string, std::vector<bool>> dir_flushes_;
  bool locked_ = false, message_flushed_ = false;
  int copies_ = 0, fresh_renames_ = 0, dir_flush_count_ = 0;
};

}  // namespace

// Works on the text alone: "/s/./a/../b" becomes "/s/b" without asking the disk, so symbolic links
// are not resolved. An empty path stays empty.
std::string normal(const std::string& path) {
  return fs::path(path).lexically_normal().string();
}

std::string name_of(const std::string& path) {
  return fs::path(path).filename().string();
}

bool is_config(const std::string& path) {
  std::string name = name_of(path);
  return std::find(std::begin(kConfigFiles), std::end(kConfigFiles), name) !=
         std::end(kConfigFiles);
}

bool is_backup(const std::string& path) {
  std::string name = name_of(path);
  // The length is tested first because size() - 4 would wrap for a shorter name and compare would
  // throw. It also keeps a bare ".bak" from counting.
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0;
}

// The whole name has to match: "perms.bak.new-12" does, "perms.bak.new-" does not.
bool is_new_backup(const std::string& path) {
  static const std::regex fresh("(systems|perms|domain)\\.bak\\.new-[0-9]+");
  return std::regex_match(name_of(path), fresh);
}

// "perms.bak.new-12" fails here, because ".new-" has to follow the first word directly, so no name
// is both a new file and a new backup.
bool is_fresh(const std::string& path) {
  static const std::regex fresh("(systems|perms|domain)\\.new-[0-9]+");
  return std::regex_match(name_of(path), fresh);
}

std::vector<Annotated> annotate(const std::vector<std::string>& lines) {
  std::vector<Annotated> calls;
  std::map<int, std::pair<std::string, bool>> open_files;
  for (const std::string& line : lines) {
    Call call = parse_call(line);
    std::string file = call.path;
    bool created = call.creates;
    if (call.kind == Kind::open) {
      open_files[call.fd] = {call.path, call.creates};
    } else if (call.fd >= 0 && !call.path.empty()) {
      // A descriptor given for something else than a file (a directory held
      // only to find names in): the number no longer stands for the file
      // that had it before, which a close the log does not see let go.
      open_files.erase(call.fd);
    } else if (call.fd >= 0 && open_files.count(call.fd)) {
      // Only `file` and `created` are filled in; call.path stays empty. The lookup has to come
      // before the erasure for a close, or the close itself would have no file.
      std::tie(file, created) = open_files[call.fd];
    }
    if (call.kind == Kind::close) {
      open_files.erase(call.fd);
    }
    // Once rmail has been handed the message, closing it loses nothing.
    if (line.compare(0, 12, "posix_spawn ") == 0 ||
        line.compare(0, 10, "run_rmail ") == 0) {
      // Only the table changes: calls annotated earlier keep their flag, while a later close of
      // msg.reg gets false, so strict does not demand that its failure be reported.
      for (auto& [fd, opened] : open_files) {
        opened.second = opened.second && name_of(opened.first) != "msg.reg";
      }
    }
    calls.push_back({line, call, file, created});
  }
  return calls;
}

bool strict(const Annotated& call, const std::set<std::string>& directories) {
  // A name that rmail cannot be given would have it look for another file.
  if (call.line.compare(0, 20, "unnameable_to_rmail ") == 0) {
    return true;
  }
  bool directory = directories.count(call.file) > 0;
  switch (call.call.kind) {
    case Kind::sync:
    case Kind::dir_sync:
    case Kind::replaceable:
      return true;
    case Kind::close:
      // Closing a file only looked into, or a directory only listed, loses
      // nothing.
      if (call.line.compare(0, 9, "closedir ") == 0) {
        return false;
      }
      return (is_written(call.file) && call.file_created) || directory;
    case Kind::write:
    case Kind::attributes:
      return is_written(call.file);
    default:
      return false;
  }
}

Order check_order(const std::vector<Annotated>& calls,
                  const std::set<std::string>& directories, bool delivered) {
  OrderCheck order(directories);
  for (const Annotated& call : calls) {
    order.see(call);
  }
  // Has to follow the last call, since only then is a change without a later flush a fault.
  std::vector<std::string> faults = order.finish(delivered);
  return {faults, order.copies(), order.fresh_renames(), order.flushes()};
}

}  // namespace autoreg::faults
