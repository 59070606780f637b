// The dialog's status area over the scripted output backend and real UDP sockets: where it
// sits, that it takes no focus, what it shows through a run, its refresh timer, and the
// context menu's exact-timing entry.

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTranslator>

#include "app/status_model.h"
#include "app/status_panel.h"
#include "dialog_fixture.h"

namespace {

QList<QTimer*> ActiveTimers(QWidget* dialog) {
  QList<QTimer*> active;
  // findChildren searches all levels, so a timer inside the status panel would be found as well as
  // one owned by the dialog itself.
  for (QTimer* timer : dialog->findChildren<QTimer*>())
    if (timer->isActive()) active << timer;
  return active;
}

QString StateLine(QWidget* dialog) { return Child<QLabel>(dialog, "statusState")->text(); }

}  // namespace

class DialogStatusTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_row = std::make_unique<FakeRow>(std::vector<std::u16string>{u"Fake 0", u"Fake 1"});
    m_fake = &m_row->fake;
  }
  void cleanup() { m_row.reset(); }

  void statusAreaIsBelowTheButtonsAndTakesNoFocus() {
    RecordingDialog dlg;
    auto* panel = Child<CStatusPanel>(&dlg, "status");
    // The panel has to be below each of the three, so its top is compared with every bottom edge
    // and not with that of one button.
    for (const char* button : {"start", "stop", "save"})
      QVERIFY(panel->geometry().top() > Child<QPushButton>(&dlg, button)->geometry().bottom());
    QVERIFY(dlg.rect().contains(panel->geometry()));
    QCOMPARE(panel->focusPolicy(), Qt::NoFocus);
    // The policy of a parent does not carry over to its children in Qt, so each label and bar is
    // asked. A failure prints the name of the widget.
    for (QWidget* widget : panel->findChildren<QWidget*>())
      QVERIFY2(widget->focusPolicy() == Qt::NoFocus, qPrintable(widget->objectName()));
  }

  // One run from Idle to Idle and the start of the next. The fake completes a buffer only when
  // told to, so the test decides which datagram counts as played and which is still waiting at
  // Stop.
  void showsTheRunAndRefreshesOnlyWhileRunning() {
    RecordingDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(StateLine(&dlg), QStringLiteral("Idle"));
    QCOMPARE(ActiveTimers(&dlg), QList<QTimer*>{});

    const quint16 port = FreeUdpPort();
    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(port));
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Running);
    QCOMPARE(StateLine(&dlg), QStringLiteral("Listening on UDP port %1").arg(port));
    const QList<QTimer*> timers = ActiveTimers(&dlg);
    // One timer in the whole dialog: a second would mean refreshing twice, and none would leave
    // the counters standing.
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers[0]->interval(), CTavelinDlg::kRefreshMs);

    WAVEOUTSTATUS status;
    // Half of the 16-bit full scale of 32768: 20 * log10(0.5) is about -6.02, shown as -6.0 dBFS.
    // The meter counts in tenths of a decibel, hence -60 below.
    status.peak = 16384;
    // Set before the datagram is sent, so the first refresh that shows Playing already finds this
    // peak.
    m_fake->SetStatus(status);
    SendDatagram(port, std::vector<char>(100, 1));
    QTRY_COMPARE(StateLine(&dlg), QStringLiteral("Playing"));
    QVERIFY(m_fake->CompleteOldest());  // written in the call that counted it
    QTRY_COMPARE(Child<QLabel>(&dlg, "statusCounter1")->text(), QStringLiteral("Played 1"));
    QCOMPARE(Child<QLabel>(&dlg, "statusCounter0")->text(), QStringLiteral("Received 1"));
    QVERIFY(
        Child<QLabel>(&dlg, "statusSender")->text().startsWith(QStringLiteral("From 127.0.0.1:")));
    QCOMPARE(Child<QLabel>(&dlg, "levelText")->text(), QStringLiteral("-6.0 dBFS"));
    QCOMPARE(Child<QProgressBar>(&dlg, "levelMeter")->value(), -60);

    // The one waiting when Stop comes is counted as lost, and the counters stay in view.
    SendDatagram(port, std::vector<char>(100, 1));
    // Stop must not come before the datagram has arrived, or there would be nothing to lose.
    // Nobody completes this buffer, so it is still waiting.
    QTRY_COMPARE(Child<QLabel>(&dlg, "statusCounter0")->text(), QStringLiteral("Received 2"));
    Child<QPushButton>(&dlg, "stop")->click();
    QCOMPARE(StateLine(&dlg), QStringLiteral("Idle"));
    QCOMPARE(Child<QLabel>(&dlg, "statusCounter3")->text(), QStringLiteral("Lost 1"));
    // The fake still reports the peak of 16384, so silence here comes from the run having ended.
    QCOMPARE(Child<QLabel>(&dlg, "levelText")->text(), QStringLiteral("silence"));
    QCOMPARE(ActiveTimers(&dlg), QList<QTimer*>{});

    // A new run starts from zero.
    Child<QPushButton>(&dlg, "start")->click();
    QCOMPARE(Child<QLabel>(&dlg, "statusCounter0")->text(), QStringLiteral("Received 0"));
  }

  // The device's figures wrap between figures only: never inside a name ("catch-ups", 目標)
  // nor between a name and its figure.
  void deviceFiguresWrapBetweenFigures_data() {
    QTest::addColumn<QString>("catalogue");
    QTest::newRow("English") << QString();
    QTest::newRow("Japanese") << QStringLiteral(":/tavelin/i18n/tavelin_ja.qm");
  }
  // Shows one sample in the panel and asks Qt's own line-break rules where the text may wrap. Both
  // languages are tried because those rules treat Japanese and Latin text differently.
  void deviceFiguresWrapBetweenFigures() {
    QFETCH(QString, catalogue);
    QTranslator translator;
    if (!catalogue.isEmpty()) {
      QVERIFY(translator.load(catalogue));
      QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    StatusSample sample;
    sample.running = true;
    sample.device.underruns = 2;
    sample.device.delayUs = 13100;
    sample.device.targetUs = 15000;
    sample.device.correctionPpm = -2210;
    sample.device.catchUps = 1;
    CStatusPanel panel;
    panel.Show(sample);
    // Taken while the translator is still installed, so that the expected text and the panel use
    // the same language.
    const QString expected = CStatusModel::DeviceText(sample);
    QCoreApplication::removeTranslator(&translator);

    const QString shown = Child<QLabel>(&panel, "statusDevice")->text();
    // The panel adds word joiners (U+2060) and turns some blanks into no-break spaces. With both
    // undone, its text must be the model's again, so nothing but wrapping was changed.
    QCOMPARE(QString(shown).remove(QChar(0x2060)).replace(QChar(QChar::Nbsp), u' '), expected);
    QList<qsizetype> breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, shown);
    // The finder also reports the end of the text, which is no wrap between figures and is left
    // out.
    while (finder.toNextBoundary() > 0 && finder.position() < shown.size())
      breaks << finder.position();
    QCOMPARE(breaks.size(), 4);  // five figures
    // A break may come only after the dot that separates two figures. The no-break space in front
    // keeps the dot with the figure before it, and the plain blank after it is where the line may
    // end.
    for (qsizetype at : breaks)
      QVERIFY2(shown.left(at).endsWith(QStringLiteral("\u00a0· ")), qPrintable(shown.left(at)));
  }

  void exactTimingEntry() {
    RecordingDialog dlg;
    QAction* exact = dlg.ExactAction();
    QVERIFY(exact);
    QVERIFY(dlg.actions().contains(exact));
    QVERIFY(exact->isCheckable());
    QVERIFY(!exact->isChecked());
    // Triggering a checkable action flips it, so two in a row give on and then off.
    exact->trigger();
    exact->trigger();
    const auto calls = m_fake->Calls();
    // Only the last two calls are compared, because the fake has also recorded what the dialog did
    // while it was built.
    QCOMPARE(std::vector<std::string>(calls.end() - 2, calls.end()),
             (std::vector<std::string>{"exact on", "exact off"}));
  }

 private:
  // Owns the fake backend. m_fake is a borrowed pointer into it and is set anew by each init.
  std::unique_ptr<FakeRow> m_row;
  FakeWaveBackend* m_fake = nullptr;
};

QTEST_MAIN(DialogStatusTest)
#include "tst_dialog_status.moc"
