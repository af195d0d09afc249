/*
 * Reads a whole file into memory after checking its type and size, and puts the reason for a
 * refusal into words. The checks run first on the path and again on the open descriptor and the
 * bytes read, since the file can change in between.
 */
#include "Library/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>

namespace quillet {

std::string describeFileReadProblem(FileReadProblem problem, std::size_t maxBytes) {
  switch (problem) {
    case FileReadProblem::Ok:
      return "readable";
    case FileReadProblem::Missing:
      return "missing";
    case FileReadProblem::NotRegular:
      return "not a regular file";
    case FileReadProblem::TooLarge: {
      constexpr std::size_t kMegabyte = std::size_t{1024} * 1024;
      // 67108864 gives "64 MB" and 1500 gives "1500 bytes"; zero is also given in bytes.
      return "larger than " + (maxBytes % kMegabyte == 0 && maxBytes > 0 ? std::to_string(maxBytes / kMegabyte) + " MB"
                                                                         : std::to_string(maxBytes) + " bytes");
    }
    case FileReadProblem::Unreadable:
      return "unreadable";
  }
  return "unreadable";
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes, FileReadProblem* problem) {
  FileReadProblem ignored = FileReadProblem::Ok;
  // Bound to the caller's variable or a local one, so the code below can set a reason without
  // testing for null.
  FileReadProblem& why = problem ? *problem : ignored;
  why = FileReadProblem::Ok;
  struct stat info {};
  // Checked before opening: opening a FIFO for reading waits for a writer.
  if (path.empty() || stat(path.c_str(), &info) != 0) {
    // errno is looked at only for a non-empty path, because stat is not called for an empty one.
    why = path.empty() || errno == ENOENT || errno == ENOTDIR ? FileReadProblem::Missing : FileReadProblem::Unreadable;
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    why = FileReadProblem::NotRegular;
    return std::nullopt;
  }
  if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    why = FileReadProblem::TooLarge;
    return std::nullopt;
  }
  // O_NONBLOCK still guards the moment between the check and the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = FileReadProblem::Unreadable;
    return std::nullopt;
  }
  std::string data;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = FileReadProblem::NotRegular;
  } else {
    data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
      const ssize_t count = read(fd, buffer, sizeof buffer);
      // A signal interrupted the read before any data came, so it is tried again.
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0) {
        why = FileReadProblem::Unreadable;
        break;
      }
      if (count == 0) {
        break;
      }
      data.append(buffer, static_cast<std::size_t>(count));
      // A file of exactly maxBytes passes.
      if (data.size() > maxBytes) {  // the file grew after the check
        why = FileReadProblem::TooLarge;
        break;
      }
    }
  }
  // Every path after a successful open comes through here, so the descriptor is closed once and
  // partial data is dropped below.
  close(fd);
  if (why != FileReadProblem::Ok) {
    return std::nullopt;
  }
  return data;
}

}  // namespace quillet
