// Messages in the user's language. Every row runs a child process under its locale: the real
// program for the command line and the mode without a window, and this test itself for the
// dialog, which then installs the catalogue as the program does and reports what the dialog
// shows. Japanese under a Japanese locale, English under any other; the original texts the
// same in both.

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

#include "app/about_dlg.h"
#include "app/translation.h"
#include "dialog_fixture.h"
#include "res/resource.h"
#include "res/strings.h"

namespace {

// A value in this variable turns the test executable into the child that shows the dialog; main()
// looks at it before anything else.
const char* const kProbeVariable = "TAVELIN_LANGUAGE_PROBE";
const char* const kPortVariable = "TAVELIN_PROBE_PORT";

QString Label(QWidget* dialog, const char* name) { return Child<QLabel>(dialog, name)->text(); }

// The child's side: the dialog over the scripted backend in a folder of its own, and the
// text `kind` asks for.
QString DialogText(const QString& kind, quint16 port) {
  // The dialog lives just as long as this call, so it is gone before Probe() takes the backend
  // away. Errors are collected in m_errors, and value(0) gives an empty string when there was
  // none: the row then fails on the text instead of crashing the child.
  RecordingDialog dlg;
  auto click = [&](const char* button) { Child<QPushButton>(&dlg, button)->click(); };
  if (kind == u"start") {
    Child<QLineEdit>(&dlg, "portNo")->setText(QStringLiteral("70000"));
    click("start");
    return dlg.m_errors.value(0);
  }
  if (kind == u"save") {
    QDir().mkdir(QStringLiteral("setting.xml"));  // no file can replace a folder
    click("save");
    return dlg.m_errors.value(0);
  }
  if (kind == u"status") {
    // The first line is read before Start and the other two while the program listens, so one
    // probe covers the idle and the running state.
    QStringList lines{Label(&dlg, "statusState")};
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(port));
    click("start");
    lines << Label(&dlg, "statusState") << Label(&dlg, "statusCounter0");
    click("stop");
    return lines.join(u'\n');
  }
  if (kind == u"menu") return dlg.ExactAction()->text();
  // Texts that must read the same in both languages, joined in a fixed order that kOriginals
  // repeats: title, buttons, labels, menu entry, then the About box and a resource string. A
  // button added to the dialog changes the result.
  if (kind == u"originals") {
    QStringList texts{dlg.windowTitle()};
    for (QPushButton* button : dlg.findChildren<QPushButton*>()) texts << button->text();
    // Only a label with a buddy names an input field. The status labels have none and are left
    // out, since their text is translated.
    for (QLabel* label : dlg.findChildren<QLabel*>())
      if (label->buddy()) texts << label->text();
    // A missing menu entry leaves an empty field between two bars, which shows up in the
    // comparison.
    texts << (dlg.AboutAction() ? dlg.AboutAction()->text() : QString());
    CAboutDlg about;
    texts << about.windowTitle() << Label(&about, "version")
          << Child<QPushButton>(&about, "ok")->text() << LoadResString(IDS_SOCKETS_INIT_FAILED);
    return texts.join(u'|');
  }
  // Sent back as ordinary output with code 0, so a mistyped kind appears in the failure message of
  // its row.
  return QStringLiteral("unknown probe ") + kind;
}

// The order matters: the catalogue is installed before the dialog creates its texts, the current
// folder is moved before anything is saved, and the scripted backend is in place before the dialog
// opens. The backend is unset again before `fake` goes out of scope.
int Probe(const QString& kind) {
  InstallTranslation();
  QTemporaryDir dir;
  // No row expects code 3, so a failed setup cannot pass for a result.
  if (!dir.isValid() || !QDir::setCurrent(dir.path())) return 3;
  FakeWaveBackend fake({u"Fake 0"});
  SetWaveBackend(&fake);
  const QString text =
      DialogText(kind, static_cast<quint16>(qEnvironmentVariableIntValue(kPortVariable)));
  SetWaveBackend(nullptr);
  // Written as UTF-8 whatever the child's locale is, because the parent decodes it as UTF-8.
  std::fputs(text.toUtf8().constData(), stdout);
  return 0;
}

const QStringList kJapanese{QStringLiteral("LANG=ja_JP.UTF-8")};
const QStringList kEnglish{QStringLiteral("LANG=C.UTF-8")};
const QString kOriginals = QStringLiteral(
    "Tavelin|OK|キャンセル|Start|Stop|Save|UDP Port No.|バージョン情報 Tavelin(&A)...|"
    "Version Info : Tavelin|Tavelin, Version 1.0.0|OK|Windows ソケットの初期化に失敗しました。");

}  // namespace

// The parent never shows a dialog. Each row starts one child under the row's locale, waits for it,
// and compares its exit code and text. A kind that begins with '-' is a command line for the real
// program; any other is a probe of the dialog in a copy of this test.
class LanguagesTest : public QObject {
  Q_OBJECT

