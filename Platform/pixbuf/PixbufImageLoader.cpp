#include "Platform/pixbuf/PixbufImageLoader.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/pixbuf/HttpFetch.h"
#include "Platform/pixbuf/RemoteImages.h"
#include "Platform/posix/DesktopEntries.h"

namespace quillet::pixbuf {

namespace {

// Icons larger than this are a poor match for a preferred size below it:
// a smaller icon or a scalable one is drawn instead.
constexpr int kLargestGoodIconSize = 128;
// Desktop and theme index files are small; a huge one is not worth parsing.
constexpr size_t kMaxSmallFileBytes = 1024 * 1024;
// Enough of a file for content sniffing.
constexpr size_t kSniffBytes = 4096;
constexpr size_t kLoaderChunkBytes = 65536;
constexpr int kMaxThemeChain = 16;
constexpr const char* kDefaultIconTheme = "Adwaita";
constexpr size_t kMaxCachedIcons = 512;

struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

std::string joinPath(std::string folder, const std::string& name) {
  folder += '/';
  folder += name;
  return folder;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lowercaseExtension(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return {};
  }
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    c = g_ascii_tolower(c);
  }
  return extension;
}

// ---------------------------------------------------------------------------
// Decoding

struct DecodeLimits {
  int maxPixelSide = 0;
  int64_t maxPixelCount = 0;
  // When positive, the image is drawn to fit this square (scalable icons).
  int targetSize = 0;
};

bool withinLimits(int width, int height, const DecodeLimits& limits) {
  return width > 0 && height > 0 && width <= limits.maxPixelSide && height <= limits.maxPixelSide &&
         int64_t{width} * int64_t{height} <= limits.maxPixelCount;
}

struct SizeCheck {
  const DecodeLimits* limits = nullptr;
  bool refused = false;
};

// Runs once the decoder knows the image's size and before it allocates the
// pixels: a zero size makes gdk-pixbuf's decoders stop, which is how an
// image with absurd dimensions is refused without touching its memory.
void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  const DecodeLimits& limits = *check->limits;
  if (limits.targetSize > 0 && width > 0 && height > 0) {
    const double scale = static_cast<double>(limits.targetSize) / std::max(width, height);
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                               std::max(1, static_cast<int>(std::lround(height * scale))));
    return;
  }
  if (!withinLimits(width, height, limits)) {
    check->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

std::shared_ptr<Image> imageFromPixbuf(GdkPixbuf* pixbuf, const std::string& source, const DecodeLimits& limits) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return nullptr;
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  if (channels != (alpha ? 4 : 3) || rowstride <= 0 ||
      !withinLimits(width, height, DecodeLimits{limits.maxPixelSide, limits.maxPixelCount, 0})) {
    return nullptr;
  }
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  const auto n = static_cast<size_t>(channels);
  const auto stride = static_cast<size_t>(rowstride);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // The last row is not padded to the row stride.
  if (!pixels || stride < w * n || (h - 1) * stride + w * n > gdk_pixbuf_get_byte_length(pixbuf)) {
    return nullptr;
  }
  std::vector<uint8_t> rgba(w * h * 4);
  uint8_t* out = rgba.data();
  for (size_t y = 0; y < h; ++y) {
    const guint8* row = pixels + y * stride;
    for (size_t x = 0; x < w; ++x, out += 4) {
      const guint8* pixel = row + x * n;
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      out[3] = alpha ? pixel[3] : 255;  // gdk-pixbuf keeps alpha unpremultiplied, as Image wants
    }
  }
  return std::make_shared<Image>(width, height, std::move(rgba), source);
}

// Decodes encoded image bytes; the content alone decides the format (every
// format gdk-pixbuf reads has a signature, so a wrong extension is harmless).
std::shared_ptr<Image> decodeBytes(const std::string& data, const std::string& source, const DecodeLimits& limits) {
  if (data.empty()) {
    return nullptr;
  }
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  SizeCheck check{&limits, false};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);
  bool ok = true;
  const auto* bytes = reinterpret_cast<const guchar*>(data.data());
  for (size_t offset = 0; offset < data.size() && !check.refused; offset += kLoaderChunkBytes) {
    if (!gdk_pixbuf_loader_write(loader.get(), bytes + offset, std::min(kLoaderChunkBytes, data.size() - offset),
                                 nullptr)) {
      ok = false;
      break;
    }
  }
  // Closed in every case: a loader must be closed before it is released,
  // and closing is where short or truncated input reports its error.
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    ok = false;
  }
  if (!ok || check.refused) {
    return nullptr;
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded) {
    return nullptr;
  }
  // Photos often store the camera's orientation instead of turned pixels.
  GObjectPtr<GdkPixbuf> oriented(gdk_pixbuf_apply_embedded_orientation(decoded));
  return imageFromPixbuf(oriented ? oriented.get() : decoded, source, limits);
}

