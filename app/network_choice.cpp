/*
 * Turns the network settings, which are all text, into the sample format and endpoint that a Start
 * uses. Resolve checks one setting after another and returns the first problem with the field it
 * belongs to. An empty text is no choice and leaves the plan's default. The plan is built as the
 * checks go, so it is only usable when no problem is returned. The helpers above it reduce bad
 * input to one value, such as 0 or -1, that the checks can test.
 */
#include "app/network_choice.h"

#include <net/if.h>

#include <algorithm>

namespace {

using Field = NetworkProblem::Field;

std::optional<CNetAddress> Address(const QString& text, std::string* zone = nullptr) {
  return ParseAddress(text.toStdString(), zone);
}

QString Shown(const CNetAddress& address) { return QString::fromStdString(address.ToString()); }

// 0 when there is no interface of that name.
unsigned InterfaceIndex(const QString& name) {
  // An empty name gives 0 as well, so a caller must look at the name itself to tell an unknown
  // interface from none chosen.
  return name.isEmpty() ? 0 : if_nametoindex(name.toLocal8Bit().constData());
}

// A whole number written in decimal digits only, no sign or space; -1 for anything else.
qint64 PlainNumber(const QString& text) {
  // At most nine digits are let through, so the value also fits the 32 bits it is later cast to.
  if (text.isEmpty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
    return -1;
  return text.toLongLong();
}

}  // namespace

std::optional<NetworkProblem> CNetworkChoice::Resolve(const NetworkSettings& settings,
                                                      NetworkPlan& plan) {
  // Starts over from the defaults, so that nothing from an earlier use of the caller's plan
  // survives.
  plan = NetworkPlan{};
  const auto problem = [](Field field, const QString& message) {
    return std::optional(NetworkProblem{field, message});
  };

  if (!settings.rate.isEmpty()) {
    const qint64 rate = PlainNumber(settings.rate);
    // The -1 for text that is no plain number, such as "44.1" or "+48000", lies below the minimum,
    // so one range test covers both kinds of mistake.
    if (rate < StreamFormat::kMinRate || rate > StreamFormat::kMaxRate)
      return problem(Field::Rate, tr("The sample rate must be a whole number of hertz from %1 "
                                     "to %2, not \"%3\".")
                                      .arg(StreamFormat::kMinRate)
                                      .arg(StreamFormat::kMaxRate)
                                      .arg(settings.rate));
    plan.format.rate = static_cast<uint32_t>(rate);
  }
  if (!settings.channels.isEmpty()) {
    const qint64 channels = PlainNumber(settings.channels);
    // The lower bound refuses 0 as well as the -1 of unreadable text.
    if (channels < 1 || channels > StreamFormat::kMaxChannels)
      return problem(Field::Channels, tr("The channels must be 1 (mono) or 2 (stereo), not "
                                         "\"%1\".")
                                          .arg(settings.channels));
    plan.format.channels = static_cast<uint16_t>(channels);
  }

  ReceiverEndpoint& endpoint = plan.endpoint;
  const QString notAddress = tr("\"%1\" is not an IPv4 or IPv6 address.");
  const QString noInterface = tr("There is no network interface \"%1\".");
  if (!settings.listen.isEmpty()) {
    std::string zone;
    const std::optional<CNetAddress> listen = Address(settings.listen, &zone);
    // Each problem returns at once, so of several wrong settings the user hears of the first in
    // this order.
    if (!listen) return problem(Field::Listen, notAddress.arg(settings.listen));
    if (listen->IsMulticast())
      return problem(Field::Listen, tr("%1 is a multicast group, not a local address: choose "
                                       "it as the group.")
                                        .arg(settings.listen));
    // A link-local IPv6 address names its interface after a %.
    endpoint.interfaceIndex = InterfaceIndex(QString::fromStdString(zone));
    // In "fe80::1%eth0" the zone is "eth0". A zone that matches no interface is refused here,
    // because an index of 0 would otherwise pass for an address without a zone.
    if (!zone.empty() && endpoint.interfaceIndex == 0)
      return problem(Field::Listen, noInterface.arg(QString::fromStdString(zone)));
    endpoint.address = *listen;
  }

  // Looked up even without a group, so that a misspelled name is reported; the index itself is
  // used only for joining a group.
  const unsigned interfaceIndex = InterfaceIndex(settings.interfaceName);
  if (!settings.interfaceName.isEmpty() && interfaceIndex == 0)
    return problem(Field::Interface, noInterface.arg(settings.interfaceName));
  if (!settings.group.isEmpty()) {
    const std::optional<CNetAddress> group = Address(settings.group);
    if (!group) return problem(Field::Group, notAddress.arg(settings.group));
    if (!group->IsMulticast())
      return problem(Field::Group, tr("%1 is not a multicast group: a group lies in "
                                      "224.0.0.0/4 (IPv4) or ff00::/8 (IPv6).")
                                       .arg(settings.group));
    // The socket binds the group's own address, so that it takes that group's datagrams
    // and no others sent to the port.
    if (!endpoint.address.IsUnspecified())
      return problem(Field::Listen, tr("A group is received on its own address: leave the local "
                                       "address at 0.0.0.0 or :: to join %1.")
                                        .arg(settings.group));
    // Such a group can exist on every link separately, so its address alone does not say which one
    // is meant.
    if (group->IsLinkScopedMulticast() && interfaceIndex == 0)
      return problem(Field::Group,
                     tr("%1 is a group of a single link: name the interface to join it on.")
                         .arg(Shown(*group)));
    endpoint.address = *group;
    endpoint.interfaceIndex = interfaceIndex;
  }

  // Every datagram is checked against the list, so that its length is its cost.
  if (settings.allow.size() > NetworkPlan::kMaxAllowed)
    return problem(Field::Allow, tr("At most %1 senders or networks can be allowed, not %2.")
                                     .arg(NetworkPlan::kMaxAllowed)
                                     .arg(settings.allow.size()));
  // The limit above counts entries as written, duplicates included, and the rules keep the order
  // of the settings.
  for (const QString& sender : settings.allow) {
    const std::optional<CAllowRule> rule = ParseAllowRule(sender.toStdString());
    // One unreadable entry refuses the whole list; skipping it would silently shut out a sender
    // the user meant to allow.
    if (!rule)
      return problem(Field::Allow, tr("\"%1\" is not an address, nor an address with a prefix "
                                      "length (0 to 32 for IPv4, 0 to 128 for IPv6) such as "
                                      "192.168.1.0/24.")
                                       .arg(sender));
    endpoint.allow.push_back(*rule);
  }
  return std::nullopt;
}