 private slots:
  void messagesInTheUsersLanguage_data() {
    QTest::addColumn<QStringList>("locale");  // NAME=value, over an environment without any
    QTest::addColumn<QString>("kind");        // a dialog probe, or the program's arguments
    QTest::addColumn<int>("code");
    // What comes out (standard error when the code is not 0) starts with the first and holds
    // the rest; {port} stands for the row's port.
    QTest::addColumn<QStringList>("expected");
    // One case with its expected pieces in both languages, so that a message and its translation
    // stand side by side and share the kind and the exit code.
    struct Row {
      const char* name;
      QString kind;
      int code;
      QStringList japanese;
      QStringList english;
    };
    const QList<Row> rows{
        {"start failure",
         "start",
         0,
         {"「70000」は使用できる UDP ポート番号ではありません。1 から 65535 までの番号を入力して"
          "ください。"},
         {"\"70000\" is not a usable UDP port number. Enter a number from 1 to 65535."}},
        {"save failure",
         "save",
         0,
         {"設定を保存できませんでした。\n設定を「", "」に保存できません: "},
         {"The settings could not be saved.\nCannot save the settings to \"", "\": "}},
        {"status",
         "status",
         0,
         {"停止中\nUDP ポート {port} で受信待ち\n受信 0"},
         {"Idle\nListening on UDP port {port}\nReceived 0"}},
        {"context menu", "menu", 0, {"正確なタイミング(&E)"}, {"&Exact timing"}},
        {"originals", "originals", 0, {kOriginals}, {kOriginals}},
        {"help",
         "--help",
         0,
         {"使い方: ", " [オプション]\n", "\nオプション:\n  -h, --help  ",
          "このヘルプを表示して終了します。\n", "  --port <ポート>  "},
         {"Usage: ", " [options]\n", "\nOptions:\n  -h, --help  ", "Show this help and exit.\n",
          "  --port <port>  "}},
        {"bad option",
         "--volume 3",
         2,
         {"tavelin: オプション「volume」は不明です。\n"
          "オプションの一覧は「tavelin --help」で表示できます。\n"},
         {"tavelin: Unknown option 'volume'.\nTry \"tavelin --help\" for the options.\n"}},
        {"headless refusal",
         "--headless --port 70000",
         1,
         {"tavelin: 「70000」は使用できる UDP ポート番号ではありません。1 から 65535 までの番号"
          "を入力してください。\n"},
         {"tavelin: \"70000\" is not a usable UDP port number. Enter a number from 1 to "
          "65535.\n"}},
    };
    // Each case becomes two rows, for example "ja, status" and "en, status".
    for (const Row& row : rows) {
      QTest::addRow("ja, %s", row.name) << kJapanese << row.kind << row.code << row.japanese;
      QTest::addRow("en, %s", row.name) << kEnglish << row.kind << row.code << row.english;
    }
    // Which variable speaks, and a language without a catalogue.
    const Row& badOption = rows[6];
    // rows[6] is the bad option case, so a case inserted before it shifts the index. It suits
    // these rows because it needs neither a dialog nor a port.
    QTest::newRow("LC_ALL over LANG") << QStringList{"LANG=C.UTF-8", "LC_ALL=ja_JP.UTF-8"}
                                      << badOption.kind << 2 << badOption.japanese;
    QTest::newRow("LC_MESSAGES over LANG") << QStringList{"LANG=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}
                                           << badOption.kind << 2 << badOption.japanese;
    // A locale without a catalogue must fall back to English and not to Japanese.
    QTest::newRow("German: English")
        << QStringList{"LANG=de_DE.UTF-8"} << badOption.kind << 2 << badOption.english;
  }
  void messagesInTheUsersLanguage() {
    QFETCH(QStringList, locale);
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QStringList, expected);
    const QString port = QString::number(FreeUdpPort());
    expected.replaceInStrings(QStringLiteral("{port}"), port);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All locale variables are cleared before the row's own are set. Otherwise an LC_ALL from the
    // developer's shell would override a row that sets only LANG.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "DISPLAY",
                             "WAYLAND_DISPLAY", "TAVELIN_BACKEND", "PULSE_SERVER"})
      environment.remove(QLatin1String(name));
    for (const QString& setting : locale)
      environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    QProcess process;
    if (kind.startsWith(u'-')) {
      // No sound server: nothing here gets as far as playing.
      environment.insert(QStringLiteral("TAVELIN_BACKEND"), QStringLiteral("pulse"));
      environment.insert(QStringLiteral("PULSE_SERVER"),
                         QStringLiteral("unix:/nonexistent/native"));
      process.setProgram(QStringLiteral(TAVELIN_PROGRAM));
      // Split at each blank: "--headless --port 70000" gives three arguments, so an argument in
      // the table cannot contain a blank itself.
      process.setArguments(kind.split(u' '));
    } else {
      environment.insert(QLatin1String(kProbeVariable), kind);
      environment.insert(QLatin1String(kPortVariable), port);
      // The offscreen platform lets the child create real widgets on a machine without a display.
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      process.setProgram(QCoreApplication::applicationFilePath());
    }
    process.setProcessEnvironment(environment);
    process.start();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), code);
    const QString shown = QString::fromUtf8(code == 0 ? process.readAllStandardOutput()
                                                      : process.readAllStandardError());
    // The first piece must open the output, while the others may stand anywhere after or inside
    // it. The gaps leave room for parts that vary, such as the folder in the save failure.
    QVERIFY2(shown.startsWith(expected.first()), qPrintable(shown));
    for (const QString& part : expected) QVERIFY2(shown.contains(part), qPrintable(part));
  }
};

// The probe is checked before any application object exists, because the two roles need different
// ones: widgets require a QApplication, while the parent gets by with a QCoreApplication and needs
// no display.
int main(int argc, char* argv[]) {
  const QString probe = qEnvironmentVariable(kProbeVariable);
  if (!probe.isEmpty()) {
    QApplication application(argc, argv);
    return Probe(probe);
  }
  QCoreApplication application(argc, argv);
  LanguagesTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_languages.moc"
