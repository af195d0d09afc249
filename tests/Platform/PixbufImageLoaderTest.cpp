#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Modules.h"
#include "Platform/pixbuf/PixbufImageLoader.h"
#include "Platform/sim/SimRunLoop.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestFiles.h"

namespace quillet::pixbuf {
namespace {

using Color = std::array<uint8_t, 4>;

using test::ScopedEnvironment;

// ---------------------------------------------------------------------------
// Image files made with gdk-pixbuf

struct PixbufDeleter {
  // Drops one reference, so a PixbufPtr must own its pixbuf, as it does with the result of
  // gdk_pixbuf_new. unique_ptr does not call this for a null pointer.
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

// Asks `colorAt` for each pixel and writes as many of its four values as the pixbuf has channels.
// Without alpha there are three, so the fourth value is dropped.
PixbufPtr makePixbuf(int width, int height, bool alpha, const std::function<Color(int x, int y)>& colorAt) {
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Color color = colorAt(x, y);
      // Rows are found by the stride and not by width times channels. In a 3-pixel RGB row padded
      // to 12 bytes, pixel (2, 1) starts at 12 + 6 = 18, while unpadded rows would put it at 15.
      guchar* pixel = pixels + y * stride + x * channels;
      for (int c = 0; c < channels; ++c) {
        pixel[c] = color[static_cast<size_t>(c)];
      }
    }
  }
  return pixbuf;
}

PixbufPtr solidPixbuf(int width, int height, Color color, bool alpha = true) {
  return makePixbuf(width, height, alpha, [color](int, int) { return color; });
}

// Answers the encoded file as bytes in a string. A failed save is recorded as a test failure but
// does not stop the test; the result is then whatever was put into the buffer, or empty when there
// is none.
std::string encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // Only JPEG gets the quality option, set high so that colours stay near the originals. The
  // option list is variadic and ends at a null pointer; the cast makes sure that a pointer is
  // passed there and not an integer.
  gboolean saved = std::string(type) == "jpeg"
                       ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, "quality", "100",
                                                   static_cast<char*>(nullptr))
                       : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, static_cast<char*>(nullptr));
  EXPECT_TRUE(saved) << (error ? error->message : "");
  g_clear_error(&error);
  // The size is given because image data holds zero bytes, at which a plain C string would end.
  std::string data(buffer ? buffer : "", size);
  g_free(buffer);
  return data;
}

// Answers the path it was given, so a call can stand directly inside a load. The format comes from
// `type` alone and may disagree with the extension.
std::string writeImage(const std::string& path, GdkPixbuf* pixbuf, const char* type = "png") {
  test::writeFile(path, encode(pixbuf, type));
  return path;
}

// Reads the loaded image as rows of four bytes per pixel with no padding between them. In an image
// 3 wide, pixel (2, 1) is at (1 * 3 + 2) * 4 = 20. The coordinates are not checked against the
// image.
Color pixelAt(const Image& image, int x, int y) {
  const size_t offset = (static_cast<size_t>(y) * static_cast<size_t>(image.pixelWidth()) + static_cast<size_t>(x)) * 4;
  const auto& rgba = image.rgba();
  return Color{rgba[offset], rgba[offset + 1], rgba[offset + 2], rgba[offset + 3]};
}

// Compares channel by channel with a tolerance, for pictures whose colours do not survive exactly,
// such as JPEG.
void expectNear(Color actual, Color expected, int tolerance) {
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "channel " << i;
  }
}

// An Exif block saying "turn 90° clockwise to show" (orientation 6), placed
// right after the JPEG's start marker.
std::string withExifOrientation6(const std::string& jpeg) {
  // The length is spelled out because the block is full of zero bytes: 6 for the Exif mark, 8 for
  // the header, 2 for the entry count, 12 for the entry and 4 for the end make 32.
  const std::string exif(
      "Exif\0\0"
      "MM\0\x2a\0\0\0\x08"                  // big-endian TIFF header, first IFD at 8
      "\0\x01"                              // one entry
      "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"  // Orientation, SHORT, 1, value 6
      "\0\0\0\0",                           // no next IFD
      32);
  std::string segment("\xff\xe1", 2);
  // A JPEG segment's length counts its own two bytes but not the marker: 32 + 2 = 34, written high
  // byte first as 0x00 0x22.
  const size_t length = exif.size() + 2;
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xff);
  segment += exif;
  // The first two bytes are the start marker; the new segment goes between them and the rest of
  // the file.
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// Gives each test a folder of its own and a loader with default options and no run loop. Tests
// that need other limits build a second loader.
class ImageFileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return temp_.path() + "/" + name; }

  test::TempDir temp_;
  PixbufImageLoader loader_;
};

TEST_F(ImageFileTest, DecodesPngWithAlphaUnpremultiplied) {
  PixbufPtr pixbuf = makePixbuf(3, 2, true, [](int x, int y) {
    return Color{static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 100), 7, static_cast<uint8_t>(128 + x)};
  });
  std::shared_ptr<Image> image = loader_.imageFromFile(writeImage(path("alpha.png"), pixbuf.get()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 3);
  EXPECT_EQ(image->pixelHeight(), 2);
  EXPECT_EQ(image->size(), (Size{3, 2}));
  EXPECT_EQ(image->source(), path("alpha.png"));
  // Colours must come back as drawn. Multiplied by alpha, the 100s of the pixel checked next would
  // be about 100 * 130 / 255 = 51.
  EXPECT_EQ(pixelAt(*image, 0, 0), (Color{0, 0, 7, 128}));
  EXPECT_EQ(pixelAt(*image, 2, 1), (Color{100, 100, 7, 130}));
}

