// The real dialog under Qt's offscreen platform: opened by a removal run on the bundled
// sample, used as a person would, and accepted; the run must then use what was chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QRadioButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolTip>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "buffers/buffer_store.h"
#include "module/run_removal.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "window/window.h"
#include "window/window_backend.h"
#include "removal/remove_patterns.h"
#include "ui/dialog_helpers.h"
#include "ui/dialog_state.h"
#include "ui/filter_dialog.h"

namespace {

QWidget* FilterDialogWidget() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().contains(QStringLiteral("Quellix"))) return w;
  return nullptr;
}

std::vector<QWidget*> QuickGuides() {
  std::vector<QWidget*> guides;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == QStringLiteral("Quick Guide")) guides.push_back(w);
  return guides;
}

// The open hand is the only picture cursor the dialog sets.
bool HasHand(QWidget* w) {
  return w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::BitmapCursor;
}

template <typename T>
T* Control(QWidget* dialog, int id) {
  return dialog->findChild<T*>(QString::number(id));
}

TEST(QtDialog, OffscreenRunOnTheSample) {
  QImage sample(QStringLiteral(QUELLIX_SOURCE_DIR "/resources/sample/coffee-halftone.png"));
  ASSERT_FALSE(sample.isNull());
  sample = sample.convertToFormat(QImage::Format_RGB888);
  ResetBufferStore();
  BufferId image = 0;
  ASSERT_EQ(CreateBuffer("main", uint32_t(sample.width()), uint32_t(sample.height()), 3, &image), 0);
  for (int y = 0; y < sample.height(); ++y)
    std::memcpy(BufferRecordOf(image).data + size_t(y) * size_t(sample.width()) * 3,
                sample.constScanLine(y), size_t(sample.width()) * 3);
  const std::vector<uint8_t> before(BufferRecordOf(image).data,
                                    BufferRecordOf(image).data + size_t(sample.width()) * sample.height() * 3);

  SetWindowBackendLibrary(QUELLIX_BINARY_DIR "/libquellix_qt_window.so");
  SetWindowBackend(nullptr);
  ASSERT_NE(ActiveWindowBackend(), nullptr);

  ParamRecord record;
  InitRunParamRecord(&record, 0, 0, 0);  // a first run: nothing accepted yet
  LocalHandle params = CreateFilterParams(&record);
  ASSERT_NE(params, nullptr);
  FilterParamsData(params)[kAcceptance] = 84;  // as a host might have recorded it

  // A person's steps, each once the dialog has caught up with the one before.
  int step = 0;
  int zoomSeen = 0, originBeforeDrag = -1, originAfterDrag = -1;
  int guidesOpen = -1, guidesAfterSecondClick = -1, guidesAfterOk = -1;
  bool handOverPreview[2] = {false, false}, guideHasCursor[2] = {true, true};
  int dialogFont = 0, dialogCell = 0, smallFont = 0, smallCell = 0;
  int widestTipLine = 0;
  QString notchEndTip;
  QTimer person;
  person.setInterval(60);
  QObject::connect(&person, &QTimer::timeout, [&] {
    QWidget* d = FilterDialogWidget();
    if (!d || !gDialog.proxyValid) return;
    const QPoint inPreview(gDialog.previewRect.left + 200, gDialog.previewRect.top + 200);
    switch (step++) {
      case 0:
        dialogFont = QFontInfo(Control<QLabel>(d, 8)->font()).pixelSize();
        dialogCell = QFontMetrics(Control<QLabel>(d, 8)->font()).height();
        for (int id = 100; id <= 105; ++id) {
          const QFont f = Control<QLabel>(d, id)->font();
          smallFont = std::max(smallFont, QFontInfo(f).pixelSize());
          smallCell = std::max(smallCell, QFontMetrics(f).height());
        }
        for (QWidget* w : d->findChildren<QWidget*>())
          for (const QString& line : w->toolTip().split(QLatin1Char('\n')))
            widestTipLine = std::max(widestTipLine, QFontMetrics(QToolTip::font()).horizontalAdvance(line));
        notchEndTip = Control<QWidget>(d, 104)->toolTip();
        Control<QPushButton>(d, 13)->click();  // "+"
        break;
      case 1:
        zoomSeen = gDialog.zoomIndex;
        originBeforeDrag = gDialog.viewOriginX + gDialog.zoomOffsetX;
        QTest::mousePress(d, Qt::LeftButton, {}, inPreview);
        QTest::mouseMove(d, inPreview - QPoint(60, 20));
        QTest::mouseRelease(d, Qt::LeftButton, {}, inPreview - QPoint(60, 20));
        break;
      case 2:
        originAfterDrag = gDialog.viewOriginX + gDialog.zoomOffsetX;
        Control<QScrollBar>(d, 7)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
      case 3: {
        QLineEdit* notch = Control<QLineEdit>(d, 12);
        notch->setFocus();
        notch->selectAll();
        QTest::keyClicks(notch, QStringLiteral("7.5"));
        break;
      }
      case 4:
        d->grab().save(QStringLiteral(QUELLIX_BINARY_DIR "/qt_dialog_screenshot.png"));
        break;
      case 5:
        // The keyboard icon opens the Quick Guide in a loop of its own; the click is queued so
        // that this step returns first.
        QTimer::singleShot(0, [d] { QTest::mouseClick(Control<QWidget>(d, 3939), Qt::LeftButton); });
        break;
      case 6:
        guidesOpen = int(QuickGuides().size());
        if (guidesOpen != 1) break;
        // With the guide open the preview still shows the hand, and the guide keeps its arrow,
        // also when the mouse then moves over the guide and the dialog repaints.
        QTest::mouseMove(d, inPreview);
        handOverPreview[0] = HasHand(d);
        guideHasCursor[0] = QuickGuides()[0]->testAttribute(Qt::WA_SetCursor);
        QTest::mouseMove(QuickGuides()[0], QPoint(60, 300));
        InvalidateRect(gDialog.dialog, nullptr, false);
        break;
      case 7:
        handOverPreview[1] = HasHand(d);
        guideHasCursor[1] = !QuickGuides().empty() && QuickGuides()[0]->testAttribute(Qt::WA_SetCursor);
        QTimer::singleShot(0, [d] { QTest::mouseClick(Control<QWidget>(d, 3939), Qt::LeftButton); });
        break;
      case 8:
        guidesAfterSecondClick = int(QuickGuides().size());
        if (!QuickGuides().empty()) Control<QPushButton>(QuickGuides()[0], 1)->click();
        break;
      case 9:
        guidesAfterOk = int(QuickGuides().size());
        Control<QPushButton>(d, 1)->click();  // OK
        break;
      default: break;
    }
  });
  person.start();
  const int16_t status = RunRemoval(image, params, &record, false, RunContext{});
  person.stop();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(step, 10);
  // The slider ends' labels are in a font smaller than the dialog's.
  EXPECT_GT(smallFont, 0);
  EXPECT_LT(smallFont, dialogFont);
  EXPECT_LT(smallCell, dialogCell);
  // Tooltips wrap at the dialog's 300 pixels, between words.
  EXPECT_GT(widestTipLine, 150);
  EXPECT_LE(widestTipLine, 300);
  EXPECT_GE(notchEndTip.count(QLatin1Char('\n')), 1);
  EXPECT_EQ(notchEndTip.split(QRegularExpression(QStringLiteral("\\s+"))).join(QLatin1Char(' ')),
            QStringLiteral("Adjust the notch smaller to match just the peak frequencies, to "
                           "minimize loss of important details."));
  EXPECT_EQ(guidesOpen, 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(handOverPreview[i]) << i;
    EXPECT_FALSE(guideHasCursor[i]) << i;
  }
  EXPECT_EQ(guidesAfterSecondClick, 1);  // brought to the front, not opened again
  EXPECT_EQ(guidesAfterOk, 0);
  EXPECT_EQ(zoomSeen, 9);  // 200%
  // Dragged 60 pixels left at 200%: the view moved 30 image columns right.
  EXPECT_EQ(originAfterDrag - originBeforeDrag, 30);
  const float* p = FilterParamsData(params);
  EXPECT_EQ(p[kAcceptance], 85.0f);
  EXPECT_EQ(p[kNotchRadius], 7.5f);
  EXPECT_EQ(p[kLowFrequencyProtection], 8.0f);
  EXPECT_EQ(record.entries[kEntryAcceptance].l.value, 85);
  EXPECT_EQ(record.entries[kEntryNotchRadius].d.value, 7.5f);
  EXPECT_EQ(GetPrefFloat(kPrefLastAcceptance), 85.0f);
  // The halftone was filtered.
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] != BufferRecordOf(image).data[i];
  EXPECT_GT(changed, before.size() / 2);
  EXPECT_FALSE(QImage(QStringLiteral(QUELLIX_BINARY_DIR "/qt_dialog_screenshot.png")).isNull());
  DisposeHandle(params);
  FlushBuffers();
}

