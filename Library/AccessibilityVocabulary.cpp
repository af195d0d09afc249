#include "Library/AccessibilityVocabulary.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillet {

namespace {

struct RoleRow {
  std::string_view atspi;
  std::string_view role;
  std::string_view subrole;
};

constexpr std::array<RoleRow, 27> kRoles{{
    {"push button", "AXButton", ""},
    {"text", "AXTextField", ""},
    {"entry", "AXTextField", ""},
    {"password text", "AXTextField", "AXSecureTextField"},
    {"frame", "AXWindow", ""},
    {"window", "AXWindow", ""},
    {"dialog", "AXWindow", "AXDialog"},
    {"application", "AXApplication", ""},
    {"check box", "AXCheckBox", ""},
    {"radio button", "AXRadioButton", ""},
    {"combo box", "AXComboBox", ""},
    {"menu bar", "AXMenuBar", ""},
    {"menu", "AXMenu", ""},
    {"menu item", "AXMenuItem", ""},
    {"label", "AXStaticText", ""},
    {"list", "AXList", ""},
    {"table", "AXTable", ""},
    {"table row", "AXRow", ""},
    {"table cell", "AXCell", ""},
    {"scroll bar", "AXScrollBar", ""},
    {"slider", "AXSlider", ""},
    {"tool bar", "AXToolbar", ""},
    {"image", "AXImage", ""},
    {"link", "AXLink", ""},
    {"document web", "AXWebArea", ""},
    {"panel", "AXGroup", ""},
    {"filler", "AXGroup", ""},
}};

struct ActionRow {
  std::string_view atspi;
  std::string_view action;
};

// In order of preference for each "AX…" action.
constexpr std::array<ActionRow, 11> kActions{{
    {"click", "AXPress"},
    {"press", "AXPress"},
    {"activate", "AXPress"},
    {"showmenu", "AXShowMenu"},
    {"show menu", "AXShowMenu"},
    {"popup", "AXShowMenu"},
    {"increment", "AXIncrement"},
    {"decrement", "AXDecrement"},
    {"confirm", "AXConfirm"},
    {"cancel", "AXCancel"},
    {"raise", "AXRaise"},
}};

constexpr int kAnyDetail = -1;

struct EventRow {
  std::string_view type;
  int detail1;     // kAnyDetail, or the detail the row needs
  bool menusOnly;  // only for a source with a menu role
  std::string_view notification;
};

constexpr std::array<EventRow, 21> kEvents{{
    {"object:text-changed", kAnyDetail, false, "AXValueChanged"},
    {"object:value-changed", kAnyDetail, false, "AXValueChanged"},
    {"object:property-change:accessible-value", kAnyDetail, false, "AXValueChanged"},
    {"object:state-changed:checked", kAnyDetail, false, "AXValueChanged"},
    {"object:property-change:accessible-name", kAnyDetail, false, "AXTitleChanged"},
    {"object:state-changed:focused", 1, false, "AXFocusedUIElementChanged"},
    {"object:text-selection-changed", kAnyDetail, false, "AXSelectedTextChanged"},
    {"object:selection-changed", kAnyDetail, false, "AXSelectedChildrenChanged"},
    {"window:create", kAnyDetail, false, "AXWindowCreated"},
    {"object:state-changed:defunct", 1, false, "AXUIElementDestroyed"},
    {"object:children-changed:remove", kAnyDetail, false, "AXUIElementDestroyed"},
    {"window:destroy", kAnyDetail, false, "AXUIElementDestroyed"},
    {"object:bounds-changed", kAnyDetail, false, "AXMoved"},
    {"object:bounds-changed", kAnyDetail, false, "AXResized"},
    {"window:activate", kAnyDetail, false, "AXFocusedWindowChanged"},
    {"window:activate", kAnyDetail, false, "AXMainWindowChanged"},
    {"object:state-changed:showing", 1, true, "AXMenuOpened"},
    {"object:state-changed:showing", 0, true, "AXMenuClosed"},
    {"object:row-inserted", kAnyDetail, false, "AXRowCountChanged"},
    {"object:row-deleted", kAnyDetail, false, "AXRowCountChanged"},
    {"object:model-changed", kAnyDetail, false, "AXRowCountChanged"},
}};

/// Application activation, worked out from the windows' activation.
constexpr std::array<ActionRow, 2> kApplicationEvents{{
    {"window:activate", "AXApplicationActivated"},
    {"window:activate", "AXApplicationDeactivated"},
}};

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

/// Whether `type` is `row` or `row` followed by ":" and further detail.
bool typeMatches(std::string_view type, std::string_view row) {
  return type.starts_with(row) && (type.size() == row.size() || type[row.size()] == ':');
}

std::string camelCase(std::string_view name) {
  std::string out;
  bool upper = true;
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

}  // namespace

AXRoleNames axRoleForAtspiRole(std::string_view atspiRole, bool multiLine) {
  if (multiLine && (atspiRole == "text" || atspiRole == "entry")) {
    return {"AXTextArea", ""};
  }
  for (const RoleRow& row : kRoles) {
    if (row.atspi == atspiRole) {
      return {std::string(row.role), std::string(row.subrole)};
    }
  }
  return {"AX" + camelCase(atspiRole), ""};
}

std::vector<std::string> atspiRolesForAXRole(std::string_view axRole) {
  std::vector<std::string> roles;
  if (!axRole.starts_with("AX") || axRole.size() == 2) {
    return roles;
  }
  if (axRole == "AXTextArea") {
    roles.emplace_back("text");
    return roles;
  }
  for (const RoleRow& row : kRoles) {
    if (row.role == axRole) {
      roles.emplace_back(row.atspi);
    }
  }
  if (!roles.empty()) {
    return roles;
  }
  std::string name;
  for (const char c : axRole.substr(2)) {
    if (std::isupper(static_cast<unsigned char>(c)) != 0 && !name.empty()) {
      name += ' ';
    }
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  roles.push_back(std::move(name));
  return roles;
}

const std::vector<std::string_view>& standardAXAttributes() {
  static const std::vector<std::string_view> names{
      "AXRole",
      "AXSubrole",
      "AXRoleDescription",
      "AXTitle",
      "AXDescription",
      "AXValue",
      "AXChildren",
      "AXParent",
      "AXWindows",
      "AXMainWindow",
      "AXFocusedWindow",
      "AXFocusedUIElement",
      "AXPosition",
      "AXSize",
      "AXFrame",
      "AXEnabled",
      "AXFocused",
      "AXSelected",
      "AXSelectedText",
      "AXSelectedTextRange",
      "AXVisibleCharacterRange",
      "AXNumberOfCharacters",
      "AXIdentifier",
      "AXHelp",
  };
  return names;
}

std::string axActionForAtspiAction(std::string_view atspiAction) {
  const std::string name = lowered(atspiAction);
  for (const ActionRow& row : kActions) {
    if (row.atspi == name) {
      return std::string(row.action);
    }
  }
  return std::string(atspiAction);
}

std::vector<std::string> atspiActionsForAXAction(std::string_view axAction) {
  std::vector<std::string> names;
  for (const ActionRow& row : kActions) {
    if (row.action == axAction) {
      names.emplace_back(row.atspi);
    }
  }
  if (names.empty()) {
    names.emplace_back(axAction);
  }
  return names;
}

const std::vector<std::string_view>& axNotifications() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const EventRow& row : kEvents) {
      if (std::find(all.begin(), all.end(), row.notification) == all.end()) {
        all.push_back(row.notification);
      }
    }
    for (const ActionRow& row : kApplicationEvents) {
      all.push_back(row.action);
    }
    return all;
  }();
  return names;
}

bool isAXNotification(std::string_view notification) {
  const auto& all = axNotifications();
  return std::find(all.begin(), all.end(), notification) != all.end();
}

std::vector<std::string_view> axNotificationsForAtspiEvent(std::string_view type, int detail1,
                                                           std::string_view atspiRole) {
  std::vector<std::string_view> out;
  const bool menu = atspiRole == "menu" || atspiRole == "popup menu";
  for (const EventRow& row : kEvents) {
    if (typeMatches(type, row.type) && (row.detail1 == kAnyDetail || row.detail1 == detail1) &&
        (!row.menusOnly || menu) && std::find(out.begin(), out.end(), row.notification) == out.end()) {
      out.push_back(row.notification);
    }
  }
  return out;
}

std::vector<std::string_view> atspiEventsForAXNotification(std::string_view notification) {
  std::vector<std::string_view> out;
  for (const EventRow& row : kEvents) {
    if (row.notification == notification && std::find(out.begin(), out.end(), row.type) == out.end()) {
      out.push_back(row.type);
    }
  }
  for (const ActionRow& row : kApplicationEvents) {
    if (row.action == notification) {
      out.push_back(row.atspi);
    }
  }
  return out;
}

}  // namespace quillet
