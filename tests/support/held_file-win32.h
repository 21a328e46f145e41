// A file held open, as a virus scanner or a backup holds one for a moment
// without sharing it: while it is held so, no other open, removal or rename
// of it succeeds. The handle is the test's own; programs it starts do not inherit it.
#ifndef AUTOREG_TESTS_SUPPORT_HELD_FILE_WIN32_H_
#define AUTOREG_TESTS_SUPPORT_HELD_FILE_WIN32_H_

#include <windows.h>

#include <filesystem>
#include <string>

namespace autoreg::testing {

class HeldFile {
 public:
  // Holds the existing file `path` (UTF-8), sharing it as `sharing` says: with
  // nobody, or as an editor that shows a file shares it (FILE_SHARE_READ,
  // FILE_SHARE_WRITE and FILE_SHARE_DELETE), which still keeps a rename
  // over it from working, and a removal of it from taking effect at once.
  explicit HeldFile(const std::string& path, DWORD sharing = 0)
      : handle_(CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_READ,
                            sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {}
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

  void release() {
    if (held()) {
      CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_HELD_FILE_WIN32_H_
