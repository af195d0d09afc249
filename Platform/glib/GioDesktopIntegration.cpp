/*
 * Turns a bundle's Info.plist into a desktop entry and makes that entry the handler of its URL
 * schemes. integrate() collects the fields, renders them to text and compares that with the file
 * on disk; only a difference leads on to writing, refreshCache() and claimSchemes(). The refresh
 * runs as a child process watched from the GLib main loop, so the claims usually happen after
 * integrate() has returned. The shared cancellable tells those late callbacks whether the
 * integration still exists. Rendering must stay deterministic, since the text comparison alone
 * decides whether anything is done.
 */
#include "Platform/glib/GioDesktopIntegration.h"

#include <algorithm>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <memory>
#include <utility>

#include "Library/AtomicFile.h"
#include "Library/RegularFile.h"
#include "Platform/Bundle.h"
#include "Platform/posix/ExecutablePath.h"

namespace quillet {

namespace {

// update-desktop-database gets this long before it is stopped.
constexpr unsigned kRefreshTimeoutSeconds = 10;
// An entry larger than this is not read back to compare; it is rewritten.
constexpr size_t kMaxEntrySize = 1024 * 1024;

// Null both for a missing key and for a value that is not a list, so callers need one test.
const List* listAt(const Record& record, std::string_view key) {
  const ScriptValue* value = record.find(key);
  return value ? value->listIf() : nullptr;
}

// Items that are not text are skipped, and a missing key gives an empty list, so callers can loop
// without checking.
std::vector<std::string> textsAt(const Record& record, std::string_view key) {
  std::vector<std::string> texts;
  if (const List* list = listAt(record, key)) {
    for (const ScriptValue& item : *list) {
      if (const std::string* text = item.textIf()) {
        texts.push_back(*text);
      }
    }
  }
  return texts;
}

// The linear search keeps the order of declaration. Dropping empty items is what lets callers pass
// the result of mimeTypeOfExtension() unchecked.
void addOnce(std::vector<std::string>& list, std::string item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
    list.push_back(std::move(item));
  }
}

// Only ASCII letters change, whatever the locale; the bytes of UTF-8 characters pass through
// untouched.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// A value of a desktop-entry key: no line breaks, backslashes escaped.
std::string entryValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    // A raw line break would end the key's line, and the rest of the text would be read as a line
    // of its own.
    if (c == '\n') {
      value += "\\n";
    } else if (c == '\r') {
      value += "\\r";
    } else if (c == '\t') {
      value += "\\t";
    } else if (c == '\\') {
      value += "\\\\";
    } else {
      value += c;
    }
  }
  return value;
}

// A list value: ";" inside an item escaped.
std::string listItem(const std::string& text) {
  std::string item;
  // entryValue() goes first, so the backslash put before ";" is not itself doubled: "a;b" becomes
  // "a\;b;".
  for (char c : entryValue(text)) {
    if (c == ';') {
      item += "\\;";
    } else {
      item += c;
    }
  }
  return item + ";";
}

// The MIME type shared-mime-info gives files with `extension`; empty when
// it does not know it.
std::string mimeTypeOfExtension(const std::string& extension) {
  // "*" stands for any file and names no type, and a "/" would turn the made-up file name below
  // into a path.
  if (extension.empty() || extension == "*" || extension.find('/') != std::string::npos) {
    return {};
  }
  const std::string name = "file." + extension;
  gboolean uncertain = FALSE;
  // Only the name is judged: no data is passed, so no such file has to exist.
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  std::string result = mime != nullptr && uncertain == FALSE ? mime : "";
  g_free(mime);
  g_free(type);
  // application/octet-stream is the generic type for unrecognised content, so it counts as not
  // known.
  return result == "application/octet-stream" ? std::string() : result;
}

}  // namespace

bool desktopIntegrationEnabled(const Record& info) {
  const ScriptValue* value = info.find("QuilletDesktopIntegration");
  if (value == nullptr) {
    return true;
  }
  if (const Number* number = value->numberIf()) {
    return number->toInt64() != 0;
  }
  // Text is compared without regard to case: "No" turns the entry off, while a word outside these
  // three, such as "off", leaves it on.
  if (const std::string* text = value->textIf()) {
    const std::string word = lower(*text);
    return !(word == "false" || word == "no" || word == "0");
  }
  return true;
}

