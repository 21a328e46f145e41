// What a run of root's trusts while it stays root (settings/identity.h): on
// an installation of root's, only files that root alone may change.
#ifndef AUTOREG_SETTINGS_TRUST_H_
#define AUTOREG_SETTINGS_TRUST_H_

#include <set>
#include <string>

namespace autoreg {

// What a run of root's over an installation of root's has found to be root's
// alone, so that a directory on the way to several files is looked at once.
class TrustedFiles {
 public:
  // Ends the run with a message unless what `path` leads to belongs to root,
  // and no one else may write to it, nor to any directory on the way to it or
  // to where its links lead (a directory where each may remove only their
  // own entries may be written by others), and every link on the way is
  // root's. A relative `path` is judged by its whole name, from the root.
  // Where `path` does not exist, its nearest existing directory, where it
  // would be made, is judged in its place.
  void refuse_untrusted(const std::string& path);

 private:
  void refuse_untrusted_way(const std::string& path);
  std::string nearest_existing(const std::string& path) const;
  // A whole name as the caller gave it: relative where its name was.
  std::string as_given(const std::string& at) const;

  std::set<std::string> checked_;        // as a file the run trusts
  std::set<std::string> checked_above_;  // as a directory on the way
  std::string given_from_;  // what whole_name() put before the name being judged
};

}  // namespace autoreg

#endif  // AUTOREG_SETTINGS_TRUST_H_
