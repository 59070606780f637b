// A sound server that takes the connection and never answers. The dialog opens within
// 2 s, Start returns within 2 s and says in words that the server did not answer, and the
// dialog answers events again right after. Without a window and with the backend left to
// the program's own choice (whose ALSA default device would wait on that server for half
// a minute), the run ends as soon, saying why.

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include "dialog_fixture.h"
#include "silent_server.h"

class DialogUnansweredTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(m_silent.Ok());
    qputenv("PULSE_SERVER", QByteArray::fromStdString(m_silent.Address()));
    qputenv("TAVELIN_BACKEND", "pulse");
  }

  void opensAndStartsWithoutFreezingAndSaysWhy() {
    TempCurrentDir dir;
    QElapsedTimer timer;
    timer.start();
    RecordingDialog dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(Child<QComboBox>(&dlg, "device")->count(), 0);

    Child<QLineEdit>(&dlg, "portNo")->setText(QString::number(FreeUdpPort()));
    timer.restart();
    Child<QPushButton>(&dlg, "start")->click();
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(dlg.m_errors.size(), 1);
    QVERIFY2(dlg.m_errors[0].contains(QStringLiteral("did not answer within 1.5 s")),
             qPrintable(dlg.m_errors[0]));
    QCOMPARE(dlg.CurrentState(), CTavelinDlg::State::Idle);

    bool answered = false;
    QTimer::singleShot(0, &dlg, [&] { answered = true; });
    timer.restart();
    QTRY_VERIFY_WITH_TIMEOUT(answered, 200);
  }

  void headlessWithTheProgramsOwnChoiceSaysWhyInTime() {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TAVELIN_BACKEND"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.remove(QStringLiteral("LC_ALL"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir.path());
    QElapsedTimer timer;
    timer.start();
    process.start(
        QStringLiteral(TAVELIN_PROGRAM),
        {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(FreeUdpPort())});
    QVERIFY(process.waitForFinished(20'000));
    // The probe's second, the connection's wait once, and no more.
    QVERIFY2(timer.elapsed() < 3'500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(process.exitCode(), 1);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("did not answer within 1.5 s")), qPrintable(error));
  }

 private:
  SilentServer m_silent;
  QTemporaryDir m_dir;
};

QTEST_MAIN(DialogUnansweredTest)
#include "tst_dialog_unanswered.moc"
