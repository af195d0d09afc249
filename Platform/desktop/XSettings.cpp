/*
 * Finds the owner of the default screen's settings selection, fetches its property as bytes and
 * walks the entries for the integer ones. Reader keeps the position and byte order but checks no
 * bounds when it reads, so the parser asks has() before taking each piece of an entry.
 */
#include "Platform/desktop/XSettings.h"

#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/desktop/XConnection.h"

namespace quillet::desktop {

namespace {

enum SettingType : uint8_t { kInteger = 0, kString = 1, kColor = 2 };

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
size_t padded(size_t length) { return (length + 3) & ~static_cast<size_t>(3); }

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, bool msbFirst) : data_(data), size_(size), msbFirst_(msbFirst) {}

  // Compares with what is left instead of adding to the offset, so a huge count cannot wrap
  // around. This needs offset_ never to pass size_.
  bool has(size_t count) const { return count <= size_ - offset_; }
  void skip(size_t count) { offset_ += count; }
  uint8_t byte() { return data_[offset_++]; }
  // Takes the most significant byte first in either order: the bytes 01 02 give 258 when msbFirst_
  // is set, 513 otherwise.
  uint32_t card(size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const uint32_t part = data_[offset_ + (msbFirst_ ? i : bytes - 1 - i)];
      value = (value << 8) | part;
    }
    offset_ += bytes;
    return value;
  }
  std::string text(size_t length) {
    std::string value(reinterpret_cast<const char*>(data_ + offset_), length);
    offset_ += length;
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool msbFirst_;
};

}  // namespace

std::map<std::string, int> parseXSettingsIntegers(const uint8_t* data, size_t size) {
  std::map<std::string, int> settings;
  if (data == nullptr || size < 12) {
    return settings;
  }
  // The header: byte order, three bytes of padding, the serial, the count.
  Reader reader(data, size, data[0] == MSBFirst);
  reader.skip(8);
  const uint32_t count = reader.card(4);
  for (uint32_t i = 0; i < count; ++i) {
    if (!reader.has(4)) {
      break;
    }
    const uint8_t type = reader.byte();
    reader.skip(1);
    const size_t nameLength = reader.card(2);
    // The 4 covers the serial after the name. A 5-byte name needs 12 bytes here: 5 read as text,
    // then 3 of padding and 4 of serial skipped.
    if (!reader.has(padded(nameLength) + 4)) {
      break;
    }
    std::string name = reader.text(nameLength);
    reader.skip(padded(nameLength) - nameLength + 4);  // the padding, the last-change serial
    if (type == kInteger) {
      if (!reader.has(4)) {
        break;
      }
      // Going through int32_t keeps the sign, so 0xFFFFFFFF becomes -1. A repeated name keeps its
      // last value.
      settings[name] = static_cast<int>(static_cast<int32_t>(reader.card(4)));
    } else if (type == kString) {
      if (!reader.has(4)) {
        break;
      }
      const size_t length = reader.card(4);
      if (!reader.has(padded(length))) {
        break;
      }
      reader.skip(padded(length));
    } else if (type == kColor) {
      if (!reader.has(8)) {
        break;
      }
      reader.skip(8);
    } else {
      // The length of an unknown type's value is unknown too, so the next entry cannot be found;
      // the settings read so far are kept.
      break;
    }
  }
  return settings;
}

std::map<std::string, int> readXSettingsIntegers(XConnection& connection) {
  Display* display = connection.display();
  const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display));
  const Atom selectionAtom = XInternAtom(display, selection.c_str(), False);
  const Atom settingsAtom = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  const Window owner = XGetSelectionOwner(display, selectionAtom);
  std::map<std::string, int> settings;
  if (owner != None) {
    // The owner may go before its property is read.
    XConnection::ErrorTrap trap(connection);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 262144 bytes arrive. Format 8 makes count a number
    // of bytes, as the parser expects.
    if (XGetWindowProperty(display, owner, settingsAtom, 0, 1 << 16, False, settingsAtom, &type, &format, &count,
                           &after, &data) == Success &&
        !trap.failed() && data != nullptr && format == 8) {
      settings = parseXSettingsIntegers(data, count);
    }
    if (data != nullptr) {
      XFree(data);
    }
  }
  return settings;
}

}  // namespace quillet::desktop
