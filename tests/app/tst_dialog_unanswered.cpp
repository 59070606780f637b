// The dialog over a sound server that takes the connection and never answers: it opens
// within 2 s, Start returns within 2 s and says in words that the server did not answer,
// and the dialog answers events again right after.

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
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

 private:
  SilentServer m_silent;
};

QTEST_MAIN(DialogUnansweredTest)
#include "tst_dialog_unanswered.moc"
