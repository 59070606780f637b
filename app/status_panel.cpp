#include "app/status_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/status_model.h"

namespace {

// The meter's scale in tenths of a dB.
constexpr int kFloorTenths = -600;

QLabel* NewLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* AddLabel(QWidget* parent, QBoxLayout* layout, const char* name) {
  QLabel* label = NewLabel(parent, QString::fromLatin1(name));
  layout->addWidget(label);
  return label;
}

// The figures joined so that the label breaks only between them, never inside a name or
// between a name and its figure: Japanese may otherwise break between any two characters,
// English at a hyphen.
QString KeptTogether(const QStringList& parts) {
  QStringList kept;
  for (const QString& part : parts) {
    QString text;
    for (const QChar c : part) {
      if (!text.isEmpty()) text += QChar(0x2060);  // word joiner
      text += c == u' ' ? QChar(QChar::Nbsp) : c;
    }
    kept << text;
  }
  // Nor does a line start with the separator.
  return kept.join(QStringLiteral("\u00a0· "));
}

}  // namespace

CStatusPanel::CStatusPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("status"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  m_state = AddLabel(this, column, "statusState");
  // Counters in two columns, read down: received, played, dropped, refused | lost,
  // over-long, empty.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(fontMetrics().averageCharWidth() * 2);
  grid->setVerticalSpacing(0);
  for (size_t i = 0; i < m_counters.size(); ++i) {
    m_counters[i] = NewLabel(this, QStringLiteral("statusCounter%1").arg(i));
    const bool last = i + 1 == m_counters.size();
    grid->addWidget(m_counters[i], last ? 3 : static_cast<int>(i % 3),
                    last ? 0 : static_cast<int>(i / 3));
  }
  column->addLayout(grid);
  m_device = AddLabel(this, column, "statusDevice");
  m_sender = AddLabel(this, column, "statusSender");

  auto* row = new QHBoxLayout;
  m_meter = new QProgressBar(this);
  m_meter->setObjectName(QStringLiteral("levelMeter"));
  m_meter->setRange(kFloorTenths, 0);
  m_meter->setTextVisible(false);
  m_meter->setFocusPolicy(Qt::NoFocus);
  m_meter->setMaximumHeight(fontMetrics().height() * 2 / 3);
  row->addWidget(m_meter, 1);
  m_level = new QLabel(this);
  m_level->setObjectName(QStringLiteral("levelText"));
  m_level->setTextFormat(Qt::PlainText);
  m_level->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Wide enough for the widest figure, so that the meter does not jump.
  m_level->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("-100.0 dBFS")));
  row->addWidget(m_level);
  column->addLayout(row);
  column->addStretch(1);

  Show(StatusSample{});
}

void CStatusPanel::Show(const StatusSample& sample) {
  m_state->setText(CStatusModel::StateText(sample));
  const QStringList counters = CStatusModel::CounterTexts(sample);
  for (size_t i = 0; i < m_counters.size(); ++i)
    m_counters[i]->setText(counters.value(static_cast<qsizetype>(i)));
  m_device->setText(KeptTogether(CStatusModel::DeviceTexts(sample)));
  m_sender->setText(CStatusModel::SenderText(sample));
  const auto dbfs = CStatusModel::PeakDbfs(sample.device.peak);
  m_meter->setValue(dbfs ? std::max(kFloorTenths, static_cast<int>(*dbfs * 10)) : kFloorTenths);
  m_level->setText(CStatusModel::LevelText(sample.device.peak));
}