DesktopEntryFields desktopEntryFields(const Record& info, const std::string& bundlePath, const std::string& executable,
                                      const std::string& applicationId) {
  DesktopEntryFields fields;
  fields.bundlePath = bundlePath;
  fields.executable = executable;
  // The service tool is expected beside the executable: "/opt/q/quillet" gives
  // "/opt/q/quillet-service". Without a slash the bare tool name remains.
  const size_t slash = executable.rfind('/');
  fields.serviceTool =
      (slash == std::string::npos ? std::string() : executable.substr(0, slash + 1)) + "quillet-service";
  fields.applicationId = applicationId;
  const ScriptValue* name = info.find("CFBundleName");
  if (name != nullptr && name->textIf() != nullptr && !name->textIf()->empty()) {
    fields.name = *name->textIf();
  } else {
    // Without a usable CFBundleName the bundle's file name serves, less its last extension:
    // "/a/Clock.app" gives "Clock". A name whose only dot comes first, such as ".clock", is kept
    // whole.
    std::string file = bundlePath.substr(bundlePath.rfind('/') + 1);
    const size_t dot = file.rfind('.');
    fields.name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  }
  if (const List* types = listAt(info, "CFBundleURLTypes")) {
    for (const ScriptValue& type : *types) {
      if (const Record* fieldsOfType = type.recordIf()) {
        for (const std::string& scheme : textsAt(*fieldsOfType, "CFBundleURLSchemes")) {
          // Schemes are case-insensitive but addOnce() compares exactly, so lowering first makes
          // "HTTP" and "http" one entry.
          addOnce(fields.schemes, lower(scheme));
        }
      }
    }
  }
  if (const List* types = listAt(info, "CFBundleDocumentTypes")) {
    for (const ScriptValue& type : *types) {
      const Record* document = type.recordIf();
      if (document == nullptr) {
        continue;
      }
      for (const std::string& mime : textsAt(*document, "CFBundleTypeMIMETypes")) {
        addOnce(fields.mimeTypes, mime);
      }
      for (const std::string& content : textsAt(*document, "LSItemContentTypes")) {
        // A "/" marks a MIME type; identifiers such as "public.text" have none and are passed
        // over.
        if (content.find('/') != std::string::npos) {
          addOnce(fields.mimeTypes, content);
        }
      }
      for (const std::string& extension : textsAt(*document, "CFBundleTypeExtensions")) {
        addOnce(fields.mimeTypes, mimeTypeOfExtension(lower(extension)));
      }
    }
  }
  if (const List* services = listAt(info, "NSServices")) {
    for (const ScriptValue& service : *services) {
      const Record* entry = service.recordIf();
      const ScriptValue* item = entry ? entry->find("NSMenuItem") : nullptr;
      const ScriptValue* title = item && item->recordIf() ? item->recordIf()->find("default") : nullptr;
      if (title != nullptr && title->textIf() != nullptr && !title->textIf()->empty()) {
        // Repeats are kept here, unlike schemes and types. The position in this list becomes the
        // action's number in desktopEntryText().
        fields.services.push_back(*title->textIf());
      }
    }
  }
  return fields;
}

// Works in three layers that must keep this order: "%" doubled, then shell-like quoting, then the
// escapes of a key's value. A reader undoes them from the outside in. For example a$b is first
// quoted as "a\$b" and finally written as "a\\$b", while 50% needs no quotes and becomes 50%%.
std::string quoteExecArgument(const std::string& argument) {
  std::string text;
  for (char c : argument) {
    text += c == '%' ? std::string("%%") : std::string(1, c);
  }
  // An empty argument is quoted too; written bare it would vanish from the command line.
  const bool plain = !text.empty() && text.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") == std::string::npos;
  if (!plain) {
    std::string quoted = "\"";
    for (char c : text) {
      // These four keep a special meaning inside double quotes, so each needs its own backslash.
      if (c == '"' || c == '`' || c == '$' || c == '\\') {
        quoted += '\\';
      }
      quoted += c;
    }
    text = quoted + "\"";
  }
  return entryValue(text);
}

