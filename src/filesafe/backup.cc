#include "filesafe/backup.h"

#include <cerrno>

#include "common/console.h"
#include "filesafe/leftovers.h"

namespace autoreg {

namespace {

// Tries a few names in case a guess collides with a file left by a crash.
constexpr int kNameTries = 16;

[[noreturn]] void cannot_replace(const std::string& name) {
  fail(1, "?Can not replace: %s\n", about(name).c_str());
}

// The new backup under its own name: removed on every road out, an
// interruption among them, until it has taken the backup's name.
class NewBackup {
 public:
  explicit NewBackup(const Place& backup) : backup_(backup) {}
  NewBackup(const NewBackup&) = delete;
  NewBackup& operator=(const NewBackup&) = delete;

  ~NewBackup() {
    if (made_) {
      remove_made(*place_.dir, place_.name);
    }
    platform::remove_on_interrupt(platform::InterruptSlot::new_backup, "");
  }

  // Names the next candidate; named for removal before it exists, so that no
  // instant is uncovered.
  const Place& next_name() {
    place_ = {backup_.dir, new_name_for(backup_.name)};
    platform::remove_on_interrupt(platform::InterruptSlot::new_backup, place_.shown());
    return place_;
  }

  void made() { made_ = true; }

  // Puts the new backup in the old one's place. Where the two were names of
  // one file already (the backup became a name of the live file since it was
  // looked at), the rename leaves both names: the new one goes.
  void rename_over_backup() {
    if (!platform::rename_at(*place_.dir, place_.name, *backup_.dir, backup_.name)) {
      cannot_replace(backup_.shown());
    }
    made_ = false;
    platform::remove_at(*place_.dir, place_.name);
  }

 private:
  Place backup_;
  Place place_;
  bool made_ = false;
};

// Copies the content of the file open at `from` into the new file `to`, on
// the disk when it returns; false, with errno, if that failed.
bool copy_into(int from, const Place& to, NewBackup& backup) {
  int out = platform::create_at(*to.dir, to.name, from);
  if (out < 0) {
    return false;
  }
  backup.made();
  Steps copying;
  copying.check(platform::copy_attributes(from, out));
  char buffer[64 * 1024];
  long long offset = 0;
  long got = 0;
  while (copying.ok &&
         (got = platform::read_at(from, offset, buffer, sizeof buffer)) > 0) {
    copying.check(platform::write_all(out, buffer, static_cast<std::size_t>(got)));
    offset += got;
  }
  copying.check(got == 0);
  copying.check(platform::sync(out));
  copying.check(platform::close(out));
  errno = copying.ok ? 0 : copying.error;
  return copying.ok;
}

// Makes the new backup a second name of the live file, or a copy of it;
// false, with errno EEXIST, where the name was taken, to try another.
bool make_new_backup(const Place& live, int live_fd, const Place& to, NewBackup& backup,
                     const std::function<void()>& let_go_of_live) {
  switch (platform::link_at(*live.dir, live.name, *to.dir, to.name)) {
    case platform::Link::made:
      backup.made();
      // The live name may have been given to another file since it was opened.
      errno = 0;
      if (!platform::same_file_at(*to.dir, to.name, false, live_fd)) {
        int error = errno ? errno : EPERM;
        // Closed first: a name of a file held open may not be removable.
        let_go_of_live();
        errno = error;
        cannot_replace(live.shown());
      }
      return true;
    case platform::Link::unsupported:
      if (copy_into(live_fd, to, backup)) {
        return true;
      }
      break;
    case platform::Link::failed:
      // Another program holds the live file so that a name made for it could
      // not be removed again (Windows): none was made.
      if (errno == EBUSY) {
        cannot_replace(live.shown());
      }
      break;
  }
  return false;
}

}  // namespace

void replace_backup(const Place& live, int live_fd, const Place& backup,
                    const std::function<void()>& let_go_of_live) {
  // Where a run ended between its backup and its rename, the backup is a name
  // of the live file already, and stays one.
  if (platform::same_file_at(*backup.dir, backup.name, false, live_fd)) {
    let_go_of_live();
    return;
  }
  NewBackup fresh(backup);
  for (int i = 0; i < kNameTries; ++i) {
    if (make_new_backup(live, live_fd, fresh.next_name(), fresh, let_go_of_live)) {
      let_go_of_live();
      fresh.rename_over_backup();
      return;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  cannot_replace(backup.shown());
}

}  // namespace autoreg