bool hasDecoderFor(const char* formatName) {
  bool found = false;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item && !found; item = item->next) {
    gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(item->data));
    found = name && std::string(name) == formatName;
    g_free(name);
  }
  g_slist_free(formats);
  return found;
}

// The path a "file:" URL names; none for another host or a malformed URL.
std::optional<std::string> pathFromFileURL(const std::string& url) {
  gchar* hostname = nullptr;
  GError* error = nullptr;
  gchar* path = g_filename_from_uri(url.c_str(), &hostname, &error);
  g_clear_error(&error);
  std::optional<std::string> result;
  if (path && (!hostname || !*hostname || g_ascii_strcasecmp(hostname, "localhost") == 0)) {
    result = std::string(path);
  }
  g_free(path);
  g_free(hostname);
  return result;
}

// ---------------------------------------------------------------------------
// File types

std::optional<std::string> readHead(const std::string& path, size_t maxBytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  std::optional<std::string> head;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string data(maxBytes, '\0');
    ssize_t count;
    do {
      count = read(fd, data.data(), data.size());
    } while (count < 0 && errno == EINTR);
    if (count >= 0) {
      data.resize(static_cast<size_t>(count));
      head = std::move(data);
    }
  }
  close(fd);
  return head;
}

// The content type of the file at `path`, sniffed from its first bytes when
// it is a regular file, from its name when it does not exist.
std::string contentTypeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    std::string result = type ? type : "application/octet-stream";
    g_free(type);
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    return "inode/directory";
  }
  if (S_ISFIFO(info.st_mode)) {
    return "inode/fifo";
  }
  if (S_ISCHR(info.st_mode)) {
    return "inode/chardevice";
  }
  if (S_ISBLK(info.st_mode)) {
    return "inode/blockdevice";
  }
  if (S_ISSOCK(info.st_mode)) {
    return "inode/socket";
  }
  std::string head = readHead(path, kSniffBytes).value_or(std::string());
  gchar* type = g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), nullptr);
  std::string result = type ? type : "application/octet-stream";
  g_free(type);
  return result;
}