std::string desktopEntryText(const DesktopEntryFields& fields) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + entryValue(fields.name) + "\n";
  text += "NoDisplay=true\n";
  // %U stays outside quoteExecArgument(), which would double its "%" and turn the placeholder for
  // the opened URLs into plain text.
  text += "Exec=" + quoteExecArgument(fields.executable) + " " + quoteExecArgument(fields.bundlePath) + " %U\n";
  std::string mime;
  for (const std::string& scheme : fields.schemes) {
    mime += listItem("x-scheme-handler/" + scheme);
  }
  for (const std::string& type : fields.mimeTypes) {
    mime += listItem(type);
  }
  if (!mime.empty()) {
    text += "MimeType=" + mime + "\n";
  }
  if (!fields.services.empty()) {
    text += "Actions=";
    for (size_t i = 0; i < fields.services.size(); ++i) {
      // Actions are named by position, as a menu title may hold characters that an action
      // identifier must not. The numbering has to match the group headings below: two services
      // give "service1;service2;".
      text += "service" + std::to_string(i + 1) + ";";
    }
    text += "\n";
  }
  // The action groups come after all keys of the main group, because a heading ends the group
  // before it.
  for (size_t i = 0; i < fields.services.size(); ++i) {
    text += "\n[Desktop Action service" + std::to_string(i + 1) + "]\n";
    text += "Name=" + entryValue(fields.services[i]) + "\n";
    text += "Exec=" + quoteExecArgument(fields.serviceTool) + " --service " + quoteExecArgument(fields.services[i]) +
            " " + quoteExecArgument(fields.applicationId) + " --selection\n";
  }
  return text;
}

// The bundle and the log are kept by reference and must outlive this object.
GioDesktopIntegration::GioDesktopIntegration(const Bundle& bundle, std::string applicationId, SystemLog& log,
                                             std::function<void(const std::string&)> clipboard)
    : bundle_(bundle),
      applicationId_(std::move(applicationId)),
      log_(log),
      clipboard_(std::move(clipboard)),
      cancellable_(g_cancellable_new()) {}

// Cancelling comes before the release: a refresh still running holds its own reference to the
// cancellable and learns from it that this object is gone.
GioDesktopIntegration::~GioDesktopIntegration() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
}

void GioDesktopIntegration::holdClipboardText(const std::string& text) {
  if (clipboard_) {
    clipboard_(text);
  }
}

// claimSchemes() looks the entry up by the same "<application id>.desktop" name, so the two must
// change together.
std::string GioDesktopIntegration::entryPath() const {
  return std::string(g_get_user_data_dir()) + "/applications/" + applicationId_ + ".desktop";
}

void GioDesktopIntegration::integrate() {
  const Record& info = bundle_.infoDictionary();
  if (!desktopIntegrationEnabled(info)) {
    return;
  }
  const DesktopEntryFields fields =
      desktopEntryFields(info, bundle_.bundlePath(), currentExecutablePath(), applicationId_);
  const std::string text = desktopEntryText(fields);
  const std::string path = entryPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  // A file that gives no text to compare counts as changed and is written again.
  const std::optional<std::string> old = readRegularFile(path, kMaxEntrySize);
  // Unchanged text ends the work here, so a later start neither refreshes the cache nor claims the
  // schemes again.
  if (old && *old == text) {
    return;
  }
  // The folder must exist before the file is written. An existing folder is accepted as it is;
  // 0700 applies only to folders made here.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || !writeFileAtomically(path, text)) {
    log_.write("The desktop entry " + path + " could not be written; documents and URLs reach this utility only " +
               "when it is started with them");
    return;
  }
  refreshCache(folder, fields.schemes);
}

