#include "filesafe/rewrite.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "filesafe/backup.h"
#include "filesafe/durable.h"
#include "filesafe/leftovers.h"
#include "filesafe/opened.h"
#include "filesafe/text_scan.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

// Tries a few names in case a guess collides with a file left by a crash.
constexpr int kNameTries = 16;

std::string name_of(const std::string& path) {
  std::size_t at = path.rfind(platform::path_separator());
  return at == std::string::npos ? path : path.substr(at + 1);
}

[[noreturn]] void cannot_replace(const std::string& name) {
  fail(1, "?Can not replace: %s\n", about(name).c_str());
}

// The directory `path` names, held to the end of the run; one that cannot be
// opened ends it.
const platform::Dir& held_directory(const std::string& path) {
  platform::OpenFile dir = platform::open_directory(path);
  refuse_unfit(path, dir);
  if (dir.outcome != platform::Opened::file) {
    cannot_replace(path);
  }
  return hold_directory(dir.dir);
}

// The open pair of an edit: the live file read, the fresh file written. Until
// the fresh file is put in place, leaving by any road, an error or an
// exception, closes both and removes the fresh file.
class EditFiles {
 public:
  EditFiles() = default;
  EditFiles(const EditFiles&) = delete;
  EditFiles& operator=(const EditFiles&) = delete;

  ~EditFiles() {
    close_both();
    if (!fresh_.name.empty()) {
      remove_made(*fresh_.dir, fresh_.name);
      platform::remove_on_interrupt(platform::InterruptSlot::fresh_file, "");
    }
  }

  // Opens the file that `live` leads to; one that must not be rewritten ends
  // the run.
  bool open_live(const std::string& live) {
    platform::OpenFile file = platform::open_in_place(live);
    refuse_unfit(live, file);
    in_ = file.fd;
    if (in_ >= 0) {
      live_ = {&hold_directory(file.dir), file.name};
      shown_ = file.path;
    }
    return in_ >= 0;
  }