std::vector<std::string> iconNamesForContentType(const std::string& type) {
  std::vector<std::string> names;
  GObjectPtr<GIcon> icon(g_content_type_get_icon(type.c_str()));
  if (icon && G_IS_THEMED_ICON(icon.get())) {
    const gchar* const* list = g_themed_icon_get_names(G_THEMED_ICON(icon.get()));
    for (const gchar* const* name = list; name && *name; ++name) {
      names.emplace_back(*name);
    }
  }
  return names;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// ---------------------------------------------------------------------------
// Icon themes

std::vector<std::string> uniqueFolders(std::vector<std::string> folders) {
  std::vector<std::string> unique;
  for (std::string& folder : folders) {
    if (std::find(unique.begin(), unique.end(), folder) == unique.end()) {
      unique.push_back(std::move(folder));
    }
  }
  return unique;
}

std::vector<std::string> iconBaseFolders() {
  std::vector<std::string> folders{xdgDataHome() + "/icons", userHomeFolder() + "/.icons"};
  for (const std::string& dir : xdgDataDirs()) {
    folders.push_back(dir + "/icons");
  }
  return uniqueFolders(std::move(folders));
}

std::vector<std::string> pixmapFolders() {
  std::vector<std::string> folders;
  for (const std::string& dir : xdgDataDirs()) {
    folders.push_back(dir + "/pixmaps");
  }
  folders.emplace_back("/usr/share/pixmaps");
  return uniqueFolders(std::move(folders));
}

KeyFilePtr loadKeyFile(const std::string& path, char listSeparator) {
  std::optional<std::string> data = readRegularFile(path, kMaxSmallFileBytes);
  if (!data) {
    return nullptr;
  }
  KeyFilePtr file(g_key_file_new());
  g_key_file_set_list_separator(file.get(), listSeparator);
  GError* error = nullptr;
  if (!g_key_file_load_from_data(file.get(), data->data(), data->size(), G_KEY_FILE_NONE, &error)) {
    g_clear_error(&error);
    return nullptr;
  }
  return file;
}

std::vector<std::string> keyList(GKeyFile* file, const char* group, const char* key) {
  std::vector<std::string> values;
  gchar** list = g_key_file_get_string_list(file, group, key, nullptr, nullptr);
  for (gchar** item = list; item && *item; ++item) {
    std::string value = *item;
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (!value.empty()) {
      values.push_back(std::move(value));
    }
  }
  g_strfreev(list);
  return values;
}

int keyInteger(GKeyFile* file, const char* group, const char* key, int fallback) {
  GError* error = nullptr;
  int value = g_key_file_get_integer(file, group, key, &error);
  if (error) {
    g_clear_error(&error);
    return fallback;
  }
  return value;
}

// The icon theme the user chose in GTK's settings, read from the settings
// files because asking GTK itself would need a display; without a choice,
// GTK's own default theme.
std::string userIconTheme() {
  std::vector<std::string> files{xdgConfigHome() + "/gtk-4.0/settings.ini", xdgConfigHome() + "/gtk-3.0/settings.ini"};
  for (const std::string& dir : xdgConfigDirs()) {
    files.push_back(dir + "/gtk-3.0/settings.ini");
  }
  for (const std::string& path : files) {
    KeyFilePtr file = loadKeyFile(path, ',');
    if (!file) {
      continue;
    }
    gchar* theme = g_key_file_get_string(file.get(), "Settings", "gtk-icon-theme-name", nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
      return name;
    }
  }
  return kDefaultIconTheme;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> directoryNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(std::move(name));
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A theme folder named like "32x32" (size 32) or "scalable" (size 0);
// none for other names, including the "@2" folders of scaled screens.
std::optional<int> sizeOfFolderName(const std::string& name) {
  if (name == "scalable") {
    return 0;
  }
  size_t x = name.find('x');
  if (x == std::string::npos || x == 0 || name.substr(0, x) != name.substr(x + 1)) {
    return std::nullopt;
  }
  const std::string digits = name.substr(0, x);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  int size = std::atoi(digits.c_str());
  return size > 0 ? std::optional<int>(size) : std::nullopt;
}

}  // namespace

struct PixbufImageLoader::ThemeIndex {
  struct Folder {
    std::string subfolder;
    int size = 0;  // 0 for a scalable folder
  };
  struct File {
    size_t folder = 0;
    std::string path;
    std::string extension;
  };
  std::vector<std::string> inherits;
  std::vector<Folder> folders;
  // Icon files by name without extension, in folder order, the first base
  // folder's file winning for the same subfolder and extension.
  std::unordered_map<std::string, std::vector<File>> files;
};

PixbufImageLoader::PixbufImageLoader() : PixbufImageLoader(PixbufImageLoaderOptions{}) {}

namespace {

// Decoders recognise a file by its content type, whose database GIO reads
// from the data folders on first use and keeps for the process. It is read
// now, while the environment is the one the program started with, so that a
// later change of XDG_DATA_DIRS cannot leave the process unable to tell a
// PNG from anything else.
void loadContentTypesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const unsigned char kPNGSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    g_free(g_content_type_guess(nullptr, kPNGSignature, sizeof kPNGSignature, nullptr));
  });
}

HttpFetchOptions fetchOptionsOf(const PixbufImageLoaderOptions& options) {
  return HttpFetchOptions{options.connectTimeout, options.totalTimeout, options.maxEncodedBytes, options.httpModule};
}

}  // namespace

PixbufImageLoader::PixbufImageLoader(PixbufImageLoaderOptions options) : options_(std::move(options)) {
  loadContentTypesOnce();
}

PixbufImageLoader::PixbufImageLoader(RunLoop& runLoop, PixbufImageLoaderOptions options)
    : PixbufImageLoader(std::move(options)) {
  const DecodeLimits limits{options_.maxPixelSide, options_.maxPixelCount, 0};
  remote_ = std::make_unique<RemoteImages>(
      runLoop, fetchOptionsOf(options_),
      [limits](const std::string& body, const std::string& url) { return decodeBytes(body, url, limits); },
      options_.remote);
}

