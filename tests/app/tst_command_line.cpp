// Reading the command line: what each option sets, and what is refused with which words.
// The exit codes and the modes themselves are tested on the real program (tst_headless).

#include <QtTest>

#include "app/command_line.h"
#include "app/help_text.h"

using Action = CommandLine::Action;
Q_DECLARE_METATYPE(Action)

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void accepted_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    // port|device|start|exact|interval|backend, "-" for an option not given
    QTest::addColumn<QString>("options");
    QTest::newRow("nothing") << QStringList{} << Action::Dialog << "-|-|0|0|0|";
    QTest::newRow("dialog, filled and started")
        << QStringList{"--port", "5000", "--device", "テスト出力 B", "--start"} << Action::Dialog
        << "5000|テスト出力 B|1|0|0|";
    QTest::newRow("values after =") << QStringList{"--port=0099", "--device=tavelin_b"}
                                    << Action::Dialog << "0099|tavelin_b|0|0|0|";
    QTest::newRow("headless") << QStringList{"--headless", "--status-interval", "5",
                                             "--exact",    "--backend",         "pulse"}
                              << Action::Headless << "-|-|0|1|5|pulse";
    QTest::newRow("list devices wins")
        << QStringList{"--list-devices", "--headless"} << Action::ListDevices << "-|-|0|0|0|";
    QTest::newRow("help wins") << QStringList{"--port", "1", "-h"} << Action::Help << "-|-|0|0|0|";
    QTest::newRow("version") << QStringList{"--version"} << Action::Version << "-|-|0|0|0|";
  }
  void accepted() {
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, options);
    CCommandLineParser parser;
    const CommandLine line = parser.Parse(QStringList{QStringLiteral("tavelin")} + arguments);
    QCOMPARE(line.action, action);
    if (action == Action::Help || action == Action::Version) return;
    const StartOptions& o = line.options;
    const QStringList got{o.port.value_or(QStringLiteral("-")),
                          o.device.value_or(QStringLiteral("-")),
                          QString::number(o.start),
                          QString::number(o.exact),
                          QString::number(o.statusInterval),
                          line.backend};
    QCOMPARE(got.join(QLatin1Char('|')), options);
  }

  void versionAndHelp() {
    CCommandLineParser parser;
    QCOMPARE(parser.Parse({QStringLiteral("tavelin"), QStringLiteral("--version")}).text,
             QStringLiteral("tavelin 1.0.0.1\n"));
    const QString help = parser.HelpText();
    // Named as users call it, wherever the program lies: a path would make the usage line
    // as long as the folders it was started from.
    const QString usage = help.section(QLatin1Char('\n'), 0, 0);
    QCOMPARE(usage, QStringLiteral("Usage: tst_command_line [options]"));
    for (const char* option :
         {"--help", "--version", "--port <port>", "--device <device>", "--start", "--headless",
          "--status-interval <seconds>", "--list-devices", "--backend <name>", "--exact"})
      QVERIFY2(help.contains(QLatin1String(option)), option);
    // Descriptions in one column, within 79.
    const QRegularExpression option(QStringLiteral("^  -[^\\s,]*(, -[^\\s,]*)*( <[^>]+>)? +(\\S)"));
    QSet<qsizetype> starts;
    for (const QString& line : help.split(QLatin1Char('\n'))) {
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
    QTest::newRow("at spaces") << "aaa bbb  ccc" << 7 << QStringList{"aaa bbb", "ccc"};
    QTest::newRow("long word alone") << "abcdefgh ij k" << 4 << QStringList{"abcdefgh", "ij k"};
    QTest::newRow("line breaks kept") << "a\n\nb c" << 10 << QStringList{"a", "", "b c"};
    QTest::newRow("between wide characters") << "あいうえお" << 6 << QStringList{"あいう", "えお"};
    QTest::newRow("closing punctuation stays behind")
        << "あい。うえ" << 4 << QStringList{"あ", "い。", "うえ"};
    QTest::newRow("opening bracket goes ahead")
        << "あ「い」う" << 4 << QStringList{"あ", "「い」", "う"};
    QTest::newRow("mixed") << "UDP ポート 5000 で受信" << 10
                           << QStringList{"UDP ポート", "5000 で受", "信"};
  }
  void wrapsToColumns() {
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QStringList, lines);
    QCOMPARE(WrapToColumns(text, width), lines);
  }

  void refused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
    QTest::newRow("missing value") << QStringList{"--port"} << "Missing value after '--port'.";
    QTest::newRow("argument") << QStringList{"5000"} << "Unexpected argument \"5000\".";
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
    QTest::newRow("interval without headless")
        << QStringList{"--status-interval", "2"} << "--status-interval works with --headless only.";
    QTest::newRow("empty backend") << QStringList{"--backend="} << "--backend wants a name.";
  }
  void refused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    CCommandLineParser parser;
    const CommandLine line = parser.Parse(QStringList{QStringLiteral("tavelin")} + arguments);
    QCOMPARE(line.action, Action::Fail);
    QCOMPARE(line.text, message);
  }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
