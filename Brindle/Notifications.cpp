/*
 * Posts a script's record as a notification on the desktop's server or a Growl server and, after a
 * click, carries out the actions the same record names. Both posting methods give 0 when they
 * accept and -1 when they decline, so the second service is asked only after a decline. On the
 * desktop path the record waits for a timer, becomes a request, and is then kept under the
 * server's id until a click, a close or the size limit removes it. On the Growl path the click
 * callback carries the record itself, and sending waits only for a remote picture. Callbacks hold
 * self_ weakly and test the pointer inside it, so they do nothing once the host object is gone.
 */
#include "Brindle/Notifications.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Brindle/CommandChannel.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/RunningApplicationLookup.h"
#include "Library/PathUtilities.h"
#include "Library/RecordUtilities.h"
#include "Library/TextForm.h"
#include "Library/Utf8.h"
#include "Library/ValueReadings.h"
#include "Platform/Bundle.h"
#include "Platform/SystemLog.h"
#include "Platform/Workspace.h"

namespace quillet {

namespace {

// Has two uses: the single registered name when the first Growl record brings no list of names,
// and the name of a notification that gives none.
constexpr std::string_view kDefaultGrowlNotificationName = "Message";
// A key of kSoundNames, not a theme name: soundThemeName turns it into "message-new-instant" for a
// record without a sound.
constexpr std::string_view kDefaultSoundName = "DefaultSoundName";
// Seconds, used only when the record has no "deliveryaftersec" at all.
constexpr double kDefaultDeliveryDelay = 0.1;
/// Longer delays (and a real reading that is not a number) are cut to 30 days.
constexpr double kMaxDeliveryDelay = 30.0 * 24 * 3600;
/// The longest side of a picture handed to a server.
constexpr int kMaxPictureSide = 256;

/// The classic alert names and the sound-theme names that stand for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kSoundNames{{
    {"DefaultSoundName", "message-new-instant"},
    {"Basso", "dialog-error"},
    {"Blow", "window-attention"},
    {"Bottle", "message"},
    {"Frog", "window-question"},
    {"Funk", "suspend-error"},
    {"Glass", "complete"},
    {"Hero", "service-login"},
    {"Morse", "phone-outgoing-busy"},
    {"Ping", "bell"},
    {"Pop", "device-added"},
    {"Purr", "audio-volume-change"},
    {"Sosumi", "dialog-warning"},
    {"Submarine", "network-connectivity-lost"},
    {"Tink", "dialog-information"},
}};

/// A value's text: a text as it is, any other value but missing value in
/// its text form.
std::optional<std::string> textOf(const ScriptValue* value) {
  // An absent key and a missing value look the same to callers. Where the difference matters, as
  // for "soundname", the caller has to look at the record itself.
  if (!value || value->isMissing()) {
    return std::nullopt;
  }
  // An empty text counts as present and comes back as an empty string.
  if (const std::string* text = value->textIf()) {
    return *text;
  }
  return textForm(*value);
}

// The record must have been through lowercaseKeyDictionary, and the key must be written in lower
// case, or nothing is found.
std::optional<std::string> textAt(const Record& lower, std::string_view key) { return textOf(lower.find(key)); }

/// The real reading as a double: a number, or a text's leading number.
std::optional<double> doubleReading(const ScriptValue& value) {
  if (const Number* number = value.numberIf()) {
    return number->toDouble();
  }
  if (const std::string* text = value.textIf()) {
    return leadingReal(*text);
  }
  return std::nullopt;
}