PixbufImageLoader::~PixbufImageLoader() = default;

bool PixbufImageLoader::canDecodeSVG() {
  static const bool svg = hasDecoderFor("svg");
  return svg;
}

std::shared_ptr<Image> PixbufImageLoader::imageFromFile(const std::string& path) {
  std::optional<std::string> data = readRegularFile(path, options_.maxEncodedBytes);
  if (!data) {
    return nullptr;
  }
  return decodeBytes(*data, path, DecodeLimits{options_.maxPixelSide, options_.maxPixelCount, 0});
}

std::shared_ptr<Image> PixbufImageLoader::imageFromURL(const std::string& url) {
  const DecodeLimits limits{options_.maxPixelSide, options_.maxPixelCount, 0};
  if (startsWith(url, "file:")) {
    std::optional<std::string> path = pathFromFileURL(url);
    if (!path) {
      return nullptr;
    }
    std::optional<std::string> data = readRegularFile(*path, options_.maxEncodedBytes);
    return data ? decodeBytes(*data, url, limits) : nullptr;
  }
  if (startsWith(url, "http:") || startsWith(url, "https:")) {
    const std::atomic<bool> never{false};
    std::optional<HttpResponse> response = HttpFetcher(options_.httpModule).fetch(url, fetchOptionsOf(options_), never);
    return response ? decodeBytes(response->body, url, limits) : nullptr;
  }
  return nullptr;
}

ImageFetch PixbufImageLoader::fetchImageFromURL(const std::string& url, ImageDelivery done) {
  if (!remote_ || !(startsWith(url, "http:") || startsWith(url, "https:"))) {
    return ImageFetch{};
  }
  return remote_->fetch(url, std::move(done));
}

const ImageCache* PixbufImageLoader::remoteImageCache() const { return remote_ ? &remote_->cache() : nullptr; }

std::shared_ptr<Image> PixbufImageLoader::iconForFile(const std::string& path) {
  if (endsWith(path, ".desktop")) {
    if (std::optional<std::string> icon = desktopEntryIcon(path)) {
      if (std::shared_ptr<Image> image = iconNamed(*icon)) {
        return image;
      }
    }
    // An entry whose icon is missing still stands for an application.
    return iconNamed("application-x-executable");
  }
  for (const std::string& name : iconNamesForContentType(contentTypeOf(path))) {
    if (std::shared_ptr<Image> image = iconNamed(name)) {
      return image;
    }
  }
  const char* generic = isExecutableFile(path) ? "application-x-executable" : "text-x-generic";
  for (const char* name : {generic, "unknown"}) {
    if (std::shared_ptr<Image> image = iconNamed(name)) {
      return image;
    }
  }
  return nullptr;
}

