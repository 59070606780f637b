// Start-up: the message when no UDP socket can be made, and the dialog run otherwise.

#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>

#include "app/tavelin_app.h"
#include "audio/output/fake_backend.h"
#include "dialog_fixture.h"

namespace {

// Lets a test decide the socket check: false fails it without running the real one, while true
// still runs the real one, so the dialog test needs a machine where that succeeds. Each test
// answers the windows InitInstance opens from a ModalDriver callback, then checks what was seen.
class App : public CTavelinApp {
 public:
  explicit App(bool socketsWork) : m_socketsWork(socketsWork) {}

 protected:
  bool SocketLayerWorks() override { return m_socketsWork && CTavelinApp::SocketLayerWorks(); }

 private:
  bool m_socketsWork = true;
};

// Counts hidden windows too, since topLevelWidgets lists them: true means that a dialog object
// still exists, not that it shows.
bool AnyMainDialog() {
  const auto windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(),
                     [](QWidget* w) { return qobject_cast<CTavelinDlg*>(w) != nullptr; });
}

}  // namespace

class TavelinAppTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    SetWaveBackend(&m_fake);
    m_dir = std::make_unique<TempCurrentDir>();
  }
  // The backend set in init is a member of this object, so the global pointer is cleared after
  // each test.
  void cleanup() {
    m_dir.reset();
    SetWaveBackend(nullptr);
  }

  void socketLayerFailureEndsWithMessage() {
    QStringList seen;
    ModalDriver driver([&](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      if (!box) {
        seen << QStringLiteral("unexpected ") +
                    QString::fromLatin1(window->metaObject()->className());
        // Ends a stray dialog's modal loop, so that the test fails on the list below instead of
        // hanging.
        if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
        return;
      }
      seen << box->text() << box->windowTitle() << QString::number(box->icon())
           << QString::number(box->standardButtons())
           << (AnyMainDialog() ? QStringLiteral("dialog") : QStringLiteral("no dialog"));
      box->button(QMessageBox::Ok)->click();
    });
    App app(false);
    QVERIFY(!app.InitInstance());
    const QString executable =
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // Comparing the whole list also rules out a second window, which would have appended entries
    // of its own.
    QCOMPARE(seen, (QStringList{QStringLiteral("Windows ソケットの初期化に失敗しました。"),
                                executable, QString::number(QMessageBox::Warning),
                                QString::number(QMessageBox::Ok), QStringLiteral("no dialog")}));
    QVERIFY(!AnyMainDialog());
  }

  void endingTheDialogEndsTheProgram() {
    QString seen;
    ModalDriver driver([&](QWidget* window) {
      seen = QString::fromLatin1(window->metaObject()->className());
      if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
    });
    App app(true);
    // True even though the dialog was rejected, unlike the socket failure above.
    QVERIFY(app.InitInstance());
    QCOMPARE(seen, QStringLiteral("CTavelinDlg"));
    QVERIFY(!AnyMainDialog());  // gone, not just hidden
  }

 private:
  FakeWaveBackend m_fake;
  std::unique_ptr<TempCurrentDir> m_dir;
};

QTEST_MAIN(TavelinAppTest)
#include "tst_tavelin_app.moc"
