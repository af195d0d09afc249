// The desktop entry of a bundle, written from its Info.plist under
// $XDG_DATA_HOME/applications as "<application id>.desktop":
//   - NoDisplay=true (the utility is no menu item of its own);
//   - MimeType: x-scheme-handler/<scheme> for each CFBundleURLTypes scheme,
//     and for each CFBundleDocumentTypes entry its CFBundleTypeMIMETypes and
//     the LSItemContentTypes that are MIME types, as given, and the MIME
//     types shared-mime-info gives its CFBundleTypeExtensions;
//   - Exec: this quillet with the bundle and %U;
//   - one desktop action per NSServices entry, which runs quillet-service on
//     the selection with the entry's menu title.
// It is written (atomically) only when its text changed; then
// update-desktop-database refreshes the folder's MIME cache, and each
// declared scheme no other program handles gets this entry as its default
// handler. "QuilletDesktopIntegration" = false in the Info.plist turns all
// of this off.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Library/ScriptValue.h"
#include "Platform/DesktopIntegration.h"
#include "Platform/SystemLog.h"

typedef struct _GCancellable GCancellable;  // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace quillet {

class Bundle;

/// What the entry says, read from an Info.plist.
struct DesktopEntryFields {
  std::string name;
  std::string bundlePath;
  /// The quillet executable and quillet-service, as absolute paths.
  std::string executable;
  std::string serviceTool;
  /// The bus name the running copy answers on (quillet-service's target).
  std::string applicationId;
  /// Lower case, in the order declared.
  std::vector<std::string> schemes;
  /// The document types' MIME types, without repeats.
  std::vector<std::string> mimeTypes;
  /// The NSServices entries' menu titles.
  std::vector<std::string> services;
};

/// The fields for `info` (document extensions mapped through
/// shared-mime-info; an extension it does not know is left out).
DesktopEntryFields desktopEntryFields(const Record& info, const std::string& bundlePath, const std::string& executable,
                                      const std::string& applicationId);

/// The entry's text, its Exec lines quoted as desktop entries quote
/// arguments (a path with spaces, quotes or "%" starts as it is).
std::string desktopEntryText(const DesktopEntryFields& fields);

/// One argument of an Exec line, quoted when it needs it, "%" doubled, and
/// escaped again as the value of a desktop-entry key.
std::string quoteExecArgument(const std::string& argument);

/// Whether the Info.plist leaves the desktop entry on (the default).
bool desktopIntegrationEnabled(const Record& info);

class GioDesktopIntegration final : public DesktopIntegration {
 public:
  /// `clipboard` holds a text on the desktop's clipboard; none leaves
  /// holdClipboardText doing nothing.
  GioDesktopIntegration(const Bundle& bundle, std::string applicationId, SystemLog& log,
                        std::function<void(const std::string&)> clipboard = {});
  ~GioDesktopIntegration() override;
  GioDesktopIntegration(const GioDesktopIntegration&) = delete;
  GioDesktopIntegration& operator=(const GioDesktopIntegration&) = delete;
  void integrate() override;
  void holdClipboardText(const std::string& text) override;

  /// Where the entry goes.
  std::string entryPath() const;

 private:
  void refreshCache(const std::string& folder, std::vector<std::string> schemes);
  void claimSchemes(const std::vector<std::string>& schemes);

  const Bundle& bundle_;
  std::string applicationId_;
  SystemLog& log_;
  std::function<void(const std::string&)> clipboard_;
  GCancellable* cancellable_;
};

}  // namespace quillet