// The dialog opens with the focus on no control; Enter presses the focused button, and OK when
// the focus is on no button (an edit box, or nothing); Escape and the close box cancel.
TEST(QtDialog, KeysAndTheCloseBox) {
  ResetBufferStore();
  BufferId image = 0, s16 = 0, s8 = 0;
  ASSERT_EQ(CreateBuffer("main", 200, 150, 1, &image), 0);
  ASSERT_EQ(CreateBuffer("PSPECgray16", 512, 512, 2, &s16), 0);
  ASSERT_EQ(CreateBuffer("PSPECgray8", 512, 512, 1, &s8), 0);
  LocalHandle params = NewHandle(kFilterParamsBytes);
  float* p = FilterParamsData(params);
  p[kAcceptance] = 60;
  p[kNotchRadius] = 6;
  p[kLowFrequencyProtection] = 8;
  SetFilterParamsId(params, kSpectrumGray16Id, s16);
  SetFilterParamsId(params, kSpectrumGray8Id, s8);
  SetWindowBackendLibrary(QUELLIX_BINARY_DIR "/libquellix_qt_window.so");
  SetWindowBackend(nullptr);
  ASSERT_NE(ActiveWindowBackend(), nullptr);

  // Enter on a button, as a person does after tabbing to it.
  auto enterOn = [](QWidget* d, int id) {
    QWidget* b = Control<QWidget>(d, id);
    b->setFocus(Qt::TabFocusReason);
    QTest::keyClick(b, Qt::Key_Return);
  };
  struct Case {
    const char* name;
    std::function<void(QWidget*)> act;
    int16_t expect;
    float acceptance;  // written back on OK and on Cancel alike
  };
  const Case cases[] = {
      {"enter in the notch box",
       [](QWidget* d) {
         QLineEdit* e = Control<QLineEdit>(d, 12);
         e->setFocus();
         QTest::keyClick(e, Qt::Key_Return);
       },
       0, 60},
      {"enter at opening",
       [](QWidget* d) {
         QWidget* f = QApplication::focusWidget();
         EXPECT_TRUE(f == nullptr || f == d) << "focus on " << f->objectName().toStdString();
         EXPECT_EQ(FocusedItem(gDialog.dialog), 0);
         QTest::keyClick(f ? f : d, Qt::Key_Return);
       },
       0, 60},
      {"enter on cancel", [&](QWidget* d) { enterOn(d, 2); }, -128, 60},
      {"enter on default, then escape",
       [&](QWidget* d) {
         QLineEdit* e = Control<QLineEdit>(d, 9);
         e->setFocus();
         e->selectAll();
         QTest::keyClicks(e, QStringLiteral("90"));
         EXPECT_EQ(gDialog.acceptance, 90.0f);
         enterOn(d, 555);
         EXPECT_EQ(gDialog.acceptance, 60.0f);
         QTest::keyClick(d, Qt::Key_Escape);
       },
       -128, 60},
      {"enter in an edit box after cancel had the focus",
       [](QWidget* d) {
         Control<QWidget>(d, 2)->setFocus(Qt::TabFocusReason);
         QLineEdit* e = Control<QLineEdit>(d, 31);
         e->setFocus(Qt::TabFocusReason);
         QTest::keyClick(e, Qt::Key_Enter);
       },
       0, 60},
      {"escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, -128, 60},
      {"close box", [](QWidget* d) { d->close(); }, -128, 60},
  };
  for (const Case& c : cases) {
    bool acted = false;
    QTimer person;
    person.setInterval(40);
    QObject::connect(&person, &QTimer::timeout, [&] {
      QWidget* d = FilterDialogWidget();
      if (!d || !gDialog.proxyValid || acted) return;
      acted = true;
      c.act(d);
    });
    person.start();
    EXPECT_EQ(OpenFilterDialog(image, params, RunContext{}), c.expect) << c.name;
    person.stop();
    EXPECT_TRUE(acted) << c.name;
    EXPECT_EQ(p[kAcceptance], c.acceptance) << c.name;
    p[kAcceptance] = 60;
  }
  DisposeHandle(params);
  FlushBuffers();
}

// The configuration folders the program was given: private and empty at the start.
std::filesystem::path gConfigHome, gHome;

QColorDialog* Chooser() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = qobject_cast<QColorDialog*>(w); c && c->isVisible()) return c;
  return nullptr;
}