std::vector<uint8_t> PixbufImageLoader::pngData(const Image& image, int maxSide) {
  const int width = image.pixelWidth();
  const int height = image.pixelHeight();
  if (width <= 0 || height <= 0 || image.rgba().size() < static_cast<size_t>(width) * height * 4) {
    return {};
  }
  // The pixels are only read: the pixbuf borrows them for this call.
  GdkPixbuf* source = gdk_pixbuf_new_from_data(image.rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                               width * 4, nullptr, nullptr);
  if (source == nullptr) {
    return {};
  }
  GdkPixbuf* scaled = nullptr;
  const int longer = std::max(width, height);
  if (maxSide > 0 && longer > maxSide) {
    scaled = gdk_pixbuf_scale_simple(source, std::max(1, width * maxSide / longer),
                                     std::max(1, height * maxSide / longer), GDK_INTERP_BILINEAR);
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  const gboolean saved =
      gdk_pixbuf_save_to_buffer(scaled != nullptr ? scaled : source, &buffer, &length, "png", nullptr, nullptr);
  std::vector<uint8_t> png;
  if (saved) {
    png.assign(reinterpret_cast<const uint8_t*>(buffer), reinterpret_cast<const uint8_t*>(buffer) + length);
  }
  g_free(buffer);
  if (scaled != nullptr) {
    g_object_unref(scaled);
  }
  g_object_unref(source);
  return png;
}

std::shared_ptr<Image> PixbufImageLoader::iconNamed(const std::string& name) {
  if (name.empty()) {
    return nullptr;
  }
  std::string key;
  if (name[0] != '/') {
    key = userIconTheme();
    for (const std::string& folder : iconBaseFolders()) {
      key += '\n' + folder;
    }
    for (const std::string& folder : pixmapFolders()) {
      key += '\n' + folder;
    }
  }
  key += '\0' + name;
  std::lock_guard lock(mutex_);
  auto found = iconCache_.find(key);
  std::shared_ptr<const Image> image;
  if (found != iconCache_.end()) {
    image = found->second;
  } else {
    image = lookUpIcon(name);
    // Names come from scripts, which may invent a new one every time: the
    // cache is bounded by starting again rather than growing for ever.
    if (iconCache_.size() >= kMaxCachedIcons) {
      iconCache_.clear();
    }
    iconCache_.emplace(key, image);
  }
  // A copy for the caller, who may change its display size; the pixels stay shared.
  return image ? std::make_shared<Image>(*image) : nullptr;
}

std::shared_ptr<const PixbufImageLoader::ThemeIndex> PixbufImageLoader::themeIndex(const std::string& theme,
                                                                                   const std::string& searchKey) {
  const std::string key = theme + '\0' + searchKey;
  if (auto found = themeIndexes_.find(key); found != themeIndexes_.end()) {
    return found->second;
  }
  auto index = std::make_shared<ThemeIndex>();
  const std::vector<std::string> bases = iconBaseFolders();
  std::vector<std::string> themeFolders;
  for (const std::string& base : bases) {
    if (std::string folder = joinPath(base, theme); isDirectory(folder)) {
      themeFolders.push_back(std::move(folder));
    }
  }
  auto addFolder = [&](const std::string& subfolder, int size) {
    for (const auto& folder : index->folders) {
      if (folder.subfolder == subfolder) {
        return;
      }
    }
    index->folders.push_back(ThemeIndex::Folder{subfolder, size});
  };
  // The first index.theme found describes the theme's folders.
  for (const std::string& themeFolder : themeFolders) {
    KeyFilePtr file = loadKeyFile(themeFolder + "/index.theme", ',');
    if (!file || !g_key_file_has_group(file.get(), "Icon Theme")) {
      continue;
    }
    index->inherits = keyList(file.get(), "Icon Theme", "Inherits");
    for (const std::string& subfolder : keyList(file.get(), "Icon Theme", "Directories")) {
      const char* group = subfolder.c_str();
      if (!g_key_file_has_group(file.get(), group) || keyInteger(file.get(), group, "Scale", 1) != 1 ||
          subfolder.find("..") != std::string::npos) {
        continue;
      }
      gchar* type = g_key_file_get_string(file.get(), group, "Type", nullptr);
      const bool scalable = type && std::string(type) == "Scalable";
      g_free(type);
      const int size = keyInteger(file.get(), group, "Size", 0);
      if (scalable || size > 0) {
        addFolder(subfolder, scalable ? 0 : size);
      }
    }
    break;
  }
  // Folders laid out as "<size>x<size>/<context>" count even when no
  // index.theme lists them (a bare hicolor tree, or icons a program added).
  for (const std::string& themeFolder : themeFolders) {
    for (const std::string& first : directoryNames(themeFolder)) {
      std::optional<int> size = sizeOfFolderName(first);
      if (!size) {
        continue;
      }
      const std::string sizeFolder = joinPath(themeFolder, first);
      for (const std::string& second : directoryNames(sizeFolder)) {
        if (isDirectory(joinPath(sizeFolder, second))) {
          addFolder(joinPath(first, second), *size);
        }
      }
    }
  }
  for (size_t i = 0; i < index->folders.size(); ++i) {
    for (const std::string& themeFolder : themeFolders) {
      const std::string folderPath = themeFolder + "/" + index->folders[i].subfolder;
      for (const std::string& fileName : directoryNames(folderPath)) {
        const std::string extension = lowercaseExtension(fileName);
        if (extension != "png" && extension != "xpm" && extension != "svg") {
          continue;
        }
        const std::string stem = fileName.substr(0, fileName.size() - extension.size() - 1);
        auto& list = index->files[stem];
        const bool known = std::any_of(list.begin(), list.end(), [&](const ThemeIndex::File& file) {
          return file.folder == i && file.extension == extension;
        });
        if (!known) {
          list.push_back(ThemeIndex::File{i, joinPath(folderPath, fileName), extension});
        }
      }
    }
  }
  themeIndexes_.emplace(key, index);
  return index;
}

std::shared_ptr<Image> PixbufImageLoader::lookUpIcon(const std::string& requested) {
  const int preferred = std::max(1, options_.preferredIconSize);
  const DecodeLimits plain{options_.maxPixelSide, options_.maxPixelCount, 0};
  const DecodeLimits drawn{options_.maxPixelSide, options_.maxPixelCount, preferred};
  auto loadIcon = [&](const std::string& path, bool scalable) -> std::shared_ptr<Image> {
    std::optional<std::string> data = readRegularFile(path, options_.maxEncodedBytes);
    return data ? decodeBytes(*data, path, scalable ? drawn : plain) : nullptr;
  };
  if (requested[0] == '/') {
    return loadIcon(requested, lowercaseExtension(requested) == "svg");
  }
  // Entries sometimes name the file ("foo.png") instead of the icon.
  std::string name = requested;
  if (const std::string extension = lowercaseExtension(name);
      extension == "png" || extension == "xpm" || extension == "svg") {
    name.resize(name.size() - extension.size() - 1);
  }
  if (name.empty() || name.find('/') != std::string::npos) {
    return nullptr;
  }
  const bool svg = canDecodeSVG();

  std::string searchKey;
  for (const std::string& folder : iconBaseFolders()) {
    searchKey += folder + '\n';
  }
  // The user's theme, the themes it inherits from (depth first), and
  // hicolor, which every theme falls back to.
  std::vector<std::string> chain;
  std::vector<std::string> pending;
  if (std::string theme = userIconTheme(); !theme.empty()) {
    pending.push_back(theme);
  }
  while (!pending.empty() && static_cast<int>(chain.size()) < kMaxThemeChain) {
    std::string theme = pending.front();
    pending.erase(pending.begin());
    if (theme == "hicolor" || std::find(chain.begin(), chain.end(), theme) != chain.end()) {
      continue;
    }
    chain.push_back(theme);
    std::shared_ptr<const ThemeIndex> index = themeIndex(theme, searchKey);
    pending.insert(pending.begin(), index->inherits.begin(), index->inherits.end());
  }
  chain.emplace_back("hicolor");

  for (const std::string& theme : chain) {
    std::shared_ptr<const ThemeIndex> index = themeIndex(theme, searchKey);
    auto found = index->files.find(name);
    if (found == index->files.end()) {
      continue;
    }
    // Best first: the preferred size; then the nearest larger one up to
    // kLargestGoodIconSize (shrinking looks better than enlarging); then a
    // scalable icon drawn at the preferred size; then the largest smaller
    // one; then the smallest of the very large ones.
    using Rank = std::tuple<int, int>;
    std::vector<std::pair<Rank, const ThemeIndex::File*>> candidates;
    for (const ThemeIndex::File& file : found->second) {
      const int size = index->folders[file.folder].size;
      if (file.extension == "svg") {
        if (svg) {
          candidates.push_back({Rank{2, 0}, &file});
        }
      } else if (size == 0) {
        candidates.push_back({Rank{5, 0}, &file});  // a bitmap in a scalable folder: size unknown
      } else if (size == preferred) {
        candidates.push_back({Rank{0, 0}, &file});
      } else if (size > preferred && size <= kLargestGoodIconSize) {
        candidates.push_back({Rank{1, size}, &file});
      } else if (size < preferred) {
        candidates.push_back({Rank{3, -size}, &file});
      } else {
        candidates.push_back({Rank{4, size}, &file});
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, file] : candidates) {
      if (std::shared_ptr<Image> image = loadIcon(file->path, file->extension == "svg")) {
        return image;
      }
    }
  }

  for (const std::string& folder : pixmapFolders()) {
    for (const char* extension : {"png", "xpm", "svg"}) {
      const bool scalable = std::string(extension) == "svg";
      if (scalable && !svg) {
        continue;
      }
      std::string file = joinPath(folder, name);
      file.append(".").append(extension);
      if (std::shared_ptr<Image> image = loadIcon(file, scalable)) {
        return image;
      }
    }
  }
  return nullptr;
}

}  // namespace quillet::pixbuf
