// The "AX…" vocabulary of accessibility scripts mapped onto AT-SPI's: role
// names ("push button" is "AXButton"), action names ("click" is "AXPress")
// and event types ("object:text-changed:insert" is "AXValueChanged"), in
// both directions. Pure tables: no call reaches the accessibility service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// The role and subrole an AT-SPI role shows as; the subrole is empty when
/// there is none.
struct AXRoleNames {
  std::string role;
  std::string subrole;
  bool operator==(const AXRoleNames&) const = default;
};

/// The "AX…" role of the AT-SPI role `atspiRole` (its name as AT-SPI spells
/// it, "push button"); `multiLine` tells a text element with the
/// multi-line state. A role outside the table is "AX" followed by the role
/// name in camel case ("toggle button" is "AXToggleButton").
AXRoleNames axRoleForAtspiRole(std::string_view atspiRole, bool multiLine = false);

/// The AT-SPI role names that show as `axRole`, table rows first; a role
/// outside the table gives the role name the camel case came from
/// ("AXToggleButton" is "toggle button"). Empty for a name that does not
/// start with "AX".
std::vector<std::string> atspiRolesForAXRole(std::string_view axRole);

/// The standard attributes, in the order an element lists them.
const std::vector<std::string_view>& standardAXAttributes();

/// The "AX…" action an AT-SPI action name stands for ("click", "press" and
/// "activate" are "AXPress"); the name itself when it stands for none.
std::string axActionForAtspiAction(std::string_view atspiAction);

/// The AT-SPI action names that perform `axAction`, in order of preference;
/// `axAction` alone for a name outside the table.
std::vector<std::string> atspiActionsForAXAction(std::string_view axAction);

/// The notifications every backend can deliver.
const std::vector<std::string_view>& axNotifications();

/// Whether `notification` is one of axNotifications().
bool isAXNotification(std::string_view notification);

/// The notifications an AT-SPI event gives: `type` as AT-SPI reports it
/// ("object:state-changed:focused", sometimes followed by a further
/// ":detail"), `detail1` its first detail (1 for a state gained, 0 for one
/// lost), `atspiRole` the role of the event's source. Application
/// activation is not among them: it needs to know which application was
/// active before.
std::vector<std::string_view> axNotificationsForAtspiEvent(std::string_view type, int detail1,
                                                           std::string_view atspiRole);

/// The AT-SPI event types to listen to for `notification` (empty for one
/// outside axNotifications()).
std::vector<std::string_view> atspiEventsForAXNotification(std::string_view notification);

}  // namespace quillet
