// Reading the command line: what each option sets, what the network choices come to, and
// what is refused with which words. The exit codes and the modes themselves are tested on
// the real program (tst_headless).

#include <net/if.h>

#include <QtTest>

#include "app/command_line.h"
#include "app/help_text.h"
#include "app/network_choice.h"

using Action = CommandLine::Action;
// Test columns carry their values by meta-type, so both types used as columns are declared here,
// at file scope and ahead of the class that uses them.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(NetworkSettings)

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void accepted_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    // port|device|start|exact|interval|backend, "-" for an option not given
    QTest::addColumn<QString>("options");
    // An interval of 0 and an empty backend stand for options not given; only port and device show
    // "-".
    QTest::newRow("nothing") << QStringList{} << Action::Dialog << "-|-|0|0|0|";
    QTest::newRow("dialog, filled and started")
        << QStringList{"--port", "5000", "--device", "テスト出力 B", "--start"} << Action::Dialog
        << "5000|テスト出力 B|1|0|0|";
    // The zeros of "0099" must survive: the port is kept as the text given, not as a number.
    QTest::newRow("values after =") << QStringList{"--port=0099", "--device=tavelin_b"}
                                    << Action::Dialog << "0099|tavelin_b|0|0|0|";
    QTest::newRow("headless") << QStringList{"--headless", "--status-interval", "5",
                                             "--exact",    "--backend",         "pulse"}
                              << Action::Headless << "-|-|0|1|5|pulse";
    // The order on the command line does not decide the action: --headless comes last here and
    // still loses.
    QTest::newRow("list devices wins")
        << QStringList{"--list-devices", "--headless"} << Action::ListDevices << "-|-|0|0|0|";
    // The options column is only a filler in this row and the next, as accepted() returns before
    // comparing it for help and version.
    QTest::newRow("help wins") << QStringList{"--port", "1", "-h"} << Action::Help << "-|-|0|0|0|";
    QTest::newRow("version") << QStringList{"--version"} << Action::Version << "-|-|0|0|0|";
  }
  void accepted() {
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, options);
    CCommandLineParser parser;
    // The first entry takes the program name's place, as in argv; the row's own arguments follow
    // it.
    const CommandLine line = parser.Parse(QStringList{QStringLiteral("tavelin")} + arguments);
    QCOMPARE(line.action, action);
    if (action == Action::Help || action == Action::Version) return;
    const StartOptions& o = line.options;
    // The two flags become 0 or 1, so each row can state all six results as one string, and a
    // failure shows them side by side.
    const QStringList got{o.port.value_or(QStringLiteral("-")),
                          o.device.value_or(QStringLiteral("-")),
                          QString::number(o.start),
                          QString::number(o.exact),
                          QString::number(o.statusInterval),
                          line.backend};
    QCOMPARE(got.join(QLatin1Char('|')), options);
  }

  // The network options as given: the dialog and the headless mode lay them over the saved
  // choices, each one given replacing its own.
  void networkOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    // listen|group|interface|allow (joined by ,)|rate|channels, "-" for one not given
    QTest::addColumn<QString>("network");
    QTest::newRow("none") << QStringList{} << "-|-|-|-|-|-";
    QTest::newRow("both families") << QStringList{"--listen", "::"} << "::|-|-|-|-|-";
    QTest::newRow("a group on an interface")
        << QStringList{"--group=239.1.2.3", "--interface", "lo"} << "-|239.1.2.3|lo|-|-|-";
    // ff02::1:3 is accepted only because an interface comes with it; refused_data() has the same
    // group without one.
    QTest::newRow("a group of one link, named interface")
        << QStringList{"--group", "ff02::1:3", "--interface", "lo"} << "-|ff02::1:3|lo|-|-|-";
    // --allow adds to a list, in the order given, where a repeated --rate replaces the value
    // before it.
    QTest::newRow("allow, repeated")
        << QStringList{"--allow", "192.168.1.0/24", "--allow", "::1", "--allow", "10.1.2.3/32"}
        << "-|-|-|192.168.1.0/24,::1,10.1.2.3/32|-|-";
    QTest::newRow("48 kHz stereo")
        << QStringList{"--rate", "48000", "--channels", "2"} << "-|-|-|-|48000|2";
    // Both ends of the range are valid, and the last one counts. The first is checked too: 7999
    // and 192001 in refused_data() are the nearest values outside.
    QTest::newRow("lowest and highest rates")
        << QStringList{"--rate", "8000", "--rate", "192000"} << "-|-|-|-|192000|-";
  }
  void networkOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, network);
    CCommandLineParser parser;
    const CommandLine line = parser.Parse(QStringList{QStringLiteral("tavelin")} + arguments);
    // Checked first, so that a refused row fails here and not with a puzzling difference in the
    // options.
    QCOMPARE(line.action, Action::Dialog);
    const NetworkOptions& n = line.options.network;
    const QString none = QStringLiteral("-");
    // The allow list is optional as a whole: "-" means that no --allow was given, which differs
    // from a list that is present.
    const QStringList got{
        n.listen.value_or(none),        n.group.value_or(none),
        n.interfaceName.value_or(none), n.allow ? n.allow->join(QLatin1Char(',')) : none,
        n.rate.value_or(none),          n.channels.value_or(none)};
    QCOMPARE(got.join(QLatin1Char('|')), network);
  }

  // What the receiver and the device get of the choices.
  void resolvedPlan_data() {
    QTest::addColumn<NetworkSettings>("settings");
    // bound address, family, interface, allow rules, rate, channels
    QTest::addColumn<QString>("plan");
    // The index of an interface differs between machines, so it is looked up when the rows are
    // built. The rows that use it need an interface named "lo".
    const QString lo = QString::number(if_nametoindex("lo"));
    QTest::newRow("defaults") << NetworkSettings{} << "0.0.0.0 v4 0 0 44100 1";
    QTest::newRow("both families") << NetworkSettings{.listen = "::"} << ":: v6 0 0 44100 1";
    QTest::newRow("a local IPv6 address")
        << NetworkSettings{.listen = "::1"} << "::1 v6 0 0 44100 1";
    // An IPv4-mapped address is unwrapped, so the plan has the IPv4 family and the short form of
    // the address.
    QTest::newRow("IPv4 written as IPv6")
        << NetworkSettings{.listen = "::ffff:127.0.0.1"} << "127.0.0.1 v4 0 0 44100 1";
    // The zone after % moves into the interface index and is gone from the address text.
    QTest::newRow("link-local on its interface")
        << NetworkSettings{.listen = "fe80::1%lo"}
        << QStringLiteral("fe80::1 v6 %1 0 44100 1").arg(lo);
    // The group itself becomes the bound address, in place of the default 0.0.0.0.
    QTest::newRow("group: bound and joined on its interface")
        << NetworkSettings{.group = "239.1.2.3", .interfaceName = "lo"}
        << QStringLiteral("239.1.2.3 v4 %1 0 44100 1").arg(lo);
    // The any address gives way to the group, so its family does not matter: the plan follows the
    // group and is IPv4.
    QTest::newRow("group with the any address of the other family")
        << NetworkSettings{.listen = "::", .group = "239.1.2.3"} << "239.1.2.3 v4 0 0 44100 1";
    // The index stays 0 although "lo" exists, because the interface only serves to join a group.
    QTest::newRow("interface without a group: not used")
        << NetworkSettings{.interfaceName = "lo"} << "0.0.0.0 v4 0 0 44100 1";
    // The 2 after the interface index is the number of allow rules, one of each family; their
    // contents are not compared.
    QTest::newRow("senders and format")
        << NetworkSettings{.allow = {"10.0.0.0/8", "::1"}, .rate = "16000", .channels = "2"}
        << "0.0.0.0 v4 0 2 16000 2";
  }
  void resolvedPlan() {
    QFETCH(NetworkSettings, settings);
    QFETCH(QString, plan);
    NetworkPlan resolved;
    const std::optional<NetworkProblem> problem = CNetworkChoice::Resolve(settings, resolved);
    // The conditional keeps an absent problem from being read for its message; a real one is shown
    // as the reason of the failure.
    QVERIFY2(!problem, problem ? qPrintable(problem->message) : "");
    const ReceiverEndpoint& e = resolved.endpoint;
    // The first call fills %1 and %2 together; each later one fills the lowest number left, so the
    // order of the calls must follow the order of the columns in resolvedPlan_data().
    QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                 .arg(QString::fromStdString(e.address.ToString()),
                      e.address.IsIpv4() ? QStringLiteral("v4") : QStringLiteral("v6"))
                 .arg(e.interfaceIndex)
                 .arg(e.allow.size())
                 .arg(resolved.format.rate)
                 .arg(resolved.format.channels),
             plan);
  }

  void versionAndHelp() {
    CCommandLineParser parser;
    QCOMPARE(parser.Parse({QStringLiteral("tavelin"), QStringLiteral("--version")}).text,
             QStringLiteral("tavelin 1.0.0.1\n"));
    const QString help = parser.HelpText();
    // Named as users call it, wherever the program lies: a path would make the usage line
    // as long as the folders it was started from.
    const QString usage = help.section(QLatin1Char('\n'), 0, 0);
    // The name is that of the running test program, not the "tavelin" handed to Parse() above, so
    // renaming the test changes this line.
    QCOMPARE(usage, QStringLiteral("Usage: tst_command_line [options]"));
    for (const char* option :
         {"--help", "--version", "--port <port>", "--device <device>", "--listen <address>",
          "--group <address>", "--interface <name>", "--allow <address[/prefix]>", "--rate <hz>",
          "--channels <n>", "--start", "--headless", "--status-interval <seconds>",
          "--list-devices", "--backend <name>", "--exact"})
      QVERIFY2(help.contains(QLatin1String(option)), option);
    // Descriptions in one column, within 79.
    const QRegularExpression option(QStringLiteral("^  -[^\\s,]*(, -[^\\s,]*)*( <[^>]+>)? +(\\S)"));
    // Collects where descriptions begin: group 3 of the pattern is the first character after the
    // option names and their value. Wrapped lines do not match, as their third character is no
    // dash. One distinct position at the end means one column; no match at all would fail as well.
    QSet<qsizetype> starts;
    for (const QString& line : help.split(QLatin1Char('\n'))) {
      // Measured in terminal columns, not characters, because a wide character takes two.
      QVERIFY2(TerminalColumns(line) <= 79, qPrintable(line));
      if (const auto match = option.match(line); match.hasMatch()) starts << match.capturedStart(3);
    }
    QCOMPARE(starts.size(), 1);
  }

  // Help lines in terminal columns: English breaks at spaces, Japanese also between wide
  // characters, but never before closing or after opening punctuation.
  void wrapsToColumns_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("lines");
    // "aaa bbb" fills the 7 columns exactly, and both spaces at the break are dropped.
    QTest::newRow("at spaces") << "aaa bbb  ccc" << 7 << QStringList{"aaa bbb", "ccc"};
    // A word wider than the line is left whole and runs over the width: 8 columns where 4 were
    // asked for.
    QTest::newRow("long word alone") << "abcdefgh ij k" << 4 << QStringList{"abcdefgh", "ij k"};
    QTest::newRow("line breaks kept") << "a\n\nb c" << 10 << QStringList{"a", "", "b c"};
    // Each character takes two columns, so three of them fill a width of 6.
    QTest::newRow("between wide characters") << "あいうえお" << 6 << QStringList{"あいう", "えお"};
    // "あい" would fill the 4 columns, but then "。" would begin the next line; "い" moves down to
    // stay with it.
    QTest::newRow("closing punctuation stays behind")
        << "あい。うえ" << 4 << QStringList{"あ", "い。", "うえ"};
    // "あ「" would fit, but a line may not end with the bracket. "「い」" then has no place to break
    // and takes 6 columns in a width of 4.
    QTest::newRow("opening bracket goes ahead")
        << "あ「い」う" << 4 << QStringList{"あ", "「い」", "う"};
    // "UDP ポート" takes 3 + 1 + 6 = 10 columns. "5000 で受" takes 9, and "信" would make it 11.
    QTest::newRow("mixed") << "UDP ポート 5000 で受信" << 10
                           << QStringList{"UDP ポート", "5000 で受", "信"};
  }
  void wrapsToColumns() {
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QStringList, lines);
    QCOMPARE(WrapToColumns(text, width), lines);
  }

  // The messages are compared word for word, so a change of wording in the parser or the network
  // checks has to be made here too. Those from the network checks follow the name of the option at
  // fault and a colon.
  void refused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
    QTest::newRow("missing value") << QStringList{"--port"} << "Missing value after '--port'.";
    QTest::newRow("argument") << QStringList{"5000"} << "Unexpected argument \"5000\".";
    // The whole text must be a number, unlike ReadDecimalPrefix(), which would take 50 from "50a".
    QTest::newRow("port not a number")
        << QStringList{"--port", "50a"} << "--port wants a number, not \"50a\".";
    QTest::newRow("port negative")
        << QStringList{"--port=-1"} << "--port wants a number, not \"-1\".";
    QTest::newRow("empty device") << QStringList{"--device="} << "--device wants a device.";
    QTest::newRow("interval zero")
        << QStringList{"--headless", "--status-interval", "0"}
        << "--status-interval wants a whole number of seconds from 1, not \"0\".";
    QTest::newRow("interval not a number")
        << QStringList{"--headless", "--status-interval", "1.5"}
        << "--status-interval wants a whole number of seconds from 1, not \"1.5\".";
    // The value is valid by itself; only the missing --headless makes it an error.
    QTest::newRow("interval without headless")
        << QStringList{"--status-interval", "2"} << "--status-interval works with --headless only.";
    QTest::newRow("empty backend") << QStringList{"--backend="} << "--backend wants a name.";

    const QString rate =
        "--rate: The sample rate must be a whole number of hertz from 8000 to 192000, not "
        "\"%1\".";
    QTest::newRow("rate too low") << QStringList{"--rate", "7999"} << rate.arg("7999");
    QTest::newRow("rate too high") << QStringList{"--rate", "192001"} << rate.arg("192001");
    QTest::newRow("rate with a unit") << QStringList{"--rate", "48k"} << rate.arg("48k");
    QTest::newRow("three channels")
        << QStringList{"--channels", "3"}
        << "--channels: The channels must be 1 (mono) or 2 (stereo), not \"3\".";
    QTest::newRow("no channels")
        << QStringList{"--channels", "0"}
        << "--channels: The channels must be 1 (mono) or 2 (stereo), not \"0\".";
    // Three parts are refused, although inet_aton() would accept such a short form.
    QTest::newRow("malformed local address")
        << QStringList{"--listen", "1.2.3"}
        << "--listen: \"1.2.3\" is not an IPv4 or IPv6 address.";
    // Refused even where the name would resolve: only literal addresses are taken.
    QTest::newRow("a name, not an address")
        << QStringList{"--listen", "localhost"}
        << "--listen: \"localhost\" is not an IPv4 or IPv6 address.";
    QTest::newRow("group as local address")
        << QStringList{"--listen", "239.1.2.3"}
        << "--listen: 239.1.2.3 is a multicast group, not a local address: choose it as the "
           "group.";
    // The message names just the zone, the part after %, and not the whole address.
    QTest::newRow("zone that is no interface")
        << QStringList{"--listen", "fe80::1%tavelin-none"}
        << "--listen: There is no network interface \"tavelin-none\".";
    QTest::newRow("group not multicast")
        << QStringList{"--group", "192.168.1.1"}
        << "--group: 192.168.1.1 is not a multicast group: a group lies in 224.0.0.0/4 (IPv4) "
           "or ff00::/8 (IPv6).";
    QTest::newRow("IPv6 group not multicast")
        << QStringList{"--group", "fe80::1"}
        << "--group: fe80::1 is not a multicast group: a group lies in 224.0.0.0/4 (IPv4) or "
           "ff00::/8 (IPv6).";
    QTest::newRow("malformed group") << QStringList{"--group", "239.1.2"}
                                     << "--group: \"239.1.2\" is not an IPv4 or IPv6 address.";
    QTest::newRow("group of one link without its interface")
        << QStringList{"--group", "ff02::1:3"}
        << "--group: ff02::1:3 is a group of a single link: name the interface to join it on.";
    QTest::newRow("group on a local address")
        << QStringList{"--listen", "127.0.0.1", "--group", "239.1.2.3"}
        << "--listen: A group is received on its own address: leave the local address at "
           "0.0.0.0 or :: to join 239.1.2.3.";
    QTest::newRow("no such interface")
        << QStringList{"--group", "239.1.2.3", "--interface", "tavelin-none"}
        << "--interface: There is no network interface \"tavelin-none\".";
    const QString allow =
        "--allow: \"%1\" is not an address, nor an address with a prefix length (0 to 32 for "
        "IPv4, 0 to 128 for IPv6) such as 192.168.1.0/24.";
    // The valid "::1" comes first to show that the message quotes the entry at fault, not the
    // first of the list. 33 is one past the longest IPv4 prefix.
    QTest::newRow("IPv4 prefix too long")
        << QStringList{"--allow", "::1", "--allow", "10.0.0.0/33"} << allow.arg("10.0.0.0/33");
    QTest::newRow("IPv6 prefix too long")
        << QStringList{"--allow", "::/129"} << allow.arg("::/129");
    // A slash with nothing after it is an error, not a plain address.
    QTest::newRow("prefix missing")
        << QStringList{"--allow", "10.0.0.0/"} << allow.arg("10.0.0.0/");
    QTest::newRow("allow empty") << QStringList{"--allow="} << allow.arg("");
    QStringList many;
    for (int i = 0; i <= NetworkPlan::kMaxAllowed; ++i)
      many << "--allow" << QStringLiteral("10.0.%1.0/24").arg(i);
    QTest::newRow("too many allowed")
        << many << "--allow: At most 64 senders or networks can be allowed, not 65.";
  }
  void refused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    CCommandLineParser parser;
    const CommandLine line = parser.Parse(QStringList{QStringLiteral("tavelin")} + arguments);
    // A refusal comes back as an action with its message in `text`, so the test can go on to
    // compare the words.
    QCOMPARE(line.action, Action::Fail);
    QCOMPARE(line.text, message);
  }
};

// Runs with a QCoreApplication and no GUI, so these tests need no display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