QPushButton* VisibleButton(QWidget* parent, const QString& text) {
  for (QPushButton* b : parent->findChildren<QPushButton*>())
    if (b->isVisible() && b->text() == text) return b;
  return nullptr;
}

// "Other..." keeps the custom colours a person adds for the next time, in memory only: nothing
// is written to the user's configuration.
TEST(QtDialog, CustomColoursAreKeptButSavedNowhere) {
  ResetBufferStore();
  BufferId image = 0, s16 = 0, s8 = 0;
  ASSERT_EQ(CreateBuffer("main", 200, 150, 3, &image), 0);
  ASSERT_EQ(CreateBuffer("PSPECgray16", 512, 512, 2, &s16), 0);
  ASSERT_EQ(CreateBuffer("PSPECgray8", 512, 512, 1, &s8), 0);
  LocalHandle params = NewHandle(kFilterParamsBytes);
  float* p = FilterParamsData(params);
  p[kAcceptance] = 60;
  p[kNotchRadius] = 6;
  p[kLowFrequencyProtection] = 8;
  SetFilterParamsId(params, kSpectrumGray16Id, s16);
  SetFilterParamsId(params, kSpectrumGray8Id, s8);
  SetWindowBackendLibrary(QUELLIX_BINARY_DIR "/libquellix_qt_window.so");
  SetWindowBackend(nullptr);
  ASSERT_NE(ActiveWindowBackend(), nullptr);

  const QColor chosen(10, 20, 30), added(200, 100, 50);
  const QString addText = QColorDialog::tr("&Add to Custom Colors");
  int step = 0;
  bool addFound = false, offeredAgain = false;
  QTimer person;
  person.setInterval(60);
  QObject::connect(&person, &QTimer::timeout, [&] {
    QWidget* d = FilterDialogWidget();
    if (!d || !gDialog.proxyValid) return;
    QColorDialog* chooser = Chooser();
    switch (step) {
      case 0:
      case 2:
        // The chooser runs a loop of its own: the click is queued so that this step returns.
        QTimer::singleShot(0, [d] { Control<QRadioButton>(d, 27)->click(); });
        ++step;
        break;
      case 1:
        if (!chooser) return;
        chooser->setCurrentColor(added);
        if (QPushButton* add = VisibleButton(chooser, addText)) {
          addFound = true;
          add->click();
        }
        chooser->setCurrentColor(chosen);
        chooser->accept();
        ++step;
        break;
      case 3:
        if (!chooser) return;
        // The colour added before is offered again.
        if (auto* swatch = chooser->findChild<QPushButton*>(QStringLiteral("custom0")))
          offeredAgain = CustomColours()[0] == (added.rgb() & 0xFFFFFFu) &&
                         swatch->isVisible() && swatch->styleSheet().contains(added.name());
        chooser->reject();
        ++step;
        break;
      case 4:
        Control<QPushButton>(d, 1)->click();
        ++step;
        break;
      default: break;
    }
  });
  person.start();
  EXPECT_EQ(OpenFilterDialog(image, params, RunContext{}), 0);
  person.stop();
  EXPECT_EQ(step, 5);
  EXPECT_TRUE(addFound);
  EXPECT_TRUE(offeredAgain);
  EXPECT_EQ(GetPrefFloat(kPrefHighlightMode), 2.0f);
  EXPECT_EQ(GetPrefFloat(kPrefHighlightRed), 10.0f);
  EXPECT_EQ(GetPrefFloat(kPrefHighlightBlue), 30.0f);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(gConfigHome, ec)) << gConfigHome;
  EXPECT_FALSE(std::filesystem::exists(gHome / ".config")) << gHome;
  DisposeHandle(params);
  FlushBuffers();
}

}  // namespace

int main(int argc, char** argv) {
  // The test owns the application object; the backend uses the one it finds.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A private home and configuration folder, so that the test can see whether anything is
  // written there, and never writes to the user's own.
  char folder[] = "/tmp/quellix-qt-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::filesystem::path root = folder;
  gConfigHome = root / "config";
  gHome = root / "home";
  std::filesystem::create_directory(gConfigHome);
  std::filesystem::create_directory(gHome);
  setenv("XDG_CONFIG_HOME", gConfigHome.c_str(), 1);
  setenv("HOME", gHome.c_str(), 1);
  int status = 1;
  {
    QApplication app(argc, argv);
    // A missing locale would leave the point and make the run prove nothing.
    if (std::getenv("QUELLIX_EXPECT_DECIMAL_COMMA") && std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
      std::fprintf(stderr, "the process locale has no decimal comma (is de_DE.UTF-8 installed?)\n");
    } else {
      ::testing::InitGoogleTest(&argc, argv);
      status = RUN_ALL_TESTS();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