// Reads the input once, byte by byte, so an escape just written is never escaped again. Bytes of
// multi-byte UTF-8 characters equal none of the five cases and pass unchanged.
void appendEscapedMarkup(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

// Nothing is registered with either service yet; that waits for the first record each of them
// accepts.
Notifications::Notifications(Services services, HostSettings& settings, HandlerCaller& handlers)
    : services_(services), settings_(settings), handlers_(handlers), self_(std::make_shared<Notifications*>(this)) {}

Notifications::~Notifications() {
  *self_ = nullptr;
  // Deliveries still waiting are dropped: their timers are cancelled and their records go with the
  // map.
  for (const auto& [id, pending] : pendingDeliveries_) {
    services_.runLoop.cancelTimer(pending.timer);
  }
}

// The comparison is exact, including case: "Glass" gives "complete", while "glass" comes back
// unchanged. A script can therefore also name a theme sound directly.
std::string Notifications::soundThemeName(std::string_view soundName) {
  for (const auto& [classic, theme] : kSoundNames) {
    if (classic == soundName) {
      return std::string(theme);
    }
  }
  return std::string(soundName);
}

std::string Notifications::userNotificationBody(const std::optional<std::string>& subtitle,
                                                const std::optional<std::string>& text, bool bodyMarkup) {
  std::string body;
  if (subtitle) {
    // The bold tags are the host's own. Escaping the subtitle between them keeps its characters
    // from ending the bold part early.
    if (bodyMarkup) {
      body += "<b>";
      appendEscapedMarkup(body, *subtitle);
      body += "</b>";
    } else {
      body += *subtitle;
    }
  }
  if (text) {
    // The line break depends on the subtitle being present, not on its length: "A" and "B" give
    // two lines, and "B" without a subtitle gives one.
    if (subtitle) {
      body += '\n';
    }
    if (bodyMarkup) {
      appendEscapedMarkup(body, *text);
    } else {
      body += *text;
    }
  }
  return body;
}

// A value that is not a record is ignored, and the reply stays untouched in either case.
void Notifications::handleAppleEvent_postNotification(CommandInput& input, ae::AppleEvent& /*reply*/) {
  if (const Record* record = input.value.recordIf()) {
    postNotification(*record);
  }
}

// A record can steer past the order by its type: with the setting at 0, a record of type "Growl"
// is declined by the desktop path and goes to Growl. A type that neither path knows is declined by
// both, and nothing is shown.
void Notifications::postNotification(const Record& record) {
  if (settings_.isPostFirstGrowl == 0) {
    if (postUserNotification(record) != 0) {
      postGrowlNotification(record);
    }
  } else if (postGrowlNotification(record) != 0) {
    postUserNotification(record);
  }
}

std::string Notifications::cutText(std::string text, std::string_view key) const {
  // The limit counts bytes, not characters. The log line is written before the resize, while
  // size() still gives the original length.
  if (text.size() > kMaxTextBytes) {
    services_.log.write("Notification : \"" + std::string(key) + "\" of " + std::to_string(text.size()) +
                        " bytes cut to " + std::to_string(kMaxTextBytes));
    text.resize(utf8CutLength(text, kMaxTextBytes));
  }
  // Runs for short texts too, since a script's text may hold bytes that are not valid UTF-8.
  return makeValidUtf8(text);
}

// Accepting means only that a timer is set. The server sees the request later, so its answer can
// no longer send the record to the other service.
int Notifications::postUserNotification(const Record& record) {
  if (!services_.center.isAvailable()) {
    return -1;
  }
  const Record lower = lowercaseKeyDictionary(record);
  // The type is optional, but when given it must be exactly this text; only the keys are compared
  // without regard to case. The test comes before any change of state, so a declined record leaves
  // nothing behind.
  if (const ScriptValue* type = lower.find("postnotificationtype")) {
    const std::string* text = type->textIf();
    if (!text || *text != "UserNotification") {
      return -1;
    }
  }
  // Done once, with the first accepted record and before its timer is set, so the handlers are in
  // place before any notification can be clicked.
  if (!isSystemCenterDelegate_) {
    isSystemCenterDelegate_ = true;
    const std::weak_ptr<Notifications*> weak = self_;
    services_.center.setActivationHandler([weak](const UserNotificationActivation& activation) {
      if (const auto self = weak.lock(); self && *self) {
        (*self)->userNotificationCenter_didActivateNotification(activation);
      }
    });
    // A closed notification can't be clicked any more, so its record goes. Its id stays in
    // clickContextOrder_ until rememberClickContext clears it out.
    services_.center.setClosedHandler([weak](uint64_t notification) {
      if (const auto self = weak.lock(); self && *self) {
        (*self)->clickContexts_.erase(notification);
      }
    });
  }
  double delay = kDefaultDeliveryDelay;
  // A key that is present but can't be read as a number counts as 0, not as the default. So 3
  // waits three seconds, -5 delivers without delay, and 1e9 becomes 2592000 seconds.
  if (const ScriptValue* after = lower.find("deliveryaftersec")) {
    const double given = doubleReading(*after).value_or(0.0);
    delay = given > 0 ? std::min(given, kMaxDeliveryDelay) : 0.0;  // also for NaN
  }
  // The callback needs its own id because the timer's id is known only after performAfterDelay has
  // returned.
  const uint64_t pending = nextPending_++;
  const std::weak_ptr<Notifications*> weak = self_;
  const RunLoop::TimerId timer = services_.runLoop.performAfterDelay(delay, [weak, pending] {
    if (const auto self = weak.lock(); self && *self) {
      (*self)->deliverUserNotification(pending);
    }
  });
  // Added after the timer is set, so this relies on the callback never running from inside
  // performAfterDelay, even for a delay of 0. The record is stored with its keys as written,
  // because the click handler gets it back.
  pendingDeliveries_.emplace(pending, PendingDelivery{timer, record});
  return 0;
}

void Notifications::deliverUserNotification(uint64_t pending) {
  const auto found = pendingDeliveries_.find(pending);
  if (found == pendingDeliveries_.end()) {
    return;
  }
  // The record is moved out first, since erasing the entry destroys what is left of it.
  Record record = std::move(found->second.record);
  pendingDeliveries_.erase(found);
  const Record lower = lowercaseKeyDictionary(record);

  UserNotificationRequest request;
  const bool markup = services_.center.capabilities().bodyMarkup;
  request.applicationName = applicationName();
  request.summary = cutText(textAt(lower, "title").value_or(""), "title");
  std::optional<std::string> subtitle = textAt(lower, "subtitle");
  std::optional<std::string> text = textAt(lower, "informativetext");
  // The presence of the key decides, not its value: an "informativetext" of missing value gives no
  // text and does not fall back to "description".
  if (!lower.contains("informativetext")) {
    text = textAt(lower, "description");
  }
  if (subtitle) {
    subtitle = cutText(std::move(*subtitle), "subtitle");
  }
  if (text) {
    text = cutText(std::move(*text), "informativetext");
  }
  // The parts were cut before being joined and escaped, so no cut can fall inside a tag or an
  // escape. The finished body may for the same reason be longer than kMaxTextBytes.
  request.body = userNotificationBody(subtitle, text, markup);
  // The click on the notification itself.
  request.actions.push_back({"default", ""});
  // The key pushed with each button is what activation.actionKey is compared with after a click,
  // so the two places must keep using the same constants.
  if (const std::optional<std::string> title = textAt(lower, "actionbuttontitle")) {
    request.actions.push_back({std::string(kActionButtonKey), cutText(*title, "actionbuttontitle")});
  }
  if (const std::optional<std::string> title = textAt(lower, "otherbuttontitle")) {
    request.actions.push_back({std::string(kOtherButtonKey), cutText(*title, "otherbuttontitle")});
  }
  // There are three cases: no key plays the default sound, a text that is not empty plays that
  // sound, and a missing value or an empty text asks for silence.
  const ScriptValue* sound = lower.find("soundname");
  if (!sound) {
    request.soundName = soundThemeName(kDefaultSoundName);
  } else if (const std::optional<std::string> name = textOf(sound); name && !name->empty()) {
    request.soundName = soundThemeName(makeValidUtf8(*name));
  } else {
    request.suppressSound = true;
  }
  const uint64_t notification = services_.center.schedule(request);
  // An id of 0 gives nothing to find the record by after a click, so the record is let go.
  if (notification != 0) {
    rememberClickContext(notification, std::move(record));
  }
}

void Notifications::rememberClickContext(uint64_t notification, Record record) {
  clickContexts_[notification] = std::move(record);
  clickContextOrder_.push_back(notification);
  // Ids whose context is already gone may stand at the front. Erasing them changes nothing, so the
  // loop goes on until a real context has left: with 1001 contexts, it stops once the oldest one
  // still kept is erased.
  while (clickContexts_.size() > kMaxClickContexts && !clickContextOrder_.empty()) {
    clickContexts_.erase(clickContextOrder_.front());
    clickContextOrder_.pop_front();
  }
  // Ids of contexts already gone (clicked or closed) leave the order too.
  if (clickContextOrder_.size() > 2 * kMaxClickContexts) {
    std::erase_if(clickContextOrder_, [this](uint64_t id) { return !clickContexts_.contains(id); });
  }
}

void Notifications::userNotificationCenter_didActivateNotification(const UserNotificationActivation& activation) {
  const auto found = clickContexts_.find(activation.notification);
  // A repeated click on the same notification ends here, so its actions run once.
  if (found == clickContexts_.end()) {
    return;
  }
  // Taken out of the map before close is called, because the closed handler erases the same id and
  // would leave `found` dangling. The actions below need the record after that.
  Record context = std::move(found->second);
  clickContexts_.erase(found);
  services_.center.close(activation.notification);
  // The second button arrives as type 2 like the action button, and only its key tells them apart.
  // Types other than 1 and 2 close the notification without running actions.
  const bool otherButton = activation.activationType == 2 && activation.actionKey == kOtherButtonKey;
  if ((activation.activationType == 1 || activation.activationType == 2) && !otherButton) {
    growlNotificationWasClicked(context);
  }
}

std::string Notifications::applicationName() const {
  const RunningApplication self = services_.workspace.currentApplication();
  // An empty localized name counts as none.
  if (self.localizedName && !self.localizedName->empty()) {
    return makeValidUtf8(*self.localizedName);
  }
  return makeValidUtf8(paths::stringByDeletingPathExtension(paths::lastPathComponent(services_.bundle.bundlePath())));
}

GrowlRegistration Notifications::registrationDictionaryForGrowl() const {
  GrowlRegistration registration;
  registration.applicationName = applicationName();
  // postGrowlNotification fills the array before it calls this. Called earlier, the registration
  // has no notification names. Entries that are missing values are left out.
  if (growlNotifiNameArray_) {
    for (const ScriptValue& name : *growlNotifiNameArray_) {
      if (std::optional<std::string> text = textOf(&name)) {
        registration.notificationNames.push_back(makeValidUtf8(*text));
      }
    }
  }
  return registration;
}

// There are three outcomes: a picture to use now, null with `pending` filled, which means `later`
// will bring the picture, or null with `pending` empty, which means there is none. The caller has
// to test `pending` first.
std::shared_ptr<Image> Notifications::growlPicture(const Record& lower, std::optional<ImageRequest>& pending,
                                                   const std::function<void(std::shared_ptr<Image>)>& later) {
  std::shared_ptr<Image> icon;
  if (const std::optional<std::string> name = textAt(lower, "icon"); name && !name->empty()) {
    if (const std::optional<std::string> path =
            services_.workspace.fullPathForApplication(paths::stringByExpandingTildeInPath(*name))) {
      icon = services_.images.iconForFile(*path);
    }
  }
  std::shared_ptr<Image> image;
  bool fetching = false;
  if (const std::optional<std::string> source = textAt(lower, "image"); source && !source->empty()) {
    if (source->starts_with("http:") || source->starts_with("https:")) {
      // Only the exact text "Image", or no key, prefers the image; any other value prefers the
      // icon.
      const bool prefersImage = textAt(lower, "imagepriority").value_or("Image") == "Image";
      // A remote picture never holds the main loop: the notification
      // waits for it instead, unless the icon wins anyway.
      if (prefersImage || !icon) {
        // The callback keeps the icon, so a failed fetch still shows it. An image that is there at
        // once is used directly, without waiting.
        ImageFetch fetch = services_.images.fetchImageFromURL(
            *source, [later, icon](const std::shared_ptr<Image>& fetched) { later(fetched ? fetched : icon); });
        image = std::move(fetch.image);
        if (!image && fetch.request.isPending()) {
          pending = std::move(fetch.request);
          fetching = true;
        }
      }
    } else if (source->starts_with("file:")) {
      image = services_.images.imageFromURL(*source);
    }
    // A source without one of these schemes is read as a file path.
    if (!image && !fetching) {
      image = services_.images.imageFromFile(*source);
    }
  }
  if (fetching) {
    return nullptr;
  }
  // The priority only orders the two: when the preferred picture is absent, the other one is used.
  const bool prefersImage = textAt(lower, "imagepriority").value_or("Image") == "Image";
  if (prefersImage) {
    return image ? image : icon;
  }
  return icon ? icon : image;
}

int Notifications::postGrowlNotification(const Record& record) {
  const Record lower = lowercaseKeyDictionary(record);
  if (const ScriptValue* type = lower.find("postnotificationtype")) {
    const std::string* text = type->textIf();
    if (!text || *text != "Growl") {
      return -1;
    }
  }
  // The names are fixed by the first record accepted here; a "notificationnamelist" in a later
  // record is not read. The array must be set before registering, since the registration is built
  // from it.
  if (!isGrowlDelegate_) {
    const ScriptValue* names = lower.find("notificationnamelist");
    if (const List* list = names ? names->listIf() : nullptr) {
      growlNotifiNameArray_ = *list;
    } else {
      growlNotifiNameArray_ = List{ScriptValue(std::string(kDefaultGrowlNotificationName))};
    }
    isGrowlDelegate_ = true;
    services_.growl.registerApplication(registrationDictionaryForGrowl());
  }
  GrowlNotification notification;
  notification.title = cutText(textAt(lower, "title").value_or(""), "title");
  // The order is the reverse of the desktop path: "description" wins here, and subtitle and text
  // are joined only when it is absent.
  if (const std::optional<std::string> description = textAt(lower, "description")) {
    notification.description = *description;
  } else {
    if (const std::optional<std::string> subtitle = textAt(lower, "subtitle")) {
      notification.description += *subtitle;
    }
    if (const std::optional<std::string> text = textAt(lower, "informativetext")) {
      // An empty subtitle adds no blank line, since the break is written only after some text.
      if (!notification.description.empty()) {
        notification.description += '\n';
      }
      notification.description += *text;
    }
  }
  // No tags or escapes are added on this path, so the cut can be made after joining.
  notification.description = cutText(std::move(notification.description), "description");
  notification.notificationName =
      makeValidUtf8(textAt(lower, "notificationname").value_or(std::string(kDefaultGrowlNotificationName)));
  if (const std::optional<std::string> identifier = textAt(lower, "identifier")) {
    notification.identifier = makeValidUtf8(*identifier);
  }
  if (const ScriptValue* sticky = lower.find("sticky")) {
    notification.sticky = integerReading(*sticky).value_or(0) != 0;
  }
  notification.priority = 0;

  // Taken before it is known whether a fetch is needed, because the callback must hold the id to
  // erase its entry. Numbers of notifications without a fetch are simply not used.
  const uint64_t pictureId = nextPicture_++;
  const std::weak_ptr<Notifications*> weak = self_;
  std::optional<ImageRequest> pending;
  // The notification and the record are captured as copies: this call has returned by the time the
  // fetch ends.
  std::shared_ptr<Image> picture =
      growlPicture(lower, pending, [weak, pictureId, notification, record](const std::shared_ptr<Image>& fetched) {
        if (const auto self = weak.lock(); self && *self) {
          (*self)->pendingPictures_.erase(pictureId);
          (*self)->notifyGrowl(notification, fetched, record);
        }
      });
  // The request stays in the map until its callback erases it. The notification counts as accepted
  // although it has not been sent yet.
  if (pending) {
    pendingPictures_.emplace(pictureId, std::move(*pending));
    return 0;
  }
  notifyGrowl(std::move(notification), picture, record);
  return 0;
}

void Notifications::notifyGrowl(GrowlNotification notification, const std::shared_ptr<Image>& picture,
                                Record clickContext) {
  if (picture) {
    notification.picturePNG = services_.images.pngData(*picture, kMaxPictureSide);
  }
  const std::weak_ptr<Notifications*> weak = self_;
  // The callback owns the record, so Growl clicks need no entry in clickContexts_ and do not count
  // towards its limit.
  services_.growl.notify(notification, [weak, clickContext = std::move(clickContext)] {
    if (const auto self = weak.lock(); self && *self) {
      (*self)->growlNotificationWasClicked(clickContext);
    }
  });
}

// Clicks from both services end here. Each key is tested on its own, so one record can open a URL,
// select a file and run a handler with a single click; absent keys are skipped.
void Notifications::growlNotificationWasClicked(const Record& clickContext) {
  const Record lower = lowercaseKeyDictionary(clickContext);
  WorkspaceActions& actions = services_.actions;
  if (const std::optional<std::string> url = textAt(lower, "openurl")) {
    actions.openURL(makeValidUtf8(*url));
  }
  if (const std::optional<std::string> path = textAt(lower, "selectfile")) {
    actions.selectFile(paths::stringByExpandingTildeInPath(makeValidUtf8(*path)));
  }
  if (const std::optional<std::string> path = textAt(lower, "openfile")) {
    actions.openFile(paths::stringByExpandingTildeInPath(makeValidUtf8(*path)));
  }
  if (const std::optional<std::string> name = textAt(lower, "activateapp")) {
    // Only the first match is activated. If the application is not running, nothing happens, as
    // starting it is left to "launchapp".
    const std::vector<RunningApplication> found =
        runningApplicationsWithNameOrBundleIdentifier(services_.workspace.runningApplications(), *name);
    if (!found.empty()) {
      actions.activateApplication(found.front());
    }
  }
  if (const std::optional<std::string> name = textAt(lower, "launchapp")) {
    if (const std::optional<std::string> entry = services_.workspace.fullPathForApplication(*name)) {
      actions.launchApplication(*entry);
    }
  }
  if (const std::optional<std::string> text = textAt(lower, "spotlight")) {
    actions.showSearchResults(makeValidUtf8(*text));
  }
  // Queued rather than run here, so the other actions have been requested before the handler
  // starts. A suffix of "Mail" runs doNotificationMail with the record as the script wrote it. The
  // record is copied because the reference may be gone by then.
  if (const std::optional<std::string> suffix = textAt(lower, "handler")) {
    const std::weak_ptr<Notifications*> weak = self_;
    handlers_.submitEvent([weak, handler = "doNotification" + *suffix, clickContext] {
      if (const auto self = weak.lock(); self && *self) {
        (*self)->handlers_.doAppleScriptWithFunction(handler, List{ScriptValue(clickContext)});
      }
    });
  }
}

}  // namespace quillet
