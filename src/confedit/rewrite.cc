#include "confedit/rewrite.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/durable.h"
#include "common/trace.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace autoreg {

namespace {

// Tries a few names in case a guess collides with a file left by a crash.
constexpr int kNameTries = 16;

// A fresh file is "<live>.new-" and twenty decimal digits: always the same
// length, so that a name that fits the system's limit once always fits.
const char* const kFreshInfix = ".new-";
constexpr int kFreshDigits = 20;

std::string random_digits() {
  std::random_device source;
  std::uint64_t value = (std::uint64_t{source()} << 32) ^ source();
  char digits[kFreshDigits + 1];
  std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(value));
  return digits;
}

std::string name_of(const std::string& path) {
  std::size_t at = path.rfind(platform::path_separator());
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Makes the names beside `path` durable, or ends the run saying so.
void flush_directory_or_fail(const std::string& path) {
  if (!flush_directory_of(path)) {
    fail(1, "?Can not write: %s\n", about(directory_of(path)).c_str());
  }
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
    if (!fresh_.empty()) {
      platform::remove_file(fresh_);
      platform::remove_on_interrupt(platform::InterruptSlot::fresh_file, "");
    }
  }

  // Opens the file that `live` leads to; one that must not be rewritten ends
  // the run.
  bool open_live(const std::string& live) {
    platform::OpenFile file = platform::open_for_reading(live);
    refuse_unfit(live, file);
    live_ = file.path;
    in_ = file.fd;
    return in_ >= 0;
  }

  // Creates the fresh file beside the live one under a new random name. The
  // exclusive create, not the name, is what makes the file ours; the name
  // only has to be unlikely to meet a file left by a crash.
  bool create_fresh() {
    for (int i = 0; i < kNameTries && out_ < 0; ++i) {
      std::string name = live_ + kFreshInfix + random_digits();
      // Named for removal before it exists, so that no instant is uncovered.
      platform::remove_on_interrupt(platform::InterruptSlot::fresh_file, name);
      out_ = platform::create_like(name, in_);
      if (out_ >= 0) {
        fresh_ = name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (out_ < 0) {
      platform::remove_on_interrupt(platform::InterruptSlot::fresh_file, "");
    }
    return out_ >= 0;
  }

  // The file rewritten: where the live file's links lead.
  const std::string& live() const { return live_; }
  int in() const { return in_; }
  int out() const { return out_; }
  const std::string& fresh() const { return fresh_; }

  // Closes the live file; false if that failed.
  bool close_live() { return close_one(in_); }

  // Closes the fresh file; false if what was written may be lost.
  bool close_fresh() { return close_one(out_); }

  // The fresh file has been put in place: it is no longer ours to remove.
  void keep_fresh() {
    platform::remove_on_interrupt(platform::InterruptSlot::fresh_file, "");
    fresh_.clear();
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

  std::string live_;
  std::string fresh_;
  int in_ = -1;
  int out_ = -1;
};

[[noreturn]] void cannot_replace(const std::string& name) {
  fail(1, "?Can not replace: %s\n", about(name).c_str());
}

// Copies the content of `from` into the new file `to`, on the disk when it
// returns; on failure `to` is removed again.
bool copy_content(const std::string& from, const std::string& to) {
  int in = platform::open_for_reading(from).fd;
  if (in < 0) {
    return false;
  }
  platform::remove_on_interrupt(platform::InterruptSlot::backup_copy, to);
  int out = platform::create_new(to, 0600);
  Steps copying;
  copying.check(out >= 0 && platform::copy_attributes(in, out));
  char buffer[64 * 1024];
  long got = 0;
  while (copying.ok && (got = platform::read_some(in, buffer, sizeof buffer)) > 0) {
    copying.check(platform::write_all(out, buffer, static_cast<std::size_t>(got)));
  }
  copying.check(got == 0);
  copying.check(out < 0 || platform::sync(out));
  copying.check(out < 0 || platform::close(out));
  copying.check(platform::close(in));
  if (!copying.ok && out >= 0) {
    platform::remove_file(to);
  }
  platform::remove_on_interrupt(platform::InterruptSlot::backup_copy, "");
  errno = copying.ok ? 0 : copying.error;
  return copying.ok;
}

// Makes the backup a second name of the live file's content (a copy where the
// file system has no links), then renames the fresh file over the live one.
// The live file is never missing: the one instant without a backup comes
// while the live file still holds what the backup is about to.
void put_in_place(const std::string& fresh, const std::string& live,
                  const std::string& backup) {
  for (const std::string* name : {&live, &backup}) {
    if (!platform::replaceable(*name)) {
      cannot_replace(*name);
    }
  }
  if (!platform::remove_file(backup) && errno != ENOENT) {
    cannot_replace(backup);
  }
  switch (platform::make_link(live, backup)) {
    case platform::Link::made:
      break;
    case platform::Link::unsupported:
      if (!copy_content(live, backup)) {
        cannot_replace(backup);
      }
      break;
    case platform::Link::failed:
      cannot_replace(backup);
  }
  // Whatever a power cut loses, the new file must not be on the disk
  // without the backup. The same flush carries the renames made there before.
  flush_directory_or_fail(backup);
  if (!platform::rename_over(fresh, live)) {
    cannot_replace(live);
  }
  // Flushed by the next rewrite's backup, or at the end of the run.
  note_change_beside(live);
}

}  // namespace

void rewrite_with_backup(const std::string& live, const std::string& backup,
                         const Edit& edit) {
  // A link stays a link: the file it leads to is the one rewritten.
  EditFiles files;
  if (!files.open_live(live)) {
    fail(1, "?Can not open: %s\n", about(live).c_str());
  }
  std::string target = files.live();
  if (!files.create_fresh()) {
    fail(1, "?Can not create a file beside %s\n", about(live).c_str());
  }
  Steps preparing;
  preparing.check(platform::copy_attributes(files.in(), files.out()));
  if (!preparing.ok) {
    fail(1, "?Can not give %s the owner and permissions of %s\n", files.fresh().c_str(),
         about(live, preparing.reason).c_str());
  }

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
  if (old_file.utf16()) {
    fail(1, "?Can not rewrite %s: it is UTF-16 text; save it as plain text\n",
         live.c_str());
  }
  // The editor that put it there looks for it there.
  if (old_file.began_with_bom()) {
    new_file.put(kUtf8Bom);
  }
  edit(old_file, new_file);
  // The text ends at a Ctrl-Z; what stands after one would be cut off.
  if (old_file.text_after_ctrl_z()) {
    fail(1, "?Can not rewrite %s: it holds text after a Ctrl-Z\n", live.c_str());
  }
  // Dropped, a carriage return that ends no line would join two lines, or
  // two entries, into one.
  if (old_file.lone_carriage_return()) {
    fail(1, "?Can not rewrite %s: it holds a carriage return that ends no line\n",
         live.c_str());
  }

  Steps reading;
  reading.check(!old_file.failed());
  reading.check(files.close_live());
  Steps writing;
  writing.check(new_file.flush());
  writing.check(platform::sync(out));
  writing.check(files.close_fresh());
  if (!reading.ok) {
    fail(1, "?Can not read: %s\n", about(live, reading.reason).c_str());
  }
  if (!writing.ok) {
    fail(1, "?Can not write: %s\n", about(files.fresh(), writing.reason).c_str());
  }
  put_in_place(files.fresh(), target, backup);
  files.keep_fresh();
}

namespace {

// The directories and names beside which new files are made for `live_files`.
std::vector<std::pair<std::string, std::string>> fresh_file_places(
    const std::vector<std::string>& live_files) {
  std::set<std::pair<std::string, std::string>> places;
  for (const std::string& live : live_files) {
    places.emplace(directory_of(live), name_of(live));
    std::string target = platform::final_target(live);
    places.emplace(directory_of(target), name_of(target));
  }
  return {places.begin(), places.end()};
}

}  // namespace

bool is_leftover(const std::string& entry, const std::string& base) {
  std::string prefix = base + kFreshInfix;
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return entry.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

void remove_leftovers(const std::vector<std::string>& live_files) {
  for (const auto& [dir, base] : fresh_file_places(live_files)) {
    std::vector<std::string> entries;
    platform::list_directory(dir, entries);
    for (const std::string& entry : entries) {
      if (!is_leftover(entry, base)) {
        continue;
      }
      std::string path = platform::path_in(dir, entry);
      if (platform::remove_file(path)) {
        trace(kTraceLevel, "removed leftover %s\n", path.c_str());
      } else if (errno != ENOENT) {
        // Said each run it stays, so that someone looks at it.
        say("warning: can not remove %s, left by an earlier run\n", about(path).c_str());
      }
    }
  }
}

}  // namespace autoreg
