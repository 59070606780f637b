#pragma once
// The network choices (as the command line, the Network dialog and network.xml give them)
// checked and turned into what the receiver and the output device take, with the same
// checks in the same words everywhere. Reads the system's interface names; UI thread only.

#include <QCoreApplication>
#include <QString>
#include <optional>

#include "audio/buffer_pool.h"
#include "audio/receiver_socket.h"
#include "settings/network_settings.h"

struct NetworkPlan {
  // Rules in an allow list at most: about 30 ns of checking, 2 % of a datagram's handling.
  static constexpr int kMaxAllowed = 64;

  ReceiverEndpoint endpoint;
  StreamFormat format;
};

struct NetworkProblem {
  // The command line's options and the dialog's fields follow this order.
  enum class Field { Listen, Group, Interface, Allow, Rate, Channels };
  Field field;
  QString message;  // a sentence for the user that names the bad value
};

class CNetworkChoice {
  Q_DECLARE_TR_FUNCTIONS(CNetworkChoice)

 public:
  // Fills `plan` from `settings`; the first problem found, if any, and `plan` is then
  // incomplete. An interface matters only with a group, but must exist all the same.
  static std::optional<NetworkProblem> Resolve(const NetworkSettings& settings, NetworkPlan& plan);
};