TEST_F(ImageFileTest, DecodesPngWithoutAlphaAsOpaqueAcrossPaddedRows) {
  // Three RGB pixels are 9 bytes, so gdk-pixbuf pads each row to 12.
  PixbufPtr pixbuf = makePixbuf(3, 3, false, [](int x, int y) {
    // The alpha of 0 never reaches the file, since the pixbuf has three channels; the 255 expected
    // below has to be filled in by the loader.
    return Color{static_cast<uint8_t>(10 * x + 1), static_cast<uint8_t>(10 * y + 2), 200, 0};
  });
  std::shared_ptr<Image> image = loader_.imageFromFile(writeImage(path("opaque.png"), pixbuf.get()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 3);
  EXPECT_EQ(image->pixelHeight(), 3);
  // Pixel (2, 1) was drawn as 10 * 2 + 1 = 21 and 10 * 1 + 2 = 12. Rows after the first would come
  // out shifted if the padding were read as pixels.
  EXPECT_EQ(pixelAt(*image, 2, 1), (Color{21, 12, 200, 255}));
  EXPECT_EQ(pixelAt(*image, 0, 2), (Color{1, 22, 200, 255}));
  EXPECT_EQ(pixelAt(*image, 2, 2), (Color{21, 22, 200, 255}));
}

TEST_F(ImageFileTest, DecodesJpegWhateverItsExtension) {
  PixbufPtr pixbuf = solidPixbuf(16, 8, Color{200, 40, 40, 255}, false);
  // The content decides the format, not the name.
  std::shared_ptr<Image> image = loader_.imageFromFile(writeImage(path("photo.png"), pixbuf.get(), "jpeg"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 16);
  EXPECT_EQ(image->pixelHeight(), 8);
  // JPEG is lossy, so even a single flat colour is compared with some room.
  expectNear(pixelAt(*image, 5, 5), Color{200, 40, 40, 255}, 8);
}

TEST_F(ImageFileTest, TurnsAJpegByItsExifOrientation) {
  // Left half red, right half blue; turned clockwise, red is on top.
  PixbufPtr pixbuf = makePixbuf(16, 8, false, [](int x, int) {
    return x < 8 ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255};
  });
  test::writeFile(path("turned.jpg"), withExifOrientation6(encode(pixbuf.get(), "jpeg")));
  std::shared_ptr<Image> image = loader_.imageFromFile(path("turned.jpg"));
  ASSERT_TRUE(image);
  // The quarter turn swaps the sides: 16 by 8 becomes 8 by 16.
  EXPECT_EQ(image->pixelWidth(), 8);
  EXPECT_EQ(image->pixelHeight(), 16);
  // Both samples lie well inside their halves, rows 0 to 7 and 8 to 15, because JPEG can smear
  // colours near the edge between them.
  expectNear(pixelAt(*image, 4, 3), Color{255, 0, 0, 255}, 40);
  expectNear(pixelAt(*image, 4, 12), Color{0, 0, 255, 255}, 40);
}

// One file that must not load. The file is made by a function and not stored as a path, because
// the cases are built before any fixture, and so before the temporary folder exists.
struct BadFileCase {
  const char* name;
  std::function<std::string(const std::string& folder)> make;  // answers the path to load
};

class BadImageFileTest : public ImageFileTest, public testing::WithParamInterface<BadFileCase> {};

// The file is made first, inside this test's own folder, and then loaded with the default options.
TEST_P(BadImageFileTest, GivesNone) { EXPECT_EQ(loader_.imageFromFile(GetParam().make(temp_.path())), nullptr); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BadImageFileTest,
    testing::Values(BadFileCase{"Missing", [](const std::string& d) { return d + "/missing.png"; }},
                    BadFileCase{"EmptyPath", [](const std::string&) { return std::string(); }},
                    BadFileCase{"EmptyFile",
                                [](const std::string& d) {
                                  test::writeFile(d + "/empty.png", "");
                                  return d + "/empty.png";
                                }},
                    BadFileCase{"Text",
                                [](const std::string& d) {
                                  test::writeFile(d + "/notes.png", "just some words, no picture\n");
                                  return d + "/notes.png";
                                }},
                    BadFileCase{"CorruptPng",
                                [](const std::string& d) {
                                  // A correct PNG signature and header length, then junk: the
                                  // chunk announces 13 bytes and only the 7 of "garbage" follow.
                                  // The explicit 23 keeps the zero bytes in the string, 8 + 4 + 4
                                  // + 7.
                                  test::writeFile(d + "/corrupt.png",
                                                  std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDRgarbage", 23));
                                  return d + "/corrupt.png";
                                }},
                    BadFileCase{"Directory",
                                [](const std::string& d) {
                                  // The extension promises a picture, but the path names a folder.
                                  std::filesystem::create_directories(d + "/folder.png");
                                  return d + "/folder.png";
                                }},
                    // Opening a FIFO for reading would wait for a writer forever.
                    BadFileCase{"Fifo",
                                [](const std::string& d) {
                                  // The owner may read and write the pipe, so a refusal does not
                                  // come from its permissions.
                                  EXPECT_EQ(mkfifo((d + "/pipe.png").c_str(), 0600), 0);
                                  return d + "/pipe.png";
                                }},
                    BadFileCase{"AbsurdlyWide",
                                [](const std::string& d) {
                                  // A valid PNG with only 20000 pixels in all; what is extreme
                                  // about it is the length of one side.
                                  return writeImage(d + "/wide.png", solidPixbuf(20000, 1, Color{0, 0, 0, 255}).get());
                                }}),
    [](const testing::TestParamInfo<BadFileCase>& p) { return std::string(p.param.name); });

// An image size, the two limits it is loaded under, and whether it should pass. The side limit
// holds for width and height separately, the pixel limit for their product.
struct LimitCase {
  const char* name;
  int width;
  int height;
  int maxSide;
  int64_t maxPixels;
  bool loads;
};

class ImageLimitTest : public ImageFileTest, public testing::WithParamInterface<LimitCase> {};

// Both limits are inclusive. A side of 64 passes under 64 and 65 fails; 10 * 10 = 100 pixels pass
// under 100 and 11 * 10 = 110 fail, with both sides far below the side limit so that the count
// alone decides.
TEST_P(ImageLimitTest, RefusesImagesBeyondTheLimits) {
  const LimitCase& c = GetParam();
  PixbufImageLoaderOptions options;
  options.maxPixelSide = c.maxSide;
  options.maxPixelCount = c.maxPixels;
  PixbufImageLoader loader(options);
  std::string file = writeImage(path("limit.png"), solidPixbuf(c.width, c.height, Color{1, 2, 3, 255}).get());
  std::shared_ptr<Image> image = loader.imageFromFile(file);
  EXPECT_EQ(image != nullptr, c.loads);
  if (image && c.loads) {
    EXPECT_EQ(image->pixelWidth(), c.width);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageLimitTest,
                         testing::Values(LimitCase{"SideAtLimit", 64, 2, 64, 1000000, true},
                                         LimitCase{"WidthOverLimit", 65, 2, 64, 1000000, false},
                                         LimitCase{"HeightOverLimit", 2, 65, 64, 1000000, false},
                                         LimitCase{"CountAtLimit", 10, 10, 64, 100, true},
                                         LimitCase{"CountOverLimit", 11, 10, 64, 100, false}),
                         [](const testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

TEST_F(ImageFileTest, RefusesFilesLargerThanTheByteLimit) {
  std::string file = writeImage(path("sized.png"), solidPixbuf(8, 8, Color{9, 9, 9, 255}).get());
  // The limit is taken from the written file, as the encoded size depends on the PNG encoder.
  // Exactly that many bytes must load and one byte less must not.
  const auto bytes = static_cast<size_t>(std::filesystem::file_size(file));
  PixbufImageLoaderOptions options;
  options.maxEncodedBytes = bytes;
  EXPECT_TRUE(PixbufImageLoader(options).imageFromFile(file));
  options.maxEncodedBytes = bytes - 1;
  EXPECT_FALSE(PixbufImageLoader(options).imageFromFile(file));
}

// ---------------------------------------------------------------------------
// URLs

class FileURLTest : public ImageFileTest {
 protected:
  // Puts the picture into a folder whose name needs escaping in a URL: the space becomes %20 and
  // the é, two bytes in UTF-8, becomes %C3%A9. Both spellings are kept, since the plain path is
  // itself a case to refuse.
  void SetUp() override {
    std::filesystem::create_directories(path("with space é"));
    file_ = writeImage(path("with space é/pic.png"), solidPixbuf(5, 4, Color{0, 255, 0, 255}).get());
    escaped_ = temp_.path() + "/with%20space%20%C3%A9/pic.png";
  }
  std::string file_;
  std::string escaped_;
};

TEST_F(FileURLTest, LoadsTheFileAFileURLNames) {
  // The three accepted forms: an empty host, localhost, and no host part at all.
  for (const std::string& url :
       std::vector<std::string>{"file://" + escaped_, "file://localhost" + escaped_, "file:" + escaped_}) {
    std::shared_ptr<Image> image = loader_.imageFromURL(url);
    ASSERT_TRUE(image) << url;
    EXPECT_EQ(image->pixelWidth(), 5) << url;
    // The source stays the URL as it was asked for, still escaped, and not the decoded path.
    EXPECT_EQ(image->source(), url);
  }
}

TEST_F(FileURLTest, RefusesOtherHostsSchemesAndNonFiles) {
  // Nearly all of these carry the path of a picture that exists, so it is the form of the URL that
  // is refused. The scheme must be in lower case, a bare path is not a URL, and a folder or an
  // empty path is not a file.
  for (const std::string& url : std::vector<std::string>{
           "file://example.com" + escaped_, "FILE://" + escaped_, "File://" + escaped_, "ftp://127.0.0.1" + escaped_,
           "data:image/png;base64,AAAA", escaped_, file_, "file://" + temp_.path(), std::string("file:")}) {
    EXPECT_EQ(loader_.imageFromURL(url), nullptr) << url;
  }
  // As with plain paths, the pipe has no writer, so opening it the ordinary way would hang the
  // test.
  ASSERT_EQ(mkfifo(path("pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(loader_.imageFromURL("file://" + path("pipe.png")), nullptr);
}

// A one-request-at-a-time HTTP server on 127.0.0.1 for the tests, answering
// fixed replies by path.
class TinyHttpServer {
 public:
  // A fixed answer. The status line, Content-Length and Connection are added when it is sent, so
  // `headers` should not repeat them.
  struct Reply {
    int status = 200;
    std::string headers;  // extra header lines, each ending in "\r\n"
    std::string body;
  };

  explicit TinyHttpServer(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    // The port is stored before the thread starts and does not change afterwards, so url() reads
    // it without the lock. When listening fails there is no thread, and requests to the server
    // simply fail.
    fd_ = test::listenOnLoopback(port_);
    if (fd_ >= 0) {
      thread_ = std::thread([this] { serve(); });
    }
  }
  // The order matters: the thread is told to stop and joined before the socket is closed, since it
  // polls that descriptor until it ends.
  ~TinyHttpServer() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (fd_ >= 0) {
      close(fd_);
    }
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  /// How many requests for `path` have been answered.
  int hits(const std::string& path) const {
    // The test thread reads the counts while the server thread may be writing them.
    std::lock_guard lock(mutex_);
    auto found = hits_.find(path);
    return found != hits_.end() ? found->second : 0;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd listening{fd_, POLLIN, 0};
      // The short timeout is what lets the loop notice stop_ when no client comes.
      if (poll(&listening, 1, 20) <= 0) {
        continue;
      }
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        answer(client);
        close(client);
      }
    }
  }

  // Reads one request and sends one reply; serve() then closes the connection, which is why the
  // reply says "Connection: close".
  void answer(int client) {
    std::string request;
    char buffer[4096];
    // The blank line ends the request headers, and it may arrive split over several reads. The
    // size bound and the two-second wait keep a strange or silent client from holding the only
    // server thread.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd readable{client, POLLIN, 0};
      if (poll(&readable, 1, 2000) <= 0) {
        return;
      }
      ssize_t count = recv(client, buffer, sizeof buffer, 0);
      if (count <= 0) {
        return;
      }
      request.append(buffer, static_cast<size_t>(count));
    }
    // The path stands between the first two spaces: in "GET /a.png HTTP/1.1" it starts at 4, the
    // next space is at 10, and 6 characters are taken.
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto found = routes_.find(path);
    const Reply reply = found != routes_.end() ? found->second : Reply{404, "", "not found"};
    {
      // Counted before anything is sent, so a client that has its reply can rely on hits()
      // including it. Paths without a route are counted too.
      std::lock_guard lock(mutex_);
      ++hits_[path];
    }
    // Each extra header line brings its own line end, so the "\r\n" after them forms the blank
    // line that ends the headers, even when there are none.
    const std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                                 " Reply\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                 "\r\nConnection: close\r\n" + reply.headers + "\r\n" + reply.body;
    size_t sent = 0;
    // One send may take only part of the reply, so it goes on from where the last one stopped.
    while (sent < response.size()) {
      // The client may hang up early (a size limit); that must not raise SIGPIPE.
      ssize_t count = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) {
        return;
      }
      sent += static_cast<size_t>(count);
    }
  }

  // Only read once the thread runs, so it needs no lock; hits_ changes and is guarded by mutex_.
  std::map<std::string, Reply> routes_;
  mutable std::mutex mutex_;
  std::map<std::string, int> hits_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HttpImageTest : public ImageFileTest {
 protected:
  // Makes the picture and the local file before the server, whose routes copy them. The local file
  // is a valid image, so a redirect to it can only fail because of where it leads.
  void SetUp() override {
    png_ = encode(solidPixbuf(4, 3, Color{10, 20, 30, 255}).get(), "png");
    localFile_ = writeImage(path("local.png"), solidPixbuf(6, 6, Color{1, 1, 1, 255}).get());
    server_ = std::make_unique<TinyHttpServer>(std::map<std::string, TinyHttpServer::Reply>{
        {"/image.png", {200, "Content-Type: image/png\r\n", png_}},
        {"/missing.png", {404, "Content-Type: image/png\r\n", png_}},  // a picture, but with an error status
        {"/error", {500, "", png_}},
        {"/text", {200, "Content-Type: text/plain\r\n", "no image here"}},
        {"/empty", {200, "", ""}},
        {"/to-image", {302, "Location: /image.png\r\n", ""}},
        {"/to-file", {302, "Location: file://" + localFile_ + "\r\n", ""}},
        {"/loop", {302, "Location: /loop\r\n", ""}},
    });
  }

  // A proxy from the environment must not stand between the test and 127.0.0.1.
  test::NoProxyEnvironment noProxy_;
  std::string png_;
  std::string localFile_;
  std::unique_ptr<TinyHttpServer> server_;
};

TEST_F(HttpImageTest, FetchesAndDecodesAnImage) {
  std::shared_ptr<Image> image = loader_.imageFromURL(server_->url("/image.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 4);
  EXPECT_EQ(image->pixelHeight(), 3);
  EXPECT_EQ(pixelAt(*image, 3, 2), (Color{10, 20, 30, 255}));
  EXPECT_EQ(image->source(), server_->url("/image.png"));
}

TEST_F(HttpImageTest, FollowsARedirectToHttp) {
  // The Location header holds only a path, which has to be resolved against the server's address.
  std::shared_ptr<Image> image = loader_.imageFromURL(server_->url("/to-image"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 4);
}

TEST_F(HttpImageTest, FailsOnErrorsBadBodiesAndRedirectsOutOfHttp) {
  // The first two send a valid picture with an error status, so the status alone must refuse them.
  // "/loop" redirects to itself and ends only if redirects are limited; "/unknown" has no route
  // and gets a 404.
  for (const char* route : {"/missing.png", "/error", "/text", "/empty", "/to-file", "/loop", "/unknown"}) {
    EXPECT_EQ(loader_.imageFromURL(server_->url(route)), nullptr) << route;
  }
}

TEST_F(HttpImageTest, StopsABodyLargerThanTheLimit) {
  PixbufImageLoaderOptions options;
  // The limit is inclusive here as it is for files: a body of exactly that size still loads.
  options.maxEncodedBytes = png_.size() - 1;
  EXPECT_EQ(PixbufImageLoader(options).imageFromURL(server_->url("/image.png")), nullptr);
  options.maxEncodedBytes = png_.size();
  EXPECT_NE(PixbufImageLoader(options).imageFromURL(server_->url("/image.png")), nullptr);
}

TEST_F(HttpImageTest, GivesUpOnAServerThatNeverAnswers) {
  // Listening but never accepting: the kernel completes the connection, and
  // the request then waits for a reply that never comes.
  int port = 0;
  int silent = test::listenOnLoopback(port);
  ASSERT_GE(silent, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/image.png";

  PixbufImageLoaderOptions options;
  // The connection itself succeeds, so it is the total limit of 400 ms that ends the request. The
  // short values keep the test quick.
  options.connectTimeout = std::chrono::milliseconds(200);
  options.totalTimeout = std::chrono::milliseconds(400);
  EXPECT_EQ(PixbufImageLoader(options).imageFromURL(url), nullptr);
  close(silent);
}

TEST_F(HttpImageTest, FailsWhenNothingListens) {
  // Finds a port nobody listens on: binding to port 0 lets the kernel choose a free one, and
  // getsockname tells which.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);  // the port is free again and nothing listens on it
  EXPECT_EQ(loader_.imageFromURL("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.png"), nullptr);
}

// ---------------------------------------------------------------------------
// Remote images in the background

/// A server on 127.0.0.1 that takes connections and reads the requests but
/// never answers: a fetch from it waits until its time limit.
class SilentServer {
 public:
  // Starts the thread only when listening worked, with the port already stored for url().
  SilentServer() {
    fd_ = test::listenOnLoopback(port_);
    if (fd_ >= 0) {
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~SilentServer() {
    // After the join nobody else touches clients_, so it is read here without a lock. The
    // connections stay open until now, so clients see neither a reply nor an end.
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    for (int client : clients_) {
      close(client);
    }
    if (fd_ >= 0) {
      close(fd_);
    }
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  /// Waits (really, up to `seconds`) until `count` requests have arrived.
  bool waitForRequests(int count, double seconds) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting as well, so requests that arrived earlier count. The
    // answer is false when the time runs out first.
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_ >= count; });
  }

 private:
  void serve() {
    while (!stop_) {
      // The list is rebuilt each round with the listening socket at index 0 and the clients after
      // it. A client accepted in this round is not in the list yet and is read in the next one.
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int client : clients_) {
        fds.push_back({client, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 20) <= 0) {
        continue;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients_.push_back(client);
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        char buffer[4096];
        // Each read that brings data counts as one request, without parsing it; the small requests
        // of these tests fit into one read.
        if ((fds[i].revents & POLLIN) != 0 && recv(fds[i].fd, buffer, sizeof buffer, 0) > 0) {
          std::lock_guard lock(mutex_);
          ++requests_;
          arrived_.notify_all();
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // The destructor also reads it, but only once the thread has ended.
  std::vector<int> clients_;  // the server thread's own
  std::mutex mutex_;
  std::condition_variable arrived_;
  int requests_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sun, 06 Nov 1994 08:49:37 GMT and ten minutes later.
constexpr const char* kDateHeader = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
// These dates are long past, yet the image must count as fresh for 600 seconds: its lifetime is
// the distance from Date to Expires, not from the present clock.
constexpr const char* kExpiresInTenMinutes = "Expires: Sun, 06 Nov 1994 08:59:37 GMT\r\n";

// Adds a run loop with a simulated clock, so that lifetimes of minutes pass at once. Its loader_
// hides the one of ImageFileTest, which has no run loop and so fetches nothing in the background.
class RemoteImageTest : public HttpImageTest {
 protected:
  void SetUp() override {
    // The base builds png_ and localFile_, which are needed here; its server is then replaced by
    // one whose replies differ in their caching headers.
    HttpImageTest::SetUp();
    const std::string png = "Content-Type: image/png\r\n";
    server_ = std::make_unique<TinyHttpServer>(std::map<std::string, TinyHttpServer::Reply>{
        {"/plain.png", {200, png, png_}},
        {"/max-age.png", {200, png + "Cache-Control: max-age=100\r\n", png_}},
        {"/max-age-over-expires.png",
         {200, png + kDateHeader + kExpiresInTenMinutes + "Cache-Control: public, max-age=30\r\n", png_}},
        {"/expires.png", {200, png + kDateHeader + kExpiresInTenMinutes, png_}},
        {"/expired.png", {200, png + kDateHeader + "Expires: 0\r\n", png_}},
        {"/no-store.png", {200, png + "Cache-Control: no-store\r\n", png_}},
        {"/no-cache.png", {200, png + "Cache-Control: no-cache\r\n", png_}},
        {"/to-max-age.png", {302, "Location: /max-age.png\r\nCache-Control: no-store\r\n", ""}},
        {"/missing.png", {404, png, png_}},
        {"/text", {200, "Content-Type: text/plain\r\nCache-Control: max-age=600\r\n", "no image here"}},
    });
    loader_ = std::make_unique<PixbufImageLoader>(runLoop_, options_);
  }

  /// What one fetch answers: "image WxH" at once, "none" at once, or, when
  /// it was fetched, "fetched WxH" or "fetched none" once it has come.
  std::string fetch(const std::string& url) {
    // The outer optional tells "nothing delivered yet" from "delivered, but no image".
    std::optional<std::shared_ptr<Image>> delivered;
    ImageFetch answer = loader_->fetchImageFromURL(url, [&](std::shared_ptr<Image> image) { delivered = image; });
    const auto text = [](const std::shared_ptr<Image>& image) {
      return image ? std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight()) : "none";
    };
    // No pending request means that the answer is final: an image from the cache, or none.
    if (!answer.request.isPending()) {
      return answer.image ? "image " + text(answer.image) : "none";
    }
    EXPECT_FALSE(delivered) << "delivered inside the call";
    // The rounds are bounded, so a delivery that never comes gives "no delivery" instead of a
    // hanging test.
    for (int i = 0; i < 200 && !delivered; ++i) {
      runLoop_.waitForPosted(0.1);
    }
    return delivered ? "fetched " + text(*delivered) : "no delivery";
  }

  sim::SimRunLoop runLoop_;
  PixbufImageLoaderOptions options_;
  // Declared after runLoop_ and therefore destroyed before it, so the loader never outlives the
  // loop it delivers through.
  std::unique_ptr<PixbufImageLoader> loader_;
};

TEST_F(RemoteImageTest, FetchesInTheBackgroundAndDeliversThroughTheRunLoop) {
  EXPECT_EQ(fetch(server_->url("/plain.png")), "fetched 4x3");
  // The hit count of 1 checked next shows that this answer did not come from the server.
  EXPECT_EQ(fetch(server_->url("/plain.png")), "image 4x3");  // from the cache
  EXPECT_EQ(server_->hits("/plain.png"), 1);
  // Only remote URLs are fetched in the background; and a loader without a run loop fetches none.
  EXPECT_EQ(fetch("file://" + localFile_), "none");
  EXPECT_EQ(PixbufImageLoader().fetchImageFromURL(server_->url("/plain.png"), [](auto) {}).request.isPending(), false);
}

TEST_F(RemoteImageTest, TheCacheKeepsAnImageAsLongAsItsHeadersSay) {
  struct Case {
    const char* path;
    double freshSeconds;  // 0: not kept
  };
  const Case cases[] = {
      {"/plain.png", 300},  // the default lifetime
      {"/max-age.png", 100},    {"/max-age-over-expires.png", 30},
      {"/expires.png", 600},    {"/expired.png", 0},
      {"/no-store.png", 0},     {"/no-cache.png", 0},
      {"/to-max-age.png", 100},  // the last response of a redirect decides
  };
  // Each case is fetched, asked for half a second before its lifetime ends, and again exactly at
  // the end. With max-age=100 the image is cached at 99.5 seconds and fetched anew at 100. Cases
  // with 0 are fetched twice in a row.
  for (const Case& c : cases) {
    const std::string url = server_->url(c.path);
    const int before = server_->hits(c.path);
    EXPECT_EQ(fetch(url), "fetched 4x3") << c.path;
    if (c.freshSeconds > 0) {
      runLoop_.advance(c.freshSeconds - 0.5);
      EXPECT_EQ(fetch(url), "image 4x3") << c.path;
      runLoop_.advance(0.5);
    }
    EXPECT_EQ(fetch(url), "fetched 4x3") << c.path;  // fetched again
    // Two fetches reached the server; the answer from the cache added none.
    EXPECT_EQ(server_->hits(c.path), before + 2) << c.path;
    runLoop_.advance(1000);  // past every lifetime before the next case
  }
}

TEST_F(RemoteImageTest, AFailedURLIsNotTriedAgainForAMinute) {
  // "/text" allows caching for 600 seconds, yet it is tried again after 60: a reply that is not an
  // image counts as a failure, whatever its headers say.
  for (const char* path : {"/missing.png", "/text"}) {
    const std::string url = server_->url(path);
    EXPECT_EQ(fetch(url), "fetched none") << path;
    runLoop_.advance(59.5);
    EXPECT_EQ(fetch(url), "none") << path;  // at once, without asking the server
    EXPECT_EQ(server_->hits(path), 1) << path;
    // Together with the 59.5 seconds above this makes exactly 60, the first moment at which the
    // URL is tried again.
    runLoop_.advance(0.5);
    EXPECT_EQ(fetch(url), "fetched none") << path;
    EXPECT_EQ(server_->hits(path), 2) << path;
  }
}

TEST_F(RemoteImageTest, RequestsForAURLBeingFetchedShareTheFetchAndEachGetsItsOwnImage) {
  // A reply that must not be kept, so that a single hit proves a shared fetch and not a cached
  // image.
  const std::string url = server_->url("/no-store.png");
  std::vector<std::shared_ptr<Image>> delivered;
  std::vector<ImageFetch> answers;
  answers.reserve(3);
  // The run loop does not turn between these calls, so the first request cannot be delivered
  // before the others join it.
  for (int i = 0; i < 3; ++i) {
    answers.push_back(
        loader_->fetchImageFromURL(url, [&](std::shared_ptr<Image> image) { delivered.push_back(std::move(image)); }));
  }
  // Cancelling one request silences only its own handler; the fetch goes on for the other two.
  answers[1].request.cancel();
  for (int i = 0; i < 200 && delivered.size() < 2; ++i) {
    runLoop_.waitForPosted(0.1);
  }
  ASSERT_EQ(delivered.size(), 2u);
  ASSERT_TRUE(delivered[0] && delivered[1]);
  EXPECT_NE(delivered[0], delivered[1]);
  // Resizing one image must not show in the other, although both came from one fetch.
  delivered[0]->setSize(Size{1, 1});
  EXPECT_EQ(delivered[1]->size(), (Size{4, 3}));
  EXPECT_EQ(server_->hits("/no-store.png"), 1);
}

TEST_F(RemoteImageTest, ACachedImageIsACopyTheReceiverMayResize) {
  const std::string url = server_->url("/max-age.png");
  ASSERT_EQ(fetch(url), "fetched 4x3");
  ImageFetch first = loader_->fetchImageFromURL(url, [](auto) {});
  ASSERT_TRUE(first.image);
  first.image->setSize(Size{1, 1});
  // The cache gives out a new copy at the original size, untouched by the resize above.
  EXPECT_EQ(loader_->fetchImageFromURL(url, [](auto) {}).image->size(), (Size{4, 3}));
  ASSERT_TRUE(loader_->remoteImageCache());
  // The cache counts decoded pixels at four bytes each, 48 here, and not the size of the PNG. The
  // copies handed out do not add to it.
  EXPECT_EQ(loader_->remoteImageCache()->bytes(), 4u * 3u * 4u);
}

TEST_F(RemoteImageTest, TheQueueIsBounded) {
  SilentServer silent;
  // The loader from SetUp was built before these values were set, so the test makes its own.
  options_.remote.workers = 1;
  options_.remote.maxQueued = 1;
  PixbufImageLoader loader(runLoop_, options_);
  ImageFetch busy = loader.fetchImageFromURL(silent.url("/busy.png"), [](auto) {});
  // Without this wait the first request might still sit in the queue and fill its only place, and
  // the second would be refused instead of the third.
  ASSERT_TRUE(silent.waitForRequests(1, 10));  // the worker is taken
  ImageFetch queued = loader.fetchImageFromURL(silent.url("/queued.png"), [](auto) {});
  ImageFetch refused = loader.fetchImageFromURL(silent.url("/refused.png"), [](auto) {});
  EXPECT_TRUE(busy.request.isPending());
  EXPECT_TRUE(queued.request.isPending());
  // A refused request is answered at once like a known failure: nothing pending and no image.
  EXPECT_FALSE(refused.request.isPending());
  EXPECT_FALSE(refused.image);
}

TEST_F(RemoteImageTest, AServerThatNeverAnswersBlocksNeitherTheCallerNorTheShutdown) {
  SilentServer silent;
  // Set far above the 30 seconds allowed below, so a shutdown that waited for the fetches would
  // fail the test.
  options_.connectTimeout = std::chrono::milliseconds(120000);
  options_.totalTimeout = std::chrono::milliseconds(120000);
  auto loader = std::make_unique<PixbufImageLoader>(runLoop_, options_);
  bool delivered = false;
  ImageFetch first = loader->fetchImageFromURL(silent.url("/a.png"), [&](auto) { delivered = true; });
  ImageFetch second = loader->fetchImageFromURL(silent.url("/b.png"), [&](auto) { delivered = true; });
  EXPECT_TRUE(first.request.isPending() && second.request.isPending());
  ASSERT_TRUE(silent.waitForRequests(2, 10));  // both workers wait for the server now

  // Far less than the fetch's own limit: the workers are stopped, not waited for.
  const auto start = std::chrono::steady_clock::now();
  // Both requests are still held here, so the loader must be able to go while they are open.
  loader.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Runs whatever was posted before or during the shutdown; none of it may reach the handlers of
  // the two fetches.
  runLoop_.runPending();
  EXPECT_FALSE(delivered);
}

TEST_F(RemoteImageTest, WithoutTheHttpModuleARemoteImageIsAFailedFetchAndOneLogLine) {
  std::vector<std::string> lines;
  // The lambda writes into a local, so the log has to be reset before this test returns.
  setModuleLog([&](std::string_view line) { lines.emplace_back(line); });
  // Options are read when a loader is built, so the one from SetUp is replaced.
  options_.httpModule = "quillet_curl_absent_here";
  auto loader = std::make_unique<PixbufImageLoader>(runLoop_, options_);
  loader_ = std::move(loader);
  EXPECT_EQ(fetch(server_->url("/plain.png")), "fetched none");
  EXPECT_EQ(fetch(server_->url("/max-age.png")), "fetched none");
  EXPECT_EQ(fetch(server_->url("/plain.png")), "none");  // remembered as a failure
  // A second loader takes the direct path and fails as well, but adds no line: the absence is
  // logged once, not once per loader.
  EXPECT_EQ(PixbufImageLoader(options_).imageFromURL(server_->url("/plain.png")), nullptr);
  EXPECT_EQ(server_->hits("/plain.png"), 0);
  // The loader and its workers go first, then the log, and only then are the lines checked, as a
  // failed ASSERT leaves the test at once.
  loader_.reset();
  setModuleLog({});
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("The library quillet_curl_absent_here is absent"), std::string::npos) << lines[0];
}

// ---------------------------------------------------------------------------
// Icons

const Color kRed{255, 0, 0, 255};
// Also the fill colour of the drawing that addSvg writes.
const Color kGreen{0, 255, 0, 255};
const Color kBlue{0, 0, 255, 255};
const Color kGrey{128, 128, 128, 255};

// Builds a private icon world: a home and a system data folder, both inside the temporary folder.
// Tests place the same icon name in several spots, each in its own colour or size, and read from
// the result which one won.
class IconLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path() + "/home";
    sys_ = temp_.path() + "/sys";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(sys_);
    // All of these have to be set together. Any one left alone would let the machine's own themes,
    // settings or icons decide the outcome.
    env_.set("HOME", home_);
    env_.set("XDG_DATA_HOME", home_ + "/.local/share");
    env_.set("XDG_DATA_DIRS", sys_);
    env_.set("XDG_CONFIG_HOME", home_ + "/.config");
    env_.set("XDG_CONFIG_DIRS", temp_.path() + "/etc");
  }

  // Writes a size × size icon into `<base>/<theme>/<folder>/<name>.png`.
  std::string addIcon(const std::string& base, const std::string& theme, const std::string& folder,
                      const std::string& name, int size, Color color = kGrey) {
    std::string file = base + "/" + theme + "/" + folder + "/" + name + ".png";
    // Creates the whole path, since folder names such as "32x32/apps" are several levels deep.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    return writeImage(file, solidPixbuf(size, size, color).get());
  }
  std::string sysIcons() const { return sys_ + "/icons"; }

  // Writes a drawing twice as wide as high, so that a wrong shape shows in the height. Answers the
  // path it was given.
  std::string addSvg(const std::string& file) {
    test::writeFile(file,
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\">"
                    "<rect width=\"100\" height=\"50\" fill=\"#00ff00\"/></svg>");
    return file;
  }

  // Writes a minimal application entry. `icon` goes in as it stands and may be a name, a file name
  // or a full path.
  std::string addEntry(const std::string& name, const std::string& icon) {
    std::string file = sys_ + "/applications/" + name + ".desktop";
    test::writeFile(file,
                    "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name + "\nIcon=" + icon + "\n");
    return file;
  }

  test::TempDir temp_;
  ScopedEnvironment env_;
  std::string home_;
  std::string sys_;
  PixbufImageLoader loader_;
};

// The sizes installed for one icon, whether a drawing is installed too, and the width that must
// win. Several lists are out of order, so the choice cannot rest on the order in which the icons
// were made.
struct SizeChoiceCase {
  const char* name;
  std::vector<int> sizes;
  bool scalable;
  int expectedWidth;
};

class IconSizeChoiceTest : public IconLookupTest, public testing::WithParamInterface<SizeChoiceCase> {};

// The cases fix this ranking: the exact size, then the nearest larger one, then a drawing, then
// the largest smaller one, and much larger icons last. With 16 and 256 installed, 16 wins; with
// 512 and 256, 256 does.
TEST_P(IconSizeChoiceTest, PicksTheBestSizeForThePreferredSize) {
  const SizeChoiceCase& c = GetParam();
  // Drawings need an SVG decoder for gdk-pixbuf, which a machine may lack; the other cases run
  // without it.
  if (c.scalable && !PixbufImageLoader::canDecodeSVG()) {
    GTEST_SKIP() << "no SVG decoder installed for gdk-pixbuf";
  }
  for (int size : c.sizes) {
    std::string folder = std::to_string(size) + "x" + std::to_string(size) + "/apps";
    addIcon(sysIcons(), "hicolor", folder, "quillet-sized", size);
  }
  if (c.scalable) {
    addSvg(sysIcons() + "/hicolor/scalable/apps/quillet-sized.svg");
  }
  std::shared_ptr<Image> image = loader_.iconNamed("quillet-sized");
  ASSERT_TRUE(image);
  // Each icon is as wide as its folder says, so the width tells which one was chosen.
  EXPECT_EQ(image->pixelWidth(), c.expectedWidth);
}

// The preferred size is 32.
INSTANTIATE_TEST_SUITE_P(Cases, IconSizeChoiceTest,
                         testing::Values(SizeChoiceCase{"Exact", {16, 32, 48}, false, 32},
                                         SizeChoiceCase{"NearestLarger", {16, 64, 48}, false, 48},
                                         SizeChoiceCase{"LargestSmaller", {16, 24}, false, 24},
                                         SizeChoiceCase{"SmallerBeforeHuge", {16, 256}, false, 16},
                                         SizeChoiceCase{"SmallestHuge", {512, 256}, false, 256},
                                         SizeChoiceCase{"LargerBeforeScalable", {16, 48}, true, 48},
                                         // drawn at 32 wide, 16 high for the 2:1 drawing
                                         SizeChoiceCase{"ScalableBeforeSmaller", {16}, true, 32}),
                         [](const testing::TestParamInfo<SizeChoiceCase>& p) { return std::string(p.param.name); });

TEST_F(IconLookupTest, ScalableIconIsDrawnAtThePreferredSizeKeepingItsShape) {
  if (!PixbufImageLoader::canDecodeSVG()) {
    GTEST_SKIP() << "no SVG decoder installed for gdk-pixbuf";
  }
  addSvg(sysIcons() + "/hicolor/scalable/apps/quillet-svg.svg");
  std::shared_ptr<Image> image = loader_.iconNamed("quillet-svg");
  ASSERT_TRUE(image);
  // The 100 by 50 drawing is scaled by 0.32 to fit the preferred 32, which gives 32 by 16.
  EXPECT_EQ(image->pixelWidth(), 32);
  EXPECT_EQ(image->pixelHeight(), 16);
  expectNear(pixelAt(*image, 16, 8), kGreen, 2);
}

TEST_F(IconLookupTest, EarlierBaseFolderWinsForTheSameSize) {
  // All three have the same size and theme, so only the base folder can decide. The user's data
  // folder must win although it is filled last.
  addIcon(sysIcons(), "hicolor", "32x32/apps", "quillet-both", 32, kRed);
  addIcon(home_ + "/.icons", "hicolor", "32x32/apps", "quillet-both", 32, kGreen);
  addIcon(home_ + "/.local/share/icons", "hicolor", "32x32/apps", "quillet-both", 32, kBlue);
  std::shared_ptr<Image> image = loader_.iconNamed("quillet-both");
  ASSERT_TRUE(image);
  EXPECT_EQ(pixelAt(*image, 0, 0), kBlue);
}

TEST_F(IconLookupTest, UsesTheUserThemeItsParentsThenHicolor) {
  // The theme is chosen in the GTK settings file under XDG_CONFIG_HOME, which SetUp points into
  // the temporary home.
  test::writeFile(home_ + "/.config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=QuilletTheme\n");
  // A theme laid out as "<context>/<size>", which only its index names.
  test::writeFile(sysIcons() + "/QuilletTheme/index.theme",
                  "[Icon Theme]\nName=Quillet\nInherits=QuilletBase\nDirectories=apps/48,apps/32@2\n\n"
                  "[apps/48]\nSize=48\nType=Fixed\n\n[apps/32@2]\nSize=32\nScale=2\nType=Fixed\n");
  test::writeFile(sysIcons() + "/QuilletBase/index.theme",
                  "[Icon Theme]\nName=Base\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
  addIcon(sysIcons(), "QuilletTheme", "apps/48", "quillet-themed", 48, kRed);
  // Its nominal size is the preferred 32, so it would win over the 48 if the Scale=2 in the index
  // were ignored.
  addIcon(sysIcons(), "QuilletTheme", "apps/32@2", "quillet-themed", 64, kBlue);  // for double-scale screens only
  addIcon(sysIcons(), "hicolor", "32x32/apps", "quillet-themed", 32, kGreen);
  addIcon(sysIcons(), "QuilletBase", "32x32/apps", "quillet-inherited", 32, kBlue);
  addIcon(sysIcons(), "hicolor", "32x32/apps", "quillet-inherited", 32, kGreen);
  addIcon(sysIcons(), "hicolor", "16x16/apps", "quillet-fallback", 16, kGreen);

  std::shared_ptr<Image> themed = loader_.iconNamed("quillet-themed");
  ASSERT_TRUE(themed);
  EXPECT_EQ(pixelAt(*themed, 0, 0), kRed);  // the user's theme beats a better size in hicolor
  EXPECT_EQ(themed->pixelWidth(), 48);
  std::shared_ptr<Image> inherited = loader_.iconNamed("quillet-inherited");
  ASSERT_TRUE(inherited);
  // The parent theme and hicolor both hold this icon at 32 pixels, and the parent comes first.
  EXPECT_EQ(pixelAt(*inherited, 0, 0), kBlue);
  std::shared_ptr<Image> fallback = loader_.iconNamed("quillet-fallback");
  ASSERT_TRUE(fallback);
  // Neither the theme nor its parent has this icon, so hicolor supplies it, even at half the
  // preferred size.
  EXPECT_EQ(fallback->pixelWidth(), 16);
}

TEST_F(IconLookupTest, WithoutAChosenThemeUsesGtksDefaultTheme) {
  // No settings file is written in this test, so nothing names a theme; Adwaita must still be
  // searched before hicolor.
  addIcon(sysIcons(), "Adwaita", "32x32/apps", "quillet-default", 32, kRed);
  addIcon(sysIcons(), "hicolor", "32x32/apps", "quillet-default", 32, kGreen);
  std::shared_ptr<Image> image = loader_.iconNamed("quillet-default");
  ASSERT_TRUE(image);
  EXPECT_EQ(pixelAt(*image, 0, 0), kRed);
}

TEST_F(IconLookupTest, FallsBackToPixmaps) {
  // This folder lies beside "icons" in the data folder and belongs to no theme. It is used here
  // because no theme has the name.
  std::filesystem::create_directories(sys_ + "/pixmaps");
  writeImage(sys_ + "/pixmaps/quillet-pixmap.png", solidPixbuf(20, 20, kRed).get());
  std::shared_ptr<Image> image = loader_.iconNamed("quillet-pixmap");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 20);
}

TEST_F(IconLookupTest, DesktopEntryIconByNameFileNameOrPath) {
  addIcon(sysIcons(), "hicolor", "32x32/apps", "quillet-app", 32, kRed);
  std::string absolute = writeImage(temp_.path() + "/opt/icon.png", solidPixbuf(40, 40, kBlue).get());

  // "quillet-app.png" is not the icon's name, so the extension has to come off before the lookup.
  // The absolute path lies outside every icon folder and is loaded directly.
  for (const auto& [entry, icon, color] : std::vector<std::tuple<std::string, std::string, Color>>{
           {"byname", "quillet-app", kRed}, {"byfile", "quillet-app.png", kRed}, {"bypath", absolute, kBlue}}) {
    std::shared_ptr<Image> image = loader_.iconForFile(addEntry(entry, icon));
    ASSERT_TRUE(image) << entry;
    EXPECT_EQ(pixelAt(*image, 1, 1), color) << entry;
  }
}

TEST_F(IconLookupTest, DesktopEntryWithoutAnIconGetsTheApplicationIcon) {
  addIcon(sysIcons(), "hicolor", "32x32/mimetypes", "application-x-executable", 32, kGreen);
  // The entry does name an icon, but one that no folder holds; the generic program icon then takes
  // its place.
  std::shared_ptr<Image> image = loader_.iconForFile(addEntry("noicon", "quillet-not-installed"));
  ASSERT_TRUE(image);
  EXPECT_EQ(pixelAt(*image, 0, 0), kGreen);
}

TEST_F(IconLookupTest, NothingFoundIsNone) {
  // Same entry as in the test above, but here the generic program icon is missing too, so nothing
  // is left to answer.
  EXPECT_EQ(loader_.iconForFile(addEntry("lost", "quillet-not-installed")), nullptr);
  EXPECT_EQ(loader_.iconNamed("quillet-not-installed"), nullptr);
  EXPECT_EQ(loader_.iconNamed(""), nullptr);
  // A name with path parts in it answers none.
  EXPECT_EQ(loader_.iconNamed("../../etc/passwd"), nullptr);
  test::writeFile(temp_.path() + "/plain.txt", "hello\n");
  EXPECT_EQ(loader_.iconForFile(temp_.path() + "/plain.txt"), nullptr);
}

TEST_F(IconLookupTest, FileIconsFollowTheFileType) {
  addIcon(sysIcons(), "hicolor", "32x32/mimetypes", "text-x-generic", 32, kRed);
  addIcon(sysIcons(), "hicolor", "32x32/mimetypes", "application-x-executable", 32, kGreen);
  addIcon(sysIcons(), "hicolor", "32x32/places", "folder", 32, kBlue);

  test::writeFile(temp_.path() + "/notes.txt", "some text\n");
  std::string program = temp_.path() + "/program";
  // Binary content with a zero byte among it, hence the explicit length of 10. The next line makes
  // the file executable, so that it passes for a program and not for a text.
  test::writeFile(program, std::string("\x7f\x01\x02\x03\x04\x05\x06\x07\x00\x01", 10));
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::string fifo = temp_.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  for (const auto& [file, color] : std::vector<std::pair<std::string, Color>>{
           {temp_.path() + "/notes.txt", kRed}, {program, kGreen}, {temp_.path() + "/folder-is-here", kBlue}}) {
    // The folder does not exist until its turn comes, as the list holds only paths.
    if (file.ends_with("folder-is-here")) {
      std::filesystem::create_directories(file);
    }
    std::shared_ptr<Image> image = loader_.iconForFile(file);
    ASSERT_TRUE(image) << file;
    EXPECT_EQ(pixelAt(*image, 0, 0), color) << file;
  }
  // Only the presence of an icon is checked, not which one.
  EXPECT_TRUE(loader_.iconForFile(fifo));  // answered without reading from the FIFO
}

TEST_F(IconLookupTest, CachedIconsAreCopiesTheCallerMayResize) {
  std::string file = addIcon(sysIcons(), "hicolor", "32x32/apps", "quillet-cached", 32, kRed);
  std::shared_ptr<Image> first = loader_.iconNamed("quillet-cached");
  ASSERT_TRUE(first);
  // With a height of 16 and a width of 0 the 32 by 32 icon becomes 16 by 16, as checked below, so
  // the 0 does not act as a limit.
  first->setSizeWithMaxWidth(0, 16);
  // With the file gone, a second answer can only come from memory.
  std::filesystem::remove(file);
  std::shared_ptr<Image> second = loader_.iconNamed("quillet-cached");
  ASSERT_TRUE(second);  // served from the cache
  EXPECT_EQ(second->size(), (Size{32, 32}));
  EXPECT_EQ(first->size(), (Size{16, 16}));
  // A new environment is a new lookup.
  env_.set("XDG_DATA_DIRS", temp_.path() + "/elsewhere");
  EXPECT_EQ(loader_.iconNamed("quillet-cached"), nullptr);
}

}  // namespace
}  // namespace quillet::pixbuf
