// Reading a whole file that the host did not make, safely: only a regular
// file, never blocking on a FIFO or reading a device without end, and never
// more than the caller allows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

/// Why readRegularFile gave nothing.
enum class FileReadProblem {
  /// Read whole.
  Ok,
  /// Nothing is there (or a folder on the way is missing).
  Missing,
  /// A folder, FIFO, device, socket, or a link to one.
  NotRegular,
  /// Longer than the caller allows.
  TooLarge,
  /// It could not be opened or read.
  Unreadable,
};

/// A short phrase for a log line: "not a regular file", "larger than 64 MB"...
std::string describeFileReadProblem(FileReadProblem problem, std::size_t maxBytes);

/// Reads a regular file of at most `maxBytes` without ever blocking on a
/// FIFO or a device; none for anything else or on a read error, with the
/// reason in `problem` when given.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                           FileReadProblem* problem = nullptr);

}  // namespace quillet