  // Creates the fresh file beside the live one under a new random name.
  bool create_fresh() {
    for (int i = 0; i < kNameTries && out_ < 0; ++i) {
      Place fresh{live_.dir, new_name_for(live_.name)};
      // Named for removal before it exists, so that no instant is uncovered.
      platform::remove_on_interrupt(platform::InterruptSlot::fresh_file, fresh.shown());
      out_ = platform::create_at(*fresh.dir, fresh.name, in_);
      if (out_ >= 0) {
        fresh_ = fresh;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (out_ < 0) {
      platform::remove_on_interrupt(platform::InterruptSlot::fresh_file, "");
    }
    return out_ >= 0;
  }

  // The file rewritten, where the live file's links lead.
  const Place& live() const { return live_; }
  const std::string& shown() const { return shown_; }
  int in() const { return in_; }
  int out() const { return out_; }
  const Place& fresh() const { return fresh_; }

  // Closes the live file; false if that failed.
  bool close_live() { return close_one(in_); }

  // Closes the fresh file; false if what was written may be lost.
  bool close_fresh() { return close_one(out_); }

  // The fresh file has been put in place: it is no longer ours to remove.
  void keep_fresh() {
    platform::remove_on_interrupt(platform::InterruptSlot::fresh_file, "");
    fresh_.name.clear();
  }

 private:
  static bool close_one(int& fd) {
    bool ok = platform::close(fd);
    fd = -1;
    return ok;
  }

  void close_both() {
    if (in_ >= 0) {
      close_one(in_);
    }
    if (out_ >= 0) {
      close_one(out_);
    }
  }

  Place live_;
  Place fresh_;
  std::string shown_;
  int in_ = -1;
  int out_ = -1;
};

// Ends the run where the file that `live` leads to is one that the run
// writes under another name: rewriting it would destroy what that name
// keeps. The live file's own backup may be a second name of it (a run that
// ended between its backup and its rename leaves them so), but never where
// the live name leads to the backup's name itself.
void refuse_own(const std::string& live, const Place& target, int fd, const Place& backup,
                const std::vector<OwnFile>& own_files) {
  for (const OwnFile& own : own_files) {
    if (own.name == name_of(live) ||
        !platform::same_file_at(*backup.dir, own.name, own.live, fd)) {
      continue;
    }
    bool backup_itself =
        target.name == backup.name && platform::same_directory(*target.dir, *backup.dir);
    if (own.name != backup.name || backup_itself) {
      fail(1, "?Will not rewrite %s: it leads to %s, which the run itself writes\n",
           live.c_str(), Place{backup.dir, own.name}.shown().c_str());
    }
  }
}

// Refuses, before anything is made, what the system would keep from being
// replaced: a new file made in a directory that only grows could be neither
// renamed into place nor removed again.
void refuse_unreplaceable(const std::string& shown, const Place& target, int fd,
                          const Place& backup) {
  for (const platform::Dir* dir : {target.dir, backup.dir}) {
    if (!platform::names_replaceable(*dir)) {
      cannot_replace(dir->path);
    }
  }
  // A backup that cannot be replaced is found out at its rename, which
  // leaves it as it was.
  if (!platform::replaceable_open(fd)) {
    cannot_replace(shown);
  }
}

// Makes the backup, then renames the fresh file over the live one. The live
// file is never missing, and the backup's name holds the older or the newer
// backup at every instant.
void put_in_place(const std::string& live, EditFiles& files, const Place& backup) {
  replace_backup(files.live(), files.in(), backup, [&] {
    if (!files.close_live()) {
      fail(1, "?Can not read: %s\n", about(live).c_str());
    }
    // Where another program holds the file or its backup (an editor, even
    // one that shares it, on Windows), the renames below would fail halfway:
    // found out now that the run holds neither, before the backup is replaced.
    for (const std::string& name : {files.shown(), backup.shown()}) {
      if (!platform::replaceable(name)) {
        cannot_replace(name);
      }
    }
  });
  // Whatever a power cut loses, the new file must not be on the disk
  // without the backup. The same flush carries the renames made there before.
  if (!flush_directory(*backup.dir)) {
    fail(1, "?Can not write: %s\n", about(backup.dir->path).c_str());
  }
  const Place& fresh = files.fresh();
  if (!platform::rename_at(*fresh.dir, fresh.name, *files.live().dir,
                           files.live().name)) {
    cannot_replace(files.shown());
  }
  // Flushed by the next rewrite's backup, or at the end of the run.
  note_change_in(*files.live().dir);
}

// Ends the run where `text` is UTF-16, of which the reader gives no lines.
void refuse_utf16(const std::string& live, TextReader& text) {
  if (text.utf16()) {
    fail(1, "?Can not rewrite %s: it is UTF-16 text; save it as plain text\n",
         live.c_str());
  }
}

// Ends the run where the text of `live`, read to its end, holds what a
// rewrite would lose.
void refuse_lost_text(const std::string& live, bool after_ctrl_z, bool lone_cr) {
  // The text ends at a Ctrl-Z; what stands after one would be cut off.
  if (after_ctrl_z) {
    fail(1, "?Can not rewrite %s: it holds text after a Ctrl-Z\n", live.c_str());
  }
  // Dropped, a carriage return that ends no line would join two lines, or
  // two entries, into one.
  if (lone_cr) {
    fail(1, "?Can not rewrite %s: it holds a carriage return that ends no line\n",
         live.c_str());
  }
}

void refuse_lost_text(const std::string& live, TextReader& text) {
  bool after_ctrl_z = text.text_after_ctrl_z();
  refuse_lost_text(live, after_ctrl_z, text.lone_carriage_return());
}

// A file opened to be looked at, closed on every road out.
class OpenForCheck {
 public:
  explicit OpenForCheck(int fd) : fd_(fd) {}
  OpenForCheck(const OpenForCheck&) = delete;
  OpenForCheck& operator=(const OpenForCheck&) = delete;
  ~OpenForCheck() {
    if (fd_ >= 0) {
      platform::close(fd_);
    }
  }

  // Closes it now; false if that failed.
  bool close() {
    bool ok = platform::close(fd_);
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

// The text of the file open at `fd` from its start, as an editor saved it,
// without moving the file's offset.
class TextFromStart {
 public:
  explicit TextFromStart(int fd)
      : text_(
            [this, fd](char* buffer, std::size_t size) {
              long got = platform::read_at(fd, offset_, buffer, size);
              offset_ += got > 0 ? got : 0;
              return got;
            },
            TextStart::from_editor) {}

  TextReader& text() { return text_; }

 private:
  long long offset_ = 0;
  TextReader text_;
};

// Whether `done` finds, in the text of the file open at `fd`, that it holds
// the change; false too where the text cannot be read to that point.
bool holds_change(int fd, const Done& done) {
  TextFromStart file(fd);
  return done(file.text()) && !file.text().failed();
}

// Ends the run where the text of `live`, open at `fd`, is what a rewrite
// would refuse, as `scan` found it.
void check_text(const std::string& live, int fd, const TextScan& scan) {
  TextFromStart file(fd);
  refuse_utf16(live, file.text());
  refuse_lost_text(live, scan.after_ctrl_z, scan.lone_cr);
  if (scan.failed) {
    fail(1, "?Can not read: %s\n", about(live, platform::error_text(scan.error)).c_str());
  }
}

// Runs `edit` from the live file into the fresh one, and ends the run on any
// failure of either.
void write_fresh(const std::string& live, EditFiles& files, const Edit& edit) {
  int in = files.in();
  int out = files.out();
  TextReader old_file(
      [in](char* buffer, std::size_t size) {
        return platform::read_some(in, buffer, size);
      },
      TextStart::from_editor);
  TextWriter new_file(
      [out](const char* data, std::size_t size) {
        return platform::write_all(out, data, size);
      },
      platform::line_end());
  refuse_utf16(live, old_file);
  // The editor that put it there looks for it there.
  if (old_file.began_with_bom()) {
    new_file.put(kUtf8Bom);
  }
  edit(old_file, new_file);
  refuse_lost_text(live, old_file);
  Steps reading;
  reading.check(!old_file.failed());
  Steps writing;
  writing.check(new_file.flush());
  writing.check(platform::sync(out));
  writing.check(files.close_fresh());
  if (!reading.ok) {
    fail(1, "?Can not read: %s\n", about(live, reading.reason).c_str());
  }
  if (!writing.ok) {
    fail(1, "?Can not write: %s\n", about(files.fresh().shown(), writing.reason).c_str());
  }
}

}  // namespace

void rewrite_with_backup(const std::string& live, const std::string& backup,
                         const Edit& edit, const std::vector<OwnFile>& own_files) {
  // A link stays a link: the file it leads to is the one rewritten.
  EditFiles files;
  if (!files.open_live(live)) {
    fail(1, "?Can not open: %s\n", about(live).c_str());
  }
  Place backup_place{&held_directory(directory_of(backup)), name_of(backup)};
  refuse_own(live, files.live(), files.in(), backup_place, own_files);
  refuse_unreplaceable(files.shown(), files.live(), files.in(), backup_place);
  if (!files.create_fresh()) {
    fail(1, "?Can not create a file beside %s\n", about(live).c_str());
  }
  Steps preparing;
  preparing.check(platform::copy_attributes(files.in(), files.out()));
  if (!preparing.ok) {
    fail(1, "?Can not give %s the owner and permissions of %s\n",
         files.fresh().shown().c_str(), about(live, preparing.reason).c_str());
  }
  write_fresh(live, files, edit);
  put_in_place(live, files, backup_place);
  files.keep_fresh();
}

bool check_rewritable(const std::string& live, const std::string& backup,
                      const std::vector<OwnFile>& own_files, const std::string& mark,
                      const Done& done) {
  platform::OpenFile file = platform::open_in_place(live);
  refuse_unfit(live, file);
  if (file.fd < 0) {
    fail(1, "?Can not open: %s\n", about(live).c_str());
  }
  OpenForCheck held(file.fd);
  // Read once in bulk; line by line only where the file may hold the change.
  TextScan scan = scan_file(file.fd, mark);
  if (!scan.failed && scan.holds_mark && holds_change(file.fd, done)) {
    return true;
  }
  Place target{&hold_directory(file.dir), file.name};
  Place backup_place{&held_directory(directory_of(backup)), name_of(backup)};
  refuse_own(live, target, file.fd, backup_place, own_files);
  refuse_unreplaceable(file.path, target, file.fd, backup_place);
  if (!platform::names_writable(*target.dir)) {
    fail(1, "?Can not create a file beside %s\n", about(live).c_str());
  }
  check_text(live, file.fd, scan);
  if (!platform::same_directory(*target.dir, *backup_place.dir) &&
      !platform::names_writable(*backup_place.dir)) {
    cannot_replace(backup_place.shown());
  }
  if (!held.close()) {
    fail(1, "?Can not read: %s\n", about(live).c_str());
  }
  // Asked once the file is closed: on Windows the run's own hold would count.
  for (const std::string& name : {file.path, backup_place.shown()}) {
    if (!platform::replaceable(name)) {
      cannot_replace(name);
    }
  }
  return false;
}

}  // namespace autoreg