void GioDesktopIntegration::refreshCache(const std::string& folder, std::vector<std::string> schemes) {
  // GLib finds the handlers of a type through the folders' MIME caches, so
  // the schemes are claimed once the cache is fresh (or cannot be made).
  gchar* program = g_find_program_in_path("update-desktop-database");
  if (program == nullptr) {
    log_.write("update-desktop-database is not installed: the desktop learns this utility's types when it next " +
               std::string("reads its applications"));
    claimSchemes(schemes);
    return;
  }
  const char* argv[] = {program, "--quiet", folder.c_str(), nullptr};
  GError* error = nullptr;
  GSubprocess* process =
      g_subprocess_newv(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE), &error);
  // The arguments are needed only while the process is being started, so the path can be freed on
  // both outcomes.
  g_free(program);
  if (process == nullptr) {
    log_.write(std::string("update-desktop-database could not be started: ") + error->message);
    g_clear_error(&error);
    claimSchemes(schemes);
    return;
  }
  // The run is bounded: a timer stops it, its end stops the timer. The
  // integration going first cancels the wait, and the end then touches it
  // no more.
  struct Run {
    GSubprocess* process;
    GCancellable* cancellable;
    guint timer;
    GioDesktopIntegration* self;
    std::vector<std::string> schemes;
  };
  // The wait callback owns the Run and frees it; the timer only borrows it. The extra reference
  // keeps the cancellable readable after the integration has dropped its own.
  auto* run = new Run{process, static_cast<GCancellable*>(g_object_ref(cancellable_)), 0, this, std::move(schemes)};
  run->timer = g_timeout_add_seconds(
      kRefreshTimeoutSeconds,
      +[](void* data) -> gboolean {
        auto* self = static_cast<Run*>(data);
        // Returning G_SOURCE_REMOVE ends this timer, so its number is cleared to keep the wait
        // callback from removing it a second time.
        self->timer = 0;
        if (!g_cancellable_is_cancelled(self->cancellable)) {
          self->self->log_.write("update-desktop-database took too long and was stopped");
        }
        // Nothing is freed here: the forced exit completes the wait below, which cleans up and
        // still claims the schemes.
        g_subprocess_force_exit(self->process);
        return G_SOURCE_REMOVE;
      },
      run);
  // The wait is given no cancellable, so its callback comes when the process ends, even if the
  // integration has gone by then, and the Run is released there.
  g_subprocess_wait_async(
      process, nullptr,
      +[](GObject*, GAsyncResult*, void* data) {
        std::unique_ptr<Run> self(static_cast<Run*>(data));
        if (self->timer != 0) {
          g_source_remove(self->timer);
        }
        // self->self may be used only after this test; once cancelled, it points to a destroyed
        // object.
        if (!g_cancellable_is_cancelled(self->cancellable)) {
          self->self->claimSchemes(self->schemes);
        }
        g_object_unref(self->cancellable);
        g_object_unref(self->process);
      },
      run);
}

void GioDesktopIntegration::claimSchemes(const std::vector<std::string>& schemes) {
  if (schemes.empty()) {
    return;
  }
  const std::string ownId = applicationId_ + ".desktop";
  // By its id when the desktop's index has it already, else from the file.
  GDesktopAppInfo* self = g_desktop_app_info_new(ownId.c_str());
  if (self == nullptr) {
    self = g_desktop_app_info_new_from_filename(entryPath().c_str());
  }
  if (self == nullptr) {
    return;
  }
  for (const std::string& scheme : schemes) {
    // Another program's entry that lists the scheme, or a default set for
    // it, claims it.
    const std::string type = "x-scheme-handler/" + scheme;
    bool claimed = false;
    GList* handlers = g_app_info_get_all_for_type(type.c_str());
    for (GList* item = handlers; item != nullptr; item = item->next) {
      const char* id = g_app_info_get_id(G_APP_INFO(item->data));
      // This entry's own id does not count as a claim. A handler without an id cannot be
      // recognised as this one, so it counts as another program's.
      claimed = claimed || id == nullptr || ownId != id;
    }
    // The list and the reference held by each of its items belong to the caller, so both are
    // released.
    g_list_free_full(handlers, g_object_unref);
    if (claimed) {
      continue;
    }
    GError* error = nullptr;
    // This records the entry as the user's default for the scheme, which is why a scheme with
    // another handler was skipped above.
    if (g_app_info_set_as_default_for_type(G_APP_INFO(self), type.c_str(), &error) != FALSE) {
      log_.write("This utility now opens " + scheme + ": URLs (no other program handles them)");
    } else {
      log_.write("This utility could not be made the handler of " + scheme + ": URLs: " + error->message);
      g_clear_error(&error);
    }
  }
  g_object_unref(self);
}

}  // namespace quillet
