// The backup of a file about to be replaced, made so that the backup's name
// holds the older backup or the newer at every instant (see rewrite.h).
#ifndef AUTOREG_FILESAFE_BACKUP_H_
#define AUTOREG_FILESAFE_BACKUP_H_

#include <functional>
#include <string>

#include "platform/platform.h"

namespace autoreg {

// A file named in a directory held open.
struct Place {
  const platform::Dir* dir = nullptr;
  std::string name;

  std::string shown() const { return platform::path_in(dir->path, name); }
};

// Makes `backup` hold what the live file open at `live_fd`, named `live`,
// holds: under a new name, a second name of the live file (a copy flushed to
// the disk where the two cannot share one), which then replaces the old
// backup in one rename. The directory is not flushed here. A backup that is
// already a name of the live file is left as it is. `let_go_of_live` is
// called once the new backup exists, before that rename, to close the live
// file: some systems rename no name of a file that is held open. Prints a
// message and ends the run on failure, with the new name removed and the old
// backup in place.
void replace_backup(const Place& live, int live_fd, const Place& backup,
                    const std::function<void()>& let_go_of_live);

}  // namespace autoreg

#endif  // AUTOREG_FILESAFE_BACKUP_H_
