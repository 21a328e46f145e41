// A file held open without sharing, as a virus scanner or a backup holds one
// for a moment: while it is held, no other open, removal or rename of it
// succeeds. The handle is the test's own; programs it starts do not inherit it.
#ifndef AUTOREG_TESTS_SUPPORT_HELD_FILE_WIN32_H_
#define AUTOREG_TESTS_SUPPORT_HELD_FILE_WIN32_H_

#include <windows.h>

#include <filesystem>
#include <string>

namespace autoreg::testing {

class HeldFile {
 public:
  // Holds the existing file `path` (UTF-8).
  explicit HeldFile(const std::string& path)
      : handle_(CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_READ,
                            0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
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
