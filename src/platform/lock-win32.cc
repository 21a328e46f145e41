// The run's lock and the byte-range locks on Windows, and reads and writes
// at an offset of a locked file.
#include <fcntl.h>

#include <cerrno>
#include <climits>

#include "platform/win32.h"

namespace autoreg::os {

OpenFile open_lock_file(const std::string& path, unsigned mode) {
  int fd = open_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, creation_for(mode),
                     _O_RDWR, false);
  // Another program holding the file open for itself alone holds the lock as
  // surely as a run does; the system's own reason is still at hand.
  if (fd < 0 && GetLastError() == ERROR_SHARING_VIOLATION) {
    errno = EBUSY;
  }
  return settle(fd, path);
}

namespace {

// The run's lock is one byte far beyond anything the file holds, so that it
// keeps no one from reading the file, nor from locking its other bytes.
constexpr long long kRunLockAt = 1LL << 62;

// How long a cancelled lock request is given to end.
constexpr DWORD kCancelMs = 100;

OVERLAPPED at_offset(long long offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  return at;
}

DWORD low_part(long long value) {
  return static_cast<DWORD>(value);
}

DWORD high_part(long long value) {
  return static_cast<DWORD>(static_cast<unsigned long long>(value) >> 32);
}

struct LockRequest {
  HANDLE file;
  long long offset;
  long long length;
  DWORD flags;
  bool taken = false;
  DWORD error = 0;
};

void request_lock(LockRequest& request) {
  OVERLAPPED at = at_offset(request.offset);
  request.taken = LockFileEx(request.file, request.flags, 0, low_part(request.length),
                             high_part(request.length), &at);
  request.error = request.taken ? 0 : GetLastError();
}

DWORD WINAPI request_lock_thread(void* request) {
  request_lock(*static_cast<LockRequest*>(request));
  return 0;
}

Lock lock_result(bool taken, DWORD code) {
  if (taken) {
    return Lock::taken;
  }
  set_errno_from(code);
  return code == ERROR_LOCK_VIOLATION || code == ERROR_OPERATION_ABORTED ? Lock::busy
                                                                         : Lock::failed;
}

// The handle is synchronous, and wine answers an overlapped lock request
// that must wait with a completion that never comes; so the request waits on
// a thread of its own, which the deadline cancels.
Lock request_until(LockRequest* request, long wait_ms) {
  HANDLE thread = CreateThread(nullptr, 0, request_lock_thread, request, 0, nullptr);
  if (!thread) {
    set_errno_from_last_error();
    delete request;
    return Lock::failed;
  }
  DWORD waited = WaitForSingleObject(thread, static_cast<DWORD>(wait_ms));
  if (waited == WAIT_TIMEOUT) {
    CancelSynchronousIo(thread);
    waited = WaitForSingleObject(thread, kCancelMs);
  }
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) {
    // Where the request cannot be cancelled (wine) its thread is left to
    // wait, with the request it needs: the run gives up and ends now.
    errno = EWOULDBLOCK;
    return Lock::busy;
  }
  Lock got = lock_result(request->taken, request->error);
  delete request;
  return got;
}

Lock lock_bytes(int fd, long long offset, long long length, long wait_ms) {
  DWORD at_once = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
  LockRequest now{handle_of(fd), offset, length, at_once};
  request_lock(now);
  Lock got = lock_result(now.taken, now.error);
  if (got != Lock::busy || wait_ms <= 0) {
    return got;
  }
  return request_until(new LockRequest{now.file, offset, length, LOCKFILE_EXCLUSIVE_LOCK},
                       wait_ms);
}

}  // namespace

Lock lock(int fd, long wait_ms) {
  // The system drops it when the handle is closed or the process ends.
  return lock_bytes(fd, kRunLockAt, 1, wait_ms);
}

Lock lock_range(int fd, long long offset, long long length, long wait_ms) {
  return lock_bytes(fd, offset, length, wait_ms);
}

bool unlock_range(int fd, long long offset, long long length) {
  OVERLAPPED at = at_offset(offset);
  if (!UnlockFileEx(handle_of(fd), 0, low_part(length), high_part(length), &at)) {
    set_errno_from_last_error();
    return false;
  }
  return true;
}

long read_at(int fd, long long offset, char* buffer, std::size_t size) {
  OVERLAPPED at = at_offset(offset);
  DWORD count = size > INT_MAX ? INT_MAX : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, count, &got, &at)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) {
      return 0;
    }
    set_errno_from(code);
    return -1;
  }
  return static_cast<long>(got);
}

bool write_at(int fd, long long offset, const char* data, std::size_t size) {
  while (size > 0) {
    OVERLAPPED at = at_offset(offset);
    DWORD count = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(handle_of(fd), data, count, &done, &at) || done == 0) {
      set_errno_from_last_error();
      return false;
    }
    data += done;
    offset += done;
    size -= done;
  }
  return true;
}

}  // namespace autoreg::os
